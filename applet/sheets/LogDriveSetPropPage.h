// The Settings page of a virtual disk's property sheet (dialog 153): the rebuild priority
// (a slider from 1 to 10) and the write cache policy, the two settings the user can change, the
// read cache state, and the warning that the controller forces write-through while its battery
// is low. The change flags say what Apply sends.
#pragma once

#include <QPoint>

#include "applet/gui/PropertyPage.h"

class CLogDriveSetPropPage : public gui::PropertyPage {
  public:
    static constexpr int IDC_WARNING_ICON = 1366;
    static constexpr int IDC_WARNING_TEXT = 1365;
    static constexpr int IDC_REBUILD_SLIDER = 1339;
    static constexpr int IDC_WRITE_BACK = 1258;
    static constexpr int IDC_WRITE_THROUGH = 1259;

    CLogDriveSetPropPage();

    bool OnInitDialog() override;
    bool UpdateData(bool save) override;
    // The write policy buttons.
    bool OnCommand(int id) override;
    int OnHelpHitTest(QPoint point) override;

    void SetCacheInfo(bool writeBack, bool policyChangeable, bool readCacheEnabled,
                      bool batteryGood);
    // A rate of 0 puts the slider at 1 and is kept as 0.
    void SetRebuildRate(int rate);
    int GetRebuildRate();
    bool IsWriteBack();
    // Disables (or enables) the slider with its labels.
    void DisableRebuildPriority(bool disable);

    bool writePolicyChanged = false;
    bool rebuildPriorityChanged = false;

  protected:
    void BuildControls(QWidget* window) override;

  private:
    void OnSliderMoved(int position);

    QString m_readCacheText;
    int m_writePolicy = -1;  // 0 write back, 1 write through
    int m_rebuildRate = 1;
};
