// The sign-on ends when the agent stops answering at any of its exchanges: the connection
// attempt fails within the bounds the connector was given, names the host and the exchange that
// had no answer, and leaves nothing behind.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOMessageKind.h"
#include "framework/MORef.h"
#include "framework/MOServerSocket.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/MOAgentConnector.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

// Plays the agent's side of the sign-on on one connection, answering the first `answered`
// requests and then nothing, until the test ends; with `shortReply` the next request gets a
// reply whose length says 100 bytes more than it sends.
class SignOnAgent {
  public:
    explicit SignOnAgent(int answered, bool shortReply = false) {
        listener_ = std::make_unique<CMOServerSocket>(0, status_, "127.0.0.1");
        thread_ = std::thread([this, answered, shortReply] { Serve(answered, shortReply); });
    }
    ~SignOnAgent() {
        done_ = true;
        listener_->CloseListener();
        thread_.join();
    }
    std::uint16_t Port() const { return listener_->GetPort(); }
    // Whether the stalling reply, or the silence, has begun.
    bool Stalled() const { return stalled_; }

  private:
    void Serve(int answered, bool shortReply) {
        CMOStatus status;
        std::unique_ptr<CMOServerSocket> connection = listener_->Accept(status);
        if (connection == nullptr) {
            return;
        }
        for (int served = 0; !done_; ++served) {
            std::unique_ptr<CMOMessage> request = ReceiveRequest(*connection, nullptr, status);
            if (request == nullptr) {
                return;
            }
            if (served >= answered) {
                if (shortReply) {
                    const char frame[] = {120, 0, 0, 0, 'x', 'x', 'x', 'x'};
                    connection->Send(frame, sizeof frame, status);
                }
                stalled_ = true;
                while (!done_) {
                    std::this_thread::sleep_for(20ms);
                }
                return;
            }
            const std::uint32_t kind = request->GetKind();
            request->MakeReply();
            CMOWireWriter& out = request->OutStream();
            CMOStatus().WriteTo(out);
            if (kind == MOMessageKind::AgentOpenSession) {
                CMOObjectReference("CMOSocketAgentServer", "agent:127.0.0.1:1",
                                   "CMOSocketAgentServer")
                    .WriteTo(out);
                out.WriteString("agent");
                out.WriteU32(0);  // no controllers
                out.WriteI32(0);  // no password
                out.WriteU32(7);  // first key
            } else if (kind == MOMessageKind::AgentGetAccessLevel) {
                out.WriteU32(2);
            } else if (kind == MOMessageKind::AgentGetControllers) {
                out.WriteU32(0);
            }
            if (!request->FinishLength() ||
                connection->Send(request->OutputBuffer(), request->OutputLength(), status) < 0) {
                return;
            }
        }
    }

    CMOStatus status_;
    std::unique_ptr<CMOServerSocket> listener_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stalled_{false};
    std::thread thread_;
};

struct Stage {
    int answered;
    const char* unanswered;
};

TEST(ClientSignOnWaits, AnAgentSilentAtAnyExchangeOfTheSignOnFailsItNamingThatExchange) {
    const std::vector<Stage> stages = {
        {0, "the hello"},
        {1, "the session request"},
        {2, "the access level request"},
        {3, "the controller list request"},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.unanswered);
        SignOnAgent agent(stage.answered);
        CMOSocketObjectManager manager;
        CMOAgentConnector connector(manager);
        CMOClientTimeouts timeouts;
        timeouts.signOn = 500ms;
        timeouts.reply = 1h;  // the sign-on is not bounded by a command's time-out
        connector.SetClientTimeouts(timeouts);

        auto attempt = std::async(std::launch::async, [&] {
            CMOStatus status;
            std::unique_ptr<CMOSocketAgentProxy> proxy =
                connector.ConnectAgent("127.0.0.1", "login@computer", agent.Port(), status, true,
                                       nullptr, CMOSocketAgentProxy::kAppletSession);
            EXPECT_EQ(proxy, nullptr);
            EXPECT_EQ(status.GetCategory(), MOCategory::kCommunication);
            return status.GetError() != nullptr ? status.GetError()->GetMessage() : std::string();
        });
        ASSERT_EQ(attempt.wait_for(60s), std::future_status::ready);
        const std::string text = attempt.get();
        EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
        EXPECT_NE(text.find(stage.unanswered), std::string::npos) << text;
        // The failed attempt left no proxy registered: a later one may still sign on.
        EXPECT_TRUE(AdoptEach(manager.ListProxies()).empty());
    }
}

TEST(ClientSignOnWaits, AStopSignalEndsAClientProgramStuckInAReply) {
    // tarvo-served reads every controller at sign-on; the agent's reply to that request stalls.
    SignOnAgent agent(3, true);
    ChildProcess served;
    ASSERT_TRUE(served.Start({SERVED_PATH, "--host", "127.0.0.1", "--port",
                              std::to_string(agent.Port()), "--wait", "0"}));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!agent.Stalled() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(agent.Stalled());
    served.Signal(SIGTERM);
    // Far less than the sign-on bound of 30 s, after which it would have ended by itself.
    EXPECT_TRUE(served.WaitFor(20s));
    EXPECT_FALSE(WIFSIGNALED(served.Status())) << "ended by the signal, not by itself";
}

}  // namespace
