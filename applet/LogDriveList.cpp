/*
 * Shows a controller's virtual disks as icons and turns mouse, keyboard and menu input into
 * selections and disk operations. Fill reads the disks and stores a reference for each in m_disks
 * at the row of its item, so DiskAt can go from row to disk. m_currentItem is the current row,
 * while m_selected holds the chosen disk itself and outlives a refill; the commands act on
 * m_selected. Check turns a failed model status into a CGuiException, which the event handlers and
 * RunCommand catch with GuardHandler.
 */
#include "applet/LogDriveList.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>

#include "applet/ControllerWnd.h"
#include "applet/GuiException.h"
#include "applet/GuiImageLists.h"
#include "applet/MainFrame.h"
#include "applet/PhysicalViewCtrl.h"
#include "applet/QUORINView.h"
#include "applet/StringIds.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/HelpService.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"
#include "applet/gui/WaitCursor.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"

namespace {

constexpr const char* kSource = "LogDriveList";

constexpr int IDS_GIGABYTES = 61287;
constexpr int IDS_MEGABYTES = 61288;
constexpr int IDS_CONFIRM_DELETE_VIRTUAL_DISK = 61406;

// Takes the caller's line, so that the exception's trace names the failing step and not this
// helper.
void Check(const CMOStatus& status, int line) {
    if (status.IsError()) {
        throw CGuiException(line, kSource, status);
    }
}

// Appends the entry of `code` in `table`, or of `otherwise` (0: none) for a code not listed.
void AppendText(const std::initializer_list<std::pair<uint32_t, int>>& table, uint32_t code,
                int otherwise, QString& text) {
    int id = otherwise;
    for (const auto& [listed, entry] : table) {
        if (listed == code) {
            id = entry;
            break;
        }
    }
    if (id != 0) {
        text += gui::LoadString(id);
    }
}

// The state texts of the status bar, which know more states than the display text.
QString DescriptionStateText(uint32_t state) {
    QString text;
    // A state outside this table appends nothing, whereas GetVirtualDiskStateText falls back to
    // entry 61245.
    AppendText({{0, 61240},
                {1, 61241},
                {2, 61242},
                {3, 61243},
                {4, 61250},
                {5, 61251},
                {6, 61244},
                {7, 61402},
                {8, 61245}},
               state, 0, text);
    return text;
}

// Levels 0x101 to 0x106 are written as combinations with level 0: 0x105 - 0x100 = 5 gives "0+5".
// Levels 0 to 6 show as their own number, so this names levels such as 3 for which
// GetRaidLevelText appends nothing.
QString DescriptionLevelText(uint32_t level) {
    if (level <= 6) {
        return QString::number(level);
    }
    if (level >= 0x101 && level <= 0x106) {
        return QStringLiteral("0+") + QString::number(level - 0x100);
    }
    if (level == 0xF000) {
        return QStringLiteral("JBOD");
    }
    if (level == 0xFFFF) {
        return QStringLiteral("None");
    }
    return QStringLiteral("Unknown");
}

}  // namespace

// Appends to text and does not replace it, as the three functions below do too. States 6 to 8,
// which have entries of their own in DescriptionStateText, take the common entry 61245 here.
void GetVirtualDiskStateText(uint32_t state, QString& text) {
    AppendText({{0, 61240}, {1, 61241}, {2, 61242}, {3, 61243}, {4, 61250}, {5, 61251}}, state,
               61245, text);
}

void GetRaidLevelText(uint32_t level, QString& text) {
    // A level of the wire outside the table appends nothing: it is never taken for a string id.
    AppendText({{0, 61252},
                {1, 61253},
                {5, 61255},
                {0x101, 61254},
                {0x105, 61260},
                {0xF000, 61258},
                {0xFFFF, 61257}},
               level, 0, text);
}

void GetWritePolicyText(uint32_t policy, QString& text) {
    AppendText({{0, 61247}, {1, 61248}, {2, 61249}}, policy, 61246, text);
}

