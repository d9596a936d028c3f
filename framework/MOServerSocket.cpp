/*
 * Serves two roles with one class: a listening socket, and the connection that Accept builds from
 * it. Create runs socket, Bind and Listen in that order, each step skipped once the status holds
 * an error, and sets listening_ last. Accept and CloseListener share listening_, accepting_ and
 * listenHandle_ under the lock, so that a close can wake waiting threads without pulling the
 * handle from under them. On a connection, CheckRequestToken and PutKeyInStatus check the password
 * token and pass the next key to the peer.
 */
#include "framework/MOServerSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "framework/MOMessage.h"
#include "framework/MOPasswordToken.h"
#include "framework/MOSocketError.h"
#include "framework/MOStatus.h"

namespace {

constexpr std::uint32_t kWinSockAddressInUse = 10048;

std::string PortInUseText(std::uint16_t port) {
    return "TCP/IP port number " + std::to_string(port) +
           " is currently in use.  This could be due to another process using the port or the "
           "TarvoAgent is already running.";
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// Peer names are looked up on many connection threads at once. The C library keeps its resolver
// configuration in a shared array under a lock of its own that ThreadSanitizer cannot see, so it
// would report the library's guarded updates of that array as races.
extern "C" const char* __tsan_default_suppressions() {
    return "race:__libc_dynarray_emplace_enlarge\n";
}
#endif

CMOServerSocket::CMOServerSocket(std::uint16_t port, CMOStatus& status, std::string bindAddress)
    : bindAddress_(std::move(bindAddress)) {
    // With an error already in the status no socket is opened, and later calls to Accept fail
    // because listening_ was not set.
    if (status.IsError()) {
        return;
    }
    port_ = port;
    Create(status);
}

CMOServerSocket::CMOServerSocket(CMOServerSocket& listener, int handle, const sockaddr_in& peer,
                                 bool lookUpPeer) {
    {
        // The listener's lock covers only the copying and is released before the name lookup
        // below, which can take long.
        CMOMutexLock hold(&listener.GetLock());
        port_ = listener.port_;
        localHostName_ = listener.localHostName_;
        peerHostName_ = listener.peerHostName_;
        clientId_ = listener.clientId_;
        listeners_ = listener.listeners_;
    }
    handle_ = handle;
    connected_ = true;
    char dotted[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted) != nullptr) {
        peerAddress_ = dotted;
    }
    peerPort_ = ntohs(peer.sin_port);
    // The local end is asked of the accepted socket, since a listener bound to every interface
    // does not tell which address the peer reached.
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof dotted) != nullptr) {
        localAddress_ = dotted;
        localPort_ = ntohs(local.sin_port);
    }
    if (lookUpPeer) {
        LookUpPeerHostName();
    }
}

// Turns peerAddress_ back into a binary address and asks the resolver for its name. The lookup
// runs without the lock, which is taken only to store the result. When there is no name,
// peerHostName_ keeps the value it had.
void CMOServerSocket::LookUpPeerHostName() {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    if (::inet_pton(AF_INET, peerAddress_.c_str(), &peer.sin_addr) != 1) {
        return;
    }
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail instead of answering the dotted address as
    // if it were a host name.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host, sizeof host,
                      nullptr, 0, NI_NAMEREQD) == 0) {
        CMOMutexLock hold(lock_.get());
        peerHostName_ = host;
    }
}

CMOServerSocket::~CMOServerSocket() {
    CloseListener();
    // Covers a socket whose Bind or Listen failed: listening_ was never set, so CloseListener
    // returned without closing it.
    if (listenHandle_ >= 0) {
        ::close(listenHandle_);
    }
}

void CMOServerSocket::Create(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    listenHandle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenHandle_ < 0) {
        status.SetError(MakeErrnoSocketError(errno));
        return;
    }
    Bind(status);
    Listen(status);
    if (status.IsOk()) {
        CMOMutexLock hold(lock_.get());
        // Set only when every step has succeeded, because Accept takes this flag as leave to wait
        // on the handle.
        listening_ = true;
    }
}

void CMOServerSocket::Bind(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    // The host name is resolved before binding, so a failure here leaves the port untaken.
    std::string official = ResolveLocalHostName(status);
    if (status.IsError()) {
        return;
    }
    localHostName_ = std::move(official);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // An empty bind address keeps INADDR_ANY, which means all IPv4 interfaces; other text must be
    // a dotted IPv4 address, as names are not resolved here.
    if (!bindAddress_.empty() &&
        ::inet_pton(AF_INET, bindAddress_.c_str(), &address.sin_addr) != 1) {
        status.SetError(std::make_unique<CMOSocketError>(
            MOCategory::kCommunication, WinSockCodeFromErrno(EADDRNOTAVAIL), bindAddress_));
        return;
    }
    // A restarted agent must get its port back while connections of the last run linger.
    const int reuse = 1;
    ::setsockopt(listenHandle_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(listenHandle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved at once, because the calls that build the error may change errno.
        const int err = errno;
        if (WinSockCodeFromErrno(err) == kWinSockAddressInUse) {
            status.SetError(std::make_unique<CMOSocketError>(MOCategory::kCommunication, 0,
                                                             PortInUseText(port_)));
        } else {
            status.SetError(MakeErrnoSocketError(err));
        }
        return;
    }
    // Reads back the port actually bound. With port 0 the system picks a free one, say 40001, and
    // port_ then holds 40001 for accepted connections to copy.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(listenHandle_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        status.SetError(MakeErrnoSocketError(errno));
        return;
    }
    port_ = ntohs(bound.sin_port);
}

