#include "agent/AgentServerFactory.h"

#include "agent/MOSocketAgentServer.h"
#include "framework/MORef.h"
#include "framework/MOStatus.h"
#include "model/MOAgentConnector.h"

std::unique_ptr<CMOAgent> CreateSocketAgentServer(CMOSocketObjectManager& manager,
                                                  CMOStatus& status, std::uint32_t logMode,
                                                  std::uint32_t binaryLogging,
                                                  CClientList* clientList,
                                                  const std::optional<std::string>& passwordText) {
    std::unique_ptr<CMOAgent> agent = std::make_unique<CMOSocketAgentServer>(
        manager, status, logMode, binaryLogging, clientList, passwordText);
    if (status.IsError()) {
        DisposeAgentServer(std::move(agent));
        return nullptr;
    }
    return agent;
}

void InstallAgentServerFactory() {
    CMOAgentConnector::SetAgentServerFactory(CreateSocketAgentServer);
}

void DisposeAgentServer(std::unique_ptr<CMOAgent> agent) {
    DisposeManagedObject(agent.release());
}