// States above 6 have no text of their own and take entry 61282.
void GetPhysicalDeviceStateText(uint32_t state, QString& text) {
    AppendText({{0, 61271}, {1, 61272}, {2, 61273}, {3, 61274}, {4, 61275}, {5, 61277}, {6, 61279}},
               state, 61282, text);
}

CLogDriveList::CLogDriveList(QWidget* parent) : QListWidget(parent) {
    gui::SetControlId(this, kControlId);
    setViewMode(QListView::IconMode);
    setIconSize(QSize(32, 32));
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWordWrap(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Without tracking, Qt sends move events only while a button is down, and mouseMoveEvent could
    // not describe the disk under a resting hand.
    setMouseTracking(true);
    connect(this, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem*) {
                // The signal can arrive outside the guarded event handlers, so this slot needs a
                // guard of its own to keep exceptions out of Qt's signal delivery.
                GuardHandler(__LINE__, kSource, [&] { OnCurrentChanged(current); });
            });
}

CLogDriveList::~CLogDriveList() {
    // The owners close their sheets and leave the list on their own.
    const std::vector<CLogDriveSheetOwner*> owners = m_sheets;
    for (CLogDriveSheetOwner* owner : owners) {
        owner->Close();
    }
}

void CLogDriveList::SetView(CQUORINView* view) {
    m_view = view;
}

// A pane set directly on the list wins over the view's. Null means there is neither, and
// DeleteSelected then deletes nothing.
CControllerWnd* CLogDriveList::LockPane() const {
    if (m_controllerPane != nullptr) {
        return m_controllerPane;
    }
    return m_view != nullptr ? m_view->ControllerPane() : nullptr;
}

// Resets the row but keeps m_selected, so that Reselect can find the same disk again after the
// refill. A null controller leaves the list empty.
void CLogDriveList::Init(CMOController* controller, bool refresh) {
    m_currentItem = -1;
    m_controller = controller;
    static_cast<void>(refresh);  // the pictures come from the shared large list
    Fill();
}

void CLogDriveList::Fill() {
    // Clearing and refilling change the current item; with signals on, OnCurrentChanged would take
    // those changes for moves of the selection.
    const QSignalBlocker quiet(this);
    clear();
    m_disks.clear();
    if (m_controller == nullptr) {
        return;
    }
    CMOStatus status;
    const ::LogDriveList disks = m_controller->GetVirtualDisks(status);
    Check(status, __LINE__);
    std::vector<CMORef<CMOLogDrive>> held;
    held.reserve(disks.size());
    for (CMOLogDrive* disk : disks) {
        // References to all disks are taken before the first property is read, so that each disk
        // stays alive while the calls below run.
        held.push_back(CMORef<CMOLogDrive>::Share(disk));
    }
    gui::ImageList& images = GetVirtualDiskLargeImageList();
    for (CMORef<CMOLogDrive>& disk : held) {
        const uint32_t level = disk->GetRaidLevel(status);
        const std::string name = disk->GetName(status);
        const uint32_t state = disk->GetState(status);
        // One check covers the three reads above. It stands before the item is made, so a failure
        // leaves the items and m_disks equally long, with the earlier disks still listed.
        Check(status, __LINE__);
        // Every disk gets an item of its own, even where names differ only in case.
        auto* item = new QListWidgetItem(QString::fromStdString(name));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        const int image = ImageIndex(state, level);
        item->setData(Qt::UserRole, image);
        // A RAID level without an icon gives -1; the disk is then listed by name alone.
        if (image >= 0 && image < images.Count()) {
            item->setIcon(images.Icon(image));
        }
        addItem(item);
        // Must stay paired with addItem in the same pass: the item's row is the disk's index in
        // m_disks.
        m_disks.push_back(std::move(disk));
    }
    viewport()->update();
}

