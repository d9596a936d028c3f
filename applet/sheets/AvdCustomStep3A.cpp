/*
 * Collects the devices of the second and later stripes, using the width that the first stripe
 * fixed in the sheet. The rows form one flat list, and a row's stripe follows from its position
 * divided by that width. Clicks lead to UpdateStripeState, which sets the buttons and the number
 * for the next new row, while removals lead to RenumberStripes. Next stores the devices in row
 * order along with the total stripe count.
 */
#include "applet/sheets/AvdCustomStep3A.h"

#include <QLabel>
#include <QVBoxLayout>

#include "applet/DeviceList.h"
#include "applet/StringIds.h"
#include "applet/gui/Ids.h"
#include "applet/gui/StringTable.h"
#include "applet/gui/WrappedText.h"
#include "applet/sheets/AvdSheet.h"
#include "applet/sheets/WizardDeviceView.h"

namespace {

// The number is put in by plain text replacement, not by printf formatting, so a text without %d
// is shown as it is.
QString StripeWidthText(uint32_t stripes) {
    return gui::LoadString(IDS_STRIPE_WIDTH, QStringLiteral("Stripe Width : %d"))
        .replace(QStringLiteral("%d"), QString::number(stripes));
}

QString PerStripeText(uint32_t devices) {
    return gui::LoadString(IDS_SELECT_DEVICES_PER_STRIPE,
                           QStringLiteral("Select %d devices for each stripe by clicking the "
                                          "devices below. To deselect a device, click it "
                                          "again."))
        .replace(QStringLiteral("%d"), QString::number(devices));
}

}  // namespace

CAvdCustomStep3A::CAvdCustomStep3A()
    : CAvdDevicePage(kTemplate, QStringLiteral("Add Virtual Disk: Step 3-a of 5 "),
                     "AvdCustomStep3A.cpp", IDC_DEVICE_LIST, IDC_DEVICE_VIEW, true) {}

void CAvdCustomStep3A::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    // Room for a count of two digits: a stripe never has more devices than a controller.
    layout->addWidget(
        gui::MakeControl<gui::WrappedText>(window, IDC_PER_STRIPE, QStringList{PerStripeText(88)}));
    layout->addWidget(gui::MakeControl<QLabel>(window, IDC_STRIPE));
    BuildDeviceControls(window, layout, QStringLiteral("Devices Available :"));
}

bool CAvdCustomStep3A::OnSetActive() {
    CAvdSheet* sheet = Wizard();
    if (!sheet->CheckConfigurationLock()) {
        return false;
    }
    // Step 3 queued this page behind the present one, and OnWizardNext adds it again.
    sheet->RemoveWizardPage(CAvdSheet::kCacheSettings);
    ResetView();
    const uint32_t width = sheet->devicesPerStripe;
    Guarded(__LINE__, [&] {
        // The first stripe's bays cannot be picked again.
        for (CMOPhyDevice* device : sheet->GetFirstStripeDevices().List()) {
            m_view->ShowSlotEmpty(ItemOf(device));
        }
        int row = 0;
        for (CMOPhyDevice* device : sheet->GetStripeDevices().List()) {
            const int item = ItemOf(device);
            // Numbering starts at 2 because the first stripe was chosen on the page before. With a
            // width of 3, rows 0 to 2 get stripe 2 and rows 3 to 5 get stripe 3. The test for 0
            // avoids a division by zero.
            AddDeviceRow(device, width == 0 ? 2 : 2 + row / static_cast<int>(width));
            m_view->ToggleItem(item, IWizardDeviceView::kDeviceType);
            ++row;
        }
    });
    ControlAs<QLabel>(IDC_PER_STRIPE)->setText(PerStripeText(width));
    // This text stays only when the width is 0, since UpdateStripeState then returns before it
    // sets its own.
    ControlAs<QLabel>(IDC_STRIPE)->setText(StripeWidthText(1));
    UpdateStripeState();
    return CAvdPage::OnSetActive();
}

void CAvdCustomStep3A::UpdateStripeState() {
    const auto n = static_cast<uint32_t>(m_listed.Size());
    const uint32_t w = Wizard()->devicesPerStripe;
    if (w == 0) {
        Wizard()->SetWizardButtons(gui::PSWIZB_BACK);
        return;
    }
    // Next needs at least one further stripe and no partly filled one. With a width of 3, six
    // devices are complete, but four leave a remainder of 1 and offer only Back.
    const bool complete = n != 0 && n % w == 0;
    Wizard()->SetWizardButtons(complete ? gui::PSWIZB_BACK | gui::PSWIZB_NEXT : gui::PSWIZB_BACK);
    // NewRowStripe hands this number to the next row added. With a width of 3, four devices give 4
    // / 3 + 2 = 3, the stripe still being filled, and the text below shows 2 stripes, the first
    // one included.
    m_nextStripe = static_cast<int>(n / w + 2);
    ControlAs<QLabel>(IDC_STRIPE)->setText(StripeWidthText(n / w + 1));
}

// A removal moves the later rows up, so their stripes are worked out anew from their positions.
// With a width of 2, removing the first of the rows 2, 2, 3, 3 leaves 2, 3, 3, which becomes 2, 2,
// 3.
void CAvdCustomStep3A::RenumberStripes() {
    const uint32_t w = Wizard()->devicesPerStripe;
    if (w == 0) {
        return;
    }
    CDeviceList* rows = Rows();
    for (int i = 0; i < rows->topLevelItemCount(); ++i) {
        rows->SetStripeNumber(i, 2 + i / static_cast<int>(w));
    }
}

int CAvdCustomStep3A::OnWizardNext() {
    return GuardedMove(__LINE__, [&] {
        CAvdSheet* sheet = Wizard();
        // Leaves before the sheet is changed and before the division by this width further down.
        if (sheet->devicesPerStripe == 0) {
            return -1;
        }
        sheet->AddWizardPage(CAvdSheet::kCacheSettings);
        sheet->AddWizardPage(CAvdSheet::kAdvancedOptions);
        sheet->ClearStripeDevices();
        for (CMOPhyDevice* device : m_listed.List()) {
            sheet->AddStripeDevice(device);
        }
        // The 1 stands for the first stripe. Six devices at a width of 3 give 1 + 2 = 3 stripes.
        // The division comes out even because Next is offered only for whole stripes.
        sheet->stripeCount = 1 + static_cast<uint32_t>(m_listed.Size()) / sheet->devicesPerStripe;
        return 0;
    });
}

int CAvdCustomStep3A::OnWizardBack() {
    return GuardedMove(__LINE__, [&] {
        m_view->ShowAllSlotsEmpty();
        ClearRows();
        return 0;
    });
}
