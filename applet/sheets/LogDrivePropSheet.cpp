/*
 * Drives the three pages of one virtual disk's sheet: progress text flows from the disk to
 * General, and changed settings flow from the Settings page back to the disk. Errors from the disk
 * become a CGuiException in Check and end in the GuardHandler of the timer, Apply or OK.
 * ShowOperationProgress and OnTimer keep each other going through m_timer for as long as an
 * operation runs. The disk pointer is borrowed and is null after ForgetDisk, so the paths that use
 * it test it first.
 */
#include "applet/sheets/LogDrivePropSheet.h"

#include "applet/GuiException.h"
#include "applet/LogDriveList.h"
#include "applet/StringIds.h"
#include "applet/gui/StringTable.h"
#include "applet/gui/WaitCursor.h"
#include "framework/MOStatus.h"
#include "model/LogDrive.h"

namespace {
constexpr const char* kSource = "LogDrivePropSheet";

void Check(const CMOStatus& status, int line) {
    if (status.IsError()) {
        throw CGuiException(line, kSource, status);
    }
}
}  // namespace

CLogDrivePropSheet::CLogDrivePropSheet(CMOLogDrive* disk, CPropDlgUpdate* owner, QWidget* parent)
    : CModelessPropSheet(IDS_PROPERTIES, owner, parent), m_disk(disk) {
    // The order here fixes the page numbers OnInitDialog uses: 0 General, 1 Settings, 2
    // Membership.
    AddPage(&general);
    AddPage(&settings);
    AddPage(&membership);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

bool CLogDrivePropSheet::OnInitDialog() {
    CModelessPropSheet::OnInitDialog();
    // Every page window exists before the first reload; General ends in front.
    SetActivePage(2);
    SetActivePage(1);
    SetActivePage(0);
    EnableApply(false);
    return true;
}

void CLogDrivePropSheet::ShowOperationProgress() {
    if (m_disk == nullptr) {
        return;
    }
    CMOStatus status;
    const uint32_t state = m_disk->GetState(status);
    Check(status, __LINE__);
    QString text;
    GetVirtualDiskStateText(state, text);
    // Only states 3 to 5 have a percentage; any other returns here without starting the timer,
    // which ends the polling.
    if (state < 3 || state > 5) {
        general.state = text;
        return;
    }
    uint8_t percent = 0;
    if (state == 3) {
        percent = m_disk->GetReconstructPercent(status);
    } else if (state == 4) {
        percent = m_disk->GetParityCheckPercent(status);
    } else {
        percent = m_disk->GetInitializePercent(status);
    }
    Check(status, __LINE__);
    // A reading of 255 is shown as 100; 42 stays 42.
    const int shown = percent == 255 ? 100 : percent;
    // Each text goes in as an argument: "% completed )" is never read as a format.
    general.state = gui::FormatText(
        gui::LoadString(IDS_PROGRESS_FORMAT, QStringLiteral("%s %s %d %s"))
            .replace(QStringLiteral("%d"), QStringLiteral("%s")),
        {text, gui::LoadString(IDS_PROGRESS_OPEN, QStringLiteral("(")), QString::number(shown),
         gui::LoadString(IDS_PROGRESS_COMPLETED, QStringLiteral("% completed )"))});
    // The timer is single-shot, so the next reading is due only after this one succeeded; a failed
    // read throws above and ends the polling.
    m_timer.start(kProgressInterval);
}

void CLogDrivePropSheet::OnTimer() {
    m_timer.stop();
    GuardHandler(__LINE__, kSource, [&] {
        if (m_disk == nullptr || !m_disk->IsValid()) {
            return;
        }
        ShowOperationProgress();
        general.UpdateData(false);
    });
}

void CLogDrivePropSheet::ApplySettings() {
    if (m_disk == nullptr) {
        return;
    }
    gui::WaitCursor wait;
    CMOStatus status;
    if (settings.rebuildPriorityChanged) {
        m_disk->SetRebuildRate(static_cast<uint32_t>(settings.GetRebuildRate()), status);
        Check(status, __LINE__);
        // The flag falls only once the disk took the value. If the write policy then fails, the
        // next Apply sends the policy alone.
        settings.rebuildPriorityChanged = false;
    }
    if (settings.writePolicyChanged) {
        m_disk->SetWriteCachePolicy(settings.IsWriteBack() ? 1 : 2, status);
        Check(status, __LINE__);
        settings.writePolicyChanged = false;
    }
}

void CLogDrivePropSheet::OnApplyNow() {
    bool applied = false;
    GuardHandler(__LINE__, kSource, [&] {
        ApplySettings();
        applied = true;
    });
    if (applied) {
        CModelessPropSheet::OnApplyNow();
    }
}

void CLogDrivePropSheet::OnOK() {
    bool applied = false;
    GuardHandler(__LINE__, kSource, [&] {
        ApplySettings();
        applied = true;
    });
    if (applied) {
        m_timer.stop();
        CModelessPropSheet::OnOK();
    }
}