// Index into the large virtual disk list, 8 icons to a row: state 4 with level 5 gives 5 * 8 + 3 =
// 43. An unknown level answers -1 at once, before a row is chosen.
int CLogDriveList::ImageIndex(uint32_t state, uint32_t raidLevel) {
    int column = -1;
    switch (raidLevel) {
        case 0:
            column = 0;
            break;
        case 1:
            column = 1;
            break;
        case 0x101:
            column = 2;
            break;
        case 5:
            column = 3;
            break;
        case 0xF000:
            column = 4;
            break;
        case 0x103:
            column = 5;
            break;
        case 3:
            column = 6;
            break;
        case 0x105:
            column = 7;
            break;
        default:
            return -1;
    }
    int row = 3;
    switch (state) {
        case 2:
            row = 0;
            break;
        case 3:
            row = 1;
            break;
        case 5:
            row = 4;
            break;
        case 4:
            row = 5;
            break;
        case 1:
            row = 6;
            break;
        default:
            row = 3;
            break;
    }
    return row * 8 + column;
}

// Accepts any row, including the -1 that stands for no current item, and answers null outside the
// list. The pointer is borrowed from m_disks, so a caller that keeps it across a Fill needs a
// reference of its own.
CMOLogDrive* CLogDriveList::DiskAt(int row) const {
    if (row < 0 || row >= static_cast<int>(m_disks.size())) {
        return nullptr;
    }
    return m_disks[static_cast<size_t>(row)].Get();
}

bool CLogDriveList::IsInList(const CMOLogDrive* disk) const {
    return disk != nullptr && std::any_of(m_disks.begin(), m_disks.end(),
                                          [disk](const auto& held) { return held.Get() == disk; });
}

// Validity alone is not enough: m_selected can keep a disk alive that a refill has dropped from
// the list. The commands test this before they act.
bool CLogDriveList::DiskUsable(CMOLogDrive* disk) const {
    return disk != nullptr && disk->IsValid() && IsInList(disk);
}

// Clears only what is shown as selected; m_selected and m_currentItem stay. ForgetSelection clears
// all three.
void CLogDriveList::DeselectAll() {
    const QSignalBlocker quiet(this);
    clearSelection();
}

void CLogDriveList::ClearSelectedDisk() {
    m_selected.Reset();
}

void CLogDriveList::ForgetSelection() {
    DeselectAll();
    ClearSelectedDisk();
    m_currentItem = -1;
}

// disk must not be null. The member devices are marked by whoever set m_highlighter, which gets
// the disk's number; without one only the number is read.
void CLogDriveList::HighlightMembers(CMOLogDrive* disk) {
    CMOStatus status;
    const uint32_t number = disk->GetNumber(status);
    Check(status, __LINE__);
    if (m_highlighter) {
        m_highlighter(number);
    }
}

// Makes the disk at row the chosen one, for the view's focus, the member highlight and m_selected.
// moveSelection is false when Qt has already moved the current item, as after an arrow key, and
// the list's own selection is then left alone. A row without a disk changes nothing.
void CLogDriveList::SelectDisk(int row, bool moveSelection) {
    CMOLogDrive* disk = DiskAt(row);
    if (disk == nullptr) {
        return;
    }
    if (m_view != nullptr) {
        m_view->SetFocusPane(CQUORINView::kFocusVirtualDisk);
    }
    if (moveSelection) {
        DeselectAll();
    }
    if (CControllerWnd* pane = LockPane()) {
        pane->DrawFocus(false);
    }
    if (moveSelection) {
        // setCurrentRow would otherwise emit currentItemChanged and come back in through
        // OnCurrentChanged.
        const QSignalBlocker quiet(this);
        setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        m_currentItem = row;
    }
    HighlightMembers(disk);
    // Holds a reference and not a row, so the choice survives a refill that puts the disk
    // elsewhere.
    m_selected = CMORef<CMOLogDrive>::Share(disk);
}

void CLogDriveList::SelectItem(int row) {
    SelectDisk(row, true);
}

// Notes the new row for every change, but selects the disk only when keyPressEvent has announced
// an arrow key. A mouse click is left to mousePressEvent, which calls SelectDisk itself. The flag
// is used up here, so one key press selects once. A null item means that nothing is current any
// more.
void CLogDriveList::OnCurrentChanged(QListWidgetItem* current) {
    if (current == nullptr) {
        return;
    }
    m_currentItem = row(current);
    if (m_keyboardSelection) {
        m_keyboardSelection = false;
        SelectDisk(m_currentItem, false);
    }
}

