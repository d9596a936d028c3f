/*
 * Runs one RAID controller for the agent: it brings the hardware up, builds the device, group,
 * disk and board objects through the child factory, and turns hardware log entries and disk state
 * changes into events. Construction does this in a fixed order and starts a poller thread last;
 * that thread waits for log entries and reconnects a lost board. The hardware object, the child
 * lists and the warning list are shared between the poller, the battery timer's callback and
 * callers, with the controller's lock around the bring-up, reconnect and teardown steps. Methods
 * report through a CMOStatus, and many do nothing when it already holds an error.
 */
#include "agent/AgentController.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "agent/AgentChildFactory.h"
#include "agent/AgentControllerBoard.h"
#include "agent/AgentDriveGroup.h"
#include "agent/AgentLogDrive.h"
#include "agent/AgentPhyDevice.h"
#include "agent/AgentWatchdog.h"
#include "agent/ControllerCallbacks.h"
#include "agent/FormatText.h"
#include "agent/MOAgentImpl.h"
#include "framework/MOClock.h"
#include "framework/MORef.h"
#include "framework/MORunnable.h"
#include "framework/MOThread.h"
#include "hardware/ControllerHardware.h"
#include "model/CommandCatalogue.h"
#include "model/DriveGroup.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"

namespace {

constexpr uint32_t kConstructionSeconds = 120;
constexpr uint32_t kBatteryTimerMargin = 120;
constexpr uint32_t kWriteThroughMinutes = 0x18;
constexpr uint32_t kTargetsPerChannel = 15;
// Passes of the start-up drain: a board that keeps reporting entries must not hold the
// construction for ever.
constexpr int kMaxDrainPasses = 64;

// A lost board is opened again after these pauses, each twice the one before, up to the last.
constexpr std::chrono::milliseconds kFirstReconnectPause{500};
constexpr std::chrono::milliseconds kLongestReconnectPause{8000};
constexpr char kBoardLostText[] =
    "The controller no longer answers; the agent keeps trying to reach it again";
constexpr char kBoardBackText[] = "The controller answers again and is managed again";
// A wait or log read that fails while the board still answers is tried again after this pause,
// so that one that fails at once does not spin.
constexpr std::chrono::seconds kFailedWaitPause{1};

constexpr char kBatteryExpiredAtStartText[] =
    "The battery backup unit is older than the number of years the battery's use is recommended "
    "for";

}  // namespace

// The hardware object's bring-up time-out, armed through the agent's reset thread.
class CMOAgentController::CResetTimers : public CControllerTimerService {
  public:
    explicit CResetTimers(CMOAgentImpl* agent) : agent_(agent) {}
    // Without an agent no time-out is armed and the answer is 0; cancelling answers 0 as well.
    uint32_t AddTimer(uint32_t seconds, CPassThroughHandle* handle,
                      const std::string& description) override {
        return agent_ != nullptr ? agent_->AddCommandTimer(seconds, handle, description) : 0;
    }
    uint32_t CancelTimer(uint32_t id) override {
        return agent_ != nullptr ? agent_->RemoveCommandTimer(id) : 0;
    }

  private:
    CMOAgentImpl* const agent_;
};

// The body of the event-reading thread: one wait and read after the other until a wait fails;
// an aborted wait ends it, a board that went away is waited for until it is back.
class CMOAgentController::CEventLogPoller : public CMORunnable {
  public:
    explicit CEventLogPoller(CMOAgentController& controller) : controller_(controller) {}
    // The outer loop makes a fresh status for each round, since the error that ended the inner
    // loop would otherwise end the next one before its first read. Returning from here ends the
    // thread, which DisableEventDetection waits for.
    uint32_t Run(CMOThread*) override {
        do {
            if (!controller_.BeginEventWait()) {
                return 0;
            }
            CMOStatus status;
            while (status.IsOk()) {
                controller_.ReadEventLogs(status);
            }
        } while (controller_.RecoverFromFailedWait());
        return 0;
    }

  private:
    CMOAgentController& controller_;
};

// Failure is reported through the status and leaves a constructed object that the caller has to
// delete. The handle closure given to timers_ looks hardware_ up at each call, because the
// hardware object does not exist yet while the members are being initialised.
CMOAgentController::CMOAgentController(const std::string& devicePath, CMOAgentImpl* agent,
                                       CAgentChildFactory& children, CMOStatus& status)
    : CMOController(devicePath, agent),
      agentImpl_(agent),
      children_(children),
      resetTimers_(std::make_unique<CResetTimers>(agent)),
      timers_(agent, devicePath,
              [this] { return hardware_ != nullptr ? hardware_->GetCommandHandle() : nullptr; }) {
    SetOwner(agent);
    if (status.IsError()) {
        return;
    }
    configurationActivity_ = 0;

    std::string report;
    hw::HardwareEnvironment environment;
    if (agent != nullptr) {
        environment.passThrough = agent->GetPassThrough();
    }
    // The closure holds a plain pointer to this controller, so the hardware object must not
    // outlive it; the destructor resets hardware_ in its own body.
    environment.log = [this](const std::string& line) { LogSubsystemLine(line); };
    hardware_ = std::make_unique<CControllerHardware>(
        devicePath, agent != nullptr ? static_cast<int>(agent->GetBinaryLogging()) : 0, report,
        status, resetTimers_.get(), std::move(environment));
    // Logged before the status is tested, so that a failed bring-up still leaves its explanation
    // in the log.
    if (!report.empty()) {
        LogSubsystemLine(report);
    }
    if (status.IsError()) {
        return;
    }

    {
        // Held from the arming to the disarming, so that the poller's first update cannot take
        // the current command timer's place meanwhile.
        ControllerLockGuard hold(*this);
        ArmCommandTimer(kConstructionSeconds,
                        "Controller was reset in attempting to constructor an object to "
                        "represent the controller");
        // Errors come back in the status, so the timer below is disarmed after a failed
        // initialisation too.
        Initialize(status);
        DisarmCommandTimer();
    }
    if (status.IsError()) {
        const CMOErrorInfo* error = status.GetError();
        const std::string message = error != nullptr ? error->GetMessage() : std::string();
        LogSubsystemLine(message.empty()
                             ? "Unable to create a structure to represent this controller due to "
                               "an error in initializing the structure with information"
                             : "Unable to create a structure to represent this controller due to "
                               "the following error : " +
                                   message);
        return;
    }
    // Granted last: a controller whose construction failed has returned before this point.
    fields_.privileges = DefaultPrivileges(kControllerCommands);
}

