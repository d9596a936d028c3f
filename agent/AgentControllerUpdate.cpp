// The agent controller's update: re-reading the volatile state, reconciling the children with
// the hardware and publishing what changed; Refresh and the event-log poller's pass.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "agent/AgentController.h"
#include "agent/AgentControllerBoard.h"
#include "agent/AgentDriveGroup.h"
#include "agent/AgentLogDrive.h"
#include "agent/AgentPhyDevice.h"
#include "agent/MOAgentImpl.h"
#include "framework/MOObjectError.h"
#include "hardware/ControllerHardware.h"

namespace {

constexpr uint32_t kUpdateSeconds = 120;
constexpr uint32_t kRefreshSeconds = 600;
constexpr uint32_t kEventLogSeconds = 600;

constexpr char kInformationalPrefix[] = "Qolm Informational - Controller Event : ";

template <class List, class T>
bool Contains(const List& list, const T* object) {
    return std::find(list.begin(), list.end(), object) != list.end();
}

}  // namespace

// The children a reconciliation has taken out of their lists, each with the count its list
// held; whatever ends the reconciliation, they are retired and given up in the order they left.
class CMOAgentController::CRemovedChildren {
  public:
    explicit CRemovedChildren(CMOAgentController& controller) : controller_(controller) {}
    ~CRemovedChildren() { DisposeAll(); }

    // The count that the list held passes to this object unchanged, so the caller must erase the
    // child from its list without releasing it.
    void Add(CMOObject* child) { removed_.push_back(child); }
    // A child that a make-or-revive brought back into a list keeps its place there: the count
    // the removal held is given back and the object is not retired.
    void ForgetRevived(const PhyDeviceList& devices) {
        std::erase_if(removed_, [&](CMOObject* child) {
            if (auto* device = dynamic_cast<CMOPhyDevice*>(child);
                device != nullptr && Contains(devices, device)) {
                device->Release();
                return true;
            }
            return false;
        });
    }
    bool HasVirtualDisk() const {
        return std::any_of(removed_.begin(), removed_.end(), [](CMOObject* child) {
            return dynamic_cast<CMOLogDrive*>(child) != nullptr;
        });
    }
    const std::vector<CMOObject*>& Objects() const { return removed_; }
    void DisposeAll() {
        // The list is emptied before the first child is retired, so the destructor finds nothing
        // left after an explicit call and no child is retired twice.
        for (CMOObject* child : std::exchange(removed_, {})) {
            controller_.RetireChild(child);
        }
    }

  private:
    CMOAgentController& controller_;
    std::vector<CMOObject*> removed_;
};

// With `callerHoldsLock` neither the lock nor a time-out is set up here; Refresh, which calls it
// that way, has both in place already. The work itself is done by UpdateLocked.
void CMOAgentController::ControllerUpdate(CMOStatus& status, bool callerHoldsLock,
                                          bool fullReread) {
    if (status.IsError()) {
        return;
    }
    // The event poller and the battery timer come here while a subclass may already be going:
    // nothing on their way dispatches through the object's virtual table before the test of
    // update enabled, which the subclass clears under the lock first.
    if (!CMOObject::IsValid()) {
        status.SetError(
            std::make_unique<CMOObjectError>(MOCategory::kObjectInvalid, "Object is invalid."));
        return;
    }
    // Both end with the update, whichever way it ends; the time-out before the lock.
    std::optional<ControllerLockGuard> hold;
    std::optional<CommandTimerGuard> timeout;
    if (!callerHoldsLock) {
        hold.emplace(*this);
    }
    // Must be read under the lock. A disabled update ends quietly, with no error in the status.
    if (updateEnabled_ == 0) {
        return;
    }
    if (!callerHoldsLock) {
        timeout.emplace(*this, kUpdateSeconds,
                        "The time allocated for the Controller Update function to execute has "
                        "expired, so the controller was reset");
    }
    UpdateLocked(status, fullReread);
}

