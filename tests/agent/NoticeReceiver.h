// A client's receiving end for the agent's call-back connections, spoken at the byte level: a
// loopback listener whose thread accepts each connection and answers frames with an error-free
// status, keeping what it received. How it answers is chosen at construction: every frame; only
// the first few and then none (a receiver that registered and then went silent); none at all
// (accepting, reading and never answering); an endless reply, one byte at a time; or not even
// accepting, so that a peer's connect succeeds and its exchange never gets an answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/MOFrameReader.h"
#include "framework/MOMessage.h"
#include "framework/MOStatus.h"
#include "tests/agent/AgentTestClient.h"

class NoticeReceiver {
  public:
    enum class Mode {
        kAnswer,       // answers the first `answered` frames (all by default), then stays silent
        kTrickle,      // as kAnswer, but past `answered` starts a long reply it never finishes
        kNeverAccept,  // listens and never accepts
    };

    struct Received {
        std::uint32_t kind = 0;
        std::string endpoint;
        std::string subject;
        std::unique_ptr<CMOMessage> message;  // its reader stands after the header
    };

    static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

    explicit NoticeReceiver(bool answering = true)
        : NoticeReceiver(answering ? Mode::kAnswer : Mode::kNeverAccept) {}
    // Listens on `address`, a loopback address.
    explicit NoticeReceiver(Mode mode, std::size_t answered = kAll,
                            const char* address = "127.0.0.1")
        : mode_(mode), answered_(answered) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &at.sin_addr);
        socklen_t length = sizeof at;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        if (mode != Mode::kNeverAccept) {
            thread_ = std::thread([this] { AcceptLoop(); });
        }
    }
    ~NoticeReceiver() {
        Vanish();
        for (int connection : connections_) {
            ::close(connection);
        }
        ::close(listener_);
    }

    // Ends every connection and stops listening, as a client process that exits does.
    void Vanish() {
        ::shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
            for (int connection : connections_) {
                ::shutdown(connection, SHUT_RDWR);
            }
            changed_.notify_all();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        for (std::thread& served : served_) {
            served.join();
        }
        served_.clear();
    }

    std::uint16_t GetPort() const { return port_; }

    // Waits until `n` frames have arrived; false after the deadline.
    bool WaitFrames(std::size_t n, std::chrono::seconds deadline = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, deadline, [&] { return received_.size() >= n; });
    }
    // Waits until the agent has ended `n` of the connections it opened (an end of stream or a
    // reset that this receiver did not cause); false after the deadline.
    bool WaitClosedByAgent(std::size_t n,
                           std::chrono::seconds deadline = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, deadline, [&] { return closedByAgent_ >= n; });
    }
    std::size_t FrameCount() {
        std::lock_guard<std::mutex> hold(lock_);
        return received_.size();
    }
    // The frame at `index`; call after WaitFrames.
    Received& Frame(std::size_t index) {
        std::lock_guard<std::mutex> hold(lock_);
        return received_.at(index);
    }

  private:
    class Connection : public CMOByteSource {
      public:
        explicit Connection(int handle) : handle_(handle) {}
        std::int64_t RecvAll(void* buffer, std::size_t length, CMOStatus&) override {
            return ReceiveExactly(handle_, buffer, length);
        }

      private:
        int handle_;
    };

    void AcceptLoop() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            std::lock_guard<std::mutex> hold(lock_);
            if (stopping_) {
                ::close(connection);
                return;
            }
            connections_.push_back(connection);
            served_.emplace_back([this, connection] { Serve(connection); });
        }
    }

    void Serve(int handle) {
        Connection source(handle);
        for (;;) {
            std::string body;
            CMOStatus status;
            if (ReceiveFrame(source, body, status) != MOFrameResult::kReceived) {
                std::lock_guard<std::mutex> hold(lock_);
                if (!stopping_) {
                    ++closedByAgent_;
                    changed_.notify_all();
                }
                return;
            }
            Received frame;
            frame.message = std::make_unique<CMOMessage>(body);
            frame.kind = frame.message->GetKind();
            frame.endpoint = frame.message->GetEndpointReference().GetFullName();
            frame.subject = frame.message->GetSubjectReference().GetFullName();
            bool answer = false;
            {
                std::lock_guard<std::mutex> hold(lock_);
                received_.push_back(std::move(frame));
                answer = received_.size() <= answered_;
                changed_.notify_all();
            }
            if (!answer) {
                if (mode_ == Mode::kTrickle) {
                    Trickle(handle);
                }
                continue;  // read on, answering nothing
            }
            auto reply = std::make_unique<CMOMessage>(body);
            reply->MakeReply();
            CMOStatus ok;
            ok.WriteTo(reply->OutStream());
            if (!reply->FinishLength() ||
                ::send(handle, reply->OutputBuffer(), reply->OutputLength(), MSG_NOSIGNAL) < 0) {
                return;
            }
        }
    }

    // Announces a long reply and sends it a byte at a time, each well inside any per-receive
    // time-out, until the receiver stops.
    void Trickle(int handle) {
        const unsigned char length[4] = {0x00, 0x00, 0x10, 0x00};
        if (::send(handle, length, sizeof length, MSG_NOSIGNAL) < 0) {
            return;
        }
        std::unique_lock<std::mutex> hold(lock_);
        while (!changed_.wait_for(hold, std::chrono::milliseconds(200),
                                  [this] { return stopping_; })) {
            const char byte = ' ';
            if (::send(handle, &byte, 1, MSG_NOSIGNAL) < 0) {
                return;
            }
        }
    }

    const Mode mode_;
    const std::size_t answered_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;            // guarded by lock_
    std::vector<int> connections_;     // guarded by lock_
    std::vector<std::thread> served_;  // guarded by lock_ until the accept thread ends
    std::vector<Received> received_;   // guarded by lock_
    std::size_t closedByAgent_ = 0;    // guarded by lock_
};
