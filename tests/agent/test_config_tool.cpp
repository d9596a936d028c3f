// tarvo-config: its command line, its tables, and the program against a running agent.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "agent/ConfigTool.h"
#include "tests/agent/AgentProcess.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/support/ChildProcess.h"

namespace {

// One command and one error string serve for all the calls, and each check reads what the latest
// parse left in them. A text argument goes to text, a numeric one to number.
TEST(ConfigToolArguments, CommandsOptionsAndMistakes) {
    ConfigToolCommand command;
    std::string error;
    ASSERT_TRUE(
        ParseConfigToolArguments({"--port", "4000", "summary", "\\\\.\\scsi0:"}, command, error))
        << error;
    EXPECT_EQ(command.port, 4000);
    EXPECT_EQ(command.operation, kQueryControllerSummary);
    EXPECT_EQ(command.text, "\\\\.\\scsi0:");
    ASSERT_TRUE(ParseConfigToolArguments({"set-binary-logging", "1"}, command, error));
    EXPECT_EQ(command.number, 1u);
    // The option has no field of its own: for shutdown it is stored as the number 1.
    ASSERT_TRUE(ParseConfigToolArguments({"shutdown", "--interactive"}, command, error));
    EXPECT_EQ(command.number, 1u);
    ASSERT_TRUE(ParseConfigToolArguments({"version", "--help"}, command, error));
    EXPECT_TRUE(command.help);

    // Each row breaks one rule, and its text must match in full. The port 0 is a number but lies
    // outside 1 to 65535, and --host fails because the list ends where its value should be.
    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"summary"}, "summary needs one argument"},
        {{"version", "now"}, "version takes no argument"},
        {{"set-binary-logging", "x"}, "set-binary-logging needs a number"},
        {{"--port", "0", "version"}, "--port needs a port number of 1 to 65535"},
        {{"--host"}, "--host needs a value"},
    };
    for (const auto& [arguments, text] : wrong) {
        EXPECT_FALSE(ParseConfigToolArguments(arguments, command, error)) << text;
        EXPECT_EQ(error, text);
    }
}

