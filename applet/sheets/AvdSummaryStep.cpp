/*
 * Shows what the wizard is about to create and commits it on Finish. The window is filled once
 * from the sheet's selection and records when it is initialised. Each activation then makes the
 * records' pending disks, Back deletes them again while keeping the records, and Finish commits
 * them through Commit. A record with answer id 0 has no pending disk, and Commit relies on this to
 * find those that activation could not make. The lock is checked before activation, Back and
 * Finish do their work.
 */
#include "applet/sheets/AvdSummaryStep.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "applet/DeviceList.h"
#include "applet/GuiException.h"
#include "applet/StringIds.h"
#include "applet/VirtualDiskSummaryList.h"
#include "applet/gui/Ids.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"
#include "applet/gui/WaitCursor.h"
#include "applet/sheets/AvdSheet.h"
#include "framework/MOErrorInfo.h"
#include "model/PhyDevice.h"

namespace {

constexpr const char* kSource = "AvdSummaryStep.cpp";
constexpr int kCouldNotCreate = 61361;

QString LevelText(uint32_t level) {
    switch (level) {
        case kRaid0:
            return gui::LoadString(IDS_RAID_LEVEL_0_STRIPED,
                                   QStringLiteral("0 (Striped Device Group)"));
        case kRaid1:
            return gui::LoadString(IDS_RAID_LEVEL_1_MIRRORED,
                                   QStringLiteral("1 (Mirrored Device Group)"));
        case kRaid5:
            return gui::LoadString(IDS_RAID_LEVEL_5_STRIPED_PARITY,
                                   QStringLiteral("5 (Striped Parity Device Group)"));
        case kRaid01:
            return gui::LoadString(IDS_RAID_LEVEL_0_PLUS_1_STRIPED_MIRRORED,
                                   QStringLiteral("0+1 (Striped Mirrored Device Group)"));
        case kRaid05:
            return gui::LoadString(IDS_RAID_LEVEL_0_PLUS_5_STRIPED_RAID5,
                                   QStringLiteral("0+5 (Striped RAID 5)"));
        case kRaidSingle:
            return gui::LoadString(IDS_RAID_LEVEL_JBOD, QStringLiteral("JBOD (Individual Device)"));
        // A level outside this list leaves the label empty.
        default:
            return QString();
    }
}

void ShowCouldNotCreate(const QString& detail, QWidget* parent) {
    gui::ShowMessageBox(
        gui::LoadString(kCouldNotCreate, QStringLiteral("Could not create new configuration ")) +
            detail,
        gui::MessageButtons::Ok, gui::MessageIcon::Stop, 0, parent);
}

void ShowCreated(int rows, uint32_t level, QWidget* parent) {
    QString text;
    // The count decides first, the level only for a single disk. Three rows give " 3 new virtual
    // disks were created", whatever the level; one row with kRaid5 gives the text about
    // initialising, and one with kRaid0 the plain one.
    if (rows > 1) {
        text = gui::LoadString(IDS_VIRTUAL_DISKS_CREATED,
                               QStringLiteral(" %d new virtual disks were created \n "))
                   .replace(QStringLiteral("%d"), QString::number(rows));
    } else if (level == kRaid0 || level == kRaidSingle) {
        text = gui::LoadString(IDS_VIRTUAL_DISK_CREATED,
                               QStringLiteral(" A new virtual disk was created \n"));
    } else {
        text = gui::LoadString(IDS_VIRTUAL_DISK_CREATED_INITIALIZING,
                               QStringLiteral("A new virtual disk has been created, and is "
                                              "being initialized."));
    }
    gui::ShowMessageBox(text, gui::MessageButtons::Ok, gui::MessageIcon::Information, 0, parent);
}

}  // namespace

CAvdSummaryStep::CAvdSummaryStep()
    : CAvdPage(kTemplate, QStringLiteral("Add Virtual Disk: Summary Step"), kSource) {}

void CAvdSummaryStep::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    // The %s is a marker that FillSummary replaces with the controller's name, so a changed title
    // has to keep it.
    auto* caption = gui::MakeControl<QGroupBox>(
        window, IDC_CAPTION, QStringLiteral("Summary: Virtual Disks to be created on %s"));
    auto* inner = new QVBoxLayout(caption);
    auto* membersBox = new QGroupBox(QStringLiteral("Member Devices"), caption);
    auto* membersLayout = new QVBoxLayout(membersBox);
    auto* members = gui::MakeControl<CDeviceList>(membersBox, IDC_MEMBERS);
    members->InitColumns(false, false);
    membersLayout->addWidget(members);
    inner->addWidget(membersBox);
    auto* disksBox = new QGroupBox(QStringLiteral("Virtual Disks"), caption);
    auto* disksLayout = new QVBoxLayout(disksBox);
    auto* disks = new CVirtualDiskSummaryList(disksBox);
    gui::SetControlId(disks, IDC_DISKS);
    disksLayout->addWidget(disks);
    inner->addWidget(disksBox);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("RAID Level :"), caption), 0, 0);
    // The three "Not yet" texts stand only until FillSummary writes the real values, which it does
    // by control id.
    grid->addWidget(gui::MakeControl<QLabel>(caption, IDC_RAID_LEVEL, QStringLiteral("Not yet ")),
                    0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Total Capacity :"), caption), 1, 0);
    grid->addWidget(gui::MakeControl<QLabel>(caption, IDC_TOTAL, QStringLiteral("Not Yet ")), 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Number of Stripes:"), caption), 2, 0);
    grid->addWidget(gui::MakeControl<QLabel>(caption, IDC_STRIPES, QStringLiteral("Not yet")), 2,
                    1);
    inner->addLayout(grid);
    layout->addWidget(caption);
    layout->addWidget(new QLabel(QStringLiteral("If you are satisfied with these settings, select "
                                                "Finish to create virtual disks."),
                                 window));
}

bool CAvdSummaryStep::OnInitDialog() {
    CAvdPage::OnInitDialog();
    // The columns have to be there before FillSummary adds rows. If filling raises an exception it
    // is reported and the page still opens with what was filled so far.
    ControlAs<CVirtualDiskSummaryList>(IDC_DISKS)->InitColumns();
    Guarded(__LINE__, [&] { FillSummary(); });
    return true;
}

void CAvdSummaryStep::FillSummary() {
    CAvdSheet* sheet = Wizard();
    ControlAs<QLabel>(IDC_RAID_LEVEL)->setText(LevelText(sheet->raidLevel));
    auto* members = ControlAs<CDeviceList>(IDC_MEMBERS);
    members->Clear();
    const HeldDevices selected = sheet->GetSelectedDevices();
    for (CMOPhyDevice* device : selected.List()) {
        // The stripe is a plain 0 because the member list was set up without a stripe column.
        members->AddDevice(device, 0);
    }
    auto* disks = ControlAs<CVirtualDiskSummaryList>(IDC_DISKS);
    disks->clear();
    uint64_t blocks = 0;
    for (const auto& record : sheet->Records()) {
        disks->AddRow(*record);
        blocks += record->size;
    }
    ControlAs<QLabel>(IDC_STRIPES)->setText(QString::number(sheet->stripeCount));
    // Record sizes are counted in blocks, 2048 to the MB, and are summed before the division so
    // that rounding down happens once. Two records of 3072 blocks give 6144 / 2048 = 3 MB, where
    // dividing each first would give 2.
    ControlAs<QLabel>(IDC_TOTAL)->setText(QStringLiteral("%1 MB").arg(blocks / 2048));
    // The caption's own text is the pattern; the name goes in as an argument only.
    CMOStatus status;
    const QString name = QString::fromStdString(sheet->Controller()->GetName(status));
    auto* caption = ControlAs<QGroupBox>(IDC_CAPTION);
    // The cut to 79 characters applies to the pattern before the name goes in, so it does not
    // shorten the name. The title set in BuildControls has 42 characters and passes whole. The
    // replacement uses up the marker, which is why this belongs to the window's initialisation and
    // not to each activation.
    QString pattern = caption->title().left(79);
    caption->setTitle(pattern.replace(QStringLiteral("%s"), name));
}

bool CAvdSummaryStep::OnSetActive() {
    CAvdSheet* sheet = Wizard();
    if (!sheet->CheckConfigurationLock()) {
        return false;
    }
    sheet->SetWizardButtons(gui::PSWIZB_BACK | gui::PSWIZB_FINISH);
    // The result of the guard is left aside on purpose of the flow below: a refused record is
    // reported, the page still becomes active, and the record keeps id 0 for Commit to find.
    Guarded(__LINE__, [&] {
        for (auto& record : sheet->Records()) {
            sheet->CreatePendingVirtualDisk(*record);
        }
    });
    return CAvdPage::OnSetActive();
}

int CAvdSummaryStep::OnWizardBack() {
    return GuardedMove(__LINE__, [&] {
        for (auto& record : Wizard()->Records()) {
            // The records themselves stay, so the earlier pages can still change them and the next
            // activation makes new pending disks from them. An exception here turns into -1 and
            // holds the wizard on this page.
            Wizard()->DeletePendingVirtualDisk(*record);
        }
        return 0;
    });
}

bool CAvdSummaryStep::OnWizardFinish() {
    if (!Wizard()->CheckConfigurationLock()) {
        return false;
    }
    // False only when Commit raised an exception. The failures that Commit shows in a box of its
    // own count as handled, so the wizard finishes after them too.
    return Guarded(__LINE__, [&] { Commit(); });
}

void CAvdSummaryStep::Commit() {
    CAvdSheet* sheet = Wizard();
    auto& records = sheet->Records();
    // A record whose pending disk the model refused at activation is handed to it again, so the
    // model's reason shows and nothing half-made is committed.
    for (auto& record : records) {
        if (record->answer.id == 0) {
            sheet->CreatePendingVirtualDisk(*record);
        }
    }
    // With no records there is nothing to commit, and the wizard finishes without a message.
    if (records.empty()) {
        return;
    }
    // Checked right before the commit, because a device can drop out while the page is open. One
    // invalid member in one record is enough to give up the whole pending configuration.
    const bool membersValid = std::all_of(records.begin(), records.end(), [](const auto& record) {
        return record->members.AllValid();
    });
    CMOStatus status;
    if (!membersValid) {
        // A member that an agent update dropped would go out as an empty reference.
        sheet->Controller()->ClearPendingConfiguration(status);
        ShowCouldNotCreate(QStringLiteral("One or more pending virtual disks are no longer valid "
                                          "due to a recent update"),
                           Window());
    } else {
        ResultPairList pairs;
        {
            // The inner block ends the wait cursor before a message box can appear.
            gui::WaitCursor wait;
            pairs = sheet->Controller()->CommitPendingConfiguration(status);
        }
        if (status.IsError()) {
            if (status.GetCategory() != MOCategory::kManagedObject) {
                // This leaves before the records are reset and freed below; OnWizardFinish then
                // answers false and the wizard stays open.
                throw CGuiException(__LINE__, kSource, status);
            }
            ShowCouldNotCreate(QString::fromStdString(status.GetError()->GetMessage()), Window());
        } else if (pairs.size() != records.size()) {
            ShowCouldNotCreate(QString(), Window());
        } else {
            ShowCreated(ControlAs<CVirtualDiskSummaryList>(IDC_DISKS)->topLevelItemCount(),
                        sheet->raidLevel, Window());
        }
    }
    // The commit (or the clearing) took the pending disks whatever it answered.
    for (auto& record : records) {
        record->answer = VirtualDiskRequest{};
    }
    // FreeRecords does not ask the model to delete anything, so it may run only now that no record
    // has a pending disk left.
    sheet->FreeRecords();
}
