/*
 * Carries one command to the agent through a single message pointer, which serves first as the
 * request and, once the socket has answered, as the source of the reply. The constructor builds
 * the request and settles the password, Exchange sends it, and Finish judges the parse and frees
 * the message. A null pointer marks a command that cannot go on, and Out and In dereference it
 * untested, so callers must test Ready and Exchange first.
 */
#include "model/ProxyCommand.h"

#include <new>

#include "framework/MOClientSocket.h"
#include "framework/MOMessage.h"
#include "framework/MOObject.h"
#include "framework/MOSocketError.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/ControllerBoard.h"
#include "model/DriveGroup.h"
#include "model/LogDrive.h"
#include "model/MOSocketAgentProxy.h"
#include "model/PhyDevice.h"
#include "model/StorageTypes.h"

namespace {
constexpr std::string_view kAllocationText = "Memory allocation error.";

// The controller whose lock guards `subject`'s reference: an update that drops a child proxy
// frees its reference under that lock.
CMOController* GuardingController(const CMOObject& subject) {
    auto& object = const_cast<CMOObject&>(subject);
    // A throwaway status keeps a failed controller lookup out of the command's own status.
    CMOStatus none;
    if (auto* controller = dynamic_cast<CMOController*>(&object)) {
        return controller;
    }
    if (auto* device = dynamic_cast<CMOPhyDevice*>(&object)) {
        return device->GetController(none);
    }
    if (auto* disk = dynamic_cast<CMOLogDrive*>(&object)) {
        return disk->GetController(none);
    }
    if (auto* group = dynamic_cast<CMODriveGroup*>(&object)) {
        return group->GetController(none);
    }
    if (auto* board = dynamic_cast<CMOControllerBoard*>(&object)) {
        return board->GetController(none);
    }
    return nullptr;
}
}  // namespace

ProxyCommand::ProxyCommand(CMOSocketAgentProxy* agent, const CMOObject& subject, uint32_t commandId,
                           const PrivilegeLookup& privilege, CMOStatus& status)
    : agent_(agent) {
    if (status.IsError()) {
        return;
    }
    if (agent_ == nullptr) {
        SetObjectError(status, kAllocationText);
        return;
    }
    {
        // The bracket covers only the construction that reads the reference. It closes before the
        // password check, so the lock taken here is not held while the user is being asked.
        ControllerAccess access(GuardingController(subject));
        message_.reset(new (std::nothrow) CMOMessage(subject, commandId));
    }
    if (message_ == nullptr) {
        SetObjectError(status, kAllocationText);
        return;
    }
    if (privilege.found && privilege.passwordRequired != 0) {
        agent_->CheckPassword(status);
        if (status.IsError()) {
            message_.reset();
        }
    }
}

ProxyCommand::~ProxyCommand() = default;

bool ProxyCommand::Ready() const {
    // After a reply the pointer is still set, so the flag is what stops the same command from
    // being sent twice.
    return message_ != nullptr && !replied_;
}

CMOWireWriter& ProxyCommand::Out() {
    return message_->OutStream();
}

bool ProxyCommand::Exchange(CMOStatus& status) {
    if (!Ready() || status.IsError()) {
        return false;
    }
    CMOClientSocket* socket = agent_->GetSocket();
    if (socket == nullptr) {
        status.SetError(std::make_unique<CMOSocketError>(MOCategory::kCommunication, 0,
                                                         "The agent is not connected"));
        message_.reset();
        return false;
    }
    socket->ServerRequest(message_, status);
    if (status.IsError()) {
        message_.reset();
        return false;
    }
    replied_ = true;
    return true;
}

CMOWireReader& ProxyCommand::In() {
    return message_->InStream();
}

bool ProxyCommand::Finish(CMOStatus& status) {
    // Must be evaluated before the reset, because the stream belongs to the message. Without a
    // completed exchange the result is false too.
    const bool good = replied_ && message_ != nullptr && message_->InStream().IsGood();
    message_.reset();
    // An error already in the status is kept, not replaced by the malformed-message one.
    if (!good && status.IsOk()) {
        status.SetError(MakeMalformedMessageError());
    }
    return good && status.IsOk();
}
