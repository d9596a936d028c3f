// tarvo-agent under floods of careless or hostile peers: its limits, set on its command line,
// keep a proper client served, and what the flood took is given back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

#include "framework/MOPasswordDigest.h"
#include "framework/MOSocketObjectManager.h"
#include "tests/agent/AgentProcess.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/agent/NoticeReceiver.h"
#include "tests/support/RawPeer.h"

namespace {

using RawPeer::ClosedByPeer;
using RawPeer::ConnectFrom;
using RawPeer::LengthPrefix;

const ErrorFields kOk{};
const ErrorFields kNoAccess{7, 8, "The client does not have access to this server"};

// True when the other side has closed the connection by now; what it sent is skipped.
bool ClosedNow(int fd) {
    char bytes[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (n < 0) {
            return false;
        }
    }
}

// The reference a client at the receiver's port gives its update receiver.
CMOObjectReference ReceiverReference(std::uint16_t port) {
    return CMOObjectReference("CMOSocketUpdaterServer",
                              "clienthost:127.0.0.1:" + std::to_string(port), "agenthost:x:1");
}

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
    long Resident() const { return RawPeer::ProcessStatus(agent_.Pid(), "VmRSS"); }
    long Descriptors() const {
        return static_cast<long>(std::distance(
            std::filesystem::directory_iterator("/proc/" + std::to_string(agent_.Pid()) + "/fd"),
            std::filesystem::directory_iterator{}));
    }
    std::string Figures() const {
        return "threads " + std::to_string(Threads()) + ", descriptors " +
               std::to_string(Descriptors()) + ", resident " + std::to_string(Resident()) + " kB";
    }

    // Registers `receiver` with the agent at `port` from a client that opened a session; its
    // status.
    static ErrorFields Register(const CMOObjectReference& receiver, std::uint16_t port) {
        AgentTestClient client(port);
        EXPECT_EQ(client.OpenSession(21, 12), kOk);
        CMOMessage request(client.AgentReference(), receiver, MOMessageKind::AgentRegisterUpdater);
        CMOStatus status;
        if (client.Exchange(request, status) == nullptr) {
            return {0, 0, "no reply"};
        }
        return FieldsOf(status);
    }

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

TEST_F(AgentLimits, UnlistedPeersThatSayHelloAndIdleLeaveRoomForAListedClient) {
    const std::string list = agent_.WriteFile("clients", "127.0.0.1|0|2\n");
    StartAgent({"--client-list", list, "--stall-timeout", "3"});
    const long before = Threads();
    // As many as the connection limits take from two addresses the list does not name, each
    // saying hello and nothing more.
    std::vector<int> flood;
    for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
        for (int i = 0; i < 256; ++i) {
            const int fd = Raw(source);
            if (fd >= 0) {
                RawPeer::SendAll(fd, RawPeer::HelloFrame("guest@elsewhere"));
                flood.push_back(fd);
            }
        }
    }
    const auto asked = std::chrono::steady_clock::now();
    AgentTestClient client(agent_.Port());
    const bool served = SignOnAndRead(client);
    const long took = Milliseconds(asked);
    ASSERT_TRUE(served);
    std::cout << "[ limits   ] listed client signed on and read the controllers in " << took
              << " ms beside " << flood.size() << " unlisted hello-idle connections; agent "
              << Figures() << "\n";

    // None of them keeps its connection past the stall time-out; the listed client idles on.
    EXPECT_TRUE(
        RawPeer::Eventually([&] { return std::all_of(flood.begin(), flood.end(), ClosedNow); }));
    EXPECT_TRUE(RawPeer::Eventually([&] { return Threads() <= before + 2; })) << Threads();
    std::uint32_t count = 99;
    EXPECT_EQ(client.GetControllers(count), kOk);

    // Who is connected is none of an unlisted peer's business, nor of a connection without a
    // session; a listed client with a session may ask.
    AgentTestClient unlisted(agent_.Port(), "guest@elsewhere", "127.0.0.2");
    EXPECT_EQ(unlisted.OpenSession(21, 12), kOk);
    EXPECT_EQ(unlisted.Simple(MOMessageKind::ManagerListClients), kNoAccess);
    AgentTestClient sessionless(agent_.Port());
    EXPECT_EQ(sessionless.Simple(MOMessageKind::ManagerListClients), kNoAccess);
    std::unique_ptr<CMOMessage> listed;
    ASSERT_EQ(client.Simple(MOMessageKind::ManagerListClients, &listed), kOk);
    EXPECT_GE(listed->InStream().ReadU32(), 1u);
}