// Meant for use after a refill. The disk is found by identity and not by name or row, so it is
// marked again even at another position. If it has left the list or become invalid, the choice is
// dropped and the answer is false.
bool CLogDriveList::Reselect() {
    if (!m_selected) {
        return false;
    }
    const auto found = std::find_if(m_disks.begin(), m_disks.end(), [this](const auto& held) {
        return held.Get() == m_selected.Get();
    });
    if (found == m_disks.end() || !m_selected->IsValid()) {
        ClearSelectedDisk();
        return false;
    }
    const int row = static_cast<int>(found - m_disks.begin());
    {
        const QSignalBlocker quiet(this);
        item(row)->setSelected(true);
    }
    HighlightMembers(m_selected.Get());
    return true;
}

CMOLogDrive* CLogDriveList::GetSelectedDisk() {
    return m_selected && m_selected->IsValid() ? m_selected.Get() : nullptr;
}

// Borrows the selected look to mark a drop target; m_selected and m_currentItem keep their values,
// so commands still go to the chosen disk. A disk that is not listed marks nothing.
void CLogDriveList::SetDropHighlight(CMOLogDrive* disk) {
    const auto found = std::find_if(m_disks.begin(), m_disks.end(),
                                    [disk](const auto& held) { return held.Get() == disk; });
    if (found != m_disks.end()) {
        const QSignalBlocker quiet(this);
        item(static_cast<int>(found - m_disks.begin()))->setSelected(true);
    }
}

void CLogDriveList::NotifyAllSheets() {
    // Works on a copy because an owner may call RemovePropertySheet while it is being notified,
    // and erasing from m_sheets would invalidate the loop's iterator.
    const std::vector<CLogDriveSheetOwner*> owners = m_sheets;
    for (CLogDriveSheetOwner* owner : owners) {
        owner->NotifyChanged();
    }
}

// Only takes the pointer out of the list and does not delete the owner. False means it was not
// listed, as on a second call.
bool CLogDriveList::RemovePropertySheet(CLogDriveSheetOwner* owner) {
    const auto found = std::find(m_sheets.begin(), m_sheets.end(), owner);
    if (found == m_sheets.end()) {
        return false;
    }
    m_sheets.erase(found);
    return true;
}

// Keeps to one sheet per disk: an open one gets the focus instead of a second being made. The
// factory may answer null, and then nothing is recorded.
void CLogDriveList::OpenProperties() {
    CMOLogDrive* disk = m_selected.Get();
    if (!DiskUsable(disk)) {
        return;
    }
    for (CLogDriveSheetOwner* owner : m_sheets) {
        if (owner->IsFor(disk)) {
            owner->Focus();
            return;
        }
    }
    if (m_sheetFactory) {
        if (CLogDriveSheetOwner* owner = m_sheetFactory(disk, this)) {
            m_sheets.push_back(owner);
        }
    }
}

void CLogDriveList::ToggleLocate() {
    // Only a disk the pane still shows: one an update dropped is no target.
    CMOLogDrive* disk = m_selected.Get();
    if (!DiskUsable(disk)) {
        return;
    }
    CMOStatus status;
    const bool active = disk->IsLocateActive(status);
    // Checked before the switch, since the value sent is the opposite of the one read; a failed
    // read must not decide it.
    Check(status, __LINE__);
    disk->Locate(active ? 0 : 1, status);
    Check(status, __LINE__);
}

// Goes by the item shown as selected and not by m_selected. An error counts as not active and is
// not thrown.
bool CLogDriveList::IsSelectedLocateActive() {
    const QList<QListWidgetItem*> chosen = selectedItems();
    if (chosen.isEmpty()) {
        return false;
    }
    CMOLogDrive* disk = DiskAt(row(chosen.first()));
    if (disk == nullptr) {
        return false;
    }
    CMOStatus status;
    const bool active = disk->IsLocateActive(status);
    return status.IsOk() && active;
}

