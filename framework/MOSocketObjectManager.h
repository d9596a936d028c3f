// The one object manager of a process (the applet and the agent each have one).
//
// It owns the registries of local objects and proxies, listens for connections from other
// processes and serves each connection on a thread of its own: the connection's hello first,
// then one request after the other, each routed by kind and target class to the local object
// that handles it, and its reply sent back. Request handlers of different connections run
// concurrently; those of one connection run one after the other.
//
// Around the connections it keeps their records, which a monitor thread reaps as they end; the
// client-gone callbacks, run once the last connection of a (peer host, client identity) pair has
// ended; the deliveries of update notifications in flight; and, on the agent's side, the fan-out
// of a published update to every client's event queue.
//
// Locks, in the order they are taken: the operations lock (Lock/Unlock, held across the update
// fan-out and by the agent around its operations), a registry's lock, a stamped record's lock,
// an event queue's lock. The records lock guards connection records, deliveries and callbacks;
// nothing is waited for and no callback runs while it is held.

#ifndef TARVO_FRAMEWORK_MOSOCKETOBJECTMANAGER_H_
#define TARVO_FRAMEWORK_MOSOCKETOBJECTMANAGER_H_

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/MOBlockingRunner.h"
#include "framework/MOClock.h"
#include "framework/MOFrameBudget.h"
#include "framework/MOFrameReader.h"
#include "framework/MOObjectManager.h"
#include "framework/MORunnable.h"

class CMOMessage;
class CMOMutex;
class CMOServerSocket;
class CMOSocket;
class CMOSocketObjectManager;
class CMOStatus;
class CMOThread;

// A client-gone callback: the argument words it was registered with, and their count.
using CMOClientGoneCallback = void (*)(const std::uintptr_t* arguments, std::size_t count);

// One entry of the connected-clients list.
struct CMOConnectedClient {
    std::string hostName;
    std::string clientId;
    std::uint32_t connections = 0;
};

// Runs the manager's accept loop.
class CMOAcceptRunnable : public CMORunnable {
  public:
    explicit CMOAcceptRunnable(CMOSocketObjectManager& manager) : manager_(manager) {}
    std::uint32_t Run(CMOThread* thread) override;

  private:
    CMOSocketObjectManager& manager_;
};

// Serves one accepted connection; the connection is owned by its record.
class CMOConnectionRunnable : public CMORunnable {
  public:
    CMOConnectionRunnable(CMOSocketObjectManager& manager, CMOServerSocket* connection)
        : manager_(manager), connection_(connection) {}
    std::uint32_t Run(CMOThread* thread) override;

  private:
    CMOSocketObjectManager& manager_;
    CMOServerSocket* const connection_;
};

// Reaps finished connection threads: waits for each to end and deletes its record's objects,
// away from the threads that are still serving. After a stop request it ends once no connection
// record is left.
class CMOConnectionMonitor : public CMORunnable {
  public:
    explicit CMOConnectionMonitor(CMOSocketObjectManager& manager) : manager_(manager) {}

    std::uint32_t Run(CMOThread* thread) override;

    // Marks the thread's connection ended and queues the thread for reaping.
    void QueueFinished(CMOThread* thread);
    // Wakes the monitor; a wake-up given while it is busy is kept for its next wait.
    void Wake();

    CMOThread* GetThread() const;

  private:
    CMOSocketObjectManager& manager_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool wakePending_ = false;         // guarded by lock_
    std::deque<CMOThread*> finished_;  // guarded by lock_
    CMOThread* thread_ = nullptr;      // guarded by lock_
};

// Which peers a serving process admits (the agent's client list). Without one every peer is
// served as listed and every connection may idle between requests for as long as it likes.
struct CMOPeerPolicy {
    // Whether the peer at this dotted IPv4 address is one the process serves; asked once per
    // connection, when it is accepted.
    std::function<bool(const std::string& peerAddress)> isListed;
    // Leaves an error in `status` when the connection may not list the connected clients.
    std::function<void(CMOServerSocket& connection, CMOStatus& status)> checkListClients;
};

