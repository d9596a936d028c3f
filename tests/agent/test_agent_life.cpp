// The agent's life: discovery, the log, the request count and the drain of a shutdown.
#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/AgentServerFactory.h"
#include "agent/MOSocketAgentServer.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "platform/passthrough/InProcessPassThrough.h"
#include "platform/passthrough/PassThroughTarget.h"
#include "tests/agent/CollectedLog.h"
#include "tests/agent/FakeAgentController.h"

namespace {

// A port with a board behind it that answers nothing the agent asks.
class SilentBoard : public CPassThroughTarget {
  public:
    // Fails each request with no bytes returned. The count lets a test tell a board that was tried
    // and refused from one that was never asked.
    bool Control(uint32_t, uint8_t*, uint32_t, uint32_t& bytesReturned) override {
        ++calls;
        bytesReturned = 0;
        return false;
    }
    std::atomic<int> calls{0};
};

class AgentLife : public ::testing::Test {
  protected:
    void SetUp() override {
        backend_ = std::make_shared<CInProcessPassThrough>();
        CMOStatus status;
        manager_.Initialize(0, status);
        ASSERT_TRUE(status.IsOk());
    }
    // Runs before the fixture's members are destroyed, so the agent is disposed of while the
    // manager, the log and the pass-through it was given still exist.
    void TearDown() override { DisposeAgentServer(std::move(agent_)); }

    // Discovery runs inside the creation, so boards must be attached to backend_ before this call.
    // The pass-through and the log sink are set here whatever the caller passed; other services,
    // such as a controller factory, are kept. The pointer returned is not the caller's to delete:
    // agent_ owns the agent until TearDown.
    CMOSocketAgentServer* Create(std::uint32_t logMode, AgentServiceSettings services = {}) {
        CMOStatus status;
        services.passThrough = backend_;
        services.logSink = CollectedLog::Sink();
        agent_ = CreateSocketAgentServer(manager_, status, logMode, 0, nullptr, std::nullopt,
                                         std::move(services));
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void; callers check
        // the pointer for null instead.
        EXPECT_TRUE(status.IsOk());
        return dynamic_cast<CMOSocketAgentServer*>(agent_.get());
    }

    static std::vector<std::string> Lines() { return CollectedLog::Lines(); }
    static bool Logged(const std::string& line) { return CollectedLog::Logged(line); }

    CMOSocketObjectManager manager_;
    CollectedLog log_;
    std::shared_ptr<CInProcessPassThrough> backend_;
    std::unique_ptr<CMOAgent> agent_;
};

TEST_F(AgentLife, DiscoveryStopsAtTheFirstPortThatDoesNotOpen) {
    std::vector<std::shared_ptr<SilentBoard>> boards;
    // Port 2 is the gap. The vector is indexed by order of attaching, so boards[2] is the board at
    // port 3, the one that must never be asked.
    for (int port : {0, 1, 3}) {
        boards.push_back(std::make_shared<SilentBoard>());
        backend_->Attach(port, boards.back());
    }
    CMOSocketAgentServer* agent = Create(AgentLogMode::kSink);
    ASSERT_NE(agent, nullptr);
    // Each board that opens is tried (and refused: it answers nothing); none past the gap.
    EXPECT_GT(boards[0]->calls.load(), 0);
    EXPECT_GT(boards[1]->calls.load(), 0);
    EXPECT_EQ(boards[2]->calls.load(), 0);
    EXPECT_TRUE(Logged("No supported controllers were found."));
    EXPECT_EQ(agent->GetControllerCount(), 0u);
}

// A board that fails to come up does not end the search as a missing port does: all three paths
// are asked for, scsi1 is refused, and the controllers of ports 0 and 2 remain.
TEST_F(AgentLife, ControllersOfTheFactoryAreHeldUntilShutdown) {
    for (int port : {0, 1, 2}) {
        backend_->Attach(port, std::make_shared<SilentBoard>());
    }
    std::vector<std::string> asked;
    AgentServiceSettings services;
    services.controllerFactory = [&](const std::string& path, CMOAgent& agent,
                                     CMOStatus& status) -> CMOController* {
        asked.push_back(path);
        if (path == "\\\\.\\scsi1:") {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0));
            return nullptr;  // a board that cannot be brought up is skipped
        }
        return new HookedController(&agent, path);
    };
    CMOSocketAgentServer* agent = Create(AgentLogMode::kSink, std::move(services));
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(asked.size(), 3u);
    ASSERT_EQ(agent->GetControllerCount(), 2u);
    EXPECT_TRUE(Logged("Found 2 supported controller(s)."));
    CMOStatus status;
    // No request has been begun here, not even one for the shutdown itself, and the drain still
    // lets it through.
    agent->Shutdown(status, false, false);
    EXPECT_EQ(agent->GetControllerCount(), 0u);
}

