/*
 * Sends one-off notices to registered update receivers, each over a fresh connection that opens
 * with a hello. A delivery starts from a snapshot of client references taken under the manager's
 * lock, so no network work is done while that lock is held. The shutdown notice runs one notifier
 * thread per client, while a text broadcast goes through the clients in turn on the calling
 * thread. Both share the list of connections in flight, through which another thread can end an
 * exchange that is still waiting.
 */
#include "agent/ClientNotices.h"

#include <algorithm>
#include <new>
#include <utility>

#include "framework/MOClassNames.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOHostAddress.h"
#include "framework/MOMessage.h"
#include "framework/MOMessageKind.h"
#include "framework/MORef.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "framework/MOThread.h"
#include "model/StorageTypes.h"

namespace {

// One error for every way a connection can fail to come about before it is used: no known address
// or port, a socket error, or no memory for the hello.
void SetNoConnectionError(CMOStatus& status) {
    SetObjectError(status,
                   "Failed to make connection to the target client, unable to deliver Agent "
                   "Server Trap");
}

}  // namespace

CClientNotices::CClientNotices(CMOSocketObjectManager& manager, LogFunction log,
                               SleepFunction sleep, std::chrono::milliseconds exchangeTimeout)
    : manager_(manager),
      log_(std::move(log)),
      sleep_(std::move(sleep)),
      exchangeTimeout_(exchangeTimeout) {}

CClientNotices::~CClientNotices() {
    InterruptDeliveries();
}

std::vector<CMOObjectReference> CClientNotices::GetClientRecords(CMOStatus& status) {
    std::vector<CMOObjectReference> clients;
    if (status.IsError()) {
        return clients;
    }
    // Declared outside the locked block, so that the adopted references are released only after
    // the manager's lock has been given up.
    std::vector<CMORef<CMOObject>> proxies;
    {
        CMOManagerLock hold(manager_);
        proxies = AdoptEach(manager_.ListProxies());
        for (const CMORef<CMOObject>& proxy : proxies) {
            // Other kinds of proxy are passed over, and so is a receiver without a reference,
            // since the reference is copied by value below.
            if (proxy->GetClassName() == MOClassName::kUpdaterServer &&
                proxy->GetReference() != nullptr) {
                clients.push_back(*proxy->GetReference());
            }
        }
    }
    return clients;
}

std::string CClientNotices::ClientAddressOf(const CMOObjectReference& target) {
    // Holding the found proxy in a CMORef keeps it alive while its address is copied. A target
    // that is not found and a proxy of another type both end as a null pointer, and so as an empty
    // address.
    const CMORef<CMOObject> found = CMORef<CMOObject>::Adopt(manager_.FindProxy(target));
    auto* proxy = dynamic_cast<CMOSocketUpdaterProxy*>(found.Get());
    return proxy != nullptr ? proxy->GetClientAddress() : std::string();
}

void CClientNotices::DeliverToClient(const CMOObjectReference& target,
                                     std::unique_ptr<CMOMessage>& message, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    const std::string address = ClientAddressOf(target);
    // Only the port is taken from the target's manager name; the host comes from the proxy. Port 0
    // counts as no usable port.
    const std::uint16_t port = CMOHostAddress(target.GetManagerName()).GetPort();
    // The socket's own error is kept apart in `made` and replaced by the general one, whereas
    // Connect and Exchange write to `status` directly and their errors reach the caller unchanged.
    CMOStatus made;
    std::unique_ptr<CMOUpdaterConnection> connection;
    if (!address.empty() && port != 0) {
        connection = std::make_unique<CMOUpdaterConnection>(address, port, made);
    }
    if (connection == nullptr || made.IsError()) {
        SetNoConnectionError(status);
        return;
    }
    connection->SetExchangeTimeout(exchangeTimeout_);
    {
        // Listed before Connect, so that InterruptDeliveries can find the connection from its
        // first network step on.
        std::lock_guard<std::mutex> hold(inFlightLock_);
        inFlight_.push_back(connection.get());
    }
    connection->Connect(status);
    if (status.IsOk()) {
        std::unique_ptr<CMOMessage> hello(
            new (std::nothrow) CMOMessage(target, target, MOMessageKind::ManagerHello));
        if (hello == nullptr) {
            SetNoConnectionError(status);
        } else {
            // The hello's client id field is written, empty: the agent names no user.
            hello->OutStream().WriteString("");
            connection->Exchange(hello, status);
        }
    }
    // The message follows only a hello that succeeded. A null message makes the delivery a hello
    // alone.
    if (status.IsOk() && message != nullptr) {
        connection->Exchange(message, status);
    }
    {
        // Errors above fall through to this point instead of returning, because the list holds a
        // raw pointer that must be gone before the connection is closed and destroyed.
        std::lock_guard<std::mutex> hold(inFlightLock_);
        inFlight_.erase(std::find(inFlight_.begin(), inFlight_.end(), connection.get()));
    }
    connection->Close();
}

