/*
 * Signs a client on to an agent, keeps proxies for the agent's controllers and takes in what the
 * agent sends back. Connect builds the proxy from the session reply; controller requests then pass
 * through RequestControllers to ReadControllerList, which creates proxies or refreshes existing
 * ones. When the connection carrying updates closes, a recovery thread registers the updater again
 * and rereads the controllers held. GetLock() guards the controller list, threadLock_ the recovery
 * thread's state, and the live slot keeps late close listeners off a destroyed proxy. Teardown
 * relies on its order: listeners, recovery, session, deliveries, controllers.
 */
#include "model/MOSocketAgentProxy.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "framework/MOClassNames.h"
#include "framework/MOClientSocket.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOMessageKind.h"
#include "framework/MORef.h"
#include "framework/MOSocketError.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/MOClientController.h"
#include "model/MOSocketControllerProxy.h"
#include "model/MOSocketUpdaterServer.h"

namespace {

// The agent's address before its sign-on reply names it.
CMOObjectReference ProvisionalReference() {
    return CMOObjectReference(MOClassName::kAgentServer, MOClassName::kAgentServer,
                              MOClassName::kAgentServer);
}

// The smallest encoding of one reference: an empty string, "0\n\"\"".
constexpr std::size_t kMinReferenceBytes = 4;

void SetMalformed(CMOStatus& status) {
    status.SetError(MakeMalformedMessageError());
}

}  // namespace

// Runs hello, session request, access level and controller list in that order over one socket.
// SendReceive puts the reply in place of the request, so `message` is read after each call. An
// early return drops whatever exists by then; once the proxy has been built, that means its
// destructor, which signs off and unregisters.
std::unique_ptr<CMOSocketAgentProxy> CMOSocketAgentProxy::Connect(
    CMOSocketObjectManager& manager, const std::string& hostName, const std::string& clientIdentity,
    uint16_t port, CMOStatus& status, bool fetchControllers, PasswordCallback callback,
    uint32_t mode, const CMOClientTimeouts& timeouts, ControllerFactory controllerFactory) {
    if (status.IsError()) {
        return nullptr;
    }
    // Resolving the name waits on the name service, so it goes where the connection's other
    // waits go.
    std::unique_ptr<CMOClientSocket> socket;
    RunBlockingWait(manager.GetBlockingRunner().get(),
                    [&] { socket = std::make_unique<CMOClientSocket>(hostName, port, status); });
    if (status.IsError()) {
        return nullptr;
    }
    socket->SetBlockingRunner(manager.GetBlockingRunner());
    // The proxy's going ends a wait too, so that a recovery under way never holds it up.
    auto closing = std::make_shared<std::atomic<bool>>(false);
    CMOClientTimeouts bounds = timeouts;
    // The flag is shared because the socket's waits consult it before there is a proxy to own it.
    // The caller's own stop condition, if given, still ends a wait as well.
    bounds.stopRequested = [closing, asked = timeouts.stopRequested] {
        return closing->load() || (asked && asked());
    };
    socket->SetTimeouts(std::move(bounds));
    // Admitted before the agent can call back, which it does once the updater is registered.
    auto admission = std::make_unique<CMOAdmittedPeer>(manager, socket->GetPeerAddress());
    socket->Connect(status);
    if (status.IsError()) {
        return nullptr;
    }

    auto message = std::make_unique<CMOMessage>(ProvisionalReference(), ProvisionalReference(),
                                                MOMessageKind::ManagerHello);
    message->OutStream().WriteString(clientIdentity);
    socket->SendReceive(message, status, MOClientWait::kSignOn, "the hello");
    if (status.IsError()) {
        return nullptr;
    }

    const bool configuration = mode == kConfigurationSession;
    message = std::make_unique<CMOMessage>(
        ProvisionalReference(), ProvisionalReference(),
        configuration ? MOMessageKind::AgentOpenConfigSession : MOMessageKind::AgentOpenSession);
    message->OutStream().WriteU32(configuration ? kConfigRevisionMajor : kRevisionMajor);
    message->OutStream().WriteU32(configuration ? kConfigRevisionMinor : kRevisionMinor);
    socket->SendReceive(message, status, MOClientWait::kSignOn, "the session request");
    if (status.IsError()) {
        return nullptr;
    }

    // The reply starts with the agent's own reference. The rest stays unread in the stream for the
    // constructor, which therefore must get this same message.
    CMOObjectReference agentReference;
    agentReference.ReadFrom(message->InStream());
    if (!message->InStream().IsGood()) {
        SetMalformed(status);
        return nullptr;
    }
    // Adopt takes over the reference the lookup returned and drops it at the end of the condition.
    // The test spares building a second proxy; the registration in the constructor decides if two
    // threads get past it together.
    if (CMORef<CMOObject>::Adopt(manager.FindProxy(agentReference))) {
        SetObjectError(status, "Agent Proxy Already Exists");
        return nullptr;
    }

    std::unique_ptr<CMOSocketAgentProxy> proxy(new CMOSocketAgentProxy(
        manager, agentReference, std::move(socket), *message, status, std::move(callback), mode));
    if (status.IsError()) {
        return nullptr;
    }
    proxy->admission_ = std::move(admission);
    proxy->controllerFactory_ = std::move(controllerFactory);
    // The same flag the socket's waits look at, so setting it in the destructor reaches a wait
    // already under way.
    proxy->closing_ = std::move(closing);

    // A configuration session asks for neither the access level nor the controllers, even when
    // fetchControllers is true.
    if (!configuration) {
        message = std::make_unique<CMOMessage>(proxy->agentReference_, proxy->agentReference_,
                                               MOMessageKind::AgentGetAccessLevel);
        proxy->socket_->SendReceive(message, status, MOClientWait::kSignOn,
                                    "the access level request");
        if (status.IsError()) {
            return nullptr;
        }
        const uint32_t level = message->InStream().ReadU32();
        if (!message->InStream().IsGood()) {
            SetMalformed(status);
            return nullptr;
        }
        proxy->accessLevel_ = level;

        if (fetchControllers) {
            // An empty list names no controller in particular; RecoverUpdates and GetControllers
            // avoid sending one by accident.
            proxy->RequestControllers({}, status);
            if (status.IsError()) {
                return nullptr;
            }
        }
    }
    return proxy;
}

