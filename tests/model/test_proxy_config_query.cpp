// A configuration utility's requests through the agent proxy, against the fake agent
// (--records): the summaries, the settings, the version and the list of connected clients, with
// the inputs and outputs they need.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/MOClientSocket.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOMessageKind.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/ConfigUtilityRecords.h"
#include "model/MOAgentConnector.h"
#include "model/MOSocketAgentProxy.h"
#include "tests/model/FakeAgentProcess.h"
#include "tests/model/RecordAgent.h"
#include "tests/model/StatusText.h"

namespace {

// Sends configuration requests through an agent proxy opened as a configuration session and checks
// three things: the output, the error text and the agent's log of queries. Every request goes
// through one call that takes an operation code, an optional input and an optional output, and
// each operation uses its own fields of the two. The log separates requests refused on the client
// side, which leave no line, from those that fail after the agent has answered.
constexpr char kLoopback[] = "127.0.0.1";

class ConfigQueryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CMOStatus status;
        StartLocalManager(manager, status);
        ASSERT_TRUE(status.IsOk()) << ErrorText(status);
        // The marker takes the place of a user's identity and the last argument selects the
        // session type. No password callback is given.
        utility = connector.ConnectAgent(kLoopback, CMOSocketObjectManager::kConfigUtilityMarker,
                                         agent.Port(), status, false, {},
                                         CMOSocketAgentProxy::kConfigurationSession);
        ASSERT_NE(utility, nullptr) << ErrorText(status);
    }

    // Declared first, so the agent is running before the connection is made in SetUp and is
    // destroyed after the proxy that uses it.
    FakeAgentProcess agent{{"--records"}};
    CMOSocketObjectManager manager;
    CMOAgentConnector connector{manager};
    std::unique_ptr<CMOSocketAgentProxy> utility;
};

