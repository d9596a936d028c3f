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
    return IsNoDriveGroupReference(record.driveGroup) ||
           familyOf(record.driveGroup) == MOTypeId::kDriveGroup;
}

void CMOSocketPhyDeviceProxy::Apply(const PhyDeviceRecord& record, const ReferenceProxy& find) {
    SetValid(true);
    refreshTime_ = record.refreshTime;
    channel_ = record.channel;
    targetId_ = record.targetId;
    lun_ = record.lun;
    capacity_ = record.capacity;
    state_ = record.state;
    deviceType_ = record.deviceType;
    configurableCapacity_ = record.configurableCapacity;
    blockSize_ = record.blockSize;
    transferRate_ = record.transferRate;
    vendorId_ = record.vendorId;
    productId_ = record.productId;
    serialNumber_ = record.serialNumber;
    firmwareRevision_ = record.firmwareRevision;
    auxiliaryText_ = record.auxiliaryText;
    relativeAddressing_ = record.relativeAddressing;
    wide32_ = record.wide32;
    wide16_ = record.wide16;
    synchronous_ = record.synchronous;
    linkedCommands_ = record.linkedCommands;
    commandQueuing_ = record.commandQueuing;
    softReset_ = record.softReset;
    ansiVersion_ = record.ansiVersion;
    removable_ = record.removable;
    busWidth_ = record.busWidth;
    locateActive_ = record.locateActive;
    methodPrivileges_ = record.privileges;
    driveGroup_ = IsNoDriveGroupReference(record.driveGroup)
                      ? nullptr
                      : dynamic_cast<CMODriveGroup*>(find(record.driveGroup));
}

void CMOSocketPhyDeviceProxy::Forget(CMOObject* gone) {
    if (driveGroup_ != nullptr && driveGroup_ == gone) {
        driveGroup_ = nullptr;
    }
}

void CMOSocketPhyDeviceProxy::Detach() {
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
    return RunScalarCommand(agent_, *this, command::kSetDeviceState, status, newState, newState);
}

uint32_t CMOSocketPhyDeviceProxy::Locate(uint32_t on, CMOStatus& status) {
    const uint32_t result = RunScalarCommand(agent_, *this, command::kLocateDevice, status, 0, on);
    if (status.IsOk() && result == 1) {
        ControllerAccess access(controller_);
        locateActive_ = on == 1;
    }
    return result;
}