// The order matters: callbacks and the poller are stopped first, then the children go, and the
// hardware object they were given a pointer to goes last.
CMOAgentController::~CMOAgentController() {
    // An update that a callback still starts finds the controller gone and does nothing.
    SetValid(false);
    {
        ControllerLockGuard hold(*this);
        CMOAgentController::DisarmCommandTimer();
    }
    // Outside the lock: the poller and the battery timer's callback take it.
    RemoveBatteryTimer(true);
    DisableEventDetection();
    // The thread goes before the poller, whose plain pointer it was created with.
    pollerThread_.reset();
    poller_.reset();
    {
        // Each list is emptied by the exchange before its objects are disposed of, so code that
        // reaches back into the controller meanwhile does not find a half-retired entry there.
        ControllerLockGuard hold(*this);
        // Boards, disks and groups before devices: their retirement touches the devices.
        for (CMOControllerBoard* board : std::exchange(boards_, {})) {
            DisposeManagedObject(board);
        }
        for (CMOLogDrive* disk : std::exchange(virtualDisks_, {})) {
            RetireChild(disk);
        }
        for (CMODriveGroup* group : std::exchange(driveGroups_, {})) {
            RetireChild(group);
        }
        for (CMOPhyDevice* device : std::exchange(physicalDevices_, {})) {
            RetireChild(device);
        }
        childrenToPublish_.clear();
    }
    // DisableEventDetection returns early when the poller thread was never started, for example
    // after a failed initialisation. In that case the wait has not been aborted yet.
    if (hardware_ != nullptr && !hardware_->IsEventWaitAborted()) {
        // The hardware object must see its event wait ended before it goes.
        CMOStatus ignored;
        hardware_->AbortEventWait(ignored);
    }
    hardware_.reset();
    fields_.privileges.clear();
}

CMOObject* CMOAgentController::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOController::CastTo(typeId);
}

bool CMOAgentController::IsPasswordEnabled() {
    // Asked at each call: the agent server sets its flag after the controllers are made.
    return agentImpl_ != nullptr && agentImpl_->IsPasswordEnabled();
}

// --- Initialisation ---------------------------------------------------------------------

void CMOAgentController::Initialize(CMOStatus& status) {
    // The steps build on each other: the scalar fields feed the capability list and the channel
    // tables, the devices are listed before groups and disks are built, and the event poller
    // starts once the lists are filled. An error ends the sequence and leaves what was built in
    // the lists for the destructor.
    if (status.IsError()) {
        return;
    }
    recordTime_ = CMODateTime::Now();
    sessionSave_ = 0;
    fields_.configurationChangesAllowed = 1;
    fields_.raidCapabilities.clear();
    fields_.writePolicies = {1, 2};
    fields_.readPolicies = {4, 5};

    ReadScalarFields();
    // A failed battery read is forgiven inside; an error that comes out of here stems from writing
    // the thresholds and ends the construction.
    InitializeBattery(status);
    if (status.IsError()) {
        return;
    }
    fields_.featureFlag2 = 1;
    fields_.featureFlag3 = fields_.featureFlag4 = fields_.featureFlag5 = 0;
    // The board reports megabytes; the record carries bytes, as the applet reads them.
    fields_.cacheSize = SaturateToU32(uint64_t{hardware_->GetInfoParameter4()} << 20);
    fields_.cacheType = hardware_->HasValidCacheModule() == 1 ? 4 : 3;
    UpdateVoltage(true);
    // Uses the stripe widths that ReadScalarFields stored, so it has to come after it.
    BuildRaidCapabilities();
    ReadChannelTables();
    fields_.initialized = 1;

    // Every object a build makes goes into its list, whatever a later step answers.
    for (CMOAgentPhyDevice* device : BuildPhysicalDevices(status)) {
        device->TakeBuiltMark();
        physicalDevices_.push_back(device);
    }
    if (status.IsError()) {
        return;
    }
    // The pairs describe newly found disks to a caller that asked for them; during construction
    // there is none.
    ResultPairList discarded;
    RegenerateObjects(discarded, status);
    if (status.IsError()) {
        return;
    }
    for (CMOPhyDevice* device : physicalDevices_) {
        static_cast<CMOAgentPhyDevice*>(device)->ClearDriveGroupChangeMark();
    }
    CMOAgentControllerBoard* board = children_.MakeBoard(*this, hardware_.get(), 0, status);
    if (status.IsError()) {
        // RetireChild accepts null, so the error path need not ask whether the factory answered an
        // object.
        RetireChild(board);
        return;
    }
    // The factory can answer null with a clean status, which would otherwise put a null entry into
    // the list.
    if (board == nullptr) {
        SetObjectError(status, "Failed to create controller board object");
        return;
    }
    board->TakeBuiltMark();
    boards_.push_back(board);

    // Suppressed: the disks' conditions go onto the warning list without an event for each disk.
    // If a failed condition is outstanding, the single event below stands for them.
    VirtualDiskStateEvents(true);
    if (HasWarningCondition()) {
        ForwardControllerEvent(EventSeverity::kError, EventState::kProblemBegins,
                               "During initialization of the software for this controller, one "
                               "or more events were detected that place the controller in the "
                               "Warning State");
    }
    // Entries the board gathered before the agent came up are read and forwarded here, while no
    // poller competes for them.
    DrainEventLog();
    StartEventDetection();
    configurationChanged_ = 0;
    recordChanged_ = 1;
}