void CMOServerSocket::Listen(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    if (::listen(listenHandle_, kBacklog) != 0) {
        status.SetError(MakeErrnoSocketError(errno));
    }
}

// Waits without time-out for one connection and answers it as a new object, or null with an error
// in the status. Several threads may wait at once; accepting_ counts them, and CloseListener ends
// their wait.
std::unique_ptr<CMOServerSocket> CMOServerSocket::Accept(CMOStatus& status, bool lookUpPeer) {
    if (status.IsError()) {
        return nullptr;
    }
    int handle = -1;
    {
        CMOMutexLock hold(lock_.get());
        if (!listening_) {
            status.SetError(MakeErrnoSocketError(EINVAL));
            return nullptr;
        }
        handle = listenHandle_;
        // Counted under the same lock that read the handle. While the count is above 0
        // CloseListener leaves the handle open, so its number cannot be reused for another file
        // while this thread polls it.
        ++accepting_;
    }
    int accepted = -1;
    int err = 0;
    sockaddr_in peer{};
    for (;;) {
        pollfd wait{handle, POLLIN, 0};
        if (::poll(&wait, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            break;
        }
        // Set again on each pass, because accept4 overwrites it with the size of the address it
        // stored.
        socklen_t length = sizeof peer;
        accepted = ::accept4(handle, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (accepted >= 0) {
            break;
        }
        err = errno;
        // A connection that went away before we took it is not a failure of the listener.
        if (err == EINTR || err == ECONNABORTED || err == EAGAIN) {
            continue;
        }
        break;
    }
    {
        CMOMutexLock hold(lock_.get());
        --accepting_;
        // With two threads waiting, CloseListener only shuts the socket down; the first one out
        // brings accepting_ to 1 and leaves the handle, the second brings it to 0 and closes it.
        if (!listening_) {
            // CloseListener ran meanwhile: whatever arrived is refused, and the last accept out
            // releases the handle.
            if (accepting_ == 0 && listenHandle_ >= 0) {
                ::close(listenHandle_);
                listenHandle_ = -1;
            }
            if (accepted >= 0) {
                ::close(accepted);
                accepted = -1;
                // Replaces whatever a retried pass left in err, so the caller sees the same error
                // as from a listener that was already closed.
                err = EINVAL;
            }
        }
    }
    if (accepted < 0) {
        status.SetError(MakeErrnoSocketError(err != 0 ? err : EINVAL));
        return nullptr;
    }
    // Built outside the lock, so a slow peer name lookup holds up this thread but not
    // CloseListener.
    return std::unique_ptr<CMOServerSocket>(new CMOServerSocket(*this, accepted, peer, lookUpPeer));
}

void CMOServerSocket::CloseListener() {
    CMOMutexLock hold(lock_.get());
    if (!listening_) {
        return;
    }
    // Cleared before the shutdown and under the lock, so a woken thread finds it false and does
    // not hand out a connection.
    listening_ = false;
    if (listenHandle_ >= 0) {
        // Shutting the listener down is what wakes a thread waiting in poll or accept; closing
        // alone does not.
        ::shutdown(listenHandle_, SHUT_RDWR);
        if (accepting_ == 0) {
            ::close(listenHandle_);
            listenHandle_ = -1;
        }
    }
}

bool CMOServerSocket::IsListening() {
    CMOMutexLock hold(lock_.get());
    return listening_;
}

// Reads the token from the request and answers with the key for the next one. On failure only the
// status is changed and no key is written to the reply.
void CMOServerSocket::CheckRequestToken(CMOMessage& request, bool passwordRequired,
                                        CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    CMOPasswordToken token;
    // Read even when no password is required, since the token's seven words are part of the
    // request either way.
    if (!token.ReadFrom(request.InStream())) {
        SetPasswordError(status, MOPasswordCode::kNotPasswordToken);
        return;
    }
    std::uint32_t next = 0;
    if (passwordRequired) {
        password_.ValidateToken(token, password_.GetKey(), status);
        if (status.IsError()) {
            return;
        }
        // An accepted digest has just drawn a new key; with no password set this is the unchanged
        // key, possibly 0.
        next = password_.GetKey();
    } else if (password_.GetKey() != 0) {
        // No check is needed, but a connection that already has a key still gets a fresh one; one
        // without a key is answered 0.
        next = password_.NewKey();
    }
    request.OutStream().WriteU32(next);
}

void CMOServerSocket::PutKeyInStatus(CMOStatus& status) {
    // An authorization error draws a key even when there was none. A first token sent with key 0
    // can carry no digest and fails with code 2; the key in that status, say 1234, lets the peer
    // build a digest for its next try.
    if (password_.GetKey() == 0 && status.GetCategory() != MOCategory::kAuthorization) {
        status.SetKey(0);
    } else {
        status.SetKey(password_.NewKey());
    }
}
