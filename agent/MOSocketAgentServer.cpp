/*
 * Answers the requests that clients send the agent over sockets and keeps the connections by which
 * the agent calls clients back. HandleRequest is the way in: it tests the agent's state, the kind
 * of client and the connection's access level, counts the request, then hands it to a session,
 * list, password or receiver handler, or to the object a command names. List requests and object
 * commands meet through the busy names and the release counter under busyLock_: a list request
 * marks a controller it could not lock, and commands for that controller wait until the mark is
 * gone. Receiver registrations are limited under receiverLock_. The constructor builds the helpers
 * in order, the discovery responder last, and the destructor first cuts the manager's way back
 * into the agent.
 */
#include "agent/MOSocketAgentServer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "agent/AgentCommandServer.h"
#include "agent/AgentControllerHooks.h"
#include "agent/ClientList.h"
#include "agent/ClientNotices.h"
#include "agent/ControllerCallbacks.h"
#include "agent/DiscoveryResponder.h"
#include "agent/PasswordThrottle.h"
#include "agent/PeerOwner.h"
#include "agent/UpdaterReaper.h"
#include "framework/AppletVersion.h"
#include "framework/MOClassNames.h"
#include "framework/MOClock.h"
#include "framework/MOHostAddress.h"
#include "framework/MOMessage.h"
#include "framework/MOMessageKind.h"
#include "framework/MOObjectError.h"
#include "framework/MOPasswordDigest.h"
#include "framework/MORef.h"
#include "framework/MOServerSocket.h"
#include "framework/MOSocketError.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOSocketUpdaterProxy.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/StorageTypes.h"

namespace {

void SetCodedError(CMOStatus& status, std::uint32_t category, std::uint32_t code,
                   std::string text) {
    status.SetError(std::make_unique<CMOErrorInfo>(category, code, std::move(text)));
}

// A refusal of category 7 always carries a new key, so that the client can go on with it.
void SetNoAccessError(CMOServerSocket& connection, CMOStatus& status) {
    SetCodedError(status, MOCategory::kAuthorization, 8,
                  "The client does not have access to this server");
    connection.PutKeyInStatus(status);
}

void SetUsernameError(CMOStatus& status) {
    SetObjectError(status, "A username must be specified to perform operations on this server.");
}

// True for a loopback address and for every IPv4 address of this host's interfaces.
bool IsOwnAddress(const std::string& dotted) {
    // Text that is not dotted IPv4, an IPv6 address among it, fails to parse and counts as
    // foreign.
    in_addr address{};
    if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1) {
        return false;
    }
    if ((ntohl(address.s_addr) >> 24) == 127) {
        return true;
    }
    ifaddrs* interfaces = nullptr;
    // When the interfaces cannot be listed the answer is no, so a caller that grants something to
    // local peers refuses instead.
    if (::getifaddrs(&interfaces) != 0) {
        return false;
    }
    bool own = false;
    for (const ifaddrs* entry = interfaces; entry != nullptr && !own; entry = entry->ifa_next) {
        // An interface may have no address at all, and the list also holds entries of other
        // families, so both are tested before the cast. The comparison needs no byte swap, since
        // both sides are in network order.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            own = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr ==
                  address.s_addr;
        }
    }
    ::freeifaddrs(interfaces);
    return own;
}

// The name of the controller an object belongs to: a controller's own instance name; for its
// children (whose instance names are the controller's name, a backslash and their own part) the
// text before the last backslash. Controller names hold backslashes themselves ("\\.\scsi0:").
std::string ControllerNameOf(const CMOObject& object) {
    const std::string instance = object.GetInstanceName();
    // The class is tested before any cutting, because a controller's own name has backslashes too:
    // "\\.\scsi0:" would be cut to "\\.". A child named "\\.\scsi0:\disk1" gives "\\.\scsi0:", the
    // same text under which a list request marks the controller busy.
    if (object.GetClassName() == CMOSocketAgentServer::kControllerServerClass) {
        return instance;
    }
    const std::size_t last = instance.rfind('\\');
    return last == std::string::npos ? instance : instance.substr(0, last);
}

// The server object that takes commands of the object's class, or none.
CAgentCommandServer* CommandServerOf(CMOObject& object) {
    const std::string className = object.GetClassName();
    // The class name decides first and the cast second, so an object of another class takes no
    // commands here even if it implements the command interface.
    if (className != MOClassName::kControllerServer && className != MOClassName::kPhyDeviceServer &&
        className != MOClassName::kLogDriveServer) {
        return nullptr;
    }
    return dynamic_cast<CAgentCommandServer*>(&object);
}

// The time until `deadline`, at least a millisecond: a bound of zero would be none.
std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point deadline) {
    // Rounding up keeps a remainder below a millisecond from becoming zero: 300 microseconds gives
    // 1 ms. A deadline passed 250 ms ago gives -250 ms, which the maximum lifts to 1 ms, so a late
    // step still gets a bound and fails quickly.
    return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
}

// The settings, with the manager's clock where they name none.
AgentServiceSettings WithManagerClock(AgentServiceSettings services,
                                      CMOSocketObjectManager& manager) {
    // The clock is filled in before the settings reach the base class, so code that reads them
    // later finds one there.
    if (services.clock == nullptr) {
        services.clock = &manager.GetClock();
    }
    return services;
}

