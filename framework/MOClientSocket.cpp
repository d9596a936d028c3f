#include "framework/MOClientSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

// Waits for a connect that a signal interrupted to finish, and answers its outcome as an errno.
int FinishInterruptedConnect(int handle) {
    for (;;) {
        pollfd wait{handle, POLLOUT, 0};
        if (::poll(&wait, 1, -1) >= 0) {
            break;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
        return errno;
    }
    return err;
}

}  // namespace

CMOClientSocket::CMOClientSocket(const std::string& hostName, std::uint16_t port,
                                 CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        status.SetError(MakeResolverSocketError(result, errno, hostName));
        return;
    }
    char dotted[INET_ADDRSTRLEN] = {};
    const auto* inet = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::inet_ntop(AF_INET, &inet->sin_addr, dotted, sizeof dotted);
    ::freeaddrinfo(found);
    peerAddress_ = dotted;
    port_ = port;
    Create(status);
}

CMOClientSocket::CMOClientSocket(const std::array<std::uint8_t, 4>& address, std::uint16_t port,
                                 CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    peerAddress_ = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
                   std::to_string(address[2]) + "." + std::to_string(address[3]);
    port_ = port;
    Create(status);
}

CMOClientSocket::~CMOClientSocket() = default;

void CMOClientSocket::Create(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle_ < 0) {
        status.SetError(MakeErrnoSocketError(errno));
        return;
    }
    std::string official = ResolveLocalHostName(status);
    CMOMutexLock hold(lock_.get());
    localHostName_ = std::move(official);
}

void CMOClientSocket::Connect(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    if (::inet_pton(AF_INET, peerAddress_.c_str(), &address.sin_addr) != 1) {
        status.SetError(std::make_unique<CMOSocketError>(
            MOCategory::kCommunication, WinSockCodeFromErrno(EADDRNOTAVAIL), peerAddress_));
        return;
    }
    char host[NI_MAXHOST] = {};
    const int result = ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                     host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (result != 0) {
        status.SetError(MakeResolverSocketError(result, errno, peerAddress_));
        return;
    }
    CMOMutexLock hold(lock_.get());
    peerHostName_ = host;
    int err = 0;
    if (::connect(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        err = errno == EINTR ? FinishInterruptedConnect(handle_) : errno;
    }
    connected_ = true;
    if (err != 0) {
        status.SetError(MakeErrnoSocketError(err));
    }
}

std::int64_t CMOClientSocket::SendReceive(std::unique_ptr<CMOMessage>& message, CMOStatus& status) {
    CMOMutexLock hold(lock_.get());
    if (status.IsError()) {
        return -1;
    }
    return Exchange(message, "Failed to allocate a buffer to receive data in SendReceive Function",
                    status);
}

std::int64_t CMOClientSocket::ServerRequest(std::unique_ptr<CMOMessage>& message,
                                            CMOStatus& status) {
    CMOMutexLock hold(lock_.get());
    if (status.IsError()) {
        return -1;
    }
    CMOPasswordToken token;
    password_.MakeToken(token, password_.GetKey(), status);
    if (status.IsError()) {
        return -1;
    }
    token.WriteTo(message->OutStream());
    const std::int64_t length = Exchange(
        message, "Failed to allocate a buffer to receive data in ServerRequest function", status);
    if (length < 0) {
        return -1;
    }
    if (status.IsOk()) {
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
                                       const char* allocationText, CMOStatus& status) {
    if (!message->FinishLength()) {
        SetCommunicationError(status, "The request is too long to be sent");
        return -1;
    }
    if (Send(message->OutputBuffer(), message->OutputLength(), status) < 0) {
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
        case MOFrameResult::kFailed:
            ShutdownHandle();
            return -1;
    }
    const auto length = static_cast<std::int64_t>(body.size());
    auto reply = std::make_unique<CMOMessage>(std::move(body), this);
    if (reply->InStream().Failed()) {
        status.SetError(MakeMalformedMessageError());
        ShutdownHandle();
        return -1;
    }
    message = std::move(reply);
    ReadReplyStatus(message->InStream(), status);
    return length;
}
