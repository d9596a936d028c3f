// The Devices page of the custom path: the member devices (for RAID 0+1 and 0+5 the first
// stripe).
#pragma once

#include "applet/sheets/AvdDevicePage.h"

class CAvdCustomStep3 : public CAvdDevicePage {
  public:
    static constexpr int kTemplate = 174;
    static constexpr int IDC_DEVICE_LIST = 1056;
    static constexpr int IDC_DEVICE_VIEW = 1140;
    static constexpr int IDC_INSTRUCTION = 1057;

    CAvdCustomStep3();

    bool OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;

  protected:
    void BuildControls(QWidget* window) override;
    // Back and Next while the count lies within the level's limits (and is not 0).
    void AfterClick() override;
};
