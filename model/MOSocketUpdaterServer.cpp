/*
 * Receives the agent's probes, controller updates and notices and passes them to the owning agent
 * proxy. The constructor notes the agent's address and registers the object; from then on
 * ProcessRequest filters by kind, status and sender before it forwards. forwardLock_ guards owner_
 * and is held during each forward, which is how Detach can wait for one in progress.
 */
#include "model/MOSocketUpdaterServer.h"

#include <memory>

#include "framework/MOClientSocket.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOHostAddress.h"
#include "framework/MOMessage.h"
#include "framework/MOObjectReference.h"
#include "framework/MOServerSocket.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/MOSocketAgentProxy.h"

namespace {

constexpr char kLoopbackAddress[] = "127.0.0.1";

// Loopback and the local IPv4 address both count, because an agent on the same machine may be
// reached by one and connect back from the other.
bool IsThisHost(const std::string& address) {
    return address == kLoopbackAddress || address == CMOSocket::LocalIPv4Address();
}

}  // namespace

CMOSocketUpdaterServer::CMOSocketUpdaterServer(CMOSocketObjectManager& manager,
                                               CMOSocketAgentProxy* owner, CMOStatus& status)
    : manager_(manager), owner_(CMORef<CMOSocketAgentProxy>::Share(owner)) {
    SetOwner(owner);
    if (owner_) {
        if (CMOClientSocket* socket = owner_->GetSocket(); socket != nullptr) {
            agentAddress_ = socket->GetPeerAddress();
        }
    }
    const std::string managerName = manager_.GetName();
    // Worked out before the status check, so GetHostName has an answer even when construction
    // stops early.
    hostName_ =
        managerName.empty() ? std::string("Unknown") : CMOHostAddress(managerName).GetHostName();
    if (status.IsError()) {
        return;
    }
    const std::string instance = owner_ ? owner_->GetManagerName() : std::string();
    CMOObjectReference* reference =
        manager_.RegisterObject(kClassName, managerName, instance, this);
    if (reference == nullptr) {
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kRegistration, 0));
        return;
    }
    SetReference(reference);
}

CMOSocketUpdaterServer::~CMOSocketUpdaterServer() {
    // A reference is set only after a successful registration, so an updater that never registered
    // skips this.
    if (const CMOObjectReference* reference = GetReference(); reference != nullptr) {
        manager_.UnregisterObject(*reference);
    }
    Detach();
}

std::string CMOSocketUpdaterServer::GetHostName() const {
    return hostName_;
}

void CMOSocketUpdaterServer::Detach() {
    CMORef<CMOSocketAgentProxy> owner;  // given back after the lock
    {
        std::lock_guard<std::mutex> lock(forwardLock_);
        owner = std::move(owner_);
    }
}

bool CMOSocketUpdaterServer::FromAgent(const CMOMessage& message) const {
    const auto* connection = dynamic_cast<const CMOServerSocket*>(message.GetOrigin());
    // With no known agent address nothing can be matched, so every sender is refused.
    if (connection == nullptr || agentAddress_.empty()) {
        return false;
    }
    const std::string& peer = connection->GetPeerAddress();
    return peer == agentAddress_ || (IsThisHost(agentAddress_) && IsThisHost(peer));
}

void CMOSocketUpdaterServer::ProcessRequest(CMOMessage& message, CMOStatus& status) {
    const uint32_t kind = message.GetKind();
    // Other kinds return before the sender check and leave status untouched.
    if (kind != MOMessageKind::UpdaterCheck && kind != MOMessageKind::UpdaterObjectUpdate &&
        kind != MOMessageKind::UpdaterNotification) {
        return;
    }
    if (status.IsError()) {
        return;
    }
    if (!FromAgent(message)) {
        status.SetError(std::make_unique<CMOErrorInfo>(
            MOCategory::kAuthorization, 0, "Update receiver accepts requests only from its agent"));
        return;
    }
    // Held through the owner's call. std::mutex is not recursive, so code reached from that call
    // must not call Detach on the same thread.
    std::lock_guard<std::mutex> lock(forwardLock_);
    // After Detach the request ends here with its status unchanged.
    if (!owner_) {
        return;
    }
    if (kind == MOMessageKind::UpdaterCheck) {
        // The agent delivers on the connection it probed on; when it lets the receiver go it
        // closes that connection, which the owner then notices.
        if (message.GetOrigin() != nullptr) {
            owner_->WatchCallbackConnection(*message.GetOrigin());
        }
        return;  // the reply with its clear status is the answer
    }
    if (kind == MOMessageKind::UpdaterObjectUpdate) {
        owner_->ApplyControllerUpdate(message, status);
    } else {
        owner_->HandleAgentNotice(message, status);
    }
}
