// The listening socket of an object manager, and each connection it accepts.
//
// A listener binds to every IPv4 address of the host, or to the one address its owner names,
// and listens with the system's longest backlog (SOMAXCONN), so that a burst of connections
// does not make the system drop a proper client's while the accept loop catches up. Accept waits
// without time-out; CloseListener, called from another thread, makes a waiting Accept return with
// an error.
//
// Each accepted connection carries the agent's half of the password exchange: the connection's
// CMOServerPassword with its current key, the token check of a request and the next key of a
// reply.

#ifndef TARVO_FRAMEWORK_MOSERVERSOCKET_H_
#define TARVO_FRAMEWORK_MOSERVERSOCKET_H_

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/MOServerPassword.h"
#include "framework/MOSocket.h"

class CMOMessage;
struct sockaddr_in;

class CMOServerSocket : public CMOSocket {
  public:
    static constexpr int kBacklog = SOMAXCONN;

    // A listener on `port` (0 lets the system choose; GetPort then answers the real one), bound to
    // `bindAddress` (dotted IPv4) or, when it is empty, to all IPv4 addresses. Does nothing when
    // `status` holds an error. A port in use fails with code 0 and the text that names it.
    CMOServerSocket(std::uint16_t port, CMOStatus& status, std::string bindAddress = {});
    ~CMOServerSocket() override;

    // Creates, binds and listens; the listening flag is set when all three succeeded.
    void Create(CMOStatus& status) override;

    // Waits for the next connection and answers it, with the peer's host name from a reverse
    // lookup of its address (empty when none is found) unless `lookUpPeer` is false. Null with
    // the error in `status` on failure, among others once CloseListener has run.
    std::unique_ptr<CMOServerSocket> Accept(CMOStatus& status, bool lookUpPeer = true);
    // Sets an accepted connection's peer host name from a reverse lookup of its address (empty
    // when none is found). A lookup may wait seconds for a name server, so that an accept loop
    // leaves it to the connection's own thread.
    void LookUpPeerHostName();

    // Stops listening: a thread waiting in Accept returns with an error. Safe to call from any
    // thread, and more than once.
    void CloseListener();
    bool IsListening();

    // Reads the password token at the end of a request's fields. When `passwordRequired`, checks
    // it against the connection's password and key (CMOServerPassword::ValidateToken); on an
    // error nothing is written and the reply will hold the status alone. Otherwise writes the next
    // key as the reply's first field: the key after the check when a password was required, a new
    // key when not and the connection has one, else 0. A token that cannot be read is (7, 1).
    // Does nothing when `status` holds an error.
    void CheckRequestToken(CMOMessage& request, bool passwordRequired, CMOStatus& status);

    // Puts the next key into the key word of a failed request's status: 0 when the connection
    // has no key and the error is not an authorization one (7), otherwise a newly drawn key.
    void PutKeyInStatus(CMOStatus& status);

    CMOServerPassword& GetServerPassword() { return password_; }

    // The dotted IPv4 address of an accepted connection's peer; empty for a listener. Unlike the
    // peer's host name it does not depend on a reverse lookup, so it can be trusted to say where a
    // request came from.
    const std::string& GetPeerAddress() const { return peerAddress_; }

    // The peer's port, and this end's own address and port, of an accepted connection; empty and
    // 0 for a listener.
    std::uint16_t GetPeerPort() const { return peerPort_; }
    const std::string& GetLocalAddress() const { return localAddress_; }
    std::uint16_t GetLocalPort() const { return localPort_; }

    // The access level granted to the peer (0 none, 1 view only, 2 full); 0 on acceptance.
    std::uint32_t GetAccessLevel() const { return accessLevel_; }
    void SetAccessLevel(std::uint32_t level) { accessLevel_ = level; }

    // Whether the process's peer policy serves the peer's address at all (set on acceptance;
    // true without a policy), and whether the connection has opened a session that the policy
    // admits. Read by the accept thread while the connection's own thread writes them.
    bool IsListed() const { return listed_.load(); }
    void SetListed(bool listed) { listed_.store(listed); }
    bool IsSessionOpen() const { return sessionOpen_.load(); }
    void SetSessionOpen(bool open) { sessionOpen_.store(open); }

  private:
    // An accepted connection: the listener's port, host names, client id and close listeners,
    // with its own lock, its own handle and a fresh password.
    CMOServerSocket(CMOServerSocket& listener, int handle, const sockaddr_in& peer,
                    bool lookUpPeer);

    void Bind(CMOStatus& status);
    void Listen(CMOStatus& status);

    std::string bindAddress_;
    std::string peerAddress_;
    std::uint16_t peerPort_ = 0;
    std::string localAddress_;
    std::uint16_t localPort_ = 0;
    std::atomic<bool> listed_{true};
    std::atomic<bool> sessionOpen_{false};
    int listenHandle_ = -1;
    bool listening_ = false;
    // Accepts under way; the last one out releases a handle that CloseListener shut down.
    int accepting_ = 0;
    CMOServerPassword password_;
    std::uint32_t accessLevel_ = 0;
};

#endif  // TARVO_FRAMEWORK_MOSERVERSOCKET_H_
