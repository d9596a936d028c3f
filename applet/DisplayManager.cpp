/*
 * Runs one window's connection to an agent, from finding the port to choosing and releasing
 * controllers. Initialize starts the object manager that takes the agent's calls; Connect obtains
 * the agent proxy, copies its controller names and selects the current controller.
 * SelectController does the lookup for both Connect and SwitchController. After a switch the old
 * controller is kept in m_previous, so that ReleasePreviousController can give it back to the
 * agent proxy. ConnectFailureText turns a failed status into the words of the error box.
 */
#include "applet/DisplayManager.h"

#include <netdb.h>
#include <netinet/in.h>

#include "applet/ClientIdentity.h"
#include "applet/GuiException.h"
#include "applet/PasswordPrompt.h"
#include "applet/StringIds.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"
#include "framework/AppletVersion.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOSocket.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/MOSocketAgentProxy.h"

namespace {

constexpr uint16_t kDefaultAgentPort = 4991;

std::optional<uint16_t> ServicePort(const char* protocol) {
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    // Both tests are needed: getservbyname_r can return 0 and still leave the result null when the
    // service has no entry. The entry's strings live in the local buffer, so only the port number
    // leaves this function.
    if (::getservbyname_r("tarvoconnectport", protocol, &entry, buffer, sizeof buffer, &found) !=
            0 ||
        found == nullptr) {
        return std::nullopt;
    }
    // s_port is in network byte order. Port 4991 is 0x137F, which a little-endian machine would
    // read as 0x7F13, or 32531, without ntohs.
    return ntohs(static_cast<uint16_t>(found->s_port));
}

QString Text(int id, const char* fallback) {
    return gui::LoadString(id, QString::fromLatin1(fallback));
}

}  // namespace

uint16_t LookUpAgentPort() {
    if (std::optional<uint16_t> port = ServicePort("tcp")) {
        return *port;
    }
    if (std::optional<uint16_t> port = ServicePort("TCP")) {
        return *port;
    }
    return kDefaultAgentPort;
}

std::string ListenAddressFor(const std::string& agentAddress) {
    return agentAddress.rfind("127.", 0) == 0 ? std::string("127.0.0.1")
                                              : CMOSocket::LocalAddressFacing(agentAddress);
}

QString ConnectFailureText(const std::string& hostName, const CMOStatus& status) {
    const CMOErrorInfo* error = status.GetError();
    if (error == nullptr) {
        return Text(IDS_CONNECTION_FAILED, "Connection Failed");
    }
    const QString host = QString::fromStdString(hostName);
    const QString message = QString::fromStdString(error->GetMessage());
    switch (error->GetCategory()) {
        case MOCategory::kAgentShutdown:
            return QStringLiteral("The Applet failed to connect to the agent.\n") + message;
        case MOCategory::kRevision: {
            QString text = gui::FormatText(
                Text(IDS_REVISION_MISMATCH,
                     "System %s : The Agent and the Applet have different revisions and are not "
                     "compatible.\n"),
                {host});
            // With code 1 the status message is the version that the applet must reach; with code
            // 2 the agent must reach this applet's own version. Another code leaves the first
            // sentence alone.
            if (error->GetCode() == 1) {
                text += gui::FormatText(
                    Text(IDS_UPGRADE_APPLET, "Please upgrade the Applet to %1 or higher.\n"),
                    {message});
            } else if (error->GetCode() == 2) {
                text += gui::FormatText(
                    Text(IDS_UPGRADE_AGENT, "Please upgrade the Agent to %1 or higher.\n"),
                    {QString::fromLatin1(GetAppletVersion())});
            }
            return text;
        }
        default:
            // The host goes into the pattern first, so that the agent's text is never filled.
            return gui::FormatText(Text(IDS_CLIENT_FAILED_TO_CONNECT,
                                        "The Tarvo client failed to connect to system %1."),
                                   {host}) +
                   message;
    }
}

// m_port is computed from m_settings after the parameter has been moved into it, so m_settings
// must stay declared before m_port in the class.
CDisplayManager::CDisplayManager(ConnectionSettings settings)
    : m_settings(std::move(settings)),
      m_imageLists(std::make_unique<CGuiImageLists>()),
      m_port(m_settings.port ? *m_settings.port : LookUpAgentPort()) {}

CDisplayManager::~CDisplayManager() {
    // The controllers' proxies unregister from the agent proxy as they go, so the counts held
    // here are given back while it still exists.
    m_current.Reset();
    m_previous.Reset();
    m_agent.reset();
    m_imageLists.reset();
}

void CDisplayManager::Progress() const {
    // Calling an empty std::function throws, so an unset callback is tested for first.
    if (m_settings.progress) {
        m_settings.progress();
    }
}

