/*
 * Checks how the agent's command line becomes an AgentOptions object or an error text. Separate
 * tests cover the accepted values, the defaults, the limits and the refused input, and the last
 * one covers the fallback of the service port lookup. Several tests parse repeatedly into one
 * object and depend on each successful parse starting again from the defaults. Some limits are
 * also checked against each other, so a value that is fine alone can be refused in combination.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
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
    // Port 0 is a real value and differs from no port at all: an empty optional would not compare
    // equal to 0.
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

    // Parses nothing into the object filled above. The port must become empty and the log mode
    // must go from 3 back to 2, so nothing may carry over from the earlier parse.
    ASSERT_TRUE(ParseAgentOptions({}, options, error));
    EXPECT_FALSE(options.port.has_value());
    EXPECT_EQ(options.logMode, 2u) << "standard error by default";
    EXPECT_FALSE(options.noClientList);
}

TEST(AgentOptions, LimitsDefaultToTheManagersAndCanEachBeSet) {
    AgentOptions options;
    std::string error;
    ASSERT_TRUE(ParseAgentOptions({}, options, error));
    EXPECT_EQ(options.limits.maxConnections, 512u);
    EXPECT_EQ(options.limits.maxConnectionsPerPeer, 256u);
    EXPECT_EQ(options.limits.helloFrameLimit, 65536u);
    EXPECT_EQ(options.limits.stallTimeout, std::chrono::seconds(30));
    EXPECT_EQ(options.limits.clientIdLimit, 4096u);

    // Several values sit on the edge of their range, such as 16777216 and 86400. The client id
    // limit has to come down along with the higher connection count: 2000 connections at 512 bytes
    // make 1,024,000, while 1000 at the default 4096 make 4,096,000, which the refusal test
    // expects to fail.
    ASSERT_TRUE(ParseAgentOptions(
        {"--max-connections", "2000", "--max-connections-per-peer", "1", "--hello-frame-limit",
         "16777216", "--stall-timeout", "86400", "--max-client-id", "512"},
        options, error))
        << error;
    EXPECT_EQ(options.limits.maxConnections, 2000u);
    EXPECT_EQ(options.limits.maxConnectionsPerPeer, 1u);
    EXPECT_EQ(options.limits.helloFrameLimit, 16777216u);
    EXPECT_EQ(options.limits.stallTimeout, std::chrono::hours(24));
    EXPECT_EQ(options.limits.clientIdLimit, 512u);

    EXPECT_FALSE(ParseAgentOptions({"--stall-timeout", "0"}, options, error));
    EXPECT_EQ(error, "--stall-timeout needs 1 to 86400 seconds");
}

TEST(AgentOptions, PerPeerLimitsOfTheAgentCanEachBeSet) {
    // One row per option. The limits differ in type, so each row carries a function that reads its
    // field and widens it to 64 bits for one common comparison.
    struct Case {
        std::vector<std::string> arguments;
        std::function<std::uint64_t(const AgentConnectionLimits&)> field;
        std::uint64_t byDefault;
        std::uint64_t set;
    };
    using Limits = AgentConnectionLimits;
    // Durations are compared in milliseconds though the options take seconds, so "7" for the frame
    // timeout is expected as 7000.
    auto ms = [](std::chrono::milliseconds value) {
        return static_cast<std::uint64_t>(value.count());
    };
    // 4294967295 is the largest 32-bit value and must come through uncut. The shifted defaults are
    // byte counts in MiB: 128u << 20 is 134,217,728.
    const std::vector<Case> cases = {
        {{"--max-unlisted-connections", "5"}, [](const Limits& l) { return l.maxUnlisted; }, 32, 5},
        {{"--frame-timeout", "7"},
         [&](const Limits& l) { return ms(l.frameTimeout); },
         120000,
         7000},
        {{"--unfinished-frames-limit", "4294967295"},
         [](const Limits& l) { return l.unfinishedFrames; },
         128u << 20,
         4294967295u},
        {{"--unfinished-frames-per-peer", "65536"},
         [](const Limits& l) { return l.unfinishedFramesPerPeer; },
         32u << 20,
         65536},
        {{"--max-receivers", "9"}, [](const Limits& l) { return l.maxReceivers; }, 256, 9},
        {{"--max-receivers-per-peer", "2"},
         [](const Limits& l) { return l.maxReceiversPerPeer; },
         32,
         2},
        {{"--password-delay-cap", "3"},
         [&](const Limits& l) { return ms(l.passwordDelayCap); },
         8000,
         3000},
        {{"--max-discovery-per-peer", "6"},
         [](const Limits& l) { return l.maxDiscoveryPerPeer; },
         4,
         6},
        {{"--discovery-idle-timeout", "11"},
         [&](const Limits& l) { return ms(l.discoveryIdleTimeout); },
         60000,
         11000},
    };
    for (const Case& c : cases) {
        AgentOptions options;
        std::string error;
        // An empty parse comes first to show the default, then the option alone must change the
        // field. Zero is refused for every option in the table.
        ASSERT_TRUE(ParseAgentOptions({}, options, error));
        EXPECT_EQ(c.field(options.limits), c.byDefault) << c.arguments[0];
        ASSERT_TRUE(ParseAgentOptions(c.arguments, options, error)) << error;
        EXPECT_EQ(c.field(options.limits), c.set) << c.arguments[0];
        EXPECT_FALSE(ParseAgentOptions({c.arguments[0], "0"}, options, error)) << c.arguments[0];
    }
}

TEST(AgentOptions, RefusesWhatItCannotUse) {
    // Many rows lie one step outside a range: 65536 for a port, 4 for the log mode, 86401 for the
    // stall timeout. Others are valid alone but clash, such as a client list together with
    // --no-client-list. A client id limit equal to the hello frame limit, 2048 and 2048, fails
    // too, since it must be strictly below.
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
        {"--set-password"},  // nowhere to write it
        {"--set-password", "Secret123", "--password-file", "f"},
        {"--client-list", "c", "--no-client-list"},
        {"--port-file", ""},
        {"--max-connections", "0"},
        {"--max-connections", "100001"},
        {"--max-connections-per-peer", "x"},
        {"--hello-frame-limit", "1023"},
        {"--hello-frame-limit", "16777217"},
        {"--hello-frame-limit", "99999999999"},
        {"--stall-timeout", "0"},
        {"--stall-timeout", "86401"},
        {"--stall-timeout"},
        {"--max-client-id", "0"},
        {"--max-client-id", "65536"},  // not below the default hello frame limit
        {"--hello-frame-limit", "2048", "--max-client-id", "2048"},
        // The list of every connection's client id would no longer fit into a reply.
        {"--max-connections", "1000"},
        {"--max-connections", "1", "--max-client-id", "4000000"},
    };
    for (const auto& arguments : cases) {
        // Fresh objects for each row, so an error text left by an earlier row cannot satisfy the
        // check that it is not empty.
        AgentOptions options;
        std::string error;
        EXPECT_FALSE(ParseAgentOptions(arguments, options, error))
            << arguments[0] << " " << (arguments.size() > 1 ? arguments[1] : "");
        EXPECT_FALSE(error.empty());
    }
}

TEST(AgentOptions, ServiceMissingFromTheDatabaseFallsBack) {
    // The second argument is the port returned when the name is unknown. The test needs a name
    // that the host's services database does not contain.
    EXPECT_EQ(LookUpServicePort("tarvo-no-such-service", 4991), 4991);
}

}  // namespace
