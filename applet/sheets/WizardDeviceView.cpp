/*
 * Stands in for the enclosure picture with a list of checkable rows. Each row carries its bay's
 * item id, type and device pointer in data roles, and its check mark is the bay's selection. The
 * methods find a row by item id and ignore an id that has none. The pointers in the rows hold no
 * reference; m_devices keeps the devices alive and is emptied together with the rows.
 */
#include "applet/sheets/WizardDeviceView.h"

#include "model/PhyDevice.h"

namespace {

constexpr int kItemRole = Qt::UserRole;
constexpr int kTypeRole = Qt::UserRole + 1;
constexpr int kDeviceRole = Qt::UserRole + 2;

}  // namespace

CWizardDeviceList::CWizardDeviceList(CMOController* controller, QWidget* parent)
    : QListWidget(parent), m_controller(controller) {
    // Qt's own row highlight is turned off, as the check mark alone shows what is selected.
    setSelectionMode(QAbstractItemView::NoSelection);
    connect(this, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* row) { ClickItem(row->data(kItemRole).toInt()); });
}

void CWizardDeviceList::LoadWizardConfiguration(uint32_t minimum) {
    clear();
    m_devices.Clear();
    CMOStatus status;
    const PhyDeviceList available = m_controller->GetAvailablePhysicalDevices(status);
    // With a minimum of 3 and two available devices the list stays empty, as it does when the
    // query fails.
    if (status.IsError() || available.size() < minimum) {
        return;
    }
    for (CMOPhyDevice* device : available) {
        // A fresh status for each device, so that one that cannot be read is left out without
        // affecting the next.
        CMOStatus deviceStatus;
        const uint32_t channel = device->GetChannel(deviceStatus);
        const uint32_t target = device->GetTargetId(deviceStatus);
        const std::string name = device->GetName(deviceStatus);
        if (deviceStatus.IsError()) {
            continue;
        }
        m_devices.Add(device);
        auto* row = new QListWidgetItem(QString::fromStdString(name), this);
        // Channel 1 and target 5 give 0x10000 + 256 + 5 = 0x10105.
        row->setData(kItemRole, ItemId(channel, target));
        row->setData(kTypeRole, kDeviceType);
        // Stored as a bare number, which is why the device is added to m_devices above.
        row->setData(kDeviceRole,
                     QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(device)));
        row->setCheckState(Qt::Unchecked);
    }
}

QListWidgetItem* CWizardDeviceList::Row(int item) const {
    for (int i = 0; i < count(); ++i) {
        if (this->item(i)->data(kItemRole).toInt() == item) {
            return this->item(i);
        }
    }
    return nullptr;
}

void CWizardDeviceList::DeselectAll() {
    for (int i = 0; i < count(); ++i) {
        item(i)->setCheckState(Qt::Unchecked);
    }
}

// The type is checked because an emptied bay's row still contains its old device pointer.
CMOPhyDevice* CWizardDeviceList::FindDevice(int item) {
    QListWidgetItem* row = Row(item);
    if (row == nullptr || row->data(kTypeRole).toInt() != kDeviceType) {
        return nullptr;
    }
    return reinterpret_cast<CMOPhyDevice*>(row->data(kDeviceRole).value<quintptr>());
}

void CWizardDeviceList::ToggleItem(int item, int) {
    if (QListWidgetItem* row = Row(item)) {
        row->setCheckState(row->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

// The passed state is not used; the row's present check mark decides which way it flips.
void CWizardDeviceList::ToggleItemOnClick(int item, int type, int) {
    ToggleItem(item, type);
}

// The row stays in place, greyed, and its changed type makes FindDevice return null.
void CWizardDeviceList::ShowSlotEmpty(int item) {
    if (QListWidgetItem* row = Row(item)) {
        row->setData(kTypeRole, kEmptyBayType);
        row->setFlags(row->flags() & ~Qt::ItemIsEnabled);
    }
}

// Unlike ShowSlotEmpty this removes the rows, so later lookups find nothing until the next load.
void CWizardDeviceList::ShowAllSlotsEmpty() {
    clear();
    m_devices.Clear();
}

bool CWizardDeviceList::IsSelected(int item) const {
    const QListWidgetItem* row = Row(item);
    return row != nullptr && row->checkState() == Qt::Checked;
}

// Reports the click without changing the check mark; the handler decides whether to toggle the
// bay.
void CWizardDeviceList::ClickItem(int item) {
    QListWidgetItem* row = Row(item);
    if (row == nullptr || !onClick) {
        return;
    }
    onClick(item, row->data(kTypeRole).toInt(), IsSelected(item) ? 1 : 0);
}
