/*
 * Puts the device view control behind the interface that the wizard's pages use. The base control
 * keeps the bays and their selection; this class translates calls and clicks, and holds the
 * devices it has handed out so that the pages' pointers outlive the lookup. The function at the
 * end chooses between this control and the plain list.
 */
#include "applet/sheets/WizardDeviceControl.h"

#include <algorithm>

#include "applet/gui/ControlId.h"
#include "devview/RackmapIds.h"
#include "model/PhyDevice.h"

CWizardDeviceControl::CWizardDeviceControl(CMOController* controller, QWidget* parent)
    : CPhysicalViewCtrl(parent) {
    SetWizardController(controller);
    // Only left button events reach the page, and only once it has set onClick.
    SetEventHandler([this](int eventId, const MouseEvent& event) {
        if (eventId == rackmap::EVENT_LMOUSEBUTTON && onClick) {
            onClick(event.item, event.type, event.state);
        }
    });
}

void CWizardDeviceControl::LoadWizardConfiguration(uint32_t minimum) {
    // Drops the devices held for earlier lookups, so a page must not use pointers from before a
    // reload.
    m_devices.Clear();
    CPhysicalViewCtrl::LoadWizardConfiguration(minimum);
}

CMOPhyDevice* CWizardDeviceControl::FindDevice(int item) {
    // A bay that ShowSlotEmpty marked has the status kEmptyBay and so yields no device.
    const std::int32_t shown = GetItemStatus(item);
    if (shown < kItemBase || shown == kEmptyBay) {
        return nullptr;
    }
    CMORef<CMOPhyDevice> device = CPhysicalViewCtrl::FindDevice(item);
    if (device.Get() == nullptr) {
        return nullptr;
    }
    // Held here, as the pages keep the pointer beyond this call.
    const PhyDeviceList& held = m_devices.List();
    // Repeated lookups of one bay add its device just once.
    if (std::find(held.begin(), held.end(), device.Get()) == held.end()) {
        m_devices.Add(device.Get());
    }
    return device.Get();
}

void CWizardDeviceControl::ToggleItemOnClick(int item, int type, int state) {
    CPhysicalViewCtrl::ToggleItemOnClick(MouseEvent{item, type, state, 0, 0, 0});
}

bool CWizardDeviceControl::IsSelected(int item) const {
    // Reading the control's state changes nothing; its dispatch calls are simply not const.
    return const_cast<CWizardDeviceControl*>(this)->CRackmap::GetItemState(item) > 0;
}

// Both members of the result point to the same object, once as the interface and once as the
// widget.
WizardDeviceViewWidget MakeWizardDeviceView(CMOController* controller, QWidget* parent,
                                            int controlId) {
    auto* control = new CWizardDeviceControl(controller, parent);
    if (control->Create(QStringLiteral("WizardDevices"), QRect(0, 0, 360, 150), parent, controlId,
                        false)) {
        control->setMinimumHeight(150);
        return {control, control};
    }
    // Deleted first, so that the parent is not left with an unusable child beside the list.
    delete control;
    auto* list = new CWizardDeviceList(controller, parent);
    gui::SetControlId(list, controlId);
    return {list, list};
}
