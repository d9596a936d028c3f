/*
 * Turns clicks in a device view into a list of picked devices. BuildDeviceControls makes the view
 * and the list, so it has to run before ResetView or a click can use m_view. A click goes through
 * OnDeviceClicked, which toggles the view's item, changes the row in the list control and in
 * m_listed, and moves m_mode; these have to stay in step. Derived pages hook in through
 * NewRowStripe, AfterRemoval and AfterClick.
 */
#include "applet/sheets/AvdDevicePage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "applet/DeviceList.h"
#include "applet/GuiException.h"
#include "applet/sheets/AvdSheet.h"
#include "applet/sheets/WizardDeviceControl.h"
#include "model/PhyDevice.h"

namespace {

constexpr const char* kSource = "AvdDevicePage.cpp";

}  // namespace

void CAvdDevicePage::BuildDeviceControls(QWidget* window, QVBoxLayout* layout,
                                         const QString& viewLabel) {
    layout->addWidget(new QLabel(viewLabel, window));
    const WizardDeviceViewWidget view =
        MakeWizardDeviceView(Wizard()->Controller(), window, m_viewId);
    // The guard keeps a CGuiException raised by the click rules from passing out through the
    // view's callback; it is reported here instead.
    view.view->onClick = [this](int item, int type, int state) {
        Guarded(__LINE__, [&] { OnDeviceClicked(item, type, state); });
    };
    m_view = view.view;
    layout->addWidget(view.widget);
    layout->addWidget(new QLabel(QStringLiteral("Details of selected devices:"), window));
    auto* list = gui::MakeControl<CDeviceList>(window, m_listId);
    list->InitColumns(false, m_stripeColumn);
    layout->addWidget(list);
}

CDeviceList* CAvdDevicePage::Rows() const {
    return ControlAs<CDeviceList>(m_listId);
}

int CAvdDevicePage::ItemOf(CMOPhyDevice* device) {
    CMOStatus status;
    // A click names only the clicked bay, so the other members of a drive group need their item
    // worked out from channel and target.
    const uint32_t channel = device->GetChannel(status);
    const uint32_t target = device->GetTargetId(status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    return IWizardDeviceView::ItemId(channel, target);
}

void CAvdDevicePage::ResetView() {
    m_view->LoadWizardConfiguration(Wizard()->minDrives);
    m_view->DeselectAll();
    ClearRows();
    m_mode = 0;
}

void CAvdDevicePage::AddDeviceRow(CMOPhyDevice* device, int stripe) {
    CMOStatus status;
    const std::string name = device->GetName(status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    if (Rows()->FindByName(QString::fromStdString(name))) {
        return;
    }
    Rows()->AddDevice(device, stripe);
    m_listed.Add(device);
}

void CAvdDevicePage::RemoveDeviceRow(CMOPhyDevice* device) {
    HeldDevices kept;
    for (CMOPhyDevice* listed : m_listed.List()) {
        if (listed != device) {
            kept.Add(listed);
        }
    }
    // m_listed is replaced before AfterRemoval runs, so the hook already sees the shorter list;
    // the rebuilt copy keeps the order of picking.
    m_listed = kept;
    Rows()->RemoveDevice(device);
    AfterRemoval();
}

void CAvdDevicePage::ClearRows() {
    Rows()->Clear();
    m_listed.Clear();
}

void CAvdDevicePage::OnDeviceClicked(int item, int type, int state) {
    if (type == IWizardDeviceView::kEmptyBayType) {
        return;
    }
    CMOPhyDevice* device = m_view->FindDevice(item);
    if (device == nullptr) {
        return;
    }
    CMOStatus status;
    const uint32_t deviceState = device->GetState(status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    if (deviceState == kDeviceAvailable) {
        if (state == 0 && (m_mode == 0 || m_mode == 2)) {
            m_view->ToggleItemOnClick(item, type, state);
            AddDeviceRow(device, NewRowStripe());
            m_mode = 2;
        } else if (state != 0) {
            m_view->ToggleItemOnClick(item, type, state);
            RemoveDeviceRow(device);
            // Taking off the last available device returns the mode to 0, which opens the choice
            // to drive groups again; with one of two devices left it stays 2.
            m_mode = m_listed.Empty() ? 0 : 2;
        }
    } else if (deviceState == kDeviceGood) {
        PhyDeviceList group = device->GetDriveGroupPeers(status);
        if (status.IsError()) {
            throw CGuiException(__LINE__, kSource, status);
        }
        // The clicked device joins its peers so that the loops below treat the whole group alike.
        group.push_back(device);
        if (state == 0 && m_mode == 0) {
            m_mode = 1;
            // Read once, before the loop, so that all members of the group get the same stripe
            // number.
            const int stripe = NewRowStripe();
            for (CMOPhyDevice* member : group) {
                m_view->ToggleItemOnClick(ItemOf(member), type, state);
                AddDeviceRow(member, stripe);
            }
        } else if (state > 0 && m_mode == 1) {
            m_mode = 0;
            for (CMOPhyDevice* member : group) {
                m_view->ToggleItemOnClick(ItemOf(member), type, state);
                RemoveDeviceRow(member);
            }
        }
    }
    AfterClick();
}