// Reads the client revision that opens a session; false, with a malformed-message error, when
// the body is too short.
bool ReadRevision(CMOMessage& message, std::uint32_t& major, std::uint32_t& minor,
                  CMOStatus& status) {
    CMOWireReader& in = message.InStream();
    major = in.ReadU32();
    minor = in.ReadU32();
    // One test after both reads covers a body that ends in either number. The revision is the
    // first thing in the body, so callers must call this before they read anything else.
    if (in.Failed()) {
        status.SetError(MakeMalformedMessageError());
        return false;
    }
    return true;
}

// The address the proxy under `reference` was registered from; empty for none.
std::string RegisteredFrom(CMOSocketObjectManager& manager, const CMOObjectReference& reference) {
    const CMORef<CMOObject> found = CMORef<CMOObject>::Adopt(manager.FindProxy(reference));
    // The cast of a null pointer gives null, so an unknown reference and an object that is no
    // updater proxy both end as the empty string.
    auto* updater = dynamic_cast<CMOSocketUpdaterProxy*>(found.Get());
    return updater != nullptr ? updater->GetClientAddress() : std::string();
}

}  // namespace

// Ends a proxy only for the address that registered it; a request from elsewhere, or for an
// unknown reference, changes nothing and reports nothing. The lookup and the address test happen
// under one manager lock, while the ending itself runs after that lock is given back. The
// reference is declared outside the block so that the proxy stays alive in between.
void CMOSocketAgentServer::EndUpdaterProxy(const CMOObjectReference& reference,
                                           const std::string& requester) {
    CMORef<CMOObject> proxy;
    {
        CMOManagerLock hold(manager_);
        proxy = CMORef<CMOObject>::Adopt(manager_.FindProxy(reference));
        auto* updater = dynamic_cast<CMOSocketUpdaterProxy*>(proxy.Get());
        if (updater == nullptr || updater->GetClientAddress() != requester) {
            return;
        }
    }
    CUpdaterReaper::End(manager_, std::move(proxy));
}

CMOSocketAgentServer::CMOSocketAgentServer(CMOSocketObjectManager& manager, CMOStatus& status,
                                           std::uint32_t logMode, std::uint32_t binaryLogging,
                                           CClientList* clientList,
                                           const std::optional<std::string>& passwordText,
                                           AgentServiceSettings services)
    : CMOAgentImpl(logMode, binaryLogging, clientList, status,
                   WithManagerClock(std::move(services), manager)),
      manager_(manager),
      marker_(CMOSocketObjectManager::kConfigUtilityMarker) {
    // After a failed base construction nothing below is built: the policy target, notices,
    // throttle, reaper and responder stay null. The destructor and the responder methods allow for
    // that, but the delivery methods at the end of the file do not.
    if (status.IsError()) {
        return;
    }
    const std::string managerName = manager.GetName();
    SetHostName(CMOHostAddress(managerName).GetHostName());
    CMOObjectReference* reference =
        manager.RegisterObject(kClassName, managerName, kInstanceName, this);
    // Without a reference the destructor has nothing to unregister, which is why it tests for one.
    if (reference != nullptr) {
        SetReference(reference);
    }
    // An absent password turns checking off; a present one is kept as text here, handed to the
    // connections by HandleRequest and WriteSessionReply, and wiped in the destructor.
    if (passwordText.has_value()) {
        SetPasswordEnabled(true);
        passwordText_ = *passwordText;
    }
    commandMutex_ = CMOMutex::Create(false);
    notices_ = std::make_unique<CClientNotices>(
        manager, [this](const std::string& line) { Log(line); },
        [&manager](std::uint32_t seconds) { manager.SleepSeconds(seconds); },
        GetServiceSettings().exchanges.notice);
    throttle_ = std::make_unique<CPasswordThrottle>(manager.GetClock(),
                                                    GetServiceSettings().clients.passwordDelay,
                                                    GetServiceSettings().clients.passwordDelayCap,
                                                    [this](const std::string& line) { Log(line); });
    // Installed after the host name, password and throttle are in place, since from here on the
    // manager can call back into the agent.
    InstallPeerPolicy();
    reaper_ = std::make_unique<CUpdaterReaper>(manager);
    // A reaper that does not start is logged and the agent goes on without failing its
    // construction.
    if (!reaper_->Start()) {
        Log("Failed to start the thread that ends the updates of clients that have gone.");
    }

    // The responder tells of the controllers found by now.
    CMOStatus local;
    // The responder has a status of its own, so a failure to start discovery does not fail the
    // agent. It is dropped instead, and GetDiscoveryPort then answers 0.
    responder_ = std::make_unique<KellmoorRsdr>(*this, local, GetServiceSettings().discovery);
    responder_->Start(local);
    if (local.IsError()) {
        responder_.reset();
    }
}

CMOSocketAgentServer::~CMOSocketAgentServer() {
    // The policy is taken from the manager first, then the agent pointer is emptied under the
    // target's lock. A lookup already running holds that lock, so this waits for it to end; a copy
    // of the policy used later finds null and answers that the address is not listed. Without this
    // a lookup could reach an agent that is half destroyed.
    if (policyTarget_ != nullptr) {
        manager_.SetPeerPolicy(nullptr);
        std::lock_guard<std::mutex> hold(policyTarget_->lock);
        policyTarget_->agent = nullptr;
    }
    // The responder refers to this agent and its controllers, so it must be gone before the
    // controllers are disposed of.
    StopResponder();
    responder_.reset();
    // Here, while the callbacks can still be withdrawn from the manager.
    DisposeAllControllers();
    // Every client's proxy, with its delivery thread and its connection.
    reaper_.reset();
    notices_.reset();
    if (GetReference() != nullptr) {
        manager_.UnregisterObject(*GetReference());
    }
    WipeText(passwordText_);
}

