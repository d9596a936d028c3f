/*
 * Moves bytes over one TCP connection with blocking system calls and ends that connection in two
 * steps: Close shuts the traffic down but keeps handle_, and the destructor releases it. Nothing
 * here gives handle_ a descriptor or turns connected_ on; a derived class has to do both before
 * traffic can flow. Close and NotifyCloseListeners take listeners off the list under the lock and
 * run them once it is released. SetReceiveLimit, when used, comes before the receives it bounds,
 * which then wait in short polls. The static functions work out this host's name and addresses
 * without a connection.
 */
#include "framework/MOSocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

#include "framework/MOSocketError.h"
#include "framework/MOStatus.h"
#include "framework/Win32Mutex.h"

CMOSocket::CMOSocket() : lock_(std::make_unique<CWin32Mutex>(false)) {}

CMOSocket::~CMOSocket() {
    // False once Close has run, so the listeners Close left on the list, those without the
    // on-close flag, are then destroyed unrun.
    if (connected_) {
        RunListeners(TakeListeners(false));
    }
    if (handle_ >= 0) {
        ::close(handle_);
    }
}

void CMOSocket::Create(CMOStatus&) {
    std::fputs("Not Implemented \n", stdout);
}

void CMOSocket::Connect(CMOStatus&) {
    std::fputs("Not Implemented \n", stdout);
}

void CMOSocket::Close() {
    // Lives outside the locked block so that the listeners run after the lock is free; one that
    // waits for another thread needing this lock would otherwise deadlock.
    std::vector<CloseListener> flagged;
    {
        CMOMutexLock hold(lock_.get());
        // A second Close finds the flag false: it neither shuts the handle down again nor runs a
        // listener.
        if (connected_) {
            flagged = TakeListeners(true);
            ShutdownHandle();
        }
        connected_ = false;
        peerHostName_.clear();
    }
    RunListeners(flagged);
}

bool CMOSocket::IsConnected() {
    CMOMutexLock hold(lock_.get());
    return connected_;
}

bool CMOSocket::AddCloseListener(std::string name, CMOCloseCallback callback,
                                 const std::uintptr_t* arguments, std::size_t count, bool onClose) {
    // Checked before anything is copied: a sixth word would run past the fixed array. A null
    // pointer is accepted only with a count of 0.
    if (count > kMaxListenerArguments || (count > 0 && arguments == nullptr)) {
        return false;
    }
    CloseListener listener;
    listener.name = std::move(name);
    listener.callback = callback;
    for (std::size_t i = 0; i < count; ++i) {
        listener.arguments[i] = arguments[i];
    }
    listener.count = count;
    listener.onClose = onClose;
    CMOMutexLock hold(lock_.get());
    listeners_.push_back(std::move(listener));
    return true;
}

void CMOSocket::AddCloseListener(std::string name, CMOCloseAction action, bool onClose) {
    CloseListener listener;
    listener.name = std::move(name);
    listener.action = std::move(action);
    listener.onClose = onClose;
    CMOMutexLock hold(lock_.get());
    listeners_.push_back(std::move(listener));
}

void CMOSocket::NotifyCloseListeners(bool flaggedOnly) {
    std::vector<CloseListener> taken;
    {
        CMOMutexLock hold(lock_.get());
        taken = TakeListeners(flaggedOnly);
    }
    RunListeners(taken);
}

std::vector<CMOSocket::CloseListener> CMOSocket::TakeListeners(bool flaggedOnly) {
    std::vector<CloseListener> taken;
    std::vector<CloseListener> kept;
    // Both lists keep the order of registration: with listeners 1 and 3 flagged and 2 not, a
    // flagged take answers 1 and 3 and leaves 2.
    for (CloseListener& listener : listeners_) {
        if (!flaggedOnly || listener.onClose) {
            taken.push_back(std::move(listener));
        } else {
            kept.push_back(std::move(listener));
        }
    }
    listeners_ = std::move(kept);
    return taken;
}