CMOSocketAgentProxy::CMOSocketAgentProxy(CMOSocketObjectManager& manager,
                                         const CMOObjectReference& agentReference,
                                         std::unique_ptr<CMOClientSocket> socket, CMOMessage& reply,
                                         CMOStatus& status, PasswordCallback callback,
                                         uint32_t mode)
    : manager_(manager),
      agentReference_(agentReference),
      socket_(std::move(socket)),
      passwordCallback_(std::move(callback)),
      mode_(mode),
      live_(std::make_shared<LiveSlot>(this)) {
    if (status.IsError()) {
        return;
    }
    CMOObjectReference* reference =
        manager_.RegisterProxy(agentReference.GetClassName(), agentReference.GetManagerName(),
                               agentReference.GetInstanceName(), this);
    if (reference == nullptr) {
        // Another thread connected to the same agent meanwhile.
        SetObjectError(status, "Agent Proxy Already Exists");
        return;
    }
    // Set only after registration succeeded. The destructor unregisters by this reference, so a
    // proxy that lost the race does not remove the winner's entry.
    SetReference(reference);

    // Fields come in a fixed order: host name, controller count, then the password flag and key
    // unless this is a configuration session, then the references. Reading them in another order
    // would shift everything after.
    CMOWireReader& in = reply.InStream();
    SetHostName(in.ReadString());
    const uint32_t count = in.ReadU32();
    if (mode_ != kConfigurationSession) {
        SetPasswordEnabled(in.ReadI32() != 0);
        const uint32_t key = in.ReadU32();
        if (in.IsGood()) {
            socket_->GetClientPassword().SetKey(key);
        }
    }
    // Checked once the fixed fields are read, so that the bytes left belong to the references.
    // With 10 bytes left at most 10 / 4 = 2 references fit, and a count of 3 is refused before the
    // loop starts.
    if (!in.IsGood() || count > in.BytesToRead() / kMinReferenceBytes) {
        SetMalformed(status);
        return;
    }
    for (uint32_t i = 0; i < count && in.IsGood(); ++i) {
        CMOObjectReference controller;
        controller.ReadFrom(in);
        announced_.push_back(std::move(controller));
    }
    if (!in.IsGood()) {
        // A list cut short is dropped whole, so names from a malformed reply are not offered.
        announced_.clear();
        SetMalformed(status);
    }
}

