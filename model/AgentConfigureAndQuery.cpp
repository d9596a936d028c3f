// The configuration utility's requests of an agent proxy (CMOSocketAgentProxy's
// AgentConfigureAndQuery), beside the records they carry.

#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "framework/MOClientSocket.h"
#include "framework/MOMessage.h"
#include "framework/MOMessageKind.h"
#include "framework/MOSocketError.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/ConfigUtilityRecords.h"
#include "model/MOSocketAgentProxy.h"
#include "model/StorageTypes.h"

namespace {

// Whether the operation's output is given; reports `missingText` when not.
bool HasOutput(const void* output, std::string_view missingText, CMOStatus& status) {
    // This test runs after the exchange with the agent, so a caller that forgot its output gets
    // the error when the agent has already answered the request.
    if (output == nullptr) {
        SetObjectError(status, missingText);
        return false;
    }
    return true;
}

// Reads into a temporary and hands it over only when it was read whole.
template <class T, class Read>
bool ReadWhole(T& output, Read&& read) {
    // The value-initialized temporary gives fields the reader never reaches a defined value. When
    // the read fails the temporary is dropped, so the caller's output keeps what it held before
    // the call.
    T value{};
    if (!read(value)) {
        return false;
    }
    output = std::move(value);
    return true;
}

}  // namespace

// Works in four stages: check the input the operation needs, write the request body, exchange it
// over the proxy's socket, then decode the reply into the one output member the operation uses.
// The three switches over the operation must agree, because the later ones rely on what the first
// has checked. Failures are reported through the status only, and a status that already holds an
// error on entry means nothing is sent.
void CMOSocketAgentProxy::AgentConfigureAndQuery(uint32_t operation,
                                                 const ConfigureQueryInput* input,
                                                 ConfigureQueryOutput* output, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    // An absent input is replaced by an empty one, so a null pointer and a missing member meet the
    // same checks. It is declared at function level because the reference below may refer to it
    // until the body is written.
    const ConfigureQueryInput none;
    const ConfigureQueryInput& in = input != nullptr ? *input : none;
    const CMOObjectReference* controller = nullptr;
    switch (operation) {
        case kQueryControllerSummary:
            if (!in.text) {
                SetObjectError(
                    status, "Input parameter for Controller Summary operation was not specified");
                return;
            }
            // The name is resolved before a message is built, so an unknown controller costs no
            // round trip. The request then carries the controller's reference, not its name.
            controller = FindAnnounced(*in.text);
            if (controller == nullptr) {
                SetObjectError(status, "Specified controller not found");
                return;
            }
            break;
        case kSetBinaryLogging:
            if (!in.number) {
                SetObjectError(
                    status,
                    "Input parameter for Modify Binary Logging Setting operation was not "
                    "specified");
                return;
            }
            break;
        case kBroadcastClientMessage:
            if (!in.text) {
                SetObjectError(status,
                               "Input parameter for Client Message Update, String for message was "
                               "not specified");
                return;
            }
            break;
        // Operations that need no input pass, and so does a number outside the enumeration: it is
        // sent as a bare operation number and its reply is not decoded.
        default:
            break;
    }

    // The client list is requested with a message kind of its own, so its body stays empty. Every
    // other operation shares one kind and is told apart by the number that leads the body, for
    // example 10 for the agent version.
    const bool listClients = operation == kGetCurrentClients;
    std::unique_ptr<CMOMessage> message(new (std::nothrow) CMOMessage(
        agentReference_, agentReference_,
        listClients ? MOMessageKind::ManagerListClients : MOMessageKind::AgentConfigureAndQuery));
    if (message == nullptr) {
        SetObjectError(status, "Unable to request specified configuration or query operation");
        return;
    }
    CMOWireWriter& out = message->OutStream();
    if (!listClients) {
        out.WriteU32(operation);
    }
    switch (operation) {
        case kQueryControllerSummary:
            // The pointer cannot be null here, since the first switch returned for this operation
            // when the lookup failed.
            controller->WriteTo(out);
            break;
        case kShutdownAgent:
            out.WriteU32(in.number.value_or(0));
            break;
        case kSetBinaryLogging:
            // The optional was checked in the first switch, so dereferencing it is valid. A new
            // operation that dereferences its input needs the same check there.
            out.WriteI32(static_cast<int32_t>(*in.number));
            break;
        case kBroadcastClientMessage:
            out.WriteString(*in.text);
            break;
        default:
            break;
    }
    CMOClientSocket* socket = GetSocket();
    if (socket == nullptr) {
        status.SetError(std::make_unique<CMOSocketError>(MOCategory::kCommunication, 0,
                                                         "The agent is not connected"));
        return;
    }
    socket->SendReceive(message, status);
    if (status.IsError()) {
        return;
    }

    CMOWireReader& reply = message->InStream();
    ConfigureQueryOutput nowhere;
    ConfigureQueryOutput& to = output != nullptr ? *output : nowhere;
    bool read = true;
    switch (operation) {
        case kQueryControllerSummary:
            if (!HasOutput(to.summary,
                           "Output parameter for Controller Summary operation was not specified",
                           status)) {
                return;
            }
            read = ReadWhole(*to.summary,
                             [&reply](ControllerSummary& into) { return into.Read(reply); });
            break;
        case kQueryAllControllerSummary:
            if (!HasOutput(to.summaries,
                           "Output parameter for All Controller Summary operation was not "
                           "specified",
                           status)) {
                return;
            }
            read = ReadWhole(*to.summaries,
                             [&reply](ControllerSummaryList& into) { return into.Read(reply); });
            break;
        case kGetBinaryLogging:
            if (!HasOutput(to.setting,
                           "Output parameter for Modify Binary Logging Setting operation was not "
                           "specified",
                           status)) {
                return;
            }
            read = ReadWhole(*to.setting, [&reply](int32_t& into) {
                // The setting arrives as an unsigned word and keeps its bits in the conversion, so
                // 0xFFFFFFFF becomes -1. The stream state is tested after the read because the
                // value alone cannot show that the body ended early.
                into = static_cast<int32_t>(reply.ReadU32());
                return reply.IsGood();
            });
            break;
        case kGetCurrentClients:
            if (!HasOutput(to.clients,
                           "ClientInfoList structure not specified for GetCurrentClients "
                           "operation",
                           status)) {
                return;
            }
            read = ReadWhole(*to.clients, [&reply](ClientInfoList& into) {
                // The marker names the utility's own connection, which the list leaves out.
                return into.Read(reply, CMOSocketObjectManager::kConfigUtilityMarker);
            });
            break;
        case kGetAgentVersion:
            if (!HasOutput(to.text,
                           "Output parameter for Agent Version operation was not specified",
                           status)) {
                return;
            }
            read = ReadWhole(*to.text, [&reply](std::string& into) {
                into = reply.ReadString();
                return reply.IsGood();
            });
            break;
        default:
            break;
    }
    // The flag stays true for operations without a decoded reply, so only a failed decode ends
    // here.
    if (!read) {
        status.SetError(MakeMalformedMessageError());
    }
}
