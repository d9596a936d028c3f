// The device commands of CPhysicalViewCtrl: the popup menu with its enabling, the confirmations
// and the one device call each makes, and the opening of the device property sheet.
#include <QMenu>
#include <QWhatsThis>

#include "applet/CommandIds.h"
#include "applet/GuiException.h"
#include "applet/PhysicalViewCtrl.h"
#include "applet/QUORINView.h"
#include "applet/StringIds.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"
#include "applet/gui/WaitCursor.h"
#include "applet/sheets/PhyDevPropDlgUpdate.h"
#include "framework/MOObjectError.h"
#include "model/LogDrive.h"

namespace {

// Source name put into the exceptions of this code, next to the line number.
constexpr char kSource[] = "PhysicalViewCtrl";

// Turns an error status into an exception carrying the caller's line. Because the first error
// throws, one status object can serve several calls in a row: whoever gets past a Check goes on
// with a status that holds no error.
void Check(const CMOStatus& status, int line) {
    if (status.IsError()) {
        throw CGuiException(line, kSource, status);
    }
}

bool MakesChanges() {
    return CQUORINView::GetSecurityMode() == CQUORINView::kMakeChanges;
}

// Both levels keep no redundant data, so the loss of one member device loses data of the disk.
// Every other level counts as redundant in the commands below.
bool IsNonRedundantLevel(std::uint32_t level) {
    return level == kRaid0 || level == kRaidSingle;
}

}  // namespace

// Yes is the default button only for QuestionDefaultYes; the other styles preselect No, so a hasty
// Enter changes nothing. Any answer but Yes counts as a refusal. Without a site the control itself
// is the parent of the box.
bool CPhysicalViewCtrl::Confirm(const QString& text, BoxStyle style) {
    const bool warning = style == BoxStyle::Warning || style == BoxStyle::WarningSystemModal;
    // Qt has no system-modal box: the warning that asks for one is application modal.
    return gui::ShowMessageBox(text, gui::MessageButtons::YesNo,
                               warning ? gui::MessageIcon::Exclamation : gui::MessageIcon::Question,
                               style == BoxStyle::QuestionDefaultYes ? gui::IDYES : gui::IDNO,
                               m_site != nullptr ? m_site->MenuOwner() : this) == gui::IDYES;
}

// Common last step of the four commands that set a state. The validity check comes first because
// the confirmation box runs an event loop, during which the device object may have become invalid.
void CPhysicalViewCtrl::SetDeviceState(CMOPhyDevice& device, std::uint32_t state) {
    CheckStillValid(device, __LINE__);
    CMOStatus status;
    device.SetState(state, status);
    Check(status, __LINE__);
}

// Takes the line of the caller, so the exception points to the command that found the device gone
// and not to this helper.
void CPhysicalViewCtrl::CheckStillValid(CMOPhyDevice& device, int line) {
    if (!device.IsValid()) {
        CMOStatus status;
        status.SetError(std::make_unique<CMOObjectError>(MOCategory::kManagedObject,
                                                         std::string(kObjectGoneText)));
        throw CGuiException(line, kSource, status);
    }
}