void CMOAgentController::ReadScalarFields() {
    CControllerHardware& hw = *hardware_;
    fields_.maxVirtualDisks = hw.GetMaxLogicalUnits();
    // The product is stored in eight bits: 4 channels give 60, and 17 channels give 255, the
    // largest count that fits.
    fields_.maxPhysicalDevices = static_cast<uint8_t>(hw.GetChannelCount() * kTargetsPerChannel);
    fields_.stripeWidthOverride = 0;
    fields_.maxStripeWidthRaid0 = hw.GetMaxDrivesForLevel(0);
    fields_.maxStripeWidthRaid1 = hw.GetMaxDrivesForLevel(1);
    fields_.maxStripeWidthRaid5 = hw.GetMaxDrivesForLevel(5);
    // The logical units less one; a board that reports none offers none.
    fields_.maxRaid0PlusStripes = hw.GetMaxLogicalUnits() == 0 ? 0 : hw.GetMaxVirtualDisks();
    channelCount_ = static_cast<uint8_t>(hw.GetChannelCount());
    fields_.reservedValue = 0;
    fields_.maxVirtualDiskSize = 0xFFFFFFFF;
    fields_.partitioningSupported = hw.GetReservedValue();
    fields_.alarmSounding = static_cast<uint32_t>(hw.IsAlarmSounding());
    fields_.allocationUnit = hw.GetMinimumCapacity();
    fields_.alarmEnabled = static_cast<uint32_t>(hw.IsAlarmEnabled());
    fields_.featureFlag1 = 1;
    fields_.batteryPresent = hw.HasBattery() ? 1 : 0;
}

// Sets the thresholds, arms the expiry timer, fills the battery fields and records a warning for a
// bad or expired battery. The order lets the fields show the board's state after the thresholds
// were written.
void CMOAgentController::InitializeBattery(CMOStatus& status) {
    if (fields_.batteryPresent != 1) {
        fields_.batteryBackupStatus = 1;
        fields_.batteryState = BatteryState::kNotPresent;
        return;
    }
    hw::BatteryInfo info;
    hardware_->GetBatteryInfo(info, status);
    if (status.IsOk()) {
        // Written only when needed: with bit 0 set and the threshold already 0x18 the board is
        // left alone, while a clear bit or any other threshold causes a write.
        if ((info.flags & 0x1) == 0 || info.writeThroughThreshold != kWriteThroughMinutes) {
            hardware_->SetBatteryThresholds(1, kWriteThroughMinutes, status);
            if (status.IsError()) {
                return;
            }
        }
        // Tests the flags as read before the write above; they are not read again in between.
        if (info.flags & 0x2) {
            hardware_->SetBatteryThresholds(0, 0, status);
            if (status.IsError()) {
                return;
            }
        }
        // Reached only after a successful read, since otherwise the expiry figure would mean
        // nothing.
        ArmBatteryTimer(info.secondsToExpiry);
    }
    // A failed battery read costs the battery fields only, never the controller.
    GetBatteryStatus(fields_.batteryState, fields_.initialCalibrationDate,
                     fields_.suggestedReplacementDate, fields_.batteryBackupStatus, status);
    // After a failed read the status still holds the error, so GetBatteryStatus has just set its
    // outputs to zero and empty. Clearing it lets the construction go on with those values.
    status.Clear();
    // The two conditions share a kind, and the identifiers 1 and 2 keep them apart on the warning
    // list. RemoveOwnCondition needs the same pair to take one off again.
    if (fields_.batteryState == BatteryState::kBad) {
        AddOwnCondition(WarningKind::kBattery, 1, kBatteryBadText);
    } else if (fields_.batteryState == BatteryState::kExpired) {
        AddOwnCondition(WarningKind::kBattery, 2, kBatteryExpiredAtStartText);
    }
}

void CMOAgentController::BuildRaidCapabilities() {
    // The board's limits are in units of half a kilobyte, so they are halved. Limits of 1, 128 and
    // 32 give a minimum of 0, raised to 1, a maximum of 64 and a default of 16. When the maximum
    // is 0 too, the minimum stays 0.
    auto stripes = [this](uint32_t level, RaidCapability& record) {
        const uint32_t minimum = hardware_->GetStripeLimitFirst(level) / 2;
        const uint32_t maximum = hardware_->GetStripeLimitSecond(level) / 2;
        record.minStripeSizeKb = maximum != 0 && minimum == 0 ? 1 : minimum;
        record.maxStripeSizeKb = maximum;
        record.defaultStripeSizeKb = hardware_->GetStripeLimitThird(level) / 2;
    };
    RaidCapability raid0{0, 2, fields_.maxStripeWidthRaid0, 0, 0};
    stripes(0, raid0);
    RaidCapability raid1{1, 2, fields_.maxStripeWidthRaid1, 1, 0};
    stripes(1, raid1);
    RaidCapability raid5{5, 3, fields_.maxStripeWidthRaid5, 1, 0};
    stripes(5, raid5);
    // The combined levels take the stripe width of the level they are built on, and their last
    // figure is the number of stripes they may span, which is 0 for the plain levels.
    RaidCapability raid10{0x101, 2, fields_.maxStripeWidthRaid1, 1, fields_.maxRaid0PlusStripes};
    RaidCapability raid50{0x105, 3, fields_.maxStripeWidthRaid5, 1, fields_.maxRaid0PlusStripes};
    stripes(5, raid50);
    fields_.raidCapabilities = {raid0, raid1, raid5, raid10, raid50};
    // This entry is appended after the assignment that replaces the whole list, so it is present
    // only while the board is in this mode.
    if (hardware_->IsExplicitJbodMode()) {
        fields_.raidCapabilities.push_back({0xF000, 1, 1, 0, 0});
    }
}

uint32_t CMOAgentController::TableChannelCount() const {
    // The channel tables have kMaxChannels entries and are indexed by channel number, so a larger
    // count from the board must not reach the loops over them.
    return std::min<uint32_t>(channelCount_, kMaxChannels);
}

void CMOAgentController::ReadChannelTables() {
    if (channelCount_ > kMaxChannels) {
        LogSubsystemLine(FormatText("The controller reports %" PRIu32
                                    " channels; only the first 4 are managed",
                                    channelCount_));
    }
    const uint32_t count = TableChannelCount();
    for (uint32_t channel = 0; channel < count; ++channel) {
        uint8_t speed = 0;
        // A speed that cannot be read is stored as 0.
        channelMaxTransferRate_[channel] =
            hardware_->GetChannelSyncSpeed(channel, speed) ? speed : 0;
        // Codes 1 and 2 change places on the way into the table, 3 stays 3 and anything else
        // becomes 0.
        switch (hardware_->GetChannelTermination(channel)) {
            case 1:
                channelBusType_[channel] = 2;
                break;
            case 2:
                channelBusType_[channel] = 1;
                break;
            case 3:
                channelBusType_[channel] = 3;
                break;
            default:
                channelBusType_[channel] = 0;
                break;
        }
        channelBusWidth_[channel] = hardware_->GetChannelFlagBit6(channel) == 1 ? 2 : 1;
    }
}

