/*
 * Mirrors one physical device: records from the agent replace its cached fields and its single
 * drive group link, and commands go out through RunScalarCommand. A record has to pass CheckLinks
 * before Apply, which overwrites the old state without checking again. The link is a raw pointer
 * that Forget or Detach must clear before its target is freed.
 */
#include "model/MOSocketPhyDeviceProxy.h"

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/Controller.h"
#include "model/DriveGroup.h"
#include "model/MOSocketAgentProxy.h"
#include "model/ProxyCommand.h"

CMOSocketPhyDeviceProxy::CMOSocketPhyDeviceProxy(CMOSocketAgentProxy* agent,
                                                 CMOController* controller,
                                                 const std::string& reference)
    : CMOPhyDevice(agent, controller), agent_(agent) {
    RegisterProxyWith(agent_, reference, *this);
}

CMOSocketPhyDeviceProxy::~CMOSocketPhyDeviceProxy() {
    UnregisterProxyFrom(agent_, *this);
}

CMOObject* CMOSocketPhyDeviceProxy::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOPhyDevice::CastTo(typeId);
}

void CMOSocketPhyDeviceProxy::ReadFrom(CMOWireReader& reader) {
    ReadLinkedRecord<PhyDeviceRecord>(*this, agent_, controller_, reader);
}

bool CMOSocketPhyDeviceProxy::CheckLinks(const PhyDeviceRecord& record,
                                         const ReferenceFamily& familyOf) {
    // The "no group" text is tested first, so familyOf is never asked about it.
    return IsNoDriveGroupReference(record.driveGroup) ||
           familyOf(record.driveGroup) == MOTypeId::kDriveGroup;
}

void CMOSocketPhyDeviceProxy::Apply(const PhyDeviceRecord& record, const ReferenceProxy& find) {
    SetValid(true);
    refreshTime_ = record.refreshTime;
    fields_ = record;
    // Assigned on each record, so a device that has left its group loses the old link.
    driveGroup_ = IsNoDriveGroupReference(record.driveGroup)
                      ? nullptr
                      : dynamic_cast<CMODriveGroup*>(find(record.driveGroup));
}

void CMOSocketPhyDeviceProxy::Forget(CMOObject* gone) {
    // Compares addresses only; a different proxy leaves the link as it is.
    if (driveGroup_ != nullptr && driveGroup_ == gone) {
        driveGroup_ = nullptr;
    }
}

void CMOSocketPhyDeviceProxy::Detach() {
    // The cached fields survive, and agent_ is kept for unregistering in the destructor.
    SetValid(false);
    driveGroup_ = nullptr;
    controller_ = nullptr;
    parentController_ = nullptr;
}

uint32_t CMOSocketPhyDeviceProxy::TerminateRebuild(CMOStatus& status) {
    return RunScalarCommand(agent_, *this, command::kTerminateRebuild, status);
}

uint32_t CMOSocketPhyDeviceProxy::Rebuild(CMOStatus& status) {
    return RunScalarCommand(agent_, *this, command::kRebuild, status);
}

uint32_t CMOSocketPhyDeviceProxy::SetState(uint32_t newState, CMOStatus& status) {
    // The new state goes into both trailing arguments, and fields_ is not written here.
    return RunScalarCommand(agent_, *this, command::kSetDeviceState, status, newState, newState);
}

uint32_t CMOSocketPhyDeviceProxy::Locate(uint32_t on, CMOStatus& status) {
    const uint32_t result = RunScalarCommand(agent_, *this, command::kLocateDevice, status, 0, on);
    // A failed status or any result but 1 leaves the cached flag alone. An `on` other than 1
    // stores false.
    if (status.IsOk() && result == 1) {
        ControllerAccess access(controller_);
        fields_.locateActive = on == 1;
    }
    return result;
}