// One pass: reread the device states, compare the controller's own values, reconcile children and
// boards, then publish. recordChanged_ gathers whether the controller's own record is news, and
// childrenToPublish_ gathers the children that are. An early return on an error leaves
// configurationChanged_ and eventDetected as they were, so the next pass still sees them.
void CMOAgentController::UpdateLocked(CMOStatus& status, bool fullReread) {
    recordTime_ = CMODateTime::Now();
    // Starts the mark afresh for this pass; an event noted by ReadEventLogs is enough by itself to
    // send the record.
    recordChanged_ = fields_.eventDetected == 1 ? 1 : 0;

    const uint32_t channels = TableChannelCount();
    if (sessionSave_ != 0) {
        for (uint32_t channel = 0; channel < channelCount_; ++channel) {
            // The status is thrown away, so a channel that cannot be rescanned stops neither the
            // other channels nor the update.
            CMOStatus rescan;
            hardware_->RescanChannel(channel, rescan);
        }
    }
    if (sessionSave_ != 0 || fullReread) {
        hardware_->RefreshDeviceStates(
            status, 1,
            agentImpl_ != nullptr ? static_cast<int>(agentImpl_->GetBinaryLogging()) : 0);
    } else {
        hardware_->RefreshDeviceStates(status, 0, 0);
    }
    if (status.IsError()) {
        return;
    }

    const int32_t sounding = static_cast<int32_t>(hardware_->IsAlarmSounding());
    const int32_t enabled = static_cast<int32_t>(hardware_->IsAlarmEnabled());
    if (sounding != fields_.alarmSounding) {
        fields_.alarmSounding = sounding;
        recordChanged_ = 1;
    }
    if (enabled != fields_.alarmEnabled) {
        fields_.alarmEnabled = enabled;
        recordChanged_ = 1;
    }
    if (fields_.batteryPresent == 1) {
        UpdateBattery();
    }
    UpdateVoltage(false);
    for (uint32_t channel = 0; channel < channels; ++channel) {
        uint8_t speed = 0;
        // A speed that cannot be read counts as 0. A channel stored with 160 whose reading then
        // fails becomes 0, which is itself a change and marks the record.
        const uint32_t rate = hardware_->GetChannelSyncSpeed(channel, speed) ? speed : 0;
        if (rate != channelMaxTransferRate_[channel]) {
            channelMaxTransferRate_[channel] = rate;
            recordChanged_ = 1;
        }
    }
    if (configurationChanged_ == 1) {
        recordChanged_ = 1;
    }

    // Has to come before ReconcileBoards: it empties childrenToPublish_ at its start, while the
    // boards only add to that list.
    ReconcileChildren(status);
    if (status.IsError()) {
        return;
    }
    VirtualDiskStateEvents(false);
    ReconcileBoards(status);
    if (status.IsError()) {
        return;
    }
    // Does nothing outside a session save; during one it replaces the list gathered above with all
    // the children.
    PublishAllChildren();
    if (recordChanged_ == 1 || !childrenToPublish_.empty()) {
        PublishUpdate();
    }
    configurationChanged_ = 0;
    fields_.eventDetected = 0;
}

