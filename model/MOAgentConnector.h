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
class CMOSocketControllerServer;
class CMOSocketObjectManager;
class CMOStatus;

// The narrow entry through which a program reaches the framework: the applet's connection
// object initialises the object manager it is given and connects to an agent through it, and a
// program that hosts the agent creates the agent server on it.
//
// Every operation leaves its error in the status; half-built objects are deleted, never
// returned.
class CMOAgentConnector {
  public:
    // Makes the agent server of a program that hosts the agent. The agent library supplies it
    // (SetAgentServerFactory), so that the storage model does not link the agent.
    using AgentServerFactory = std::unique_ptr<CMOAgent> (*)(
        CMOSocketObjectManager& manager, CMOStatus& status, uint32_t logMode,
        uint32_t binaryLogging, CClientList* clientList,
        const std::optional<std::string>& passwordText);

    // Works on `manager` (a program's main hands it CMOSocketObjectManager::Instance()), which
    // must outlive the connector and what it makes.
    explicit CMOAgentConnector(CMOSocketObjectManager& manager) : manager_(manager) {}
    virtual ~CMOAgentConnector() = default;

    CMOSocketObjectManager& GetManager() const { return manager_; }

    // The bounds of every wait of the connections ConnectAgent makes (defaults:
    // CMOClientTimeouts). Set before connecting.
    void SetClientTimeouts(CMOClientTimeouts timeouts) { timeouts_ = std::move(timeouts); }
    const CMOClientTimeouts& GetClientTimeouts() const { return timeouts_; }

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

    // The agent server, made by the agent library's factory with these settings (no password
    // text: no password); null with the reason in `status` on failure, or when this program
    // holds no agent. The object manager must be initialised on the agent's port.
    virtual std::unique_ptr<CMOAgent> CreateAgentServer(
        CMOStatus& status, uint32_t logMode, CClientList* clientList,
        const std::optional<std::string>& passwordText, uint32_t binaryLogging);

    static void SetAgentServerFactory(AgentServerFactory factory);

  private:
    CMOSocketObjectManager& manager_;
    CMOClientTimeouts timeouts_;
};

// One agent-side controller server object for the controller at `devicePath`, owned by `agent`;
// null with the reason in `status`. Defined by the agent library.
CMOSocketControllerServer* CreateControllerServer(const std::string& devicePath, CMOAgent* agent,
                                                  CMOStatus& status);