void CMOSocketAgentServer::InstallPeerPolicy() {
    // The target is shared between the agent and the policy's callback, so it outlives whichever
    // of the two goes first. The callback must go through it and not capture the agent directly.
    policyTarget_ = std::make_shared<PolicyTarget>();
    policyTarget_->agent = this;
    auto policy = std::make_shared<CMOPeerPolicy>();
    policy->isListed = [target = policyTarget_](const std::string& address) {
        // The lock is held for the whole lookup, not just while the pointer is read; this is what
        // lets the destructor wait for a lookup in progress. Lookup errors stay in the local
        // status and only the level counts.
        std::lock_guard<std::mutex> hold(target->lock);
        CMOStatus lookup;
        return target->agent != nullptr && target->agent->LookUpAccessLevel(address, lookup) > 0;
    };
    // A connection whose level is 0 learns nothing of the others, as for every other kind.
    policy->checkListClients = [](CMOServerSocket& connection, CMOStatus& status) {
        if (connection.GetAccessLevel() == 0) {
            SetNoAccessError(connection, status);
        }
    };
    manager_.SetPeerPolicy(std::move(policy));
}

void CMOSocketAgentServer::WithdrawControllerCallbacks(CMOController& controller) {
    WithdrawReleaseLockCallbacks(manager_, controller);
}

void CMOSocketAgentServer::SetConfigurationUtilityMarker(std::string marker) {
    CMOMutexLock hold(GetLock());
    marker_ = std::move(marker);
}

std::string CMOSocketAgentServer::GetConfigurationUtilityMarker() {
    // The marker is returned as a copy made under the lock, because SetConfigurationUtilityMarker
    // may replace it at any time.
    CMOMutexLock hold(GetLock());
    return marker_;
}

// Three things must hold together: the client id equals the marker, the peer's address belongs to
// this host, and the process at the other end runs as root or as the agent's own effective user.
// The id is compared first, so for ordinary clients the interfaces are not walked and the owner is
// not looked up.
bool CMOSocketAgentServer::IsConfigurationUtilityClient(CMOServerSocket& connection,
                                                        const std::string& clientId) {
    if (clientId != GetConfigurationUtilityMarker() || !IsOwnAddress(connection.GetPeerAddress())) {
        return false;
    }
    // A lookup given in the settings takes the place of LoopbackPeerOwner. When neither can tell
    // the owner, the client is not taken for the configuration utility.
    const auto& lookUp = GetServiceSettings().peerOwner;
    const std::optional<unsigned> owner =
        lookUp ? lookUp(connection) : LoopbackPeerOwner(connection);
    return owner.has_value() && (*owner == 0 || *owner == ::geteuid());
}

void CMOSocketAgentServer::HandleRequest(CMOMessage& message, CMOStatus& status) {
    // The handlers need the connection for the peer's address, level and keys, so a message that
    // came from any other kind of origin is refused before anything else.
    auto* connection = dynamic_cast<CMOServerSocket*>(message.GetOrigin());
    if (connection == nullptr) {
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kFramework, 0));
        return;
    }
    const std::uint32_t kind = message.GetKind();

    const bool opensSession =
        kind == MOMessageKind::AgentOpenSession || kind == MOMessageKind::AgentOpenConfigSession;
    // Worked out before the lock below is taken, as this takes the same lock to read the marker
    // and may list interfaces and look up a process owner.
    const bool utility = IsConfigurationUtilityClient(*connection, connection->GetClientId());

    // The state gate and the count are taken together, so that a shutdown that has begun never
    // misses a request it must wait for.
    std::optional<CMOAgentRequestScope> counted;
    {
        CMOMutexLock hold(GetLock());
        const std::uint32_t state = GetState();
        // Withdrawing a receiver is let through in any state, so that a client can still take its
        // proxy away while the agent shuts down or after it has.
        if (state != AgentState::kRunning && kind != MOMessageKind::AgentUnregisterUpdater) {
            if (state == AgentState::kShuttingDown) {
                SetCodedError(status, MOCategory::kAgentShutdown, 1,
                              "The agent is in the process of shutting down");
            } else {
                SetCodedError(status, MOCategory::kAgentShutdown, 2, "The agent has been shutdown");
            }
            return;
        }
        // The two kinds of client are kept apart once a session is being used: the configuration
        // utility may send nothing but AgentConfigureAndQuery, and other clients may send
        // everything except that. Requests that open a session skip both tests and are judged in
        // their own handlers.
        if (!opensSession && !utility && kind == MOMessageKind::AgentConfigureAndQuery) {
            SetObjectError(status, "This client is not valid for configuration related operations");
            return;
        }
        if (!opensSession && utility && kind != MOMessageKind::AgentConfigureAndQuery) {
            SetObjectError(status, "This client is not valid for normal operations");
            return;
        }
        // Opening a session and asking for the access level are the requests that set the
        // connection's level, so they must run while it is still 0; otherwise a connection could
        // not get out of that state.
        const bool levelExempt = opensSession || kind == MOMessageKind::AgentGetAccessLevel ||
                                 kind == MOMessageKind::AgentUnregisterUpdater;
        if (!levelExempt && connection->GetAccessLevel() == 0) {
            SetNoAccessError(*connection, status);
            return;
        }
        // The request is counted only after it has passed the gate, so the refusals above leave
        // nothing to be given back. The scope lives outside the block because the count must last
        // for the whole of the handler.
        counted.emplace(*this);
    }

    // The password is given to a connection that has none yet, before the handlers run, so that a
    // token check in them has something to compare with.
    if (IsPasswordEnabled() && !connection->GetServerPassword().IsSet()) {
        connection->GetServerPassword().Set(passwordText_);
    }

    switch (kind) {
        case MOMessageKind::AgentRegisterUpdater:
            RegisterUpdater(message, *connection, status);
            break;
        case MOMessageKind::AgentUnregisterUpdater:
            UnregisterUpdater(message, *connection, status);
            break;
        case MOMessageKind::AgentOpenSession:
            OpenSession(message, *connection, status);
            break;
        case MOMessageKind::AgentGetControllers:
            GetControllers(message, status);
            break;
        case MOMessageKind::AgentConfigureAndQuery:
            AgentConfigureAndQuery(message, status);
            break;
        case MOMessageKind::AgentGetAccessLevel:
            SendAccessLevel(message, *connection, status);
            break;
        case MOMessageKind::AgentValidatePassword:
            ValidatePassword(message, *connection, status);
            break;
        case MOMessageKind::AgentOpenConfigSession:
            OpenConfigSession(message, *connection, status);
            break;
        default:
            // A kind not named above is taken as a command for the object the message names;
            // RouteObjectCommand refuses it if that object takes no commands.
            RouteObjectCommand(message, connection->GetPeerHostName(), connection->GetAccessLevel(),
                               *connection, status);
            break;
    }
    // Commands and the configuration utility's operations take their controller's lock only
    // while they run: a list request waiting for it may find it free now.
    NoteLocksMayBeReleased();
    counted.reset();
    ThrottlePasswordGuesses(kind, *connection, status);
}

