// The connection object of one main frame: it finds the agent's port, starts this process's
// object manager (which also accepts the agent's calls back), signs on to the host's agent through
// the connector with the client identity and the password callback, and selects the controller
// that the window shows.
//
// Every operation is called on the GUI thread, inside the connection dialog's modal run or a
// command; its waits on the agent go through the settings' blocking runner, which keeps that
// thread's event loop turning meanwhile (see GuiWaitRunner.h).
// Connect shows its own error box; the controller operations throw CGuiException on an agent
// error. Deleting the object signs off from the agent and drops the shared image lists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "applet/GuiImageLists.h"
#include "framework/MOMutex.h"
#include "framework/MORef.h"
#include "model/Controller.h"
#include "model/MOAgentConnector.h"

class CMOBlockingRunner;
class CMOSocketAgentProxy;
class CMOStatus;
class CPasswordPrompt;
class CQUORINView;

// What a connection uses, handed in by the program (or a test). Empty members take the
// defaults.
struct ConnectionSettings {
    // Reaches the framework through the process's object manager; required.
    CMOAgentConnector* connector = nullptr;
    // The agent's port; none: the service "tarvoconnectport" (tcp, then TCP), else 4991.
    std::optional<uint16_t> port;
    // Asks for passwords; null: the dialogs.
    CPasswordPrompt* passwordPrompt = nullptr;
    // How the connection waits on the agent; null: in place, on the calling thread.
    std::shared_ptr<CMOBlockingRunner> blockingRunner;
    // Run between the steps of a connection, so that a progress display can move on.
    std::function<void()> progress;
    // The address (dotted IPv4) on which this process listens for the agent's calls back;
    // empty: the host's own address.
    std::string listenAddress;
};

// The listen address for an agent at `agentAddress`: loopback for an agent reached on this
// machine's loopback (it calls back on loopback, which it always reaches and always names, where
// the host's own address may have no name for its reverse lookup), else this host's address
// that faces the agent; empty when the agent cannot be reached.
std::string ListenAddressFor(const std::string& agentAddress);

// The port of the service "tarvoconnectport" (protocol "tcp", then "TCP"), or 4991.
uint16_t LookUpAgentPort();

class CDisplayManager {
  public:
    explicit CDisplayManager(ConnectionSettings settings = {});
    // Gives back the controllers held, then signs off (deleting the agent proxy).
    ~CDisplayManager();
    CDisplayManager(const CDisplayManager&) = delete;
    CDisplayManager& operator=(const CDisplayManager&) = delete;

    // Creates the mutex and starts the connector's object manager (port chosen by the system)
    // and its accepting; false, without a message, when either fails or there is no connector.
    bool Initialize();

    // Signs on to the agent of the host and selects the controller (empty: the first one
    // announced). True when connected with a controller selected; otherwise the error box has
    // been shown (stop icon) and nothing of the connection is kept.
    bool Connect(const std::string& hostName, const std::string& controllerName);

    // The named announced controller (empty: the first), with a proxy made for it when it has
    // none; null when the agent announced no such controller or none at all. Throws
    // CGuiException when the agent reports an error.
    CMOController* SelectController(const std::string& name);
    // Selects the named controller and makes it current, the old one becoming the previous;
    // false when there is no such controller.
    bool SwitchController(const std::string& name);
    // Gives the previous controller (when it is not the current one) back to the agent proxy,
    // which deletes its proxy; throws CGuiException on an error.
    void ReleasePreviousController();
    // The names of the controllers the agent announced, in its order.
    std::vector<std::string> GetControllerNames() const { return m_controllerNames; }
    // Makes the agent proxy forget the typed password.
    void ClearAgentPassword(CMOStatus& status);

    // The controller the window shows; null before a successful Connect.
    CMOController* GetCurrentController() const { return m_current.Get(); }
    CMOController* GetPreviousController() const { return m_previous.Get(); }
    CMOSocketAgentProxy* GetAgent() const { return m_agent.get(); }
    uint16_t GetPort() const { return m_port; }

    // The view that the connection serves, recorded by the view once connected.
    void SetView(CQUORINView* view) { m_view = view; }
    CQUORINView* GetView() const { return m_view; }

  private:
    void Progress() const;
    void ShowConnectFailure(const std::string& hostName, const CMOStatus& status) const;

    ConnectionSettings m_settings;
    CMORef<CMOController> m_previous;
    CQUORINView* m_view = nullptr;
    std::unique_ptr<CMOSocketAgentProxy> m_agent;
    std::unique_ptr<CGuiImageLists> m_imageLists;
    std::vector<std::string> m_controllerNames;
    CMORef<CMOController> m_current;
    std::vector<std::string> m_hostNames;
    uint16_t m_port;
    std::unique_ptr<CMOMutex> m_mutex;
};

// The text of the box that a failed Connect shows for `status` (no error: "Connection Failed").
QString ConnectFailureText(const std::string& hostName, const CMOStatus& status);
