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

void CMOClientController::AsyncUpdates(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    std::unique_lock<std::mutex> lock(messageLock_);
    for (;;) {
        if (aborted_) {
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
        wakePending_ = false;
    }
}

void CMOClientController::AbortAsyncUpdates(CMOStatus& status, uint32_t mode) {
    if (status.IsError()) {
        return;
    }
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
        return false;
    }
    text = std::move(agentMessages_.front());
    agentMessages_.pop_front();
    return true;
}

void CMOClientController::SetAgentMessagesEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(messageLock_);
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
            default:
                break;
        }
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
    CMOStatus own;
    SignalAsyncUpdate(kWakeMessage, own);
}

void CMOClientController::SetAgentShuttingDown() {
    {
        std::lock_guard<std::mutex> lock(messageLock_);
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
    SignalAsyncUpdate(kWakeUpdate, status);
}

void CMOClientController::ReadControllerRecord(CMOWireReader& reader, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    ControllerLockGuard guard(*this);
    if (reader.IsGood()) {
        ReadFrom(reader);
    }
    if (!reader.IsGood()) {
        status.SetError(MakeMalformedMessageError());
    }
    RevalidatePendingConfiguration();
}

void CMOClientController::RevalidatePendingConfiguration() {}

bool CMOClientController::SameVirtualDisk(CMOLogDrive* a, CMOLogDrive* b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    CMOStatus status;
    const uint32_t first = a->GetNumber(status);
    const uint32_t second = b->GetNumber(status);
    return status.IsOk() && first == second;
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
