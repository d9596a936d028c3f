/*
 * Makes a virtual disk readable and controllable over the network, on top of the state its base
 * class keeps. The constructor registers the disk once the base stands without error, and the
 * destructor takes it out again. Readers get a record that FillRecord brings up to date, a fresh
 * one through WriteTo or the cached one through WriteKeptRecord. Commands enter through
 * HandleCommand, which passes them on together with the disk itself.
 */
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
    // The constructor still returns normally here, so the caller learns only from status that the
    // disk exists but was not registered.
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

bool CMOSocketLogDriveServer::FillRecord(LogDriveRecord& record) const {
    bool changed = RefreshPart(record.reference, GetReferenceView());
    changed |= RefreshPart(record.refreshTime, refreshTime_);
    // The cast selects the LogDriveFields part of the record, so all those fields are refreshed in
    // one call. As with the other parts, |= makes the call happen even when an earlier part has
    // changed.
    changed |= RefreshPart(static_cast<LogDriveFields&>(record), fields_);
    changed |= RefreshReferences(record.driveGroups, driveGroups_);
    return changed;
}

LogDriveRecord CMOSocketLogDriveServer::MakeRecord() const {
    LogDriveRecord record;
    // The answer is not needed: a new record has no earlier state to compare with.
    FillRecord(record);
    return record;
}

void CMOSocketLogDriveServer::WriteKeptRecord(CMOWireWriter& writer) const {
    keptRecord_.Write(writer, [this](LogDriveRecord& record) { return FillRecord(record); });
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
