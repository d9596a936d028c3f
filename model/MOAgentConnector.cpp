#include "model/MOAgentConnector.h"

#include <atomic>

#include "framework/MOErrorInfo.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/MOAgent.h"
#include "model/MOSocketUpdaterServer.h"

namespace {
std::atomic<CMOAgentConnector::AgentServerFactory> gAgentServerFactory{nullptr};
}  // namespace

void CMOAgentConnector::SetAgentServerFactory(AgentServerFactory factory) {
    gAgentServerFactory.store(factory);
}

void CMOAgentConnector::InitObjectManager(uint16_t port, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    manager_.Initialize(port, status);
}

std::unique_ptr<CMOSocketAgentProxy> CMOAgentConnector::ConnectAgent(
    const std::string& hostName, const std::string& clientIdentity, uint16_t port,
    CMOStatus& status, bool fetchControllers,
    CMOSocketAgentProxy::PasswordCallback passwordCallback, uint32_t mode) {
    std::unique_ptr<CMOSocketAgentProxy> proxy = CMOSocketAgentProxy::Connect(
        manager_, hostName, clientIdentity, port, status, fetchControllers,
        std::move(passwordCallback), mode, timeouts_);
    if (proxy == nullptr || status.IsError()) {
        return nullptr;
    }
    if (mode != CMOSocketAgentProxy::kConfigurationSession) {
        auto* updater = new CMOSocketUpdaterServer(manager_, proxy.get(), status);
        proxy->RegisterUpdater(updater, status);
        if (status.IsError()) {
            CMOSocketAgentProxy::DisposeUpdater(updater);
            return nullptr;
        }
    }
    return proxy;
}

std::unique_ptr<CMOAgent> CMOAgentConnector::CreateAgentServer(
    CMOStatus& status, uint32_t logMode, CClientList* clientList,
    const std::optional<std::string>& passwordText, uint32_t binaryLogging) {
    if (status.IsError()) {
        return nullptr;
    }
    const AgentServerFactory factory = gAgentServerFactory.load();
    if (factory == nullptr) {
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kResource, 0,
                                                       "This program holds no agent server"));
        return nullptr;
    }
    std::unique_ptr<CMOAgent> agent =
        factory(manager_, status, logMode, binaryLogging, clientList, passwordText);
    if (status.IsError()) {
        return nullptr;
    }
    return agent;
}