void CMOSocket::RunListeners(const std::vector<CloseListener>& listeners) {
    for (const CloseListener& listener : listeners) {
        if (listener.action) {
            listener.action();
        } else if (listener.callback != nullptr) {
            listener.callback(listener.arguments.data(), listener.count);
        }
    }
}

void CMOSocket::ShutdownHandle() {
    if (handle_ >= 0) {
        ::shutdown(handle_, SHUT_RDWR);
    }
}

std::int64_t CMOSocket::Send(const void* buffer, std::size_t length, CMOStatus& status) {
    const auto* next = static_cast<const char*>(buffer);
    std::size_t left = length;
    while (left > 0) {
        // send may accept only part of the buffer: of 1000 bytes with 600 taken, the loop goes on
        // at byte 600 with 400 left. MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a
        // signal that could end the process.
        const ssize_t sent = ::send(handle_, next, left, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            status.SetError(MakeErrnoSocketError(errno));
            return -1;
        }
        next += sent;
        left -= static_cast<std::size_t>(sent);
    }
    return static_cast<std::int64_t>(length);
}

namespace {

// The longest single wait under a receive limit: the limit's clock is read again after it, so
// that a clock a test moves on is noticed soon.
constexpr std::chrono::milliseconds kLimitPollSlice{200};

// Waits for `handle` to become readable for up to `timeoutMs` (-1: without end). 1 when it is,
// 0 when the time passed, -1 with errno on failure.
int PollReadable(int handle, int timeoutMs) {
    for (;;) {
        pollfd wait{handle, POLLIN, 0};
        const int result = ::poll(&wait, 1, timeoutMs);
        // poll also reports a hang-up or an error on the handle as 1, so the receive that follows
        // is what tells bytes from a closed connection.
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

}  // namespace

void CMOSocket::SetReceiveLimit(CMOClock& clock, CMOClock::Duration stall,
                                CMOClock::TimePoint deadline, std::function<bool()> stop) {
    // Only the address is kept, so the clock must outlive every limited receive on this socket.
    receiveClock_ = &clock;
    receiveStall_ = stall;
    receiveDeadline_ = deadline;
    receiveStop_ = std::move(stop);
}

bool CMOSocket::WaitForBytes(CMOStatus& status, bool withinLimit) {
    if (withinLimit && receiveClock_ != nullptr) {
        return WaitWithinReceiveLimit(status);
    }
    if (PollReadable(handle_, -1) < 0) {
        status.SetError(MakeErrnoSocketError(errno));
        return false;
    }
    return true;
}

bool CMOSocket::WaitWithinReceiveLimit(CMOStatus& status) {
    // The earlier of stall and deadline ends the wait: with a stall of 30 s and the deadline 10 s
    // away, until is the deadline; with the deadline 60 s away, it is start plus 30 s. Start is
    // taken anew on each call, so bytes that arrive renew the stall but not the deadline.
    const CMOClock::TimePoint start = receiveClock_->Now();
    // Saturating: a stall of years must not wrap past the deadline.
    const CMOClock::TimePoint until =
        receiveDeadline_ - start > receiveStall_ ? start + receiveStall_ : receiveDeadline_;
    for (;;) {
        // Asked before the first poll and again after each slice, so a stop is noticed within
        // about 200 ms even when the peer stays silent.
        if (receiveStop_ && receiveStop_()) {
            status.SetError(MakeErrnoSocketError(EINTR));
            return false;
        }
        const CMOClock::TimePoint now = receiveClock_->Now();
        if (now >= until) {
            status.SetError(MakeErrnoSocketError(ETIMEDOUT));
            return false;
        }
        // Rounded up: 0.4 ms left becomes a wait of 1 ms, where rounding down would give 0 and
        // spin until the time is reached.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        const int result =
            PollReadable(handle_, static_cast<int>(std::min(left, kLimitPollSlice).count()));
        if (result < 0) {
            status.SetError(MakeErrnoSocketError(errno));
            return false;
        }
        if (result > 0) {
            return true;
        }
    }
}

std::int64_t CMOSocket::Recv(void* buffer, std::size_t length, CMOStatus& status) {
    if (receiveClock_ != nullptr) {
        // Bytes that are already there, as they usually are, cost no wait and no clock.
        for (;;) {
            const ssize_t got = ::recv(handle_, buffer, length, MSG_DONTWAIT);
            if (got >= 0) {
                return got;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            if (errno != EINTR) {
                status.SetError(MakeErrnoSocketError(errno));
                return -1;
            }
        }
        if (!WaitWithinReceiveLimit(status)) {
            return -1;
        }
    }
    for (;;) {
        // Under a limit the wait has just reported the handle readable, so this normally returns
        // at once; without one, it is here that the thread blocks.
        const ssize_t got = ::recv(handle_, buffer, length, 0);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            status.SetError(MakeErrnoSocketError(errno));
            return -1;
        }
    }
}

std::int64_t CMOSocket::RecvAll(void* buffer, std::size_t length, CMOStatus& status) {
    auto* next = static_cast<char*>(buffer);
    std::size_t left = length;
    while (left > 0) {
        const std::int64_t got = Recv(next, left, status);
        // A close or failure partway drops the count of bytes received so far: 60 of 100 bytes and
        // then a close answer 0, not 60.
        if (got <= 0) {
            return got;
        }
        next += got;
        left -= static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(length);
}

std::string CMOSocket::GetClientId() {
    CMOMutexLock hold(lock_.get());
    return clientId_;
}

void CMOSocket::SetClientId(std::string clientId) {
    CMOMutexLock hold(lock_.get());
    clientId_ = std::move(clientId);
}

std::string CMOSocket::GetPeerHostName() {
    CMOMutexLock hold(lock_.get());
    return peerHostName_;
}

std::string CMOSocket::GetLocalHostName() {
    CMOMutexLock hold(lock_.get());
    return localHostName_;
}

std::string CMOSocket::ResolveLocalHostName(CMOStatus& status) {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back so that the zeroed buffer still ends the name if the system fills the
    // rest.
    if (::gethostname(name, sizeof name - 1) != 0) {
        status.SetError(MakeErrnoSocketError(errno));
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0) {
        // errno counts only when the result is EAI_SYSTEM; it goes along for that case.
        status.SetError(MakeResolverSocketError(result, errno, name));
        return {};
    }
    std::string official =
        found->ai_canonname != nullptr ? std::string(found->ai_canonname) : std::string(name);
    ::freeaddrinfo(found);
    return official;
}

std::string CMOSocket::LocalIPv4Address() {
    ifaddrs* interfaces = nullptr;
    std::string address = "127.0.0.1";
    if (::getifaddrs(&interfaces) != 0) {
        return address;
    }
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address at all, so the null test has to come before the family
        // is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(inet->sin_addr.s_addr) >> 24) == 127) {
            continue;
        }
        char dotted[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &inet->sin_addr, dotted, sizeof dotted) != nullptr) {
            address = dotted;
            break;
        }
    }
    ::freeifaddrs(interfaces);
    return address;
}

std::string CMOSocket::LocalAddressFacing(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), "9", &hints, &found) != 0) {
        return {};
    }
    std::string address;
    // Connecting a datagram socket sends nothing; it only has the route and source chosen.
    const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle >= 0 && ::connect(handle, found->ai_addr, found->ai_addrlen) == 0) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        char dotted[INET_ADDRSTRLEN] = {};
        // The socket was never bound, so the address read back is the one the system chose for the
        // route.
        if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            ::inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof dotted) != nullptr) {
            address = dotted;
        }
    }
    if (handle >= 0) {
        ::close(handle);
    }
    ::freeaddrinfo(found);
    return address;
}

int InitWinsock() {
    return 0;
}