CMOSocketAgentProxy::~CMOSocketAgentProxy() {
    {
        // Taking the slot's lock waits for a listener that is already acting on the proxy; one
        // that comes later finds null and does nothing.
        std::lock_guard<std::mutex> lock(live_->lock);
        live_->proxy = nullptr;
    }
    // No close listener reaches this object any more; a recovery under way ends at once.
    std::thread recovery;
    {
        // Raising the flag and taking the thread under one lock keeps CallbackConnectionClosed
        // from starting another recovery in between. The join waits until the lock is released,
        // because RecoveryLoop needs it to finish.
        std::lock_guard<std::mutex> hold(threadLock_);
        closing_->store(true);
        recovery = std::move(recovery_);
    }
    if (recovery.joinable()) {
        recovery.join();
    }
    closing_->store(false);  // signing off still speaks to the agent
    // No update or notice reaches this object once its updater is detached.
    if (CMOSocketUpdaterServer* updater = updater_.load(); updater != nullptr) {
        updater->Detach();
    }
    CMOStatus status;
    EndSession(status, false);
    // EndSession returns early on an error other than a lost connection and then leaves the
    // updater in place. The exchange yields null if it has already been disposed of, so it goes
    // exactly once.
    DisposeUpdater(updater_.exchange(nullptr));
    socket_.reset();
    // Waited for without GetLock(), which a delivery may need in order to finish, and before the
    // controllers go, since a delivery may still be using one.
    manager_.WaitForDeliveries();
    {
        CMOMutexLock guard(GetLock());
        while (!controllers_.empty()) {
            DisposeController(PopController(controllers_, controllers_.size() - 1));
        }
    }
    if (const CMOObjectReference* reference = GetReference(); reference != nullptr) {
        manager_.UnregisterProxy(*reference);
    }
}

// Withdraws the updater while the connection still stands, then disposes of it unless
// `keepUpdater` is set, then closes the socket. Without a socket there is nothing to end, as after
// a failed construction that never received one.
void CMOSocketAgentProxy::EndSession(CMOStatus& status, bool keepUpdater) {
    if (socket_ == nullptr) {
        return;
    }
    CMOSocketUpdaterServer* updater = updater_.load();
    if (updater != nullptr && socket_->IsConnected()) {
        auto message =
            std::make_unique<CMOMessage>(*updater, MOMessageKind::AgentUnregisterUpdater);
        socket_->SendReceive(message, status, MOClientWait::kSignOn, "the updater's withdrawal");
        // A connection that broke during the withdrawal is no failure here, since the session was
        // to end anyway. Any other error is left in the status and stops the sign-off before the
        // updater and socket are touched.
        if (status.GetCategory() == MOCategory::kCommunication) {
            status.Clear();
        } else if (status.IsError()) {
            return;
        }
    }
    if (!keepUpdater) {
        DisposeUpdater(updater_.exchange(nullptr));
    }
    if (socket_->IsConnected()) {
        socket_->Close();
    }
}

void CMOSocketAgentProxy::DisposeUpdater(CMOSocketUpdaterServer* updater) {
    if (updater == nullptr) {
        return;
    }
    // Detached first, so the updater no longer reaches its proxy even if a lookup keeps it alive
    // past the disposal.
    updater->Detach();
    DisposeManagedObject(updater);
}

CMOClientSocket* CMOSocketAgentProxy::GetSocket() {
    return socket_.get();
}

uint32_t CMOSocketAgentProxy::GetAccessLevel() {
    return accessLevel_;
}

void CMOSocketAgentProxy::RegisterUpdater(CMOSocketUpdaterServer* updater, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    if (updater == nullptr || updater->GetReference() == nullptr) {
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kResource));
        return;
    }
    SendRegistration(*updater, status);
    if (status.IsError()) {
        return;
    }
    // Stored only once the registration has succeeded. Until then the updater belongs to the
    // caller, who must dispose of it on failure; from here on the proxy does.
    updater_.store(updater);
}

