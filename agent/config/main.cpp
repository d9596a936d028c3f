// tarvo-config: the local configuration utility. Runs one operation of the agent on this host and
// prints its result; the exit status is 0 on success, 1 with the agent's error text on failure
// and 2 for a command line it cannot use.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "agent/AgentOptions.h"
#include "agent/ConfigTool.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOSocket.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/MOAgentConnector.h"
#include "model/MOSocketAgentProxy.h"

namespace {

// Prints the status's error text, or "failed" when it carries none, and returns the exit status
// for main to pass on.
int Fail(const CMOStatus& status) {
    const CMOErrorInfo* error = status.GetError();
    std::cerr << "tarvo-config: " << (error != nullptr ? error->GetMessage() : "failed")
              << std::endl;
    return 1;
}

}  // namespace

// Runs in one pass: parse the command, connect to the agent, point `input` and `output` at what
// the operation needs, make a single call, print the result. Each step returns early on failure,
// so printing is reached only after a successful call.
int main(int argc, char** argv) {
    ConfigToolCommand command;
    std::string error;
    if (!ParseConfigToolArguments(std::vector<std::string>(argv + 1, argv + argc), command,
                                  error)) {
        std::cerr << "tarvo-config: " << error << "\n" << kConfigToolUsage;
        return 2;
    }
    // Answered before any socket is set up, so help works with no agent running.
    if (command.help) {
        std::cout << kConfigToolUsage;
        return 0;
    }

    InitWinsock();
    CMOSocketObjectManager& manager = CMOSocketObjectManager::Instance();
    CMOStatus status;
    // The agent program passes its listening port here; the utility passes 0, so it does not ask
    // for the agent's own port on the same host.
    manager.Initialize(0, status, "127.0.0.1");
    if (status.IsError()) {
        return Fail(status);
    }
    CMOAgentConnector connector(manager);
    // An identity from the command line replaces the default marker, for an agent that was given a
    // marker of its own through SetConfigurationUtilityMarker.
    const std::string identity = command.identity.empty()
                                     ? std::string(CMOSocketObjectManager::kConfigUtilityMarker)
                                     : command.identity;
    std::unique_ptr<CMOSocketAgentProxy> agent =
        connector.ConnectAgent(command.host, identity, command.port.value_or(DefaultAgentPort()),
                               status, false, {}, CMOSocketAgentProxy::kConfigurationSession);
    // A null proxy without an error in the status is a failure too; Fail then prints "failed".
    if (agent == nullptr || status.IsError()) {
        return Fail(status);
    }

    // `output` only points at these locals, so they must live until the results are printed.
    ConfigureQueryInput input;
    ConfigureQueryOutput output;
    ControllerSummary summary;
    ControllerSummaryList summaries;
    ClientInfoList clients;
    std::int32_t setting = 0;
    std::string text;
    // Sets just the fields the operation uses. Reloading the client list and silencing alarms need
    // none and take the default branch.
    switch (command.operation) {
        case kQueryControllerSummary:
            input.text = command.text;
            output.summary = &summary;
            break;
        case kQueryAllControllerSummary:
            output.summaries = &summaries;
            break;
        case kShutdownAgent:
        case kSetBinaryLogging:
            input.number = command.number;
            break;
        case kGetBinaryLogging:
            output.setting = &setting;
            break;
        case kGetCurrentClients:
            output.clients = &clients;
            break;
        case kBroadcastClientMessage:
            input.text = command.text;
            break;
        case kGetAgentVersion:
            output.text = &text;
            break;
        default:
            break;
    }
    agent->AgentConfigureAndQuery(command.operation, &input, &output, status);
    // Checked before printing, since after a failure the locals may still hold their initial
    // values.
    if (status.IsError()) {
        return Fail(status);
    }
    // An operation without a case here prints nothing and still exits with 0.
    switch (command.operation) {
        case kQueryControllerSummary:
            std::cout << FormatControllerSummary(summary);
            break;
        case kQueryAllControllerSummary:
            std::cout << FormatControllerSummaries(summaries);
            break;
        case kGetCurrentClients:
            std::cout << FormatClients(clients);
            break;
        case kGetBinaryLogging:
            // The signed setting is shown as unsigned: 1 prints as 1, but -1 would print as
            // 4294967295.
            std::cout << "Binary logging: " << static_cast<std::uint32_t>(setting) << "\n";
            break;
        case kGetAgentVersion:
            std::cout << text << "\n";
            break;
        case kReloadClientList:
            std::cout << "The client list was reloaded.\n";
            break;
        case kShutdownAgent:
            std::cout << "The agent has shut down.\n";
            break;
        case kSetBinaryLogging:
            std::cout << "Binary logging set to " << command.number << ".\n";
            break;
        case kSilenceAllAlarms:
            std::cout << "Every controller's alarm was silenced.\n";
            break;
        case kBroadcastClientMessage:
            std::cout << "The message went to every connected client.\n";
            break;
    }
    // The utility's session ends with the proxy; a shut down agent has closed it already.
    CMOStatus ignored;
    // Uses a status of its own, so that failing to close a session the agent has already closed
    // does not turn a successful operation into exit status 1.
    agent->EndSession(ignored, false);
    return 0;
}
