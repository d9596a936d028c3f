/*
 * Offers the RAID levels by name and passes the chosen one on to the sheet, together with its
 * device limits. The page keeps its choice in m_level, and both a click and a return to the page
 * run ApplyLevel, which copies the limits and the striped flag into the sheet. OnWizardNext then
 * writes raidLevel and uses that flag to decide which page follows the device selection.
 * Controller errors are thrown as CGuiException inside the Guarded calls.
 */
#include "applet/sheets/AvdCustomStep2.h"

#include <QGridLayout>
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

constexpr const char* kSource = "AvdCustomStep2.cpp";

struct Level {
    int radio;
    const char* label;
    const char* fixedText;
    uint32_t level;
    int description;
};

// The row order is also the order of the buttons on the page.
constexpr std::array<Level, 6> kLevels = {{
    {CAvdCustomStep2::IDC_RAID0, "RAID 0", "Striped device group", kRaid0, 61302},
    {CAvdCustomStep2::IDC_RAID1, "RAID 1", "Mirrored device group", kRaid1, 61303},
    {CAvdCustomStep2::IDC_RAID01, "RAID 0+1", "Striped mirrored device group", kRaid01, 61304},
    {CAvdCustomStep2::IDC_RAID5, "RAID 5", "Striped device group with distributed parity", kRaid5,
     61306},
    {CAvdCustomStep2::IDC_RAID05, "RAID 0+5", "Striped RAID 5", kRaid05, 61310},
    {CAvdCustomStep2::IDC_JBOD, "JBOD", "Individual drive", kRaidSingle, 61307},
}};

const Level* ByRadio(int radio) {
    return FindEntry(kLevels, &Level::radio, radio);
}

// Null for a level without a row; callers rely on this to pass over levels the page has no button
// for.
const Level* ByLevel(uint32_t level) {
    return FindEntry(kLevels, &Level::level, level);
}

}  // namespace

CAvdCustomStep2::CAvdCustomStep2()
    : CAvdPage(kTemplate, QStringLiteral("Add Virtual Disk: Step 2 of 5"), kSource) {}

void CAvdCustomStep2::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(
        new QLabel(QStringLiteral("Select the RAID level for the new virtual disk."), window));
    auto* group = new QGroupBox(QStringLiteral("RAID Level"), window);
    auto* grid = new QGridLayout(group);
    int row = 0;
    for (const Level& l : kLevels) {
        auto* button = gui::MakeControl<QRadioButton>(group, l.radio, QString::fromUtf8(l.label));
        grid->addWidget(button, row, 0);
        grid->addWidget(new QLabel(QString::fromUtf8(l.fixedText), group), row, 1);
        RouteButton(button, l.radio);
        ++row;
    }
    layout->addWidget(group);
    QStringList descriptions;
    for (const auto& entry : kLevels) {
        descriptions << gui::LoadString(entry.description);
    }
    AddDescriptionBox(window, layout, IDC_DESCRIPTION, m_description, descriptions);
}

bool CAvdCustomStep2::OnSetActive() {
    CAvdSheet* sheet = Wizard();
    if (!sheet->CheckConfigurationLock()) {
        return false;
    }
    // Next comes back only at the end of the guarded block, so an error while loading the levels
    // or limits leaves it off.
    sheet->SetWizardButtons(gui::PSWIZB_BACK);
    sheet->RemoveWizardPage(CAvdSheet::kDevices);
    Guarded(__LINE__, [&] {
        EnableAvailableRaidLevels();
        if (const Level* l = ByLevel(m_level)) {
            ControlAs<QRadioButton>(l->radio)->setChecked(true);
            // The automatic path may have left another level's limits in the sheet.
            ApplyLevel(m_level);
            sheet->SetWizardButtons(gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
        }
    });
    ControlAs<QLabel>(IDC_DESCRIPTION)->setText(m_description);
    return CAvdPage::OnSetActive();
}

// The query comes before the buttons are touched, so an error leaves them as they were.
void CAvdCustomStep2::EnableAvailableRaidLevels() {
    CMOStatus status;
    const std::vector<RaidCapability> offered =
        Wizard()->Controller()->ListAvailableRaidLevels(status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    for (const Level& l : kLevels) {
        gui::EnableControl(Window(), l.radio, false);
    }
    // The striped levels need the Devices per stripe page.
    const bool stripedBuilt = Wizard()->WizardPage(CAvdSheet::kDevicesPerStripe) != nullptr;
    for (const RaidCapability& record : offered) {
        const bool striped = record.level == kRaid01 || record.level == kRaid05;
        // A RAID 0+5 record, for example, enables its button only if the Devices per stripe page
        // exists, whereas RAID 5 needs just its row in the table.
        if (const Level* l = ByLevel(record.level); l != nullptr && (!striped || stripedBuilt)) {
            gui::EnableControl(Window(), l->radio, true);
        }
    }
}

// The capability list is fetched afresh and checked before the sheet is written. The first record
// of the level supplies the limits; if there is none, they stay as they were, while the striped
// flag is set either way.
void CAvdCustomStep2::ApplyLevel(uint32_t level) {
    CAvdSheet* sheet = Wizard();
    CMOStatus status;
    const std::vector<RaidCapability> records = sheet->Controller()->GetRaidCapabilities(status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    for (const RaidCapability& record : records) {
        if (record.level == level) {
            sheet->minDrives = record.minDevices;
            sheet->maxDrives = record.maxDevices;
            break;
        }
    }
    sheet->stripedGroups = level == kRaid01 || level == kRaid05;
}

bool CAvdCustomStep2::OnCommand(int id) {
    const Level* l = ByRadio(id);
    if (l == nullptr) {
        return false;
    }
    Guarded(__LINE__, [&] {
        // Devices picked for another level (JBOD included) do not carry over.
        Wizard()->ClearSelectedDevices();
        // This can throw, so it comes before the page's own state changes: on an error m_level and
        // the description still belong to the previous choice, although the selected devices are
        // already gone.
        ApplyLevel(l->level);
        m_description = gui::LoadString(l->description);
        m_level = l->level;
        Wizard()->SetWizardButtons(gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
        ControlAs<QLabel>(IDC_DESCRIPTION)->setText(m_description);
    });
    return true;
}

// Works only with a stripedGroups that matches m_level, which ApplyLevel sees to. RAID 0+1 puts
// Devices per stripe after the Devices page, while RAID 5 goes from there to the cache settings.
int CAvdCustomStep2::OnWizardNext() {
    return GuardedMove(__LINE__, [&] {
        CAvdSheet* sheet = Wizard();
        sheet->raidLevel = m_level;
        sheet->AddWizardPage(CAvdSheet::kDevices);
        sheet->AddWizardPage(sheet->stripedGroups ? CAvdSheet::kDevicesPerStripe
                                                  : CAvdSheet::kCacheSettings);
        return 0;
    });
}
