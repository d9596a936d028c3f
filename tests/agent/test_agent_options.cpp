#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/AgentOptions.h"

namespace {

TEST(AgentOptions, ReadsEveryOption) {
    AgentOptions options;
    std::string error;
    ASSERT_TRUE(ParseAgentOptions({"--port",           "0",      "--port-file",           "/tmp/p",
                                   "--client-list",    "c",      "--password-file",       "pw",
                                   "--log-mode",       "3",      "--binary-logging",      "1",
                                   "--board-dir",      "/tmp/b", "--config-marker",       "Utility",
                                   "--snmp-port",      "1162",   "--event-port",          "7000",
                                   "--discovery-port", "0",      "--snmp-community-file", "cf"},
                                  options, error))
        << error;
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.portFile, "/tmp/p");
    EXPECT_EQ(options.clientListFile, "c");
    EXPECT_EQ(options.passwordFile, "pw");
    EXPECT_EQ(options.logMode, 3u);
    EXPECT_EQ(options.binaryLogging, 1u);
    EXPECT_EQ(options.boardDirectory, "/tmp/b");
    EXPECT_EQ(options.configurationMarker, "Utility");
    EXPECT_EQ(options.snmpPort, 1162);
    EXPECT_EQ(options.eventPort, 7000);
    EXPECT_EQ(options.discoveryPort, 0);
    EXPECT_EQ(options.snmpCommunityFile, "cf");

    ASSERT_TRUE(ParseAgentOptions({}, options, error));
    EXPECT_FALSE(options.port.has_value());
    EXPECT_EQ(options.logMode, 2u) << "standard error by default";
    EXPECT_FALSE(options.noClientList);
}

TEST(AgentOptions, RefusesWhatItCannotUse) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "4991x"},
        {"--event-port", "70000"},
        {"--discovery-port"},
        {"--log-mode", "4"},
        {"--binary-logging", "2"},
        {"--password", "secret"},
        {"--client-list", "c", "--no-client-list"},
        {"--port-file", ""},
    };
    for (const auto& arguments : cases) {
        AgentOptions options;
        std::string error;
        EXPECT_FALSE(ParseAgentOptions(arguments, options, error)) << arguments[0];
        EXPECT_FALSE(error.empty());
    }
}

TEST(AgentOptions, ServiceMissingFromTheDatabaseFallsBack) {
    EXPECT_EQ(LookUpServicePort("tarvo-no-such-service", 4991), 4991);
}

}  // namespace
