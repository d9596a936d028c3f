/*
 * Publishes a drive group to the network: the base class holds the group's state, and this class
 * adds its registration and its record. The constructor registers the group only when the base was
 * built without error, and the destructor unregisters it. Both ways of writing the record go
 * through FillRecord, WriteTo with a fresh record and WriteKeptRecord with the cached one, so they
 * cover the same parts.
 */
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
    // Done in the destructor body, while the members and the base are still whole. It also runs
    // after a constructor that returned early, so Unregister can be reached without a Register
    // before it.
    registration_.Unregister(*this);
}

CMOObject* CMOSocketDriveGroupServer::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOAgentDriveGroup::CastTo(typeId);
}

bool CMOSocketDriveGroupServer::FillRecord(DriveGroupRecord& record) const {
    bool changed = RefreshPart(record.reference, GetReferenceView());
    // The |= evaluates its right side even when changed is already true; a chain of || would stop
    // at the first change and leave the later parts stale.
    changed |= RefreshPart(record.refreshTime, refreshTime_);
    changed |= RefreshPart(record.name, name_);
    changed |= RefreshPart(record.maxDevices, maxDevices_);
    changed |= RefreshPart(record.freeSpace, freeSpace_);
    changed |= RefreshPart(record.deviceCapacity, deviceCapacity_);
    changed |= RefreshPart(record.number, number_);
    changed |= RefreshReferences(record.members, memberDevices_);
    changed |= RefreshReferences(record.virtualDisks, virtualDisks_);
    return changed;
}

DriveGroupRecord CMOSocketDriveGroupServer::MakeRecord() const {
    DriveGroupRecord record;
    FillRecord(record);
    return record;
}

void CMOSocketDriveGroupServer::WriteKeptRecord(CMOWireWriter& writer) const {
    keptRecord_.Write(writer, [this](DriveGroupRecord& record) { return FillRecord(record); });
}

void CMOSocketDriveGroupServer::WriteTo(CMOWireWriter& writer) {
    MakeRecord().Write(writer);
}
