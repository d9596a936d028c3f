// The configuration utility's operations of the agent server (kind 0x6b).
#include <optional>
#include <string>
#include <vector>

#include "agent/AgentControllerHooks.h"
#include "agent/ClientList.h"
#include "agent/CommandTimerGuard.h"
#include "agent/MOSocketAgentServer.h"
#include "framework/AppletVersion.h"
#include "framework/MOClassNames.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOObjectError.h"
#include "framework/MOObjectReference.h"
#include "framework/MORef.h"
#include "framework/MOServerSocket.h"
#include "framework/MOSocketError.h"
#include "framework/MOStatus.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/ConfigUtilityRecords.h"
#include "model/Controller.h"
#include "model/StorageTypes.h"

namespace {

// The limit goes to a new timer guard for each controller, so it bounds the work on one controller
// and not the whole loop.
constexpr std::uint32_t kSilenceSeconds = 120;
constexpr char kSilenceText[] =
    "Attempt to silence the alaram of this controller has timed out and therefore the "
    "controller was reset";

// The controller's summary; an error in `status` when it has none to give. The summary takes
// the controller's lock and arms its own time-out: a second one here would reset a hung
// controller twice and log each period twice.
bool FillSummary(CMOController& controller, ControllerSummary& summary, CMOStatus& status) {
    // The summary is reached through the hooks interface, so a controller that does not implement
    // it is answered as not found.
    auto* hooks = dynamic_cast<CAgentControllerHooks*>(&controller);
    if (hooks == nullptr) {
        SetObjectError(status, "Specified controller not found");
        return false;
    }
    hooks->GetSummary(summary, status);
    return status.IsOk();
}

}  // namespace

// Reads the operation number, then lets the chosen branch read its own arguments from the same
// stream, so the number has to come first in the body. Results go to the message's out stream,
// failures into the status.
void CMOSocketAgentServer::AgentConfigureAndQuery(CMOMessage& message, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    CMOWireReader& in = message.InStream();
    const std::uint32_t operation = in.ReadU32();
    if (in.Failed()) {
        status.SetError(MakeMalformedMessageError());
        return;
    }
    switch (operation) {
        case kQueryControllerSummary:
            SummarizeController(message, status);
            return;
        case kQueryAllControllerSummary:
            SummarizeAllControllers(message, status);
            return;
        case kReloadClientList:
            ReloadClientList(status);
            return;
        case kShutdownAgent:
            ShutdownForUtility(message, status);
            return;
        case kSetBinaryLogging: {
            // Read as signed and passed on with the same bits: -1 arrives in SetBinaryLogging as
            // 4294967295.
            const std::int32_t value = in.ReadI32();
            if (in.Failed()) {
                status.SetError(MakeMalformedMessageError());
                return;
            }
            SetBinaryLogging(static_cast<std::uint32_t>(value));
            return;
        }
        case kGetBinaryLogging:
            message.OutStream().WriteU32(GetBinaryLogging());
            return;
        case kSilenceAllAlarms:
            SilenceAllAlarms(status);
            return;
        case kBroadcastClientMessage: {
            const std::string text = in.ReadString();
            // Checked before the broadcast, so that a text that could not be read in full is not
            // sent to the clients.
            if (in.Failed()) {
                status.SetError(MakeMalformedMessageError());
                return;
            }
            BroadcastClientMessage(text, status);
            return;
        }
        case kGetAgentVersion:
            message.OutStream().WriteString(GetAppletVersion());
            return;
        default:
            // 8 as well: the utility lists its clients through the object manager.
            SetObjectError(status, "Unknown or unsupported configuration operation specified");
            return;
    }
}

void CMOSocketAgentServer::SummarizeController(CMOMessage& message, CMOStatus& status) {
    CMOWireReader& in = message.InStream();
    CMOObjectReference reference;
    reference.ReadFrom(in);
    if (in.Failed()) {
        status.SetError(MakeMalformedMessageError());
        return;
    }
    // Adopt takes over the count that comes with FindObject's result instead of adding one; the
    // reference gives it back when the function ends.
    CMORef<CMOObject> object = CMORef<CMOObject>::Adopt(FindObject(reference));
    // Only a controller's reference names a controller; anything else is not one to cast.
    CMORef<CMOController> controller;
    if (object && object->GetClassName() == MOClassName::kControllerServer) {
        controller = RefCast<CMOController>(object);
    }
    if (!controller) {
        SetObjectError(status, "Specified controller not found");
        return;
    }
    ControllerSummary summary;
    // The record is written only after it was filled without error, so a failure leaves no partial
    // summary in the reply.
    if (FillSummary(*controller, summary, status)) {
        summary.Write(message.OutStream());
    }
}