void CMOSocketAgentServer::ThrottlePasswordGuesses(std::uint32_t kind, CMOServerSocket& connection,
                                                   const CMOStatus& status) {
    if (!IsPasswordEnabled()) {
        return;
    }
    // An authorization error with code 7 counts as a failed guess, whichever request produced it.
    // The sleep happens on the thread that handles the request, so HandleRequest returns only
    // after it. Only a successful AgentValidatePassword tells the throttle of a success; other
    // requests that succeed leave its record as it is.
    const CMOErrorInfo* error = status.GetError();
    if (error != nullptr && error->GetCategory() == MOCategory::kAuthorization &&
        error->GetCode() == 7) {
        // Answered later, outside the request's count, so that a shutdown does not wait for it.
        manager_.GetClock().SleepFor(throttle_->Failed(connection.GetPeerAddress()));
    } else if (error == nullptr && kind == MOMessageKind::AgentValidatePassword) {
        throttle_->Succeeded(connection.GetPeerAddress());
    }
}

std::uint32_t CMOSocketAgentServer::LookUpAccessLevel(CMOServerSocket& connection,
                                                      CMOStatus& status) {
    return LookUpAccessLevel(connection.GetPeerAddress(), status);
}

std::uint32_t CMOSocketAgentServer::LookUpAccessLevel(const std::string& address,
                                                      CMOStatus& status) {
    // A status already in error gives level 0 without a look at the list, so an earlier failure
    // cannot end as a granted level.
    if (status.IsError()) {
        return 0;
    }
    // An agent without a client list restricts nobody by address: each lookup gives level 2, the
    // same level the configuration utility gets.
    if (GetClientList() == nullptr) {
        return 2;
    }
    return GetClientList()->GetAccessLevelByAddress(address, status);
}

void CMOSocketAgentServer::StopResponder() {
    // The responder is stopped but kept, so this may be called before the destructor, which calls
    // it again and then drops the object.
    if (responder_ != nullptr) {
        responder_->Stop();
    }
}

std::uint16_t CMOSocketAgentServer::GetDiscoveryPort() {
    return responder_ != nullptr ? responder_->GetPort() : 0;
}

// Unlike LookUpAccessLevel, this turns a level of 0 into a refusal with a new key. OpenSession
// uses the plain lookup instead, because there a level of 0 must still get its reply.
std::uint32_t CMOSocketAgentServer::GetAccessLevel(CMOServerSocket& connection, CMOStatus& status) {
    const std::uint32_t level = LookUpAccessLevel(connection, status);
    if (status.IsOk() && level == 0) {
        SetNoAccessError(connection, status);
    }
    return level;
}

void CMOSocketAgentServer::SendAccessLevel(CMOMessage& message, CMOServerSocket& connection,
                                           CMOStatus& status) {
    // The level is looked up anew, not read from the connection, so a connection opened with level
    // 0 can gain one here if the client list has since granted it.
    const std::uint32_t level = IsConfigurationUtilityClient(connection, connection.GetClientId())
                                    ? 2
                                    : GetAccessLevel(connection, status);
    if (status.IsOk()) {
        connection.SetAccessLevel(level);
        message.OutStream().WriteU32(level);
    }
}