void CClientNotices::InterruptDeliveries() {
    std::lock_guard<std::mutex> hold(inFlightLock_);
    // The lock is held across the calls, so that no delivery can take its connection off the list
    // and destroy it meanwhile.
    for (CMOUpdaterConnection* connection : inFlight_) {
        connection->Interrupt();
    }
}

void CClientNotices::DeliverToClients(CMOStatus& status) {
    const std::vector<CMOObjectReference> clients = GetClientRecords(status);
    if (status.IsError() || clients.empty()) {
        return;
    }
    // Every client is told at once, each on a notifier thread of its own, so that the whole
    // notice takes as long as the slowest client's, whatever the number of clients.
    struct Notice {
        // Members are destroyed in reverse order, so the thread object goes before the notifier it
        // was created on.
        std::unique_ptr<CMOClientNotifier> notifier;
        std::unique_ptr<CMOThread> thread;
    };
    std::vector<Notice> notices;
    notices.reserve(clients.size());
    bool threadMissing = false;
    for (const CMOObjectReference& client : clients) {
        Notice notice;
        notice.notifier.reset(new (std::nothrow) CMOClientNotifier(this));
        if (notice.notifier != nullptr) {
            notice.notifier->SetTarget(client);
            notice.thread = CMOThread::Create(notice.notifier.get());
        }
        if (notice.thread == nullptr || notice.thread->Start() == CMOThread::kStartFailed) {
            threadMissing = true;
            continue;
        }
        // Moving the notice moves only the two pointers; the notifier that the running thread uses
        // stays at its address.
        notices.push_back(std::move(notice));
    }
    auto answered = [&notices] {
        return std::all_of(notices.begin(), notices.end(),
                           [](const Notice& notice) { return notice.thread->HasTerminated(); });
    };
    // The answers are checked before each pause, so the loop ends early once all threads have
    // finished and does not pause at all when none was started. Silent clients cost 10 pauses of 1
    // in total, not 10 each.
    for (std::uint32_t check = 0; check < kShutdownChecks && !answered(); ++check) {
        sleep_(1);
    }
    bool aborted = false;
    for (const Notice& notice : notices) {
        if (notice.thread->HasTerminated()) {
            continue;
        }
        notice.thread->Stop();
        // The manager is told to abort once, however many clients are silent, while each of them
        // gets its own log line.
        if (!aborted) {
            aborted = true;
            manager_.Abort();
        }
        log_(notice.notifier->GetTarget().GetManagerName() +
             " client is not responding. Aborting all connections.");
    }
    if (aborted) {
        // This must come before the waits below, which would otherwise last until the silent
        // clients' exchanges time out. It ends every listed exchange, including one that a
        // broadcast on another thread has under way.
        InterruptDeliveries();
    }
    for (const Notice& notice : notices) {
        // Threads that already answered are waited for too, because the notifiers they run on are
        // destroyed when this method returns.
        notice.thread->Wait();
    }
    if (threadMissing) {
        status.SetError(std::make_unique<CMOErrorInfo>(
            MOCategory::kResource, 0,
            "Failed to create thread to monitor and maintain connection threads"));
    }
}

void CClientNotices::BroadcastClientMessage(const std::string& text, CMOStatus& status) {
    const std::vector<CMOObjectReference> clients = GetClientRecords(status);
    if (status.IsError()) {
        return;
    }
    for (const CMOObjectReference& client : clients) {
        std::unique_ptr<CMOMessage> notice(
            new (std::nothrow) CMOMessage(client, client, MOMessageKind::UpdaterNotification));
        if (notice == nullptr) {
            continue;
        }
        // The notice type goes first and the text after it, so this order is part of the message's
        // layout.
        notice->OutStream().WriteU32(kTextMessage);
        notice->OutStream().WriteString(text);
        // Each client gets a fresh status. DeliverToClient does nothing when its status holds an
        // error, so a shared one would end the broadcast at the first client that fails.
        CMOStatus delivery;
        DeliverToClient(client, notice, delivery);
    }
}
