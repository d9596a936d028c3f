/*
 * Turns the device choice held by the sheet into a virtual disk record, has the sheet create a
 * pending virtual disk for it, and lets the user set its write policy. The sheet owns the records;
 * list rows are only linked to them, so a change goes to the record first and the rows are then
 * rebuilt from it. Activation builds a record only if the sheet has none, which keeps earlier
 * choices when the user returns from the next page. Leaving by Next hands records with a changed
 * policy over again, while Back deletes the pending disks.
 */
#include "applet/sheets/AvdCustomStep5.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "applet/GuiException.h"
#include "applet/StringIds.h"
#include "applet/gui/Ids.h"
#include "applet/gui/StringTable.h"
#include "applet/sheets/AvdSheet.h"
#include "framework/MOErrorInfo.h"

namespace {

constexpr const char* kSource = "AvdCustomStep5.cpp";

}  // namespace

CAvdCustomStep5::CAvdCustomStep5()
    : CAvdPage(kTemplate, QStringLiteral("Add Virtual Disk: Step 4 of 5"), kSource) {}

void CAvdCustomStep5::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    auto* group = new QGroupBox(QStringLiteral("Cache Settings"), window);
    auto* inner = new QVBoxLayout(group);
    const auto text = [&](const QString& s) {
        auto* label = new QLabel(s, group);
        label->setWordWrap(true);
        inner->addWidget(label);
    };
    text(
        QStringLiteral("You may customize some settings for each new virtual disk to be created:"));
    text(
        QStringLiteral("Read cache : Improves read performance by storing data in memory to reduce "
                       "physical disk activity. The appropriate value for this parameter is "
                       "selected by default and is not user settable."));
    text(QStringLiteral("Virtual Disk\t Size \tRead Cache\tWrite-policy"));
    auto* list = gui::MakeControl<QListWidget>(group, IDC_LIST);
    // Rows are ordered by their text, so a row number need not match a position in the sheet's
    // records. The record is therefore found through the link that AddRow attaches to the item.
    list->setSortingEnabled(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    inner->addWidget(list);
    text(QStringLiteral("Write cache:"));
    auto* back =
        gui::MakeControl<QRadioButton>(group, IDC_WRITE_BACK, QStringLiteral("Write-back"));
    auto* through =
        gui::MakeControl<QRadioButton>(group, IDC_WRITE_THROUGH, QStringLiteral("Write-through"));
    inner->addWidget(back);
    inner->addWidget(through);
    text(
        QStringLiteral("Cache write policy: Write-through mode writes data to the disk before the "
                       "write operation is complete. Write-back mode postpones write operations by "
                       "temporarily caching the data."));
    layout->addWidget(group);
    // Clicks on the two radio buttons arrive in OnCommand under these IDs.
    RouteButton(back, IDC_WRITE_BACK);
    RouteButton(through, IDC_WRITE_THROUGH);
    RouteRowClicks(
        list, [this] { OnSelChange(); }, [this] { OnSelCancel(); });
}

// Fills a record from the sheet's choices, asks the controller for the capacity and the strip
// size, and passes ownership to the sheet as the last step. If the capacity query fails in a way
// that throws, no record has been added.
void CAvdCustomStep5::BuildRecord() {
    CAvdSheet* sheet = Wizard();
    CMOController* controller = sheet->Controller();
    auto record = std::make_unique<WizardVirtualDisk>();
    record->members = sheet->GetSelectedDevices();
    record->raidLevel = sheet->raidLevel;
    record->stripeCount = sheet->stripeCount;
    record->name = "Unknown";
    CMOStatus status;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t granularity = 0;
    controller->ComputeCapacity(record->members.List(), record->raidLevel, minimum, maximum,
                                granularity, status, record->stripeCount);
    // Only errors outside the managed object category end the build. One within it is tolerated
    // and leads to the size of 0 below.
    if (status.IsError() && status.GetCategory() != MOCategory::kManagedObject) {
        throw CGuiException(__LINE__, kSource, status);
    }
    // Refused sizes stay 0: the create that follows brings the model's reason.
    record->size = status.IsError() ? 0 : maximum;
    CMOStatus stripeStatus;
    record->stripSize = controller->GetDefaultStripeSize(record->raidLevel, stripeStatus);
    // A failed query is not reported here; the strip size just becomes 0, which the Advanced
    // options page shows as text instead of a number.
    if (stripeStatus.IsError()) {
        record->stripSize = 0;
    }
    sheet->AddRecord(std::move(record));
}