void CMOSocketAgentServer::ValidatePassword(CMOMessage& message, CMOServerSocket& connection,
                                            CMOStatus& status) {
    // Success writes nothing: the absence of an error is the answer. After a failure the status
    // carries a new key for the client's next token.
    connection.CheckRequestToken(message, true, status);
    if (status.IsError()) {
        connection.PutKeyInStatus(status);
    }
}

void CMOSocketAgentServer::CheckRevision(CMOMessage& message, CMOStatus& status) {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    if (!ReadRevision(message, major, minor, status)) {
        return;
    }
    // The major number must match and the minor may be anything up to the maximum. If the agent
    // had major 3 and maximum minor 5, then 2.9 would give code 1, 3.0 to 3.5 would pass, and 3.6
    // and 4.0 would give code 2. The error's text is the agent's own version.
    if (major < kRevisionMajor) {
        // The client is older than the agent.
        SetCodedError(status, MOCategory::kRevision, 1, GetAppletVersion());
    } else if (major > kRevisionMajor || minor > kMaxRevisionMinor) {
        // The agent is older than the client.
        SetCodedError(status, MOCategory::kRevision, 2, GetAppletVersion());
    }
}

// Writes the object, host name and controller count, then the password flag and key if a
// connection is given, then one reference string for each controller. The configuration session
// passes null and gets no flag or key, so the two replies differ in layout and a change here
// affects both kinds of client.
void CMOSocketAgentServer::WriteSessionReply(CMOMessage& message, CMOServerSocket* keyConnection) {
    // One copy of the list serves both the count and the references, so the two agree even if the
    // agent's list changes meanwhile.
    const std::vector<CMOController*> controllers = GetControllerList();
    CMOWireWriter& out = message.OutStream();
    CMOObject::WriteTo(out);
    out.WriteString(GetHostName());
    out.WriteU32(static_cast<std::uint32_t>(controllers.size()));
    if (keyConnection != nullptr) {
        CMOServerPassword& password = keyConnection->GetServerPassword();
        if (IsPasswordEnabled()) {
            password.Set(passwordText_);
        }
        const std::uint32_t key = password.NewKey();
        out.WriteI32(IsPasswordEnabled() ? 1 : 0);
        out.WriteU32(key);
    }
    for (CMOController* controller : controllers) {
        out.WriteString(controller->GetReferenceString());
    }
}

void CMOSocketAgentServer::OpenSession(CMOMessage& message, CMOServerSocket& connection,
                                       CMOStatus& status) {
    if (connection.GetClientId().empty()) {
        SetUsernameError(status);
    }
    CheckRevision(message, status);
    if (status.IsError()) {
        return;
    }
    // The level of the connection is fixed here; 0 leaves the session open but refuses what
    // follows.
    CMOStatus lookup;
    const std::uint32_t level = IsConfigurationUtilityClient(connection, connection.GetClientId())
                                    ? 2
                                    : LookUpAccessLevel(connection, lookup);
    connection.SetAccessLevel(level);
    // The reply is written for level 0 too, but the connection is then not marked as having an
    // open session.
    connection.SetSessionOpen(level != 0);
    WriteSessionReply(message, &connection);
}

void CMOSocketAgentServer::OpenConfigSession(CMOMessage& message, CMOServerSocket& connection,
                                             CMOStatus& status) {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    if (!ReadRevision(message, major, minor, status)) {
        return;
    }
    const std::string clientId = connection.GetClientId();
    if (clientId.empty()) {
        SetUsernameError(status);
    }
    if (!IsConfigurationUtilityClient(connection, clientId)) {
        SetObjectError(status, "Client " + clientId + " on system " + connection.GetPeerHostName() +
                                   " is not a valid client for configuration only operations.");
    } else if (major == kConfigRevisionMajor && minor == kConfigRevisionMinor) {
        // An empty client id has already set an error, which must not be followed by a reply.
        if (status.IsOk()) {
            connection.SetAccessLevel(2);
            connection.SetSessionOpen(true);
            WriteSessionReply(message, nullptr);
        }
    } else {
        SetObjectError(status,
                       "Client version for the AgentConfigureAndQuery command doesn't match the "
                       "version supported by the server");
    }
}

// The caller must hold the controller's lock: WriteTo takes it with a guard, WriteFreeControllers
// with TryLock. The children are published before the controller is written, and the session-save
// state spans both steps. A controller without the hooks is simply written.
void CMOSocketAgentServer::WriteControllerRecord(CMOController& controller, CMOWireWriter& writer) {
    auto* hooks = dynamic_cast<CAgentControllerHooks*>(&controller);
    if (hooks != nullptr) {
        hooks->SetSessionSave();
        hooks->PublishAllChildren();
    }
    controller.WriteTo(writer);
    if (hooks != nullptr) {
        hooks->ClearSessionSave();
    }
}

void CMOSocketAgentServer::WriteTo(CMOWireWriter& writer) {
    const std::vector<CMOController*> controllers = GetControllerList();
    CMOObject::WriteTo(writer);
    writer.WriteString(GetHostName());
    writer.WriteU32(static_cast<std::uint32_t>(controllers.size()));
    for (CMOController* controller : controllers) {
        // Waits for each controller's lock in turn and holds one at a time, so a single busy
        // controller delays this call. GetControllers avoids that by trying the locks instead.
        ControllerLockGuard hold(*controller);
        WriteControllerRecord(*controller, writer);
    }
}

