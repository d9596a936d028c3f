// tarvo-agent against a board that hangs and input files that are no regular files: the start
// never waits without bound, and a stop signal always ends the agent.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/AgentOptions.h"
#include "tests/agent/AgentProcess.h"
#include "tests/platform/board/BoardDaemon.h"
#include "tests/platform/passthrough/HungBoard.h"
#include "tests/support/TestFifo.h"

namespace {

// Whether the agent's log comes to hold `text` within a generous deadline.
bool LogComesToHold(const AgentProcess& agent, const std::string& text) {
    // The steady clock keeps the deadline right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (agent.Log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A hung board shows itself in two ways, and each has its own log line: with its queue full the
// connection is not taken, otherwise it is taken and no answer follows. The agent must come up
// without the board in both.
TEST(AgentStart, GoesOnWithoutABoardThatHangs) {
    struct Case {
        bool fullQueue;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {true, "/scsi0.sock took no connection within 1 second; it is not used."},
        {false, "/scsi0.sock did not answer within 1 second; its connections are closed."},
    };
    for (const Case& c : cases) {
        AgentProcess agent;
        // Set up before the agent starts, because the agent looks for boards during its start.
        CHungBoard board(agent.BoardDirectory());
        if (c.fullQueue) {
            board.FillQueue();
        }
        ASSERT_TRUE(agent.Start({"--no-client-list", "--board-timeout", "1"})) << agent.Log();
        const std::string log = agent.Log();
        // The logged part begins with the socket's name, so it joins onto the directory to give
        // the full path.
        EXPECT_NE(log.find("The board at " + agent.BoardDirectory() + c.logged), std::string::npos)
            << log;
        EXPECT_NE(log.find("No supported controllers were found."), std::string::npos) << log;
        EXPECT_EQ(agent.Stop(), 0) << agent.Log();
    }
}

TEST(AgentStart, StopSignalEndsAStartThatWaitsForTheBoard) {
    AgentProcess agent;
    CHungBoard board(agent.BoardDirectory());
    board.FillQueue();
    // Launch and not Start, as this agent is not meant to come up. 3600 seconds is the longest
    // time-out the option takes, so only the signal can end the wait within the test.
    ASSERT_TRUE(agent.Launch({"--no-client-list", "--board-timeout", "3600"}));
    // The signal has to fall into the search for controllers; sent earlier, it would not meet the
    // wait for the board.
    ASSERT_TRUE(LogComesToHold(agent, "Searching for supported controllers.")) << agent.Log();
    agent.Signal(SIGTERM);
    // A start cut short ends with 1, where stopping an agent that is up gives 0.
    EXPECT_EQ(agent.WaitForExit(), 1) << agent.Log();
    EXPECT_NE(agent.Log().find("stopped by a signal during the start"), std::string::npos);
}

// Lets a stopped process go on again, whatever the test's way out.
struct Resumed {
    pid_t pid;
    ~Resumed() { ::kill(pid, SIGCONT); }
};

TEST(AgentStop, EndsWhenItsBoardHangsUnderIt) {
    AgentProcess agent;
    CBoardDaemon board;
    std::filesystem::permissions(agent.BoardDirectory(), std::filesystem::perms::owner_all);
    std::string error;
    ASSERT_TRUE(board.Start(agent.BoardDirectory(), 0, {"--config", TARVO_DEMO_BOARD}, error))
        << error;
    ASSERT_TRUE(agent.Start({"--no-client-list", "--board-timeout", "1"})) << agent.Log();
    // Without a controller found, the agent would have no board to wait on and the stop would
    // prove nothing.
    ASSERT_NE(agent.Log().find("Found 1 supported controller(s)."), std::string::npos);
    // Stopped, the board's sockets still take connections and nothing answers: the agent's
    // event wait on it has no time-out of its own.
    ASSERT_EQ(::kill(board.Pid(), SIGSTOP), 0);
    // Declared after the board and the agent, so it is destroyed before them: the board's process
    // runs again by the time their destructors deal with it. A stopped process acts on a SIGTERM
    // only once it is continued.
    const Resumed resumed{board.Pid()};
    // Whether the stop has to give up on the board, and log it, depends on whether an exchange
    // with it was under way when the stop came; either way the agent ends in order.
    EXPECT_EQ(agent.Stop(), 0) << agent.Log();
}

TEST(AgentStart, RefusesInputFilesThatAreNotRegularAtOnce) {
    struct Case {
        std::string option;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"--password-file", "cannot open the password file FIFO: not a regular file"},
        {"--client-list",
         "client list FIFO: Unable to open client file for reading. It is not a regular file."},
        {"--snmp-community-file", "cannot open the community file FIFO: not a regular file"},
    };
    for (const Case& c : cases) {
        AgentProcess agent;
        const std::string fifo = agent.Directory() + "/fifo";
        // Opening a FIFO for reading normally blocks until a writer comes, and none ever does
        // here, so an agent that simply opened the file would hang.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> arguments = {c.option, fifo};
        // The client list is turned off except where it is the file under test.
        if (c.option != "--client-list") {
            arguments.push_back("--no-client-list");
        }
        ASSERT_TRUE(agent.Launch(arguments));
        EXPECT_EQ(agent.WaitForExit(), 1) << c.option;
        std::string logged = c.logged;
        // The path is known only at run time, so FIFO marks its place in the expected text. Each
        // case must contain that word: without it, find gives npos and replace throws.
        logged.replace(logged.find("FIFO"), 4, fifo);
        EXPECT_NE(agent.Log().find(logged), std::string::npos) << agent.Log();
    }
}

TEST(AgentPasswordFile, HoldsExactlyTheStageOneFormAndOneLineEnd) {
    const std::string digits(64, 'a');
    struct Case {
        std::string text;
        bool accepted;
    };
    // The form is 64 lower-case digits, then nothing, "\n" or "\r\n". The refused cases each miss
    // it by a little: a second line end, a lone "\r", a trailing space, 63 digits, 65 digits,
    // capitals, an empty file.
    const std::vector<Case> cases = {
        {digits, true},
        {digits + "\n", true},
        {digits + "\r\n", true},
        {digits + "\n\n", false},
        {digits + "\n\n\n\nanything", false},
        {digits + "\nx", false},
        {digits + "\r", false},
        {digits + " ", false},
        {digits.substr(1), false},
        {digits + "a", false},
        {std::string(64, 'A'), false},
        {"", false},
    };
    // The process number keeps test runs that go on side by side from writing the same file.
    const std::string path = testing::TempDir() + "/password-" + std::to_string(::getpid());
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before it is read back.
        std::ofstream(path, std::ios::trunc) << c.text;
        ::chmod(path.c_str(), 0600);
        // A marker that shows whether a refusal wrote to the output; it must leave the caller's
        // value alone.
        std::string stage1 = "untouched";
        std::string error;
        EXPECT_EQ(ReadPasswordFile(path, stage1, error), c.accepted) << c.text << ": " << error;
        if (c.accepted) {
            EXPECT_EQ(stage1, digits);
        } else {
            EXPECT_EQ(stage1, "untouched");
            EXPECT_NE(error.find("at most one line end"), std::string::npos) << error;
            // The message must not quote the file's content, so even the first eight digits may
            // not appear in it.
            EXPECT_EQ(error.find(digits.substr(0, 8)), std::string::npos) << error;
        }
    }
    ::unlink(path.c_str());
}

