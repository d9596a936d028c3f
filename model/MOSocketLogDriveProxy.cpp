/*
 * Keeps one virtual disk's cached data in step with the agent's records and turns each command
 * into one RunScalarCommand call. ReadFrom hands the stream to ReadLinkedRecord; CheckLinks judges
 * a record without touching the proxy, and Apply then takes over a record that has passed. The
 * links to drive groups are raw pointers, so Forget must run before a linked group is freed, and
 * Detach before the controller goes away.
 */
#include "model/MOSocketLogDriveProxy.h"

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/Controller.h"
#include "model/DriveGroup.h"
#include "model/MOSocketAgentProxy.h"
#include "model/ProxyCommand.h"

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
    // An empty list passes, while one reference of another family refuses the whole record. The
    // answer is compared with the family's id, not with the proxy class's own kTypeId.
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
    fields_ = record;
    // Rebuilt in record order with repeats kept, because positions stand for stripes: a record
    // naming the first, second and first group again gives three links.
    driveGroups_.clear();
    for (const std::string& group : record.driveGroups) {
        if (auto* proxy = dynamic_cast<CMODriveGroup*>(find(group)); proxy != nullptr) {
            driveGroups_.push_back(proxy);
        }
    }
}

void CMOSocketLogDriveProxy::Forget(CMOObject* gone) {
    // Removes every occurrence, since one group can back several stripes.
    std::erase_if(driveGroups_, [gone](CMODriveGroup* group) { return group == gone; });
}

void CMOSocketLogDriveProxy::Detach() {
    // Only the validity and the links go: fields_ and refreshTime_ keep their last values, and
    // agent_ stays because the destructor still unregisters through it.
    SetValid(false);
    driveGroups_.clear();
    controller_ = nullptr;
    parentController_ = nullptr;
}

uint8_t CMOSocketLogDriveProxy::PercentCommand(const CommandRow& row, CMOStatus& status) {
    // The mask drops the higher bits, so 356 (0x164) comes back as 100 (0x64).
    return static_cast<uint8_t>(RunScalarCommand(agent_, *this, row, status) & 0xFFu);
}

uint8_t CMOSocketLogDriveProxy::GetReconstructPercent(CMOStatus& status) {
    return PercentCommand(command::kReconstructPercent, status);
}

uint8_t CMOSocketLogDriveProxy::GetParityCheckPercent(CMOStatus& status) {
    return PercentCommand(command::kParityCheckPercent, status);
}

uint8_t CMOSocketLogDriveProxy::GetInitializePercent(CMOStatus& status) {
    return PercentCommand(command::kInitializePercent, status);
}

uint32_t CMOSocketLogDriveProxy::GetParityCheckErrors(CMOStatus& status) {
    return RunScalarCommand(agent_, *this, command::kParityCheckErrors, status);
}

uint32_t CMOSocketLogDriveProxy::StartParityCheck(CMOStatus& status, uint32_t repair) {
    return RunScalarCommand(agent_, *this, command::kStartParityCheck, status, 0, repair);
}

uint32_t CMOSocketLogDriveProxy::StopParityCheck(CMOStatus& status) {
    return RunScalarCommand(agent_, *this, command::kStopParityCheck, status);
}

uint32_t CMOSocketLogDriveProxy::SetWriteCachePolicy(uint32_t policy, CMOStatus& status) {
    // Sends the policy in both trailing arguments and does not write fields_ itself.
    return RunScalarCommand(agent_, *this, command::kSetWriteCachePolicy, status, policy, policy);
}

void CMOSocketLogDriveProxy::SetRebuildRate(uint32_t rate, CMOStatus& status) {
    // The result is dropped, so status alone tells the caller how it went.
    RunScalarCommand(agent_, *this, command::kSetRebuildRate, status, 0, rate);
}

uint32_t CMOSocketLogDriveProxy::Locate(uint32_t on, CMOStatus& status) {
    const uint32_t result =
        RunScalarCommand(agent_, *this, command::kLocateVirtualDisk, status, 0, on);
    // The flag follows only a clean status with result 1, and only an `on` of exactly 1 sets it; 2
    // would clear it. The access object is taken after the command returns, so it is not held
    // while waiting.
    if (status.IsOk() && result == 1) {
        ControllerAccess access(controller_);
        fields_.locateActive = on == 1;
    }
    return result;
}
