#include "model/MOSocketLogDriveProxy.h"

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/Controller.h"
#include "model/DriveGroup.h"
#include "model/MOSocketAgentProxy.h"
#include "model/ProxyCommand.h"

namespace {
constexpr uint32_t kMethodReconstructPercent = 400;
constexpr uint32_t kMethodParityCheckPercent = 401;
constexpr uint32_t kMethodInitializePercent = 402;
constexpr uint32_t kMethodParityCheckErrors = 417;

uint32_t ReadInteger(CMOWireReader& in) {
    return static_cast<uint32_t>(in.ReadI32());
}
}  // namespace

CMOSocketLogDriveProxy::CMOSocketLogDriveProxy(CMOSocketAgentProxy* agent,
                                               CMOController* controller,
                                               const std::string& reference)
    : CMOLogDrive(agent, controller), agent_(agent) {
    RegisterProxyWith(agent_, reference, *this);
}

CMOSocketLogDriveProxy::~CMOSocketLogDriveProxy() {
    UnregisterProxyFrom(agent_, *this);
}

CMOObject* CMOSocketLogDriveProxy::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOLogDrive::CastTo(typeId);
}

void CMOSocketLogDriveProxy::ReadFrom(CMOWireReader& reader) {
    ReadLinkedRecord<LogDriveRecord>(*this, agent_, controller_, reader);
}

bool CMOSocketLogDriveProxy::CheckLinks(const LogDriveRecord& record,
                                        const ReferenceFamily& familyOf) {
    for (const std::string& group : record.driveGroups) {
        if (familyOf(group) != MOTypeId::kDriveGroup) {
            return false;
        }
    }
    return true;
}

void CMOSocketLogDriveProxy::Apply(const LogDriveRecord& record, const ReferenceProxy& find) {
    SetValid(true);
    refreshTime_ = record.refreshTime;
    number_ = record.number;
    hasHostAddress_ = record.hasHostAddress;
    hostChannel_ = record.hostChannel;
    hostTargetId_ = record.hostTargetId;
    hostLun_ = record.hostLun;
    name_ = record.name;
    raidLevel_ = record.raidLevel;
    capacity_ = record.capacity;
    stripSize_ = record.stripSize;
    redundant_ = record.redundant;
    state_ = record.state;
    rebuildActive_ = record.rebuildActive;
    initializeActive_ = record.initializeActive;
    parityCheckActive_ = record.parityCheckActive;
    initialized_ = record.initialized;
    readCacheEnabled_ = record.readCacheEnabled;
    parityCheckKind_ = record.parityCheckKind;
    writeCachePolicy_ = record.writeCachePolicy;
    readCachePolicy_ = record.readCachePolicy;
    locateActive_ = record.locateActive;
    rebuildRate_ = record.rebuildRate;
    methodPrivileges_ = record.privileges;
    driveGroups_.clear();
    for (const std::string& group : record.driveGroups) {
        if (auto* proxy = dynamic_cast<CMODriveGroup*>(find(group)); proxy != nullptr) {
            driveGroups_.push_back(proxy);
        }
    }
}

void CMOSocketLogDriveProxy::Forget(CMOObject* gone) {
    std::erase_if(driveGroups_, [gone](CMODriveGroup* group) { return group == gone; });
}

void CMOSocketLogDriveProxy::Detach() {
    SetValid(false);
    driveGroups_.clear();
    controller_ = nullptr;
    parentController_ = nullptr;
}

uint8_t CMOSocketLogDriveProxy::PercentCommand(uint32_t methodId, CMOStatus& status) {
    return RunProxyCommand<uint8_t>(
        agent_, *this, methodId, LookUpPrivilege(*this, methodId), status, 0, [](CMOWireWriter&) {},
        [](CMOWireReader& in) { return static_cast<uint8_t>(in.ReadU32() & 0xFFu); });
}

uint8_t CMOSocketLogDriveProxy::GetReconstructPercent(CMOStatus& status) {
    return PercentCommand(kMethodReconstructPercent, status);
}

uint8_t CMOSocketLogDriveProxy::GetParityCheckPercent(CMOStatus& status) {
    return PercentCommand(kMethodParityCheckPercent, status);
}

uint8_t CMOSocketLogDriveProxy::GetInitializePercent(CMOStatus& status) {
    return PercentCommand(kMethodInitializePercent, status);
}

uint32_t CMOSocketLogDriveProxy::GetParityCheckErrors(CMOStatus& status) {
    return RunProxyCommand<uint32_t>(
        agent_, *this, kMethodParityCheckErrors, LookUpPrivilege(*this, kMethodParityCheckErrors),
        status, 0, [](CMOWireWriter&) {}, ReadInteger);
}

uint32_t CMOSocketLogDriveProxy::StartParityCheck(CMOStatus& status, uint32_t repair) {
    return RunProxyCommand<uint32_t>(
        agent_, *this, kMethodStartParityCheck, LookUpPrivilege(*this, kMethodStartParityCheck),
        status, 0, [repair](CMOWireWriter& out) { out.WriteI32(static_cast<int32_t>(repair)); },
        ReadInteger);
}

uint32_t CMOSocketLogDriveProxy::StopParityCheck(CMOStatus& status) {
    return RunProxyCommand<uint32_t>(
        agent_, *this, kMethodStopParityCheck, LookUpPrivilege(*this, kMethodStopParityCheck),
        status, 0, [](CMOWireWriter&) {}, ReadInteger);
}

uint32_t CMOSocketLogDriveProxy::SetWriteCachePolicy(uint32_t policy, CMOStatus& status) {
    return RunProxyCommand<uint32_t>(
        agent_, *this, kMethodSetWriteCachePolicy,
        LookUpPrivilege(*this, kMethodSetWriteCachePolicy), status, policy,
        [policy](CMOWireWriter& out) { out.WriteU32(policy); },
        [](CMOWireReader& in) { return in.ReadU32(); });
}

void CMOSocketLogDriveProxy::SetRebuildRate(uint32_t rate, CMOStatus& status) {
    RunProxyCommand<int>(
        agent_, *this, kMethodSetRebuildRate, LookUpPrivilege(*this, kMethodSetRebuildRate), status,
        0, [rate](CMOWireWriter& out) { out.WriteU32(rate); }, [](CMOWireReader&) { return 0; });
}

uint32_t CMOSocketLogDriveProxy::Locate(uint32_t on, CMOStatus& status) {
    const uint32_t result = RunProxyCommand<uint32_t>(
        agent_, *this, kMethodLocateVirtualDisk, LookUpPrivilege(*this, kMethodLocateVirtualDisk),
        status, 0, [on](CMOWireWriter& out) { out.WriteI32(static_cast<int32_t>(on)); },
        ReadInteger);
    if (status.IsOk() && result == 1) {
        ControllerAccess access(controller_);
        locateActive_ = on == 1;
    }
    return result;
}
