/*
 * Keeps one physical device's property sheet in step with the device. Open builds the updater,
 * whose constructor creates the sheet, then Load reads the device and fills the pages, and only a
 * filled sheet's updater joins the view's list. Later NotifyChanged posts a message to the sheet,
 * which comes back as Refresh and either loads again or takes the sheet down. Load passes one
 * CMOStatus to the model calls in turn and hands it to Check after each, so the first error leaves
 * as a CGuiException.
 */
#include "applet/sheets/PhyDevPropDlgUpdate.h"

#include "applet/GuiException.h"
#include "applet/GuiImageLists.h"
#include "applet/PhysicalViewCtrl.h"
#include "applet/StringIds.h"
#include "applet/gui/Ids.h"
#include "applet/gui/PostedMessage.h"
#include "applet/gui/StringTable.h"
#include "model/LogDrive.h"

namespace {

constexpr char kSource[] = "PhyDevPropDlgUpdate";

void Check(const CMOStatus& status, int line) {
    if (status.IsError()) {
        throw CGuiException(line, kSource, status);
    }
}

QString NotAvailable() {
    return gui::LoadString(IDS_NOT_AVAILABLE, QStringLiteral("<Not Available>"));
}

QString OrNotAvailable(const std::string& text) {
    return text.empty() ? NotAvailable() : QString::fromStdString(text);
}

// Code 0 falls to the default here; in BusWidthText below it has a text of its own.
QString AnsiVersionText(std::uint32_t version) {
    switch (version) {
        case 1:
            return QStringLiteral("SCSI-1");
        case 2:
            return QStringLiteral("SCSI-2");
        case 3:
            return QStringLiteral("SCSI-3");
        default:
            return NotAvailable();
    }
}

QString BusWidthText(std::uint32_t width) {
    switch (width) {
        case 0:
            return QStringLiteral("No bus width negotiation");
        case 1:
            return QStringLiteral("Narrow (8 bit)");
        case 2:
            return QStringLiteral("Wide (16 bit)");
        case 3:
            return QStringLiteral("Wide (32 bit)");
        default:
            return NotAvailable();
    }
}

QString MembershipCaption(std::size_t rows) {
    if (rows == 0) {
        return QStringLiteral("Member of no virtual disks.");
    }
    if (rows == 1) {
        return QStringLiteral("Member of 1 virtual disk:");
    }
    return QStringLiteral("Member of %1 virtual disks:").arg(rows);
}

}  // namespace

CPhyDevPropDlgUpdate* CPhyDevPropDlgUpdate::Open(CMOPhyDevice* device, CPhysicalViewCtrl* view) {
    // The constructor may throw too; it stands outside the try because the language then frees the
    // memory itself and there is no updater to delete.
    auto* updater = new CPhyDevPropDlgUpdate(device, view);
    try {
        updater->Load();
    } catch (CGuiException& exception) {
        // The destructor releases the sheet. AddUpdater has not run yet, so the view's list never
        // gets a pointer to the deleted updater.
        delete updater;
        exception.AddContext(__LINE__, kSource);
        throw;
    }
    view->AddUpdater(updater);
    return updater;
}

CPhyDevPropDlgUpdate::CPhyDevPropDlgUpdate(CMOPhyDevice* device, CPhysicalViewCtrl* view)
    : m_view(view), m_device(CMORef<CMOPhyDevice>::Share(device)) {
    CMOStatus status;
    // Both values are dropped; the calls prove that the device answers before a sheet exists. If a
    // check threw after the sheet was created, the destructor would not run to release it.
    device->GetChannel(status);
    Check(status, __LINE__);
    device->GetTargetId(status);
    Check(status, __LINE__);
    m_sheet = new CPhyDevPropSheet(this, view);
    m_sheet->Create();
}

