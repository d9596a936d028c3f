// The configuration utility's operations as the agent answers them on the wire.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/ClientList.h"
#include "agent/MOSocketAgentServer.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOWireWriter.h"
#include "model/ConfigUtilityRecords.h"
#include "tests/agent/AgentServerFixture.h"
#include "tests/agent/CollectedLog.h"
#include "tests/agent/FakeAgentController.h"

namespace {

const ErrorFields kOk{};

// Only the text separates one failure of an operation from another, because category and code are
// the same for all of them. A test therefore has to compare the whole message.
ErrorFields ObjectError(const std::string& text) {
    return {MOCategory::kManagedObject, 0, text};
}

// Each test talks to the agent through one client whose configuration session is already open.
// Tests send operations with Run and look at the server object directly for effects that a reply
// does not show.
class ConfigurationUtility : public AgentServer {
  protected:
    void SetUp() override {
        // The settings are completed before the base SetUp runs, and port_ is read only after it.
        services_.logSink = CollectedLog::Sink();
        AgentServer::SetUp();
        utility_ =
            std::make_unique<AgentTestClient>(port_, CMOSocketObjectManager::kConfigUtilityMarker);
        // Run sends its requests within this session, so a failure here ends the test instead of
        // showing up later as a wrong status.
        ASSERT_EQ(utility_->OpenSession(4, 4, nullptr, MOMessageKind::AgentOpenConfigSession), kOk);
    }

    // Runs operation `op` with the body `fill` writes; the status, and the reply in `reply`.
    ErrorFields Run(std::uint32_t op, const std::function<void(CMOWireWriter&)>& fill = {},
                    std::unique_ptr<CMOMessage>* reply = nullptr, bool withOp = true) {
        std::unique_ptr<CMOMessage> request =
            utility_->NewRequest(MOMessageKind::AgentConfigureAndQuery);
        // Without the operation number the body is empty unless `fill` writes something, which is
        // how a test sends a request too short to name an operation.
        if (withOp) {
            request->OutStream().WriteU32(op);
        }
        if (fill) {
            fill(request->OutStream());
        }
        CMOStatus status;
        std::unique_ptr<CMOMessage> answer = utility_->Exchange(*request, status);
        // A closed connection yields no status at all. The text keeps this result apart from kOk,
        // whose fields are all at their defaults.
        if (answer == nullptr) {
            return {0, 0, "no reply"};
        }
        // The reply is handed over for failed operations too, with its stream standing after the
        // status. When no answer comes, the caller's pointer keeps what it held before.
        if (reply != nullptr) {
            *reply = std::move(answer);
        }
        return FieldsOf(status);
    }

    // This puts a controller in the list that the operations on all controllers go through.
    // Register, by contrast, gives an object a reference by which a single request can name it.
    HookedController* AddListed(const std::string& name) {
        auto* controller = new HookedController(agent_.get(), name);
        server_->AddController(controller);
        return controller;
    }