void CMOAgentController::DrainEventLog() {
    // A pass ends the drain when the read fails or brings no entries. The status is local to the
    // pass, so the caller does not learn of a failure.
    for (int pass = 0; pass < kMaxDrainPasses; ++pass) {
        CMOStatus status;
        uint32_t count = 0;
        std::unique_ptr<uint8_t[]> entries = hardware_->ReadEventLogEntries(count, status);
        if (status.IsError() || entries == nullptr || count == 0) {
            return;
        }
        // The result is not looked at: entries that could not be written to the binary log are
        // still turned into events.
        hardware_->SubmitToBinaryLog(entries.get(), count, status);
        ControllerEventText(entries.get(), count, false);
    }
}

void CMOAgentController::StartEventDetection() {
    // An existing poller means that a start was attempted before. This holds after a failed thread
    // start too, so a second call does not try again.
    if (poller_ != nullptr) {
        return;
    }
    poller_ = std::make_unique<CEventLogPoller>(*this);
    pollerThread_ = CMOThread::Create(poller_.get());
    // Set only when the thread really runs, because DisableEventDetection takes the flag as its
    // reason to abort the wait and join the thread.
    if (pollerThread_ != nullptr && pollerThread_->Start() == CMOThread::kStarted) {
        eventDetectionActive_ = 1;
    }
}

// Stops the poller and waits for its thread. The caller must not hold the controller's lock: the
// poller takes it while it recovers from a failed wait, and the join would then not end.
void CMOAgentController::DisableEventDetection() {
    if (eventDetectionActive_ == 0 || hardware_ == nullptr) {
        return;
    }
    {
        // A poller that has not attached yet will not; one that has is reached by the abort.
        std::lock_guard<std::mutex> hold(pollerStart_);
        detectionDisabled_ = true;
    }
    // The poller can be in one of two places: pausing between attempts, where the notification
    // reaches it, or waiting for log entries, where the abort below does. Both are needed before
    // the join.
    pollerWake_.notify_all();
    CMOStatus status;
    hardware_->AbortEventWait(status);
    if (pollerThread_ != nullptr) {
        pollerThread_->Wait();
    }
    eventDetectionActive_ = 0;
}

// Decides what a failed wait means: true makes the poller attach and wait again, false ends its
// thread. An aborted wait, or detection being disabled during a pause, gives false.
bool CMOAgentController::RecoverFromFailedWait() {
    if (hardware_->IsEventWaitAborted()) {
        return false;
    }
    {
        ControllerLockGuard hold(*this);
        CMOStatus probe;
        // Reading the controller's information is the probe that tells a failed wait from a lost
        // board.
        hardware_->LoadControllerInfo(probe);
        if (probe.IsOk()) {
            // The board answers: only the wait or the read failed.
            return PauseUnlessDisabled(kFailedWaitPause);
        }
        // From here GetWarningStateCode answers 2, so the flag is set before the boards' states
        // are published.
        boardLost_ = true;
        PublishBoardStates();
    }
    LogSubsystemLine(kBoardLostText);
    // The pauses run 500, 1000, 2000, 4000 and 8000 milliseconds and then stay at 8000. The first
    // attempt also comes after a pause, and the loop goes on until the board is back or detection
    // is disabled.
    for (std::chrono::milliseconds pause = kFirstReconnectPause;;
         pause = std::min(pause * 2, kLongestReconnectPause)) {
        if (!PauseUnlessDisabled(pause)) {
            return false;
        }
        // Asked first without the controller's lock: a board that hangs would hold it up for
        // as long as the pass-through waits for it.
        if (hardware_->AnswersAgain() && ReconnectBoard()) {
            LogSubsystemLine(kBoardBackText);
            return true;
        }
    }
}

// Answers true when the pause ran its full length and false when detection was disabled, which
// also cuts the pause short. It waits on pollerStart_, the mutex under which the flag is set, so a
// notification cannot slip in between the test and the wait.
bool CMOAgentController::PauseUnlessDisabled(std::chrono::milliseconds pause) {
    CMOClock& clock = agentImpl_ != nullptr ? agentImpl_->GetServiceClock() : CMOClock::System();
    std::unique_lock<std::mutex> hold(pollerStart_);
    return !clock.WaitFor(hold, pollerWake_, pause, [this] { return detectionDisabled_; });
}

bool CMOAgentController::ReconnectBoard() {
    ControllerLockGuard hold(*this);
    CMOStatus status;
    std::string explanation;
    hardware_->Reconnect(explanation, status, resetTimers_.get());
    if (status.IsError()) {
        // boardLost_ is still set here, so the caller simply pauses and tries again.
        return false;
    }
    // Everything is read again and the whole controller published: the board may have come back
    // with another configuration than the one it left with.
    boardLost_ = false;
    // The flag is lowered first because a state code asked for during the refresh would otherwise
    // still be 2. If the refresh fails, the flag is raised again and the reconnect loop continues.
    Refresh(1, status);
    boardLost_ = status.IsError();
    return !boardLost_;
}

// --- Battery timer ----------------------------------------------------------------------

void CMOAgentController::ArmBatteryTimer(uint32_t secondsToExpiry) {
    // An id of 0 stands for no timer, and RemoveBatteryTimer goes by it.
    if (secondsToExpiry == 0 || agentImpl_ == nullptr) {
        batteryTimerId_ = 0;
        return;
    }
    WatchdogEntry entry;
    // The update runs a little after the expiry, so that the battery is past its date when it is
    // read: 86400 seconds arm the timer for 86520. The sum is formed in 64 bits so that a very
    // large expiry cannot wrap to a short one.
    entry.remaining = SaturateToU32(uint64_t{secondsToExpiry} + kBatteryTimerMargin);
    entry.callback = ControllerUpdateCallback;
    // The pointer travels as an integer, so it is first converted to the base class: the callback
    // must turn it back into exactly the type it was made from.
    entry.data[0] = reinterpret_cast<std::uintptr_t>(static_cast<CMOController*>(this));
    entry.context = 1;
    uint32_t id = 0;
    // When the watchdog refuses the entry, 0 is stored and there is nothing to remove later.
    batteryTimerId_ = agentImpl_->AddWatchdogEntry(entry, id) == 1 ? id : 0;
}

