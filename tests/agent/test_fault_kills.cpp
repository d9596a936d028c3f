// Processes killed at random points of configuration changes, with the whole system on loopback:
// the board daemon, the agent program and applet-side clients (in this process, or a process of
// their own). After each kill the board's state file loads and holds every array whole or not at
// all, the agent serves the controller again (a board restarted under it is opened again), and
// the clients that are left are served.
//
// TARVO_FAULT_KILLS sets the kills per process (a few by default, so that the suite stays quick)
// and TARVO_FAULT_SEED the seed of the kill points; each test prints its seed, so that a failing
// run can be replayed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/AgentControllerHooks.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/StorageTypes.h"
#include "tests/agent/AgentProcess.h"
#include "tests/agent/ConfigurationChurn.h"
#include "tests/agent/EndToEndClient.h"
#include "tests/platform/board/BoardDaemon.h"
#include "tests/platform/board/BoardStateChecks.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr char kAlice[] = "alice@pc1";
constexpr char kBob[] = "bob@pc2";
constexpr char kCarol[] = "carol@pc3";
constexpr char kLostLine[] =
    "Subsystem \\\\.\\scsi0: : The controller no longer answers; the agent keeps trying to reach "
    "it again";
constexpr char kBackLine[] =
    "Subsystem \\\\.\\scsi0: : The controller answers again and is managed again";

constexpr std::uint64_t kSuiteKills = 3;
// A kill falls at an even chance anywhere in this time after the changes began: several rounds
// of changes, so that it hits every step of a round.
constexpr int kLatestKillMilliseconds = 600;

// A positive number from the environment; `fallback` when it is not set or not one.
std::uint64_t Setting(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' && value > 0 ? value : fallback;
}

// The moments of the kills: drawn from a seeded generator, the seed printed.
class KillPoints {
  public:
    KillPoints()
        : kills_(Setting("TARVO_FAULT_KILLS", kSuiteKills)),
          seed_(Setting("TARVO_FAULT_SEED", std::random_device{}())),
          random_(seed_) {
        std::cout << "[  FAULTS  ] seed " << seed_ << " (TARVO_FAULT_SEED), " << kills_
                  << " kills (TARVO_FAULT_KILLS)" << std::endl;
        ::testing::Test::RecordProperty("fault_seed", std::to_string(seed_));
    }

    std::uint64_t Kills() const { return kills_; }
    std::chrono::milliseconds Next() {
        return std::chrono::milliseconds(
            std::uniform_int_distribution<int>(0, kLatestKillMilliseconds)(random_));
    }

  private:
    const std::uint64_t kills_;
    const std::uint64_t seed_;
    std::mt19937_64 random_;
};

