// CMOAgentController: the agent's controller, one RAID board reached through its controller
// hardware object. It fills every field of the abstract controller from the hardware, owns the
// board, physical device, drive group and virtual disk objects and keeps them in step with the
// hardware (ControllerUpdate), turns what the board reports into controller events, carries out
// the controller commands and holds the configuration lock.
//
// Locking: the controller's lock (CMOController::Lock, recursive) guards every field, the child
// lists, the children themselves and the hardware object. Request handlers hold it around a
// command and its update; the event-log poller, the battery timer and the lock-release callback
// take it themselves. Events are only queued for the senders while it is held.
//
// Children: each entry of a child list holds one count on its object. A child that leaves its
// list gives that count up (DisposeManagedObject), so a request thread that still holds a
// lookup count keeps it alive; it must check under the controller's lock that the object is
// still valid before it uses it. Every object a build makes goes into its list or is disposed
// of, whatever the later steps answer.
//
// Every operation that takes a status does nothing (and answers its failure value) when the
// status already holds an error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/AgentChildHost.h"
#include "agent/AgentControllerHooks.h"
#include "agent/ConfigurationLock.h"
#include "agent/ControllerEvent.h"
#include "model/Controller.h"

class CAgentChildFactory;
class CControllerHardware;
class CMOAgentControllerBoard;
class CMOAgentDriveGroup;
class CMOAgentImpl;
class CMOAgentLogDrive;
class CMOAgentPhyDevice;
class CMORunnable;
class CMOThread;
struct ControllerSummary;