void CLogDriveList::ToggleParityCheck(bool repair) {
    CMOLogDrive* disk = m_selected.Get();
    if (!DiskUsable(disk)) {
        return;
    }
    CMOStatus status;
    const uint32_t kind = disk->GetParityCheckKind(status);
    Check(status, __LINE__);
    // A refused start or stop shows nothing: the next refresh shows the disk as it is.
    CMOStatus outcome;
    // Kind 0 means no check is running, so one is started, with 1 for repair and 0 without. Any
    // other kind is stopped, and repair then plays no part.
    if (kind == 0) {
        disk->StartParityCheck(outcome, repair ? 1 : 0);
    } else {
        disk->StopParityCheck(outcome);
    }
}

// Deletes the chosen disk under the pane's configuration lock, after a question whose default is
// No. The lock is taken before the question and may be broken while it stands, so lock, list and
// disk are tested again before the model is called.
void CLogDriveList::DeleteSelected() {
    // A reference of its own keeps the disk alive when m_selected is cleared or changes during the
    // nested event loops.
    CMORef<CMOLogDrive> disk = m_selected;
    CControllerWnd* pane = LockPane();
    // Drops the choice and reads the disks anew, through the view if there is one so that its
    // other panes follow. It uses members, so it may run only while the list exists.
    const auto rebind = [this] {
        ClearSelectedDisk();
        if (m_view != nullptr) {
            m_view->RefreshPanes();
        } else {
            Fill();
        }
    };
    if (!disk || m_controller == nullptr || pane == nullptr) {
        rebind();
        return;
    }
    // Becomes null when the list is destroyed during one of the nested loops; every wait below is
    // followed by a test of it.
    const QPointer<CLogDriveList> self = this;
    if (!pane->AcquireConfigurationLock()) {
        return;
    }
    // The lock dialog and the question run event loops of their own, in which updates arrive.
    const auto gone = [&] { return self == nullptr || !disk->IsValid(); };
    const auto releaseLock = [&] {
        // A broken lock is no longer held by this pane, so there is nothing to give back.
        if (!pane->IsConfigurationLockBroken()) {
            pane->ReleaseConfigurationLock();
        }
    };
    const int answer = gui::ShowMessageBox(gui::LoadString(IDS_CONFIRM_DELETE_VIRTUAL_DISK),
                                           gui::MessageButtons::YesNo,
                                           gui::MessageIcon::Exclamation, gui::IDNO, this);
    // Must come before anything that touches a member, rebind included.
    if (self == nullptr) {
        return;
    }
    if (answer != gui::IDYES) {
        releaseLock();
        return;
    }
    // The user said Yes to a disk that an update may have removed meanwhile; the list is then
    // refreshed and no delete is sent.
    if (gone()) {
        releaseLock();
        rebind();
        return;
    }
    // If the lock was broken during the question it has to be won again. That may show a dialog
    // and run events once more, hence the same two tests after it.
    if (pane->IsConfigurationLockBroken() && !pane->AcquireConfigurationLock()) {
        return;
    }
    if (self == nullptr) {
        return;
    }
    if (gone()) {
        releaseLock();
        rebind();
        return;
    }
    CMOStatus status;
    m_controller->DeleteVirtualDisk(disk.Get(), status);
    // The lock is released before the status is checked, because Check throws and would otherwise
    // leave the configuration locked.
    releaseLock();
    Check(status, __LINE__);
    // Only sheets of the deleted disk are closed. The copy is needed because closing can take an
    // owner out of m_sheets.
    const std::vector<CLogDriveSheetOwner*> owners = m_sheets;
    for (CLogDriveSheetOwner* owner : owners) {
        if (owner->IsFor(disk.Get())) {
            owner->Close();
        }
    }
    rebind();
}

