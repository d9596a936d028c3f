/*
 * Runs a wizard that switches between a page for picking a RAID level and pages that collect
 * devices to add or remove. The sheet makes and owns the pages, and a page reaches the sheet
 * through Owner. Next on the level page leads to Exchange, which brings in one capacity page and
 * takes out the other. A click on a bay goes to OnDeviceClicked, which updates the device list and
 * tells OnCapacityListChanged whether it has rows. BuildControls has to run before OnInitDialog,
 * which uses the controls and the device view made there.
 */
#include "applet/sheets/ChangeRAIDSheet.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "applet/DeviceList.h"
#include "applet/GuiException.h"
#include "applet/StringIds.h"
#include "applet/gui/Ids.h"
#include "applet/gui/StringTable.h"
#include "applet/gui/WrappedText.h"
#include "applet/sheets/WizardDeviceControl.h"

namespace {

// Gives null when the page is in no sheet or in one of another class, so callers test the result.
CChangeRAIDSheet* Owner(const gui::PropertyPage* page) {
    return dynamic_cast<CChangeRAIDSheet*>(page->Sheet());
}

}  // namespace

CChangeRAIDLevelPropPage::CChangeRAIDLevelPropPage()
    : gui::PropertyPage(kTemplate, QStringLiteral("Change RAID Level")) {}

void CChangeRAIDLevelPropPage::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(QStringLiteral("Virtual Disk:"), window));
    layout->addWidget(gui::MakeControl<QLabel>(window, 1163, QStringLiteral("Virtual Disk Name")));
    layout->addWidget(new QLabel(QStringLiteral("Current RAID Level:"), window));
    layout->addWidget(gui::MakeControl<QLabel>(window, 1165, QStringLiteral("Current RAID Level")));
    layout->addWidget(new QLabel(QStringLiteral("Select New RAID Level"), window));
    layout->addWidget(new QLabel(QStringLiteral("Description"), window));
    // Room for the description of each level the page offers.
    auto* description = gui::MakeControl<gui::WrappedText>(
        window, IDC_DESCRIPTION,
        QStringList{gui::LoadString(IDS_RAID1_DESCRIPTION),
                    gui::LoadString(IDS_RAID0_WRITE_BACK_DESCRIPTION),
                    gui::LoadString(IDS_RAID5_DESCRIPTION)});
    description->setText(QStringLiteral("Select a RAID Level"));
    layout->addWidget(description);
}

bool CChangeRAIDLevelPropPage::OnInitDialog() {
    gui::PropertyPage::OnInitDialog();
    if (auto* sheet = dynamic_cast<gui::WizardSheet*>(Sheet())) {
        // Next is left out until OnCommand sees a level picked.
        sheet->SetWizardButtons(gui::PSWIZB_DISABLEDFINISH);
    }
    const struct {
        int id;
        int label;
        const char* fallback;
    } radios[] = {
        {IDC_RAID1, 61312, "RAID 1"}, {IDC_RAID3, 61313, "RAID 3"}, {IDC_RAID5, 61314, "RAID 5"}};
    // The cast is unchecked and relies on BuildControls having given the window a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(Window()->layout());
    for (const auto& radio : radios) {
        auto* button = gui::MakeControl<QRadioButton>(
            Window(), radio.id, gui::LoadString(radio.label, QString::fromUtf8(radio.fallback)));
        // Position 5 is just below the "Select New RAID Level" label, because BuildControls puts
        // five widgets at positions 0 to 4. Each insertion pushes the earlier buttons down, so
        // from the top they read RAID 5, RAID 3, RAID 1. Adding or removing a widget above that
        // point in BuildControls means changing this number too.
        layout->insertWidget(5, button);
        RouteButton(button, radio.id);
    }
    return true;
}

bool CChangeRAIDLevelPropPage::OnCommand(int id) {
    int description = 0;
    switch (id) {
        case IDC_RAID1:
            description = IDS_RAID1_DESCRIPTION;
            break;
        case IDC_RAID3:
            description = IDS_RAID0_WRITE_BACK_DESCRIPTION;
            break;
        case IDC_RAID5:
            description = IDS_RAID5_DESCRIPTION;
            break;
        default:
            return false;
    }
    ControlAs<QLabel>(IDC_DESCRIPTION)->setText(gui::LoadString(description));
    if (auto* sheet = dynamic_cast<gui::WizardSheet*>(Sheet())) {
        sheet->SetWizardButtons(gui::PSWIZB_NEXT);
    }
    // OnWizardNext chooses the page to show by this flag; once set, it stays set for the life of
    // the page.
    m_flag = true;
    return true;
}

