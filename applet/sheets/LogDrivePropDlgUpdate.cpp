/*
 * Opens a virtual disk's property sheet and fills its pages from the disk, its controller and the
 * main view. Open constructs the updater, which creates the sheet, and then runs
 * UpdateFromVirtualDisk. Refresh runs it again while the disk is valid and still in the pane's
 * list, and otherwise closes the sheet. Failed model queries become CGuiExceptions through Check,
 * and Open and Refresh add their own line before passing them on.
 */
#include "applet/sheets/LogDrivePropDlgUpdate.h"

#include <QMenu>

#include "applet/GuiException.h"
#include "applet/GuiImageLists.h"
#include "applet/PhysicalViewCtrl.h"
#include "applet/QUORINView.h"
#include "applet/StringIds.h"
#include "applet/gui/PostedMessage.h"
#include "applet/gui/StringTable.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/PhyDevice.h"

namespace {

constexpr const char* kSource = "LogDrivePropDlgUpdate";

// Throws with the line passed in, so callers give their own __LINE__ to mark the failed query.
void Check(const CMOStatus& status, int line) {
    if (status.IsError()) {
        throw CGuiException(line, kSource, status);
    }
}

QString RaidLevelDescription(uint32_t level) {
    // The codes are not all plain RAID numbers: 0x101 stands for 0+1, 0x105 for 0+5 and 0xF000 for
    // JBOD. An unlisted level such as 6 gets the default text.
    switch (level) {
        case 0:
            return gui::LoadString(IDS_RAID_LEVEL_0_STRIPED);
        case 1:
            return gui::LoadString(IDS_RAID_LEVEL_1_MIRRORED);
        case 5:
            return gui::LoadString(IDS_RAID_LEVEL_5_STRIPED_PARITY);
        case 0x101:
            return gui::LoadString(IDS_RAID_LEVEL_0_PLUS_1_STRIPED_MIRRORED);
        case 0x105:
            return gui::LoadString(IDS_RAID_LEVEL_0_PLUS_5_STRIPED_RAID5);
        case 0xF000:
            return gui::LoadString(IDS_RAID_LEVEL_JBOD);
        default:
            return gui::LoadString(IDS_NOT_IMPLEMENTED_YET);
    }
}

// A table text whose one "%d" takes the number.
QString WithNumber(int id, const QString& fallback, long long number) {
    // With the number 4, "Member devices (%d):" becomes "Member devices (4):". A table text
    // without "%d" comes out unchanged and shows no number.
    return gui::LoadString(id, fallback).replace(QStringLiteral("%d"), QString::number(number));
}

}  // namespace

CLogDrivePropDlgUpdate* CLogDrivePropDlgUpdate::Open(CMOLogDrive* disk, CLogDriveList* pane) {
    auto* updater = new CLogDrivePropDlgUpdate(disk, pane);
    try {
        updater->UpdateFromVirtualDisk();
    } catch (CGuiException& exception) {
        // The destructor releases the sheet as well, so after a failed Open the caller has nothing
        // to free.
        delete updater;
        exception.AddContext(__LINE__, kSource);
        throw;
    }
    return updater;
}

// The shared reference keeps the disk object alive for this updater, so Refresh can still ask it
// IsValid() after the model has dropped it.
CLogDrivePropDlgUpdate::CLogDrivePropDlgUpdate(CMOLogDrive* disk, CLogDriveList* pane)
    : m_pane(pane), m_disk(CMORef<CMOLogDrive>::Share(disk)) {
    m_sheet = new CLogDrivePropSheet(disk, this, pane);
    m_sheet->setWindowFlag(Qt::Window);
    m_sheet->Create();
}

CLogDrivePropDlgUpdate::~CLogDrivePropDlgUpdate() {
    if (m_sheet != nullptr) {
        // The sheet is told to forget both the disk and this owner before the release, so that it
        // holds no stale pointer should it live on for a while.
        m_sheet->ForgetDisk();
        m_sheet->ForgetOwner();
        m_sheet->Release();
    }
}

void CLogDrivePropDlgUpdate::NotifyChanged() {
    if (m_sheet != nullptr) {
        gui::PostMessageTo(m_sheet, gui::WM_USER_SHEET_REFRESH);
    }
}

void CLogDrivePropDlgUpdate::Focus() {
    if (m_sheet != nullptr) {
        m_sheet->show();
        m_sheet->raise();
        m_sheet->activateWindow();
    }
}

void CLogDrivePropDlgUpdate::Close() {
    if (m_sheet != nullptr) {
        m_sheet->hide();
    }
    // Detach takes the updater out of the pane's property sheets before Destroy ends it, so the
    // pane is not left pointing at it.
    Detach(false);
    Destroy();
}

void CLogDrivePropDlgUpdate::Refresh() {
    // Both tests must pass before the disk is queried. In the other case Close comes last, because
    // this object must not be used after it.
    if (m_pane->IsInList(m_disk.Get()) && m_disk->IsValid()) {
        try {
            UpdateFromVirtualDisk();
        } catch (CGuiException& exception) {
            exception.AddContext(__LINE__, kSource);
            throw;
        }
        return;
    }
    Close();
}

void CLogDrivePropDlgUpdate::Detach(bool) {
    m_pane->RemovePropertySheet(this);
}

