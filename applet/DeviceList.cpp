/*
 * Shows physical devices as rows of a flat tree and keeps, beside the rows, a vector of counted
 * references to the devices. InitColumns comes first, because its two flags decide both the
 * headers and the cells that InsertRow builds. AddDevice reads a device's values and passes them
 * through InsertRow to AppendRow, where the row is made. Rows and references are tied only by the
 * device's name, so their numbers can differ: RemoveDevice finds the reference by pointer but the
 * row by name.
 */
#include "applet/DeviceList.h"

#include <QHeaderView>
#include <algorithm>

#include "applet/GuiException.h"
#include "applet/GuiImageLists.h"
#include "applet/PhysicalViewCtrl.h"
#include "applet/StringIds.h"
#include "applet/gui/ColumnWidths.h"
#include "applet/gui/StringTable.h"

namespace {

constexpr char kSource[] = "DeviceList";
// The columns' least width.
constexpr int kColumnWidth = 90;

// States past reconstructing read "Unknown" in the device lists.
QString PhysicalDeviceStateText(std::uint32_t state) {
    // The order of the state values matters here: a state numbered above kDeviceReconstructing
    // reads Unknown until this bound is moved.
    return state <= kDeviceReconstructing
               ? CPhysicalViewCtrl::GetDeviceStateText(state)
               : gui::LoadString(IDS_DEVICE_STATE_UNKNOWN, QStringLiteral("Unknown"));
}

}  // namespace

CDeviceList::CDeviceList(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setIconSize(QSize(16, 16));
}

void CDeviceList::InitColumns(bool showDriveGroup, bool showStripe) {
    setVisible(true);
    m_showDriveGroup = showDriveGroup;
    m_showStripe = showStripe;
    // The header order must match the cell order in InsertRow. With both flags set the columns are
    // Name 0, Stripe 1, State 2, Channel 3, Target 4, Capacity 5 and Drive Group 6; with neither,
    // State moves to 1 and five columns remain.
    QStringList headers = {gui::LoadString(IDS_COLUMN_NAME, QStringLiteral("Name"))};
    if (showStripe) {
        headers << gui::LoadString(IDS_COLUMN_STRIPE, QStringLiteral("Stripe"));
    }
    headers << gui::LoadString(IDS_COLUMN_STATE, QStringLiteral("State"))
            << gui::LoadString(IDS_COLUMN_CHANNEL, QStringLiteral("Channel"))
            << gui::LoadString(IDS_COLUMN_TARGET, QStringLiteral("Target"))
            << gui::LoadString(IDS_COLUMN_CAPACITY, QStringLiteral("Capacity"));
    if (showDriveGroup) {
        headers << gui::LoadString(IDS_COLUMN_DRIVE_GROUP, QStringLiteral("Drive Group"));
    }
    setColumnCount(static_cast<int>(headers.size()));
    setHeaderLabels(headers);
    for (int column = 0; column < headers.size(); ++column) {
        headerItem()->setTextAlignment(column, Qt::AlignLeft);
    }
    // The list is as wide as its columns, so that none is scrolled away.
    gui::FitColumns(*this, kColumnWidth);
}

void CDeviceList::AddDevice(CMOPhyDevice* device, int stripe) {
    CMOStatus status;
    const QString name = QString::fromStdString(device->GetName(status));
    if (!FindByName(name)) {
        // Each request has a fresh status, so a failing one only leaves its own default.
        CMOStatus state;
        const std::uint32_t code = device->GetState(state);
        CMOStatus blocks, size, group, channel, target;
        const double megabytes =
            CapacityMegabytes(device->GetCapacityBlocks(blocks), device->GetBlockSize(size));
        // The group is requested only when its column is shown; otherwise the empty string makes
        // InsertRow leave the cell out.
        const QString driveGroup =
            m_showDriveGroup ? QString::fromStdString(device->GetDriveGroupName(group)) : QString();
        InsertRow(name, stripe, PhysicalDeviceStateText(code), device->GetChannel(channel),
                  device->GetTargetId(target), megabytes,
                  GetDeviceSmallIconIndex(static_cast<int>(code)), driveGroup);
    }
    // This stands outside the name check: a second device of the same name shares the existing row
    // but is still held and returned by GetDevices.
    m_devices.push_back(CMORef<CMOPhyDevice>::Share(device));
}