class CMOAgentController : public CMOController,
                           public CAgentControllerHooks,
                           public CAgentChildHost {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kAgentController;

    // The controller of the board at `devicePath` ("\\.\scsi<n>:", also its name), owned by
    // `agent`, whose children `children` makes (both outlive the controller). Brings the
    // hardware object up and initialises every field and child; the status tells whether the
    // object can be used. A failed object is deleted by its creator.
    CMOAgentController(const std::string& devicePath, CMOAgentImpl* agent,
                       CAgentChildFactory& children, CMOStatus& status);
    // Stops the event-log poller and the battery timer (waiting for a callback in flight),
    // then gives up every child and deletes the hardware object.
    ~CMOAgentController() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    CControllerHardware* GetHardware() const { return hardware_.get(); }
    CMOAgentImpl* GetAgentImpl() const { return agentImpl_; }
    const std::string& GetControllerName() const { return fields_.name; }

    // --- Refresh, update publishing and event polling ------------------------------------
    // The controller update: re-reads the volatile state, reconciles the children, makes the
    // events of the changes and publishes the record when anything changed. `callerHoldsLock`
    // false makes it take the controller's lock and arm its own time-out; `fullReread` makes the
    // hardware re-read every device.
    void ControllerUpdate(CMOStatus& status, bool callerHoldsLock, bool fullReread) override;
    // Command 216; mode 1 also rescans every channel and publishes the whole controller.
    void Refresh(int mode, CMOStatus& status) override;
    // One pass of the event-log poller: waits for a controller event, reads the log, updates
    // and forwards the log's events. An error (a failed wait or log read, the wait then ended)
    // ends the poller's run of waits: RecoverFromFailedWait follows.
    void ReadEventLogs(CMOStatus& status);
    // Called by the poller before each run of waits: attaches it to the hardware's event wait.
    // False once event detection has been disabled: the poller then ends at once.
    bool BeginEventWait();
    // Called by the poller after a failed pass: answers true when it should wait again,
    // false when the wait was aborted or event detection disabled meanwhile. A board that no
    // longer answers is lost: logged once, the commands that need it are refused
    // (IsBoardReachable), and it is opened again with a growing pause between tries, on the
    // agent's clock, until it answers; then the controller is read again whole and published.
    bool RecoverFromFailedWait();
    // False while the board is lost. The caller holds the controller's lock.
    bool IsBoardReachable() override { return !boardLost_; }
    // Sends the controller's record (with the children to publish) to the clients: nothing
    // here; the controller server overrides it. Runs under the controller's lock.
    virtual void PublishUpdate() {}

    void SetSessionSave() override;
    void ClearSessionSave() override;
    bool IsSessionSave() const { return sessionSave_ != 0; }
    // With the session-save mark set: marks the record changed and makes the children to
    // publish every board, device, drive group and virtual disk, in that order.
    void PublishAllChildren() override;
    bool IsStructureChanged() const { return configurationChanged_ != 0; }
    // The children whose records go with the next published update, in order; no counts held
    // (they are read under the controller's lock, while the lists hold them).
    const std::vector<CMOObject*>& GetChildrenToPublish() const { return childrenToPublish_; }
    // The record's change marks, as the controller server writes them.
    bool IsRecordChanged() const { return recordChanged_ != 0; }
    bool IsEventDetected() const { return fields_.eventDetected != 0; }

    // The state its boards report: 2 (not responding) while the board cannot be reached, else
    // 3 with a failed warning condition, else 0.
    uint32_t GetWarningStateCode() override;

    // Not implemented by the agent: "This Function is currently not implemented".
    void AsyncUpdates(CMOStatus& status) override;
    void AbortAsyncUpdates(CMOStatus& status, uint32_t mode) override;

    // Forgets the battery timer's watchdog entry, which has run out (its callback's first step).
    void ClearUpdateEntry() override;

    // --- Configuration commands ----------------------------------------------------------
    // Command 205: creates the requested virtual disks under the configuration lock; answers one
    // (number, state) pair per virtual disk object made.
    ResultPairList CreateConfiguration(const std::vector<VirtualDiskRequest>& requests,
                                       CMOStatus& status) override;
    // Command 206; every disk must be a child of this controller.
    void DeleteVirtualDisks(const LogDriveList& virtualDisks, CMOStatus& status) override;
    // Command 215.
    void ClearConfiguration(CMOStatus& status) override;
    // Command 219: 1 when the hardware took the setting, else 0.
    uint32_t SetAlarmEnabledResult(uint32_t enable, CMOStatus& status);
    void SetAlarmEnabled(bool enabled, CMOStatus& status) override;
    // Command 220.
    void SilenceAlarm(CMOStatus& status) override;
    // Command 223: an initial calibration; the battery timer is taken out.
    void StartBatteryCalibration(CMOStatus& status) override;
    // Command 214, not supported: "" with "Operation not supported for this controller".
    std::string GetNextVirtualDiskName(CMOStatus& status) override;
    // Whether the object is in this controller's device or virtual disk list: a command naming
    // another controller's child must never act on this one's.
    bool IsOwnDevice(const CMOPhyDevice* device) const;
    bool IsOwnVirtualDisk(const CMOLogDrive* disk) const;
    // The configuration utility's summary; takes the controller's lock itself.
    void GetSummary(ControllerSummary& summary, CMOStatus& status) override;

    // --- Configuration lock and requester (commands 212, 213, 217) -----------------------
    bool IsLockedBy(const std::string& system, const std::string& user) const;
    uint32_t AcquireConfigLock(const std::string& system, const std::string& user,
                               CMOStatus& status);
    void ReleaseConfigLock(const std::string& system, const std::string& user,
                           CMOStatus& status) override;
    uint32_t GetLockOwner(std::string& system, std::string& user, CMOStatus& status) override;
    bool IsLockHeld() override;
    void SetRequester(const std::string& system, const std::string& user);
    void ClearRequester();
    std::string GetRequesterSystem() const;
    std::string GetRequesterUser() const;
    bool IsRequesterIdentified() const;
    void RequireConfigLock(CMOStatus& status);
    void CheckConfigLock(CMOStatus& status) override;

    // --- Controller events and warning conditions ----------------------------------------
    // Makes the events of the log's entries and forwards each unless `suppress`; answers true
    // when an entry carried a recognised code.
    bool ControllerEventText(const uint8_t* log, size_t length, bool suppress);
    // The events of the log's entries, made but not forwarded, with the same answer; the caller
    // holds the controller's lock (the scan reads the warning list and the battery).
    bool ScanControllerEvents(const uint8_t* log, size_t length,
                              std::vector<ControllerEvent>& events);
    // Compares every virtual disk's state with the warning list and makes the virtual disk
    // events; with `suppress` the list and the log learn the states and nothing is forwarded.
    void VirtualDiskStateEvents(bool suppress);
    uint32_t TrackWarningCondition(WarningCondition& condition,
                                   CWarningConditionList::Operation operation);
    bool HasWarningCondition() const;
    // Command 226: the texts of the state-2 conditions.
    std::vector<std::string> GetWarningList(CMOStatus& status) override;
    const CWarningConditionList& GetWarningConditions() const { return warnings_; }
    // "Subsystem <name> : <text>" through the agent's log.
    void LogSubsystemLine(const std::string& text);
    // The battery figures of the hardware: state, the two date texts and the backup status.
    void GetBatteryStatus(uint32_t& batteryState, std::string& calibrationDate,
                          std::string& replacementDate, uint32_t& backupStatus, CMOStatus& status);
    // Whether the log ends the controller's last configuration activity.
    uint32_t TrackConfigurationActivity(const uint8_t* log, size_t length);
    void NotifyConfigurationChange(CMOStatus& status) override;
    // Aborts the hardware's event wait and waits for the poller's thread to end.
    void DisableEventDetection() override;
    bool IsEventDetectionActive() const { return eventDetectionActive_ != 0; }

    // --- Child objects -------------------------------------------------------------------
    // Each runs with the controller's lock held and answers the objects it made, each holding
    // the count its list takes over.
    std::vector<CMOAgentPhyDevice*> BuildPhysicalDevices(CMOStatus& status);
    std::vector<uint32_t> NewVirtualDiskNumbers(CMOStatus& status);
    std::vector<CMOAgentLogDrive*> BuildVirtualDisks(CMOStatus& status);
    std::vector<CMOAgentDriveGroup*> BuildDriveGroups(CMOStatus& status);
    std::string DriveGroupName(uint32_t groupId, CMOStatus& status);
    CMODriveGroup* FindDriveGroupById(uint32_t groupId, CMOStatus& status) override;
    // Makes the drive groups and virtual disks the hardware has and the lists lack; answers 1
    // when it made any, with one (number, state) pair per new disk in `results`.
    uint32_t RegenerateObjects(ResultPairList& results, CMOStatus& status);

    // --- Command timers ------------------------------------------------------------------
    uint32_t ArmCommandTimer(uint32_t seconds, const std::string& text,
                             uint32_t* outId = nullptr) override;
    uint32_t DisarmCommandTimer(uint32_t* id = nullptr) override;

    CMOController* AsController() override { return this; }
    bool IsPasswordEnabled() override;

    // The battery timer's watchdog entry id; 0 for none.
    uint32_t GetBatteryTimerId() const { return batteryTimerId_; }
    uint32_t GetVoltageState() const { return voltageState_; }

  protected:
    // Set by the controller server once it exists, cleared (under the lock) as it goes: the
    // update publishes nothing while it is 0.
    void SetUpdateEnabled(bool enabled) { updateEnabled_ = enabled ? 1 : 0; }

  private:
    class CEventLogPoller;
    class CResetTimers;
    class CRemovedChildren;

    static constexpr char kBatteryBadText[] = "The battery backup unit is considered BAD";
    static constexpr char kLowVoltageText[] =
        "The controller has detected a low controller input voltage condition";
    static constexpr char kHighVoltageText[] =
        "The controller has detected a high controller input voltage condition";

    void Initialize(CMOStatus& status);
    void ReadScalarFields();
    void InitializeBattery(CMOStatus& status);
    void BuildRaidCapabilities();
    void ReadChannelTables();
    // The channels the tables hold: the channel count, at most kMaxChannels.
    uint32_t TableChannelCount() const;
    void DrainEventLog();
    void StartEventDetection();
    // Waits `pause` on the agent's clock; false at once, or as soon as event detection is
    // disabled.
    bool PauseUnlessDisabled(std::chrono::milliseconds pause);
    // One try at opening the lost board again and reading the whole controller from it.
    bool ReconnectBoard();
    // Adds the battery timer for `secondsToExpiry` + 120 seconds (none for 0).
    void ArmBatteryTimer(uint32_t secondsToExpiry);
    // Takes the battery timer out; `waitForCallback` only without the controller's lock, which a
    // callback under way takes.
    void RemoveBatteryTimer(bool waitForCallback);

    // The steps of the update.
    void UpdateLocked(CMOStatus& status, bool fullReread);
    void UpdateBattery();
    // The input voltage's state; at initialisation its condition is noted without an event.
    void UpdateVoltage(bool initial);
    void ReconcileChildren(CMOStatus& status);
    void ReconcileBoards(CMOStatus& status);
    // Publishes the boards whose state changed with the board's reachability, so that clients
    // see the controller not responding instead of the last state it had.
    void PublishBoardStates();
    // Puts a child among the children to publish, once.
    void Publish(CMOObject* child);

    // One request of a create: the reason it failed ("" when it did not, or when the reason is
    // the error in `status`).
    std::string CreateOne(const VirtualDiskRequest& request, CMOStatus& status);
    // "Unknown(c,t,l)" with the array's host address, else "Unknown<number>".
    std::string VirtualDiskName(uint32_t number) const;
    // Undoes what a child holds of the hardware and of other children, and gives up its list's
    // count.
    void RetireChild(CMOObject* child);

    // Forwards an event about the controller itself (no address, type 0).
    void ForwardControllerEvent(uint32_t severity, uint32_t state, const std::string& text);
    // A problem cleared: forwarded and logged as informational.
    void ForwardInformational(const std::string& text);
    void Forward(ControllerEvent event);
    // Adds or removes one of the controller's own conditions (no address, state 2).
    void AddOwnCondition(uint32_t kind, uint32_t identifier, const std::string& text);
    void RemoveOwnCondition(uint32_t kind, uint32_t identifier);

    CMOAgentImpl* const agentImpl_;
    CAgentChildFactory& children_;
    std::unique_ptr<CResetTimers> resetTimers_;  // the hardware's bring-up timer

    std::vector<CMOObject*> childrenToPublish_;
    CConfigurationLock configLock_;  // the lock held, its owner and the requester
    uint32_t updateEnabled_ = 0;
    std::unique_ptr<CControllerHardware> hardware_;
    uint32_t sessionSave_ = 0;
    uint32_t voltageState_ = 0;  // 0 unknown, 1 high, 2 low, 3 acceptable
    uint32_t configurationActivity_ = 0;
    uint32_t batteryTimerId_ = 0;
    CCommandTimers timers_;  // the current command timer among them
    std::unique_ptr<CEventLogPoller> poller_;
    std::unique_ptr<CMOThread> pollerThread_;
    uint32_t eventDetectionActive_ = 0;
    // Orders the poller's attaching with the disabling, so that an abort never misses a waiter
    // that attaches just after it; the disabling also wakes a poller that pauses.
    std::mutex pollerStart_;
    std::condition_variable pollerWake_;
    bool detectionDisabled_ = false;  // under pollerStart_
    bool boardLost_ = false;          // under the controller's lock
    CWarningConditionList warnings_;
};