TEST_F(AgentLimits, UpdateReceiversAreCappedPerPeerAndInAllAndNeverTheAgentItself) {
    struct Case {
        const char* perPeer;
        const char* total;
        ErrorFields refusal;
    };
    const std::vector<Case> cases = {
        {"3",
         "100",
         {5, 0, "The client at 127.0.0.1 has registered the most update receivers allowed (3)"}},
        {"100", "3", {5, 0, "The agent holds the most update receivers allowed (3)"}},
    };
    for (const Case& c : cases) {
        AgentProcess agent;
        ASSERT_TRUE(agent.Start({"--no-client-list", "--max-receivers-per-peer", c.perPeer,
                                 "--max-receivers", c.total}))
            << agent.Log();
        const long before = RawPeer::ProcessStatus(agent.Pid(), "Threads");
        std::vector<std::unique_ptr<NoticeReceiver>> receivers;
        auto receiver = [&] {
            receivers.push_back(std::make_unique<NoticeReceiver>());
            return ReceiverReference(receivers.back()->GetPort());
        };
        std::vector<CMOObjectReference> taken;
        for (int i = 0; i < 3; ++i) {
            taken.push_back(receiver());
            ASSERT_EQ(Register(taken.back(), agent.Port()), kOk) << i;
        }
        EXPECT_EQ(Register(receiver(), agent.Port()), c.refusal);
        // Registering a receiver anew replaces it and takes no further place.
        EXPECT_EQ(Register(taken.front(), agent.Port()), kOk);
        std::cout << "[ limits   ] at a cap of 3 receivers: agent threads "
                  << RawPeer::ProcessStatus(agent.Pid(), "Threads") << " (" << before
                  << " before), resident " << RawPeer::ProcessStatus(agent.Pid(), "VmRSS")
                  << " kB\n";
        EXPECT_EQ(agent.Stop(), 0) << agent.Log();
    }

    // A reference that names the agent's own port would make it call itself.
    StartAgent({"--no-client-list"});
    EXPECT_EQ(Register(ReceiverReference(agent_.Port()), agent_.Port()),
              (ErrorFields{5, 0, "The update receiver named is the agent's own listener"}));
}

TEST_F(AgentLimits, AFrameMustArriveWholeWithinTheFrameTimeOut) {
    StartAgent({"--no-client-list", "--frame-timeout", "2", "--stall-timeout", "10"});
    const int trickling = Raw("127.0.0.1");
    ASSERT_TRUE(RawPeer::SayHello(trickling, "tester@testhost"));
    ASSERT_TRUE(RawPeer::SendAll(trickling, LengthPrefix(1000) + std::string(10, 'x')));
    // A byte every half second keeps within the stall time-out, never the frame's.
    std::atomic<bool> closed{false};
    std::thread trickle([&] {
        for (int i = 0; i < 80 && !closed; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (!RawPeer::SendAll(trickling, "x")) {
                break;
            }
        }
    });
    EXPECT_TRUE(RawPeer::Eventually([&] { return ClosedNow(trickling); })) << "still open";
    closed = true;
    trickle.join();
}

TEST_F(AgentLimits, UnfinishedFramesOfOnePeerHoldLittleMemoryAndOtherPeersAreServed) {
    StartAgent({"--no-client-list", "--frame-timeout", "120", "--stall-timeout", "120",
                "--unfinished-frames-per-peer", "8388608"});
    const long resident = Resident();
    auto halfFrame = [&](const char* source) {
        const int fd = Raw(source);
        EXPECT_TRUE(RawPeer::SayHello(fd, "tester@testhost"));
        RawPeer::SendAll(fd, LengthPrefix(8u << 20) + std::string(4u << 20, 'y'));
        return fd;
    };
    // Sixteen half-sent frames of 8 MiB from one peer: the few that fit are held, the others
    // closed.
    std::vector<int> partial;
    for (int i = 0; i < 16; ++i) {
        partial.push_back(halfFrame("127.0.0.2"));
    }
    EXPECT_TRUE(RawPeer::Eventually([&] {
        return std::count_if(partial.begin(), partial.end(), ClosedNow) >= 12;
    })) << std::count_if(partial.begin(), partial.end(), ClosedNow)
        << " closed";
    // Another peer's frame is still taken.
    const int other = halfFrame("127.0.0.3");
    std::cout << "[ limits   ] 16 half-sent frames of 8 MiB from one peer at its 8 MiB cap: "
              << std::count_if(partial.begin(), partial.end(), ClosedNow)
              << " closed; resident grew by " << Resident() - resident << " kB; agent " << Figures()
              << "\n";
    EXPECT_FALSE(ClosedNow(other));
    AgentTestClient client(agent_.Port());
    EXPECT_TRUE(SignOnAndRead(client));
}