void CDeviceList::AppendRow(const QString& name, int image, const QStringList& cells) {
    // Constructing the item with the tree as its parent appends it as the last row and gives the
    // tree ownership.
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, name);
    if (gui::ImageList* images = GetDeviceSmallImageList(); images != nullptr && image >= 0) {
        item->setIcon(0, images->Icon(image));
    }
    for (int i = 0; i < cells.size(); ++i) {
        item->setText(i + 1, cells[i]);
    }
    // The columns start 90 pixels wide and grow to show a longer text whole.
    gui::FitColumns(*this, kColumnWidth);
}

void CDeviceList::InsertRow(const QString& name, int stripe, const QString& state, int channel,
                            int targetId, double capacityMegabytes, int image,
                            const QString& driveGroup) {
    QStringList cells;
    if (m_showStripe) {
        cells << QString::number(stripe);
    }
    cells << state << QString::number(channel) << QString::number(targetId)
          << FormatCapacity(capacityMegabytes, true);
    // The cell depends on the text, not on m_showDriveGroup, so a device without a group has a
    // blank last column.
    if (!driveGroup.isEmpty()) {
        cells << driveGroup;
    }
    AppendRow(name, image, cells);
}

void CDeviceList::InsertRowWithoutStripe(const QString& name, const QString& state, int channel,
                                         int targetId, double capacityMegabytes, int image,
                                         const QString& driveGroup) {
    // No stripe cell goes in front, so the state lands in column 1 here.
    QStringList cells = {state, QString::number(channel), QString::number(targetId),
                         FormatCapacity(capacityMegabytes, true)};
    if (!driveGroup.isEmpty()) {
        cells << driveGroup;
    }
    AppendRow(name, image, cells);
}

bool CDeviceList::FindByName(const QString& name) const {
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (topLevelItem(row)->text(0) == name) {
            return true;
        }
    }
    return false;
}

PhyDeviceList CDeviceList::GetDevices() const {
    PhyDeviceList devices;
    for (const CMORef<CMOPhyDevice>& device : m_devices) {
        devices.push_back(device.Get());
    }
    return devices;
}

void CDeviceList::SetStripeNumber(int row, int stripe) {
    if (!m_showStripe || row == -1) {
        return;
    }
    // topLevelItem answers null for a row out of range, so such a row is ignored; column 1 is
    // where InitColumns puts Stripe.
    if (QTreeWidgetItem* item = topLevelItem(row)) {
        item->setText(1, QString::number(stripe));
    }
}

void CDeviceList::RemoveDevice(CMOPhyDevice* device) {
    CMOStatus status;
    const QString name = QString::fromStdString(device->GetName(status));
    // The search compares pointers, so another device that has the same name keeps its entry.
    const auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                    [device](const auto& held) { return held.Get() == device; });
    // The entry goes first: a device that can no longer answer does not stay listed.
    const CMORef<CMOPhyDevice> held = found != m_devices.end() ? *found : CMORef<CMOPhyDevice>();
    if (found != m_devices.end()) {
        m_devices.erase(found);
    }
    // The error is raised only now because the name is needed for nothing but finding the row.
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (topLevelItem(row)->text(0) == name) {
            // takeTopLevelItem hands the item's ownership to the caller, hence the delete.
            delete takeTopLevelItem(row);
            break;
        }
    }
}

void CDeviceList::Clear() {
    clear();
    m_devices.clear();
}

void CDeviceList::RemoveAllDevices() {
    // RemoveDevice erases from m_devices, so the loop runs over a separate list. If one removal
    // throws, the devices after it stay listed.
    const PhyDeviceList devices = GetDevices();
    for (CMOPhyDevice* device : devices) {
        RemoveDevice(device);
    }
}
