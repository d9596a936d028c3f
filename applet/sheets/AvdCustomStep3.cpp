/*
 * Lets the user pick the member devices of a virtual disk, or only its first stripe when the sheet
 * works with striped groups. Activation rebuilds the rows from the devices kept in the sheet, and
 * AfterClick compares their number with the sheet's limits to decide whether Next is offered. Next
 * writes the choice and the stripe figures back to the sheet and queues the pages that follow.
 */
#include "applet/sheets/AvdCustomStep3.h"

#include <QLabel>
#include <QVBoxLayout>

#include "applet/StringIds.h"
#include "applet/gui/Ids.h"
#include "applet/gui/StringTable.h"
#include "applet/gui/WrappedText.h"
#include "applet/sheets/AvdSheet.h"
#include "applet/sheets/WizardDeviceView.h"

CAvdCustomStep3::CAvdCustomStep3()
    : CAvdDevicePage(kTemplate, QStringLiteral("Add Virtual Disk: Step 3 of 5"),
                     "AvdCustomStep3.cpp", IDC_DEVICE_LIST, IDC_DEVICE_VIEW, false) {}

void CAvdCustomStep3::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    // The instruction of either kind of level.
    layout->addWidget(gui::MakeControl<gui::WrappedText>(
        window, IDC_INSTRUCTION,
        QStringList{gui::LoadString(IDS_SELECT_DEVICES),
                    gui::LoadString(IDS_SELECT_FIRST_STRIPE_DEVICES)}));
    BuildDeviceControls(window, layout, QStringLiteral("Devices available:"));
}

bool CAvdCustomStep3::OnSetActive() {
    CAvdSheet* sheet = Wizard();
    if (!sheet->CheckConfigurationLock()) {
        return false;
    }
    // OnWizardNext adds this page again, so the one left by an earlier Next is taken out first.
    // Which page it is depends on the same flag that OnWizardNext tests.
    sheet->RemoveWizardPage(sheet->stripedGroups ? CAvdSheet::kDevicesPerStripe
                                                 : CAvdSheet::kCacheSettings);
    ResetView();
    Guarded(__LINE__, [&] {
        for (CMOPhyDevice* device : sheet->GetFirstStripeDevices().List()) {
            const int item = ItemOf(device);
            AddDeviceRow(device, 0);
            m_view->ToggleItem(item, IWizardDeviceView::kDeviceType);
        }
    });
    // The restored rows did not come from clicks, so the buttons are brought in line with their
    // number here.
    AfterClick();
    ControlAs<QLabel>(IDC_INSTRUCTION)
        ->setText(gui::LoadString(sheet->stripedGroups ? 61349 : 61348));
    return CAvdPage::OnSetActive();
}

void CAvdCustomStep3::AfterClick() {
    const auto n = static_cast<int64_t>(m_listed.Size());
    // The limits are read as signed 32-bit values. 0xFFFFFFFF becomes -1: as a minimum it is met
    // by any count, as a maximum it leaves only Back.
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
        // Emptied first, so that a second pass through Next replaces the earlier choice instead of
        // adding to it.
        sheet->ClearFirstStripeDevices();
        for (CMOPhyDevice* device : m_listed.List()) {
            sheet->AddFirstStripeDevice(device);
        }
        // With striped groups this counts the first stripe alone; the page for the further stripes
        // raises it. Four devices give a count of 1 and a width of 4.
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
