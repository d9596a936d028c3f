#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/MOClientSocket.h"
#include "framework/MOObject.h"
#include "framework/MOObjectReference.h"

class CMOEventQueue;
class CMOMessage;
class CMOMutex;
class CMOSocketObjectManager;
class CMOStatus;
class CMOThread;

// A connection the agent opens to one of its clients: the call-back of a registration, the
// deliveries to a receiver, a notice. Its delivery thread may be blocked in an exchange with a
// client that vanished, holding the socket's lock; Interrupt ends the traffic without that lock
// so that the thread returns and can be waited for.
class CMOUpdaterConnection : public CMOClientSocket {
  public:
    using CMOClientSocket::CMOClientSocket;
    void Interrupt() { ShutdownHandle(); }
    // Bounds every later connect and send on the socket, and each Exchange as a whole, by
    // `timeout`; zero removes the bound.
    void SetExchangeTimeout(std::chrono::milliseconds timeout);
    // SendReceive within the exchange time-out: a client that answers a byte at a time cannot
    // hold it longer. One that runs out fails as a communication error (WSAETIMEDOUT) and leaves
    // the connection shut down.
    std::int64_t Exchange(std::unique_ptr<CMOMessage>& message, CMOStatus& status);
    // The descriptor, for a wait on the peer's end; -1 before Create.
    int GetHandle() const { return handle_; }

  private:
    std::chrono::milliseconds timeout_{0};  // read and written by the thread that exchanges
};

// The agent's proxy of one client's update receiver: registered as a proxy with the object
// manager under the receiver's own reference (class "CMOSocketUpdaterServer"), with its own
// connection to the client, its own event queue and the queue's delivery thread.
//
// The object manager's update fan-out offers every published record to the queue, and deletes a
// proxy whose queue has failed. Whoever holds a pointer to the proxy holds a reference; the
// registry holds one from construction until the proxy is unregistered.
class CMOSocketUpdaterProxy : public CMOObject {
  public:
    // Registers the proxy with `manager` under `reference` and prepares its queue and delivery
    // thread, not started. `connection` is connected to the client, whose receiver answered its
    // hello and probe; `hostName` is the host part of the client's manager name. A reference that
    // is registered already is a registration error (category 8) and leaves a proxy without a
    // queue, which must not be started. Does nothing but keep the connection when `status`
    // already holds an error.
    CMOSocketUpdaterProxy(CMOSocketObjectManager& manager, const CMOObjectReference& reference,
                          std::unique_ptr<CMOUpdaterConnection> connection, std::string hostName,
                          CMOStatus& status);
    // Stops the delivery thread and waits for it, closes the connection, releases what the queue
    // holds and unregisters the proxy.
    ~CMOSocketUpdaterProxy() override;

    // Called once, on the delivery thread, when the client is found gone: a delivery failed, or
    // the client closed the connection or sent what it was not asked for while nothing was being
    // delivered. The proxy has stopped itself by then (invalid, connection closed); the handler
    // must not wait for the delivery thread, and ends the proxy from elsewhere. Set before Start.
    using GoneHandler = std::function<void(CMOSocketUpdaterProxy& proxy)>;
    void SetGoneHandler(GoneHandler handler) { goneHandler_ = std::move(handler); }

    // Starts the delivery thread, which also watches the connection for the client's end; false
    // when the proxy has no queue or no thread could be made.
    bool Start();

    // The host part of the client's manager name.
    virtual std::string GetHostName() const;
    // The dotted address the proxy's connection reaches the client at: the address the client
    // registered from. Notices to the client go there too.
    const std::string& GetClientAddress() const { return clientAddress_; }
    // The reference of the client's receiver, the one the proxy is registered under.
    const CMOObjectReference& GetReceiver() const { return receiver_; }

    // Sends one queued update to the client as an UpdaterObjectUpdate addressed to its receiver
    // and waits for the reply, within the connection's exchange time-out. An invalid or
    // unregistered proxy answers "Object is invalid." (category 2). When the exchange fails the
    // proxy is abandoned (Abandon), and its queue then fails. Runs on the delivery thread.
    virtual void Deliver(const CMOMessage& message, CMOStatus& status);

    // Marks the proxy invalid and closes the connection. With `wait` the delivery thread is also
    // asked to stop, unblocked and waited for; without it (from the delivery thread itself) the
    // thread is left alone.
    virtual void Stop(bool wait);

    // The client is gone: Stop without waiting, then the gone handler, once. Runs on the delivery
    // thread.
    virtual void Abandon();

    // The queue; null for a proxy whose registration failed.
    virtual CMOEventQueue* GetQueue();

    // The proxy's own lock, for its owner's operations on it.
    virtual void Lock();
    virtual void Unlock();

  private:
    // Asks the delivery thread to stop, unblocks it and waits for it to end.
    void StopDeliveryThread();

    CMOSocketObjectManager& manager_;
    // The receiver's reference, kept apart from the registry's: the agent may unregister the
    // proxy, which frees that one, while a delivery is under way.
    const CMOObjectReference receiver_;
    std::unique_ptr<CMOUpdaterConnection> connection_;
    const std::string hostName_;
    const std::string clientAddress_;
    std::unique_ptr<CMOMutex> lock_;
    std::unique_ptr<CMOEventQueue> queue_;
    std::unique_ptr<CMOThread> thread_;
    GoneHandler goneHandler_;
    std::atomic<bool> abandoned_{false};
};