void CMOSocketAgentProxy::SendRegistration(CMOSocketUpdaterServer& updater, CMOStatus& status) {
    auto message = std::make_unique<CMOMessage>(updater, MOMessageKind::AgentRegisterUpdater);
    socket_->SendReceive(message, status, MOClientWait::kSignOn, "the updater's registration");
}

void CMOSocketAgentProxy::WatchCallbackConnection(CMOSocket& connection) {
    // Numbers the connections so that a late close can be told from a current one. If the counter
    // stood at 4, this connection is 5, and when connection 4 closes afterwards its listener
    // carries 4, which no longer matches and starts no recovery.
    const std::uint64_t generation = callbackGeneration_.fetch_add(1) + 1;
    connection.AddCloseListener(kUpdaterConnectionName,
                                WhileLive([generation](CMOSocketAgentProxy& proxy) {
                                    proxy.CallbackConnectionClosed(generation);
                                }),
                                true);
}

void CMOSocketAgentProxy::CallbackConnectionClosed(std::uint64_t generation) {
    if (generation != callbackGeneration_.load() || !IsDeliveryEnabled() ||
        updater_.load() == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(threadLock_);
    if (closing_->load()) {
        return;
    }
    // A close during a running recovery may mean that the registration just made is lost again, so
    // the loop is asked for one more round instead of a second thread being started.
    if (recovering_) {
        recoverAgain_ = true;
        return;
    }
    if (recovery_.joinable()) {
        // Joining with threadLock_ held cannot block on RecoveryLoop: it clears recovering_ under
        // that lock as its last act, so it no longer needs the lock here. Assigning to a thread
        // that is still joinable would end the program.
        recovery_.join();  // it has finished
    }
    recovering_ = true;
    recovery_ = std::thread([this] { RecoveryLoop(); });
}

void CMOSocketAgentProxy::RecoveryLoop() {
    for (;;) {
        CMOStatus status;
        RecoverUpdates(status);
        // The decision to stop and the clearing of recovering_ happen under one lock. A close
        // reported at that moment either sets recoverAgain_ in time or finds no recovery running
        // and starts a new one. Several closes during one round lead to a single further round.
        std::lock_guard<std::mutex> hold(threadLock_);
        if (!recoverAgain_ || closing_->load()) {
            recovering_ = false;
            return;
        }
        recoverAgain_ = false;
    }
}

// Registers first and reads afterwards, so a change made between the two steps arrives as an
// update instead of being missed. The outcome is recorded before the listeners are woken.
void CMOSocketAgentProxy::RecoverUpdates(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    // One at a time: a recovery asked for while another runs (a timer's, on the same thread as
    // a refresh that waits) is left to that one.
    std::unique_lock<std::mutex> serial(recoveryLock_, std::try_to_lock);
    CMOSocketUpdaterServer* updater = updater_.load();
    if (!serial.owns_lock()) {
        return;
    }
    if (updater == nullptr || !IsDeliveryEnabled()) {
        return;
    }
    SendRegistration(*updater, status);
    if (status.IsOk()) {
        // The references are copied out so that GetLock() is not held while the request waits for
        // the agent. The reply finds these controllers by reference and rereads their records in
        // place.
        std::vector<CMOObjectReference> held;
        {
            CMOMutexLock guard(GetLock());
            for (CMOController* controller : controllers_) {
                if (const CMOObjectReference* reference = controller->GetReference()) {
                    held.push_back(*reference);
                }
            }
        }
        // Without this test a client holding no controllers would send the same unnamed request
        // that Connect uses to fetch them.
        if (!held.empty()) {
            RequestControllers(held, status);
        }
    }
    updatesStopped_.store(status.IsError());
    if (status.IsOk()) {
        Log("Updates from the agent on " + GetHostName() +
            " were interrupted; registered for them again and read the controllers in full");
    } else {
        Log("Updates from the agent on " + GetHostName() + " have stopped: " +
            (status.GetError() != nullptr ? status.GetError()->GetMessage() : std::string()));
    }
    // Listeners are woken after a failure too, so a client waiting in AsyncUpdates gets a chance
    // to notice that updates have stopped.
    CMOMutexLock guard(GetLock());
    for (CMOController* controller : controllers_) {
        if (auto* client = dynamic_cast<CMOClientController*>(controller)) {
            CMOStatus own;
            client->SignalAsyncUpdate(CMOClientController::kWakeUpdate, own);
        }
    }
}

void CMOSocketAgentProxy::SetLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> hold(logLock_);
    logSink_ = std::move(sink);
}

