// tarvo-agent as a process, and clients of it over loopback.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/AgentOptions.h"
#include "framework/MOClientPassword.h"
#include "framework/MOPasswordDigest.h"
#include "framework/MOPasswordToken.h"
#include "framework/MOSocketObjectManager.h"
#include "model/MOSocketAgentProxy.h"
#include "tests/agent/AgentProcess.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/support/ChildProcess.h"

namespace {

// The client identity the agent admits to configuration-only sessions; "tester@testhost" and an
// empty identity are refused one.
constexpr char kMarker[] = "TarvoConfigQuery";
// Default fields mean success. Comparing all the fields with this value also catches an unexpected
// error text.
const ErrorFields kOk{};
// The answer to a client without a session or without an access level. The first number is the
// category; 7 marks refusals over access.
const ErrorFields kNoAccess{7, 8, "The client does not have access to this server"};

// The refusal of a configuration-only session to `clientId`; the peer's host name is whatever
// the host's reverse lookup of the loopback address gives.
::testing::AssertionResult IsNotConfigClientText(const ErrorFields& fields,
                                                 const std::string& clientId) {
    // The strict length comparison keeps head and tail from overlapping and demands a host name
    // between them. With an empty client id the head has 18 characters and the tail 57, so a text
    // of 75 fails and one of 76 can pass.
    const std::string head = "Client " + clientId + " on system ";
    const std::string tail = " is not a valid client for configuration only operations.";
    const std::string& text = fields.text;
    if (fields.category == 4 && text.size() > head.size() + tail.size() &&
        text.compare(0, head.size(), head) == 0 &&
        text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << fields;
}

// Each test works with an agent process of its own, so sessions, keys and client lists do not
// carry over from one test to the next.
class AgentProgram : public ::testing::Test {
  protected:
    void StartAgent(const std::vector<std::string>& arguments) {
        // An ASSERT here leaves just this helper, not the calling test; the agent's log in the
        // message tells why the start failed.
        ASSERT_TRUE(agent_.Start(arguments)) << agent_.Log();
    }
    void TearDown() override {
        // A port of 0 means there is no agent to stop, as in tests that run just the password
        // command. Otherwise a clean exit with status 0 is part of what the test checks.
        if (agent_.Port() != 0) {
            EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
        }
    }
    std::uint16_t Port() const { return agent_.Port(); }

    // tarvo-agent --set-password --password-file `file`, fed `input` on its standard input;
    // its exit code, and its standard error in `messages`.
    int SetPassword(const std::string& file, const std::string& input, std::string& messages) {
        ChildProcess::Options options;
        options.pipeInput = true;
        // The log lies in the agent's directory; its name does not begin with ".password", so the
        // search for leftover temporary files passes over it.
        options.errorFile = agent_.Directory() + "/set-password.log";
        ChildProcess process;
        if (!process.Start({TARVO_AGENT_PROGRAM, "--set-password", "--password-file", file},
                           options)) {
            // Distinct from the exit codes 0 and 1 that the callers expect, so a failed launch
            // cannot pass for a refused password.
            return -1;
        }
        process.Write(input);
        // Ends the input, so a program that still wants a second entry sees the end of it instead
        // of waiting. The "not retyped" and empty cases depend on this.
        process.CloseInput();
        // The log is read after the program has ended, when its messages are complete.
        process.WaitFor(std::chrono::seconds(60));
        std::ifstream in(options.errorFile);
        std::stringstream text;
        text << in.rdbuf();
        messages = text.str();
        return process.ExitCode();
    }

    AgentProcess agent_;
};

TEST_F(AgentProgram, RevisionGate) {
    StartAgent({"--no-client-list"});
    struct Case {
        std::uint32_t major;
        std::uint32_t minor;
        ErrorFields expected;
    };
    // The major number decides first: 20.99 is too old (code 1) despite its high minor. Within
    // major 21 minors up to 12 are taken, and 21.13 is too new (code 2), as is 22.0. Both refusals
    // carry the same version text.
    const std::vector<Case> cases = {
        {21, 0, kOk},
        {21, 12, kOk},
        {21, 13, {10, 2, "V2_2-016"}},
        {22, 0, {10, 2, "V2_2-016"}},
        {20, 99, {10, 1, "V2_2-016"}},
        {20, 0, {10, 1, "V2_2-016"}},
    };
    for (const Case& c : cases) {
        // A new connection for each row, so that a session opened or refused before cannot
        // influence the next answer.
        AgentTestClient client(Port());
        ASSERT_TRUE(client.IsConnected());
        SessionReply session;
        EXPECT_EQ(client.OpenSession(c.major, c.minor, &session), c.expected)
            << c.major << "." << c.minor;
        if (c.expected == kOk) {
            EXPECT_EQ(CMOObjectReference(session.agentReference).GetClassName(),
                      "CMOSocketAgentServer");
            EXPECT_FALSE(session.hostName.empty());
            EXPECT_EQ(session.controllerCount, 0u);
            EXPECT_EQ(session.passwordEnabled, 0);
            // A key is handed out even though no password is in force.
            EXPECT_NE(session.key, 0u);
        }
    }
}

TEST_F(AgentProgram, EmptyIdentityCannotOpenASession) {
    StartAgent({"--no-client-list"});
    AgentTestClient client(Port(), "");
    ASSERT_TRUE(client.IsConnected());
    // The two kinds of session refuse an empty identity differently: the normal one asks for a
    // username, the configuration one reports that the client is not valid, with the empty id in
    // its text.
    const ErrorFields username{
        4, 0, "A username must be specified to perform operations on this server."};
    EXPECT_EQ(client.OpenSession(21, 12), username);
    EXPECT_TRUE(IsNotConfigClientText(
        client.OpenSession(4, 4, nullptr, MOMessageKind::AgentOpenConfigSession), ""));
    // Without a session the connection has no access.
    AgentTestClient named(Port());
    // This session serves to learn a valid agent reference. With it the first client addresses the
    // agent correctly, so its refusal comes from the lack of a session and not from a bad address.
    ASSERT_EQ(named.OpenSession(21, 12), kOk);
    client.SetAgentReference(named.AgentReference().GetFullName());
    std::uint32_t count = 0;
    EXPECT_EQ(client.GetControllers(count), kNoAccess);
}

TEST_F(AgentProgram, WithoutClientListEveryClientHasFullAccess) {
    StartAgent({"--no-client-list"});
    for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
        AgentTestClient client(Port(), "tester@testhost", source);
        ASSERT_EQ(client.OpenSession(21, 12), kOk) << source;
        std::uint32_t level = 0;
        EXPECT_EQ(client.GetAccessLevel(level), kOk) << source;
        EXPECT_EQ(level, 2u) << source;
        // Starts at 99 so that the 0 below must have been written by the call.
        std::uint32_t count = 99;
        EXPECT_EQ(client.GetControllers(count), kOk) << source;
        EXPECT_EQ(count, 0u);
    }
    EXPECT_NE(agent_.Log().find("No supported controllers were found."), std::string::npos);
    EXPECT_NE(agent_.Log().find("Failed to start process that sends Tcp Traps."),
              std::string::npos);
}

TEST_F(AgentProgram, ClientListDecidesByPeerAddress) {
    const std::string list = agent_.WriteFile("clients", "127.0.0.1|0|1\n127.0.0.3|0|0\n");
    StartAgent({"--client-list", list});
    struct Case {
        const char* source;
        ErrorFields expected;
        std::uint32_t level;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", kOk, 1},
        {"127.0.0.2", kNoAccess, 0},  // not listed
        {"127.0.0.3", kNoAccess, 0},  // listed with level 0
    };
    for (const Case& c : cases) {
        AgentTestClient client(Port(), "tester@testhost", c.source);
        // The session opens either way; what follows depends on the level.
        ASSERT_EQ(client.OpenSession(21, 12), kOk) << c.source;
        // A value that no row expects, so a level left unset by a refused call would show.
        std::uint32_t level = 99;
        EXPECT_EQ(client.GetAccessLevel(level), c.expected) << c.source;
        EXPECT_EQ(level, c.level) << c.source;
        // A refusal of category 7 carries a new key, as every such refusal does.
        EXPECT_EQ(client.LastStatusKey() != 0, c.level == 0) << c.source;
        std::uint32_t count = 0;
        EXPECT_EQ(client.GetControllers(count), c.expected) << c.source;
        EXPECT_EQ(client.LastStatusKey() != 0, c.level == 0) << c.source;
        // Category 7 means the client was stopped for lack of access; 4 means it got past that
        // check and the request itself, sent without a receiver, was turned down.
        EXPECT_EQ(client.Simple(MOMessageKind::AgentRegisterUpdater).category,
                  c.level == 0 ? 7u : 4u)
            << c.source;
        // An object command finds no object on an agent without controllers.
        const ErrorFields noObject{3, 0, "Framework error: 0"};
        // Clients without access get the access error and not "no object", so the level is checked
        // before the object is looked up.
        EXPECT_EQ(client.Simple(310), c.level == 0 ? kNoAccess : noObject) << c.source;
    }
}

TEST_F(AgentProgram, ClientKindGate) {
    StartAgent({"--no-client-list"});
    // A client with a normal identity and session is refused both the configuration command and a
    // configuration session. The second attempt uses the accepted revision 4.4, so its identity
    // alone can be the reason.
    AgentTestClient applet(Port());
    ASSERT_EQ(applet.OpenSession(21, 12), kOk);
    EXPECT_EQ(applet.Simple(MOMessageKind::AgentConfigureAndQuery),
              (ErrorFields{4, 0, "This client is not valid for configuration related operations"}));
    EXPECT_TRUE(IsNotConfigClientText(
        applet.OpenSession(4, 4, nullptr, MOMessageKind::AgentOpenConfigSession),
        "tester@testhost"));

    AgentTestClient utility(Port(), kMarker);
    // The marker gets past the identity check, and the revision is looked at next: 4.5 is refused,
    // 4.4 accepted. The refusal does not spoil the connection, which is used again below.
    EXPECT_EQ(utility.OpenSession(4, 5, nullptr, MOMessageKind::AgentOpenConfigSession),
              (ErrorFields{4, 0,
                           "Client version for the AgentConfigureAndQuery command doesn't match "
                           "the version supported by the server"}));
    SessionReply session;
    ASSERT_EQ(utility.OpenSession(4, 4, &session, MOMessageKind::AgentOpenConfigSession), kOk);
    EXPECT_EQ(session.controllerCount, 0u);
    std::uint32_t count = 0;
    // The separation works both ways: a configuration session cannot run normal commands, not even
    // the harmless count of controllers.
    EXPECT_EQ(utility.GetControllers(count),
              (ErrorFields{4, 0, "This client is not valid for normal operations"}));
    // Past the gate: a request without its operation number is one the agent cannot read.
    EXPECT_EQ(utility.Simple(MOMessageKind::AgentConfigureAndQuery).text,
              "Received message could not be decoded");
}

TEST_F(AgentProgram, AgentProxySignsOnAndReadsAnEmptyControllerList) {
    StartAgent({});  // the default client list: this host only, full access
    CMOStatus status;
    CMOSocketObjectManager manager;
    manager.Initialize(0, status);
    ASSERT_TRUE(status.IsOk());
    // Signs on through the client library's own proxy rather than the test client, so both real
    // ends of the protocol meet here.
    std::unique_ptr<CMOSocketAgentProxy> proxy =
        CMOSocketAgentProxy::Connect(manager, "127.0.0.1", "tester@testhost", Port(), status, true,
                                     {}, CMOSocketAgentProxy::kAppletSession);
    // Checked before the calls below dereference it; the status fields tell why the sign-on
    // failed.
    ASSERT_NE(proxy, nullptr) << FieldsOf(status);
    EXPECT_EQ(proxy->GetAccessLevel(), 2u);
    EXPECT_EQ(proxy->GetControllerCount(), 0u);
    EXPECT_TRUE(proxy->GetControllerNames().empty());
    EXPECT_FALSE(proxy->IsPasswordEnabled());
}

TEST_F(AgentProgram, DefaultClientListAdmitsOnlyThisHost) {
    StartAgent({});
    AgentTestClient local(Port(), "tester@testhost", "127.0.0.1");
    ASSERT_EQ(local.OpenSession(21, 12), kOk);
    std::uint32_t level = 0;
    EXPECT_EQ(local.GetAccessLevel(level), kOk);
    EXPECT_EQ(level, 2u);

    // Also an address of this machine, but the default list goes by the peer address and does not
    // cover all of loopback. As with an explicit list, the session opens and the commands after it
    // are refused.
    AgentTestClient other(Port(), "tester@testhost", "127.0.0.2");
    ASSERT_EQ(other.OpenSession(21, 12), kOk);
    EXPECT_EQ(other.GetAccessLevel(level), kNoAccess);
    std::uint32_t count = 0;
    EXPECT_EQ(other.GetControllers(count), kNoAccess);
}

TEST_F(AgentProgram, PasswordIsCheckedOnEveryToken) {
    // The password file holds this scrambled form, not the typed password, and the client derives
    // the same form before it validates.
    const std::string stage1 = ScramblePassword("Secret12");
    StartAgent({"--no-client-list", "--password-file", agent_.WritePasswordFile(stage1)});
    // The scrambled form is enough to validate with, so it must not turn up in the log either.
    EXPECT_EQ(agent_.Log().find(stage1), std::string::npos);

    AgentTestClient client(Port());
    SessionReply session;
    ASSERT_EQ(client.OpenSession(21, 12, &session), kOk);
    EXPECT_EQ(session.passwordEnabled, 1);

    // Sends one token made from the scrambled password and a key; next receives the key for the
    // attempt after it.
    auto validate = [&](const std::string& stage1Text, std::uint32_t key, std::uint32_t& next) {
        return client.ValidatePassword(stage1Text, key, next);
    };
    std::uint32_t next = 0;
    // Even a wrong password gets a new key in the answer, so the client can try again on the same
    // connection.
    EXPECT_EQ(validate(ScramblePassword("Wrong123"), session.key, next).code, 7u);
    EXPECT_NE(next, 0u);
    // Each attempt uses the key of the answer before it: the session's key for the first, the
    // refusal's key for this one. Success changes the key once more.
    const std::uint32_t key = next;
    EXPECT_EQ(validate(stage1, key, next), kOk);
    EXPECT_NE(next, key);
}

// The password typed twice becomes an owner-only file whose password the agent then takes.
TEST_F(AgentProgram, SetPasswordWritesAnOwnerOnlyFileTheAgentAccepts) {
    const std::string file = agent_.Directory() + "/password";
    std::string messages;
    ASSERT_EQ(SetPassword(file, "Secret123\nSecret123\n", messages), 0) << messages;
    // The messages of the program may tell what happened but must not repeat the password.
    EXPECT_EQ(messages.find("Secret123"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask 07777 takes in the set-user, set-group and sticky bits too, so the mode must be
    // exactly owner read and write.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // No temporary file is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(agent_.Directory())) {
        // rfind with position 0 finds a match just at the start of the name, so this tests for the
        // prefix ".password" and lets the file "password" itself pass.
        EXPECT_NE(entry.path().filename().string().rfind(".password", 0), 0u) << entry.path();
    }

    StartAgent({"--no-client-list", "--password-file", file});
    AgentTestClient client(Port());
    SessionReply session;
    ASSERT_EQ(client.OpenSession(21, 12, &session), kOk);
    EXPECT_EQ(session.passwordEnabled, 1);
    std::uint32_t next = 0;
    // Differs from the right password in its last character. The refusal puts a new key into next,
    // and the accepted attempt has to use that one.
    EXPECT_EQ(client.ValidatePassword(ScramblePassword("Secret124"), session.key, next).code, 7u);
    EXPECT_EQ(client.ValidatePassword(ScramblePassword("Secret123"), next, next), kOk);
}

// On a terminal the password is asked for twice with echo off: what is typed never shows.
TEST_F(AgentProgram, SetPasswordOnATerminalDoesNotEchoThePassword) {
    const std::string file = agent_.Directory() + "/password";
    int terminal = -1;
    // Gives the child a terminal as its input, output and error, which the pipes of SetPassword
    // cannot do; without one the echo could not be tested.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    // The child replaces itself with the program at once. If that fails it must leave through
    // _exit, or a second copy of the test run would go on from here.
    if (child == 0) {
        ::execl(TARVO_AGENT_PROGRAM, TARVO_AGENT_PROGRAM, "--set-password", "--password-file",
                file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // What the terminal shows until `text` appears (or the program ends, or a deadline passes).
    std::string shown;
    // Searches all that was shown since the start, not just the newest piece, so a text split over
    // two reads is still found.
    auto readUntil = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (shown.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd ready{terminal, POLLIN, 0};
            // Waits in steps of 100 ms, so the deadline is looked at again even when the program
            // shows nothing.
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            // On Linux a read from the terminal fails once the program has closed its side, so an
            // ended program stops the wait at once.
            if (got <= 0) {
                return false;
            }
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        return shown.find(text) != std::string::npos;
    };
    EXPECT_TRUE(readUntil("New agent password: ")) << shown;
    // The 9 characters and the newline, 10 bytes in all. They are sent after the prompt has
    // appeared, because input that arrives while echo is still on would be shown and fail the
    // check at the end.
    EXPECT_EQ(::write(terminal, "Secret123\n", 10), 10);
    EXPECT_TRUE(readUntil("Retype the new agent password: ")) << shown;
    EXPECT_EQ(::write(terminal, "Secret123\n", 10), 10);
    EXPECT_TRUE(readUntil("the agent password is set")) << shown;
    // Bounded, so that a program stuck on its input fails the test instead of hanging it.
    int exitStatus = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(child, &exitStatus, WNOHANG) == 0) {
        // A program that is still running is killed and then reaped. Its status then reports a
        // signal and no normal exit, so the check of WIFEXITED fails the test.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &exitStatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << shown;
    // Covers the whole output of the terminal, prompts and echo of both entries included.
    EXPECT_EQ(shown.find("Secret123"), std::string::npos) << shown;
    std::string stage1;
    std::string error;
    EXPECT_TRUE(ReadPasswordFile(file, stage1, error)) << error;
    // No agent runs in this test, so the file is read back directly and compared with the
    // scrambled form of what was typed.
    EXPECT_EQ(stage1, ScramblePassword("Secret123"));
}

// What the applet's password dialog refuses is refused with its reason, and a mistyped second
// entry too; the file already there stays as it was.
TEST_F(AgentProgram, SetPasswordRefusesWhatTheAppletRefusesAndKeepsTheOldFile) {
    // Fixed contents make any rewrite visible, even one that would leave a valid password file
    // behind.
    const std::string old = std::string(64, 'a') + "\n";
    const std::string file = agent_.WriteFile("password", old, 0600);
    // The first three inputs are typed the same twice, so just one rule can refuse each: a hyphen,
    // 3 characters, 17 characters. The next differs in the retyped entry, and the last two end
    // before a second or even a first entry.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Secret-123\nSecret-123\n",
         "One or more invalid characters have been specified for the password"},
        {"abc\nabc\n", "Insufficient number of characters for password"},
        {"Secret12345678901\nSecret12345678901\n",
         "Password's length exceeds the maximum allowed for passwords"},
        {"Secret123\nSecret124\n", "the two passwords do not match"},
        {"Secret123\n", "not retyped"},
        {"", "no password was given"},
    };
    for (const auto& [input, reason] : cases) {
        std::string messages;
        EXPECT_EQ(SetPassword(file, input, messages), 1) << input;
        EXPECT_NE(messages.find(reason), std::string::npos) << input << ": " << messages;
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        // Compared after each refusal, so the case that touched the file is the one reported.
        EXPECT_EQ(text.str(), old) << input;
    }
    // The password is never taken from the command line.
    ChildProcess process;
    ASSERT_TRUE(process.Start(
        {TARVO_AGENT_PROGRAM, "--set-password", "Secret123", "--password-file", file}));
    process.WaitFor(std::chrono::seconds(60));
    // Exit code 2 stands apart from the 1 of a refused password: the command line itself was
    // rejected.
    EXPECT_EQ(process.ExitCode(), 2);
}

TEST_F(AgentProgram, RefusesAPasswordFileOthersCanRead) {
    // The contents have the same form as in the test before, where the mode is 0600; here the
    // group and others may read the file, and the agent must refuse to start because of it.
    const std::string file = agent_.WriteFile("password", std::string(64, 'a') + "\n", 0644);
    EXPECT_FALSE(agent_.Start({"--no-client-list", "--password-file", file}));
    EXPECT_NE(agent_.Log().find("readable by nobody else"), std::string::npos);
}

// The client's side of an update receiver that takes its time to answer the agent's probe, so
// that the agent's registration request stays in flight.
class SlowReceiver {
  public:
    SlowReceiver() {
        // The address keeps port 0, so the system picks a free port at bind; getsockname then
        // tells which, for use in Reference.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, when the listener and the port are set, because Serve uses the listener at
        // once.
        thread_ = std::thread([this] { Serve(); });
    }
    ~SlowReceiver() {
        // The order matters. Answer frees a Serve that waits inside the probe, shutdown wakes one
        // that still waits in accept, and then the join can return. The listener is closed after
        // the join, so the thread cannot meet a descriptor that was closed and given out again.
        Answer();
        ::shutdown(listener_, SHUT_RDWR);  // an accept that still waits returns
        thread_.join();
        ::close(listener_);
    }

    std::string Reference() const {
        // Class name, then host, address and port, then the object's name, separated by
        // backslashes. The agent connects back to the port given here.
        return "CMOSocketUpdaterServer\\testhost:127.0.0.1:" + std::to_string(port_) + "\\receiver";
    }
    // Resolved once the agent's probe (UpdaterCheck) has arrived.
    std::future<void> ProbeArrived() { return probe_.get_future(); }
    void Answer() {
        // The test and the destructor both call Answer, and setting a promise twice throws; the
        // exchange lets just the first call through.
        if (!answeredOnce_.exchange(true)) {
            answer_.set_value();
        }
    }

  private:
    void Serve() {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        FdSource source{connection};
        // Answers at most two requests on its single connection. Only one of them may be an
        // UpdaterCheck, since probe_ can be set just once.
        for (int i = 0; i < 2; ++i) {
            CMOStatus status;
            std::string body;
            if (ReceiveFrame(source, body, status) != MOFrameResult::kReceived) {
                break;
            }
            CMOMessage request(std::move(body));
            if (request.GetKind() == MOMessageKind::UpdaterCheck) {
                // First tells the test that the probe is here, then holds the reply back until
                // Answer, which keeps the agent's registration request open.
                probe_.set_value();
                answered_.wait();
            }
            // The request object is turned into its own reply, with a default status for success
            // as its body. The length is finished after the body is written and before the bytes
            // are sent.
            request.MakeReply();
            CMOStatus().WriteTo(request.OutStream());
            static_cast<void>(request.FinishLength());
            ::send(connection, request.OutputBuffer(), request.OutputLength(), MSG_NOSIGNAL);
        }
        ::close(connection);
    }

    struct FdSource : CMOByteSource {
        explicit FdSource(int fd) : fd(fd) {}
        // recv may deliver less than asked for, so it is repeated: of 10 bytes, 4 may come first
        // and 6 later. When the connection ends or fails the result is 0, even if part of the data
        // has arrived.
        std::int64_t RecvAll(void* buffer, std::size_t length, CMOStatus&) override {
            std::size_t got = 0;
            while (got < length) {
                const ssize_t n = ::recv(fd, static_cast<char*>(buffer) + got, length - got, 0);
                if (n <= 0) {
                    return 0;
                }
                got += static_cast<std::size_t>(n);
            }
            return static_cast<std::int64_t>(length);
        }
        int fd;
    };

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::promise<void> probe_;
    std::promise<void> answer_;
    std::atomic<bool> answeredOnce_{false};
    // Has to stay below answer_, because members are initialized in the order they are declared
    // and this one takes its future from that promise.
    std::shared_future<void> answered_ = answer_.get_future().share();
    std::thread thread_;
};

TEST_F(AgentProgram, ShutdownDrainsTheRequestInFlightAndRefusesNewOnes) {
    StartAgent({"--no-client-list"});
    AgentTestClient registering(Port());
    // Opens its session before the signal, so that its later refusal is about the shutdown and not
    // about a missing session.
    AgentTestClient late(Port());
    ASSERT_EQ(registering.OpenSession(21, 12), kOk);
    ASSERT_EQ(late.OpenSession(21, 12), kOk);

    SlowReceiver receiver;
    // Taken before the registration starts; a promise gives out its future just once.
    std::future<void> probe = receiver.ProbeArrived();
    // The exchange blocks until the receiver has answered the agent's probe, so it runs on a
    // thread of its own while the test goes on.
    std::future<ErrorFields> registered = std::async(std::launch::async, [&] {
        std::unique_ptr<CMOMessage> request = std::make_unique<CMOMessage>(
            registering.AgentReference(), CMOObjectReference(receiver.Reference()),
            MOMessageKind::AgentRegisterUpdater);
        CMOStatus status;
        // The text makes a lost reply differ from kOk, although both numbers are 0.
        return registering.Exchange(*request, status) != nullptr ? FieldsOf(status)
                                                                 : ErrorFields{0, 0, "no reply"};
    });
    // The signal must not be sent earlier: once the probe has arrived, the registration is certain
    // to be under way in the agent.
    ASSERT_EQ(probe.wait_for(std::chrono::seconds(20)), std::future_status::ready);

    agent_.Signal(SIGTERM);
    // New requests are refused while the registration is still under way.
    const ErrorFields shuttingDown{9, 1, "The agent is in the process of shutting down"};
    ErrorFields refused;
    // The signal takes effect some time after it is sent, so early requests may still be answered
    // normally. The loop tries up to 200 times, 25 ms apart, about 5 seconds.
    for (int i = 0; i < 200 && !(refused == shuttingDown); ++i) {
        std::uint32_t level = 0;
        refused = late.GetAccessLevel(level);
        if (!(refused == shuttingDown)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    EXPECT_EQ(refused, shuttingDown);
    // The registration is still open after the refusal, so both really overlapped and the agent
    // did not drop the older request.
    EXPECT_EQ(registered.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

    // The answer has to come before the wait for the exit, because the agent finishes the open
    // request first. The registration then still succeeds, and the agent ends with status 0.
    receiver.Answer();
    EXPECT_EQ(registered.get(), kOk);
    EXPECT_EQ(agent_.WaitForExit(), 0) << agent_.Log();
    const std::string log = agent_.Log();
    EXPECT_NE(log.find("Shutdown request received, shutting down agent"), std::string::npos);
    EXPECT_NE(log.find("Notifying connected clients of Shutdown"), std::string::npos);
}

}  // namespace
