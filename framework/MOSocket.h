// One TCP connection of the system and its lock.
//
// Every operation blocks and has no time-out, unless the owner bounds the receives with
// SetReceiveLimit. Exchanges on a connection hold its lock from the
// moment the request is sent until the reply has been read, so two threads sharing a connection
// never interleave frames; the lock is recursive, so the holder may still ask IsConnected or
// Close.
//
// Close listeners let an owner learn that the connection ended: a listener with the on-close flag
// runs when the connection is closed with Close; every listener still present runs when a
// connected socket is destroyed. Each runs at most once.
//
// Errors are category-5 socket errors (CMOSocketError) in the status, with the WinSock number of
// the failure; nothing throws. A peer that closes never raises SIGPIPE.

#ifndef TARVO_FRAMEWORK_MOSOCKET_H_
#define TARVO_FRAMEWORK_MOSOCKET_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/MOClock.h"
#include "framework/MOFrameReader.h"
#include "framework/MOMutex.h"

class CMOStatus;

// A close listener's callback: the argument words it was registered with, and their count.
using CMOCloseCallback = void (*)(const std::uintptr_t* arguments, std::size_t count);
// A close listener that carries what it needs itself; one that never runs is destroyed with the
// socket, so whatever it holds is released either way.
using CMOCloseAction = std::function<void()>;

class CMOSocket : public CMOByteSource {
  public:
    static constexpr std::size_t kMaxListenerArguments = 5;

    CMOSocket();
    CMOSocket(const CMOSocket&) = delete;
    CMOSocket& operator=(const CMOSocket&) = delete;
    // When still connected, runs every remaining close listener; then releases the handle.
    ~CMOSocket() override;

    // In this base class both only report "Not Implemented " on the standard output.
    virtual void Create(CMOStatus& status);
    virtual void Connect(CMOStatus& status);

    // Under the lock: when connected, ends the connection (a thread blocked in a receive on it
    // wakes up) and runs the listeners with the on-close flag, after the lock is released. Then the
    // socket is no longer connected and its peer host name is empty.
    virtual void Close();

    // The lock held across an exchange.
    virtual CMOMutex& GetLock() { return *lock_; }

    // The connected flag, read under the lock.
    bool IsConnected();

    // Registers a listener with up to 5 argument words; false, and nothing added, for more.
    bool AddCloseListener(std::string name, CMOCloseCallback callback,
                          const std::uintptr_t* arguments, std::size_t count, bool onClose);
    // Registers a listener that runs `action`, in turn with the word listeners.
    void AddCloseListener(std::string name, CMOCloseAction action, bool onClose);

    // Runs, after taking them off the list, the listeners with the on-close flag (flaggedOnly) or
    // all of them. Each listener runs at most once; none runs while the lock is held.
    void NotifyCloseListeners(bool flaggedOnly);

    // Sends the whole buffer. Returns `length`, or -1 with the error in `status`.
    std::int64_t Send(const void* buffer, std::size_t length, CMOStatus& status);
    // Receives exactly `length` bytes. Returns `length`; 0 when the peer closed the connection
    // first (the status is not changed); -1 with the error in `status`.
    std::int64_t RecvAll(void* buffer, std::size_t length, CMOStatus& status) override;
    // One receive of at most `length` bytes. Returns the count (0: the peer closed), or -1 with
    // the error in `status`.
    std::int64_t Recv(void* buffer, std::size_t length, CMOStatus& status);

    // Bounds every later receive by `clock`: one that has had no byte for `stall`, or that is
    // still waiting at `deadline`, fails with a time-out (10060), so that a silent or stalled peer
    // frees the thread that serves it; one that finds `stop` true fails as interrupted (10004).
    // Set from the thread that receives, or before it starts.
    void SetReceiveLimit(CMOClock& clock, CMOClock::Duration stall,
                         CMOClock::TimePoint deadline = CMOClock::TimePoint::max(),
                         std::function<bool()> stop = {});
    // Waits until a receive would not block: bytes have come, the peer has closed or the
    // connection has been closed; without time-out, or within the receive limit when
    // `withinLimit`. False with the error in `status` on failure or time-out.
    bool WaitForBytes(CMOStatus& status, bool withinLimit = false);

    std::string GetClientId();
    // Set by the object manager from the connection's hello.
    void SetClientId(std::string clientId);
    std::string GetPeerHostName();
    std::string GetLocalHostName();
    // A listener's own port (the real one once bound); a client socket's peer port.
    std::uint16_t GetPort() const { return port_; }

    // Set by a request handler to end the connection once its reply has been sent.
    bool GetCloseAfterReply() const { return closeAfterReply_.load(); }
    void SetCloseAfterReply(bool close) { closeAfterReply_.store(close); }

    // This host's official name, from the system's host name resolved; on failure a
    // category-5 error whose extra text is the host's name, and an empty answer.
    static std::string ResolveLocalHostName(CMOStatus& status);

    // The dotted form of this host's first IPv4 address that is not a loopback one, or
    // "127.0.0.1". Peers reach the object manager by this address; the host's name may map to a
    // loopback address they cannot reach.
    static std::string LocalIPv4Address();

    // The dotted IPv4 address of this host that faces `host` (a name or dotted address): the
    // one its traffic to that host leaves from, and so the one a listener for that host's calls
    // back listens on alone. Empty when `host` cannot be resolved or reached.
    static std::string LocalAddressFacing(const std::string& host);

  protected:
    struct CloseListener {
        std::string name;
        CMOCloseCallback callback = nullptr;
        CMOCloseAction action;  // when set, runs in place of `callback`
        std::array<std::uintptr_t, kMaxListenerArguments> arguments{};
        std::size_t count = 0;
        bool onClose = false;
    };

    // Ends the connection's traffic in both directions without releasing the handle, so that no
    // other thread can meet a reused descriptor; the handle is released on destruction.
    void ShutdownHandle();
    // Waits for bytes within the receive limit; false with a time-out or failure in `status`.
    bool WaitWithinReceiveLimit(CMOStatus& status);

    // Takes the listeners that match (all, or only those with the on-close flag) off the list.
    // The caller holds the lock and runs them after releasing it.
    std::vector<CloseListener> TakeListeners(bool flaggedOnly);
    static void RunListeners(const std::vector<CloseListener>& listeners);

    std::unique_ptr<CMOMutex> lock_;
    int handle_ = -1;
    bool connected_ = false;
    std::uint16_t port_ = 0;
    std::string localHostName_;
    std::string peerHostName_;
    std::string clientId_;
    std::vector<CloseListener> listeners_;
    std::atomic<bool> closeAfterReply_{false};
    // The receive limit; no clock: none. Only the receiving thread reads them.
    CMOClock* receiveClock_ = nullptr;
    CMOClock::Duration receiveStall_{};
    CMOClock::TimePoint receiveDeadline_{};
    std::function<bool()> receiveStop_;
};

// Prepares the process for sockets. POSIX sockets need no start-up, so this always answers 0
// (success); it stands where the start-up of a socket library is called.
int InitWinsock();

#endif  // TARVO_FRAMEWORK_MOSOCKET_H_