// Member rows and the icon change as the update goes along, but General's texts are pushed in the
// last line, so a query that fails on the way skips that push.
void CLogDrivePropDlgUpdate::UpdateFromVirtualDisk() {
    CLogDrivePropSheet& sheet = *m_sheet;
    CMOLogDrive& disk = *m_disk;
    CLogDriveGeneralPropPage& general = sheet.general;
    CMOStatus status;

    CMOController* controller = disk.GetController(status);
    Check(status, __LINE__);
    const std::string name = disk.GetName(status);
    Check(status, __LINE__);
    sheet.setWindowTitle(QString::fromStdString(name) + QStringLiteral(" ") +
                         gui::LoadString(CModelessPropSheet::IDS_PROPERTIES));
    general.name = QString::fromStdString(name);
    CQUORINView* view = m_pane->GetView();
    general.hostName = view != nullptr && view->GetDocument() != nullptr
                           ? QString::fromStdString(view->GetHostName())
                           : QString();
    general.controllerName = QString::fromStdString(controller->GetName(status));
    Check(status, __LINE__);
    sheet.ShowOperationProgress();
    const uint32_t state = disk.GetState(status);
    const uint32_t level = disk.GetRaidLevel(status);
    Check(status, __LINE__);
    general.SetIcon(GetVirtualDiskIcon(static_cast<int>(state), static_cast<int>(level)));
    general.raidLevel = RaidLevelDescription(level);

    CLogDriveMemberPropPage& membership = sheet.membership;
    membership.DeleteAllRows();
    // Both lambdas capture status by reference, and their Check can throw out of the whole update.
    // The strip size shift turns bytes into KB: 65536 gives "64 KB".
    const auto fillSizes = [&] {
        general.capacity = FormatCapacity(static_cast<double>(disk.GetCapacity(status)) / 1024.0,
                                          false, 61287, 61288);
        Check(status, __LINE__);
        general.stripSize =
            QString::number(disk.GetStripSize(status) >> 10) + QStringLiteral(" KB");
        Check(status, __LINE__);
    };
    // An exception here ends the update with the rows of the earlier members already in the list.
    const auto addMembers = [&](const PhyDeviceList& members, uint32_t stripe) {
        for (CMOPhyDevice* device : members) {
            const std::string deviceName = device->GetName(status);
            const uint32_t deviceState = device->GetState(status);
            const uint32_t channel = device->GetChannel(status);
            const uint32_t target = device->GetTargetId(status);
            const double megabytes =
                CapacityMegabytes(device->GetCapacityBlocks(status), device->GetBlockSize(status));
            Check(status, __LINE__);
            QString stateText;
            GetPhysicalDeviceStateText(deviceState, stateText);
            membership.AddRow(QString::fromStdString(deviceName), stripe, stateText, channel,
                              target, megabytes,
                              GetDeviceSmallIconIndex(static_cast<int>(deviceState)));
        }
    };
    const bool multiStripe = disk.IsMultiStripe(status);
    Check(status, __LINE__);
    membership.showStripeColumn = multiStripe;
    if (!multiStripe) {
        const PhyDeviceList members = disk.GetMemberDevices(status);
        Check(status, __LINE__);
        fillSizes();
        addMembers(members, 0);
    } else {
        const uint32_t stripes = disk.GetStripeCount(status);
        Check(status, __LINE__);
        // Stripes are numbered from 1, which leaves 0 free to mean a disk of one stripe in the
        // branch above.
        for (uint32_t stripe = 1; stripe <= stripes; ++stripe) {
            const PhyDeviceList members = disk.GetStripeMembers(stripe, status);
            Check(status, __LINE__);
            fillSizes();
            addMembers(members, stripe);
        }
    }
    // Counted from the list once all rows are in, so it covers every stripe: two stripes of three
    // devices each give "Member devices (6):".
    membership.caption =
        WithNumber(61286, QStringLiteral("Member devices (%d):"), membership.RowCount());
    membership.UpdateData(false);

    const bool makeChanges = CQUORINView::GetSecurityMode() == CQUORINView::kMakeChanges;
    const bool writeBack = disk.GetWriteCachePolicy(status) == 1;
    Check(status, __LINE__);
    bool changeable = disk.IsReadCacheEnabled(status);
    Check(status, __LINE__);
    // Three tests must pass for changeable to stay true: the flag just read, the privilege and
    // make-changes mode. The privilege is not queried when the flag is already false.
    if (changeable) {
        changeable = disk.CheckPrivilegeSetWriteCachePolicy(status, 0);
        Check(status, __LINE__);
    }
    changeable = changeable && makeChanges;
    const bool readCache = disk.GetReadCachePolicy(status) == 4;
    Check(status, __LINE__);
    const bool batteryGood = controller->GetBatteryBackupStatus(status) == 1;
    Check(status, __LINE__);
    sheet.settings.SetCacheInfo(writeBack, changeable, readCache, batteryGood);

    bool disable = !makeChanges;
    if (!disable) {
        // A level without a capability record (a JBOD disk) counts as not redundant.
        RaidCapability record;
        CMOStatus findStatus;
        // The lookup has a status of its own, so a missing record disables the control without
        // throwing. It must come first, because its false result makes || skip the redundancy
        // query for a level that has no record.
        disable = !controller->FindRaidCapability(level, &record, findStatus) ||
                  !controller->IsRedundantRaidLevel(level, status);
        Check(status, __LINE__);
    }
    // The privilege is queried only when the security mode and the RAID level already allow a
    // change.
    if (!disable) {
        disable = !disk.CheckPrivilegeSetRebuildRate(status, 0);
        Check(status, __LINE__);
    }
    sheet.settings.DisableRebuildPriority(disable);
    const uint32_t rate = disk.GetRebuildRate(status);
    Check(status, __LINE__);
    // Only rates from 0 to 10 are passed on; with 11 or more, the settings page is not given a new
    // rate.
    if (rate <= 10) {
        sheet.settings.SetRebuildRate(static_cast<int>(rate));
    }
    general.UpdateData(false);
}