int CChangeRAIDLevelPropPage::OnWizardNext() {
    if (CChangeRAIDSheet* sheet = Owner(this)) {
        if (m_flag) {
            sheet->ShowAddCapacityPage();
        } else {
            sheet->ShowRemovePage();
        }
    }
    return 0;
}

CChangeRAIDCapacityPropPage::CChangeRAIDCapacityPropPage(CMOController* controller, QString caption)
    : gui::PropertyPage(kTemplate, std::move(caption)), m_controller(controller) {}

void CChangeRAIDCapacityPropPage::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(QStringLiteral("Virtual Disk:"), window));
    layout->addWidget(new QLabel(QStringLiteral("New/Curr RAID Level:"), window));
    layout->addWidget(
        gui::MakeControl<QPushButton>(window, IDC_BUTTON, QStringLiteral("Add Devices")));
    layout->addWidget(gui::MakeControl<QLabel>(
        window, IDC_TEXT, QStringLiteral("Add devices by clicking in the grid. ")));
    const WizardDeviceViewWidget view = MakeWizardDeviceView(m_controller, window, IDC_DEVICE_VIEW);
    // The handler captures this page, so the page must live as long as the view can report clicks.
    view.view->onClick = [this](int item, int type, int state) {
        GuardHandler(__LINE__, "ChangeRAIDSheet", [&] { OnDeviceClicked(item, type, state); });
    };
    // OnInitDialog and OnDeviceClicked use m_view without a null test, so it has to be set here.
    m_view = view.view;
    layout->addWidget(view.widget);
    layout->addWidget(new QLabel(QStringLiteral("Details of selected devices:"), window));
    auto* list = gui::MakeControl<CDeviceList>(window, IDC_DEVICE_LIST);
    list->InitColumns(true, false);
    layout->addWidget(list);
}

bool CChangeRAIDCapacityPropPage::OnInitDialog() {
    gui::PropertyPage::OnInitDialog();
    m_view->LoadWizardConfiguration(0);
    return true;
}

bool CChangeRAIDCapacityPropPage::OnSetActive() {
    if (auto* sheet = dynamic_cast<gui::WizardSheet*>(Sheet())) {
        sheet->SetWizardButtons(gui::PSWIZB_BACK | gui::PSWIZB_FINISH);
    }
    return gui::PropertyPage::OnSetActive();
}

int CChangeRAIDCapacityPropPage::RowCount() const {
    return ControlAs<CDeviceList>(IDC_DEVICE_LIST)->topLevelItemCount();
}

// The list follows the view's selection. The click toggles the bay first, and only then does
// IsSelected tell whether the device joins or leaves the list; asking before the toggle would give
// the opposite answer. An unknown item or an empty bay changes nothing.
void CChangeRAIDCapacityPropPage::OnDeviceClicked(int item, int type, int state) {
    CMOPhyDevice* device = m_view->FindDevice(item);
    if (device == nullptr || type == IWizardDeviceView::kEmptyBayType) {
        return;
    }
    m_view->ToggleItemOnClick(item, type, state);
    auto* list = ControlAs<CDeviceList>(IDC_DEVICE_LIST);
    if (m_view->IsSelected(item)) {
        list->AddDevice(device, 0);
    } else {
        list->RemoveDevice(device);
    }
    SetModified(list->topLevelItemCount() > 0);
    if (CChangeRAIDSheet* sheet = Owner(this)) {
        // Sent after each accepted click and not just when the list turns empty or non-empty, so a
        // second device reports true again.
        sheet->OnCapacityListChanged(this, list->topLevelItemCount() > 0);
    }
}

CChangeRAIDRemoveCapPropPage::CChangeRAIDRemoveCapPropPage(CMOController* controller)
    : CChangeRAIDCapacityPropPage(
          controller, gui::LoadString(IDS_REMOVE_CAPACITY, QStringLiteral("Remove Capacity"))) {}