class CMOSocketObjectManager : public CMOObjectManager {
  public:
    static constexpr std::size_t kMaxCallbackArguments = 5;

    // The configuration utility puts this text into its client identity; while it is connected,
    // stopping the server does not wait for the connections to end.
    static constexpr char kConfigUtilityMarker[] = "TarvoConfigQuery";
    static_assert(sizeof kConfigUtilityMarker == 17);

    // The process's one manager, constructed empty at start-up.
    static CMOSocketObjectManager& Instance();

    // An empty manager whose waits go through `clock`, which must outlive it. A program's main
    // uses Instance and hands it to what needs it; tests make their own.
    explicit CMOSocketObjectManager(CMOClock& clock = CMOClock::System());
    // Stops the server, ends the remaining connections, waits for the monitor and frees all.
    ~CMOSocketObjectManager() override;

    // Makes the locks, the listener on `port` (0: the system chooses) and the manager's name
    // host:address:port, and starts the monitor; accepting starts with StartAccepting. The
    // address is this host's address that peers reach, or `bindAddress` (dotted IPv4) when it is
    // given, and the listener then listens on that address alone. Errors are category 6 (code 1
    // for the host lookup) and leave the manager uninitialised; once initialised, further calls
    // change nothing.
    void Initialize(std::uint16_t port, CMOStatus& status, const std::string& bindAddress = {});

    virtual void DispatchRequest(CMOServerSocket& connection, CMOMessage& message,
                                 CMOThread* deliveryToken, CMOStatus& status);
    // Starts the accept thread; category 5 without a listener or thread.
    virtual void StartAccepting(CMOStatus& status);
    // Closes the listener and waits for the accept thread, then stops the monitor and waits for
    // it, which ends once every connection has ended, unless the configuration utility is
    // connected or Abort was called. Does nothing when `status` holds an error or the server
    // never accepted.
    virtual void StopServer(CMOStatus& status);
    // Accepts connections until the listener is closed; each one is served on a thread of its own,
    // which also reads its hello, so that a silent peer holds up nobody else. When the process is
    // out of descriptors or memory it says so once through the log sink, pauses kAcceptPause on
    // the manager's clock and accepts again, so that it serves as soon as resources are freed.
    virtual void AcceptLoop();
    static constexpr std::chrono::milliseconds kAcceptPause{100};
    // Where the manager's own notices go (a line each); standard error until set. Set before
    // StartAccepting.
    void SetLogSink(std::function<void(const std::string&)> sink) { logSink_ = std::move(sink); }
    // The peer's host name, the hello, then every request of one connection until it fails or a
    // handler asks to close; then the thread is handed to the monitor.
    virtual void ServeConnection(CMOServerSocket& connection, CMOThread* thread);
    // Agent side: offers a body-only update message to the event queue of every registered
    // client's update receiver proxy, and deletes the proxies whose queue has failed. Takes the
    // message; nothing is reported back. Does nothing when `status` holds an error.
    virtual void NotifyUpdaters(std::unique_ptr<CMOMessage> message, CMOStatus& status);