void CMOAgentController::RemoveBatteryTimer(bool waitForCallback) {
    uint32_t id = 0;
    {
        // The id is the lock's; a caller that waits for the callback does not hold the lock.
        ControllerLockGuard hold(*this);
        // Reading and clearing the id in one step under the lock means that of two callers only
        // one removes the entry.
        id = std::exchange(batteryTimerId_, 0);
    }
    if (id != 0 && agentImpl_ != nullptr) {
        agentImpl_->RemoveWatchdogEntry(id, waitForCallback);
    }
}

// Forgets the id without touching the watchdog, unlike RemoveBatteryTimer. A RemoveBatteryTimer
// that follows finds 0 and does nothing.
void CMOAgentController::ClearUpdateEntry() {
    ControllerLockGuard hold(*this);
    batteryTimerId_ = 0;
}

// --- Configuration lock and requester ----------------------------------------------------

bool CMOAgentController::IsLockedBy(const std::string& system, const std::string& user) const {
    // This method and the ones after it, down to CheckConfigLock, pass straight on to configLock_,
    // which keeps both the lock's owner and the current requester. None of them takes the
    // controller's lock itself.
    return configLock_.IsLockedBy(system, user);
}

uint32_t CMOAgentController::AcquireConfigLock(const std::string& system, const std::string& user,
                                               CMOStatus& status) {
    return configLock_.Acquire(system, user, status);
}

void CMOAgentController::ReleaseConfigLock(const std::string& system, const std::string& user,
                                           CMOStatus& status) {
    configLock_.Release(system, user, status);
}

uint32_t CMOAgentController::GetLockOwner(std::string& system, std::string& user,
                                          CMOStatus& status) {
    return configLock_.GetLockOwner(system, user, status);
}

bool CMOAgentController::IsLockHeld() {
    return configLock_.IsLocked();
}

void CMOAgentController::SetRequester(const std::string& system, const std::string& user) {
    configLock_.SetRequester(system, user);
}

void CMOAgentController::ClearRequester() {
    configLock_.ClearRequester();
}

std::string CMOAgentController::GetRequesterSystem() const {
    return configLock_.GetRequesterSystem();
}

std::string CMOAgentController::GetRequesterUser() const {
    return configLock_.GetRequesterUser();
}

bool CMOAgentController::IsRequesterIdentified() const {
    return configLock_.IsRequesterIdentified();
}

void CMOAgentController::RequireConfigLock(CMOStatus& status) {
    configLock_.RequireConfigLock(status);
}

void CMOAgentController::CheckConfigLock(CMOStatus& status) {
    configLock_.CheckConfigLock(status);
}

// --- Command timers ----------------------------------------------------------------------

uint32_t CMOAgentController::ArmCommandTimer(uint32_t seconds, const std::string& text,
                                             uint32_t* outId) {
    return timers_.ArmCommandTimer(seconds, text, outId);
}

uint32_t CMOAgentController::DisarmCommandTimer(uint32_t* id) {
    return timers_.DisarmCommandTimer(id);
}

// --- Child objects -----------------------------------------------------------------------

void CMOAgentController::RetireChild(CMOObject* child) {
    // Null is accepted so that error paths can pass on whatever the factory answered.
    if (child == nullptr) {
        return;
    }
    // Retire comes before the disposal because a reference held elsewhere can keep the object
    // alive afterwards. A controller board matches none of the three classes and is just disposed
    // of.
    if (auto* device = dynamic_cast<CMOAgentPhyDevice*>(child)) {
        device->Retire();
    } else if (auto* disk = dynamic_cast<CMOAgentLogDrive*>(child)) {
        disk->Retire();
    } else if (auto* group = dynamic_cast<CMOAgentDriveGroup*>(child)) {
        group->Retire();
    }
    DisposeManagedObject(child);
}

std::vector<CMOAgentPhyDevice*> CMOAgentController::BuildPhysicalDevices(CMOStatus& status) {
    std::vector<CMOAgentPhyDevice*> made;
    if (status.IsError()) {
        return made;
    }
    // Works in two passes: the first gathers addresses that have no object yet and whose device
    // type is 0, 1 or 5, the second makes the objects. A later call thus yields only what is new.
    std::vector<hw::DeviceAddress> addresses;
    for (const hw::DeviceAddress& address : hardware_->GetDriveGroupOfArrayMembers()) {
        CMOPhyDevice* known =
            FindPhysicalDevice(address.channel, address.target, address.lun, status);
        if (status.IsError()) {
            return made;
        }
        if (known != nullptr) {
            continue;
        }
        const uint32_t type = hardware_->GetDeviceType(address);
        if (type == 0 || type == 1 || type == 5) {
            addresses.push_back(address);
        }
    }
    for (const hw::DeviceAddress& address : addresses) {
        CMOAgentPhyDevice* device = children_.MakePhysicalDevice(
            *this, hardware_.get(), address.channel, address.target, address.lun, status);
        if (status.IsError()) {
            RetireChild(device);
            // The hardware is asked whether the device has gone in the meantime. If so, the error
            // is dropped and the loop goes on; otherwise it stays in the status and the caller
            // still gets the devices made so far.
            if (!hardware_->IsDeviceMissing(address)) {
                return made;
            }
            // A device the board lost meanwhile is left out.
            status.Clear();
            continue;
        }
        if (device == nullptr) {
            SetObjectError(status, "Failed to create physical device object");
            return made;
        }
        made.push_back(device);
    }
    return made;
}

