/*
 * Keeps a controller's client-side state in step with the agent and lets one listener wait for
 * changes. An update enters through ApplyUpdate, is read under the controller lock, leads to a
 * fresh check of the pending configuration and then wakes AsyncUpdates by way of
 * SignalAsyncUpdate; texts and the shutdown notice take the same last step. Creating or deleting a
 * single disk is checked inside the access bracket and then passed to a virtual command that a
 * derived class has to provide. The flags and the text queue share messageLock_, which is not
 * recursive.
 */
#include "model/MOClientController.h"

#include <memory>

#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOSocketError.h"
#include "framework/MOWireReader.h"
#include "model/LogDrive.h"
#include "model/MOSocketAgentProxy.h"

namespace {
constexpr std::string_view kAbortedText = "AsyncUpdates function aborted by AbortAsyncUpdates";
}  // namespace

CMOClientController::CMOClientController(CMOSocketAgentProxy* agent)
    : CMOController(agent), agentProxy_(agent) {
    SetOwner(agent);
}

CMOClientController::~CMOClientController() = default;

CMOObject* CMOClientController::CastTo(uint32_t typeId) {
    if (typeId == kTypeId || typeId == MOTypeId::kObject) {
        return this;
    }
    return nullptr;
}

void CMOClientController::BeginAccess() {
    access_.Begin();
}

void CMOClientController::EndAccess() {
    access_.End();
}

bool CMOClientController::IsLockHeld() {
    return lockHeld_;
}

uint32_t CMOClientController::GetAccessLevel() {
    if (agentProxy_ == nullptr) {
        return kAccessNone;
    }
    const uint32_t level = agentProxy_->GetAccessLevel();
    if (level == kAccessFull && !IsConfigurationChangeAllowed()) {
        return kAccessViewOnly;
    }
    return level;
}

bool CMOClientController::IsPasswordEnabled() {
    return agentProxy_ != nullptr && agentProxy_->IsPasswordEnabled();
}

// Each pass looks at the abort, then the update flag, then the text queue, and sleeps only when
// all three are clear. Two updates before a call set one flag, so the first call returns and the
// next one waits. A queued text is not consumed here: until GetNextAgentMessage has emptied the
// queue, further calls return at once.
void CMOClientController::AsyncUpdates(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    std::unique_lock<std::mutex> lock(messageLock_);
    for (;;) {
        if (aborted_) {
            // Released before the error is built, since nothing else may be taken while the
            // message lock is held.
            lock.unlock();
            SetObjectError(status, kAbortedText);
            return;
        }
        if (updatePending_) {
            updatePending_ = false;
            return;
        }
        if (!agentMessages_.empty()) {
            return;  // the text stays queued for GetNextAgentMessage
        }
        wake_.wait(lock, [this] { return wakePending_; });
        // A wake left over from something already reported costs one more pass through the checks,
        // not a false report.
        wakePending_ = false;
    }
}

void CMOClientController::AbortAsyncUpdates(CMOStatus& status, uint32_t mode) {
    if (status.IsError()) {
        return;
    }
    // An abort stays in force after the waiting call has failed, so later calls fail as well until
    // mode 1 clears it.
    SignalAsyncUpdate(mode == 1 ? kWakeClearAbort : kWakeAbort, status);
}

bool CMOClientController::IsAgentShuttingDown(CMOStatus&) {
    std::lock_guard<std::mutex> lock(messageLock_);
    return agentShuttingDown_;
}

bool CMOClientController::GetNextAgentMessage(std::string& text, CMOStatus& status) {
    if (status.IsError()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(messageLock_);
    if (agentMessages_.empty()) {
        // `text` keeps its former value when the queue is empty.
        return false;
    }
    text = std::move(agentMessages_.front());
    agentMessages_.pop_front();
    return true;
}

void CMOClientController::SetAgentMessagesEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(messageLock_);
    // Disabling stops new texts only; those already queued can still be taken and still end a
    // wait.
    messagesEnabled_ = enabled;
}

void CMOClientController::SignalAsyncUpdate(uint32_t reason, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(messageLock_);
        switch (reason) {
            case kWakeUpdate:
            case kWakeShutdown:
                updatePending_ = true;
                break;
            case kWakeAbort:
                aborted_ = true;
                break;
            case kWakeClearAbort:
                aborted_ = false;
                break;
            // A queued text needs no flag of its own, because AsyncUpdates looks at the queue
            // itself.
            default:
                break;
        }
        // Set for each reason and under the lock, so a signal sent while the listener is between
        // two calls is not lost: its next wait finds the condition already true. Without it,
        // clearing an abort or queuing a text would not get past the wait's predicate.
        wakePending_ = true;
    }
    wake_.notify_all();
}

