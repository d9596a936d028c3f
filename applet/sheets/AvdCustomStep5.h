// The Cache settings page of the custom path: builds the wizard's record with the largest
// capacity the chosen devices allow, and lets the user choose its write policy.
#pragma once

#include <QString>
#include <utility>

#include "applet/sheets/AvdPage.h"
#include "applet/sheets/WizardVirtualDisk.h"

class CAvdCustomStep5 : public CAvdPage {
  public:
    static constexpr int kTemplate = 176;
    static constexpr int IDC_LIST = 1156;
    static constexpr int IDC_WRITE_BACK = 1325;
    static constexpr int IDC_WRITE_THROUGH = 1326;

    CAvdCustomStep5();

    bool OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;
    bool OnCommand(int id) override;

    void AddRow(WizardVirtualDisk& record);
    void FillList();
    // Read cache and write policy texts of the record.
    static std::pair<QString, QString> GetCacheTexts(const WizardVirtualDisk& record);
    // Show only: marks the radio button of the policy. Otherwise the selected row's record
    // takes it (nothing without a selected row) and the row is shown again.
    void SetWritePolicy(uint32_t policy, bool showOnly);
    void OnSelChange();
    // The user took the selection off every row.
    void OnSelCancel();

  protected:
    void BuildControls(QWidget* window) override;

  private:
    // The record the selected row shows; null without one.
    WizardVirtualDisk* SelectedRecord() const;
    void BuildRecord();
};