void CMOSocketAgentServer::SendAgent(CMOMessage& message) {
    WriteTo(message.OutStream());
}

void CMOSocketAgentServer::GetControllers(CMOMessage& message, CMOStatus& status) {
    CMOWireReader& in = message.InStream();
    const std::uint32_t requested = in.ReadU32();
    // Every reference takes at least one byte of the body.
    if (in.Failed() || requested > in.BytesToRead()) {
        status.SetError(MakeMalformedMessageError());
        return;
    }
    // Each pending controller is held until it is written or given up.
    std::vector<CMORef<CMOController>> pending;
    // Zero asks for every controller the agent has. The references are shared under the agent's
    // lock, so a controller removed afterwards stays alive until this request lets it go.
    if (requested == 0) {
        CMOMutexLock hold(GetLock());
        for (CMOController* controller : controllers_) {
            pending.push_back(CMORef<CMOController>::Share(controller));
        }
    } else {
        for (std::uint32_t i = 0; i < requested && in.IsGood(); ++i) {
            CMOObjectReference reference;
            reference.ReadFrom(in);
            if (in.Failed()) {
                break;
            }
            // A reference that is unknown or names something other than a controller is passed
            // over without an error, so the count in the reply can be lower than the number asked
            // for. One named twice is written twice.
            CMORef<CMOObject> object = CMORef<CMOObject>::Adopt(FindObject(reference));
            // Only a controller's reference names a controller.
            if (object && object->GetClassName() == kControllerServerClass) {
                if (CMORef<CMOController> controller = RefCast<CMOController>(object)) {
                    pending.push_back(std::move(controller));
                }
            }
        }
        if (in.Failed()) {
            status.SetError(MakeMalformedMessageError());
            return;
        }
    }

    CMOWireWriter& out = message.OutStream();
    // The count goes out before any record, so the request must then write that many or fail.
    // Records follow in the order the locks were obtained, which need not be the order of the
    // request.
    out.WriteU32(static_cast<std::uint32_t>(pending.size()));
    // Read before each pass, so that a lock given back while it runs ends the wait after it.
    std::uint64_t seen = LockReleaseCount();
    WriteFreeControllers(pending, out);
    for (std::uint32_t pauses = 0; !pending.empty(); ++pauses) {
        // The limit counts pauses, not passes: a limit of 3 would allow the first pass, three
        // pauses of up to a second with their passes, and then the busy error. An agent that
        // leaves the running state ends the wait early, so that a shutdown is not held up by it.
        if (pauses == kControllerListRetries || GetState() != AgentState::kRunning) {
            pending.clear();
            // Commands in WaitWhileControllerBusy wait without a bound for these names to go, so a
            // request that gives up has to take them off.
            ClearBusyControllers();
            SetCodedError(status, MOCategory::kControllerBusy, 1,
                          "Controller is busy.  Try connecting later");
            return;
        }
        // A pause of one second, cut into further passes whenever a lock may have come free.
        const auto end = manager_.GetClock().Now() + std::chrono::seconds(1);
        for (bool woken = true; woken && !pending.empty();) {
            // A time-out returns false, yet one more pass still follows before the loop ends. The
            // counter is read again before that pass, so a release during it ends the next wait at
            // once.
            woken = WaitForLockRelease(seen, end);
            seen = LockReleaseCount();
            WriteFreeControllers(pending, out);
        }
    }
}

void CMOSocketAgentServer::WriteFreeControllers(std::vector<CMORef<CMOController>>& pending,
                                                CMOWireWriter& out) {
    for (auto it = pending.begin(); it != pending.end();) {
        CMOController& controller = **it;
        const std::string name = controller.GetInstanceName();
        if (!controller.TryLock()) {
            // The mark holds back new commands for this controller; otherwise a steady stream of
            // them could keep its lock taken whenever a pass comes round. It comes off once the
            // lock is held, before the record is written.
            MarkControllerBusy(name, true);
            ++it;
            continue;
        }
        MarkControllerBusy(name, false);
        WriteControllerRecord(controller, out);
        controller.Unlock();
        it = pending.erase(it);
    }
}

void CMOSocketAgentServer::NoteLocksMayBeReleased() {
    bool waited = false;
    {
        std::lock_guard<std::mutex> hold(busyLock_);
        // A counter and not a flag, so that a release between a pass and the wait after it is not
        // lost: a request that saw 41 before its pass finds 42 when it comes to wait, and returns
        // at once.
        ++releases_;
        // Read under the same lock as the count. A request that starts waiting just after this
        // compares the counter first, so it needs no wake-up.
        waited = releaseWaiters_ != 0;
    }
    if (waited) {
        lockReleased_.notify_all();
    }
}

std::uint64_t CMOSocketAgentServer::LockReleaseCount() {
    std::lock_guard<std::mutex> hold(busyLock_);
    return releases_;
}

bool CMOSocketAgentServer::WaitForLockRelease(std::uint64_t seen,
                                              std::chrono::steady_clock::time_point end) {
    CMOClock& clock = manager_.GetClock();
    std::unique_lock<std::mutex> hold(busyLock_);
    ++releaseWaiters_;
    bool released = releases_ != seen;
    // A wake-up without a release goes back to waiting for what is left of the time. A release
    // that happened before the call returns true even when the end has passed.
    while (!released && clock.Now() < end) {
        released = clock.WaitFor(hold, lockReleased_, end - clock.Now(),
                                 [&] { return releases_ != seen; });
    }
    --releaseWaiters_;
    return released;
}

