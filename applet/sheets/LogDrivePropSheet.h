// A virtual disk's modeless property sheet: pages General, Settings and Membership. Apply and
// OK send the changed settings only, the rebuild priority first. While the disk reconstructs,
// checks parity or initialises, the General page's state line is read again every 2 seconds.
#pragma once

#include <QString>
#include <QTimer>

#include "applet/sheets/LogDriveGeneralPropPage.h"
#include "applet/sheets/LogDriveMemberPropPage.h"
#include "applet/sheets/LogDriveSetPropPage.h"
#include "applet/sheets/ModelessPropSheet.h"

class CMOLogDrive;

class CLogDrivePropSheet : public CModelessPropSheet {
    Q_OBJECT
  public:
    static constexpr int kProgressInterval = 2000;  // ms

    CLogDrivePropSheet(CMOLogDrive* disk, CPropDlgUpdate* owner, QWidget* parent);

    bool OnInitDialog() override;
    int GetHelpContext(int buttonId) const override { return buttonId == gui::IDOK ? 9449 : 9451; }
    // Sends the changed settings; a failure is reported, keeps its flag and Apply enabled.
    void OnApplyNow() override;
    // Apply, then closes; a failed Apply keeps the sheet open.
    void OnOK() override;

    // Writes the state line (with the progress of a running operation) into the General page
    // and keeps the progress timer going while one runs; throws CGuiException.
    void ShowOperationProgress();
    // The progress timer fired.
    void OnTimer();
    bool IsProgressTimerActive() const { return m_timer.isActive(); }

    // The disk goes: the timer stops and the sheet reads it no more.
    void ForgetDisk() {
        m_disk = nullptr;
        m_timer.stop();
    }

    CLogDriveSetPropPage settings;
    CLogDriveMemberPropPage membership;
    CLogDriveGeneralPropPage general;

  private:
    // Throws CGuiException.
    void ApplySettings();

    CMOLogDrive* m_disk;  // the owner holds the reference
    QTimer m_timer;
};