TEST(AgentPrivateFiles, AFifoADeviceOrADirectoryIsRefusedAtOnce) {
    TestFifo fifo;
    // Each would trap a careless reader in its own way: the FIFO blocks on opening, /dev/zero
    // never comes to an end, and a directory opens but cannot be read as a file.
    for (const std::string& path : {fifo.Path(), std::string("/dev/zero"), testing::TempDir()}) {
        std::string password;
        std::string community;
        std::string passwordError;
        std::string communityError;
        // Both readers run inside the timed call, so one that blocks fails the test instead of
        // hanging it.
        ASSERT_TRUE(fifo.ReturnsAtOnce([&] {
            EXPECT_FALSE(ReadPasswordFile(path, password, passwordError));
            EXPECT_FALSE(ReadCommunityFile(path, community, communityError));
        })) << path;
        EXPECT_NE(passwordError.find("not a regular file"), std::string::npos) << passwordError;
        EXPECT_NE(communityError.find("not a regular file"), std::string::npos) << communityError;
    }
}

TEST(AgentOptionsBoardTimeout, TakesOneToThreeThousandSixHundredSeconds) {
    AgentOptions options;
    std::string error;
    ASSERT_TRUE(ParseAgentOptions({"--board-timeout", "5"}, options, error)) << error;
    EXPECT_EQ(options.boardTimeoutSeconds, 5u);
    // Parses into the same object that just held 5, so an absent option has to clear the earlier
    // value.
    ASSERT_TRUE(ParseAgentOptions({}, options, error));
    EXPECT_FALSE(options.boardTimeoutSeconds.has_value());
    // 0 and 3601 lie just outside the range, and "1s" starts with a valid number, so the whole
    // text has to be checked.
    for (const char* bad : {"0", "3601", "-1", "1s", ""}) {
        EXPECT_FALSE(ParseAgentOptions({"--board-timeout", bad}, options, error)) << bad;
    }
}

}  // namespace
