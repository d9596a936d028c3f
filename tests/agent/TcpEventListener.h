// A TCP event listener on a loopback port: it accepts each connection, reads it to its end and
// keeps the text, in the order the connections came. It can also refuse (listen on nothing) and
// come up again on the same port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TcpEventListener {
  public:
    // Listens on a port the system chose (or on `port`).
    explicit TcpEventListener(std::uint16_t port = 0) { Listen(port); }
    ~TcpEventListener() { Refuse(); }
    TcpEventListener(const TcpEventListener&) = delete;
    TcpEventListener& operator=(const TcpEventListener&) = delete;

    std::uint16_t Port() const { return port_; }

    // Stops listening: connections to the port are refused.
    void Refuse() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
    }
    // Listens again on the same port.
    void Listen() { Listen(port_); }

    // Waits until `count` messages came; false after a generous deadline.
    bool WaitForMessages(std::size_t count) {
        std::unique_lock<std::mutex> hold(lock_);
        return arrived_.wait_for(hold, std::chrono::seconds(30),
                                 [&] { return messages_.size() >= count; });
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> hold(lock_);
        return messages_;
    }

  private:
    void Listen(std::uint16_t port) {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(socket_, 64);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        stop_ = false;
        thread_ = std::thread([this] { Serve(); });
    }

    void Serve() {
        while (!stop_) {
            pollfd ready{socket_, POLLIN, 0};
            if (::poll(&ready, 1, 10) != 1) {
                continue;
            }
            const int connection = ::accept(socket_, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            std::string text;
            char buffer[256];
            for (ssize_t n; (n = ::recv(connection, buffer, sizeof buffer, 0)) > 0;) {
                text.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(connection);
            std::lock_guard<std::mutex> hold(lock_);
            messages_.push_back(text);
            arrived_.notify_all();
        }
    }

    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::string> messages_;
};