// Answers the tags that the board uses and the controller has no disk for: with tags 0, 1 and 2 on
// the board and disks 0 and 2 listed, the answer is 1.
std::vector<uint32_t> CMOAgentController::NewVirtualDiskNumbers(CMOStatus& status) {
    std::vector<uint32_t> numbers;
    if (status.IsError()) {
        return numbers;
    }
    for (uint32_t tag : hardware_->GetUsedLogicalIds()) {
        CMOLogDrive* known = FindVirtualDisk(tag, status);
        if (status.IsError()) {
            // An empty list, not a partial one, so that a caller does not act on half a
            // comparison.
            return {};
        }
        if (known == nullptr) {
            numbers.push_back(tag);
        }
    }
    return numbers;
}

// Gives a new disk a name from its address when it has one, such as "Unknown(0,3,0)" for channel
// 0, target 3 and lun 0, and otherwise from its tag, such as "Unknown7".
std::string CMOAgentController::VirtualDiskName(uint32_t number) const {
    hw::DeviceAddress address;
    if (hardware_->GetArrayAddress(number, address) && !address.IsNone()) {
        char text[64];
        std::snprintf(text, sizeof text, "Unknown(%d,%d,%d)", address.channel, address.target,
                      address.lun);
        return text;
    }
    // Tags are 32-bit: written unsigned, the same text as "%d" for every tag below 2^31.
    return FormatText("Unknown%" PRIu32, number);
}

std::vector<CMOAgentLogDrive*> CMOAgentController::BuildVirtualDisks(CMOStatus& status) {
    std::vector<CMOAgentLogDrive*> made;
    // When this fails the list is empty and the error stays in the status, so the loop makes
    // nothing.
    const std::vector<uint32_t> numbers = NewVirtualDiskNumbers(status);
    for (uint32_t number : numbers) {
        if (status.IsError()) {
            break;
        }
        CMOAgentLogDrive* disk = children_.MakeVirtualDisk(
            *this, hardware_.get(), number, VirtualDiskName(number), "Unknown", status);
        // The disk that failed is retired, while those made before it are still answered, and the
        // caller lists them.
        if (status.IsError()) {
            RetireChild(disk);
            break;
        }
        if (disk == nullptr) {
            SetObjectError(status, "Failed to create virtual disk object");
            break;
        }
        made.push_back(disk);
    }
    return made;
}

std::string CMOAgentController::DriveGroupName(uint32_t groupId, CMOStatus& status) {
    if (status.IsError()) {
        return {};
    }
    return FormatText("DevGrp_%" PRIu32, groupId);
}

// Null has two meanings: no such group, or a group whose number could not be read. Callers have to
// test the status before they take null for an unknown id.
CMODriveGroup* CMOAgentController::FindDriveGroupById(uint32_t groupId, CMOStatus& status) {
    if (status.IsError()) {
        return nullptr;
    }
    for (CMODriveGroup* group : driveGroups_) {
        const uint32_t number = group->GetNumber(status);
        if (status.IsError()) {
            return nullptr;
        }
        if (number == groupId) {
            return group;
        }
    }
    return nullptr;
}

std::vector<CMOAgentDriveGroup*> CMOAgentController::BuildDriveGroups(CMOStatus& status) {
    std::vector<CMOAgentDriveGroup*> made;
    if (status.IsError()) {
        return made;
    }
    std::vector<uint32_t> ids;
    for (uint32_t id : hardware_->GetDriveGroupIds()) {
        CMODriveGroup* known = FindDriveGroupById(id, status);
        if (status.IsError()) {
            return made;
        }
        if (known == nullptr) {
            ids.push_back(id);
        }
    }
    for (uint32_t id : ids) {
        const std::string name = DriveGroupName(id, status);
        CMOAgentDriveGroup* group =
            children_.MakeDriveGroup(*this, hardware_.get(), id, name, status);
        if (status.IsError()) {
            RetireChild(group);
            break;
        }
        // A null group with a clean status is left out without an error, whereas a null disk or
        // device sets one.
        if (group != nullptr) {
            made.push_back(group);
        }
    }
    return made;
}

uint32_t CMOAgentController::RegenerateObjects(ResultPairList& results, CMOStatus& status) {
    // Adds objects for disks and groups the board has and the controller lacks, then links the two
    // sides. It answers 1 when something was added and linked; 0 covers both nothing new and a
    // failure, which the status tells apart.
    if (status.IsError()) {
        return 0;
    }
    const std::vector<uint32_t> numbers = NewVirtualDiskNumbers(status);
    if (status.IsError()) {
        return 0;
    }
    // The hardware is told before the new objects are built. The notice has a status of its own,
    // so its failure does not stop the build.
    if (!numbers.empty()) {
        CMOStatus notice;
        NotifyConfigurationChange(notice);
    }
    // What the builds made goes into the lists even when a later step fails.
    const std::vector<CMOAgentDriveGroup*> groups = BuildDriveGroups(status);
    driveGroups_.insert(driveGroups_.end(), groups.begin(), groups.end());
    if (status.IsError()) {
        return 0;
    }
    const std::vector<CMOAgentLogDrive*> disks = BuildVirtualDisks(status);
    virtualDisks_.insert(virtualDisks_.end(), disks.begin(), disks.end());
    if (status.IsError()) {
        return 0;
    }
    // Returns before the list is cleared, so the caller's pairs stay as they were when nothing is
    // new.
    if (groups.empty() && disks.empty()) {
        return 0;
    }
    results.clear();
    for (CMOAgentLogDrive* disk : disks) {
        // A disk that cannot be read does not fail the call: it is listed with number 0 or state
        // 8. The error of the number read is cleared so that the state is still asked for.
        CMOStatus read;
        ResultPair pair;
        pair.virtualDiskNumber = disk->GetNumber(read);
        if (read.IsError()) {
            pair.virtualDiskNumber = 0;
            read.Clear();
        }
        pair.virtualDiskState = disk->GetState(read);
        if (read.IsError()) {
            pair.virtualDiskState = 8;
        }
        results.push_back(pair);
    }
    // Linking waits until both lists hold the new objects, since FindDriveGroupById searches
    // driveGroups_ and would miss a group that is not listed yet.
    for (CMOAgentDriveGroup* group : groups) {
        group->BuildVirtualDiskList(status);
        if (status.IsError()) {
            return 0;
        }
    }
    for (CMOAgentLogDrive* disk : disks) {
        disk->LinkDriveGroups(status);
        if (status.IsError()) {
            return 0;
        }
    }
    return 1;
}

