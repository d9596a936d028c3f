// The Advanced options page of the custom path: the strip size among those the controller
// offers for the level and, for redundant levels, the rebuild priority.
#pragma once

#include "applet/sheets/AvdPage.h"
#include "applet/sheets/WizardVirtualDisk.h"

class CAvdCustomStep6 : public CAvdPage {
  public:
    static constexpr int kTemplate = 177;
    static constexpr int IDC_SLIDER = 1055;
    static constexpr int IDC_LIST = 1158;
    static constexpr int IDC_STRIP_SIZE = 1157;
    static constexpr int IDC_PRIORITY_LABEL = 1104;
    static constexpr int IDC_STRIP_LABEL = 1103;
    static constexpr int IDC_LOW = 1390;
    static constexpr int IDC_HIGH = 1391;

    CAvdCustomStep6();

    bool OnInitDialog() override;
    bool OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;

    void AddRow(WizardVirtualDisk& record);
    void FillList();
    // Show only: the control shows the value (the combo keeps its item when none matches).
    // Otherwise the current row's record takes it and its row is shown again.
    void SetStripSize(uint32_t bytes, bool showOnly);
    void SetRebuildPriority(uint32_t priority, bool showOnly);
    void OnSelChange();
    // The user took the selection off every row.
    void OnSelCancel();

  protected:
    void BuildControls(QWidget* window) override;

  private:
    WizardVirtualDisk* CurrentRecord() const;
    void Refill();
};
