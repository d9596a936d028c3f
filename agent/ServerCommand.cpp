/*
 * Carries an object command from the right check to the end of its reply in steps that share one
 * status, where an error keeps the operation from running. A handler checks the right first, reads
 * its own fields, then the token that follows them in the body, runs the operation in the frame
 * and finishes the reply.
 */
#include "agent/ServerCommand.h"

#include <memory>

#include "agent/AgentControllerHooks.h"
#include "agent/CommandTimerGuard.h"
#include "agent/ServedController.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOServerSocket.h"
#include "framework/MOSocketError.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/StorageTypes.h"

std::uint32_t ServerCommand::Id() const {
    return message.GetKind();
}

CMOWireReader& ServerCommand::In() {
    return message.InStream();
}

CMOWireWriter& ServerCommand::Out() {
    return message.OutStream();
}

std::string ServerCommand::ClientId() const {
    return connection.GetClientId();
}

bool CheckCommandRight(const PrivilegeLookup& listed, CMOController& controller,
                       ServerCommand& command, bool& passwordWanted) {
    passwordWanted = false;
    if (command.status.IsError()) {
        return false;
    }
    if (!listed.found) {
        return true;
    }
    const std::uint32_t verdict =
        controller.EvaluatePrivilege(command.Id(), listed.privilege, command.accessLevel);
    std::uint32_t code = 0;
    const char* text = nullptr;
    switch (verdict) {
        case kPrivilegeAllowed:
            // Both conditions count: a command listed with the password flag still runs without a
            // password while the controller has none enabled.
            passwordWanted = listed.passwordRequired == 1 && controller.IsPasswordEnabled();
            return true;
        case kPrivilegeAccessTooLow:
            code = 9;
            text = kAccessLevelText;
            break;
        case kPrivilegeConfigurationDisabled:
            code = 10;
            text = kChangesDisabledText;
            break;
        // Any verdict not named above is refused too, so a new verdict value blocks the command
        // until a case is added for it.
        default:
            code = 11;
            text = kCannotExecuteText;
            break;
    }
    command.status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kAuthorization, code, text));
    return false;
}

bool ReadCommandToken(ServerCommand& command, bool passwordWanted) {
    command.connection.CheckRequestToken(command.message, passwordWanted, command.status);
    return command.status.IsOk();
}

bool RefuseMalformed(ServerCommand& command) {
    // An error already in the status is kept, so the client learns the first cause and not the
    // malformed body that may have followed from it.
    if (command.status.IsOk()) {
        command.status.SetError(MakeMalformedMessageError());
    }
    return false;
}

void RunCommandFrame(CServedController& controller, ServerCommand& command,
                     const CommandFrameSpec& frame, const std::function<bool()>& stillValid,
                     const std::function<void()>& operation, const std::function<void()>& results) {
    if (command.status.IsError()) {
        return;
    }
    CMOController& served = controller.GetServedController();
    CAgentControllerHooks& hooks = controller.GetControllerHooks();
    ControllerLockGuard hold(served);
    // Asked only once the lock is held, since an earlier answer could be outdated when the
    // operation starts. This return adds no error, so the predicate has to put its own into the
    // status.
    if (stillValid && !stillValid()) {
        return;
    }
    // A command with a time-out goes to the board; the others are served without it.
    if (frame.timeoutSeconds != 0 && !hooks.IsBoardReachable()) {
        SetObjectError(command.status, kBoardUnreachableText);
        return;
    }
    // Declared after the lock guard and therefore destroyed before it: the time-out covers the
    // operation, the results and the update, and ends while the lock is still held.
    CommandTimerGuard timer(hooks, frame.timeoutSeconds, frame.timeoutText);
    if (frame.identifiesRequester) {
        controller.SetRequester(command.peerHostName, command.ClientId());
    }
    operation();
    if (frame.identifiesRequester) {
        controller.ClearRequester();
    }
    if (command.status.IsOk() && results) {
        results();
    }
    // Reached after a failed operation as well, but not after the early returns above, where
    // nothing was done.
    if (frame.updatesController) {
        CMOStatus update;
        hooks.ControllerUpdate(update, true, false);
    }
}

void FinishCommand(ServerCommand& command) {
    if (command.status.IsError()) {
        command.connection.PutKeyInStatus(command.status);
    }
}