TEST_F(AgentLife, WithoutClientListNoNotificationServiceStarts) {
    ASSERT_NE(Create(AgentLogMode::kSink), nullptr);
    // The whole log is compared, so an extra line or another order fails the test. The last line
    // appears only on a machine whose services database has no entry for tarvodiscoveryport.
    const std::vector<std::string> expected = {
        "Attempting to start the process that sends Tcp Traps.",
        "Failed to start process that sends Tcp Traps.",
        "Failed to start process that sends SNMP Traps.",
        "Searching for supported controllers.",
        "No supported controllers were found.",
        "Function getservbyname 0, tarvodiscoveryport not in Network Service file or DataBase",
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(AgentLife, LogModeNoneWritesNothing) {
    ASSERT_NE(Create(AgentLogMode::kNone), nullptr);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(AgentLife, LogLinesReachEveryOutputWithTheirControlCharactersEscaped) {
    CMOSocketAgentServer* agent = Create(AgentLogMode::kStandardOutputAndSink);
    ASSERT_NE(agent, nullptr);
    // Capturing starts after the agent was created, which keeps its start-up lines out of the
    // comparison.
    testing::internal::CaptureStdout();
    agent->Log("client \x1B[2Jname\n\x7F");
    // Escape, newline and delete each become \x and two upper-case hex digits, while the printable
    // "[2J" stays. The newline that ends the line on standard output is added after the escaping
    // and does not reach the sink.
    const std::string escaped = "client \\x1B[2Jname\\x0A\\x7F";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), escaped + "\n");
    EXPECT_TRUE(Logged(escaped));
}

TEST_F(AgentLife, ShutdownWaitsForTheRequestsUnderWay) {
    CMOSocketAgentServer* agent = Create(AgentLogMode::kNone);
    ASSERT_NE(agent, nullptr);
    agent->BeginRequest();
    agent->BeginRequest();
    // The shutdown's own request does not hold it up.
    agent->BeginRequest();
    // Shutdown blocks until the drain is over, so it runs on a thread of its own while this one
    // ends the requests.
    std::future<std::uint32_t> shutdown = std::async(std::launch::async, [agent] {
        CMOStatus status;
        return agent->Shutdown(status, true, false);
    });
    // Ending a request before the shutdown has begun would not test the drain, so wait until the
    // state has left kRunning.
    while (agent->GetState() == AgentState::kRunning) {
        std::this_thread::yield();
    }
    // Takes the count from 3 to 2: one request besides the shutdown's own is still under way, so
    // the shutdown must still be waiting 100 ms later.
    agent->EndRequest();
    EXPECT_EQ(shutdown.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(agent->GetState(), AgentState::kShuttingDown);
    // Down to 1, the shutdown's own request, which is the point at which the drain ends.
    agent->EndRequest();
    EXPECT_EQ(shutdown.get(), 0u);
    EXPECT_EQ(agent->GetState(), AgentState::kShutdown);

    // Ending more requests than were begun changes nothing.
    agent->EndRequest();
    EXPECT_EQ(agent->GetActiveRequests(), 0u);
}

}  // namespace