void CMOClientController::QueueAgentMessage(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(messageLock_);
        if (!messagesEnabled_) {
            return;
        }
        agentMessages_.push_back(text);
    }
    // The lock is given up first because SignalAsyncUpdate takes it again. The signal gets a
    // status of its own, as the caller passes none.
    CMOStatus own;
    SignalAsyncUpdate(kWakeMessage, own);
}

void CMOClientController::SetAgentShuttingDown() {
    {
        std::lock_guard<std::mutex> lock(messageLock_);
        // Set before the wake, so a listener that returns because of the shutdown already finds
        // IsAgentShuttingDown true.
        agentShuttingDown_ = true;
    }
    CMOStatus own;
    SignalAsyncUpdate(kWakeShutdown, own);
}

void CMOClientController::ApplyUpdate(CMOMessage& message, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    if (!IsValid()) {
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kObjectInvalid));
        return;
    }
    CMOWireReader& reader = message.InStream();
    reader.ReadString();  // the controller's own reference heads the record
    ReadControllerRecord(reader, status);
    // A record that could not be read leaves an error in the status, and the signal is then
    // skipped: the listener is not told of an update that failed.
    SignalAsyncUpdate(kWakeUpdate, status);
}

void CMOClientController::ReadControllerRecord(CMOWireReader& reader, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    ControllerLockGuard guard(*this);
    // A reader that failed earlier, for instance on the reference ApplyUpdate skips, is not read
    // any further and is reported below as malformed.
    if (reader.IsGood()) {
        ReadFrom(reader);
    }
    if (!reader.IsGood()) {
        status.SetError(MakeMalformedMessageError());
    }
    // Done after a failed read too, because ReadFrom may have changed part of the state before it
    // stopped. The guard is still held, so no reader sees new drive groups with an unchecked
    // pending configuration.
    RevalidatePendingConfiguration();
}

void CMOClientController::RevalidatePendingConfiguration() {
    pending_.RevalidatePendingConfiguration(driveGroups_);
}

uint32_t CMOClientController::GetFreeLogicalArrayCount(CMOStatus& status) {
    return pending_.GetFreeLogicalArrayCount(status);
}

bool CMOClientController::IsPendingConfigurationValid(CMOStatus& status) {
    return pending_.IsPendingConfigurationValid(status);
}

VirtualDiskRequest CMOClientController::AddPendingVirtualDisk(
    const PhyDeviceList& devices, uint32_t level, uint32_t writePolicy, uint32_t stripeSizeBytes,
    CMOStatus& status, uint32_t stripes, uint32_t sizeBlocks, uint32_t rebuildRate,
    uint32_t readPolicy) {
    return pending_.AddPendingVirtualDisk(devices, level, writePolicy, stripeSizeBytes, status,
                                          stripes, sizeBlocks, rebuildRate, readPolicy);
}

std::vector<VirtualDiskRequest> CMOClientController::GetPendingVirtualDisks(CMOStatus& status,
                                                                            uint32_t id) {
    return pending_.GetPendingVirtualDisks(status, id);
}

bool CMOClientController::DeletePendingVirtualDisk(uint32_t id, CMOStatus& status) {
    return pending_.DeletePendingVirtualDisk(id, status);
}

void CMOClientController::ClearPendingConfiguration(CMOStatus& status) {
    pending_.ClearPendingConfiguration(status);
}

ResultPairList CMOClientController::CommitPendingConfiguration(CMOStatus& status) {
    return pending_.CommitPendingConfiguration(status);
}

PendingDriveGroup* CMOClientController::FindPendingDriveGroup(CMOPhyDevice* device) {
    return pending_.FindPendingDriveGroup(device);
}

bool CMOClientController::SameVirtualDisk(CMOLogDrive* a, CMOLogDrive* b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    // A local status keeps a disk that cannot give its number from failing the caller's operation;
    // it merely counts as different.
    CMOStatus status;
    const uint32_t first = a->GetNumber(status);
    const uint32_t second = b->GetNumber(status);
    return status.IsOk() && first == second;
}

