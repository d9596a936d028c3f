// Step 1 of the Add Virtual Disk wizard: the choice between the automatic and the custom path.
#pragma once

#include "applet/sheets/AvdPage.h"

class CAvdCommonStep1 : public CAvdPage {
  public:
    static constexpr int kTemplate = 171;
    static constexpr int IDC_AUTOMATIC = 1125;
    static constexpr int IDC_CUSTOM = 1126;

    CAvdCommonStep1();

    bool OnSetActive() override;
    int OnWizardNext() override;
    bool OnCommand(int id) override;

  protected:
    void BuildControls(QWidget* window) override;
};