bool CAvdCustomStep5::OnSetActive() {
    CAvdSheet* sheet = Wizard();
    if (!sheet->CheckConfigurationLock()) {
        return false;
    }
    sheet->SetWizardButtons(gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
    // Both buttons stay disabled until OnSelChange finds a record for the current row, so a list
    // without rows leaves nothing to click.
    gui::EnableControl(Window(), IDC_WRITE_BACK, false);
    gui::EnableControl(Window(), IDC_WRITE_THROUGH, false);
    // OnWizardNext adds this page again together with the summary.
    sheet->RemoveWizardPage(CAvdSheet::kAdvancedOptions);
    // Rows of an earlier visit are linked to the records of that visit, so they go before records
    // are built or shown.
    ControlAs<QListWidget>(IDC_LIST)->clear();
    Guarded(__LINE__, [&] {
        // Back on the Advanced options page keeps the records. Building only when there are none
        // preserves the chosen policy on that return.
        if (sheet->Records().empty()) {
            BuildRecord();
        }
        for (auto& record : sheet->Records()) {
            // Runs before AddRow, so that the row text is made from the record as it stands after
            // this call.
            sheet->CreatePendingVirtualDisk(*record);
            AddRow(*record);
        }
    });
    Guarded(__LINE__, [&] {
        auto* list = ControlAs<QListWidget>(IDC_LIST);
        if (list->count() > 0) {
            list->setCurrentRow(0);
        }
        OnSelChange();
    });
    return CAvdPage::OnSetActive();
}

// Each text tests for one value only: a read cache setting other than kReadCacheDisabled reads as
// enabled, and a policy other than kWriteBack reads as write-through.
std::pair<QString, QString> CAvdCustomStep5::GetCacheTexts(const WizardVirtualDisk& record) {
    const QString read = record.readCache == kReadCacheDisabled
                             ? gui::LoadString(IDS_READ_CACHE_DISABLED, QStringLiteral("Disabled"))
                             : gui::LoadString(IDS_READ_CACHE_ENABLED, QStringLiteral("Enabled"));
    const QString write = record.writePolicy == kWriteBack
                              ? gui::LoadString(IDS_WRITE_BACK, QStringLiteral("Write Back"))
                              : gui::LoadString(IDS_WRITE_THROUGH, QStringLiteral("Write Through"));
    return {read, write};
}

void CAvdCustomStep5::AddRow(WizardVirtualDisk& record) {
    const auto [read, write] = GetCacheTexts(record);
    const QString text = QStringLiteral("%1   %2 MB    %3         %4")
                             .arg(QString::fromStdString(record.name))
                             .arg(record.size / 2048)
                             .arg(read, write);
    auto* item = new QListWidgetItem(text);
    AttachRecord(item, record);
    ControlAs<QListWidget>(IDC_LIST)->addItem(item);
}

// Rebuilds the rows from the records alone, without creating pending virtual disks again as
// OnSetActive does.
void CAvdCustomStep5::FillList() {
    for (auto& record : Wizard()->Records()) {
        AddRow(*record);
    }
}

WizardVirtualDisk* CAvdCustomStep5::SelectedRecord() const {
    return CurrentRowRecord(ControlAs<QListWidget>(IDC_LIST));
}

void CAvdCustomStep5::OnSelChange() {
    WizardVirtualDisk* record = SelectedRecord();
    if (record == nullptr) {
        return;
    }
    gui::EnableControl(Window(), IDC_WRITE_BACK, true);
    gui::EnableControl(Window(), IDC_WRITE_THROUGH, true);
    // Only shows the policy. With false the call would write to the record and rebuild the list in
    // the middle of a selection change.
    SetWritePolicy(record->writePolicy, true);
}

void CAvdCustomStep5::OnSelCancel() {
    // Without a chosen row there is no record to set.
    gui::EnableControl(Window(), IDC_WRITE_BACK, false);
    gui::EnableControl(Window(), IDC_WRITE_THROUGH, false);
}

void CAvdCustomStep5::SetWritePolicy(uint32_t policy, bool showOnly) {
    if (showOnly) {
        ControlAs<QRadioButton>(policy == kWriteBack ? IDC_WRITE_BACK : IDC_WRITE_THROUGH)
            ->setChecked(true);
        return;
    }
    auto* list = ControlAs<QListWidget>(IDC_LIST);
    WizardVirtualDisk* record = SelectedRecord();
    if (record == nullptr) {
        return;
    }
    // clear() drops the current row, so its number is taken beforehand and set again after the
    // refill. The record itself outlives the rows because it belongs to the sheet.
    const int row = list->currentRow();
    record->writePolicy = policy;
    list->clear();
    FillList();
    list->setCurrentRow(row);
}

// Handles the two radio buttons and returns false for any other ID, so that a caller can tell the
// command was not taken here.
bool CAvdCustomStep5::OnCommand(int id) {
    if (id != IDC_WRITE_BACK && id != IDC_WRITE_THROUGH) {
        return false;
    }
    SetWritePolicy(id == IDC_WRITE_BACK ? kWriteBack : kWriteThrough, false);
    return true;
}

int CAvdCustomStep5::OnWizardNext() {
    return GuardedMove(__LINE__, [&] {
        CAvdSheet* sheet = Wizard();
        sheet->AddWizardPage(CAvdSheet::kAdvancedOptions);
        sheet->AddWizardPage(CAvdSheet::kSummary);
        // A changed policy goes to the model once more, so that it checks it here.
        sheet->HandOverChangedSettings([](const WizardVirtualDisk& record) {
            // The answer holds the policy from the model's side. A record set to write-back whose
            // answer says write-through is handed over; one where both agree is not.
            return record.writePolicy != record.answer.writePolicy;
        });
        ControlAs<QListWidget>(IDC_LIST)->clear();
        return 0;
    });
}

int CAvdCustomStep5::OnWizardBack() {
    return GuardedMove(__LINE__, [&] {
        // The next visit builds a new record with default settings.
        Wizard()->DeletePendingVirtualDisks();
        return 0;
    });
}
