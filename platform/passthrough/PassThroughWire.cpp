#include "platform/passthrough/PassThroughWire.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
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

// The milliseconds left until `deadline` for poll: -1 without one, 0 once it has passed.
int PollTimeout(const Deadline& deadline) {
    if (!deadline.has_value()) {
        return -1;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// Waits until `fd` is ready for `events` (or in error, which the next step reports); false with
// errno ETIMEDOUT once `deadline` has passed.
bool WaitReady(int fd, short events, const Deadline& deadline) {
    for (;;) {
        const int timeout = PollTimeout(deadline);
        if (timeout == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd entry{fd, events, 0};
        const int rc = ::poll(&entry, 1, timeout);
        if (rc > 0) {
            return true;
        }
        if (rc < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Calls `step(done, left)`, a send or a receive that never blocks, until `size` bytes have moved,
// waiting for `events` in between; false on an error, at the end of the stream or at `deadline`.
template <typename Step>
bool MoveAll(int fd, short events, size_t size, const Deadline& deadline, Step step) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = step(done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
            !WaitReady(fd, events, deadline)) {
            return false;
        }
    }
    return true;
}

// Sends a frame's head and body in one call where the socket takes them, so that the peer is
// woken once per frame rather than once for the head and again for the body. False on an error
// or, with errno ETIMEDOUT, once `deadline` has passed.
bool WriteFrame(int fd, const uint8_t* head, size_t headSize, const uint8_t* body, size_t bodySize,
                const Deadline& deadline) {
    iovec parts[2] = {{const_cast<uint8_t*>(head), headSize},
                      {const_cast<uint8_t*>(body), bodySize}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = bodySize > 0 ? 2 : 1;
    size_t left = headSize + bodySize;
    while (left > 0) {
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLOUT, deadline)) {
                return false;
            }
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

// Polls briefly for the next frame before the waiting read: the peer mostly answers within tens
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

// Sets the send time-out, which bounds a blocking connect on a Unix-domain socket; 0 is none.
bool SetSendTimeout(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
}

// Connects `fd` to `address`, giving up with ETIMEDOUT at `deadline`. A listener whose queue
// is full keeps a blocking connect waiting for room; the send time-out bounds that wait.
bool ConnectBefore(int fd, const sockaddr_un& address, const Deadline& deadline) {
    for (;;) {
        const int timeout = PollTimeout(deadline);
        if (timeout == 0 ||
            (deadline.has_value() && !SetSendTimeout(fd, std::chrono::milliseconds(timeout)))) {
            errno = timeout == 0 ? ETIMEDOUT : errno;
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return !deadline.has_value() || SetSendTimeout(fd, std::chrono::milliseconds(0));
        }
        if (errno == EAGAIN || errno == EINPROGRESS) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

std::string PortSocketPath(const std::string& directory, int port) {
    return directory + "/scsi" + std::to_string(port) + ".sock";
}

std::string ControlSocketPath(const std::string& directory, int port) {
    return directory + "/scsi" + std::to_string(port) + ".ctl";
}

Deadline DeadlineAfter(std::chrono::milliseconds timeout) {
    return std::chrono::steady_clock::now() + timeout;
}

bool WriteAll(int fd, const void* data, size_t size, Deadline deadline) {
    const auto* p = static_cast<const uint8_t*>(data);
    return MoveAll(fd, POLLOUT, size, deadline, [&](size_t done, size_t left) {
        return ::send(fd, p + done, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
}

bool ReadAll(int fd, void* data, size_t size, Deadline deadline) {
    auto* p = static_cast<uint8_t*>(data);
    return MoveAll(fd, POLLIN, size, deadline, [&](size_t done, size_t left) {
        return ::recv(fd, p + done, left, MSG_DONTWAIT);
    });
}

bool SendRequest(int fd, uint32_t code, const uint8_t* buffer, uint32_t length, Deadline deadline) {
    if (length > kMaxBufferLength) {
        return false;
    }
    uint8_t head[8];
    PutWord(head, code);
    PutWord(head + 4, length);
    return WriteFrame(fd, head, sizeof head, buffer, length, deadline);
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
    return WriteFrame(fd, head, sizeof head, buffer, length, std::nullopt);
}

bool ReceiveReply(int fd, bool& completed, uint32_t& bytesReturned, uint8_t* buffer,
                  uint32_t length, Deadline deadline) {
    AwaitFrame(fd);
    uint8_t head[12];
    if (!ReadAll(fd, head, sizeof head, deadline)) {
        return false;
    }
    uint32_t flag = GetWord(head);
    bytesReturned = GetWord(head + 4);
    if (flag > 1 || GetWord(head + 8) != length || bytesReturned > length) {
        return false;
    }
    completed = flag == 1;
    return ReadAll(fd, buffer, length, deadline);
}

bool PeerIsTrusted(int fd) {
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) {
        return false;
    }
    if (cred.uid != ::getuid() && cred.uid != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

int ConnectLocal(const std::string& path, Deadline deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (!ConnectBefore(fd, address, deadline) || !PeerIsTrusted(fd)) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

}  // namespace passthrough_wire