QString CLogDriveList::DescriptionOf(CMOLogDrive* disk) {
    CMOStatus status;
    const std::string name = disk->GetName(status);
    const uint32_t state = disk->GetState(status);
    Check(status, __LINE__);
    QString progress;
    // These three states have a running operation, each with its own progress call. State 4 at 37
    // percent yields "(37%complete)".
    if (state >= 3 && state <= 5) {
        uint8_t percent = 0;
        if (state == 3) {
            percent = disk->GetReconstructPercent(status);
        } else if (state == 4) {
            percent = disk->GetParityCheckPercent(status);
        } else {
            percent = disk->GetInitializePercent(status);
        }
        // The status is used again below, so this expected error must be cleared or the next Check
        // would throw it. Errors of other categories are still thrown.
        if (status.IsError() && status.GetCategory() == MOCategory::kManagedObject) {
            // The operation has just ended, or another one runs: no percentage to show.
            status.Clear();
        } else {
            Check(status, __LINE__);
            progress =
                QStringLiteral("(") + QString::number(percent) + QStringLiteral("%complete)");
        }
    }
    const uint32_t level = disk->GetRaidLevel(status);
    // Turns the model's capacity into the megabytes that FormatCapacity takes: 2097152 / 1024 =
    // 2048.
    const double megabytes = static_cast<double>(disk->GetCapacity(status)) / 1024.0;
    Check(status, __LINE__);
    const QString capacity = FormatCapacity(megabytes, false, IDS_GIGABYTES, IDS_MEGABYTES);
    Check(status, __LINE__);
    return QStringLiteral("Name:") + QString::fromStdString(name) + QStringLiteral("    State:") +
           DescriptionStateText(state) + progress + QStringLiteral("    RAID Level: ") +
           DescriptionLevelText(level) + QStringLiteral("    Capacity:") + capacity;
}

// Builds the menu afresh for each use, with texts and enabled items taken from the disk's present
// state. The menu is a child of the list, and mousePressEvent deletes it after use.
QMenu* CLogDriveList::BuildPopupMenu() {
    auto* menu = new QMenu(this);
    const auto add = [&](int id, const QString& text) {
        QAction* action = menu->addAction(text);
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
        return action;
    };
    QAction* parity = add(ID_PARITY_WITH_REPAIR, gui::LoadString(IDS_PARITY_CHECK_WITH_REPAIR));
    QAction* locate = add(ID_LOCATE, QStringLiteral("&Locate"));
    QAction* remove = add(ID_DELETE, QStringLiteral("&Delete"));
    add(ID_PROPERTIES, QStringLiteral("P&roperties"));
    add(ID_WHATS_THIS, QStringLiteral("&What's This?"));
    const bool makeChanges = CQUORINView::GetSecurityMode() == CQUORINView::kMakeChanges;
    CMOLogDrive* disk = m_selected.Get();
    // Off unless the rules below turn it on, so it stays grey without a disk and for check kinds
    // other than 0 and 2.
    parity->setEnabled(false);
    if (disk != nullptr) {
        CMOStatus status;
        const StateCodeList allowed = disk->GetAllowedStates(status);
        Check(status, __LINE__);
        const uint32_t kind = disk->GetParityCheckKind(status);
        Check(status, __LINE__);
        // Kind 0 offers to start a check with repair and kind 2 to end the one that runs. Both
        // need the make-changes mode and the privilege.
        if (kind == 0 || kind == 2) {
            if (kind == 2) {
                parity->setText(gui::LoadString(IDS_TERMINATE_PARITY_CHECK_WITH_REPAIR));
            }
            bool enable = makeChanges;
            if (enable) {
                enable = disk->CheckPrivilegeStartParityCheck(status, 0);
                Check(status, __LINE__);
            }
            if (kind == 0) {
                // Starting also requires that the disk may enter state 4, the parity check; ending
                // a check has no such condition.
                enable = enable && std::find(allowed.begin(), allowed.end(), 4u) != allowed.end();
            }
            parity->setEnabled(enable);
        }
        const bool active = disk->IsLocateActive(status);
        Check(status, __LINE__);
        locate->setText(gui::LoadString(active ? IDS_STOP_LOCATING : IDS_LOCATE));
    }
    locate->setEnabled(disk != nullptr);
    // The privilege is asked for only when the other conditions hold, which also keeps a null
    // controller from being used.
    bool deletable = disk != nullptr && makeChanges && m_controller != nullptr;
    if (deletable) {
        CMOStatus status;
        deletable = m_controller->CheckPrivilegeDeleteVirtualDisks(status, 0);
        Check(status, __LINE__);
    }
    remove->setEnabled(deletable);
    return menu;
}