// Fills the menu in three passes: add all items, enable the state items by allowed states and
// privileges, then drop whichever reconstruct item does not apply. Returns false, with the menu
// untouched, when the item has no device or there is no site. An agent error throws and leaves
// m_selectedItem as it was.
bool CPhysicalViewCtrl::BuildContextMenu(QMenu& menu, std::int32_t item) {
    const CMORef<CMOPhyDevice> device = FindDevice(item);
    if (!device || m_site == nullptr) {
        return false;
    }
    static const struct {
        int id;
        const char* text;
    } kItems[] = {{kMenuMakeAvailable, "Make &Available"},
                  {kMenuMakeGood, "Make &Good"},
                  {kMenuMakeSpare, "Make &Spare"},
                  {kMenuStartReconstruct, "Start Re&constructing"},
                  {kMenuStopReconstruct, "Stop Re&constructing"},
                  {kMenuMakeFailed, "Make &Failed"},
                  {kMenuLocate, "&Locate"},
                  {0, nullptr},
                  {kMenuWhatsThis, "&What's This?"},
                  {0, nullptr},
                  {kMenuProperties, "P&roperties"}};
    std::map<int, QAction*> actions;
    for (const auto& entry : kItems) {
        if (entry.text == nullptr) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromLatin1(entry.text));
        action->setData(entry.id);
        actions[entry.id] = action;
    }
    // The items that stay gray unless the device's allowed states enable them. Stop Reconstructing
    // is missing here because it depends on the current state and is handled further down.
    const int stateItems[] = {kMenuMakeAvailable, kMenuMakeGood, kMenuMakeSpare,
                              kMenuStartReconstruct, kMenuMakeFailed};
    const auto grayStateItems = [&] {
        for (const int id : stateItems) {
            actions[id]->setEnabled(false);
        }
    };
    // Leaves a null entry in the map, so a second removal of the same id does nothing; code that
    // later touches a removable item has to test the pointer first.
    const auto remove = [&](int id) {
        if (QAction* action = actions[id]) {
            menu.removeAction(action);
            delete action;
            actions[id] = nullptr;
        }
    };
    CMOStatus status;
    const StateCodeList allowed = device->GetAllowedStates(status);
    Check(status, __LINE__);
    // Start from all gray: the loop below only enables items for states the device reports as
    // allowed. If the list is {kDeviceGood, kDeviceFailed}, just Make Good and Make Failed can
    // become active.
    grayStateItems();
    for (const std::uint32_t state : allowed) {
        int id = 0;
        bool permitted = false;
        switch (state) {
            case kDeviceFailed:
                id = kMenuMakeFailed;
                break;
            case kDeviceAvailable:
                id = kMenuMakeAvailable;
                break;
            case kDeviceGood:
                id = kMenuMakeGood;
                break;
            case kDeviceSpare:
                id = kMenuMakeSpare;
                break;
            case kDeviceReconstructing:
                id = kMenuStartReconstruct;
                break;
            default:
                break;
        }
        if (id == 0) {
            grayStateItems();
            remove(kMenuStopReconstruct);
            continue;
        }
        // Starting a rebuild has a privilege check of its own; the other four state changes share
        // one.
        if (id == kMenuStartReconstruct) {
            permitted = device->CheckPrivilegeRebuild(status, 0);
        } else {
            permitted = device->CheckPrivilegeSetState(status, 0);
        }
        Check(status, __LINE__);
        if (QAction* action = actions[id]) {
            // Both conditions must hold: the view's security mode lets changes through and the
            // agent grants the privilege.
            action->setEnabled(MakesChanges() && permitted);
        }
    }
    const std::uint32_t state = device->GetState(status);
    Check(status, __LINE__);
    // At most one of the two reconstruct items survives. A reconstructing device loses Start and
    // may get Stop enabled; a device in another state loses Stop and keeps Start, gray or active
    // as the loop left it.
    if (state == kDeviceReconstructing) {
        const bool permitted = device->CheckPrivilegeTerminateRebuild(status, 0);
        Check(status, __LINE__);
        if (QAction* action = actions[kMenuStopReconstruct]) {
            action->setEnabled(MakesChanges() && permitted);
        }
        remove(kMenuStartReconstruct);
    } else {
        remove(kMenuStopReconstruct);
    }
    // The status is deliberately separate and not checked: a failed query about locating must not
    // prevent the menu from opening.
    CMOStatus untested;
    if (device->IsLocateActive(untested)) {
        actions[kMenuLocate]->setText(
            gui::LoadString(IDS_STOP_LOCATING, QStringLiteral("Stop Locating")));
    }
    actions[kMenuLocate]->setEnabled(true);
    actions[kMenuProperties]->setEnabled(true);
    actions[kMenuWhatsThis]->setEnabled(true);
    // Set last, once nothing can throw any more. The commands find their device through this item
    // and not through the menu.
    m_selectedItem = item;
    return true;
}

// Builds the menu, runs it modally and dispatches the choice. BuildContextMenu has to succeed
// first, since it sets the item that RunCommand's operations act on. Exceptions get this place
// added as context and travel on to the caller.
void CPhysicalViewCtrl::ShowContextMenu(const QPoint& screenPoint, std::int32_t item) {
    try {
        QMenu menu(m_site != nullptr ? m_site->MenuOwner() : this);
        if (!BuildContextMenu(menu, item)) {
            return;
        }
        QAction* chosen = menu.exec(screenPoint);
        if (chosen == nullptr) {
            return;
        }
        // The id is copied out of the action while the menu, which owns the action, is still
        // alive.
        const int id = chosen->data().toInt();
        // The site has the first say; a command it reports as handled goes no further here.
        if (m_site != nullptr && m_site->RunMenuCommand(id)) {
            return;
        }
        if (id == kMenuWhatsThis) {
            QWhatsThis::enterWhatsThisMode();
        } else if (id == kMenuStartReconstruct && !MakesChanges()) {
            return;
        } else {
            RunCommand(id);
        }
    } catch (CGuiException& exception) {
        exception.AddContext(__LINE__, kSource);
        throw;
    }
}

