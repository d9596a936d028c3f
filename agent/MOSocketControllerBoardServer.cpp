/*
 * Registers a controller board and turns its reference, refresh time and fields into a record; one
 * fill routine serves both fresh records and the kept one.
 */
#include "agent/MOSocketControllerBoardServer.h"

#include "agent/AgentChildHost.h"
#include "agent/ServerRevival.h"
#include "framework/MOObjectHost.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/ObjectRecords.h"

CMOSocketControllerBoardServer::CMOSocketControllerBoardServer(
    CControllerHardware* hardware, uint32_t boardIndex, CMOObjectHost& registry,
    const std::string& managerName, CAgentChildHost* controller, CMOStatus& status)
    : CMOAgentControllerBoard(hardware, boardIndex, &registry, controller, status) {
    // The destructor still runs after this early return, so it also calls Unregister for a board
    // that was never registered.
    if (status.IsError()) {
        return;
    }
    const std::string instance =
        ControllerBoardInstanceName(controller_->GetName(status), boardIndex);
    registration_.Register(*this, registry, kClassName, managerName, instance, status);
}

CMOSocketControllerBoardServer::~CMOSocketControllerBoardServer() {
    registration_.Unregister(*this);
}

CMOObject* CMOSocketControllerBoardServer::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOAgentControllerBoard::CastTo(typeId);
}

bool CMOSocketControllerBoardServer::FillRecord(ControllerBoardRecord& record) const {
    bool changed = RefreshPart(record.reference, GetReferenceView());
    // `|=` does not short-circuit as `||` would, so later parts are still refreshed once an
    // earlier one has changed.
    changed |= RefreshPart(record.refreshTime, refreshTime_);
    changed |= RefreshPart(static_cast<ControllerBoardFields&>(record), fields_);
    return changed;
}

ControllerBoardRecord CMOSocketControllerBoardServer::MakeRecord() const {
    ControllerBoardRecord record;
    FillRecord(record);
    return record;
}

void CMOSocketControllerBoardServer::WriteKeptRecord(CMOWireWriter& writer) const {
    // The fill's answer decides whether the kept bytes are reused, so a change it missed would
    // send stale data.
    keptRecord_.Write(writer, [this](ControllerBoardRecord& record) { return FillRecord(record); });
}

void CMOSocketControllerBoardServer::WriteTo(CMOWireWriter& writer) {
    // Builds a fresh record on each call, leaving keptRecord_ untouched.
    MakeRecord().Write(writer);
}
