// Raw loopback connections for tests that play a careless or hostile peer of an object manager
// (silent, stalling mid-frame, flooding), and what such tests watch of the serving process.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "framework/MOMessage.h"
#include "framework/MOMessageKind.h"
#include "framework/MOObjectReference.h"

namespace RawPeer {

// A connection from `source` (a loopback address) to 127.0.0.1:`port`, with a generous receive
// time-out so that a test never hangs on it; -1 when it cannot be made. Without `wait` the
// connect is not waited for, so that a flood does not stall on a listener that has stopped
// accepting.
inline int ConnectFrom(const char* source, std::uint16_t port, bool wait = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!wait) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (!bound || (connected != 0 && (wait || errno != EINPROGRESS))) {
        ::close(fd);
        return -1;
    }
    if (!wait) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    timeval generous{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &generous, sizeof generous);
    return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The four bytes that announce a frame of `length` bytes.
inline std::string LengthPrefix(std::uint32_t length) {
    return {static_cast<char>(length & 0xff), static_cast<char>(length >> 8 & 0xff),
            static_cast<char>(length >> 16 & 0xff), static_cast<char>(length >> 24)};
}

// A whole hello frame with `clientId`.
inline std::string HelloFrame(const std::string& clientId) {
    const CMOObjectReference any("CMOSocketAgentServer", "", "CMOSocketAgentServer");
    CMOMessage hello(any, any, MOMessageKind::ManagerHello);
    hello.OutStream().WriteString(clientId);
    static_cast<void>(hello.FinishLength());
    return std::string(hello.OutputBuffer(), hello.OutputLength());
}

// Reads one whole frame; false when the connection ended or timed out first.
inline bool ReadFrame(int fd, std::string& body) {
    auto exactly = [fd](char* into, std::size_t length) {
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = ::recv(fd, into + got, length - got, 0);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    };
    unsigned char prefix[4];
    if (!exactly(reinterpret_cast<char*>(prefix), 4)) {
        return false;
    }
    body.resize(std::uint32_t{prefix[0]} | std::uint32_t{prefix[1]} << 8 |
                std::uint32_t{prefix[2]} << 16 | std::uint32_t{prefix[3]} << 24);
    return exactly(body.data(), body.size());
}

// Says hello with `clientId` and reads the answer; false when none came.
inline bool SayHello(int fd, const std::string& clientId) {
    std::string reply;
    return SendAll(fd, HelloFrame(clientId)) && ReadFrame(fd, reply);
}

// True once the other side has closed the connection (an end of stream or a reset), within the
// connection's generous receive time-out. Whatever it sends first is skipped.
inline bool ClosedByPeer(int fd) {
    char bytes[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (n < 0) {
            return false;
        }
    }
}

// True while the connection is open and nothing has come on it.
inline bool OpenAndQuiet(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 0;
}

// The number after `field` in /proc/<pid>/status ("Threads", "VmRSS" in kB); -1 without it.
inline long ProcessStatus(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// Polls `condition` until it holds or a generous deadline passes.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace RawPeer