TEST_F(AgentLimits, StoppingWithAHundredSilentReceiversIsBounded) {
    StartAgent({"--no-client-list", "--max-receivers-per-peer", "100"});
    // Each answers the agent's call-back (hello and probe), then never the shutdown notice.
    std::vector<std::unique_ptr<NoticeReceiver>> receivers;
    for (int i = 0; i < 100; ++i) {
        receivers.push_back(std::make_unique<NoticeReceiver>(NoticeReceiver::Mode::kAnswer, 2));
        ASSERT_EQ(Register(ReceiverReference(receivers.back()->GetPort()), agent_.Port()), kOk)
            << i;
    }
    std::cout << "[ limits   ] 100 receivers registered: agent " << Figures() << "\n";
    const auto stopping = std::chrono::steady_clock::now();
    agent_.Signal(SIGTERM);
    const int code = agent_.WaitForExit(120);
    const long took = Milliseconds(stopping);
    EXPECT_EQ(code, 0) << agent_.Log();
    std::cout << "[ limits   ] stopped with 100 silent receivers in " << took << " ms\n";
    // The notices go out at once and give up together, whatever the number of clients.
    ASSERT_LT(took, 45'000);
    for (const auto& receiver : receivers) {
        EXPECT_TRUE(receiver->WaitFrames(3)) << "the hello of its shutdown notice";
    }
}

TEST_F(AgentLimits, WrongPasswordsAreAnsweredLaterAndLoggedOncePerBurst) {
    const std::string stage1 = ScramblePassword("Secret12");
    StartAgent({"--no-client-list", "--password-file", agent_.WritePasswordFile(stage1)});
    // One validation on a session of its own; how long its answer took.
    auto validate = [&](const std::string& source, const std::string& text, ErrorFields& result) {
        AgentTestClient client(agent_.Port(), "tester@testhost", source);
        SessionReply session;
        EXPECT_EQ(client.OpenSession(21, 12, &session), kOk);
        std::uint32_t next = 0;
        const auto asked = std::chrono::steady_clock::now();
        result = client.ValidatePassword(text, session.key, next);
        return Milliseconds(asked);
    };
    ErrorFields result;
    const std::string wrong = ScramblePassword("Wrong123");
    long guessing = 0;
    for (int i = 0; i < 5; ++i) {
        guessing += validate("127.0.0.2", wrong, result);
        EXPECT_EQ(result.code, 7u);
    }
    // Another peer, which never failed, is answered at once.
    const long right = validate("127.0.0.3", stage1, result);
    EXPECT_EQ(result, kOk);
    std::cout << "[ limits   ] five wrong passwords took " << guessing
              << " ms; the right one from another peer " << right << " ms\n";
    // 0.25 + 0.5 + 1 + 2 + 4 seconds at least.
    EXPECT_GE(guessing, 7'500);
    const std::string log = agent_.Log();
    const std::string line = "Failed password validation from 127.0.0.2";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "one line per burst";
    EXPECT_EQ(log.find("127.0.0.3"), std::string::npos) << log;
}

TEST_F(AgentLimits, OnlyTheAgentsOwnUserOrRootMayBeTheConfigurationUtility) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    StartAgent({"--no-client-list"});
    // 0: refused with the text for a client that is not the utility, 1: admitted, 2: other.
    auto openAs = [&](uid_t user) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setuid(user) != 0) {
                ::_exit(3);
            }
            AgentTestClient utility(agent_.Port(), CMOSocketObjectManager::kConfigUtilityMarker);
            const ErrorFields result =
                utility.OpenSession(4, 4, nullptr, MOMessageKind::AgentOpenConfigSession);
            const std::string suffix = " is not a valid client for configuration only operations.";
            const bool refused =
                result.category == 4 &&
                result.text.rfind(std::string("Client ") +
                                      CMOSocketObjectManager::kConfigUtilityMarker + " on system ",
                                  0) == 0 &&
                result.text.size() > suffix.size() &&
                result.text.compare(result.text.size() - suffix.size(), suffix.size(), suffix) == 0;
            ::_exit(refused ? 0 : result == ErrorFields{} ? 1 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(openAs(0), 1) << "root";
    EXPECT_EQ(openAs(65534), 0) << "another local account";
}

}  // namespace
