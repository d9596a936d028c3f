/*
 * Lets the user adjust the strip size and the rebuild priority of the records built on the Cache
 * settings page. Selecting a row shows its record in the combo and the slider; a user change takes
 * the opposite way, into the record and then into freshly built rows. The two setters serve both
 * directions through showOnly, and signal blockers keep showing a value from being taken for a
 * user change. Activation creates the pending virtual disks for the records, Next hands over those
 * with a changed strip size, and Back deletes the pending disks but keeps the records.
 */
#include "applet/sheets/AvdCustomStep6.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "applet/GuiException.h"
#include "applet/StringIds.h"
#include "applet/gui/Ids.h"
#include "applet/gui/StringTable.h"
#include "applet/sheets/AvdSheet.h"

namespace {

constexpr const char* kSource = "AvdCustomStep6.cpp";

}  // namespace

CAvdCustomStep6::CAvdCustomStep6()
    : CAvdPage(kTemplate, QStringLiteral("Add Virtual Disk: Step 5 of 5"), kSource) {}

void CAvdCustomStep6::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    auto* group = new QGroupBox(QStringLiteral("Advanced Options"), window);
    auto* inner = new QVBoxLayout(group);
    const auto text = [&](const QString& s) {
        auto* label = new QLabel(s, group);
        label->setWordWrap(true);
        inner->addWidget(label);
    };
    text(QStringLiteral("You may modify these settings for each new virtual disk to be created :"));
    text(
        QStringLiteral("Strip size, also called chunk size, is the size of data written to one "
                       "member device in a virtual disk before data is written to the next member "
                       "device."));
    text(QStringLiteral("Virtual Disk               Capacity             Strip Size      "));
    auto* list = gui::MakeControl<QListWidget>(group, IDC_LIST);
    // Several rows can be selected, yet CurrentRecord yields a single record, so a change in the
    // combo or the slider reaches one record only.
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    inner->addWidget(list);
    auto* grid = new QGridLayout;
    grid->addWidget(gui::MakeControl<QLabel>(group, IDC_STRIP_LABEL, QStringLiteral("Strip Size")),
                    0, 0);
    auto* combo = gui::MakeControl<QComboBox>(group, IDC_STRIP_SIZE);
    grid->addWidget(combo, 0, 1, 1, 3);
    inner->addLayout(grid);
    text(
        QStringLiteral("Rebuild priority helps you control the system throughput degradation "
                       "during rebuild operations. Selecting a high rebuild priority will "
                       "increase\nthe speed of the rebuild, but may degrade the system I/O "
                       "performance during rebuild."));
    auto* row = new QGridLayout;
    row->addWidget(
        gui::MakeControl<QLabel>(group, IDC_PRIORITY_LABEL, QStringLiteral("Rebuild Priority")), 0,
        0);
    row->addWidget(gui::MakeControl<QLabel>(group, IDC_LOW, QStringLiteral("Low")), 0, 1);
    auto* slider = gui::MakeControl<QSlider>(group, IDC_SLIDER, Qt::Horizontal);
    row->addWidget(slider, 0, 2);
    row->addWidget(gui::MakeControl<QLabel>(group, IDC_HIGH, QStringLiteral("High")), 0, 3);
    inner->addLayout(row);
    layout->addWidget(group);
    // User actions only: the page's own changes block these signals.
    QObject::connect(combo, &QComboBox::activated, combo, [this, combo](int index) {
        // The item data holds the size in bytes; the visible text is only its value in K.
        SetStripSize(combo->itemData(index).toUInt(), false);
    });
    // valueChanged also fires when code sets the value or the range, so each such place in this
    // class needs a QSignalBlocker.
    QObject::connect(slider, &QSlider::valueChanged, slider, [this](int value) {
        SetRebuildPriority(static_cast<uint32_t>(value), false);
    });
    RouteRowClicks(
        list, [this] { OnSelChange(); }, [this] { OnSelCancel(); });
}

void CAvdCustomStep6::OnSelCancel() {
    // Without a chosen row there is no record to set.
    gui::EnableControl(Window(), IDC_STRIP_SIZE, false);
    gui::EnableControl(Window(), IDC_SLIDER, false);
}

bool CAvdCustomStep6::OnInitDialog() {
    CAvdPage::OnInitDialog();
    // A new QSlider stands at 0, so the range below moves it to 1. Unblocked, that move would
    // arrive as a user's priority change.
    const QSignalBlocker block(ControlAs<QSlider>(IDC_SLIDER));
    ControlAs<QSlider>(IDC_SLIDER)->setRange(1, 10);
    return true;
}

bool CAvdCustomStep6::OnSetActive() {
    CAvdSheet* sheet = Wizard();
    if (!sheet->CheckConfigurationLock()) {
        return false;
    }
    sheet->SetWizardButtons(gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
    Guarded(__LINE__, [&] {
        CMOStatus status;
        // Queried before the pages and the list are touched, so an error leaves both as they were.
        const std::vector<uint32_t> sizes =
            sheet->Controller()->GetStripeSizes(sheet->raidLevel, status);
        if (status.IsError()) {
            throw CGuiException(__LINE__, kSource, status);
        }
        // OnWizardNext adds the summary again.
        sheet->RemoveWizardPage(CAvdSheet::kSummary);
        auto* combo = ControlAs<QComboBox>(IDC_STRIP_SIZE);
        if (combo->count() == 0) {
            const QSignalBlocker block(combo);
            for (uint32_t size : sizes) {
                // The text is in K and the data in bytes: 65536 is shown as 64 K, and findData
                // later looks for 65536.
                combo->addItem(QStringLiteral(" %1 K").arg(size / 1024), size);
            }
        }
        ControlAs<QListWidget>(IDC_LIST)->clear();
        for (auto& record : sheet->Records()) {
            // Back on the summary or Next on the page before both lead here, and each record goes
            // through the create call before its row is composed.
            sheet->CreatePendingVirtualDisk(*record);
            AddRow(*record);
        }
    });
    // Stays disabled unless OnSelChange finds a record and enables what its level supports.
    gui::EnableControl(Window(), IDC_STRIP_SIZE, false);
    gui::EnableControl(Window(), IDC_SLIDER, false);
    Guarded(__LINE__, [&] {
        auto* list = ControlAs<QListWidget>(IDC_LIST);
        if (list->count() > 0) {
            list->setCurrentRow(0);
        }
        OnSelChange();
    });
    return CAvdPage::OnSetActive();
}

void CAvdCustomStep6::AddRow(WizardVirtualDisk& record) {
    const QString name = QString::fromStdString(record.name);
    // One MB is 2048 units of size, which makes a unit 512 bytes. A size of 2097152 gives 1024 MB,
    // and a remainder is dropped.
    const uint32_t mb = record.size / 2048;
    QString text;
    // A strip size other than 0 is shown in K, so 65536 appears as 64. For 0 the RAID level
    // decides which text takes the place of the number.
    if (record.stripSize != 0) {
        text = QStringLiteral("   %1                 %2MB              %3")
                   .arg(name)
                   .arg(mb)
                   .arg(record.stripSize / 1024);
    } else if (record.raidLevel == kRaid01) {
        text = QStringLiteral("   %1                 %2MB              %3")
                   .arg(name)
                   .arg(mb)
                   .arg(gui::LoadString(IDS_NOT_SELECTABLE, QStringLiteral("Not Selectable")));
    } else if (record.raidLevel == kRaid1 || record.raidLevel == kRaidSingle) {
        text = QStringLiteral("   %1                 %2MB              %3")
                   .arg(name)
                   .arg(mb)
                   .arg(gui::LoadString(IDS_NOT_APPLICABLE, QStringLiteral("Not Applicable")));
    }
    auto* item = new QListWidgetItem(text);
    // The link lets CurrentRecord get from a row back to the sheet's record.
    AttachRecord(item, record);
    ControlAs<QListWidget>(IDC_LIST)->addItem(item);
}

void CAvdCustomStep6::FillList() {
    for (auto& record : Wizard()->Records()) {
        AddRow(*record);
    }
}

WizardVirtualDisk* CAvdCustomStep6::CurrentRecord() const {
    return CurrentRowRecord(ControlAs<QListWidget>(IDC_LIST));
}

// Brings the controls in line with the current row's record: first what may be used, then the
// labels with its name, then the values. Without a record it changes nothing. A failed redundancy
// query throws, so callers need a guard such as the one in OnSetActive.
void CAvdCustomStep6::OnSelChange() {
    WizardVirtualDisk* record = CurrentRecord();
    if (record == nullptr) {
        return;
    }
    // Each choice is shown whole: a level's settings enable their controls and labels again
    // after another level had disabled them.
    const bool offered = ControlAs<QComboBox>(IDC_STRIP_SIZE)->count() > 0;
    for (int id : {IDC_STRIP_SIZE, IDC_STRIP_LABEL}) {
        gui::EnableControl(Window(), id, offered);
    }
    CMOStatus status;
    const bool redundant = Wizard()->Controller()->IsRedundantRaidLevel(record->raidLevel, status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    // Rebuild priority matters only for a level that can rebuild, so the slider and its three
    // labels are switched together.
    for (int id : {IDC_SLIDER, IDC_PRIORITY_LABEL, IDC_LOW, IDC_HIGH}) {
        gui::EnableControl(Window(), id, redundant);
    }
    const QString name = QString::fromStdString(record->name);
    ControlAs<QLabel>(IDC_PRIORITY_LABEL)
        ->setText(
            gui::LoadString(IDS_REBUILD_PRIORITY_FOR, QStringLiteral("Rebuild priority for %s:"))
                .replace(QStringLiteral("%s"), name));
    ControlAs<QLabel>(IDC_STRIP_LABEL)
        ->setText(gui::LoadString(IDS_STRIP_SIZE_FOR, QStringLiteral("Strip size for %s:"))
                      .replace(QStringLiteral("%s"), name));
    // Both calls only show the values; the record is not written.
    SetStripSize(record->stripSize, true);
    SetRebuildPriority(record->rebuildPriority, true);
}

// Called after a record has changed. The row number is read before clear(), which drops the
// current row, and is set again once the rows are back.
void CAvdCustomStep6::Refill() {
    auto* list = ControlAs<QListWidget>(IDC_LIST);
    const int row = list->currentRow();
    list->clear();
    FillList();
    list->setCurrentRow(row);
}

void CAvdCustomStep6::SetStripSize(uint32_t bytes, bool showOnly) {
    if (showOnly) {
        auto* combo = ControlAs<QComboBox>(IDC_STRIP_SIZE);
        // findData gives -1 for a size that is not offered, such as a record's 0 when the list has
        // no such entry. The combo then keeps its item and the record keeps its value.
        const int index = combo->findData(bytes);
        if (index >= 0) {
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(index);
        }
        return;
    }
    if (WizardVirtualDisk* record = CurrentRecord()) {
        record->stripSize = bytes;
        Refill();
    }
}

void CAvdCustomStep6::SetRebuildPriority(uint32_t priority, bool showOnly) {
    if (showOnly) {
        auto* slider = ControlAs<QSlider>(IDC_SLIDER);
        // Without the block, setValue would come back through valueChanged with showOnly false and
        // rebuild the list while a row is being shown.
        const QSignalBlocker block(slider);
        // The slider limits the value to 1 to 10. A priority of 0 is shown as 1, while the record
        // still holds 0.
        slider->setValue(static_cast<int>(priority));
        return;
    }
    if (WizardVirtualDisk* record = CurrentRecord()) {
        record->rebuildPriority = priority;
        Refill();
    }
}

int CAvdCustomStep6::OnWizardNext() {
    return GuardedMove(__LINE__, [&] {
        CAvdSheet* sheet = Wizard();
        sheet->AddWizardPage(CAvdSheet::kSummary);
        sheet->HandOverChangedSettings([](const WizardVirtualDisk& record) {
            // A record set to 131072 bytes whose answer says 65536 is handed over; one with equal
            // sizes is not.
            return record.stripSize != record.answer.stripeSizeBytes;
        });
        // The next activation fills the list again from the records.
        ControlAs<QListWidget>(IDC_LIST)->clear();
        return 0;
    });
}

int CAvdCustomStep6::OnWizardBack() {
    return GuardedMove(__LINE__, [&] {
        // The loop walks the sheet's own records, so the delete call must not take entries out of
        // them. Since they remain, the Cache settings page finds them and creates their pending
        // disks anew.
        for (auto& record : Wizard()->Records()) {
            Wizard()->DeletePendingVirtualDisk(*record);
        }
        return 0;
    });
}
