/*
 * Opens a TCP connection to a peer and runs framed request and reply exchanges over it, bounded by
 * time limits and a stop request. A constructor settles the peer's address and creates the socket;
 * SetTimeouts comes next if the defaults do not fit, then Connect, then the exchanges. SendReceive
 * and ServerRequest share Exchange, which swaps the caller's request for the reply; ServerRequest
 * adds the password token before it and takes the next key after it. Connect and both exchanges
 * may first hand themselves to the runner, and wait on the peer while holding the socket's lock.
 */
#include "framework/MOClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "framework/MOClock.h"
#include "framework/MOMessage.h"
#include "framework/MOPasswordToken.h"
#include "framework/MOSocketError.h"
#include "framework/MOStatus.h"

namespace {

constexpr char kNoDataText[] =
    "No data received, this could be due to socket being closed or some other error";

void SetCommunicationError(CMOStatus& status, const char* text) {
    status.SetError(std::make_unique<CMOSocketError>(MOCategory::kCommunication, 0, text));
}

// The longest single wait of a connect: the stop request and the clock are read again after it.
constexpr int kWaitSliceMs = 200;

// The category-5 errors whose code says that a wait ran out or was stopped; they are given a
// text that names the host and the request.
bool IsTimeoutOrStop(const CMOStatus& status) {
    const CMOErrorInfo* error = status.GetError();
    if (error == nullptr || error->GetCategory() != MOCategory::kCommunication) {
        return false;
    }
    // Error codes are kept as WinSock numbers, so the errno values are converted before the
    // comparison. ConnectWithin yields ETIMEDOUT and EINTR; EAGAIN is what a blocking send reports
    // when SO_SNDTIMEO runs out.
    const std::uint32_t code = error->GetCode();
    return code == WinSockCodeFromErrno(ETIMEDOUT) || code == WinSockCodeFromErrno(EINTR) ||
           code == WinSockCodeFromErrno(EAGAIN);
}

}  // namespace

CMOClientSocket::CMOClientSocket(const std::string& hostName, std::uint16_t port,
                                 CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        // errno goes along because getaddrinfo reports some failures as EAI_SYSTEM, with the real
        // cause in errno.
        status.SetError(MakeResolverSocketError(result, errno, hostName));
        return;
    }
    char dotted[INET_ADDRSTRLEN] = {};
    // This points into the resolver's list, so the dotted text must be made before freeaddrinfo.
    const auto* inet = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::inet_ntop(AF_INET, &inet->sin_addr, dotted, sizeof dotted);
    ::freeaddrinfo(found);
    peerAddress_ = dotted;
    hostText_ = hostName;
    port_ = port;
    // During construction a virtual call runs this class's own Create, not an override in a
    // derived class.
    Create(status);
}

CMOClientSocket::CMOClientSocket(const std::array<std::uint8_t, 4>& address, std::uint16_t port,
                                 CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    // to_string takes each byte as a number, so 7 becomes "7" and not the character with that
    // code.
    peerAddress_ = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
                   std::to_string(address[2]) + "." + std::to_string(address[3]);
    hostText_ = peerAddress_;
    port_ = port;
    Create(status);
}

CMOClientSocket::~CMOClientSocket() = default;

void CMOClientSocket::Create(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    // SOCK_CLOEXEC keeps programs that this process starts with exec from inheriting the
    // connection.
    handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle_ < 0) {
        status.SetError(MakeErrnoSocketError(errno));
        return;
    }
    // The lookup can be slow, so it runs before the lock is taken; the lock covers just the store
    // of the name.
    std::string official = ResolveLocalHostName(status);
    CMOMutexLock hold(lock_.get());
    localHostName_ = std::move(official);
}

void CMOClientSocket::Connect(CMOStatus& status) {
    // The hand-off comes before the lock, so that the thread which does the waiting is also the
    // one that takes and releases it. The second entry must find WouldHandOff false, or it would
    // hand itself off again.
    if (WouldHandOff(runner_.get())) {
        RunBlockingWait(runner_.get(), [&] { Connect(status); });
        return;
    }
    if (status.IsError()) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    // An address left empty by a constructor that failed early is refused here, before any lookup.
    if (::inet_pton(AF_INET, peerAddress_.c_str(), &address.sin_addr) != 1) {
        status.SetError(std::make_unique<CMOSocketError>(
            MOCategory::kCommunication, WinSockCodeFromErrno(EADDRNOTAVAIL), peerAddress_));
        return;
    }
    char host[NI_MAXHOST] = {};
    // Without NI_NAMEREQD a peer that has no name would yield its dotted address as the host name
    // instead of a failure.
    const int result = ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                     host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (result != 0) {
        status.SetError(MakeResolverSocketError(result, errno, peerAddress_));
        return;
    }
    CMOMutexLock hold(lock_.get());
    peerHostName_ = host;
    const int err = ConnectWithin(address);
    connected_ = true;
    if (err != 0) {
        status.SetError(MakeErrnoSocketError(err));
        NameTheWait("the connection request", timeouts_.connect, status);
    }
}

