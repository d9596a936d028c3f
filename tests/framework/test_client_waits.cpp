// Every wait of a client connection ends: a connect nobody completes, a peer that accepts and
// never answers, one that trickles its reply or announces more than it sends, and a program's
// stop request while it waits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/MOClientSocket.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOServerSocket.h"
#include "framework/MOStatus.h"
#include "tests/support/RawPeer.h"

namespace {

using namespace std::chrono_literals;

constexpr std::array<std::uint8_t, 4> kLoopback{127, 0, 0, 1};
// Far beyond every bound the tests set: an exchange still waiting then never ends by itself.
constexpr auto kGenerous = 30s;

CMOClientTimeouts Short() {
    CMOClientTimeouts timeouts;
    timeouts.connect = 500ms;
    timeouts.signOn = 500ms;
    timeouts.reply = 500ms;
    return timeouts;
}

std::string ErrorText(const CMOStatus& status) {
    return status.GetError() != nullptr ? status.GetError()->GetMessage() : std::string();
}

// A peer that accepts one connection, reads the request and then misbehaves with `answer` until
// the client goes.
class MisbehavingPeer {
  public:
    using Answer = std::function<void(CMOServerSocket& connection, const std::atomic<bool>& done)>;

    explicit MisbehavingPeer(Answer answer) {
        listener_ = std::make_unique<CMOServerSocket>(0, status_, "127.0.0.1");
        thread_ = std::thread([this, answer = std::move(answer)] {
            CMOStatus status;
            connection_ = listener_->Accept(status);
            if (connection_ == nullptr) {
                return;
            }
            std::string body;
            if (ReceiveFrame(*connection_, body, status) == MOFrameResult::kReceived) {
                answer(*connection_, done_);
            }
        });
    }
    ~MisbehavingPeer() {
        done_ = true;
        listener_->CloseListener();
        thread_.join();
    }
    std::uint16_t Port() const { return listener_->GetPort(); }

