/*
 * Completes the settings, builds the agent server and hands it out only when construction left no
 * error in the status. A failed build and a normal end go through the same disposal, so a managed
 * object is released in one way only.
 */
#include "agent/AgentServerFactory.h"

#include "agent/AgentChildServers.h"
#include "agent/MOSocketAgentServer.h"
#include "framework/MORef.h"
#include "framework/MOStatus.h"

std::unique_ptr<CMOAgent> CreateSocketAgentServer(CMOSocketObjectManager& manager,
                                                  CMOStatus& status, std::uint32_t logMode,
                                                  std::uint32_t binaryLogging,
                                                  CClientList* clientList,
                                                  const std::optional<std::string>& passwordText,
                                                  AgentServiceSettings services) {
    // The agent serves every board it brings up as a controller server with server children.
    if (!services.controllerFactory) {
        services.controllerFactory = MakeControllerServerFactory(manager);
    }
    std::unique_ptr<CMOAgent> agent = std::make_unique<CMOSocketAgentServer>(
        manager, status, logMode, binaryLogging, clientList, passwordText, std::move(services));
    // The constructor reports failure through the status, so the object exists even then and must
    // be disposed of before null is returned.
    if (status.IsError()) {
        DisposeAgentServer(std::move(agent));
        return nullptr;
    }
    return agent;
}

void DisposeAgentServer(std::unique_ptr<CMOAgent> agent) {
    // The pointer gives up ownership first; otherwise its destructor would delete the object a
    // second time.
    DisposeManagedObject(agent.release());
}