// All or nothing: the list is written after the loop, so when the third of three controllers
// fails, the two summaries already gathered are dropped and only the error is answered.
void CMOSocketAgentServer::SummarizeAllControllers(CMOMessage& message, CMOStatus& status) {
    ControllerSummaryList list;
    for (CMOController* controller : GetControllerList()) {
        ControllerSummary summary;
        if (!FillSummary(*controller, summary, status)) {
            // The controller's own error is discarded in favour of the general text, since the
            // reply does not say which controller failed.
            status.Clear();
            SetObjectError(status, "Unable to obtain information for all of the controllers");
            return;
        }
        list.summaries.push_back(std::move(summary));
    }
    // The count is a field of its own beside the vector and has to be set to match it before the
    // list is written.
    list.count = static_cast<std::uint32_t>(list.summaries.size());
    list.Write(message.OutStream());
}

void CMOSocketAgentServer::ReloadClientList(CMOStatus& status) {
    // An agent without a client list treats the reload as done: nothing is logged and the status
    // stays free of errors.
    if (GetClientList() == nullptr) {
        return;
    }
    GetClientList()->Reload(status);
    // Logging does not consume the error; it stays in the status for the caller. The error object
    // is tested as well because its message is read through the pointer.
    if (status.IsError() && status.GetError() != nullptr) {
        Log("Reload operation failed due to : " + status.GetError()->GetMessage());
    }
}

void CMOSocketAgentServer::ShutdownForUtility(CMOMessage& message, CMOStatus& status) {
    CMOWireReader& in = message.InStream();
    const std::uint32_t interactive = in.ReadU32();
    // The argument is checked before anything is stopped, so a malformed request leaves the agent
    // running.
    if (in.Failed()) {
        status.SetError(MakeMalformedMessageError());
        return;
    }
    StopResponder();
    // The shutdown ends this request's count so that its drain does not wait for it; the count
    // is taken again here, so that the gate's own end of the request balances it and never
    // takes another request's count.
    const std::uint32_t already = Shutdown(status, true, interactive == 1);
    // Has to come before the status check: returning on a failed shutdown without it would leave
    // the gate's end of the request with no count to balance.
    BeginRequest();
    if (status.IsError()) {
        return;
    }
    // Only a request that came over a server socket has an updater to unregister; for another
    // origin the step is skipped and the shutdown still completes.
    if (auto* connection = dynamic_cast<CMOServerSocket*>(message.GetOrigin())) {
        UnregisterUpdater(message, *connection, status);
    }
    // Completion is signalled last, after the updater is unregistered, and only when Shutdown
    // answered 0.
    if (already == 0) {
        SignalShutdownComplete();
    }
}

void CMOSocketAgentServer::SilenceAllAlarms(CMOStatus& status) {
    // A copy of the list, so the loop and the final comparison work on the same set of
    // controllers.
    const std::vector<CMOController*> controllers = GetControllerList();
    std::size_t silenced = 0;
    for (CMOController* controller : controllers) {
        // Each controller gets its own status, so one failure neither stops the loop nor blocks
        // the calls for the controllers after it.
        CMOStatus local;
        {
            // Declared before the timer and so destroyed after it: the time-out is disarmed while
            // the controller's lock is still held. The block ends both before the next
            // controller's turn.
            ControllerLockGuard hold(*controller);
            auto* hooks = dynamic_cast<CAgentControllerHooks*>(controller);
            std::optional<CommandTimerGuard> timer;
            if (hooks != nullptr) {
                // The guard needs the hooks, so a controller without them is still silenced, but
                // with no time-out and no update afterwards.
                timer.emplace(*hooks, kSilenceSeconds, kSilenceText);
            }
            controller->SilenceAlarm(local);
            if (local.IsOk() && hooks != nullptr) {
                // The true says that the lock is already held here. The update reports into the
                // same local status, so a failed update makes this controller count as not
                // silenced.
                hooks->ControllerUpdate(local, true, false);
            }
        }
        if (local.IsOk()) {
            ++silenced;
        }
    }
    // Two silenced out of three is reported as a failure, though those two stay silenced. With no
    // controllers 0 < 0 is false, and the operation succeeds.
    if (silenced < controllers.size()) {
        SetObjectError(status, "The operation to silence the alarm failed.");
    }
}