// Makes configuration changes on a thread of its own until it goes.
class Churner {
  public:
    explicit Churner(CMOController& controller)
        : thread_([this, &controller] {
              while (!stop_.load()) {
                  churn::ChurnOnce(controller);
              }
          }) {}
    ~Churner() {
        stop_.store(true);
        thread_.join();
    }
    Churner(const Churner&) = delete;
    Churner& operator=(const Churner&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

class FaultKills : public ::testing::Test {
  protected:
    void SetUp() override {
        // The board serves only a directory closed to others.
        std::filesystem::permissions(agent_.BoardDirectory(), std::filesystem::perms::owner_all);
        StartBoard({});
    }

    void StartBoard(const std::vector<std::string>& arguments) {
        std::string error;
        ASSERT_TRUE(board_.Start(agent_.BoardDirectory(), 0, arguments, error)) << error;
    }
    void StartAgent() {
        // The port an earlier start left must not be taken for this one's.
        std::filesystem::remove(agent_.Directory() + "/port");
        ASSERT_TRUE(agent_.Start({})) << agent_.Log();
    }
    void KillAgent() {
        agent_.Signal(SIGKILL);
        ASSERT_EQ(agent_.WaitForExit(), -1) << "the agent was not killed";
    }

    void TearDown() override {
        if (statesChecked_ != 0) {
            std::cout << "[  FAULTS  ] " << statesChecked_ << " state files checked after kills, "
                      << statesWithDisks_ << " of them holding virtual disks" << std::endl;
        }
    }

    // "" when the board's state file loads and every array in it is whole, else what is wrong.
    std::string StateFault() {
        BoardModel model;
        std::string error;
        if (!LoadBoardState(StateFile(), model, error)) {
            return error;
        }
        ++statesChecked_;
        statesWithDisks_ += HostVirtualDiskCount(model) != 0 ? 1 : 0;
        return FirstBrokenArray(model);
    }
    // The host's virtual disks in the state file as it is now; -1 when it does not load.
    long BoardVirtualDisks() {
        BoardModel model;
        std::string error;
        return LoadBoardState(StateFile(), model, error)
                   ? static_cast<long>(HostVirtualDiskCount(model))
                   : -1;
    }

    // Whether the agent serves the controller to `client` (a refresh, which needs the board,
    // succeeds) with the board's virtual disks.
    bool ServedWithTheBoardsDisks(Client& client) {
        return WaitUntil([&] {
                   CMOStatus status;
                   client.Controller().Refresh(0, status);
                   return status.IsOk();
               }) &&
               WaitUntil([&] {
                   return static_cast<long>(client.DiskStates().size()) == BoardVirtualDisks();
               });
    }

    std::string StateFile() const { return agent_.BoardDirectory() + "/scsi0.state"; }

    KillPoints points_;
    int statesChecked_ = 0;
    int statesWithDisks_ = 0;
    AgentProcess agent_;
    CBoardDaemon board_;
};

TEST_F(FaultKills, ABoardRestartedUnderTheAgentIsServedAgain) {
    StartAgent();
    Client alice(agent_.Port(), kAlice);
    CMOController& controller = alice.Controller();
    CMOStatus status;
    ASSERT_EQ(controller.LockConfiguration(status), 1u) << FieldsOf(status);
    churn::CreateOver(controller, churn::kRaid5Disks, kRaid5, status);
    ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
    ASSERT_TRUE(WaitUntil([&] { return alice.DiskStates().size() == 1; }));

    // The board goes: the agent says so once; what needs the board is refused with a clear
    // error, and what does not is served.
    ASSERT_TRUE(WIFSIGNALED(board_.Stop(SIGKILL)));
    ASSERT_TRUE(WaitUntil([&] { return Count(agent_.Log(), kLostLine) == 1; })) << agent_.Log();
    churn::CreateOver(controller, churn::kRaid1Disks, kRaid1, status);
    EXPECT_EQ(FieldsOf(status),
              (ErrorFields{MOCategory::kManagedObject, 0, kBoardUnreachableText}));
    status.Clear();
    controller.Refresh(0, status);
    EXPECT_EQ(FieldsOf(status),
              (ErrorFields{MOCategory::kManagedObject, 0, kBoardUnreachableText}));
    status.Clear();
    std::string system;
    std::string user;
    EXPECT_EQ(controller.GetLockOwner(system, user, status), 1u) << FieldsOf(status);
    EXPECT_EQ(user, kAlice);

    // It comes back from its configuration, without the RAID 5: the agent reads it whole again,
    // and the client is shown the controller as it now is.
    StartBoard({"--reset"});
    EXPECT_TRUE(WaitUntil([&] { return alice.DiskStates().empty(); }));
    EXPECT_TRUE(WaitUntil([&] { return Count(agent_.Log(), kBackLine) == 1; })) << agent_.Log();
    EXPECT_EQ(Count(agent_.Log(), kLostLine), 1u) << agent_.Log();
    churn::CreateOver(controller, churn::kRaid5Disks, kRaid5, status);
    EXPECT_TRUE(status.IsOk()) << FieldsOf(status);
    EXPECT_TRUE(WaitUntil([&] { return alice.DiskStates().size() == 1; }));
    EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

TEST_F(FaultKills, TheAgentShutsDownWhileItWaitsForItsBoard) {
    StartAgent();
    ASSERT_TRUE(WIFSIGNALED(board_.Stop(SIGKILL)));
    ASSERT_TRUE(WaitUntil([&] { return Count(agent_.Log(), kLostLine) == 1; })) << agent_.Log();
    // The pause between tries ends with the shutdown, which completes in order.
    EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

TEST_F(FaultKills, TheBoardKilledAtRandomPointsOfChanges) {
    StartAgent();
    Client alice(agent_.Port(), kAlice);
    for (std::uint64_t kill = 1; kill <= points_.Kills(); ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        {
            Churner churn(alice.Controller());
            std::this_thread::sleep_for(points_.Next());
            ASSERT_TRUE(WIFSIGNALED(board_.Stop(SIGKILL)));
        }
        ASSERT_EQ(StateFault(), "");
        StartBoard({});
        ASSERT_TRUE(ServedWithTheBoardsDisks(alice)) << agent_.Log();
    }
    EXPECT_EQ(Count(agent_.Log(), kLostLine), points_.Kills()) << agent_.Log();
    EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

TEST_F(FaultKills, TheAgentKilledAtRandomPointsOfChanges) {
    for (std::uint64_t kill = 1; kill <= points_.Kills(); ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        // Started again on the same board, the agent brings the controller up as the board now
        // has it, and a client that connects again is shown it.
        StartAgent();
        auto alice = std::make_unique<Client>(agent_.Port(), kAlice);
        ASSERT_TRUE(ServedWithTheBoardsDisks(*alice));
        {
            Churner churn(alice->Controller());
            std::this_thread::sleep_for(points_.Next());
            KillAgent();
        }
        alice.reset();
        ASSERT_EQ(StateFault(), "");
    }
    StartAgent();
    Client alice(agent_.Port(), kAlice);
    EXPECT_TRUE(ServedWithTheBoardsDisks(alice));
    EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

TEST_F(FaultKills, AClientKilledAtRandomPointsOfChangesStallsNoOtherClient) {
    StartAgent();
    Client bob(agent_.Port(), kBob);
    CMOController& controller = bob.Controller();
    for (std::uint64_t kill = 1; kill <= points_.Kills(); ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        ChildProcess carol;
        ASSERT_TRUE(carol.Start({TARVO_CHURN_CLIENT, std::to_string(agent_.Port()), kCarol},
                                ChildProcess::Options::Pipes()));
        ASSERT_EQ(carol.ReadLine(60s), "ready");
        // While she changes the configuration, bob is served.
        CMOStatus status;
        std::string system;
        std::string user;
        EXPECT_EQ(controller.GetLockOwner(system, user, status), 1u) << FieldsOf(status);
        EXPECT_EQ(user, kCarol);
        std::this_thread::sleep_for(points_.Next());
        carol.Kill();

        // Her lock goes with her: bob takes it, and his changes are made and pushed to him.
        ASSERT_TRUE(WaitUntil([&] {
            CMOStatus lock;
            return controller.LockConfiguration(lock) == 1;
        }));
        ASSERT_EQ(StateFault(), "");
        ASSERT_TRUE(ServedWithTheBoardsDisks(bob));
        // Each change waits for its update: the client checks the next against what it was shown.
        controller.ClearConfiguration(status);
        ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
        ASSERT_TRUE(WaitUntil([&] { return bob.DiskStates().empty(); }));
        churn::CreateOver(controller, churn::kRaid1Disks, kRaid1, status);
        ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
        ASSERT_TRUE(WaitUntil([&] { return bob.DiskStates().size() == 1; }));
        controller.UnlockConfiguration(status);
        ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
    }
    EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

}  // namespace