CPhyDevPropDlgUpdate::~CPhyDevPropDlgUpdate() {
    if (m_sheet != nullptr) {
        // Release is deferred, so the sheet can outlive this object and still receive a posted
        // refresh; with its owner pointer cleared first, it does not call back here.
        m_sheet->ForgetOwner();
        m_sheet->Release();
    }
}

void CPhyDevPropDlgUpdate::NotifyChanged() {
    if (m_sheet != nullptr) {
        gui::PostMessageTo(m_sheet, gui::WM_USER_SHEET_REFRESH);
    }
}

void CPhyDevPropDlgUpdate::Refresh() {
    try {
        // Only absence from the view closes the sheet. A failed lookup or load is thrown on with
        // the sheet still open.
        if (m_view->IsDevicePresent(m_device.Get())) {
            Load();
            return;
        }
    } catch (CGuiException& exception) {
        exception.AddContext(__LINE__, kSource);
        throw;
    }
    if (m_sheet != nullptr) {
        m_sheet->hide();
    }
    Detach(false);
    // Destroy ends this object, so it comes last, after the view has dropped its pointer.
    Destroy();
}

void CPhyDevPropDlgUpdate::Detach(bool) {
    m_view->RemoveUpdater(this);
}

void CPhyDevPropDlgUpdate::Activate() {
    if (m_sheet == nullptr) {
        return;
    }
    m_sheet->show();
    m_sheet->raise();
    m_sheet->activateWindow();
}

