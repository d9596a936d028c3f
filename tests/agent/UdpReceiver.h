// A UDP socket on a loopback port the system chose, that a test reads datagrams from with a
// deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// Binds a loopback socket in the constructor, so a sender can be given Port() before the test
// starts reading. Datagrams that come in between wait in the socket's queue until Receive() takes
// them, one per call.
class UdpReceiver {
  public:
    UdpReceiver() {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // The port was left 0 for bind to choose; only getsockname tells which one it became.
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UdpReceiver() { ::close(socket_); }
    // A copy would close the same descriptor twice.
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    std::uint16_t Port() const { return port_; }

    // The next datagram, or none within `timeout`.
    std::optional<std::vector<std::uint8_t>> Receive(
        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        pollfd ready{socket_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) {
            return std::nullopt;
        }
        // Larger than any IPv4 UDP payload (65507 bytes), so nothing is cut off.
        std::vector<std::uint8_t> datagram(65536);
        const ssize_t got = ::recv(socket_, datagram.data(), datagram.size(), 0);
        // Zero is a valid empty datagram and yields an empty vector, not nullopt.
        if (got < 0) {
            return std::nullopt;
        }
        datagram.resize(static_cast<std::size_t>(got));
        return datagram;
    }

  private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};