    std::unique_ptr<AgentTestClient> utility_;
};

TEST_F(ConfigurationUtility, UnknownOperationsAndUnreadableBodies) {
    for (std::uint32_t op : {0u, 8u, 11u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Run(op), ObjectError("Unknown or unsupported configuration operation specified"))
            << op;
    }
    // A missing operation number is a communication error and is not taken for operation 0, which
    // the loop above expects to be unknown.
    EXPECT_EQ(Run(0, {}, nullptr, false).category, MOCategory::kCommunication);
}

TEST_F(ConfigurationUtility, VersionAndBinaryLoggingSetting) {
    std::unique_ptr<CMOMessage> reply;
    ASSERT_EQ(Run(kGetAgentVersion, {}, &reply), kOk);
    EXPECT_EQ(reply->InStream().ReadString(), "V2_2-016");

    // The value is read back through a second request, so it shows what the agent stored and not
    // what the set request carried.
    auto setting = [&] {
        std::unique_ptr<CMOMessage> got;
        EXPECT_EQ(Run(kGetBinaryLogging, {}, &got), kOk);
        return got->InStream().ReadU32();
    };
    EXPECT_EQ(Run(kSetBinaryLogging, [](CMOWireWriter& out) { out.WriteI32(7); }), kOk);
    EXPECT_EQ(setting(), 7u);
    // The operation number arrives but its value does not. The request must fail before the
    // setting is touched, hence the 7 read back next.
    EXPECT_EQ(Run(kSetBinaryLogging).category, MOCategory::kCommunication) << "no value";
    EXPECT_EQ(setting(), 7u) << "kept";
    EXPECT_EQ(Run(kSetBinaryLogging, [](CMOWireWriter& out) { out.WriteI32(-1); }), kOk);
    // The value is not checked for range: -1 is written as a signed number and the same 32 bits
    // read as unsigned give 4294967295.
    EXPECT_EQ(setting(), 4294967295u);
}

TEST_F(ConfigurationUtility, SummariesOfOneAndOfAllControllers) {
    std::unique_ptr<CMOMessage> reply;
    // An agent without controllers answers with success and a count of zero, not with an error.
    ASSERT_EQ(Run(kQueryAllControllerSummary, {}, &reply), kOk);
    ControllerSummaryList none;
    ASSERT_TRUE(none.Read(reply->InStream()));
    EXPECT_EQ(none.count, 0u);

    HookedController* first = AddListed("\\\\.\\scsi0:");
    HookedController* second = AddListed("\\\\.\\scsi1:");
    ASSERT_EQ(Run(kQueryAllControllerSummary, {}, &reply), kOk);
    ControllerSummaryList all;
    ASSERT_TRUE(all.Read(reply->InStream()));
    ASSERT_EQ(all.count, 2u);
    EXPECT_EQ(all.summaries.front().controllerName, "\\\\.\\scsi0:");
    EXPECT_EQ(all.summaries.back().controllerName, "\\\\.\\scsi1:");
    EXPECT_TRUE(first->ArmedTexts().empty()) << "the summary arms its own time-out, not this";

    // One failing controller is enough to fail the whole query. The summary of the first
    // controller, which could be had, is not sent as a partial list.
    second->failSummary = true;
    ASSERT_EQ(Run(kQueryAllControllerSummary, {}, &reply),
              ObjectError("Unable to obtain information for all of the controllers"));
    EXPECT_EQ(reply->InStream().BytesToRead(), 0u) << "nothing after the status";

    // One summary, by the controller's reference only.
    auto* registered = new HookedController(agent_.get(), "\\\\.\\scsi5:");
    const std::string controller =
        Register(registered, MOClassName::kControllerServer, "\\\\.\\scsi5:");
    // This object exists and its reference is valid, but it is registered under a device class, so
    // it must not be accepted as a controller.
    const std::string device =
        Register(new HookedController(agent_.get(), "d"), MOClassName::kPhyDeviceServer,
                 "\\\\.\\scsi5:\\chn0tgt0lun0");
    ASSERT_EQ(Run(
                  kQueryControllerSummary, [&](CMOWireWriter& out) { out.WriteString(controller); },
                  &reply),
              kOk);
    ControllerSummary one;
    ASSERT_TRUE(one.Read(reply->InStream()));
    EXPECT_EQ(one.boardModel, "model of \\\\.\\scsi5:");
    // A reference to an object of another class and a reference that names nothing get the same
    // answer.
    for (const std::string& other : {device, std::string("CMOSocketControllerServer\\x\\nope")}) {
        EXPECT_EQ(Run(kQueryControllerSummary, [&](CMOWireWriter& out) { out.WriteString(other); }),
                  ObjectError("Specified controller not found"))
            << other;
    }
}

TEST_F(ConfigurationUtility, SilencingGoesOnPastAFailingController) {
    EXPECT_EQ(Run(kSilenceAllAlarms), kOk) << "no controllers";
    HookedController* first = AddListed("\\\\.\\scsi0:");
    HookedController* second = AddListed("\\\\.\\scsi1:");
    // The failing controller comes first on purpose: were it last, the test could not tell whether
    // the loop goes on after a failure.
    first->failSilence = true;
    EXPECT_EQ(Run(kSilenceAllAlarms), ObjectError("The operation to silence the alarm failed."));
    EXPECT_EQ(second->silenced.load(), 1) << "the next one still silenced";
    // A controller is updated only after its alarm was silenced, so the count is one here and zero
    // for the controller that failed.
    EXPECT_EQ(second->updates.load(), 1);
    EXPECT_EQ(first->updates.load(), 0);
    EXPECT_EQ(second->ArmedTexts(),
              std::vector<std::string>{"120 Attempt to silence the alaram of this controller has "
                                       "timed out and therefore the controller was reset"});
    // ArmedTexts still lists a time-out after it has ended, while these counters must be back at
    // zero, on the failing path as well.
    EXPECT_EQ(first->armed.load() + second->armed.load(), 0) << "no timer left";
}

// The agent of this fixture is given no client list. A reload then counts as success and leaves no
// line in the log.
TEST_F(ConfigurationUtility, ReloadWithoutAClientListDoesNothing) {
    CollectedLog log;
    EXPECT_EQ(Run(kReloadClientList), kOk);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ConfigurationUtility, ShutdownRepliesClosesTheUtilityAndSignalsOnce) {
    std::unique_ptr<CMOMessage> reply;
    EXPECT_EQ(Run(kShutdownAgent, [](CMOWireWriter& out) { out.WriteU32(0); }), kOk);
    // This returns only once the shutdown is signalled, so the state and the request count below
    // are read after the shutdown request itself has been counted off.
    server_->WaitForShutdown();
    EXPECT_EQ(server_->GetState(), AgentState::kShutdown);
    EXPECT_EQ(server_->GetActiveRequests(), 0u);
    // The same client is used again: its earlier request was answered, but the connection has been
    // closed since.
    EXPECT_EQ(Run(kGetAgentVersion).text, "no reply") << "closed after the reply";
}

// An agent with a client list of its own for the reload operation.
class ConfigurationUtilityWithList : public ::testing::Test {
  protected:
    void SetUp() override {
        // The stream is a temporary that closes at the end of the statement, so the line is on
        // disk before the list reads the file.
        std::ofstream(path_) << "127.0.0.1|0|2\n";
        CMOStatus status;
        list_ = std::make_unique<CClientList>(path_, status);
        ASSERT_TRUE(status.IsOk());
        manager_.Initialize(0, status);
        manager_.StartAccepting(status);
        AgentServiceSettings services;
        services.logSink = CollectedLog::Sink();
        // The agent gets a plain pointer to the list, which this fixture owns and must keep alive
        // for as long as the agent exists.
        agent_ = CreateSocketAgentServer(manager_, status, AgentLogMode::kSink, 0, list_.get(),
                                         std::nullopt, std::move(services));
        ASSERT_NE(agent_, nullptr) << FieldsOf(status);
    }
    // The agent goes first, while the list, the manager and the clock it works with still exist as
    // members.
    void TearDown() override {
        DisposeAgentServer(std::move(agent_));
        std::filesystem::remove(path_);
    }