int CMOClientSocket::ConnectWithin(const sockaddr_in& address) {
    // In non-blocking mode connect returns at once and the waiting moves to poll, which can be cut
    // into slices. The old flags are kept so that the socket blocks again for the exchanges.
    const int flags = ::fcntl(handle_, F_GETFL);
    if (flags < 0 || ::fcntl(handle_, F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    int err = 0;
    if (::connect(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        err = errno;
    }
    // After either code the attempt goes on in the kernel, so its outcome has to be waited for.
    // Immediate success or any other error skips the loop.
    if (err == EINPROGRESS || err == EINTR) {
        CMOClock& clock = Clock();
        const bool bounded = timeouts_.connect.count() > 0;
        const CMOClock::TimePoint until = clock.Now() + timeouts_.connect;
        for (;;) {
            // Asked before the first poll too, so a stop that is already requested ends the wait
            // without a slice.
            if (timeouts_.stopRequested && timeouts_.stopRequested()) {
                err = EINTR;
                break;
            }
            int slice = kWaitSliceMs;
            if (bounded) {
                const CMOClock::TimePoint now = clock.Now();
                if (now >= until) {
                    err = ETIMEDOUT;
                    break;
                }
                // Rounding up turns a remainder of 0.4 ms into 1 ms; rounding down would give poll
                // 0 and spin until the deadline. With 15,000 ms left the slice is 200, with 70 ms
                // left it is 70.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
                slice = static_cast<int>(std::min<std::int64_t>(left.count(), kWaitSliceMs));
            }
            pollfd wait{handle_, POLLOUT, 0};
            const int ready = ::poll(&wait, 1, slice);
            // A poll interrupted by a signal is no failure: the loop goes round and reads the stop
            // request and the clock again.
            if (ready < 0 && errno != EINTR) {
                err = errno;
                break;
            }
            if (ready > 0) {
                // Ready means that the attempt has ended, not that it succeeded. SO_ERROR replaces
                // EINPROGRESS in err by the outcome, 0 when connected.
                socklen_t length = sizeof err;
                if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
                    err = errno;
                }
                break;
            }
        }
    }
    ::fcntl(handle_, F_SETFL, flags);
    // The outcome travels in err because the fcntl call just above may change errno.
    return err;
}

void CMOClientSocket::SetTimeouts(CMOClientTimeouts timeouts) {
    timeouts_ = std::move(timeouts);
}

CMOClock& CMOClientSocket::Clock() const {
    return timeouts_.clock != nullptr ? *timeouts_.clock : CMOClock::System();
}

void CMOClientSocket::NameTheWait(const char* what, std::chrono::milliseconds timeout,
                                  CMOStatus& status) const {
    // Other failures, such as a refused connection, keep their own code and text.
    if (!IsTimeoutOrStop(status)) {
        return;
    }
    std::string text;
    // The stop request is asked again instead of being read from the error code, so a stop raised
    // just as the time ran out is reported as a stop.
    if (timeouts_.stopRequested && timeouts_.stopRequested()) {
        text = "The wait for host " + hostText_ + " to answer " + what + " was stopped";
    } else {
        // Fractions survive in the text: 130,000 ms prints as "130" and 1,500 ms as "1.5".
        const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(timeout);
        char amount[32];
        std::snprintf(amount, sizeof amount, "%g", seconds.count());
        text =
            "No answer from host " + hostText_ + " to " + what + " within " + amount + " seconds";
    }
    SetCommunicationError(status, text.c_str());
}

std::int64_t CMOClientSocket::SendReceive(std::unique_ptr<CMOMessage>& message, CMOStatus& status,
                                          MOClientWait wait, const char* what) {
    if (WouldHandOff(runner_.get())) {
        std::int64_t length = -1;
        // The job writes the local length by reference, so RunBlockingWait must not return before
        // the job is done.
        RunBlockingWait(runner_.get(), [&] { length = SendReceive(message, status, wait, what); });
        return length;
    }
    CMOMutexLock hold(lock_.get());
    if (status.IsError()) {
        return -1;
    }
    return Exchange(message, "Failed to allocate a buffer to receive data in SendReceive Function",
                    wait, what, status);
}

std::int64_t CMOClientSocket::ServerRequest(std::unique_ptr<CMOMessage>& message,
                                            CMOStatus& status) {
    if (WouldHandOff(runner_.get())) {
        std::int64_t length = -1;
        RunBlockingWait(runner_.get(), [&] { length = ServerRequest(message, status); });
        return length;
    }
    CMOMutexLock hold(lock_.get());
    if (status.IsError()) {
        return -1;
    }
    CMOPasswordToken token;
    // The token is made from the current key and has to be in the message before Exchange calls
    // FinishLength.
    password_.MakeToken(token, password_.GetKey(), status);
    if (status.IsError()) {
        return -1;
    }
    token.WriteTo(message->OutStream());
    const std::int64_t length =
        Exchange(message, "Failed to allocate a buffer to receive data in ServerRequest function",
                 MOClientWait::kReply, "the command", status);
    // No usable reply arrived, so there is no new key to take and the current one stays.
    if (length < 0) {
        return -1;
    }
    if (status.IsOk()) {
        // ReadReplyStatus has consumed the status record, so the next word is the key; the
        // caller's own fields follow it.
        CMOWireReader& reader = message->InStream();
        const std::uint32_t next = reader.ReadU32();
        if (reader.Failed()) {
            status.SetError(MakeMalformedMessageError());
            return -1;
        }
        password_.SetKey(next);
    } else {
        // A failure the agent raised before it knew the connection's key carries key 0; keeping
        // the current key spares the user a needless password prompt.
        if (status.GetKey() != 0) {
            password_.SetKey(status.GetKey());
        }
        status.SetKey(0);
    }
    return length;
}

std::int64_t CMOClientSocket::Exchange(std::unique_ptr<CMOMessage>& message,
                                       const char* allocationText, MOClientWait wait,
                                       const char* what, CMOStatus& status) {
    // Checked before a byte is sent, so this failure leaves the connection open, unlike the later
    // ones.
    if (!message->FinishLength()) {
        SetCommunicationError(status, "The request is too long to be sent");
        return -1;
    }
    // One deadline for the whole exchange, which no trickle of bytes pushes back.
    const std::chrono::milliseconds timeout =
        std::max(wait == MOClientWait::kSignOn ? timeouts_.signOn : timeouts_.reply,
                 std::chrono::milliseconds(0));
    CMOClock& clock = Clock();
    // A time-out of 0, or a negative one raised to 0 above, means no limit: the receive limit gets
    // the maximum values, and a zero SO_SNDTIMEO lets a send block without end.
    const bool bounded = timeout.count() > 0;
    // The deadline is fixed before the send, so time spent sending is taken from the time left for
    // the reply.
    SetReceiveLimit(clock, bounded ? CMOClock::Duration(timeout) : CMOClock::Duration::max(),
                    bounded ? clock.Now() + timeout : CMOClock::TimePoint::max(),
                    timeouts_.stopRequested);
    // The milliseconds are split into whole seconds and microseconds: 1,500 ms becomes 1 s and
    // 500,000 µs.
    timeval sendLimit{};
    sendLimit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    sendLimit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(handle_, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    if (Send(message->OutputBuffer(), message->OutputLength(), status) < 0) {
        NameTheWait(what, timeout, status);
        ShutdownHandle();
        return -1;
    }
    std::string body;
    switch (ReceiveFrame(*this, body, status)) {
        case MOFrameResult::kReceived:
            break;
        case MOFrameResult::kClosedBeforeLength:
        case MOFrameResult::kClosedInBody:
            SetCommunicationError(status, kNoDataText);
            ShutdownHandle();
            return -1;
        case MOFrameResult::kNoMemory:
        case MOFrameResult::kOverAllowance:  // a client asks for no allowance
            status.SetError(
                std::make_unique<CMOErrorInfo>(MOCategory::kCommunication, 0, allocationText));
            ShutdownHandle();
            return -1;
        // The error is expected in the status already, so it is only reworded when it was a
        // time-out or a stop.
        case MOFrameResult::kFailed:
            NameTheWait(what, timeout, status);
            ShutdownHandle();
            return -1;
    }
    // The size must be read before the body is moved into the reply.
    const auto length = static_cast<std::int64_t>(body.size());
    auto reply = std::make_unique<CMOMessage>(std::move(body), this);
    if (reply->InStream().Failed()) {
        status.SetError(MakeMalformedMessageError());
        ShutdownHandle();
        return -1;
    }
    // This destroys the request. It waits until the reply's stream has proved usable, so the
    // failures above leave the caller's request in place.
    message = std::move(reply);
    ReadReplyStatus(message->InStream(), status);
    return length;
}