TEST_F(ConfigQueryTest, ControllerSummariesNeedAnAnnouncedNameAndAnOutput) {
    CMOStatus status;
    ControllerSummary summary;
    ConfigureQueryOutput output;
    // The output holds pointers to storage owned by the caller. The proxy fills what they point
    // at, so the target must live through the call.
    output.summary = &summary;
    ConfigureQueryInput input;
    input.text = "scsi0";
    utility->AgentConfigureAndQuery(kQueryControllerSummary, &input, &output, status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(summary, RecordAgent::Summary());

    ControllerSummaryList all;
    output.summaries = &all;
    // Asks for all controllers and therefore works without an input.
    utility->AgentConfigureAndQuery(kQueryAllControllerSummary, nullptr, &output, status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(all.count, 1u);
    ASSERT_EQ(all.summaries.size(), 1u);
    EXPECT_EQ(all.summaries.front(), RecordAgent::Summary());

    // Refused before anything is sent.
    utility->AgentConfigureAndQuery(kQueryControllerSummary, nullptr, &output, status);
    EXPECT_EQ(ErrorText(status),
              "Input parameter for Controller Summary operation was not specified");
    status.Clear();
    // This name was not announced by the agent. The proxy refuses it by itself, as no line for
    // scsi9 appears in the log.
    input.text = "scsi9";
    utility->AgentConfigureAndQuery(kQueryControllerSummary, &input, &output, status);
    EXPECT_EQ(ErrorText(status), "Specified controller not found");
    status.Clear();
    // Found missing only after the exchange.
    input.text = "scsi0";
    utility->AgentConfigureAndQuery(kQueryControllerSummary, &input, nullptr, status);
    EXPECT_EQ(ErrorText(status),
              "Output parameter for Controller Summary operation was not specified");
    status.Clear();
    utility->AgentConfigureAndQuery(kQueryAllControllerSummary, nullptr, nullptr, status);
    EXPECT_EQ(ErrorText(status),
              "Output parameter for All Controller Summary operation was not specified");

    // Four lines for six calls: the two complete ones and the two without an output. The missing
    // input and the unknown name never reached the agent.
    EXPECT_EQ(agent.LogLines("query "),
              (std::vector<std::string>{"query 1 scsi0", "query 2", "query 1 scsi0", "query 2"}));
}

TEST_F(ConfigQueryTest, SettingsMessagesAndTheVersion) {
    CMOStatus status;
    ConfigureQueryInput input;
    // An input object is passed, but its number was not set, which counts as missing just like a
    // null input. The same holds for the text in the next request.
    utility->AgentConfigureAndQuery(kSetBinaryLogging, &input, nullptr, status);
    EXPECT_EQ(ErrorText(status),
              "Input parameter for Modify Binary Logging Setting operation was not specified");
    status.Clear();
    utility->AgentConfigureAndQuery(kBroadcastClientMessage, &input, nullptr, status);
    EXPECT_EQ(ErrorText(status),
              "Input parameter for Client Message Update, String for message was not specified");
    status.Clear();

    input.number = 1;
    utility->AgentConfigureAndQuery(kSetBinaryLogging, &input, nullptr, status);
    // Starts at a value the agent does not send, so the 1 below must come from the answer and
    // reflects the setting made just before.
    int32_t setting = -1;
    ConfigureQueryOutput output;
    output.setting = &setting;
    utility->AgentConfigureAndQuery(kGetBinaryLogging, nullptr, &output, status);
    EXPECT_EQ(setting, 1);
    // The number from before is still set in the same input. The broadcast uses the text alone, as
    // its log line shows.
    input.text = "Maintenance at noon";
    utility->AgentConfigureAndQuery(kBroadcastClientMessage, &input, nullptr, status);
    std::string version;
    output.text = &version;
    utility->AgentConfigureAndQuery(kGetAgentVersion, nullptr, &output, status);
    EXPECT_EQ(version, RecordAgent::kVersion);
    utility->AgentConfigureAndQuery(kReloadClientList, nullptr, nullptr, status);
    utility->AgentConfigureAndQuery(kSilenceAllAlarms, nullptr, nullptr, status);
    // With no input, the shutdown request carries 0. The fake agent goes on answering, which the
    // queries below depend on.
    utility->AgentConfigureAndQuery(kShutdownAgent, nullptr, nullptr, status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);

    utility->AgentConfigureAndQuery(kGetAgentVersion, nullptr, nullptr, status);
    EXPECT_EQ(ErrorText(status), "Output parameter for Agent Version operation was not specified");
    status.Clear();
    utility->AgentConfigureAndQuery(kGetBinaryLogging, nullptr, nullptr, status);
    EXPECT_EQ(ErrorText(status),
              "Output parameter for Modify Binary Logging Setting operation was not specified");
    status.Clear();
    // The proxy does not filter unknown codes beforehand: 11 is sent and logged, and the error
    // follows.
    utility->AgentConfigureAndQuery(11, nullptr, nullptr, status);
    EXPECT_EQ(ErrorText(status), "Unknown or unsupported configuration operation specified");

    // The two calls without a number or a text are absent, while the version and setting queries
    // without an output appear a second time.
    EXPECT_EQ(agent.LogLines("query "),
              (std::vector<std::string>{"query 5 1", "query 6", "query 9 Maintenance at noon",
                                        "query 10", "query 3", "query 7", "query 4 0", "query 10",
                                        "query 6", "query 11"}));
}

TEST_F(ConfigQueryTest, CurrentClientsLeaveOutTheUtilityItself) {
    CMOStatus status;
    // Another client, connected as this process's single agent proxy cannot be twice.
    CMOClientSocket other(kLoopback, agent.Port(), status);
    // This client speaks the protocol directly over a socket and has no proxy behind it.
    other.Connect(status);
    // An empty reference serves as both sender and target, since a greeting is not addressed to a
    // particular object.
    const CMOObjectReference anyone;
    auto hello = std::make_unique<CMOMessage>(anyone, anyone, MOMessageKind::ManagerHello);
    hello->OutStream().WriteString("login@computer");
    // Waits for the reply, so the agent has dealt with the greeting before the client list is
    // requested.
    other.SendReceive(hello, status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    ClientInfoList clients;
    ConfigureQueryOutput output;
    output.clients = &clients;
    utility->AgentConfigureAndQuery(kGetCurrentClients, nullptr, &output, status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    // Two clients are connected, the utility and the socket above. The count of 1 and the identity
    // show that the utility is the one left out.
    ASSERT_EQ(clients.count, 1u);
    ASSERT_EQ(clients.clients.size(), 1u);
    EXPECT_EQ(clients.clients.front().clientIdentity, "login@computer");

    utility->AgentConfigureAndQuery(kGetCurrentClients, nullptr, nullptr, status);
    EXPECT_EQ(ErrorText(status),
              "ClientInfoList structure not specified for GetCurrentClients operation");
}

}  // namespace
