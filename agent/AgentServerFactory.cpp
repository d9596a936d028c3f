#include "agent/AgentServerFactory.h"

#include "agent/AgentChildServers.h"
#include "agent/MOSocketAgentServer.h"
#include "framework/MORef.h"
#include "framework/MOStatus.h"
#include "model/MOAgentConnector.h"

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
    if (status.IsError()) {
        DisposeAgentServer(std::move(agent));
        return nullptr;
    }
    return agent;
}

namespace {

// The program's settings for the connector's factory, which takes none of its own; set once at
// start-up, before the agent is created.
AgentServiceSettings& InstalledServices() {
    static AgentServiceSettings services;
    return services;
}

std::unique_ptr<CMOAgent> CreateWithInstalledServices(
    CMOSocketObjectManager& manager, CMOStatus& status, std::uint32_t logMode,
    std::uint32_t binaryLogging, CClientList* clientList,
    const std::optional<std::string>& passwordText) {
    return CreateSocketAgentServer(manager, status, logMode, binaryLogging, clientList,
                                   passwordText, InstalledServices());
}

}  // namespace

void InstallAgentServerFactory(AgentServiceSettings services) {
    InstalledServices() = std::move(services);
    CMOAgentConnector::SetAgentServerFactory(CreateWithInstalledServices);
}

void DisposeAgentServer(std::unique_ptr<CMOAgent> agent) {
    DisposeManagedObject(agent.release());
}