// Reads the whole device and writes the pages in the same pass. An error part way leaves the
// values set so far and skips the rest, the Show calls included.
void CPhyDevPropDlgUpdate::Load() {
    if (m_sheet == nullptr) {
        return;
    }
    CMOPhyDevice& device = *m_device;
    CPhyDevGeneralPropPage& general = m_sheet->General();
    using G = CPhyDevGeneralPropPage;
    CMOStatus status;
    const QString properties = gui::LoadString(CModelessPropSheet::IDS_PROPERTIES);

    const std::string name = device.GetName(status);
    Check(status, __LINE__);
    m_sheet->setWindowTitle(QString::fromStdString(name) + QLatin1Char(' ') + properties);
    general.SetValue(G::kName, OrNotAvailable(name));
    CDeviceViewSite* site = m_view->GetSite();
    // Without a site the host and controller names are empty and show as not available.
    general.SetValue(G::kHostName, OrNotAvailable(site != nullptr ? site->GetHostName() : ""));
    general.SetValue(G::kControllerName,
                     OrNotAvailable(site != nullptr ? site->GetControllerName() : ""));
    const std::uint8_t channel = device.GetChannel(status);
    Check(status, __LINE__);
    general.SetValue(G::kChannel, QString::number(channel));
    const std::uint8_t target = device.GetTargetId(status);
    Check(status, __LINE__);
    general.SetValue(G::kTargetId, QString::number(target));
    // A fixed text; the device is not asked for it.
    general.SetValue(G::kLun, QStringLiteral("0"));
    const std::uint32_t state = device.GetState(status);
    Check(status, __LINE__);
    general.SetValue(G::kState, CPhysicalViewCtrl::GetDeviceStateText(state));
    general.SetIcon(GetDeviceIcon(static_cast<int>(state)));
    // Read before the capacities, which arrive as block counts and need this size to become
    // megabytes. A size of 0 is shown as not available.
    const std::uint32_t blockSize = device.GetBlockSize(status);
    Check(status, __LINE__);
    general.SetValue(G::kBytesPerSector,
                     blockSize == 0 ? NotAvailable() : QString::number(blockSize));
    const std::uint32_t blocks = device.GetCapacityBlocks(status);
    Check(status, __LINE__);
    general.SetValue(G::kCapacity, FormatCapacity(CapacityMegabytes(blocks, blockSize), true));
    const std::uint32_t configurable = device.GetConfigurableCapacity(status);
    Check(status, __LINE__);
    general.SetValue(G::kConfigurableCapacity,
                     FormatCapacity(CapacityMegabytes(configurable, blockSize), true));
    const std::uint32_t type = device.GetDeviceType(status);
    Check(status, __LINE__);
    if (type == kDeviceTypeDisk) {
        general.SetValue(G::kDeviceType,
                         gui::LoadString(IDS_DEVICE_TYPE_DISK, QStringLiteral("Disk")));
    } else if (type == kDeviceTypeOther) {
        general.SetValue(G::kDeviceType, NotAvailable());
    }
    const bool removable = device.IsRemovable(status);
    Check(status, __LINE__);
    general.SetValue(G::kRemovable, removable ? QStringLiteral("Yes") : QStringLiteral("No"));
    const std::uint32_t ansi = device.GetAnsiVersion(status);
    Check(status, __LINE__);
    general.SetValue(G::kAnsiVersion, AnsiVersionText(ansi));
    const std::uint32_t width = device.GetBusWidth(status);
    Check(status, __LINE__);
    general.SetValue(G::kBusWidth, BusWidthText(width));
    const std::uint32_t rate = device.GetTransferRate(status);
    Check(status, __LINE__);
    // Decimal megabytes with two places: a rate of 80000000 gives "80.00 MB per second".
    general.SetValue(G::kTransferRate,
                     QString::number(static_cast<double>(rate) / 1000000.0, 'f', 2) +
                         QStringLiteral(" MB per second"));

    // Rows are gathered locally first: if reading a disk fails, the page keeps the rows it had.
    std::vector<CPhyDevMemberPropPage::Row> rows;
    {
        // The disk pointers are used only inside this block; the rows copy out what the page
        // needs, so access can end before the Membership page is filled.
        ControllerAccess access(m_view->GetController());
        const LogDriveList disks = device.GetVirtualDisks(status);
        Check(status, __LINE__);
        for (CMOLogDrive* disk : disks) {
            CPhyDevMemberPropPage::Row row;
            row.name = QString::fromStdString(disk->GetName(status));
            Check(status, __LINE__);
            const std::uint32_t diskState = disk->GetState(status);
            Check(status, __LINE__);
            row.icon = GetVirtualDiskSmallIconIndex(static_cast<int>(diskState));
            row.state = CPhysicalViewCtrl::GetVirtualDiskStateText(diskState);
            const std::uint32_t level = disk->GetRaidLevel(status);
            Check(status, __LINE__);
            row.raidLevel = CPhysicalViewCtrl::GetRaidLevelText(level);
            const std::uint32_t kilobytes = disk->GetCapacity(status);
            Check(status, __LINE__);
            // Kilobytes to megabytes: 1536 becomes 1.5.
            row.capacity =
                FormatCapacity(static_cast<double>(kilobytes) / 1024.0, false, 61287, 61288);
            rows.push_back(std::move(row));
        }
    }
    // The count has to be taken before the next line moves the rows away.
    m_sheet->Membership().SetCaptionText(MembershipCaption(rows.size()));
    m_sheet->Membership().SetRows(std::move(rows));

    CPhyDevSupportPropPage& support = m_sheet->Support();
    using S = CPhyDevSupportPropPage;
    const std::string vendor = device.GetVendorId(status);
    Check(status, __LINE__);
    support.SetValue(S::kVendorId, OrNotAvailable(vendor));
    const std::string product = device.GetProductId(status);
    Check(status, __LINE__);
    support.SetValue(S::kProductId, OrNotAvailable(product));
    const std::string serial = device.GetSerialNumber(status);
    Check(status, __LINE__);
    support.SetValue(S::kSerialNumber, OrNotAvailable(serial));
    const std::string firmware = device.GetFirmwareRevision(status);
    Check(status, __LINE__);
    support.SetValue(S::kFirmwareRevision, OrNotAvailable(firmware));

    // Reached only when every read above has succeeded.
    general.Show();
    m_sheet->Membership().Show();
    support.Show();
}