// Accepts either the popup's id or the main menu's id for the same operation, so both routes share
// one implementation. Returns false for an id not in the table. True means only that the command
// was known: the operation may have ended early because the user said No or no device was
// selected.
bool CPhysicalViewCtrl::RunCommand(int id) {
    using Operation = void (CPhysicalViewCtrl::*)();
    static const struct {
        int popupId;
        int menuId;
        Operation operation;
    } kCommands[] = {
        {kMenuMakeAvailable, ID_DEVICE_MAKE_AVAILABLE, &CPhysicalViewCtrl::MakeAvailable},
        {kMenuMakeGood, ID_DEVICE_MAKE_GOOD, &CPhysicalViewCtrl::MakeGood},
        {kMenuMakeSpare, ID_DEVICE_MAKE_SPARE, &CPhysicalViewCtrl::MakeSpare},
        {kMenuStartReconstruct, ID_DEVICE_START_RECONSTRUCT, &CPhysicalViewCtrl::StartReconstruct},
        {kMenuStopReconstruct, ID_DEVICE_STOP_RECONSTRUCT, &CPhysicalViewCtrl::StopReconstruct},
        {kMenuMakeFailed, ID_DEVICE_MAKE_FAILED, &CPhysicalViewCtrl::MakeFailed},
        {kMenuLocate, ID_DEVICE_LOCATE, &CPhysicalViewCtrl::ToggleLocate},
        {kMenuProperties, ID_FILE_PROPERTIES, &CPhysicalViewCtrl::ShowProperties}};
    Operation operation = nullptr;
    for (const auto& command : kCommands) {
        if (command.popupId == id || command.menuId == id) {
            operation = command.operation;
        }
    }
    if (operation == nullptr) {
        return false;
    }
    GuardHandler(__LINE__, kSource, [&] {
        gui::WaitCursor wait;
        // repaint draws at once instead of waiting for the event loop, so the owner is up to date
        // before the operation keeps the thread busy.
        if (QWidget* owner = m_site != nullptr ? m_site->MenuOwner() : nullptr) {
            owner->repaint();
        }
        (this->*operation)();
    });
    return true;
}

// Works out which warning fits, asks, then sets the state. The disks are examined first because
// the text depends on what failing this device would do to them.
void CPhysicalViewCtrl::MakeFailed() {
    const CMORef<CMOPhyDevice> device = FindDevice(m_selectedItem);
    if (!device) {
        return;
    }
    bool destroying = false;
    std::uint32_t state = 0;
    {
        // Covers the queries only. The block closes before the confirmation, so the access is not
        // held while the user thinks.
        ControllerAccess access(m_controller.Get());
        CMOStatus status;
        const LogDriveList disks = device->GetVirtualDisks(status);
        Check(status, __LINE__);
        for (CMOLogDrive* disk : disks) {
            const std::uint32_t level = disk->GetRaidLevel(status);
            Check(status, __LINE__);
            // One disk without redundancy settles the answer, hence the early exit.
            if (IsNonRedundantLevel(level)) {
                destroying = true;
                break;
            }
            const std::uint32_t diskState = disk->GetState(status);
            Check(status, __LINE__);
            // A redundant disk that is already reduced cannot bear another loss. Example: a
            // healthy redundant disk leaves destroying false, while the same disk in state
            // kDiskReduced sets it.
            if (diskState == kDiskReduced) {
                destroying = true;
            }
        }
        CMOStatus untested;
        state = device->GetState(untested);
    }
    // A device under reconstruction gets its own text, even if destroying is true as well.
    const int text = state == kDeviceReconstructing ? IDS_FAIL_RECONSTRUCTING_DEVICE
                     : destroying                   ? IDS_FAIL_DESTROYS_DATA
                                                    : IDS_FAIL_DEGRADES_DISKS;
    if (!Confirm(gui::LoadString(text), BoxStyle::Warning)) {
        return;
    }
    SetDeviceState(*device, kDeviceFailed);
}

