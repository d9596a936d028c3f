#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/MOClientTimeouts.h"
#include "model/MOSocketAgentProxy.h"

class CClientList;
class CMOAgent;
class CMOSocketObjectManager;
class CMOStatus;

// The narrow entry through which a program reaches the framework: the applet's connection
// object initialises the object manager it is given and connects to an agent through it. (A
// program that hosts the agent makes its server itself: agent/AgentServerFactory.h.)
//
// Every operation leaves its error in the status; half-built objects are deleted, never
// returned.
class CMOAgentConnector {
  public:
    // Works on `manager` (a program's main hands it CMOSocketObjectManager::Instance()), which
    // must outlive the connector and what it makes.
    explicit CMOAgentConnector(CMOSocketObjectManager& manager) : manager_(manager) {}
    virtual ~CMOAgentConnector() = default;

    CMOSocketObjectManager& GetManager() const { return manager_; }

    // The bounds of every wait of the connections ConnectAgent makes (defaults:
    // CMOClientTimeouts). Set before connecting.
    void SetClientTimeouts(CMOClientTimeouts timeouts) { timeouts_ = std::move(timeouts); }
    const CMOClientTimeouts& GetClientTimeouts() const { return timeouts_; }

    // What makes the controller proxies of the agents ConnectAgent connects to (none:
    // CMOSocketControllerProxy). Set before connecting.
    void SetControllerFactory(CMOSocketAgentProxy::ControllerFactory factory) {
        controllerFactory_ = std::move(factory);
    }

    // Initialises the object manager on `port` (0: the system chooses); a second call
    // keeps the first port. Accepting starts with the manager's StartAccepting.
    virtual void InitObjectManager(uint16_t port, CMOStatus& status);

    // Connects and signs on (CMOSocketAgentProxy::Connect); except in the configuration-only
    // session (mode 1), which gets no updates, it then creates the update receiver and
    // registers it with the agent. Null with the reason in `status` on failure, leaving neither
    // proxy nor receiver behind. The caller owns the proxy.
    virtual std::unique_ptr<CMOSocketAgentProxy> ConnectAgent(
        const std::string& hostName, const std::string& clientIdentity, uint16_t port,
        CMOStatus& status, bool fetchControllers,
        CMOSocketAgentProxy::PasswordCallback passwordCallback, uint32_t mode);

  private:
    CMOSocketObjectManager& manager_;
    CMOClientTimeouts timeouts_;
    CMOSocketAgentProxy::ControllerFactory controllerFactory_;
};
