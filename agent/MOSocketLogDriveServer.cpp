#include "agent/MOSocketLogDriveServer.h"

#include "agent/AgentChildHost.h"
#include "agent/ChildCommands.h"
#include "agent/ServerCommand.h"
#include "agent/ServerRevival.h"
#include "framework/MOObjectHost.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/DriveGroup.h"
#include "model/ObjectRecords.h"

CMOSocketLogDriveServer::CMOSocketLogDriveServer(CControllerHardware* hardware, uint32_t number,
                                                 const std::string& name,
                                                 const std::string& alternateName,
                                                 CMOObjectHost& registry,
                                                 const std::string& managerName,
                                                 CAgentChildHost* controller, CMOStatus& status)
    : CMOAgentLogDrive(hardware, number, name, alternateName, &registry, controller, status) {
    if (status.IsError()) {
        return;
    }
    const std::string instance = LogDriveInstanceName(controller_->GetName(status), number);
    registration_.Register(*this, registry, kClassName, managerName, instance, status);
}

CMOSocketLogDriveServer::~CMOSocketLogDriveServer() {
    registration_.Unregister(*this);
}

CMOObject* CMOSocketLogDriveServer::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOAgentLogDrive::CastTo(typeId);
}

LogDriveRecord CMOSocketLogDriveServer::MakeRecord() const {
    LogDriveRecord record;
    record.reference = GetReferenceString();
    record.refreshTime = refreshTime_;
    record.number = number_;
    record.hasHostAddress = hasHostAddress_;
    record.hostChannel = hostChannel_;
    record.hostTargetId = hostTargetId_;
    record.hostLun = hostLun_;
    record.name = name_;
    record.raidLevel = raidLevel_;
    record.capacity = capacity_;
    record.stripSize = stripSize_;
    record.redundant = redundant_;
    record.state = state_;
    record.rebuildActive = rebuildActive_;
    record.initializeActive = initializeActive_;
    record.parityCheckActive = parityCheckActive_;
    record.initialized = initialized_;
    record.readCacheEnabled = readCacheEnabled_;
    record.parityCheckKind = parityCheckKind_;
    record.writeCachePolicy = writeCachePolicy_;
    record.readCachePolicy = readCachePolicy_;
    record.locateActive = locateActive_;
    record.rebuildRate = rebuildRate_;
    record.privileges = methodPrivileges_;
    for (CMODriveGroup* group : driveGroups_) {
        record.driveGroups.push_back(group->GetReferenceString());
    }
    return record;
}

void CMOSocketLogDriveServer::WriteTo(CMOWireWriter& writer) {
    MakeRecord().Write(writer);
}

void CMOSocketLogDriveServer::HandleCommand(CMOMessage& message, const std::string& peerHostName,
                                            uint32_t accessLevel, CMOServerSocket& connection,
                                            CMOStatus& status) {
    ServerCommand command{message, peerHostName, accessLevel, connection, status};
    HandleLogDriveCommand(*this, command);
}