// Sorts the device's virtual disks into redundant and nonredundant and picks the warning from the
// mix. A device that is in no disk, and whose change forces no initialize, is set to good without
// a question.
void CPhysicalViewCtrl::MakeGood() {
    const CMORef<CMOPhyDevice> device = FindDevice(m_selectedItem);
    if (!device) {
        return;
    }
    bool redundant = false;
    bool nonRedundant = false;
    bool forcesInitialize = false;
    {
        ControllerAccess access(m_controller.Get());
        CMOStatus status;
        const LogDriveList disks = device->GetVirtualDisks(status);
        Check(status, __LINE__);
        for (CMOLogDrive* disk : disks) {
            const std::uint32_t level = disk->GetRaidLevel(status);
            Check(status, __LINE__);
            (IsNonRedundantLevel(level) ? nonRedundant : redundant) = true;
            // With both kinds seen, further disks cannot change the outcome.
            if (redundant && nonRedundant) {
                break;
            }
        }
        CMOStatus untested;
        forcesInitialize = device->StateChangeForcesInitialize(kDeviceGood, untested);
    }
    int text = 0;
    // The forced initialize outranks the mix of levels. Otherwise, a device with one kRaid0 disk
    // and one redundant disk sets both flags and gets 61387; with the redundant disk alone it gets
    // 61386, with the kRaid0 disk alone 61388.
    if (forcesInitialize) {
        text = 61431;
    } else if (redundant && !nonRedundant) {
        text = 61386;
    } else if (redundant && nonRedundant) {
        text = 61387;
    } else if (nonRedundant) {
        text = 61388;
    }
    if (text != 0 && !Confirm(gui::LoadString(text), BoxStyle::Warning)) {
        return;
    }
    SetDeviceState(*device, kDeviceGood);
}

// Warns when a device of the controller is larger than the one chosen, since a spare can only
// stand in for a device that is no larger than itself.
void CPhysicalViewCtrl::MakeSpare() {
    const CMORef<CMOPhyDevice> device = FindDevice(m_selectedItem);
    if (!device) {
        return;
    }
    bool smaller = false;
    {
        ControllerAccess access(m_controller.Get());
        CMOStatus status;
        const PhyDeviceList devices = m_controller->GetPhysicalDevices(status);
        Check(status, __LINE__);
        const std::uint32_t own = device->GetCapacityBlocks(status);
        Check(status, __LINE__);
        for (CMOPhyDevice* other : devices) {
            // Strictly larger, so devices of equal size, the chosen one included, raise no
            // warning. With an own capacity of 1000 blocks, others of 1000 and 800 pass, and one
            // of 1200 sets the flag.
            if (other->GetCapacityBlocks(status) > own) {
                smaller = true;
                break;
            }
            Check(status, __LINE__);
        }
    }
    if (smaller &&
        !Confirm(gui::LoadString(IDS_SPARE_SMALLER_THAN_MEMBER), BoxStyle::WarningSystemModal)) {
        return;
    }
    SetDeviceState(*device, kDeviceSpare);
}

// Always asks, but more sternly when the step would leave the controller without a hot spare.
void CPhysicalViewCtrl::MakeAvailable() {
    const CMORef<CMOPhyDevice> device = FindDevice(m_selectedItem);
    if (!device) {
        return;
    }
    bool onlySpare = false;
    {
        ControllerAccess access(m_controller.Get());
        CMOStatus untested;
        if (device->IsHotSpare(untested)) {
            CMOStatus status;
            const PhyDeviceList devices = m_controller->GetPhysicalDevices(status);
            Check(status, __LINE__);
            int spares = 0;
            for (CMOPhyDevice* other : devices) {
                spares += other->IsHotSpare(status) ? 1 : 0;
                Check(status, __LINE__);
            }
            // The device itself is a hot spare at this point and is among those counted, so a
            // count of 1 means there is no other.
            onlySpare = spares == 1;
        }
    }
    // The two boxes differ in text and icon; No is the default in both.
    const bool yes = onlySpare
                         ? Confirm(gui::LoadString(IDS_ONLY_HOT_SPARE), BoxStyle::Warning)
                         : Confirm(gui::LoadString(IDS_CONFIRM_MAKE_AVAILABLE), BoxStyle::Question);
    if (!yes) {
        return;
    }
    SetDeviceState(*device, kDeviceAvailable);
}

