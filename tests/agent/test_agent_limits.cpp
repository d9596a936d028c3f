// tarvo-agent under floods of careless or hostile peers: its limits, set on its command line,
// keep a proper client served, and what the flood took is given back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent/AgentProcess.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/support/RawPeer.h"

namespace {

using RawPeer::ClosedByPeer;
using RawPeer::ConnectFrom;
using RawPeer::LengthPrefix;

const ErrorFields kOk{};

class AgentLimits : public ::testing::Test {
  protected:
    void StartAgent(const std::vector<std::string>& arguments) {
        ASSERT_TRUE(agent_.Start(arguments)) << agent_.Log();
    }
    void TearDown() override {
        for (const int fd : raw_) {
            ::close(fd);
        }
        if (agent_.Port() != 0) {
            EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
        }
    }

    // A raw connection from `source` that the test closes at its end; -1 when none was made.
    int Raw(const char* source, bool wait = true) {
        const int fd = ConnectFrom(source, agent_.Port(), wait);
        if (fd >= 0) {
            raw_.push_back(fd);
        }
        return fd;
    }

    long Threads() const { return RawPeer::ProcessStatus(agent_.Pid(), "Threads"); }

    // Signs on as the applet does and reads the controller list; false, with the reason
    // recorded, when either is refused.
    static bool SignOnAndRead(AgentTestClient& client) {
        EXPECT_TRUE(client.IsConnected());
        std::uint32_t count = 99;
        const ErrorFields session = client.OpenSession(21, 12);
        const ErrorFields read = session == kOk ? client.GetControllers(count) : session;
        EXPECT_EQ(read, kOk);
        return client.IsConnected() && read == kOk && count == 0;
    }

    static long Milliseconds(std::chrono::steady_clock::time_point since) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - since)
                                     .count());
    }

    AgentProcess agent_;
    std::vector<int> raw_;
};

TEST_F(AgentLimits, FloodsOfIdleConnectionsAndLengthOnlyFramesLeaveAProperClientServed) {
    StartAgent({"--no-client-list", "--stall-timeout", "1", "--max-connections", "300",
                "--max-connections-per-peer", "100"});
    const long before = Threads();
    std::vector<int> flood;
    std::atomic<std::size_t> made{0};
    std::thread flooder([&] {
        auto keep = [&](int fd) {
            EXPECT_GE(fd, 0);
            flood.push_back(fd);
            ++made;
        };
        // Idle, past the limit per peer address.
        for (int i = 0; i < 120; ++i) {
            keep(Raw("127.0.0.2"));
        }
        // Lengths before a hello: past the hello frame limit, or within it and never sent.
        for (int i = 0; i < 120; ++i) {
            const int fd = Raw("127.0.0.3");
            EXPECT_TRUE(RawPeer::SendAll(fd, LengthPrefix(i % 2 == 0 ? 16u << 20 : 60000)));
            keep(fd);
        }
        // Signed on, then a frame of 16 MiB begun and left.
        std::vector<int> signedOn;
        for (int i = 0; i < 60; ++i) {
            signedOn.push_back(Raw("127.0.0.4"));
            EXPECT_TRUE(RawPeer::SendAll(signedOn.back(), RawPeer::HelloFrame("")));
        }
        for (const int fd : signedOn) {
            std::string reply;
            EXPECT_TRUE(RawPeer::ReadFrame(fd, reply));
            EXPECT_TRUE(RawPeer::SendAll(fd, LengthPrefix(16u << 20) + std::string(1000, 'x')));
            keep(fd);
        }
    });

    // In the middle of the flood.
    const bool midFlood = RawPeer::Eventually([&] { return made.load() >= 100; });
    const auto asked = std::chrono::steady_clock::now();
    AgentTestClient client(agent_.Port());
    const bool served = SignOnAndRead(client);
    const long took = Milliseconds(asked);
    const std::size_t beside = made.load();
    flooder.join();
    ASSERT_TRUE(midFlood);
    ASSERT_TRUE(served);
    const long peakThreads = Threads();
    const long peakResident = RawPeer::ProcessStatus(agent_.Pid(), "VmRSS");
    std::cout << "[ limits   ] proper client signed on and read the controllers in " << took
              << " ms beside " << beside << " flooding connections; agent threads " << before
              << " before, " << peakThreads << " after the flood of " << flood.size()
              << "; resident " << peakResident << " kB\n";

    // Past the stall time-out every flooding connection is closed and its thread freed.
    const auto flooded = std::chrono::steady_clock::now();
    for (const int fd : flood) {
        ASSERT_TRUE(ClosedByPeer(fd));
    }
    EXPECT_TRUE(RawPeer::Eventually([&] { return Threads() <= before + 1; }))
        << Threads() << " threads, " << before << " before";
    std::cout << "[ limits   ] flood closed and threads back to " << Threads() << " after "
              << Milliseconds(flooded) << " ms (stall time-out 1 s)\n";

    // The signed-on client idled past the time-out between requests: still served.
    std::uint32_t count = 99;
    EXPECT_EQ(client.GetControllers(count), kOk);
}

TEST_F(AgentLimits, RunningOutOfDescriptorsIsLoggedAndServingResumes) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checks built in with it check an object's dynamic type, whenever it
    // is not in their small cache, through a pipe, which cannot be opened once the descriptors
    // are gone: the agent would stop on a fault that is none. The thread-checked and plain
    // builds run this; the manager's own test of the same runs everywhere.
    GTEST_SKIP() << "needs an agent without the undefined-behaviour checks";
#endif
    StartAgent(
        {"--no-client-list", "--max-connections", "500", "--max-connections-per-peer", "500"});
    const pid_t pid = agent_.Pid();
    // A few descriptors more than the agent holds now; the flood takes them all.
    const auto open =
        std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
                      std::filesystem::directory_iterator{});
    const rlimit low{static_cast<rlim_t>(open + 4), static_cast<rlim_t>(open + 4)};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);

    const char* const notice = "Accepting connections paused";
    std::vector<int> flood;
    for (int i = 0; i < 20; ++i) {
        flood.push_back(Raw("127.0.0.1", false));  // the listener may stop taking them
    }
    ASSERT_TRUE(RawPeer::Eventually([&] { return agent_.Log().find(notice) != std::string::npos; }))
        << agent_.Log();

    for (const int fd : flood) {
        ::close(fd);
    }
    raw_.clear();
    const auto freed = std::chrono::steady_clock::now();
    // A hello answered (on a connection that gives up in time), then a whole session.
    ASSERT_TRUE(RawPeer::Eventually([&] {
        const int fd = ConnectFrom("127.0.0.1", agent_.Port());
        const bool answered = fd >= 0 && RawPeer::SayHello(fd, "tester@testhost");
        if (fd >= 0) {
            ::close(fd);
        }
        return answered;
    }));
    AgentTestClient client(agent_.Port());
    EXPECT_TRUE(client.IsConnected() && client.OpenSession(21, 12) == kOk);
    std::cout << "[ limits   ] served again " << Milliseconds(freed)
              << " ms after the descriptors were freed\n";
    const std::string log = agent_.Log();
    EXPECT_NE(log.find(std::string(notice) + ": "), std::string::npos) << log;
}

}  // namespace