  private:
    CMOStatus status_;
    std::unique_ptr<CMOServerSocket> listener_;
    std::unique_ptr<CMOServerSocket> connection_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Sends `bytes` one every `pause`, then holds the connection until the test ends.
void Trickle(CMOServerSocket& connection, const std::atomic<bool>& done, const std::string& bytes,
             std::chrono::milliseconds pause) {
    CMOStatus status;
    for (char byte : bytes) {
        if (done || connection.Send(&byte, 1, status) < 0) {
            return;
        }
        std::this_thread::sleep_for(pause);
    }
    while (!done) {
        std::this_thread::sleep_for(20ms);
    }
}

// Runs one exchange with a hello on `client` on a thread of its own, and answers its status,
// or a time-out error of the test's own when it never ended.
struct Outcome {
    bool ended = false;
    std::int64_t result = 0;
    std::string text;
    std::uint32_t category = 0;
};

Outcome ExchangeWithin(CMOClientSocket& client, MOClientWait wait, const char* what) {
    auto task = std::async(std::launch::async, [&client, wait, what] {
        CMOStatus status;
        const CMOObjectReference any("CMOSocketAgentServer", "", "CMOSocketAgentServer");
        auto message = std::make_unique<CMOMessage>(any, any, MOMessageKind::ManagerHello);
        message->OutStream().WriteString("login@computer");
        Outcome outcome;
        outcome.result = client.SendReceive(message, status, wait, what);
        outcome.ended = true;
        outcome.text = ErrorText(status);
        outcome.category = status.GetCategory();
        return outcome;
    });
    if (task.wait_for(kGenerous) != std::future_status::ready) {
        // It ends once the peer has sent all it has or the test's peer goes.
        task.wait();
        return Outcome{};
    }
    return task.get();
}

struct StuckReply {
    const char* name;
    MisbehavingPeer::Answer answer;
};

TEST(ClientWaits, AReplyThatNeverCompletesEndsWithTheHostAndTheRequestNamed) {
    const std::vector<StuckReply> cases = {
        {"silent",
         [](CMOServerSocket&, const std::atomic<bool>& done) {
             while (!done) {
                 std::this_thread::sleep_for(20ms);
             }
         }},
        // A byte every 100 ms: each byte comes well within the bound, the whole reply never.
        {"trickling",
         [](CMOServerSocket& connection, const std::atomic<bool>& done) {
             Trickle(connection, done, RawPeer::LengthPrefix(300) + std::string(296, 'x'), 100ms);
         }},
        // The length says 100 bytes more than the body that follows.
        {"short",
         [](CMOServerSocket& connection, const std::atomic<bool>& done) {
             CMOStatus status;
             const std::string frame = RawPeer::LengthPrefix(120) + std::string(20, 'x');
             connection.Send(frame.data(), frame.size(), status);
             while (!done) {
                 std::this_thread::sleep_for(20ms);
             }
         }},
    };
    for (const StuckReply& stuck : cases) {
        SCOPED_TRACE(stuck.name);
        MisbehavingPeer peer(stuck.answer);
        CMOStatus status;
        CMOClientSocket client(kLoopback, peer.Port(), status);
        client.SetTimeouts(Short());
        client.Connect(status);
        ASSERT_TRUE(status.IsOk()) << ErrorText(status);

        const Outcome outcome = ExchangeWithin(client, MOClientWait::kSignOn, "the hello");
        ASSERT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.category, MOCategory::kCommunication);
        EXPECT_NE(outcome.text.find("127.0.0.1"), std::string::npos) << outcome.text;
        EXPECT_NE(outcome.text.find("the hello"), std::string::npos) << outcome.text;
    }
}

TEST(ClientWaits, EachExchangeRunsUnderTheBoundItNames) {
    // A sign-on exchange under a long command bound, and a command under a long sign-on bound:
    // only the bound the exchange names ends it.
    for (const MOClientWait wait : {MOClientWait::kSignOn, MOClientWait::kReply}) {
        MisbehavingPeer peer([](CMOServerSocket&, const std::atomic<bool>& done) {
            while (!done) {
                std::this_thread::sleep_for(20ms);
            }
        });
        CMOStatus status;
        CMOClientSocket client(kLoopback, peer.Port(), status);
        CMOClientTimeouts timeouts = Short();
        (wait == MOClientWait::kSignOn ? timeouts.reply : timeouts.signOn) = 1h;
        client.SetTimeouts(timeouts);
        client.Connect(status);
        ASSERT_TRUE(status.IsOk());
        const Outcome outcome = ExchangeWithin(client, wait, "the request");
        ASSERT_TRUE(outcome.ended);
        EXPECT_NE(outcome.text.find("within 0.5 seconds"), std::string::npos) << outcome.text;
    }
}

TEST(ClientWaits, AStopRequestEndsAnUnboundedWaitAtOnce) {
    MisbehavingPeer peer([](CMOServerSocket& connection, const std::atomic<bool>& done) {
        CMOStatus status;
        const std::string frame = RawPeer::LengthPrefix(120) + std::string(20, 'x');
        connection.Send(frame.data(), frame.size(), status);
        while (!done) {
            std::this_thread::sleep_for(20ms);
        }
    });
    std::atomic<bool> stop{false};
    CMOClientTimeouts timeouts;
    timeouts.reply = 0ms;  // no bound: only the stop request ends it
    timeouts.stopRequested = [&stop] { return stop.load(); };
    CMOStatus status;
    CMOClientSocket client(kLoopback, peer.Port(), status);
    client.SetTimeouts(timeouts);
    client.Connect(status);
    ASSERT_TRUE(status.IsOk());
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    const Outcome outcome = ExchangeWithin(client, MOClientWait::kReply, "the command");
    stopper.join();
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.category, MOCategory::kCommunication);
    EXPECT_NE(outcome.text.find("was stopped"), std::string::npos) << outcome.text;
}

TEST(ClientWaits, AConnectNobodyCompletesEndsWithTheHostNamed) {
    // A listener whose queue of connections not yet accepted is full drops further attempts,
    // which the client then waits on.
    const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(RawPeer::ConnectFrom("127.0.0.1", port, false));
    }

    CMOStatus status;
    CMOClientSocket client(kLoopback, port, status);
    client.SetTimeouts(Short());
    auto task = std::async(std::launch::async, [&client] {
        CMOStatus connectStatus;
        client.Connect(connectStatus);
        return ErrorText(connectStatus);
    });
    ASSERT_EQ(task.wait_for(kGenerous), std::future_status::ready);
    const std::string text = task.get();
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("the connection request"), std::string::npos) << text;
    for (const int filler : fillers) {
        if (filler >= 0) {
            ::close(filler);
        }
    }
    ::close(full);
}

}  // namespace