// Chooses the question from the disks on the device, asks, and then calls Rebuild directly instead
// of setting a state. That is why it makes its own validity check after the box.
void CPhysicalViewCtrl::StartReconstruct() {
    const CMORef<CMOPhyDevice> device = FindDevice(m_selectedItem);
    if (!device) {
        return;
    }
    QString text;
    // The plain question preselects Yes; only the warning about nonredundant disks below switches
    // the default to No.
    BoxStyle style = BoxStyle::QuestionDefaultYes;
    {
        ControllerAccess access(m_controller.Get());
        CMOStatus status;
        const LogDriveList disks = device->GetVirtualDisks(status);
        Check(status, __LINE__);
        bool nonRedundant = false;
        bool multiStripe = false;
        // Runs through all disks without an early exit, as both flags are gathered. The
        // nonredundant case is tested first afterwards and hides the multi-stripe one.
        for (CMOLogDrive* disk : disks) {
            const std::uint32_t level = disk->GetRaidLevel(status);
            Check(status, __LINE__);
            nonRedundant = nonRedundant || IsNonRedundantLevel(level);
            const bool multi = disk->IsMultiStripe(status);
            Check(status, __LINE__);
            multiStripe = multiStripe || multi;
        }
        if (nonRedundant) {
            text = gui::LoadString(IDS_RECONSTRUCT_MIXED_REDUNDANCY);
            style = BoxStyle::Warning;
        } else if (multiStripe) {
            const PhyDeviceList companions = device->GetRebuildCompanions(status);
            Check(status, __LINE__);
            // A multi-stripe disk does not always bring companions; with none to name, the
            // ordinary question is enough.
            if (companions.empty()) {
                text = gui::LoadString(IDS_CONFIRM_RECONSTRUCT);
            } else {
                QStringList names;
                for (CMOPhyDevice* companion : companions) {
                    names << QString::fromStdString(companion->GetName(status));
                    Check(status, __LINE__);
                }
                // One pass: a name is never read as a pattern.
                text = gui::LoadString(IDS_RECONSTRUCT_COMPANIONS)
                           .arg(names.join(QStringLiteral(", ")));
            }
        } else {
            text = gui::LoadString(IDS_CONFIRM_RECONSTRUCT);
        }
    }
    if (!Confirm(text, style)) {
        return;
    }
    // The box was open for an unknown time, so the device is checked again right before the call
    // that changes it.
    CheckStillValid(*device, __LINE__);
    CMOStatus status;
    device->Rebuild(status);
    Check(status, __LINE__);
}

// Needs no look at the disks: the text is the same for every device. The validity check follows
// the confirmation, as in StartReconstruct.
void CPhysicalViewCtrl::StopReconstruct() {
    const CMORef<CMOPhyDevice> device = FindDevice(m_selectedItem);
    if (!device) {
        return;
    }
    if (!Confirm(gui::LoadString(IDS_CONFIRM_STOP_RECONSTRUCTING), BoxStyle::Warning)) {
        return;
    }
    CheckStillValid(*device, __LINE__);
    CMOStatus status;
    device->TerminateRebuild(status);
    Check(status, __LINE__);
}

// Asks the device for its present locate state and requests the opposite: 0 when locating is
// active, 1 when it is not. There is no confirmation. The first query's status is not checked, but
// a failure of Locate itself throws.
void CPhysicalViewCtrl::ToggleLocate() {
    const CMORef<CMOPhyDevice> device = FindDevice(m_selectedItem);
    if (!device) {
        return;
    }
    CMOStatus untested;
    const bool active = device->IsLocateActive(untested);
    CMOStatus status;
    device->Locate(active ? 0 : 1, status);
    Check(status, __LINE__);
}

// False when no device is selected. Unlike the query in ToggleLocate, an agent error here throws,
// so callers have to expect a CGuiException.
bool CPhysicalViewCtrl::IsSelectedLocateActive() {
    const CMORef<CMOPhyDevice> device = FindDevice(m_selectedItem);
    if (!device) {
        return false;
    }
    CMOStatus status;
    const bool active = device->IsLocateActive(status);
    Check(status, __LINE__);
    return active;
}

void CPhysicalViewCtrl::ShowProperties() {
    try {
        const CMORef<CMOPhyDevice> device = FindDevice(m_selectedItem);
        if (!device) {
            return;
        }
        // A device that already has an open sheet gets that one activated instead of a second one.
        // The match is made on the device object, not on the selected item.
        for (CPhyDevPropDlgUpdate* updater : m_updaters) {
            if (updater->IsFor(device.Get())) {
                updater->Activate();
                return;
            }
        }
        // The owner enters the list before its sheet is filled, so a fill that fails leaves no
        // sheet behind that the list does not know of (the owner then goes itself).
        CPhyDevPropDlgUpdate::Open(device.Get(), this);
    } catch (CGuiException& exception) {
        exception.AddContext(__LINE__, kSource);
        throw;
    }
}