uint32_t CMOClientController::CreateVirtualDisk(const PhyDeviceList& devices, uint32_t level,
                                                uint32_t writePolicy, uint32_t stripeSizeBytes,
                                                CMOStatus& status, uint32_t stripes,
                                                uint32_t sizeBlocks, uint32_t rebuildRate,
                                                uint32_t readPolicy) {
    constexpr uint32_t kFailed = kDiskUnknown;
    if (status.IsError()) {
        return kFailed;
    }
    // A check that fails says why, unless the rule it asked has said so already.
    const auto refuse = [&status](std::string_view text) {
        if (status.IsOk()) {
            SetObjectError(status, text);
        }
        return kFailed;
    };
    VirtualDiskRequest request;
    {
        // The checks and the clearing share one bracket, so they all see the same controller
        // state. It closes before the command is sent, which lets agent updates in while the
        // command runs, unless the caller has a bracket of its own open.
        ControllerAccess access(this);
        if (!FindRaidCapability(level, nullptr, status)) {
            return refuse("Unsupported raid level specified");
        }
        if (!ValidateRaidParameters(devices, level, status, stripes, sizeBlocks)) {
            return refuse("Configuration specified is not valid");
        }
        // A single-disk level skips the policy, stripe size, rebuild rate and size checks. For the
        // other levels, a read policy or size of 0 is passed on unchecked, and rebuild rates from
        // 0 to 10 are accepted.
        if (level != kRaidSingle) {
            if (!IsWritePolicySupported(writePolicy, status)) {
                return refuse("Write Policy specified is not supported by the controller");
            }
            if (!IsStripeSizeSupported(level, stripeSizeBytes, status)) {
                return refuse("Stripe Size specified is not supported by the controller");
            }
            if (readPolicy != 0 && !IsReadPolicySupported(readPolicy, status)) {
                return refuse("Read Policy specified is not supported by the controller");
            }
            if (rebuildRate > 10) {
                return refuse("Rebuild rate specified is not in the acceptable range");
            }
            if (sizeBlocks != 0 && !ValidateSize(devices, level, sizeBlocks, status, stripes)) {
                return refuse(
                    "Virtual disk specified is not possible given the raid level and drives "
                    "specified");
            }
        }
        ClearPendingConfiguration(status);
        if (status.IsError()) {
            return kFailed;
        }
        const uint32_t count = SaturateToU32(devices.size());
        request.level = level;
        request.sizeBlocks = sizeBlocks;
        request.stripeSizeBytes = stripeSizeBytes;
        request.writePolicy = writePolicy;
        request.readPolicy = readPolicy;
        // With 6 devices and 2 stripes this gives 3 devices per stripe; with `stripes` 0 all 6
        // count as one group, while stripeCount is still sent as 0.
        request.devicesPerStripe = stripes == 0 ? count : count / stripes;
        request.stripeCount = stripes;
        request.rebuildRate = rebuildRate;
        request.devices = devices;
    }
    // A virtual call, so a derived class's command is the one that runs. One request was passed,
    // hence the first pair is the one answered; an empty list without an error counts as failure
    // too.
    const ResultPairList pairs = CreateConfiguration({request}, status);
    if (status.IsError() || pairs.empty()) {
        return kFailed;
    }
    return pairs.front().virtualDiskState;
}

void CMOClientController::DeleteVirtualDisk(CMOLogDrive* virtualDisk, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    {
        ControllerAccess access(this);
        if (virtualDisk == nullptr) {
            SetObjectError(status,
                           "Virtual disk object was not specified (pointer passed was NULL)");
            return;
        }
        bool known = false;
        // Disks are matched by number rather than by address, so an object from an earlier list
        // still finds its counterpart. That is why the object passed in must prove valid on its
        // own further down.
        for (CMOLogDrive* disk : GetVirtualDisks(status)) {
            if (SameVirtualDisk(disk, virtualDisk)) {
                known = true;
                break;
            }
        }
        if (status.IsError()) {
            return;
        }
        if (!known) {
            SetObjectError(status, "Virtual disk Object specified is not known by this controller");
            return;
        }
        if (!virtualDisk->IsValid()) {
            SetObjectError(status, "Virtual disk object specified is not valid");
            return;
        }
        ClearPendingConfiguration(status);
        if (status.IsError()) {
            return;
        }
    }
    DeleteVirtualDisks(LogDriveList{virtualDisk}, status);
}

// From here on, the commands set the not-supported error and return an empty or zero value. A
// derived class that talks to the agent has to override them, or the guarded commands above end in
// that error.
void CMOClientController::StartBatteryCalibration(CMOStatus& status) {
    ReportNotSupported(status);
}

void CMOClientController::Refresh(int, CMOStatus& status) {
    ReportNotSupported(status);
}

std::vector<std::string> CMOClientController::GetWarningList(CMOStatus& status) {
    ReportNotSupported(status);
    return {};
}

std::string CMOClientController::GetNextVirtualDiskName(CMOStatus& status) {
    ReportNotSupported(status);
    return {};
}

void CMOClientController::DeleteVirtualDisks(const LogDriveList&, CMOStatus& status) {
    ReportNotSupported(status);
}

void CMOClientController::ClearConfiguration(CMOStatus& status) {
    ReportNotSupported(status);
}

// The empty list matters less than the status: CreateVirtualDisk tests both and answers its
// failure value.
ResultPairList CMOClientController::CreateConfiguration(const std::vector<VirtualDiskRequest>&,
                                                        CMOStatus& status) {
    ReportNotSupported(status);
    return {};
}

uint32_t CMOClientController::ReservedNamedOperation1(const std::string&, CMOStatus& status) {
    ReportNotSupported(status);
    return 0;
}

uint32_t CMOClientController::ReservedNamedOperation2(const std::string&, CMOStatus& status) {
    ReportNotSupported(status);
    return 0;
}