void CMOSocketAgentServer::MarkControllerBusy(const std::string& name, bool busy) {
    bool cleared = false;
    {
        std::lock_guard<std::mutex> hold(busyLock_);
        // A name is held at most once, however many passes find its controller locked, so a single
        // removal is enough. Waiters are woken only when a name was really taken off.
        auto found = std::find(busyControllers_.begin(), busyControllers_.end(), name);
        if (busy && found == busyControllers_.end()) {
            busyControllers_.push_back(name);
        } else if (!busy && found != busyControllers_.end()) {
            busyControllers_.erase(found);
            cleared = true;
        }
    }
    if (cleared) {
        busyCleared_.notify_all();
    }
}

void CMOSocketAgentServer::ClearBusyControllers() {
    {
        std::lock_guard<std::mutex> hold(busyLock_);
        busyControllers_.clear();
    }
    busyCleared_.notify_all();
}

// The caller must hold busyLock_. That mutex is not recursive, so code already holding it must use
// this and not IsControllerBusy, which would lock it a second time.
bool CMOSocketAgentServer::IsBusyLocked(const std::string& name) const {
    return std::find(busyControllers_.begin(), busyControllers_.end(), name) !=
           busyControllers_.end();
}

bool CMOSocketAgentServer::IsControllerBusy(const std::string& name) {
    std::lock_guard<std::mutex> hold(busyLock_);
    return IsBusyLocked(name);
}

void CMOSocketAgentServer::WaitWhileControllerBusy(const std::string& name) {
    CMOClock& clock = manager_.GetClock();
    std::unique_lock<std::mutex> hold(busyLock_);
    // No bound: the list request that marked the name takes it off when it has written the
    // controller or given up. The period only makes it look again should a wake-up be missed.
    while (IsBusyLocked(name)) {
        clock.WaitFor(hold, busyCleared_, std::chrono::seconds(1),
                      [&] { return !IsBusyLocked(name); });
    }
}

void CMOSocketAgentServer::RouteObjectCommand(CMOMessage& message, const std::string& peerHostName,
                                              std::uint32_t accessLevel,
                                              CMOServerSocket& connection, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    // The reference is held until the command has ended, so the object cannot go away while it
    // waits for its controller or for the mutex.
    CMORef<CMOObject> object = CMORef<CMOObject>::Adopt(FindObject(message.GetSubjectReference()));
    CAgentCommandServer* server = object ? CommandServerOf(*object) : nullptr;
    if (server == nullptr) {
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kFramework, 0));
        // Like every failed object command, with the next key for the client's next token.
        connection.PutKeyInStatus(status);
        return;
    }
    // Waited for before the command mutex, so that commands for other controllers go on.
    WaitWhileControllerBusy(ControllerNameOf(*object));
    // One mutex serves the commands for all controllers, so they run one after another.
    CMOMutexLock hold(commandMutex_.get());
    server->HandleCommand(message, peerHostName, accessLevel, connection, status);
}

void CMOSocketAgentServer::RegisterUpdater(CMOMessage& message, CMOServerSocket& connection,
                                           CMOStatus& status) {
    const CMOObjectReference reference = message.GetSubjectReference();
    const CMOHostAddress address(reference.GetManagerName());
    // The agent calls back only the client that asks: at the requesting connection's own
    // address, taking nothing but the port from the reference. A receiver registered from another
    // address stays as it is.
    const std::string peer = connection.GetPeerAddress();
    // Looked up once and used twice: to refuse a receiver that belongs to another address, and to
    // tell TakeReceiverPlace whether this registration replaces one.
    const std::string registered = RegisteredFrom(manager_, reference);
    if (address.GetPort() == 0 || reference.GetClassName() != MOClassName::kUpdaterServer ||
        (!registered.empty() && registered != peer)) {
        SetObjectError(status, "The update receiver named is not at the requesting client");
        return;
    }
    // A receiver that names the agent's own listener would make the agent call itself.
    if (address.GetPort() == manager_.GetPort() && IsOwnAddress(peer)) {
        SetCodedError(status, MOCategory::kCommunication, 0,
                      "The update receiver named is the agent's own listener");
        return;
    }
    if (!TakeReceiverPlace(peer, !registered.empty(), status)) {
        return;
    }
    // Gives the place back on every way out of this function, the early returns included. It
    // refers to the local peer string, which is declared earlier and so outlives it.
    struct PlaceHeld {
        CMOSocketAgentServer& agent;
        const std::string& peer;
        ~PlaceHeld() { agent.ReleaseReceiverPlace(peer); }
    } place{*this, peer};
    // A receiver that accepts and never answers, or answers without end, must not hold this
    // request, and with it a shutdown, for good: the whole call-back is bounded.
    const ClientExchangeSettings& exchanges = GetServiceSettings().exchanges;
    // One deadline covers the connection and both exchanges. With a bound of 10 seconds, a
    // connection that takes 4 leaves 6 for the hello, and a hello that takes 3 of those leaves 3
    // for the probe.
    const auto deadline = std::chrono::steady_clock::now() + exchanges.callback;
    auto callback = std::make_unique<CMOUpdaterConnection>(peer, address.GetPort(), status);
    if (status.IsOk()) {
        callback->SetExchangeTimeout(exchanges.callback);
        callback->Connect(status);
    }
    auto hello = std::make_unique<CMOMessage>(reference, reference, MOMessageKind::ManagerHello);
    // The hello's client id field is written, empty: the agent names no user.
    hello->OutStream().WriteString("");
    callback->SetExchangeTimeout(TimeLeft(deadline));
    callback->Exchange(hello, status);
    auto probe = std::make_unique<CMOMessage>(reference, reference, MOMessageKind::UpdaterCheck);
    callback->SetExchangeTimeout(TimeLeft(deadline));
    callback->Exchange(probe, status);
    if (status.IsError()) {
        return;
    }
    // The call-back bound has done its work; later deliveries over the same connection run under
    // their own.
    callback->SetExchangeTimeout(exchanges.delivery);

    // The earlier proxy goes only after the new receiver has answered, so a failed call-back
    // leaves the old registration working. It must go before the new proxy is made, since both
    // stand under the same reference.
    EndUpdaterProxy(reference, peer);

    auto* proxy = new CMOSocketUpdaterProxy(manager_, reference, std::move(callback),
                                            address.GetHostName(), status);
    // A client that goes while nothing is delivered to it, or whose delivery fails, is let go
    // at once, its thread and connection with it.
    if (reaper_ != nullptr) {
        // Set before Start, so that the proxy has its handler from the moment it begins to work.
        proxy->SetGoneHandler(reaper_->GoneHandler());
    }
    if (status.IsError() || !proxy->Start()) {
        // A failed Start puts nothing in the status, so an error is supplied here; one left by the
        // constructor is kept.
        if (status.IsOk()) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kResource, 0));
        }
        DisposeManagedObject(proxy);
    }
}