TEST(ConfigToolOutput, TablesAlignTheirColumns) {
    // A column is as wide as its longest cell and two spaces part the columns: station.example.com
    // has 19 characters, so the second column starts after 21. The last column is not padded, so
    // its rows end right after 2 and 10.
    EXPECT_EQ(FormatTable({"Host", "Connections"}, {{"station.example.com", "2"}, {"a", "10"}}),
              "Host                 Connections\n"
              "-------------------  -----------\n"
              "station.example.com  2\n"
              "a                    10\n");
    ClientInfoList clients;
    EXPECT_EQ(FormatClients(clients), "No clients are connected.\n");
    ControllerSummaryList none;
    EXPECT_EQ(FormatControllerSummaries(none), "No controllers.\n");

    ControllerSummary summary;
    summary.controllerName = "\\\\.\\scsi0:";
    summary.boardModel = "Tarvo";
    summary.alarmEnabled = 1;
    PhysicalDeviceSummary device;
    device.channel = 1;
    device.targetId = 4;
    device.vendorId = "HALVEX";
    device.virtualDiskNames = {"Disk 0", "Disk 1"};
    summary.physicalDevices.push_back(device);
    const std::string text = FormatControllerSummary(summary);
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(text.rfind("Controller \\\\.\\scsi0:\n  Board model          Tarvo\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("  Alarm enabled        yes\n"), std::string::npos) << text;
    // The line break in front ties the match to the start of a row, where the channel stands.
    EXPECT_NE(text.find("\n1        4       HALVEX"), std::string::npos) << text;
    EXPECT_NE(text.find("Disk 0, Disk 1\n"), std::string::npos) << text;
}

// Runs tarvo-config with `arguments`; its output lines and exit code.
struct ToolRun {
    std::vector<std::string> lines;
    // Stays -1 when the program could not be started, which none of the expected exit codes
    // equals.
    int exitCode = -1;
};

// Starts a new process for each call, with the output read through a pipe and the errors sent to a
// file that the caller reads afterwards.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& errorFile) {
    ChildProcess tool;
    std::vector<std::string> all = {TARVO_CONFIG_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ChildProcess::Options options;
    options.pipeOutput = true;
    options.errorFile = errorFile;
    ToolRun run;
    if (!tool.Start(all, options)) {
        return run;
    }
    // The program prints no empty line: an empty one is the end of its output.
    for (std::string line = tool.ReadLine(); !line.empty(); line = tool.ReadLine()) {
        run.lines.push_back(line);
    }
    // The wait comes after the output has been read to its end; a program blocked on a full pipe
    // would never exit.
    tool.WaitFor(std::chrono::seconds(30));
    run.exitCode = tool.ExitCode();
    return run;
}

TEST(ConfigToolProgram, RunsEachOperationAgainstTheAgent) {
    AgentProcess agent;
    ASSERT_TRUE(agent.Start({"--no-client-list"})) << agent.Log();
    const std::string port = std::to_string(agent.Port());
    const std::string errors = agent.Directory() + "/tool.err";
    // Takes the arguments by value because it puts the port in front of them, which leaves the
    // caller's list as it was.
    auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--port", port});
        return RunTool(arguments, errors);
    };
    auto errorText = [&] {
        std::ifstream in(errors);
        std::string line;
        std::getline(in, line);
        return line;
    };

    ToolRun version = run({"version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.lines, std::vector<std::string>{"V2_2-016"});
    EXPECT_EQ(run({"summaries"}).lines, std::vector<std::string>{"No controllers."});
    EXPECT_EQ(run({"clients"}).lines, std::vector<std::string>{"No clients are connected."});
    // The two commands are separate processes, so the 1 read back must have been kept by the
    // agent.
    EXPECT_EQ(run({"set-binary-logging", "1"}).exitCode, 0);
    EXPECT_EQ(run({"get-binary-logging"}).lines, std::vector<std::string>{"Binary logging: 1"});
    EXPECT_EQ(run({"reload"}).exitCode, 0);
    EXPECT_EQ(run({"silence-alarms"}).exitCode, 0);
    EXPECT_EQ(run({"broadcast", "maintenance at noon"}).exitCode, 0);

    // Exit code 1 stands for an operation that failed, at the agent or for lack of one, and 2 for
    // a command line that could not be understood. The second needs no port, as it fails before an
    // agent is asked.
    ToolRun missing = run({"summary", "\\\\.\\scsi7:"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(errorText(), "tarvo-config: Specified controller not found");
    EXPECT_EQ(RunTool({"frobnicate"}, errors).exitCode, 2);
    EXPECT_EQ(errorText(), "tarvo-config: unknown command frobnicate");

    // Has to come after the other operations, as it ends the agent; the version query that follows
    // relies on the agent's exit having been waited for.
    EXPECT_EQ(run({"shutdown"}).lines, std::vector<std::string>{"The agent has shut down."});
    EXPECT_EQ(agent.WaitForExit(), 0);
    ToolRun gone = run({"version"});
    EXPECT_EQ(gone.exitCode, 1) << "no agent to ask";
    EXPECT_FALSE(errorText().empty());
}

TEST(ConfigToolProgram, ShowsClientsAndTheReloadsFailure) {
    AgentProcess agent;
    const std::string list = agent.WriteFile("clients", "127.0.0.1|0|2\n");
    ASSERT_TRUE(agent.Start({"--client-list", list})) << agent.Log();
    const std::string port = std::to_string(agent.Port());
    const std::string errors = agent.Directory() + "/tool.err";

    // The open session is what puts a client in the agent's list, so this object has to live until
    // the tool has asked for it.
    AgentTestClient applet(agent.Port(), "alice@console");
    ASSERT_EQ(applet.OpenSession(21, 12), ErrorFields{});
    const ToolRun clients = RunTool({"--port", port, "clients"}, errors);
    // Three lines are the heading, the dashes and the one client, whose row is therefore at index
    // 2.
    ASSERT_EQ(clients.lines.size(), 3u);
    EXPECT_EQ(clients.lines[0].rfind("Host", 0), 0u);
    EXPECT_NE(clients.lines[2].find("alice@console"), std::string::npos) << clients.lines[2];

    // Rewrites the list under the running agent. The second field goes from 0 to 9, a notification
    // scheme the agent does not know, so the reload is refused with the client and line named.
    agent.WriteFile("clients", "127.0.0.1|9|2\n");
    EXPECT_EQ(RunTool({"--port", port, "reload"}, errors).exitCode, 1);
    std::ifstream in(errors);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line,
              "tarvo-config: Invalid parameter specified for client 127.0.0.1 entry on line 1. "
              "Unknown notification scheme specified.");
    // A refused reload does not bring the agent down: it still stops in the normal way.
    EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace
