#include "agent/MOSocketDriveGroupServer.h"

#include "agent/AgentChildHost.h"
#include "agent/ServerRevival.h"
#include "framework/MOObjectHost.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/ObjectRecords.h"
#include "model/PhyDevice.h"

CMOSocketDriveGroupServer::CMOSocketDriveGroupServer(uint32_t groupNumber, const std::string& name,
                                                     CMOObjectHost& registry,
                                                     const std::string& managerName,
                                                     CAgentChildHost* controller,
                                                     CControllerHardware* hardware,
                                                     CMOStatus& status)
    : CMOAgentDriveGroup(groupNumber, name, &registry, controller, hardware, status) {
    if (status.IsError()) {
        return;
    }
    const std::string instance = DriveGroupInstanceName(controller_->GetName(status), name);
    registration_.Register(*this, registry, kClassName, managerName, instance, status);
}

CMOSocketDriveGroupServer::~CMOSocketDriveGroupServer() {
    registration_.Unregister(*this);
}

CMOObject* CMOSocketDriveGroupServer::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOAgentDriveGroup::CastTo(typeId);
}

DriveGroupRecord CMOSocketDriveGroupServer::MakeRecord() const {
    DriveGroupRecord record;
    record.reference = GetReferenceString();
    record.refreshTime = refreshTime_;
    record.name = name_;
    record.maxDevices = maxDevices_;
    record.freeSpace = freeSpace_;
    record.deviceCapacity = deviceCapacity_;
    record.number = number_;
    for (CMOPhyDevice* device : memberDevices_) {
        record.members.push_back(device->GetReferenceString());
    }
    for (CMOLogDrive* disk : virtualDisks_) {
        record.virtualDisks.push_back(disk->GetReferenceString());
    }
    return record;
}

void CMOSocketDriveGroupServer::WriteTo(CMOWireWriter& writer) {
    MakeRecord().Write(writer);
}
