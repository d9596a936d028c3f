/*
 * Connects a program to an agent and adds the receiver for its updates, passing the connector's
 * timeouts and controller factory on to the proxy.
 */
#include "model/MOAgentConnector.h"

#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/MOAgent.h"
#include "model/MOSocketUpdaterServer.h"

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
        std::move(passwordCallback), mode, timeouts_, controllerFactory_);
    if (proxy == nullptr || status.IsError()) {
        return nullptr;
    }
    if (mode != CMOSocketAgentProxy::kConfigurationSession) {
        auto* updater = new CMOSocketUpdaterServer(manager_, proxy.get(), status);
        // Success hands the updater to the proxy. If creating or registering it failed, the proxy
        // has not stored it, so it is disposed of here, before the proxy it was given goes.
        proxy->RegisterUpdater(updater, status);
        if (status.IsError()) {
            CMOSocketAgentProxy::DisposeUpdater(updater);
            return nullptr;
        }
    }
    return proxy;
}