bool CDisplayManager::Initialize() {
    m_mutex = CMOMutex::Create(false);
    if (m_settings.connector == nullptr) {
        return false;
    }
    if (m_settings.blockingRunner != nullptr) {
        m_settings.connector->GetManager().SetBlockingRunner(m_settings.blockingRunner);
    }
    CMOStatus status;
    if (m_settings.listenAddress.empty()) {
        m_settings.connector->InitObjectManager(0, status);
    } else {
        m_settings.connector->GetManager().Initialize(0, status, m_settings.listenAddress);
    }
    if (status.IsOk()) {
        // The agents this window signs on to call it back; nobody else is heard.
        m_settings.connector->GetManager().ServeAgentsOnly();
        // Accepting starts only once the restriction above is set, so it already holds for the
        // first call that comes in.
        m_settings.connector->GetManager().StartAccepting(status);
    }
    Progress();
    return m_mutex != nullptr && status.IsOk();
}

bool CDisplayManager::Connect(const std::string& hostName, const std::string& controllerName) {
    m_hostNames.push_back(hostName);
    CPasswordPrompt* prompt = m_settings.passwordPrompt;
    // The host name is captured by value, so the callback does not depend on this call's
    // arguments. The prompt is a bare pointer, and its object must live as long as the callback is
    // used.
    auto callback = [prompt, hostName](CMOSocketAgentProxy& agent, CMOStatus& status) {
        CDialogPasswordPrompt dialogs;
        AgentPasswordCallback(prompt != nullptr ? *prompt : dialogs, hostName, agent, status);
    };
    CMOStatus status;
    if (m_settings.connector == nullptr) {
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kFramework, 0,
                                                       "No connection to the framework"));
        ShowConnectFailure(hostName, status);
        return false;
    }
    std::unique_ptr<CMOSocketAgentProxy> agent =
        m_settings.connector->ConnectAgent(hostName, GetClientIdentity(), m_port, status, false,
                                           callback, CMOSocketAgentProxy::kAppletSession);
    Progress();
    if (agent == nullptr || status.IsError()) {
        ShowConnectFailure(hostName, status);
        return false;
    }
    m_agent = std::move(agent);
    // SelectController reads both m_agent and m_controllerNames, so they are filled before it is
    // called.
    m_controllerNames = m_agent->GetControllerNames();
    m_current = CMORef<CMOController>::Share(SelectController(controllerName));
    Progress();
    if (!m_current) {
        // A controller that was not found is no agent error; the fresh status makes the box read
        // "Connection Failed".
        ShowConnectFailure(hostName, CMOStatus());
        return false;
    }
    return true;
}

void CDisplayManager::ShowConnectFailure(const std::string& hostName,
                                         const CMOStatus& status) const {
    ShowAppletMessage(ConnectFailureText(hostName, status), gui::MessageIcon::Stop);
}

CMOController* CDisplayManager::SelectController(const std::string& name) {
    if (m_agent == nullptr || m_controllerNames.empty()) {
        return nullptr;
    }
    std::string wanted = name.empty() ? m_controllerNames.front() : name;
    // The announced names are checked first, so an unknown name answers null without a request to
    // the agent.
    if (std::find(m_controllerNames.begin(), m_controllerNames.end(), wanted) ==
        m_controllerNames.end()) {
        return nullptr;
    }
    CMOStatus status;
    // The call's result is not used: the pointer is taken from the agent's controller list below,
    // by name.
    m_agent->GetController(wanted, status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, __FILE_NAME__, status);
    }
    for (CMOController* controller : m_agent->GetControllerList()) {
        // Each controller gets its own status, so one that cannot give its name is passed over
        // without affecting the next.
        CMOStatus nameStatus;
        if (controller->GetName(nameStatus) == wanted && nameStatus.IsOk()) {
            return controller;
        }
    }
    return nullptr;
}

bool CDisplayManager::SwitchController(const std::string& name) {
    // This can throw, but before either member is touched, so a failed switch leaves the current
    // and previous controllers as they were.
    CMOController* controller = SelectController(name);
    if (controller == nullptr) {
        return false;
    }
    // With A current, switching to B makes A previous and B current. Choosing the controller
    // already shown makes both the same, and ReleasePreviousController then does nothing.
    m_previous = m_current;
    m_current = CMORef<CMOController>::Share(controller);
    return true;
}

void CDisplayManager::ReleasePreviousController() {
    if (!m_previous || m_previous.Get() == m_current.Get() || m_agent == nullptr) {
        return;
    }
    CMOStatus status;
    // m_previous still holds its count here, so the object lives through the call.
    m_agent->ReleaseControllers({m_previous.Get()}, status);
    // The proxy is off the agent's list whatever the status says; no pointer to it stays.
    m_previous.Reset();
    if (status.IsError()) {
        throw CGuiException(__LINE__, __FILE_NAME__, status);
    }
}

void CDisplayManager::ClearAgentPassword(CMOStatus& status) {
    // Without an agent the status stays as the caller passed it.
    if (m_agent != nullptr) {
        m_agent->ClearPassword(status);
    }
}
