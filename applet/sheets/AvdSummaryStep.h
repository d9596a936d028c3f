// The summary page of the Add Virtual Disk wizard: shows what will be created, holds the
// record's pending virtual disk while it is shown, and commits it on Finish.
#pragma once

#include <QString>

#include "applet/sheets/AvdPage.h"

class CAvdSummaryStep : public CAvdPage {
  public:
    static constexpr int kTemplate = 178;
    static constexpr int IDC_DISKS = 1160;
    static constexpr int IDC_MEMBERS = 1073;
    static constexpr int IDC_CAPTION = 1151;
    static constexpr int IDC_RAID_LEVEL = 1223;
    static constexpr int IDC_TOTAL = 1225;
    static constexpr int IDC_STRIPES = 1228;

    CAvdSummaryStep();

    bool OnInitDialog() override;
    bool OnSetActive() override;
    int OnWizardBack() override;
    bool OnWizardFinish() override;

    void FillSummary();

  protected:
    void BuildControls(QWidget* window) override;

  private:
    // Commits the pending configuration and shows the outcome.
    void Commit();
};