// Counts both the proxies that exist and the call-backs still running, then takes a place if the
// total and the peer's own share stay within their limits. Counting the call-backs matters because
// they have no proxy yet: many started together would otherwise all pass. The caller must return
// the place with ReleaseReceiverPlace after a true result only.
bool CMOSocketAgentServer::TakeReceiverPlace(const std::string& peer, bool replaces,
                                             CMOStatus& status) {
    const AgentClientLimits& limits = GetServiceSettings().clients;
    std::lock_guard<std::mutex> hold(receiverLock_);
    std::size_t total = 0;
    std::size_t fromPeer = 0;
    for (const auto& [address, count] : registering_) {
        total += count;
        fromPeer += address == peer ? count : 0;
    }
    {
        // The manager's lock is taken inside receiverLock_; other code that needs both must keep
        // this order to avoid a deadlock.
        CMOManagerLock listing(manager_);
        for (const CMORef<CMOObject>& proxy : AdoptEach(manager_.ListProxies())) {
            auto* updater = dynamic_cast<CMOSocketUpdaterProxy*>(proxy.Get());
            if (updater != nullptr && proxy->GetReference() != nullptr) {
                ++total;
                fromPeer += updater->GetClientAddress() == peer ? 1 : 0;
            }
        }
    }
    // A registration anew replaces its receiver's proxy and takes no further place.
    const std::size_t adds = replaces ? 0 : 1;
    // With a limit of 10 and 10 held, a new receiver makes 11 and is refused, while a replacement
    // adds 0 and passes.
    if (total + adds > limits.maxReceivers) {
        SetCodedError(status, MOCategory::kCommunication, 0,
                      "The agent holds the most update receivers allowed (" +
                          std::to_string(limits.maxReceivers) + ")");
        return false;
    }
    if (fromPeer + adds > limits.maxReceiversPerPeer) {
        SetCodedError(status, MOCategory::kCommunication, 0,
                      "The client at " + peer +
                          " has registered the most update receivers allowed (" +
                          std::to_string(limits.maxReceiversPerPeer) + ")");
        return false;
    }
    ++registering_[peer];
    return true;
}

void CMOSocketAgentServer::ReleaseReceiverPlace(const std::string& peer) {
    std::lock_guard<std::mutex> hold(receiverLock_);
    const auto found = registering_.find(peer);
    // An entry that falls to zero is removed, so the map holds just the peers with a call-back in
    // progress and does not grow with each address seen.
    if (found != registering_.end() && --found->second == 0) {
        registering_.erase(found);
    }
}

void CMOSocketAgentServer::UnregisterUpdater(CMOMessage& message, CMOServerSocket& connection,
                                             CMOStatus&) {
    // A reference that is unknown or was registered from another address is ignored, and the
    // client is not told. Either way the connection closes after the reply.
    EndUpdaterProxy(message.GetSubjectReference(), connection.GetPeerAddress());
    connection.SetCloseAfterReply(true);
}

std::vector<CMOObjectReference> CMOSocketAgentServer::GetClientRecords(CMOStatus& status) {
    // This and the delivery methods below pass straight to notices_, which exists only if
    // construction got past its first status test, so they must not be called on an agent whose
    // construction failed.
    return notices_->GetClientRecords(status);
}

void CMOSocketAgentServer::DeliverToClient(const CMOObjectReference& client,
                                           std::unique_ptr<CMOMessage>& message,
                                           CMOStatus& status) {
    notices_->DeliverToClient(client, message, status);
}

void CMOSocketAgentServer::DeliverToClients(CMOStatus& status) {
    notices_->DeliverToClients(status);
}

void CMOSocketAgentServer::BroadcastClientMessage(const std::string& text, CMOStatus& status) {
    notices_->BroadcastClientMessage(text, status);
}
