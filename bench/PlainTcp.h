// A plain TCP ping-pong on loopback: the baseline of the benchmarks that measure a protocol
// exchange. A server thread answers every length-prefixed request frame with one fixed reply
// frame, so that the figure is what moving those bytes costs and nothing else.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace plain_tcp {

inline bool SendAll(int handle, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(handle, data, length, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

inline bool RecvAll(int handle, char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t got = ::recv(handle, data, length, 0);
        if (got <= 0) {
            return false;
        }
        data += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads a length-prefixed frame into `body`; false when the peer is gone.
inline bool RecvFrame(int handle, std::string& body) {
    std::uint32_t length = 0;
    if (!RecvAll(handle, reinterpret_cast<char*>(&length), sizeof length)) {
        return false;
    }
    body.resize(length);
    return RecvAll(handle, body.data(), length);
}

// A reply frame of `bodyLength` filler bytes after its length.
inline std::string ReplyFrame(std::uint32_t bodyLength) {
    std::string frame(sizeof bodyLength + bodyLength, 'x');
    std::memcpy(frame.data(), &bodyLength, sizeof bodyLength);
    return frame;
}

// A connection to a server thread that answers each request frame with `replyFrame`.
class PingPong {
  public:
    PingPong(std::string requestFrame, std::string replyFrame)
        : requestFrame_(std::move(requestFrame)), replyFrame_(std::move(replyFrame)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        server_ = std::thread([this] {
            const int connection = ::accept(listener_, nullptr, nullptr);
            std::string body;
            while (RecvFrame(connection, body)) {
                if (!SendAll(connection, replyFrame_.data(), replyFrame_.size())) {
                    break;
                }
            }
            ::close(connection);
        });
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ~PingPong() {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
        server_.join();
        ::close(listener_);
    }
    PingPong(const PingPong&) = delete;
    PingPong& operator=(const PingPong&) = delete;

    // Sends the request frame and reads the reply frame back; false when the exchange failed.
    bool RoundTrip() {
        if (!SendAll(client_, requestFrame_.data(), requestFrame_.size()) ||
            !RecvFrame(client_, body_)) {
            return false;
        }
        benchmark::DoNotOptimize(body_.data());
        return true;
    }

  private:
    const std::string requestFrame_;
    const std::string replyFrame_;
    int listener_ = -1;
    int client_ = -1;
    std::thread server_;
    std::string body_;
};

// Runs the benchmark's loop: each iteration sends `requestFrame` (a whole frame, length first)
// and reads the `replyFrame` back.
inline void RunPingPong(benchmark::State& state, const std::string& requestFrame,
                        const std::string& replyFrame) {
    state.counters["request_bytes"] = static_cast<double>(requestFrame.size());
    state.counters["reply_bytes"] = static_cast<double>(replyFrame.size());
    PingPong exchange(requestFrame, replyFrame);
    for (auto _ : state) {
        if (!exchange.RoundTrip()) {
            state.SkipWithError("the exchange failed");
            break;
        }
    }
}

}  // namespace plain_tcp
