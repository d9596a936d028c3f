#include "platform/passthrough/PassThroughWire.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace passthrough_wire {

namespace {

constexpr std::chrono::microseconds kFramePoll{100};

// Both ends of a Unix-domain socket share one host, so words travel in its own byte order.
void PutWord(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}

uint32_t GetWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Calls `step(done, left)`, a send or a receive, until `size` bytes have moved; false on an
// error or at the end of the stream.
template <typename Step>
bool MoveAll(size_t size, Step step) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = step(done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Sends a frame's head and body in one call where the socket takes them, so that the peer is
// woken once per frame rather than once for the head and again for the body.
bool WriteFrame(int fd, const uint8_t* head, size_t headSize, const uint8_t* body,
                size_t bodySize) {
    iovec parts[2] = {{const_cast<uint8_t*>(head), headSize},
                      {const_cast<uint8_t*>(body), bodySize}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = bodySize > 0 ? 2 : 1;
    size_t left = headSize + bodySize;
    while (left > 0) {
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        left -= static_cast<size_t>(n);
        // Steps past what went out; a partial send leaves the rest of the parts to go.
        for (size_t sent = static_cast<size_t>(n); sent > 0 && message.msg_iovlen > 0;) {
            iovec& first = message.msg_iov[0];
            if (sent < first.iov_len) {
                first.iov_base = static_cast<uint8_t*>(first.iov_base) + sent;
                first.iov_len -= sent;
                sent = 0;
            } else {
                sent -= first.iov_len;
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    return true;
}

// Polls briefly for the next frame before the blocking read: the peer mostly answers within tens
// of microseconds, and a thread that went to sleep meanwhile would cost a wake-up on each side of
// every exchange, which on a busy host is worth far more than the poll.
void AwaitFrame(int fd) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + kFramePoll;
    uint8_t byte = 0;
    while (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN &&
           Clock::now() < end) {
        sched_yield();
    }
}

}  // namespace

std::string PortSocketPath(const std::string& directory, int port) {
    return directory + "/scsi" + std::to_string(port) + ".sock";
}

std::string ControlSocketPath(const std::string& directory, int port) {
    return directory + "/scsi" + std::to_string(port) + ".ctl";
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return MoveAll(
        size, [&](size_t done, size_t left) { return ::send(fd, p + done, left, MSG_NOSIGNAL); });
}

bool ReadAll(int fd, void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    return MoveAll(size, [&](size_t done, size_t left) { return ::recv(fd, p + done, left, 0); });
}

bool SendRequest(int fd, uint32_t code, const uint8_t* buffer, uint32_t length) {
    if (length > kMaxBufferLength) {
        return false;
    }
    uint8_t head[8];
    PutWord(head, code);
    PutWord(head + 4, length);
    return WriteFrame(fd, head, sizeof head, buffer, length);
}

bool ReceiveRequest(int fd, uint32_t& code, std::vector<uint8_t>& buffer) {
    AwaitFrame(fd);
    uint8_t head[8];
    if (!ReadAll(fd, head, sizeof head)) {
        return false;
    }
    code = GetWord(head);
    uint32_t length = GetWord(head + 4);
    if (length > kMaxBufferLength) {
        return false;
    }
    buffer.assign(length, 0);
    return ReadAll(fd, buffer.data(), length);
}

bool SendReply(int fd, bool completed, uint32_t bytesReturned, const uint8_t* buffer,
               uint32_t length) {
    uint8_t head[12];
    PutWord(head, completed ? 1 : 0);
    PutWord(head + 4, bytesReturned);
    PutWord(head + 8, length);
    return WriteFrame(fd, head, sizeof head, buffer, length);
}

bool ReceiveReply(int fd, bool& completed, uint32_t& bytesReturned, uint8_t* buffer,
                  uint32_t length) {
    AwaitFrame(fd);
    uint8_t head[12];
    if (!ReadAll(fd, head, sizeof head)) {
        return false;
    }
    uint32_t flag = GetWord(head);
    bytesReturned = GetWord(head + 4);
    if (flag > 1 || GetWord(head + 8) != length || bytesReturned > length) {
        return false;
    }
    completed = flag == 1;
    return ReadAll(fd, buffer, length);
}

bool PeerIsTrusted(int fd) {
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) {
        return false;
    }
    return cred.uid == ::getuid() || cred.uid == 0;
}

int ConnectLocal(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || !PeerIsTrusted(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace passthrough_wire
