#include "applet/sheets/AvdCustomStep3.h"

#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "applet/GuiException.h"
#include "applet/gui/Ids.h"
#include "applet/gui/StringTable.h"
#include "applet/sheets/AvdSheet.h"
#include "applet/sheets/WizardDeviceView.h"
#include "model/PhyDevice.h"

namespace {

constexpr const char* kSource = "AvdCustomStep3.cpp";

}  // namespace

CAvdCustomStep3::CAvdCustomStep3()
    : CAvdPage(kTemplate, QStringLiteral("Add Virtual Disk: Step 3 of 5"), kSource) {}

void CAvdCustomStep3::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    auto* instruction = gui::MakeControl<QLabel>(window, IDC_INSTRUCTION);
    instruction->setWordWrap(true);
    layout->addWidget(instruction);
    layout->addWidget(new QLabel(QStringLiteral("Devices available:"), window));
    auto* view = new CWizardDeviceList(Wizard()->Controller(), window);
    gui::SetControlId(view, IDC_DEVICE_VIEW);
    view->onClick = [this](int item, int type, int state) {
        Guarded(__LINE__, [&] { OnDeviceClicked(item, type, state); });
    };
    m_view = view;
    layout->addWidget(view);
    layout->addWidget(new QLabel(QStringLiteral("Details of selected devices:"), window));
    auto* list = gui::MakeControl<QTreeWidget>(window, IDC_DEVICE_LIST);
    list->setHeaderLabels({QStringLiteral("Device")});
    list->setRootIsDecorated(false);
    layout->addWidget(list);
}

int CAvdCustomStep3::ItemOf(CMOPhyDevice* device) {
    CMOStatus status;
    const uint32_t channel = device->GetChannel(status);
    const uint32_t target = device->GetTargetId(status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    return IWizardDeviceView::ItemId(channel, target);
}

bool CAvdCustomStep3::OnSetActive() {
    CAvdSheet* sheet = Wizard();
    if (!sheet->CheckConfigurationLock()) {
        return false;
    }
    sheet->RemoveWizardPage(sheet->stripedGroups ? CAvdSheet::kDevicesPerStripe
                                                 : CAvdSheet::kCacheSettings);
    m_view->LoadWizardConfiguration(sheet->minDrives);
    m_view->DeselectAll();
    ClearRows();
    Guarded(__LINE__, [&] {
        for (CMOPhyDevice* device : sheet->GetFirstStripeDevices().List()) {
            const int item = ItemOf(device);
            AddDeviceRow(device);
            m_view->ToggleItem(item, IWizardDeviceView::kDeviceType);
        }
    });
    m_mode = 0;
    UpdateWizardButtons();
    ControlAs<QLabel>(IDC_INSTRUCTION)
        ->setText(sheet->stripedGroups ? gui::LoadString(61349) : gui::LoadString(61348));
    return CAvdPage::OnSetActive();
}

void CAvdCustomStep3::AddDeviceRow(CMOPhyDevice* device) {
    CMOStatus status;
    const std::string name = device->GetName(status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    auto* list = ControlAs<QTreeWidget>(IDC_DEVICE_LIST);
    if (!list->findItems(QString::fromStdString(name), Qt::MatchExactly).isEmpty()) {
        return;
    }
    list->addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(name)}));
    m_listed.Add(device);
}

void CAvdCustomStep3::RemoveDeviceRow(CMOPhyDevice* device) {
    auto* list = ControlAs<QTreeWidget>(IDC_DEVICE_LIST);
    HeldDevices kept;
    for (int i = 0; i < static_cast<int>(m_listed.Size()); ++i) {
        if (m_listed.List()[i] != device) {
            kept.Add(m_listed.List()[i]);
        }
    }
    for (int i = 0; i < static_cast<int>(m_listed.Size()); ++i) {
        if (m_listed.List()[i] == device) {
            delete list->takeTopLevelItem(i);
            break;
        }
    }
    m_listed = kept;
}

void CAvdCustomStep3::ClearRows() {
    ControlAs<QTreeWidget>(IDC_DEVICE_LIST)->clear();
    m_listed.Clear();
}

void CAvdCustomStep3::OnDeviceClicked(int item, int type, int state) {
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
            AddDeviceRow(device);
            m_mode = 2;
        } else if (state != 0) {
            m_view->ToggleItemOnClick(item, type, state);
            RemoveDeviceRow(device);
            m_mode = m_listed.Empty() ? 0 : 2;
        }
    } else if (deviceState == kDeviceGood) {
        PhyDeviceList group = device->GetDriveGroupPeers(status);
        if (status.IsError()) {
            throw CGuiException(__LINE__, kSource, status);
        }
        group.push_back(device);
        if (state == 0 && m_mode == 0) {
            m_mode = 1;
            for (CMOPhyDevice* member : group) {
                m_view->ToggleItemOnClick(ItemOf(member), type, state);
                AddDeviceRow(member);
            }
        } else if (state > 0 && m_mode == 1) {
            m_mode = 0;
            for (CMOPhyDevice* member : group) {
                m_view->ToggleItemOnClick(ItemOf(member), type, state);
                RemoveDeviceRow(member);
            }
        }
    }
    UpdateWizardButtons();
}

void CAvdCustomStep3::UpdateWizardButtons() {
    const auto n = static_cast<int64_t>(m_listed.Size());
    const auto minimum = static_cast<int64_t>(static_cast<int32_t>(Wizard()->minDrives));
    const auto maximum = static_cast<int64_t>(static_cast<int32_t>(Wizard()->maxDrives));
    // At least one device, whatever a capability record from the wire says.
    const bool fits = n >= 1 && n >= minimum && n <= maximum;
    Wizard()->SetWizardButtons(fits ? gui::PSWIZB_BACK | gui::PSWIZB_NEXT : gui::PSWIZB_BACK);
}

int CAvdCustomStep3::OnWizardNext() {
    return GuardedMove(__LINE__, [&] {
        CAvdSheet* sheet = Wizard();
        if (sheet->stripedGroups) {
            sheet->AddWizardPage(CAvdSheet::kDevicesPerStripe);
            sheet->AddWizardPage(CAvdSheet::kCacheSettings);
        } else {
            sheet->AddWizardPage(CAvdSheet::kCacheSettings);
            sheet->AddWizardPage(CAvdSheet::kAdvancedOptions);
        }
        sheet->ClearFirstStripeDevices();
        for (CMOPhyDevice* device : m_listed.List()) {
            sheet->AddFirstStripeDevice(device);
        }
        sheet->stripeCount = sheet->stripedGroups ? 1 : 0;
        sheet->devicesPerStripe = static_cast<uint32_t>(m_listed.Size());
        return 0;
    });
}

int CAvdCustomStep3::OnWizardBack() {
    return GuardedMove(__LINE__, [&] {
        m_view->ShowAllSlotsEmpty();
        ClearRows();
        return 0;
    });
}