// Compares a fresh battery reading with the stored fields. On a change of state it first opens the
// condition of the new state and then closes that of the old one, both judged from the copy `old`.
// From bad to expired, for example, condition 2 is added and condition 1 removed, but no recovery
// from the bad state is announced, since the battery still has a problem.
void CMOAgentController::UpdateBattery() {
    uint32_t state = 0;
    uint32_t backup = 0;
    std::string calibrationDate;
    std::string replacementDate;
    CMOStatus read;
    GetBatteryStatus(state, calibrationDate, replacementDate, backup, read);
    if (read.IsError()) {
        // A failed read keeps the stored battery fields; it must not stop the update.
        return;
    }
    if (backup != fields_.batteryBackupStatus) {
        fields_.batteryBackupStatus = backup;
        recordChanged_ = 1;
    }
    const uint32_t old = fields_.batteryState;
    if (state != old) {
        if (state == BatteryState::kBad) {
            AddOwnCondition(WarningKind::kBattery, 1, kBatteryBadText);
            ForwardControllerEvent(EventSeverity::kError, EventState::kProblemBegins,
                                   kBatteryBadText);
        } else if (state == BatteryState::kExpired) {
            const std::string text =
                "The battery backup unit is older than the recommended number of years.";
            AddOwnCondition(WarningKind::kBattery, 2, text);
            ForwardControllerEvent(EventSeverity::kError, EventState::kProblemBegins, text);
        } else if (old == BatteryState::kInitialCalibration) {
            // The battery has left its initial calibration, so the timer is armed again with the
            // seconds to expiry the board gives now. If they cannot be read, the present timer is
            // left alone.
            hw::BatteryInfo info;
            CMOStatus infoStatus;
            hardware_->GetBatteryInfo(info, infoStatus);
            if (infoStatus.IsOk()) {
                // Under the controller's lock: a callback in flight waits for it, so it is not
                // waited for here.
                RemoveBatteryTimer(false);
                ArmBatteryTimer(info.secondsToExpiry);
            }
        }
        // A change to the unknown state is no evidence of recovery, so it leaves the old condition
        // in place; the same holds for the expired state below.
        if (old == BatteryState::kBad && state != BatteryState::kUnknown) {
            RemoveOwnCondition(WarningKind::kBattery, 1);
            if (state != BatteryState::kExpired) {
                ForwardInformational(
                    "The battery backup unit has transitioned from the bad state.");
            }
        }
        if (old == BatteryState::kExpired && state != BatteryState::kUnknown) {
            RemoveOwnCondition(WarningKind::kBattery, 2);
            ForwardInformational("The battery backup unit is no longer considered expired");
        }
        fields_.batteryState = state;
        recordChanged_ = 1;
    }
    if (calibrationDate != fields_.initialCalibrationDate) {
        fields_.initialCalibrationDate = calibrationDate;
        fields_.suggestedReplacementDate = replacementDate;
        recordChanged_ = 1;
    }
}

// Reports the end of a problem in two places: as an event to the receivers and, with the
// informational prefix in front, as a line in the subsystem log.
void CMOAgentController::ForwardInformational(const std::string& text) {
    ForwardControllerEvent(EventSeverity::kInformational, EventState::kProblemCleared, text);
    LogSubsystemLine(kInformationalPrefix + text);
}

// Translates the board's code into the stored state: 1 becomes 2 (low), 2 becomes 3 (acceptable),
// 3 becomes 1 (high), and anything else 0. With `initial`, a low or high voltage still adds its
// condition, but no event is sent.
void CMOAgentController::UpdateVoltage(bool initial) {
    uint32_t state = 0;
    switch (hardware_->GetBatteryState()) {
        case 1:
            state = 2;
            break;
        case 2:
            state = 3;
            break;
        case 3:
            state = 1;
            break;
        default:
            state = 0;
            break;
    }
    // Without this test every update would raise the same condition and event again. The initial
    // call passes it regardless, so that the first reading is handled even if it equals the value
    // the member started with.
    if (!initial && state == voltageState_) {
        return;
    }
    voltageState_ = state;
    if (state == 2 || state == 1) {
        const char* text = state == 2 ? kLowVoltageText : kHighVoltageText;
        // Low and high voltage use the same condition number, so the single removal on the return
        // to state 3 ends either one.
        AddOwnCondition(WarningKind::kVoltage, 1, text);
        if (!initial) {
            ForwardControllerEvent(EventSeverity::kError, EventState::kProblemBegins, text);
        }
    } else if (state == 3 && !initial) {
        RemoveOwnCondition(WarningKind::kVoltage, 1);
        ForwardInformational("Controller input voltage has returned to an acceptable value");
    }
}

// Several steps of a pass may name the same child; it keeps its first place in the list and goes
// out once.
void CMOAgentController::Publish(CMOObject* child) {
    if (!Contains(childrenToPublish_, child)) {
        childrenToPublish_.push_back(child);
    }
}

