/*
 * Puts a physical device on the network: it registers the device, writes its record and accepts
 * its commands. Registration follows a base constructor that succeeded and ends in the destructor.
 * FillRecord is the one place that maps the device's state to the record; MakeRecord applies it to
 * an empty record, WriteKeptRecord to the one kept between calls. HandleCommand only bundles its
 * arguments and leaves the work to HandlePhyDeviceCommand.
 */
#include "agent/MOSocketPhyDeviceServer.h"

#include "agent/AgentChildHost.h"
#include "agent/ChildCommands.h"
#include "agent/ServerCommand.h"
#include "agent/ServerRevival.h"
#include "framework/MOObjectHost.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/DriveGroup.h"
#include "model/ObjectRecords.h"

CMOSocketPhyDeviceServer::CMOSocketPhyDeviceServer(CControllerHardware* hardware, uint8_t channel,
                                                   uint8_t targetId, uint8_t lun,
                                                   CMOObjectHost& registry,
                                                   const std::string& managerName,
                                                   CAgentChildHost* controller, CMOStatus& status)
    : CMOAgentPhyDevice(hardware, channel, targetId, lun, &registry, controller, status) {
    if (status.IsError()) {
        return;
    }
    // Built from channel, target and LUN together, since devices can share any one of them.
    // controller_ is used without a null check, so a base that was built without error must have
    // it set.
    const std::string instance =
        PhyDeviceInstanceName(controller_->GetName(status), channel, targetId, lun);
    registration_.Register(*this, registry, kClassName, managerName, instance, status);
}

CMOSocketPhyDeviceServer::~CMOSocketPhyDeviceServer() {
    registration_.Unregister(*this);
}

CMOObject* CMOSocketPhyDeviceServer::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOAgentPhyDevice::CastTo(typeId);
}

bool CMOSocketPhyDeviceServer::FillRecord(PhyDeviceRecord& record) const {
    bool changed = RefreshPart(record.reference, GetReferenceView());
    changed |= RefreshPart(record.refreshTime, refreshTime_);
    changed |= RefreshPart(static_cast<PhyDeviceFields&>(record), fields_);
    // A device outside any group gets a fixed reference instead, so the part is refreshed in that
    // case too. Without it, a kept record would go on naming the group after the device had left
    // it.
    changed |=
        RefreshPart(record.driveGroup, driveGroup_ != nullptr ? driveGroup_->GetReferenceView()
                                                              : kNoDriveGroupReference);
    return changed;
}

PhyDeviceRecord CMOSocketPhyDeviceServer::MakeRecord() const {
    PhyDeviceRecord record;
    FillRecord(record);
    return record;
}

void CMOSocketPhyDeviceServer::WriteKeptRecord(CMOWireWriter& writer) const {
    keptRecord_.Write(writer, [this](PhyDeviceRecord& record) { return FillRecord(record); });
}

void CMOSocketPhyDeviceServer::WriteTo(CMOWireWriter& writer) {
    MakeRecord().Write(writer);
}

void CMOSocketPhyDeviceServer::HandleCommand(CMOMessage& message, const std::string& peerHostName,
                                             uint32_t accessLevel, CMOServerSocket& connection,
                                             CMOStatus& status) {
    // The bundle lives on this stack frame, so it is valid only until the handler returns.
    ServerCommand command{message, peerHostName, accessLevel, connection, status};
    HandlePhyDeviceCommand(*this, command);
}