// --- Controller events --------------------------------------------------------------------

void CMOAgentController::LogSubsystemLine(const std::string& text) {
    if (agentImpl_ != nullptr) {
        agentImpl_->Log("Subsystem " + fields_.name + " : " + text);
    }
}

void CMOAgentController::Forward(ControllerEvent event) {
    if (agentImpl_ != nullptr) {
        agentImpl_->ForwardEvent(event);
    }
}

void CMOAgentController::ForwardControllerEvent(uint32_t severity, uint32_t state,
                                                const std::string& text) {
    ControllerEvent event;
    event.subsystemName = fields_.name;
    // Taken at the moment the event is made, so a condition has to be added or removed before the
    // event that reports it.
    event.warningFlag = HasWarningCondition() ? 1 : 0;
    event.type = EventType::kController;
    event.severity = severity;
    event.state = state;
    event.text = text;
    Forward(std::move(event));
}

// The condition is passed by reference because a look-up fills it in: VirtualDiskStateEvents reads
// the recorded state from it afterwards. The answer is 1 or 0 as the list reports it.
uint32_t CMOAgentController::TrackWarningCondition(WarningCondition& condition,
                                                   CWarningConditionList::Operation operation) {
    // Adding a failed condition is logged here, so callers that add one need no log line of their
    // own.
    if (operation == CWarningConditionList::Operation::kAdd &&
        condition.state == WarningState::kFailed) {
        LogSubsystemLine("Qolm Warning - Controller Event : " + condition.text);
    }
    return warnings_.Track(condition, operation) ? 1 : 0;
}

void CMOAgentController::AddOwnCondition(uint32_t kind, uint32_t identifier,
                                         const std::string& text) {
    WarningCondition condition;
    condition.kind = kind;
    condition.identifier = identifier;
    condition.state = WarningState::kFailed;
    condition.text = text;
    TrackWarningCondition(condition, CWarningConditionList::Operation::kAdd);
}

void CMOAgentController::RemoveOwnCondition(uint32_t kind, uint32_t identifier) {
    // Kind and identifier are enough to name the entry; state and text are left at their defaults.
    WarningCondition condition;
    condition.kind = kind;
    condition.identifier = identifier;
    TrackWarningCondition(condition, CWarningConditionList::Operation::kRemove);
}

bool CMOAgentController::HasWarningCondition() const {
    return warnings_.HasFailedCondition();
}

uint32_t CMOAgentController::GetWarningStateCode() {
    // A lost board outranks any warning condition, because the conditions on the list date from
    // the time when it still answered.
    if (boardLost_) {
        return 2;
    }
    return HasWarningCondition() ? 3 : 0;
}

std::vector<std::string> CMOAgentController::GetWarningList(CMOStatus& status) {
    if (status.IsError()) {
        return {};
    }
    return warnings_.FailedTexts();
}

void CMOAgentController::GetBatteryStatus(uint32_t& batteryState, std::string& calibrationDate,
                                          std::string& replacementDate, uint32_t& backupStatus,
                                          CMOStatus& status) {
    // The outputs are reset before the status is tested, so an early return leaves zeros and empty
    // dates, not old values. InitializeBattery relies on this after a failed read.
    batteryState = 0;
    backupStatus = 0;
    calibrationDate.clear();
    replacementDate.clear();
    if (status.IsError()) {
        return;
    }
    hw::BatteryInfo info;
    hardware_->GetBatteryInfo(info, status);
    if (status.IsError()) {
        return;
    }
    const BatteryStatusFigures figures =
        BatteryStatusFromCode(info.stateCode, info.holdUpValue, info.writeThroughThreshold);
    batteryState = figures.batteryState;
    backupStatus = figures.backupStatus;
    // With a state code of 0 the dates stay empty, even if the board delivered some.
    if (info.stateCode != 0) {
        calibrationDate = info.installDate;
        replacementDate = info.expiryDate;
    }
}

bool CMOAgentController::ControllerEventText(const uint8_t* log, size_t length, bool suppress) {
    std::vector<ControllerEvent> events;
    // The log is scanned even when suppressed: the answer tells whether entries were recognised,
    // and only the forwarding is left out.
    const bool recognised = ScanControllerEvents(log, length, events);
    if (!suppress) {
        for (ControllerEvent& event : events) {
            Forward(std::move(event));
        }
    }
    return recognised;
}

bool CMOAgentController::ScanControllerEvents(const uint8_t* log, size_t length,
                                              std::vector<ControllerEvent>& events) {
    EventScanContext context;
    context.subsystemName = fields_.name;
    // Given as closures, so the flag and the battery state are fetched when the scan asks for
    // them, not once beforehand.
    context.warningFlag = [this] { return HasWarningCondition() ? 1u : 0u; };
    context.batteryState = [this] {
        uint32_t state = 0;
        uint32_t backup = 0;
        std::string first;
        std::string second;
        // A failed battery read is not passed on to the scan; the state is then simply 0.
        CMOStatus status;
        GetBatteryStatus(state, first, second, backup, status);
        return state;
    };
    return ScanEventLog(log, length, context, events);
}