void CMOSocketAgentProxy::Log(const std::string& line) {
    // The sink runs with logLock_ held, which keeps lines from different threads apart and means a
    // replaced sink is no longer running once SetLogSink returns. A sink must not call SetLogSink
    // or log through this proxy, as the mutex is not recursive.
    std::lock_guard<std::mutex> hold(logLock_);
    if (logSink_) {
        logSink_(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::vector<std::string> CMOSocketAgentProxy::GetControllerNames() {
    std::vector<std::string> names;
    names.reserve(announced_.size());
    for (const CMOObjectReference& reference : announced_) {
        names.push_back(reference.GetInstanceName());
    }
    return names;
}

// The result points into announced_, so it holds only while that list is unchanged. Matching is by
// exact instance name, and the first match is returned.
const CMOObjectReference* CMOSocketAgentProxy::FindAnnounced(const std::string& name) const {
    for (const CMOObjectReference& reference : announced_) {
        if (reference.GetInstanceName() == name) {
            return &reference;
        }
    }
    return nullptr;
}

bool CMOSocketAgentProxy::HasProxy(const CMOObjectReference& reference) {
    // The adopted reference is released at the end of the statement; the answer says what was
    // registered at that moment and keeps nothing alive.
    return static_cast<bool>(CMORef<CMOObject>::Adopt(FindProxy(reference)));
}

void CMOSocketAgentProxy::GetController(const std::string& name, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    const CMOObjectReference* reference = FindAnnounced(name);
    if (reference == nullptr) {
        SetObjectError(status, "Specified controller not found");
        return;
    }
    // A controller that already has a proxy counts as success without asking the agent, so its
    // record is not refreshed.
    if (HasProxy(*reference)) {
        return;
    }
    RequestControllers({*reference}, status);
}

// Unknown names are passed over as long as one is known. If A is announced but has no proxy and X
// is unknown, A alone is requested; if A already has a proxy, nothing is sent and the call
// succeeds. An empty list of names ends in the error.
void CMOSocketAgentProxy::GetControllers(const std::vector<std::string>& names, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    std::vector<CMOObjectReference> wanted;
    bool anyFound = false;
    for (const std::string& name : names) {
        const CMOObjectReference* reference = FindAnnounced(name);
        if (reference == nullptr) {
            continue;
        }
        anyFound = true;
        if (!HasProxy(*reference)) {
            wanted.push_back(*reference);
        }
    }
    if (!anyFound) {
        SetObjectError(status, "None of the specified controllers were found");
        return;
    }
    if (!wanted.empty()) {
        RequestControllers(wanted, status);
    }
}

void CMOSocketAgentProxy::RequestControllers(const std::vector<CMOObjectReference>& references,
                                             CMOStatus& status) {
    auto message = std::make_unique<CMOMessage>(agentReference_, agentReference_,
                                                MOMessageKind::AgentGetControllers);
    CMOWireWriter& out = message->OutStream();
    // The count goes ahead of the references, and the agent's reply has the same shape, with a
    // record after each reference.
    out.WriteU32(static_cast<uint32_t>(references.size()));
    for (const CMOObjectReference& reference : references) {
        reference.WriteTo(out);
    }
    socket_->SendReceive(message, status, MOClientWait::kSignOn, "the controller list request");
    if (status.IsError()) {
        return;
    }
    ReadControllerList(*message, status);
}

void CMOSocketAgentProxy::ReadControllerList(CMOMessage& reply, CMOStatus& status) {
    // Held for the whole reply, so others see the list either without the new controllers or with
    // all of them, and an update delivered meanwhile waits until their records are read.
    CMOMutexLock guard(GetLock());
    CMOWireReader& in = reply.InStream();
    const uint32_t count = in.ReadU32();
    if (!in.IsGood() || count > in.BytesToRead() / kMinReferenceBytes) {
        SetMalformed(status);
        return;
    }
    ControllerFactory factory = controllerFactory_;
    if (!factory) {
        factory = [](CMOSocketAgentProxy& agent, const CMOObjectReference& reference,
                     CMOStatus&) -> CMOClientController* {
            return new CMOSocketControllerProxy(&agent, reference);
        };
    }
    // The controllers made by this reply; a reply that fails part-way leaves none of them.
    std::vector<CMOController*> made;
    for (uint32_t i = 0; i < count && status.IsOk(); ++i) {
        CMOObjectReference reference;
        reference.ReadFrom(in);
        if (!in.IsGood()) {
            SetMalformed(status);
            break;
        }
        if (const CMORef<CMOObject> existing = CMORef<CMOObject>::Adopt(FindProxy(reference))) {
            // A proxy made meanwhile still reads its record, so the next entry starts right.
            auto* controller = dynamic_cast<CMOClientController*>(existing.Get());
            if (controller == nullptr) {
                // Without a client controller there is nothing to read the record with, and the
                // position of the next entry is unknown, so the whole reply is given up.
                SetMalformed(status);
            } else {
                controller->ReadControllerRecord(in, status);
            }
            continue;
        }
        CMOClientController* controller = factory ? factory(*this, reference, status) : nullptr;
        if (controller == nullptr) {
            if (status.IsOk()) {
                status.SetError(std::make_unique<CMOErrorInfo>(
                    MOCategory::kResource, 0, "Unable to create a controller proxy"));
            }
            break;
        }
        // Noted before its record is read, so a controller whose own record turns out malformed is
        // disposed of with the others.
        made.push_back(controller);
        controller->ReadControllerRecord(in, status);
    }
    // If the third record of three is bad, the two controllers made before it go as well.
    // Controllers that existed beforehand stay, with whatever they have read by then.
    if (status.IsError()) {
        for (CMOController* controller : made) {
            DisposeController(controller);
        }
        return;
    }
    controllers_.insert(controllers_.end(), made.begin(), made.end());
}

CMOController* CMOSocketAgentProxy::PopController(std::vector<CMOController*>& list,
                                                  std::size_t index) {
    if (index >= list.size()) {
        return nullptr;
    }
    CMOController* controller = list[index];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    return controller;
}

void CMOSocketAgentProxy::ReleaseControllers(const std::vector<CMOController*>& controllers,
                                             CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    CMOMutexLock guard(GetLock());
    std::vector<CMOController*> taken;
    for (CMOController* controller : controllers) {
        // Only controllers found in the list are taken, and each leaves it before its disposal. A
        // pointer given twice finds no entry the second time and is not disposed of twice; one
        // that is not in the list is ignored.
        for (std::size_t i = 0; i < controllers_.size(); ++i) {
            if (controllers_[i] == controller) {
                taken.push_back(PopController(controllers_, i));
                break;
            }
        }
    }
    for (CMOController* controller : taken) {
        DisposeController(controller);
    }
}

void CMOSocketAgentProxy::ValidatePassword(const std::string& password, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    if (!IsPasswordEnabled()) {
        SetObjectError(status, "Server does not have a password enabled");
        return;
    }
    CMOClientPassword::ValidateFormat(password, status);
    if (status.IsError()) {
        return;
    }
    auto message = std::make_unique<CMOMessage>(agentReference_, agentReference_,
                                                MOMessageKind::AgentValidatePassword);
    CMOClientPassword& held = socket_->GetClientPassword();
    // Held before the request is sent, replacing any earlier password. If the request fails the
    // new one is cleared and the old one is not restored, so the client then holds none.
    held.Set(password);
    socket_->ServerRequest(message, status);
    if (status.IsError()) {
        held.Clear();
    }
}

void CMOSocketAgentProxy::ClearPassword(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    if (!IsPasswordEnabled()) {
        SetObjectError(status, "Server does not have a password enabled");
        return;
    }
    socket_->GetClientPassword().Clear();
}

void CMOSocketAgentProxy::CheckPassword(CMOStatus& status) {
    if (status.IsError() || !IsPasswordEnabled()) {
        return;
    }
    // Without a callback, the reason CheckUsable gave stays in the status. With one, that error is
    // cleared first and the callback's own result decides, so it must report an error if it
    // obtains no password.
    if (socket_->GetClientPassword().CheckUsable(status)) {
        return;
    }
    if (passwordCallback_) {
        status.Clear();
        passwordCallback_(*this, status);
    }
}

void CMOSocketAgentProxy::ApplyControllerUpdate(CMOMessage& message, CMOStatus& status) {
    if (status.IsError() || !IsDeliveryEnabled()) {
        return;
    }
    // Taken before the lookup and kept through ApplyUpdate, which takes the controller lock: the
    // order is agent lock, then controller lock. An update for a controller without a proxy here
    // is dropped without an error.
    CMOMutexLock guard(GetLock());
    const CMORef<CMOObject> proxy =
        CMORef<CMOObject>::Adopt(FindProxy(message.GetSubjectReference()));
    if (!proxy || proxy->GetClassName() != kControllerServerClass) {
        return;
    }
    if (auto* controller = dynamic_cast<CMOClientController*>(proxy.Get())) {
        controller->ApplyUpdate(message, status);
    }
}

void CMOSocketAgentProxy::HandleAgentNotice(CMOMessage& message, CMOStatus& status) {
    if (status.IsError() || !IsDeliveryEnabled()) {
        return;
    }
    CMOWireReader& in = message.InStream();
    const uint32_t type = in.ReadU32();
    if (!in.IsGood()) {
        SetMalformed(status);
        return;
    }
    if (type == 1) {
        // Switched off first, so that the closing of the agent's connection is not taken for an
        // interruption to recover from, and updates arriving late are ignored.
        deliveryEnabled_.store(false);
        if (CMOSocket* connection = message.GetOrigin(); connection != nullptr) {
            // Added before the session ends, so the close that may follow is not missed. The
            // controllers learn of the shutdown when that connection closes, not when the notice
            // arrives.
            connection->AddCloseListener(
                kShutdownCallbackName,
                WhileLive([](CMOSocketAgentProxy& proxy) { proxy.NotifyShuttingDown(); }), true);
        }
        // The updater is kept, because it may be the object through which this notice is being
        // delivered; the destructor disposes of it.
        EndSession(status, true);
    } else if (type == 2) {
        const std::string text = in.ReadString();
        if (!in.IsGood()) {
            SetMalformed(status);
            return;
        }
        BroadcastMessage(text);
    }
}

// Each controller has its own queue, so with three controllers one text is stored up to three
// times, and reading it from one leaves it waiting at the others.
void CMOSocketAgentProxy::BroadcastMessage(const std::string& text) {
    CMOMutexLock guard(GetLock());
    for (CMOController* controller : controllers_) {
        if (auto* client = dynamic_cast<CMOClientController*>(controller)) {
            client->QueueAgentMessage(text);
        }
    }
}

void CMOSocketAgentProxy::NotifyShuttingDown() {
    // Waited for before the lock: a delivery in flight may be waiting for it.
    manager_.WaitForDeliveries();
    CMOMutexLock guard(GetLock());
    for (CMOController* controller : controllers_) {
        if (auto* client = dynamic_cast<CMOClientController*>(controller)) {
            client->SetAgentShuttingDown();
        }
    }
}

std::function<void()> CMOSocketAgentProxy::WhileLive(
    std::function<void(CMOSocketAgentProxy&)> act) const {
    // The listener holds the slot weakly, so it neither keeps the proxy alive nor points to it
    // directly. The slot's lock is kept while `act` runs, which makes the destructor wait for it;
    // `act` must therefore not destroy the proxy itself.
    return [slot = std::weak_ptr<LiveSlot>(live_), act = std::move(act)] {
        const std::shared_ptr<LiveSlot> held = slot.lock();
        if (held == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(held->lock);
        if (held->proxy != nullptr) {
            act(*held->proxy);
        }
    };
}