// Brings the lists in line with the board in a fixed order: physical devices, virtual disks, drive
// groups, then the links among survivors, and last the regeneration that makes new disks and
// groups. Children found gone move to `removed`, whose destructor retires them even when an error
// ends the function early.
void CMOAgentController::ReconcileChildren(CMOStatus& status) {
    childrenToPublish_.clear();
    CRemovedChildren removed(*this);
    PhyDeviceList changedDevices;

    for (auto it = physicalDevices_.begin(); it != physicalDevices_.end();) {
        // The list holds base pointers; this cast, like those for disks, groups and boards, relies
        // on every entry being of the agent's own class.
        auto* device = static_cast<CMOAgentPhyDevice*>(*it);
        const uint32_t changed = device->Refresh(status);
        if (status.IsError()) {
            return;
        }
        if (!device->IsValid()) {
            // Gone: only the removal is news, never its record.
            removed.Add(device);
            // erase gives the position after the removed entry, so the loop must not advance
            // again; the `continue` skips the increment.
            it = physicalDevices_.erase(it);
            recordChanged_ = 1;
            continue;
        }
        if (changed == 1) {
            Publish(device);
            changedDevices.push_back(device);
        }
        ++it;
    }

    const std::vector<CMOAgentPhyDevice*> newDevices = BuildPhysicalDevices(status);
    // Into the list first: whatever follows, nothing made is left outside it.
    physicalDevices_.insert(physicalDevices_.end(), newDevices.begin(), newDevices.end());
    if (status.IsError()) {
        return;
    }
    if (!newDevices.empty()) {
        recordChanged_ = 1;
        hardware_->BuildDeviceMap(
            status, agentImpl_ != nullptr ? static_cast<int>(agentImpl_->GetBinaryLogging()) : 0,
            0);
        if (status.IsError()) {
            return;
        }
        for (CMOAgentPhyDevice* device : newDevices) {
            Publish(device);
            changedDevices.push_back(device);
            // The device is already on the list to publish, so its built mark is taken only to
            // clear it.
            device->TakeBuiltMark();
        }
        for (CMOPhyDevice* device : physicalDevices_) {
            // With the device map rebuilt, old and new devices are all refreshed once more. Each
            // has its own status, so an error here does not stop the reconciliation.
            CMOStatus again;
            static_cast<CMOAgentPhyDevice*>(device)->Refresh(again);
        }
    }
    // Needs the new devices already in the list and must run before anything is disposed of;
    // otherwise a device that came back would be retired while it is still listed.
    removed.ForgetRevived(physicalDevices_);

    for (auto it = virtualDisks_.begin(); it != virtualDisks_.end();) {
        auto* disk = static_cast<CMOAgentLogDrive*>(*it);
        const uint32_t changed = disk->Refresh(status);
        if (status.IsError()) {
            return;
        }
        if (!disk->IsValid()) {
            removed.Add(disk);
            it = virtualDisks_.erase(it);
            recordChanged_ = 1;
            continue;
        }
        if (changed == 1) {
            Publish(disk);
        }
        ++it;
    }
    if (removed.HasVirtualDisk()) {
        // The notice has its own status: failing to send it does not end the reconciliation.
        CMOStatus notice;
        NotifyConfigurationChange(notice);
    }

    for (auto it = driveGroups_.begin(); it != driveGroups_.end();) {
        auto* group = static_cast<CMOAgentDriveGroup*>(*it);
        // The members are read before the refresh because they are needed below if the refresh
        // finds the group gone.
        const PhyDeviceList members = group->GetMemberDevices(status);
        const uint32_t changed = group->Refresh(status);
        if (status.IsError()) {
            return;
        }
        if (!group->IsValid()) {
            removed.Add(group);
            it = driveGroups_.erase(it);
            recordChanged_ = 1;
            for (CMOPhyDevice* member : members) {
                auto* device = static_cast<CMOAgentPhyDevice*>(member);
                device->ClearDriveGroupChangeMark();
                // Former members go out because their group did, except those already named as
                // changed and those no longer valid or listed.
                if (device->IsValid() && !Contains(changedDevices, member) &&
                    Contains(physicalDevices_, member)) {
                    Publish(device);
                }
            }
            continue;
        }
        if (changed == 1) {
            Publish(group);
        }
        ++it;
    }

    // The survivors drop their links to what goes; the disks that named a group that went are
    // linked again once the regeneration has made its successor.
    std::vector<CMOAgentLogDrive*> relink;
    for (CMOObject* child : removed.Objects()) {
        if (auto* group = dynamic_cast<CMODriveGroup*>(child)) {
            for (CMOLogDrive* disk : virtualDisks_) {
                auto* agentDisk = static_cast<CMOAgentLogDrive*>(disk);
                // The unlinking stands first so that it runs for every group that went, even when
                // the disk is already noted for linking; a disk may name more than one such group.
                if (agentDisk->UnlinkDriveGroup(group) && !Contains(relink, agentDisk)) {
                    relink.push_back(agentDisk);
                }
            }
        } else if (auto* disk = dynamic_cast<CMOLogDrive*>(child)) {
            for (CMODriveGroup* survivor : driveGroups_) {
                static_cast<CMOAgentDriveGroup*>(survivor)->ForgetVirtualDisk(disk);
            }
        }
    }
    // Comes after the last loop that uses the pointers of the removed children, and before the
    // regeneration makes new objects.
    removed.DisposeAll();

    ResultPairList scratch;
    // An error of the regeneration stays in this local status and does not fail the update. Only a
    // result of 1 leads to looking for newly built disks and groups.
    CMOStatus regeneration;
    if (RegenerateObjects(scratch, regeneration) == 1) {
        recordChanged_ = 1;
        for (CMOLogDrive* disk : virtualDisks_) {
            if (static_cast<CMOAgentLogDrive*>(disk)->TakeBuiltMark() == 1) {
                Publish(disk);
            }
        }
        for (CMODriveGroup* group : driveGroups_) {
            if (static_cast<CMOAgentDriveGroup*>(group)->TakeBuiltMark() == 1) {
                Publish(group);
            }
        }
    }
    for (CMOAgentLogDrive* disk : relink) {
        CMOStatus link;
        disk->LinkDriveGroups(link);
        Publish(disk);
    }
}

