#pragma once

#include <chrono>
#include <cstdint>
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

// The agent's connection to one client's update receiver. Its delivery thread may be blocked in an
// exchange with a client that vanished, holding the socket's lock; Interrupt ends the traffic
// without that lock so that the thread returns and can be waited for.
class CMOUpdaterConnection : public CMOClientSocket {
  public:
    // How long the agent waits for a client's answer on a call-back of its own (the hello and
    // probe of a registration, a notice) before it gives up on the client.
    static constexpr std::chrono::milliseconds kCallbackTimeout{15000};

    using CMOClientSocket::CMOClientSocket;
    void Interrupt() { ShutdownHandle(); }
    // Bounds every later connect, send and receive on the socket by `timeout`; zero removes the
    // bound. A receive or send that runs out fails as a communication error.
    void SetExchangeTimeout(std::chrono::milliseconds timeout);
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

    // Starts the delivery thread; false when the proxy has no queue or no thread could be made.
    bool Start();

    // The host part of the client's manager name.
    virtual std::string GetHostName() const;
    // The dotted address the proxy's connection reaches the client at: the address the client
    // registered from. Notices to the client go there too.
    const std::string& GetClientAddress() const { return clientAddress_; }

    // Sends one queued update to the client as an UpdaterObjectUpdate addressed to its receiver
    // and waits for the reply. An invalid or unregistered proxy answers "Object is invalid."
    // (category 2). When
    // the exchange fails the proxy stops itself without waiting (invalid, connection closed), and
    // its queue then fails. Runs on the delivery thread.
    virtual void Deliver(const CMOMessage& message, CMOStatus& status);

    // Marks the proxy invalid and closes the connection. With `wait` the delivery thread is also
    // asked to stop, unblocked and waited for; without it (from the delivery thread itself) the
    // thread is left alone.
    virtual void Stop(bool wait);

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
};