// Rewords the button and the hint that the inherited BuildControls made for adding, then lets the
// base class load the view.
bool CChangeRAIDRemoveCapPropPage::OnInitDialog() {
    ControlAs<QPushButton>(IDC_BUTTON)->setText(QStringLiteral("Remove Device"));
    ControlAs<QLabel>(IDC_TEXT)->setText(
        gui::LoadString(IDS_REMOVE_DEVICE_BY_SELECTING,
                        QStringLiteral("Remove a device by selecting in the grid.")));
    return CChangeRAIDCapacityPropPage::OnInitDialog();
}

CChangeRAIDSheet::CChangeRAIDSheet(int captionId, QWidget* parent, CMOController* controller,
                                   int firstPage)
    : gui::WizardSheet(gui::LoadString(captionId), parent, firstPage),
      m_captionId(captionId),
      m_controller(controller) {}

// The pages are taken out here because the unique_ptr members are destroyed after this body but
// before the base sheet, which was given plain pointers to them.
CChangeRAIDSheet::~CChangeRAIDSheet() {
    for (gui::PropertyPage* page : {static_cast<gui::PropertyPage*>(m_addPage.get()),
                                    static_cast<gui::PropertyPage*>(m_removePage.get()),
                                    static_cast<gui::PropertyPage*>(m_capacityCommandPage.get()),
                                    static_cast<gui::PropertyPage*>(m_levelPage.get())}) {
        if (page != nullptr) {
            RemovePage(page);
        }
    }
}

void CChangeRAIDSheet::AddLevelPage() {
    m_levelPage = std::make_unique<CChangeRAIDLevelPropPage>();
    AddPage(m_levelPage.get());
}

void CChangeRAIDSheet::AddCapacityPage() {
    // Has its own member apart from m_addPage, so Exchange never swaps this page out.
    m_capacityCommandPage =
        std::make_unique<CChangeRAIDCapacityPropPage>(m_controller, gui::LoadString(m_captionId));
    AddPage(m_capacityCommandPage.get());
}

void CChangeRAIDSheet::AddRemoveCapacityPage() {
    m_removePage = std::make_unique<CChangeRAIDRemoveCapPropPage>(m_controller);
    AddPage(m_removePage.get());
}

CChangeRAIDCapacityPropPage* CChangeRAIDSheet::MakeCapacityPage(bool remove) {
    // A reference to the member itself, so the assignments below fill the sheet's slot and later
    // calls return the same page. The sheet keeps ownership of what is returned.
    std::unique_ptr<CChangeRAIDCapacityPropPage>& page = remove ? m_removePage : m_addPage;
    if (page == nullptr) {
        if (remove) {
            page = std::make_unique<CChangeRAIDRemoveCapPropPage>(m_controller);
        } else {
            page = std::make_unique<CChangeRAIDCapacityPropPage>(
                m_controller, gui::LoadString(IDS_ADD_CAPACITY, QStringLiteral("Add Capacity")));
        }
    }
    return page.get();
}

// With the remove page at index 1, Exchange(false) makes the add page if needed, adds it unless
// its index is 0 to 2, and then removes the remove page. Repeating the call finds the add page in
// place and the other one gone, and does nothing.
void CChangeRAIDSheet::Exchange(bool remove) {
    CChangeRAIDCapacityPropPage* show = MakeCapacityPage(remove);
    // Read directly and not through MakeCapacityPage, so that a page never needed is not created
    // just to be hidden.
    CChangeRAIDCapacityPropPage* hide = remove ? m_addPage.get() : m_removePage.get();
    if (!AmongFirstThree(GetPageIndex(show))) {
        AddPage(show);
    }
    if (hide != nullptr && AmongFirstThree(GetPageIndex(hide))) {
        RemovePage(hide);
    }
}

void CChangeRAIDSheet::ShowAddCapacityPage() {
    Exchange(false);
}

void CChangeRAIDSheet::ShowRemovePage() {
    Exchange(true);
}

// Keeps a run to one direction: while devices are picked on one page, the opposite page is out of
// the sheet.
void CChangeRAIDSheet::OnCapacityListChanged(CChangeRAIDCapacityPropPage* page, bool hasRows) {
    // When the add page reports, this is true and the remove page is the one taken out or brought
    // back.
    const bool otherIsRemove = page == m_addPage.get();
    if (hasRows) {
        if (CChangeRAIDCapacityPropPage* other =
                otherIsRemove ? m_removePage.get() : m_addPage.get()) {
            RemovePage(other);
        }
    } else {
        // Makes the opposite page first if it does not exist yet.
        AddPage(MakeCapacityPage(otherIsRemove));
    }
}