    CollectedLog log_;
    // The test's name is part of the path, so tests of this fixture that run side by side do not
    // overwrite each other's file.
    std::string path_ = testing::TempDir() + "/utility-list-" +
                        testing::UnitTest::GetInstance()->current_test_info()->name();
    std::unique_ptr<CClientList> list_;
    TestClock clock_;
    // The manager refers to the clock, so the clock has to be declared before it and is destroyed
    // after it.
    CMOSocketObjectManager manager_{clock_};
    std::unique_ptr<CMOAgent> agent_;
};

TEST_F(ConfigurationUtilityWithList, BadReloadIsReportedAndLoggedAndTheOldListStays) {
    AgentTestClient utility(manager_.GetPort(), CMOSocketObjectManager::kConfigUtilityMarker);
    ASSERT_EQ(utility.OpenSession(4, 4, nullptr, MOMessageKind::AgentOpenConfigSession), kOk);
    auto reload = [&] {
        std::unique_ptr<CMOMessage> request =
            utility.NewRequest(MOMessageKind::AgentConfigureAndQuery);
        request->OutStream().WriteU32(kReloadClientList);
        CMOStatus status;
        utility.Exchange(*request, status);
        return FieldsOf(status);
    };
    // The line now ends after its second field. The delimiter that should introduce the third one
    // is missing, which is what the expected message names.
    std::ofstream(path_) << "127.0.0.1|0\n";
    const std::string text =
        "Invalid format for client 127.0.0.1 specified on line 1. Expected delimiter for "
        "configuration access not found.";
    EXPECT_EQ(reload(), (ErrorFields{MOCategory::kClientList, 5, text}));
    EXPECT_TRUE(log_.Logged("Reload operation failed due to : " + text));
    // Only reloads that succeed are counted.
    EXPECT_EQ(list_->GetReloadCount(), 0u);
    // The old entries still decide access.
    AgentTestClient applet(manager_.GetPort());
    ASSERT_EQ(applet.OpenSession(21, 12), kOk);
    std::uint32_t level = 0;
    EXPECT_EQ(applet.GetAccessLevel(level), kOk);
    // The level is the third field of the line written in SetUp, since the rejected file gave none
    // to replace it.
    EXPECT_EQ(level, 2u);

    // A failed reload does not stand in the way of the next one: the corrected file is read
    // through the same session and raises the count to one.
    std::ofstream(path_) << "127.0.0.1|0|1\n";
    EXPECT_EQ(reload(), kOk);
    EXPECT_EQ(list_->GetReloadCount(), 1u);
}

}  // namespace