// Handles the boards the way ReconcileChildren handles its lists, but adds to childrenToPublish_
// without emptying it. Boards found gone are retired when `removed` goes out of scope.
void CMOAgentController::ReconcileBoards(CMOStatus& status) {
    CRemovedChildren removed(*this);
    for (auto it = boards_.begin(); it != boards_.end();) {
        auto* board = static_cast<CMOAgentControllerBoard*>(*it);
        const uint32_t changed = board->Refresh(status);
        if (status.IsError()) {
            return;
        }
        if (!board->IsValid()) {
            removed.Add(board);
            it = boards_.erase(it);
            recordChanged_ = 1;
            continue;
        }
        if (changed == 1) {
            Publish(board);
        }
        ++it;
    }
}

// Sends changed board states by themselves, without a full update. It takes no lock of its own and
// starts the publish list afresh; a board whose refresh does not give 1 is passed over while the
// others go on.
void CMOAgentController::PublishBoardStates() {
    if (updateEnabled_ == 0) {
        return;
    }
    childrenToPublish_.clear();
    for (CMOControllerBoard* child : boards_) {
        auto* board = static_cast<CMOAgentControllerBoard*>(child);
        CMOStatus status;
        if (board->Refresh(status) == 1) {
            Publish(board);
        }
    }
    if (!childrenToPublish_.empty()) {
        PublishUpdate();
    }
}

void CMOAgentController::SetSessionSave() {
    sessionSave_ = 1;
}

void CMOAgentController::ClearSessionSave() {
    sessionSave_ = 0;
}

void CMOAgentController::PublishAllChildren() {
    if (sessionSave_ == 0) {
        return;
    }
    recordChanged_ = 1;
    // Replaces the list: each child goes once, in the order of the record.
    childrenToPublish_.clear();
    childrenToPublish_.insert(childrenToPublish_.end(), boards_.begin(), boards_.end());
    childrenToPublish_.insert(childrenToPublish_.end(), physicalDevices_.begin(),
                              physicalDevices_.end());
    childrenToPublish_.insert(childrenToPublish_.end(), driveGroups_.begin(), driveGroups_.end());
    childrenToPublish_.insert(childrenToPublish_.end(), virtualDisks_.begin(), virtualDisks_.end());
}

