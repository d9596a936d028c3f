/*
 * Delivers updates to one client's receiver object, over a connection of the proxy's own and on a
 * thread that runs its event queue. Construction makes the queue and thread and registers the
 * proxy; Start then opens the queue and sets the thread going. Deliver sends a copy of a message
 * addressed to the receiver, and a failed exchange invalidates the proxy, closes the connection
 * and reports the client gone.
 */
#include "framework/MOSocketUpdaterProxy.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <utility>

#include "framework/MOClock.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOEventQueue.h"
#include "framework/MOMessage.h"
#include "framework/MOObjectReference.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "framework/MOThread.h"
#include "framework/Win32Mutex.h"

// Connecting and waiting for the reply are limited separately: 5 s here allows up to 5 s for each.
void CMOUpdaterConnection::SetExchangeTimeout(std::chrono::milliseconds timeout) {
    CMOClientTimeouts timeouts;
    timeouts.connect = timeout;
    timeouts.reply = timeout;
    SetTimeouts(std::move(timeouts));
}

std::int64_t CMOUpdaterConnection::Exchange(std::unique_ptr<CMOMessage>& message,
                                            CMOStatus& status) {
    return SendReceive(message, status, MOClientWait::kReply, "the delivery");
}

CMOSocketUpdaterProxy::CMOSocketUpdaterProxy(CMOSocketObjectManager& manager,
                                             const CMOObjectReference& reference,
                                             std::unique_ptr<CMOUpdaterConnection> connection,
                                             std::string hostName, CMOStatus& status)
    : manager_(manager),
      receiver_(reference),
      connection_(std::move(connection)),
      hostName_(std::move(hostName)),
      clientAddress_(connection_ != nullptr ? connection_->GetPeerAddress() : std::string()) {
    if (status.IsError()) {
        return;
    }
    // Made before the registration, which makes the proxy visible to a fan-out on another thread.
    lock_ = std::make_unique<CWin32Mutex>(false);
    queue_ = std::make_unique<CMOEventQueue>(this, manager_.GetClock());
    thread_ = CMOThread::Create(queue_.get());
    CMOObjectReference* registered = manager_.RegisterProxy(
        reference.GetClassName(), reference.GetManagerName(), reference.GetInstanceName(), this);
    if (registered == nullptr) {
        // The thread was created over the queue, so it goes first. No reference has been set yet,
        // so the destructor will not unregister anything.
        thread_.reset();
        queue_.reset();
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kRegistration, 0));
        return;
    }
    SetReference(registered);
    SetOwner(this);
    // Reported only now, with the reference set, so that the destructor still unregisters the
    // proxy.
    if (thread_ == nullptr) {
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kResource, 0));
    }
}

// The delivery thread must have ended before the connection and queue it uses are freed.
CMOSocketUpdaterProxy::~CMOSocketUpdaterProxy() {
    StopDeliveryThread();
    connection_.reset();
    thread_.reset();
    queue_.reset();
    if (const CMOObjectReference* reference = GetReference()) {
        manager_.UnregisterProxy(*reference);
    }
}

bool CMOSocketUpdaterProxy::Start() {
    if (queue_ == nullptr || thread_ == nullptr) {
        return false;
    }
    if (!queue_->Open()) {
        return false;
    }
    // Without a connection there is no handle to watch, and -1 is passed instead.
    queue_->Watch(connection_ != nullptr ? connection_->GetHandle() : -1);
    if (thread_->Start() == CMOThread::kStartFailed) {
        queue_->Close();
        return false;
    }
    return true;
}

std::string CMOSocketUpdaterProxy::GetHostName() const {
    return hostName_;
}

void CMOSocketUpdaterProxy::Deliver(const CMOMessage& message, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    if (!IsValid() || GetReference() == nullptr || connection_ == nullptr) {
        status.SetError(
            std::make_unique<CMOErrorInfo>(MOCategory::kObjectInvalid, 0, "Object is invalid."));
        return;
    }
    // The caller's message stays untouched; the copy carries this client's receiver as its target.
    auto update =
        std::make_unique<CMOMessage>(message, receiver_, MOMessageKind::UpdaterObjectUpdate);
    connection_->Exchange(update, status);
    if (status.IsError()) {
        Abandon();
    }
}

// Stops without waiting for the delivery thread. The exchange on abandoned_ lets the handler run
// at most once, even when several deliveries fail.
void CMOSocketUpdaterProxy::Abandon() {
    Stop(false);
    // A proxy being stopped from elsewhere is ended there already.
    const bool stopping = queue_ != nullptr && queue_->IsStopRequested();
    if (!stopping && !abandoned_.exchange(true) && goneHandler_) {
        goneHandler_(*this);
    }
}

// When waiting, the thread ends before the connection closes. Otherwise it may still be running,
// and a later Deliver fails as invalid.
void CMOSocketUpdaterProxy::Stop(bool wait) {
    if (wait) {
        StopDeliveryThread();
    }
    SetValid(false);
    if (connection_ != nullptr) {
        connection_->Close();
    }
}

CMOEventQueue* CMOSocketUpdaterProxy::GetQueue() {
    return queue_.get();
}

void CMOSocketUpdaterProxy::Lock() {
    // There is no lock when the constructor was handed an error.
    if (lock_ != nullptr) {
        lock_->Lock();
    }
}

void CMOSocketUpdaterProxy::Unlock() {
    if (lock_ != nullptr) {
        lock_->Unlock();
    }
}

void CMOSocketUpdaterProxy::StopDeliveryThread() {
    if (thread_ == nullptr || thread_->HasTerminated()) {
        return;
    }
    // The stop request comes first, so that the thread finds it once Interrupt or Wake has roused
    // it; Wait would otherwise last as long as the pending exchange or queue wait.
    thread_->Stop();
    if (connection_ != nullptr) {
        connection_->Interrupt();
    }
    queue_->Wake();
    thread_->Wait();
}