// Outermost handler of the menu commands: an exception from any of them is reported here and does
// not reach the menu's signal.
void CLogDriveList::RunCommand(int id) {
    GuardHandler(__LINE__, kSource, [&] {
        switch (id) {
            case ID_LOCATE:
                ToggleLocate();
                break;
            case ID_PARITY_WITH_REPAIR:
            case ID_PARITY_WITHOUT_REPAIR: {
                gui::WaitCursor wait;
                // repaint() draws at once, so the area the menu covered is restored before the
                // model call starts and not at some later turn of the event loop.
                viewport()->repaint();
                ToggleParityCheck(id == ID_PARITY_WITH_REPAIR);
                break;
            }
            case ID_DELETE: {
                gui::WaitCursor wait;
                viewport()->repaint();
                DeleteSelected();
                break;
            }
            case ID_PROPERTIES:
                OpenProperties();
                break;
            case ID_WHATS_THIS:
                gui::ShowHelpPopup(kControlId, this);
                break;
            default:
                break;
        }
    });
}

void CLogDriveList::mousePressEvent(QMouseEvent* event) {
    // Qt handles the click first and may change or clear the selection; SelectDisk then sets the
    // final state.
    QListWidget::mousePressEvent(event);
    GuardHandler(__LINE__, kSource, [&] {
        QListWidgetItem* hit = itemAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton && hit != nullptr) {
            SelectDisk(row(hit), true);
        } else if (m_currentItem >= 0) {
            // A click beside every item keeps the selection.
            SelectDisk(m_currentItem, true);
        }
        if (event->button() == Qt::RightButton && hit != nullptr) {
            SelectDisk(row(hit), true);
            // exec() runs its own event loop, in which the list may be destroyed and its child
            // menu with it. The QPointer is then null, and deleting null does nothing.
            QPointer<QMenu> menu = BuildPopupMenu();
            menu->exec(event->globalPosition().toPoint());
            delete menu.data();
        }
    });
}

void CLogDriveList::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    GuardHandler(__LINE__, kSource, [&] {
        if (QListWidgetItem* hit = itemAt(event->position().toPoint())) {
            SelectDisk(row(hit), true);
        } else if (m_currentItem >= 0) {
            SelectDisk(m_currentItem, true);
        }
        // Also runs for a double click beside the items, which opens the sheet of the disk chosen
        // before, if there is one.
        OpenProperties();
    });
}

void CLogDriveList::mouseMoveEvent(QMouseEvent* event) {
    GuardHandler(__LINE__, kSource, [&] {
        QString text = gui::LoadString(IDS_IDLE_MESSAGE, QStringLiteral("For Help, press F1"));
        if (QListWidgetItem* hit = itemAt(event->position().toPoint())) {
            CMOLogDrive* disk = DiskAt(row(hit));
            // A disk that has become invalid is not queried; the idle text stays in the status
            // bar.
            if (DiskUsable(disk)) {
                text = DescriptionOf(disk);
            }
        }
        if (m_view != nullptr && m_view->GetFrame() != nullptr) {
            m_view->GetFrame()->SetMessageText(text);
        }
    });
    QListWidget::mouseMoveEvent(event);
}

void CLogDriveList::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
        case Qt::Key_Right:
        case Qt::Key_Down:
            // Set before the base class handles the key, because that moves the current item and
            // calls OnCurrentChanged before it returns.
            m_keyboardSelection = true;
            break;
        default:
            break;
    }
    QListWidget::keyPressEvent(event);
}

void CLogDriveList::focusInEvent(QFocusEvent* event) {
    // The item view makes its first item current when it gains the focus without one; that item
    // is no choice of the user's and must not become the selected disk.
    const int current = m_currentItem;
    QListWidget::focusInEvent(event);
    // Gaining the focus can run OnCurrentChanged, which overwrites m_currentItem; the value from
    // before is put back.
    m_currentItem = current;
    GuardHandler(__LINE__, kSource, [&] {
        // With a row already chosen, returning to the list selects it again, which restores the
        // view's focus pane and the member highlight.
        if (m_currentItem >= 0 && DiskAt(m_currentItem) != nullptr) {
            SelectDisk(m_currentItem, true);
        }
    });
}