    // Records a connection whose thread the manager watches; the record owns all three.
    virtual void AddConnectionRecord(std::unique_ptr<CMOSocket> connection,
                                     std::unique_ptr<CMORunnable> runnable,
                                     std::unique_ptr<CMOThread> thread);
    // Hands a connection thread that is ending to the monitor, from that thread.
    virtual void ConnectionFinished(CMOThread* thread);
    // Removes the thread's record, then waits for the thread and deletes its objects.
    virtual void RemoveConnectionRecord(CMOThread* thread);
    // Records present, active or ended but not yet reaped.
    virtual std::size_t ActiveConnectionCount();
    // Reads the connection's hello and answers it; true when the connection may be served. A
    // frame longer than the hello limit closes the connection unanswered; a client id longer
    // than the client-id limit is refused.
    virtual bool Handshake(CMOServerSocket& connection);
    // The longest frame taken before a connection's hello has been accepted (default
    // kDefaultHelloFrameLimit), so that peers that never say hello hold little memory.
    void SetHelloFrameLimit(std::uint32_t bytes) { helloFrameLimit_ = bytes; }
    static constexpr std::uint32_t kDefaultHelloFrameLimit = 64u * 1024;
    // The most connections served at once, in all and from one peer address; past either, a new
    // connection is closed as soon as it is accepted. Set before StartAccepting.
    void SetConnectionLimits(std::size_t total, std::size_t perPeer) {
        maxConnections_ = total;
        maxConnectionsPerPeer_ = perPeer;
    }
    static constexpr std::size_t kDefaultMaxConnections = 512;
    static constexpr std::size_t kDefaultMaxConnectionsPerPeer = 256;
    // With a peer policy: the most connections at once from peers it does not list, well below
    // the total so that a listed client always finds room; past it, a new connection from such a
    // peer is closed at once. These connections, and those that have not opened a session the
    // policy admits, may not idle between requests longer than the stall time-out. Set before
    // StartAccepting.
    void SetUnlistedLimit(std::size_t unlisted) { maxUnlisted_ = unlisted; }
    static constexpr std::size_t kDefaultMaxUnlisted = 32;
    // Installs the policy (none: every peer served alike); set before StartAccepting. The
    // policy's functions run on connection threads until the manager stops serving or another
    // policy replaces it.
    void SetPeerPolicy(std::shared_ptr<const CMOPeerPolicy> policy);
    // How long a frame may take from its first byte to its last (default kDefaultFrameTimeout),
    // and the memory frames still arriving may hold, in all and per peer address; past either
    // the connection is closed. Set before StartAccepting.
    void SetUnfinishedFrameLimits(std::chrono::milliseconds frameTimeout, std::size_t heldTotal,
                                  std::size_t heldPerPeer) {
        frameTimeout_ = frameTimeout;
        frameBudget_.SetLimits(heldTotal, heldPerPeer);
    }
    static constexpr std::chrono::milliseconds kDefaultFrameTimeout{120'000};
    CMOFrameBudget& GetFrameBudget() { return frameBudget_; }
    // How long a connection may stay silent before its hello has arrived whole, measured from
    // its acceptance, and how long the bytes of a frame begun may stop coming (default
    // kDefaultStallTimeout), on the manager's clock; past either the connection is closed and
    // its thread freed. A signed-on connection may be idle between frames for as long as it
    // likes. Set before StartAccepting.
    void SetStallTimeout(std::chrono::milliseconds timeout) { stallTimeout_ = timeout; }
    static constexpr std::chrono::milliseconds kDefaultStallTimeout{30'000};
    // The longest client id a hello may carry, in bytes (default kDefaultClientIdLimit); a
    // longer one is refused with an error reply and the connection closed, so that a few peers
    // cannot make the list of connected clients too long to be sent. A client id is a login and
    // a computer name of at most 200 characters each. Set before StartAccepting.
    void SetClientIdLimit(std::size_t bytes) { clientIdLimit_ = bytes; }
    static constexpr std::size_t kDefaultClientIdLimit = 4096;
    // Marks the thread's record ended and, when it was the last active one of its (peer host,
    // client id), runs that pair's client-gone callbacks.
    virtual void ConnectionClosed(CMOThread* thread);

    virtual void Lock();
    virtual void Unlock();

    virtual std::string GetHostName() const;
    virtual std::string GetAddress() const;
    virtual std::uint16_t GetPort() const;

    // How the client connections opened for this process's users (the agent proxy) wait on
    // their peers; none: in place. Set before connecting.
    void SetBlockingRunner(std::shared_ptr<CMOBlockingRunner> runner) {
        blockingRunner_ = std::move(runner);
    }
    const std::shared_ptr<CMOBlockingRunner>& GetBlockingRunner() const { return blockingRunner_; }

    // Sleeps on the manager's clock.
    virtual void SleepSeconds(std::uint32_t seconds);
    CMOClock& GetClock() const { return clock_; }

    virtual bool IsDeliveryEnabled();
    virtual void DisableDelivery();
    // Counts a delivery as in flight; false when delivery is disabled.
    virtual bool BeginDelivery(CMOThread* token);
    virtual void EndDelivery(CMOThread* token);
    // Polls once a second until no delivery is in flight.
    virtual void WaitForDeliveries();

    // Registers a callback for when the last connection of (host, client id) ends. False, and
    // nothing recorded, for more than kMaxCallbackArguments words.
    virtual bool AddClientCallback(const std::string& name, const std::string& hostName,
                                   const std::string& clientId, CMOClientGoneCallback callback,
                                   const std::uintptr_t* arguments, std::size_t count);
    // Takes the first callback of that name off the list without running it and copies its
    // words out (at most kMaxCallbackArguments); false and count 0 when there is none.
    virtual bool FindClientCallback(const std::string& name, std::uintptr_t* arguments,
                                    std::size_t& count);
    // The same for the callback of that name registered for (host, client id) only.
    virtual bool FindClientCallback(const std::string& name, const std::string& hostName,
                                    const std::string& clientId, std::uintptr_t* arguments,
                                    std::size_t& count);

    // Receives one request frame on a served connection; null, with a category-5 error, when
    // the connection is of no further use.
    static std::unique_ptr<CMOMessage> ReceiveMessage(CMOServerSocket& connection,
                                                      CMOStatus& status);

    // Every client with at least one active connection that gave a client id, in order of first
    // appearance, with its number of connections.
    std::vector<CMOConnectedClient> ListConnectedClients();
    // Takes every callback of (host, client id) off the list and runs each once, in list order,
    // after releasing the records lock.
    void RunClientCallbacks(const std::string& hostName, const std::string& clientId);

    // Stopping the server then no longer waits for the connections to end; for a client that
    // does not answer the agent's shutdown notice.
    void Abort();

    // Client side: serve only the agents this process signed on to. From then on a connection
    // whose peer address has not been admitted (AdmitPeer) is closed as soon as it is accepted,
    // before a byte of it is read, so that whoever reaches the port pins nothing; connections
    // are capped at kAgentsOnlyMaxConnections (kAgentsOnlyMaxConnectionsPerPeer from one
    // address) and frames at kAgentsOnlyFrameLimit bytes. Call before StartAccepting.
    void ServeAgentsOnly();
    static constexpr std::size_t kAgentsOnlyMaxConnections = 32;
    static constexpr std::size_t kAgentsOnlyMaxConnectionsPerPeer = 16;
    static constexpr std::uint32_t kAgentsOnlyFrameLimit = 4u * 1024 * 1024;
    // Counted: each AdmitPeer of a dotted address is undone by one WithdrawPeer of it.
    void AdmitPeer(const std::string& address);
    void WithdrawPeer(const std::string& address);
    // Whether a connection from `address` is served: always, unless ServeAgentsOnly was called.
    bool IsAdmittedPeer(const std::string& address);
    // The longest frame taken after a connection's hello (default kMOMaxFrameLength).
    void SetFrameLimit(std::uint32_t bytes) { frameLimit_ = bytes; }
    bool IsInitialized();

  private:
    struct ConnectionRecord {
        std::unique_ptr<CMOSocket> connection;
        std::unique_ptr<CMORunnable> runnable;
        std::unique_ptr<CMOThread> thread;
        bool active = true;
    };

    struct ClientCallback {
        std::string name;
        std::string hostName;
        std::string clientId;
        CMOClientGoneCallback callback = nullptr;
        std::array<std::uintptr_t, kMaxCallbackArguments> arguments{};
        std::size_t count = 0;
    };

    // Takes the callbacks of (host, client id) off the list. Under the records lock.
    std::vector<ClientCallback> TakeClientCallbacks(const std::string& hostName,
                                                    const std::string& clientId);
    static void RunCallbacks(const std::vector<ClientCallback>& callbacks);
    // Takes the first callback that `matches` off the list and copies its words out.
    bool TakeFirstCallback(const std::function<bool(const ClientCallback&)>& matches,
                           std::uintptr_t* arguments, std::size_t& count);
    // Routes one request to its handler; the reply has its error-free status record already.
    void Route(CMOMessage& message, CMOThread* deliveryToken, CMOStatus& status);
    // Asks the monitor to stop and, when `wait`, waits for it.
    void StopMonitor(bool wait);
    // True while fewer connections than the limits are active: in all, from the connection's
    // peer address and, for a connection from an unlisted peer, from such peers.
    bool WithinConnectionLimits(const CMOServerSocket& connection);
    std::shared_ptr<const CMOPeerPolicy> GetPeerPolicy();
    // Ends the traffic of every remaining connection so that their threads return.
    void CloseConnections();

    CMOClock& clock_;
    std::unique_ptr<CMOMutex> recordsLock_;
    std::unique_ptr<CMOMutex> operationsLock_;
    std::unique_ptr<CMOServerSocket> listener_;
    bool initialized_ = false;               // guarded by initLock_
    std::vector<ConnectionRecord> records_;  // guarded by recordsLock_
    bool deliveryEnabled_ = false;           // guarded by recordsLock_
    std::vector<CMOThread*> deliveries_;     // guarded by recordsLock_
    std::vector<ClientCallback> callbacks_;  // guarded by recordsLock_
    bool configUtilityConnected_ = false;    // guarded by recordsLock_
    std::unique_ptr<CMOConnectionMonitor> monitor_;
    std::unique_ptr<CMOThread> monitorThread_;
    std::unique_ptr<CMOAcceptRunnable> acceptRunnable_;
    std::unique_ptr<CMOThread> acceptThread_;
    std::mutex initLock_;  // serialises Initialize and StartAccepting
    std::atomic<std::uint32_t> helloFrameLimit_{kDefaultHelloFrameLimit};
    std::function<void(const std::string&)> logSink_;
    std::shared_ptr<CMOBlockingRunner> blockingRunner_;
    std::atomic<std::size_t> maxConnections_{kDefaultMaxConnections};
    std::atomic<std::size_t> maxConnectionsPerPeer_{kDefaultMaxConnectionsPerPeer};
    std::atomic<std::chrono::milliseconds> stallTimeout_{kDefaultStallTimeout};
    std::atomic<std::size_t> clientIdLimit_{kDefaultClientIdLimit};
    std::atomic<std::uint32_t> frameLimit_{kMOMaxFrameLength};
    std::mutex admittedLock_;
    bool agentsOnly_ = false;                      // guarded by admittedLock_
    std::map<std::string, std::size_t> admitted_;  // guarded by admittedLock_
    std::atomic<std::size_t> maxUnlisted_{kDefaultMaxUnlisted};
    std::atomic<std::chrono::milliseconds> frameTimeout_{kDefaultFrameTimeout};
    CMOFrameBudget frameBudget_;
    std::mutex policyLock_;
    std::shared_ptr<const CMOPeerPolicy> policy_;  // guarded by policyLock_
};

// Holds a manager's operations lock (Lock/Unlock) for a scope.
class CMOManagerLock {
  public:
    explicit CMOManagerLock(CMOSocketObjectManager& manager) : manager_(manager) {
        manager_.Lock();
    }
    ~CMOManagerLock() { manager_.Unlock(); }
    CMOManagerLock(const CMOManagerLock&) = delete;
    CMOManagerLock& operator=(const CMOManagerLock&) = delete;

  private:
    CMOSocketObjectManager& manager_;
};

// Admits a peer address to a manager (AdmitPeer) for as long as it lives.
class CMOAdmittedPeer {
  public:
    CMOAdmittedPeer(CMOSocketObjectManager& manager, std::string address)
        : manager_(manager), address_(std::move(address)) {
        manager_.AdmitPeer(address_);
    }
    ~CMOAdmittedPeer() { manager_.WithdrawPeer(address_); }
    CMOAdmittedPeer(const CMOAdmittedPeer&) = delete;
    CMOAdmittedPeer& operator=(const CMOAdmittedPeer&) = delete;

  private:
    CMOSocketObjectManager& manager_;
    const std::string address_;
};

#endif  // TARVO_FRAMEWORK_MOSOCKETOBJECTMANAGER_H_