// Mode 1 sets the session-save mark around the update, so the channels are rescanned and every
// child is published; with other modes only what changed goes out. ControllerUpdate reports errors
// through the status, so the mark is cleared after a failed update too.
void CMOAgentController::Refresh(int mode, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    ControllerLockGuard hold(*this);
    // Tested before the time-out is set up, so a refusal never starts one.
    if (boardLost_) {
        SetObjectError(status, kBoardUnreachableText);
        return;
    }
    CommandTimerGuard timeout(*this, kRefreshSeconds,
                              "The time allowed for the Refresh operation to occur on this "
                              "controller expired, so the controller was reset as a result of "
                              "this");
    if (mode == 1) {
        sessionSave_ = 1;
    }
    ControllerUpdate(status, true, false);
    if (mode == 1) {
        sessionSave_ = 0;
    }
}

// Sets the refusal only when there is no earlier error to keep; AbortAsyncUpdates gives the same
// answer through it.
void CMOAgentController::AsyncUpdates(CMOStatus& status) {
    if (status.IsOk()) {
        SetObjectError(status, "This Function is currently not implemented");
    }
}

void CMOAgentController::AbortAsyncUpdates(CMOStatus& status, uint32_t) {
    AsyncUpdates(status);
}

// False means that detection has been disabled and no wait was begun. The test and the start share
// one hold of pollerStart_, so a change of the flag made under that mutex cannot fall between
// them.
bool CMOAgentController::BeginEventWait() {
    std::lock_guard<std::mutex> hold(pollerStart_);
    if (detectionDisabled_) {
        return false;
    }
    hardware_->BeginEventWait();
    return true;
}

// One pass of the event-log poller: wait for an event, read the log, note what the entries mean,
// update, then scan and forward. The lock is held only in separate blocks: the wait and the sends
// run without it, and ControllerUpdate, called with false, takes it for itself.
void CMOAgentController::ReadEventLogs(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    hardware_->WaitForEvent(status);
    if (status.IsError()) {
        return;
    }
    uint32_t count = 0;
    std::unique_ptr<uint8_t[]> entries;
    CMOStatus read;
    {
        // The hardware object locks nothing: its log is read under the controller's lock.
        ControllerLockGuard hold(*this);
        uint32_t timer = 0;
        // The class-qualified name rules out virtual dispatch, as for the disarming and the
        // ControllerUpdate calls below, for the reason given in ControllerUpdate.
        CMOAgentController::ArmCommandTimer(
            kEventLogSeconds,
            "The amount of time allocated to receive event logs from the controller "
            "expired during that operation so the controller was reset",
            &timer);
        entries = hardware_->ReadEventLog(count, read);
        // Disarmed before the result is looked at, so the time-out covers only the read and is
        // gone on the error path too.
        CMOAgentController::DisarmCommandTimer(&timer);
    }
    if (read.IsError()) {
        // The board may have gone between the wait and the read: the wait ends here, and the
        // poller's recovery asks the board whether it still answers.
        hardware_->EndEventWait();
        status = std::move(read);
        return;
    }
    // An event without entries does not tell what changed, so the update is asked to read
    // everything again.
    if (entries == nullptr || count == 0) {
        CMOStatus update;
        CMOAgentController::ControllerUpdate(update, false, true);
        return;
    }
    bool activityEnded = false;
    {
        ControllerLockGuard hold(*this);
        if (agentImpl_ != nullptr && agentImpl_->GetBinaryLogging() == 1) {
            CMOStatus binary;
            hardware_->SubmitToBinaryLog(entries.get(), count, binary);
        }
        activityEnded = TrackConfigurationActivity(entries.get(), count) == 1;
        // The mark makes the update that follows send the controller's record even if nothing else
        // changed.
        if (ControllerEventText(entries.get(), count, true)) {
            fields_.eventDetected = 1;
        }
    }
    CMOStatus update;
    // Everything is read again only when the entries ended a configuration activity; other events
    // get the ordinary pass.
    CMOAgentController::ControllerUpdate(update, false, activityEnded);
    // The scan reads the warning list and the battery under the lock; its events go out once
    // the lock is let go, so that no sender is ever waited on while it is held.
    std::vector<ControllerEvent> events;
    {
        ControllerLockGuard hold(*this);
        ScanControllerEvents(entries.get(), count, events);
    }
    for (ControllerEvent& event : events) {
        Forward(std::move(event));
    }
}
