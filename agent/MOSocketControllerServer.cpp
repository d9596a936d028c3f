#include "agent/MOSocketControllerServer.h"

#include <algorithm>
#include <memory>
#include <variant>
#include <vector>

#include "agent/ControllerCommands.h"
#include "agent/MOAgentImpl.h"
#include "agent/MOSocketControllerBoardServer.h"
#include "agent/MOSocketDriveGroupServer.h"
#include "agent/MOSocketLogDriveServer.h"
#include "agent/MOSocketPhyDeviceServer.h"
#include "agent/ServerCommand.h"
#include "framework/MOClassNames.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/ControllerBoard.h"
#include "model/DriveGroup.h"
#include "model/LogDrive.h"
#include "model/ObjectRecords.h"
#include "model/PhyDevice.h"

namespace {

using ChildServer =
    std::variant<const CMOSocketPhyDeviceServer*, const CMOSocketLogDriveServer*,
                 const CMOSocketDriveGroupServer*, const CMOSocketControllerBoardServer*>;

// Calls `visit` with a child to publish as the server of its family; false for an object that is
// no server of the four families. The type id names the class exactly, so the cast is sound; it
// spares each child of each read the walks of the class hierarchy a dynamic cast takes.
template <class Visit>
bool VisitChildServer(CMOObject* child, Visit&& visit) {
    switch (child->GetTypeId()) {
        case CMOSocketPhyDeviceServer::kTypeId:
            visit(*static_cast<CMOSocketPhyDeviceServer*>(child));
            return true;
        case CMOSocketLogDriveServer::kTypeId:
            visit(*static_cast<CMOSocketLogDriveServer*>(child));
            return true;
        case CMOSocketDriveGroupServer::kTypeId:
            visit(*static_cast<CMOSocketDriveGroupServer*>(child));
            return true;
        case CMOSocketControllerBoardServer::kTypeId:
            visit(*static_cast<CMOSocketControllerBoardServer*>(child));
            return true;
        default:
            return false;
    }
}

}  // namespace

CMOSocketControllerServer::CMOSocketControllerServer(const std::string& devicePath,
                                                     CMOAgentImpl* agent,
                                                     CMOSocketObjectManager& manager,
                                                     CAgentChildFactory& children,
                                                     CMOStatus& status)
    : CMOAgentController(devicePath, agent, children, status), manager_(manager) {
    if (status.IsError() || agent == nullptr) {
        return;
    }
    CMOObjectReference* reference =
        agent->RegisterObject(MOClassName::kControllerServer, manager_.GetName(), devicePath, this);
    if (reference == nullptr) {
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kRegistration, 0));
        return;
    }
    SetReference(reference);
    registry_ = agent;
    LogSubsystemLine("Supported controller found");
    ControllerLockGuard hold(*this);
    SetUpdateEnabled(true);
}

CMOSocketControllerServer::~CMOSocketControllerServer() {
    {
        ControllerLockGuard hold(*this);
        SetUpdateEnabled(false);
    }
    if (registry_ != nullptr && GetReference() != nullptr) {
        registry_->UnregisterObject(*GetReference());
    }
}

CMOObject* CMOSocketControllerServer::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOAgentController::CastTo(typeId);
}

ControllerRecord CMOSocketControllerServer::MakeRecord() {
    ControllerRecord record = MakeFieldsRecord();
    for (CMOObject* child : GetChildrenToPublish()) {
        VisitChildServer(child, [&record](const auto& server) {
            record.changedObjects.emplace_back(server.MakeRecord());
        });
    }
    return record;
}

bool CMOSocketControllerServer::FillFieldsRecord(ControllerRecord& record) const {
    bool changed = RefreshPart(record.reference, GetReferenceView());
    changed |= RefreshPart(record.recordTime, recordTime_);
    changed |= RefreshPart(record.recordChanged, recordChanged_ == 1 ? 1 : 0);
    if (!record.HasFields()) {
        return changed;
    }
    changed |= RefreshReferences(record.boards, boards_);
    changed |= RefreshReferences(record.physicalDevices, physicalDevices_);
    changed |= RefreshReferences(record.virtualDisks, virtualDisks_);
    changed |= RefreshReferences(record.driveGroups, driveGroups_);
    changed |= RefreshPart(static_cast<ControllerFields&>(record), fields_);
    // The tables hold at most kMaxRecordChannels channels, and so does the record.
    const uint32_t channels = std::min<uint32_t>(channelCount_, kMaxRecordChannels);
    changed |= record.channels.size() != channels;
    record.channels.resize(channels);
    for (uint32_t channel = 0; channel < channels; ++channel) {
        changed |= RefreshPart(record.channels[channel],
                               ChannelRecord{channelMaxTransferRate_[channel],
                                             channelBusType_[channel], channelBusWidth_[channel]});
    }
    return changed;
}

ControllerRecord CMOSocketControllerServer::MakeFieldsRecord() const {
    ControllerRecord record;
    FillFieldsRecord(record);
    return record;
}

void CMOSocketControllerServer::WriteTo(CMOWireWriter& writer) {
    // A full record runs to tens of kilobytes: room for as much as the last one took spares the
    // body the copies of growing into it.
    const std::size_t start = writer.Size();
    writer.Reserve(lastRecordBytes_);
    if (recordChanged_ == 1) {
        keptFields_.Write(writer,
                          [this](ControllerRecord& record) { return FillFieldsRecord(record); });
    } else {
        // A record without fields is a few numbers; the kept one stays the last with fields.
        MakeFieldsRecord().WriteFields(writer);
    }
    // Each child's record is made as it is written, so that the records are never all held, and
    // written as the bytes it took last when it has not changed since.
    std::vector<ChildServer> servers;
    servers.reserve(GetChildrenToPublish().size());
    for (CMOObject* child : GetChildrenToPublish()) {
        VisitChildServer(child, [&servers](const auto& server) { servers.emplace_back(&server); });
    }
    writer.WriteU32(static_cast<uint32_t>(servers.size()));
    for (const ChildServer& server : servers) {
        std::visit([&writer](const auto* child) { child->WriteKeptRecord(writer); }, server);
    }
    lastRecordBytes_ = writer.Size() - start;
}

void CMOSocketControllerServer::PublishUpdate() {
    std::unique_ptr<CMOMessage> update = CMOMessage::BodyOnly(*this);
    WriteTo(update->OutStream());
    CMOStatus status;
    manager_.NotifyUpdaters(std::move(update), status);
}

void CMOSocketControllerServer::HandleCommand(CMOMessage& message, const std::string& peerHostName,
                                              std::uint32_t accessLevel,
                                              CMOServerSocket& connection, CMOStatus& status) {
    ServerCommand command{message, peerHostName, accessLevel, connection, status};
    HandleControllerCommand(*this, command);
}

void CMOSocketControllerServer::SetRequester(const std::string& system, const std::string& user) {
    CMOAgentController::SetRequester(system, user);
}

void CMOSocketControllerServer::ClearRequester() {
    CMOAgentController::ClearRequester();
}

std::uint32_t CMOSocketControllerServer::AcquireConfigLock(const std::string& system,
                                                           const std::string& user,
                                                           CMOStatus& status) {
    return CMOAgentController::AcquireConfigLock(system, user, status);
}

std::uint32_t CMOSocketControllerServer::SetAlarmEnabledResult(std::uint32_t enable,
                                                               CMOStatus& status) {
    return CMOAgentController::SetAlarmEnabledResult(enable, status);
}
