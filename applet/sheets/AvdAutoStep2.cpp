/*
 * Offers RAID levels as radio buttons worded by what each does for the data, and carries the
 * picked level into the sheet the wizard's pages share. One table ties a button to its level,
 * description and striped flag, and clicks are looked up in it through Find. A click goes from
 * OnCommand to Choose, which keeps the level in the page but sets the striped flag in the sheet at
 * once. The sheet's raidLevel is written only in OnWizardNext, which also adds the Capacity page
 * that OnSetActive took off.
 */
#include "applet/sheets/AvdAutoStep2.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <array>

#include "applet/GuiException.h"
#include "applet/gui/Ids.h"
#include "applet/gui/StringTable.h"
#include "applet/sheets/AvdSheet.h"

namespace {

constexpr const char* kSource = "AvdAutoStep2.cpp";

struct Characteristic {
    int radio;
    const char* label;
    uint32_t level;
    int description;
    // Copied to the sheet's stripedGroups when the row is chosen.
    bool striped;
};

// In the order the page asks the model about them.
constexpr std::array<Characteristic, 6> kCharacteristics = {{
    {CAvdAutoStep2::IDC_RAID0, "Fast access to data", kRaid0, 61396, false},
    {CAvdAutoStep2::IDC_RAID1, "Faster access to data\nHigher data availability", kRaid1, 61397,
     false},
    {CAvdAutoStep2::IDC_RAID5,
     "Fast access to read data\nHigh data availability\nHigh storage capacity", kRaid5, 61399,
     false},
    {CAvdAutoStep2::IDC_RAID01, "Fastest access to data\nHighest data availability", kRaid01, 61398,
     true},
    {CAvdAutoStep2::IDC_RAID05, "Fast access to read data\nHigh data availability", kRaid05, 61400,
     true},
    {CAvdAutoStep2::IDC_JBOD, "High storage capacity", kRaidSingle, 61401, false},
}};

// The dialog's order of the radio buttons.
constexpr std::array<int, 6> kDialogOrder = {CAvdAutoStep2::IDC_RAID0,  CAvdAutoStep2::IDC_RAID1,
                                             CAvdAutoStep2::IDC_RAID01, CAvdAutoStep2::IDC_RAID5,
                                             CAvdAutoStep2::IDC_RAID05, CAvdAutoStep2::IDC_JBOD};

// Null for an id without a row, which is how OnCommand tells its own buttons from other commands.
const Characteristic* Find(int radio) {
    return FindEntry(kCharacteristics, &Characteristic::radio, radio);
}

}  // namespace

CAvdAutoStep2::CAvdAutoStep2()
    : CAvdPage(kTemplate, QStringLiteral("Add Virtual Disk: Step 2 of 3"), kSource) {}

void CAvdAutoStep2::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    auto* group = new QGroupBox(QStringLiteral("Virtual Disk Characteristics"), window);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(
        new QLabel(QStringLiteral("Select the characteristics for the new virtual disk."), group));
    // The result of Find is used unchecked, so each id in kDialogOrder needs a row in
    // kCharacteristics.
    for (int radio : kDialogOrder) {
        auto* button =
            gui::MakeControl<QRadioButton>(group, radio, QString::fromUtf8(Find(radio)->label));
        inner->addWidget(button);
        RouteButton(button, radio);
    }
    layout->addWidget(group);
    QStringList descriptions;
    for (const auto& entry : kCharacteristics) {
        descriptions << gui::LoadString(entry.description);
    }
    AddDescriptionBox(window, layout, IDC_DESCRIPTION, m_description, descriptions);
}

bool CAvdAutoStep2::OnSetActive() {
    CAvdSheet* sheet = Wizard();
    if (!sheet->CheckConfigurationLock()) {
        return false;
    }
    // Next stays off until a level is known; one chosen on an earlier visit turns it on again
    // below.
    sheet->SetWizardButtons(gui::PSWIZB_BACK);
    sheet->RemoveWizardPage(CAvdSheet::kCapacity);
    Guarded(__LINE__, [&] { EnableAvailableCharacteristics(); });
    if (m_level != CAvdSheet::kNoLevel) {
        sheet->SetWizardButtons(gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
    }
    // Done after the enabling, which still covers this button because its row is in the table.
    gui::ShowControl(Window(), IDC_JBOD, false);
    ControlAs<QLabel>(IDC_DESCRIPTION)->setText(m_description);
    return CAvdPage::OnSetActive();
}

void CAvdAutoStep2::EnableAvailableCharacteristics() {
    CMOController* controller = Wizard()->Controller();
    // A separate pass, so that a throw partway through the next loop leaves the levels not yet
    // asked about disabled.
    for (const Characteristic& c : kCharacteristics) {
        gui::EnableControl(Window(), c.radio, false);
    }
    for (const Characteristic& c : kCharacteristics) {
        CMOStatus status;
        // Asking about a level the controller has no record of would only report that.
        const bool known = controller->FindRaidCapability(c.level, nullptr, status);
        const bool possible = known && controller->IsRaidLevelPossible(c.level, status);
        if (status.IsError()) {
            throw CGuiException(__LINE__, kSource, status);
        }
        if (possible) {
            gui::EnableControl(Window(), c.radio, true);
        }
    }
}

bool CAvdAutoStep2::OnCommand(int id) {
    if (Find(id) == nullptr) {
        return false;
    }
    Choose(id);
    return true;
}

// Expects an id that Find knows, which OnCommand has checked. For IDC_RAID05 (1330) it stores
// kRaid05, sets stripedGroups to true and shows text 61400.
void CAvdAutoStep2::Choose(int radioId) {
    const Characteristic* c = Find(radioId);
    CAvdSheet* sheet = Wizard();
    sheet->ClearSelectedDevices();
    m_level = c->level;
    sheet->stripedGroups = c->striped;
    m_description = gui::LoadString(c->description);
    sheet->SetWizardButtons(gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
    ControlAs<QLabel>(IDC_DESCRIPTION)->setText(m_description);
}

// The pages go in before the answer 0, because 0 means the page after this one in the list as it
// stands after the call.
int CAvdAutoStep2::OnWizardNext() {
    return GuardedMove(__LINE__, [&] {
        CAvdSheet* sheet = Wizard();
        sheet->raidLevel = m_level;
        sheet->AddWizardPage(CAvdSheet::kCapacity);
        sheet->AddWizardPage(CAvdSheet::kSummary);
        return 0;
    });
}
