// tarvo-agent and the update receivers of its clients: receivers that never answer or answer
// without end, and clients that register and vanish, against the agent program on loopback.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "framework/MOMessageKind.h"
#include "framework/MOObjectReference.h"
#include "tests/agent/AgentProcess.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/agent/EndToEndClient.h"
#include "tests/agent/NoticeReceiver.h"
#include "tests/platform/board/BoardDaemon.h"

namespace {

using namespace std::chrono_literals;

const ErrorFields kOk{};

// The reference a client gives the receiver listening on `port`.
CMOObjectReference ReceiverReference(std::uint16_t port, const std::string& instance) {
    return CMOObjectReference("CMOSocketUpdaterServer",
                              "clienthost:127.0.0.1:" + std::to_string(port), instance);
}

// Registers the receiver at `port` over the client's signed-on connection; "no reply" when the
// connection ended first.
ErrorFields Register(AgentTestClient& client, std::uint16_t port,
                     const std::string& instance = "receiver") {
    CMOMessage request(client.AgentReference(), ReceiverReference(port, instance),
                       MOMessageKind::AgentRegisterUpdater);
    CMOStatus status;
    return client.Exchange(request, status) != nullptr ? FieldsOf(status)
                                                       : ErrorFields{0, 0, "no reply"};
}

// The process's thread count and open descriptors, as the kernel reports them.
struct Footprint {
    int threads = -1;
    int descriptors = -1;
};

Footprint FootprintOf(pid_t pid) {
    Footprint footprint;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            footprint.threads = std::stoi(line.substr(8));
        }
    }
    std::error_code error;
    footprint.descriptors = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++footprint.descriptors;
    }
    return footprint;
}

std::ostream& operator<<(std::ostream& out, const Footprint& footprint) {
    return out << footprint.threads << " threads, " << footprint.descriptors << " descriptors";
}

// How the receiver a test registers behaves towards the agent.
struct SilentCase {
    const char* name;
    NoticeReceiver::Mode mode;
    // Frames it answers before it falls silent: 0 while the agent registers it, 2 (hello and
    // probe) once it is registered.
    std::size_t answered;
};

void PrintTo(const SilentCase& c, std::ostream* out) {
    *out << c.name;
}

class SilentReceiverShutdown : public ::testing::TestWithParam<SilentCase> {
  protected:
    AgentProcess agent_;
};

// However the receiver holds the agent's exchange, a SIGTERM ends the agent in order, and while
// it registers, the registration fails and leaves nothing behind.
TEST_P(SilentReceiverShutdown, TheAgentExitsInOrder) {
    ASSERT_TRUE(agent_.Start({"--no-client-list"})) << agent_.Log();
    const SilentCase& c = GetParam();
    NoticeReceiver receiver(c.mode, c.answered);
    AgentTestClient client(agent_.Port());
    ASSERT_EQ(client.OpenSession(21, 12), kOk);

    std::future<ErrorFields> registered =
        std::async(std::launch::async, [&] { return Register(client, receiver.GetPort()); });
    if (c.answered == 0) {
        // The agent's hello has arrived and waits for its answer.
        ASSERT_TRUE(receiver.WaitFrames(1));
    } else {
        ASSERT_EQ(registered.get(), kOk);
    }

    agent_.Signal(SIGTERM);
    const int exitCode = agent_.WaitForExit(120);
    EXPECT_EQ(exitCode, 0) << agent_.Log();
    if (exitCode == -1) {
        agent_.Signal(SIGKILL);  // so that the registration's wait ends too
    }
    if (c.answered == 0) {
        EXPECT_NE(registered.get(), kOk) << "a registration the receiver never answered succeeded";
    }
    EXPECT_NE(agent_.Log().find("Notifying connected clients of Shutdown"), std::string::npos)
        << agent_.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, SilentReceiverShutdown,
    ::testing::Values(SilentCase{"SilentWhileRegistering", NoticeReceiver::Mode::kAnswer, 0},
                      SilentCase{"TricklingWhileRegistering", NoticeReceiver::Mode::kTrickle, 0},
                      SilentCase{"SilentOnceRegistered", NoticeReceiver::Mode::kAnswer, 2},
                      SilentCase{"TricklingOnceRegistered", NoticeReceiver::Mode::kTrickle, 2}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return info.param.name; });

// The board and the agent program, with one proper client signed on and receiving updates.
class VanishingClients : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::permissions(agent_.BoardDirectory(), std::filesystem::perms::owner_all);
        std::string error;
        ASSERT_TRUE(board_.Start(agent_.BoardDirectory(), 0, {"--config", TARVO_DEMO_BOARD}, error))
            << error;
        ASSERT_TRUE(agent_.Start({"--no-client-list"})) << agent_.Log();
        proper_ = std::make_unique<Client>(agent_.Port(), "alice@pc1");
    }
    void TearDown() override {
        proper_.reset();
        EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
    }

    // Takes the board's free disk out or puts it back, and waits until the proper client's
    // model shows it.
    void ToggleFreeDisk() {
        present_ = !present_;
        ASSERT_EQ(board_.Command(present_ ? "insert 2:0:0" : "pull 2:0:0"), "ok\n");
        EXPECT_TRUE(WaitUntil([&] { return (proper_->Device(2, 0) != nullptr) == present_; }))
            << "the proper client's updates stopped";
    }

    AgentProcess agent_;
    CBoardDaemon board_;
    std::unique_ptr<Client> proper_;
    bool present_ = true;
};

// Clients that register a receiver and then go, receiver and all, leave no thread or descriptor
// behind in the agent, whether or not an update was sent to them in between; the proper client
// hears of every change meanwhile.
TEST_F(VanishingClients, LeaveTheAgentsThreadsAndDescriptorsAsTheyWere) {
    ASSERT_NE(proper_->Device(2, 0), nullptr);
    const Footprint before = FootprintOf(agent_.Pid());
    ASSERT_GT(before.threads, 0);

    constexpr int kCycles = 12;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        {
            NoticeReceiver receiver;
            AgentTestClient client(agent_.Port(), "mallory@pc9");
            ASSERT_EQ(client.OpenSession(21, 12), kOk);
            ASSERT_EQ(Register(client, receiver.GetPort()), kOk);
            ASSERT_TRUE(receiver.WaitFrames(2));
        }
        // Every other client has had an update sent to it before it went.
        if (cycle % 2 == 0) {
            ToggleFreeDisk();
        }
    }

    Footprint now;
    EXPECT_TRUE(WaitUntil([&] {
        now = FootprintOf(agent_.Pid());
        return now.threads <= before.threads && now.descriptors <= before.descriptors;
    })) << "before: "
        << before << "; now: " << now;
    ToggleFreeDisk();
}

}  // namespace