// Compares each disk's state with the condition recorded for it and acts on a change, so a disk
// that stays failed is reported once and not at every update. Afterwards, conditions of disks the
// board no longer has are dropped.
void CMOAgentController::VirtualDiskStateEvents(bool suppress) {
    using Op = CWarningConditionList::Operation;
    for (CMOLogDrive* disk : virtualDisks_) {
        CMOStatus status;
        const uint32_t number = disk->GetNumber(status);
        const uint32_t state = disk->GetState(status);
        const std::string name = disk->GetName(status);
        // A disk that cannot be read is passed over, and its recorded condition stays as it is.
        if (status.IsError()) {
            continue;
        }
        WarningCondition found;
        found.kind = WarningKind::kVirtualDisk;
        found.identifier = number;
        // The look-up also fills in the recorded state, which the branches below compare with the
        // present one.
        const bool outstanding = TrackWarningCondition(found, Op::kLookUp) == 1;

        // The condition as it stands after this disk's step; none when nothing is due.
        std::optional<WarningCondition> due;
        // Works on a copy, since TrackWarningCondition may write to its argument and `found`
        // should stay as it was looked up.
        auto remove = [&] {
            WarningCondition removed = found;
            TrackWarningCondition(removed, Op::kRemove);
        };
        auto make = [&](uint32_t conditionState, std::string text, bool cameFromFailed) {
            WarningCondition c;
            c.kind = WarningKind::kVirtualDisk;
            c.identifier = number;
            c.state = conditionState;
            c.text = std::move(text);
            c.cameFromFailed = cameFromFailed;
            return c;
        };
        constexpr uint32_t kDiskFailed = 0;
        constexpr uint32_t kDiskReduced = 1;
        constexpr uint32_t kDiskGood = 2;
        constexpr uint32_t kDiskInitializing = 5;
        if (outstanding && found.state == WarningState::kFailed &&
            (state == kDiskReduced || state == kDiskGood)) {
            // A failed disk that now reports 1 has its failed entry replaced by a reduced one
            // marked as coming from failure; one that reports 2 just loses its entry. A failed
            // disk in state 5 enters no branch and keeps its condition.
            remove();
            if (state == kDiskReduced) {
                due = make(WarningState::kReduced, "Virtual disk " + name + " has become REDUCED",
                           true);
                TrackWarningCondition(*due, Op::kAdd);
            } else {
                due = make(WarningState::kCleared,
                           "Virtual disk " + name + " has returned to a GOOD or OPTIMAL state",
                           false);
            }
            LogSubsystemLine("Qolm Informational - Controller Event : " + due->text);
        } else if (outstanding && found.state == WarningState::kReduced &&
                   (state == kDiskFailed || state == kDiskGood || state == kDiskInitializing)) {
            // The old entry goes before a new one is added under the same kind and identifier. Of
            // the three outcomes only a failure adds an entry again; the other two leave the disk
            // without a condition.
            remove();
            if (state == kDiskFailed) {
                due = make(WarningState::kFailed, "Virtual disk " + name + " has FAILED", false);
                TrackWarningCondition(*due, Op::kAdd);
            } else if (state == kDiskGood) {
                due = make(WarningState::kCleared,
                           "Virtual disk " + name + " has returned to a GOOD or OPTIMAL state",
                           false);
            } else {
                due = make(WarningState::kCleared,
                           "Virtual disk " + name +
                               " is now being initialized due to a member being forced to the "
                               "GOOD state",
                           false);
            }
        } else if (!outstanding && (state == kDiskFailed || state == kDiskReduced)) {
            // The disk had no condition so far: states 0 and 1 open one, and any other state
            // leaves the list alone.
            due = state == kDiskFailed
                      ? make(WarningState::kFailed, "Virtual disk " + name + " has FAILED", false)
                      : make(WarningState::kReduced, "Virtual disk " + name + " has become REDUCED",
                             false);
            TrackWarningCondition(*due, Op::kAdd);
        }
        // Comes after the list was updated, so a suppressed change is recorded all the same and is
        // not reported as new by the next call.
        if (!due.has_value() || suppress) {
            continue;
        }
        ControllerEvent event;
        event.subsystemName = fields_.name;
        event.warningFlag = HasWarningCondition() ? 1 : 0;
        event.type = EventType::kVirtualDisk;
        // A separate status, so that an address that cannot be read costs the event its address
        // and not the event itself.
        CMOStatus address;
        if (disk->HasHostAddress(address)) {
            event.channel = disk->GetHostChannel(address);
            event.targetId = disk->GetHostTargetId(address);
            event.lun = disk->GetHostLun(address);
            if (address.IsOk()) {
                event.addressValidity = EventAddress::kAll;
            } else {
                // One of the three reads may have succeeded; all are reset so that the event does
                // not carry part of an address.
                event.channel = event.targetId = event.lun = 0;
            }
        }
        // A reduced disk counts as good news when it was failed before: the event is then
        // informational and clears the problem. A disk that went from good to reduced gives a
        // warning that begins one.
        if (due->state == WarningState::kFailed) {
            event.severity = EventSeverity::kError;
            event.state = EventState::kProblemBegins;
        } else if (due->state == WarningState::kCleared || due->cameFromFailed) {
            event.severity = EventSeverity::kInformational;
            event.state = EventState::kProblemCleared;
        } else {
            event.severity = EventSeverity::kWarning;
            event.state = EventState::kProblemBegins;
        }
        event.text = due->text;
        Forward(std::move(event));
    }

    // The closure tells whether the board still knows a disk number. The count covers failed
    // conditions that were dropped, so a deleted disk that was merely reduced brings no event.
    const uint32_t failedDeleted = warnings_.RemoveUnknownVirtualDisks([this](uint32_t number) {
        hw::ArrayRecord record;
        return hardware_->FindArrayOrJbod(number, record);
    });
    if (failedDeleted > 0) {
        const std::string text =
            failedDeleted == 1
                ? std::string("A failed virtual disk has been deleted")
                : FormatText("%" PRIu32 " failed drives have been deleted", failedDeleted);
        ControllerEvent event;
        event.subsystemName = fields_.name;
        // Read after the removal: if the deleted disk had the last failed condition, the event
        // already carries 0.
        event.warningFlag = HasWarningCondition() ? 1 : 0;
        event.type = EventType::kVirtualDisk;
        event.severity = EventSeverity::kInformational;
        event.state = EventState::kProblemCleared;
        event.text = text;
        // Forwarded also when suppressed: the deletion is news at any time.
        Forward(std::move(event));
        LogSubsystemLine("Qolm Informational - Controller Event : " + text);
    }
}

uint32_t CMOAgentController::TrackConfigurationActivity(const uint8_t* log, size_t length) {
    // The leading :: selects the free function; without it the name would find this method and the
    // call would not match.
    return ::TrackConfigurationActivity(log, length, configurationActivity_) ? 1 : 0;
}

void CMOAgentController::NotifyConfigurationChange(CMOStatus& status) {
    // With an error already in the status the hardware is not told.
    if (status.IsOk()) {
        hardware_->NotifyConfigurationChange(status);
    }
}
