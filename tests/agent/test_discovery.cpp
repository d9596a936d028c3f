// The discovery responder as a launcher speaks to it: admission, the commands and their texts,
// requests in pieces, and nodes that never speak.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/AgentServerFactory.h"
#include "agent/ClientList.h"
#include "agent/DiscoveryResponder.h"
#include "agent/MOSocketAgentServer.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "platform/passthrough/InProcessPassThrough.h"
#include "platform/passthrough/PassThroughTarget.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/agent/CollectedLog.h"
#include "tests/agent/FakeAgentController.h"
#include "tests/support/TestClock.h"

namespace {

// Speaks to a discovery responder over loopback sockets and compares its replies and log lines
// with the expected texts. The fixture writes a client list, attaches one board to an in-process
// pass-through and has the server factory build an agent whose controller is a BoardController. A
// Node connects, reads the GENERAL line, sends the level it asks for and then sends requests,
// taking each reply up to its "<EoM>" marker. Admitted does the steps up to the access message for
// tests that are about what follows. Log lines go to CollectedLog, where this function looks for
// them.
bool Logged(const std::string& line) {
    return CollectedLog::Logged(line);
}

// Only has to be present at its path: it refuses every request and reports no bytes. The answers
// the tests check come from BoardController.
class AnyBoard : public CPassThroughTarget {
  public:
    bool Control(uint32_t, uint8_t*, uint32_t, uint32_t& bytesReturned) override {
        bytesReturned = 0;
        return false;
    }
};

// A controller whose first board answers what the test sets.
class BoardController : public HookedController {
  public:
    using HookedController::HookedController;
    uint32_t GetState(CMOStatus& status) override {
        if (failState) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0));
            // A value other than zero goes with the error, so a caller that used it without
            // looking at the status would show it in the reply.
            return 2;
        }
        return state;
    }
    std::string GetBoardModel(uint32_t, CMOStatus&) override {
        // Longer than the 102 reply carries: the text there ends after 31 characters, at "longer
        // tha".
        return "A model name that is longer than thirty-one characters";
    }
    // Ten characters, of which the 102 reply shows the first nine, 012345678.
    std::string GetBoardFirmwareRevision(uint32_t, CMOStatus&) override { return "0123456789"; }

    // Atomic because the test sets these while the responder, on another thread, may be reading
    // them.
    std::atomic<uint32_t> state{3};
    std::atomic<bool> failState{false};
};

// A launcher's connection: it reads up to each "<EoM>".
class Node {
  public:
    explicit Node(std::uint16_t port, const std::string& source = "127.0.0.1") {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = ::connect(socket_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
        // The name the responder gives this node: the reverse lookup of its address.
        char host[NI_MAXHOST] = {};
        peer_ = ::getnameinfo(reinterpret_cast<const sockaddr*>(&from), sizeof from, host,
                              sizeof host, nullptr, 0, NI_NAMEREQD) == 0
                    ? host
                    : source;
    }
    ~Node() { ::close(socket_); }

    bool Connected() const { return connected_; }
    const std::string& Peer() const { return peer_; }
    // MSG_NOSIGNAL turns a send to a closed connection into an error; without it SIGPIPE would end
    // the test process.
    void Send(const std::string& text) { ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL); }

    // The text before the next marker; none when the connection closed or nothing came within
    // `timeout`.
    std::optional<std::string> Reply(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        // One deadline covers the whole call, so a reply that trickles in does not extend the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The buffer is searched before waiting, because one recv may have brought several
            // replies or the end of a marker begun earlier. What follows the marker stays for the
            // next call.
            const std::size_t marker = buffer_.find("<EoM>");
            if (marker != std::string::npos) {
                std::string reply = buffer_.substr(0, marker);
                // 5 is the length of "<EoM>".
                buffer_.erase(0, marker + 5);
                return reply;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd ready{socket_, POLLIN, 0};
            // A timeout and a failed poll both end here with closed_ unchanged, so ClosedByPeer
            // can tell silence from a closed connection.
            if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) != 1) {
                return std::nullopt;
            }
            char chunk[512];
            const ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
            // Zero is an orderly close and a negative result an error, such as a reset; both count
            // as closed.
            if (got <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // True once the responder closed the connection (after what it sent is read).
    bool ClosedByPeer() {
        // Drops the replies still to come until Reply returns none. If that was a timeout, closed_
        // is still false and so is the result.
        while (!closed_ && Reply().has_value()) {
        }
        return closed_;
    }

    // Admits the node at level `asked`; the GENERAL line's level.
    std::uint32_t Admit(const std::string& asked) {
        std::optional<std::string> general = Reply();
        // rfind from position 0 matches only at the start, so this tests for a prefix.
        if (!general.has_value() || general->rfind("GENERAL: ", 0) != 0) {
            ADD_FAILURE() << "no GENERAL line";
            return 0;
        }
        unsigned level = 0;
        unsigned long number = 0;
        EXPECT_EQ(std::sscanf(general->c_str(), "GENERAL: %u %lu", &level, &number), 2);
        EXPECT_NE(number, 0u);
        // The level goes out bare, without the bars that end a request. The level returned is the
        // one the responder offered, not the one asked for.
        Send(asked);
        return level;
    }

  private:
    int socket_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string peer_;
    std::string buffer_;
};

class Discovery : public ::testing::Test {
  protected:
    void SetUp() override {
        backend_ = std::make_shared<CInProcessPassThrough>();
        backend_->Attach(0, std::make_shared<AnyBoard>());
        // This host with full access, and a view-only station.
        std::ofstream(path_) << "127.0.0.1|0|2\n127.0.0.4|0|1\n";
        CMOStatus status;
        // The temporary stream above is destroyed at the end of its statement, so the file is
        // complete before the list reads it.
        list_ = std::make_unique<CClientList>(path_, status);
        ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
        manager_.Initialize(0, status);
        AgentServiceSettings services;
        // Port 0 has the system choose a free port, which is read back below, so tests running
        // side by side do not collide.
        services.discovery.port = 0;
        services.passThrough = backend_;
        services.logSink = CollectedLog::Sink();
        // Longer than the 30 s waits of the tests, so a node that is silent at admission is not
        // dropped by this limit while a test waits on something else.
        services.discovery.admissionTimeoutMs = 60000;
        // Called after the defaults are set and before the settings are moved away, so a derived
        // fixture has the last word.
        Configure(services.discovery);
        services.controllerFactory = [this](const std::string& path, CMOAgent& agent,
                                            CMOStatus&) -> CMOController* {
            // The pointer is kept so that a test can change the state while the agent runs.
            controller_ = new BoardController(&agent, path);
            return controller_;
        };
        agent_ = CreateSocketAgentServer(manager_, status, AgentLogMode::kSink, 0, list_.get(),
                                         std::nullopt, std::move(services));
        ASSERT_NE(agent_, nullptr) << FieldsOf(status);
        server_ = dynamic_cast<CMOSocketAgentServer*>(agent_.get());
        port_ = server_->GetDiscoveryPort();
        // Zero means that nothing is listening, as the shutdown test also checks.
        ASSERT_NE(port_, 0);
    }
    // Changes the responder's settings of a test.
    virtual void Configure(DiscoverySettings&) {}

    void TearDown() override {
        // The agent was given a raw pointer to list_, so it is disposed here, before the members
        // are destroyed.
        DisposeAgentServer(std::move(agent_));
        std::filesystem::remove(path_);
    }

    // Returned by pointer because a Node closes its socket when destroyed, and a copy would close
    // it twice. The node asks for level 1 although the list grants this address 2.
    std::unique_ptr<Node> Admitted() {
        auto node = std::make_unique<Node>(port_);
        EXPECT_EQ(node->Admit("1"), 2u);
        EXPECT_EQ(node->Reply(), "STATUS - ValidateClient - Access successful ");
        return node;
    }

    // The test's name is part of the path, so tests run in parallel processes do not share a
    // client list.
    std::string path_ = testing::TempDir() + "/discovery-" +
                        testing::UnitTest::GetInstance()->current_test_info()->name();
    CollectedLog log_;
    std::shared_ptr<CInProcessPassThrough> backend_;
    std::unique_ptr<CClientList> list_;
    // Declared ahead of manager_, whose initializer takes it.
    TestClock clock_;
    CMOSocketObjectManager manager_{clock_};
    std::unique_ptr<CMOAgent> agent_;
    CMOSocketAgentServer* server_ = nullptr;
    BoardController* controller_ = nullptr;
    std::uint16_t port_ = 0;
};

TEST_F(Discovery, UnlistedNodeIsToldAndClosed) {
    Node node(port_, "127.0.0.2");
    ASSERT_TRUE(node.Connected());
    EXPECT_EQ(node.Reply(), "ERROR - ValidClient - " + node.Peer() + " not authorized Node");
    EXPECT_TRUE(node.ClosedByPeer());
    EXPECT_TRUE(Logged(node.Peer() + " not authorized Node"));
    EXPECT_TRUE(Logged("Validation Failed for " + node.Peer()));
}

TEST_F(Discovery, AdmissionByTheLevelAskedFor) {
    {
        std::unique_ptr<Node> node = Admitted();
        node->Send("100||");
        EXPECT_EQ(node->Reply(), "TARVO Agent, Version V2_2-016") << "the connection stays";
    }
    {
        Node node(port_);
        node.Admit("2");
        EXPECT_EQ(node.Reply(), "ERROR - ValidClient - failed ");
        EXPECT_TRUE(node.ClosedByPeer());
    }
    {
        Node node(port_);
        node.Admit("3");
        // An empty text is still a reply: the marker came with nothing before it. A connection
        // closed without one would give no value at all.
        EXPECT_EQ(node.Reply(), "");
        EXPECT_TRUE(node.ClosedByPeer());
        EXPECT_TRUE(Logged("Invalid access level 3 request by " + node.Peer()));
    }
    {
        Node node(port_);
        node.Admit("x");
        EXPECT_EQ(node.Reply(), "Invalid access request by Node " + node.Peer() + " closed socket");
        EXPECT_TRUE(node.ClosedByPeer());
    }
    {
        Node node(port_);
        // Beyond the range of a 32-bit integer; the log shows it held at 2147483647, and it is
        // turned away like level 3.
        node.Admit("99999999999999999999");
        EXPECT_EQ(node.Reply(), "");
        EXPECT_TRUE(Logged("Invalid access level 2147483647 request by " + node.Peer()))
            << "a number too large counts as the largest";
    }
}

TEST_F(Discovery, CommandsAndTheirTexts) {
    std::unique_ptr<Node> node = Admitted();
    const std::string peer = node->Peer();
    // A request is a command, a bar, a parameter and a bar. Without a parameter 103 and 104 give
    // the same error; with one, 103 reports the state and 104 is unknown.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"100||", "TARVO Agent, Version V2_2-016"},
        {"102||", "1 \\\\.\\scsi0:,TARVO,A model name that is longer tha,012345678,\\\\.\\scsi0: "},
        {"103||", "Error - ProcessRequest : Command [103] missing additional parameters."},
        {"104||", "Error - ProcessRequest : Command [104] missing additional parameters."},
        {"103|\\\\.\\scsi0:|", "10000000000"},
        {"103|\\\\.\\SCSI0:|", "10000000000"},  // lower-cased before it is matched
        {"104|\\\\.\\scsi0:|",
         "ERROR - ProcessRequest : Node " + peer + " Unkown command type > 104"},
        {"999||", "ERROR - ProcessRequest : Node " + peer + " Unkown command type > 999"},
    };
    // All the requests share one connection, which shows that an error reply does not close it.
    for (const auto& [request, reply] : cases) {
        node->Send(request);
        EXPECT_EQ(node->Reply(), reply) << request;
    }
    node->Send("103|nope|");
    const std::optional<std::string> unknown = node->Reply();
    ASSERT_TRUE(unknown.has_value());
    // Only the beginning is compared, as the reply goes on after this text.
    EXPECT_EQ(unknown->rfind("Error - ProcessRequest : Client " + peer +
                                 " requested subsystem nope which is not in the agent ",
                             0),
              0u)
        << *unknown;
    EXPECT_TRUE(Logged("Unknown Storage Subsystem nope "));

    node->Send("101||");
    const std::optional<std::string> host = node->Reply();
    ASSERT_TRUE(host.has_value());
    EXPECT_NE(host->find(" Non NT "), std::string::npos) << *host;

    // A state that cannot be read gives zeros, whatever the value read.
    controller_->failState = true;
    node->Send("103|\\\\.\\scsi0:|");
    EXPECT_EQ(node->Reply(), "00000000000");
    controller_->failState = false;
    // The same 2 that came with the error above now comes without one, and the reply is no longer
    // all zeros.
    controller_->state = 2;
    node->Send("103|\\\\.\\scsi0:|");
    EXPECT_EQ(node->Reply(), "20000010000");

    node->Send("-1||");
    EXPECT_TRUE(node->ClosedByPeer());
    EXPECT_TRUE(Logged("Socket error 0 on Node " + peer + " closed socket, ended thread"));
    // Like -1, a command of 0 and one that is not a number close the connection. Each needs a
    // fresh node, as the one before is gone.
    for (const char* closing : {"0||", "abc||"}) {
        std::unique_ptr<Node> other = Admitted();
        other->Send(closing);
        EXPECT_TRUE(other->ClosedByPeer()) << closing;
    }
}

TEST_F(Discovery, RequestInPiecesIsAnsweredAtItsSecondBarAndTheRestWaits) {
    std::unique_ptr<Node> node = Admitted();
    node->Send("10");
    node->Send("0|");
    // "10" and "0|" make "100|", which has one bar, so no reply may come yet. The 100 ms is a wait
    // the test expects to use up.
    EXPECT_FALSE(node->Reply(std::chrono::milliseconds(100)).has_value());
    // The first bar completes "100||"; "999|" is left over and must wait for its second bar.
    node->Send("|999|");
    EXPECT_EQ(node->Reply(), "TARVO Agent, Version V2_2-016");
    node->Send("|");
    EXPECT_EQ(node->Reply(),
              "ERROR - ProcessRequest : Node " + node->Peer() + " Unkown command type > 999");
}

TEST_F(Discovery, SilentNodeHoldsUpNeitherOthersNorTheShutdown) {
    // Reads its GENERAL line but never sends a level, so it stays in admission until the shutdown.
    Node silent(port_);
    ASSERT_TRUE(silent.Reply().has_value()) << "its GENERAL line";
    Node second(port_);
    EXPECT_EQ(second.Admit("1"), 2u);
    EXPECT_EQ(second.Reply(), "STATUS - ValidateClient - Access successful ");

    // Runs on its own thread so that the test can limit the wait and report a shutdown that hangs
    // on the silent node.
    std::future<std::uint32_t> shutdown = std::async(std::launch::async, [this] {
        CMOStatus status;
        return server_->Shutdown(status, false, false);
    });
    ASSERT_EQ(shutdown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(silent.ClosedByPeer());
    EXPECT_EQ(server_->GetDiscoveryPort(), 0);
    // port_ still holds the number from SetUp, though the server now reports 0.
    Node late(port_);
    EXPECT_FALSE(late.Connected()) << "the port refuses after the shutdown";
}

class DiscoveryLimits : public Discovery {
  protected:
    // Short enough for the test to sit through, yet long enough for an admitted node to send its
    // request.
    void Configure(DiscoverySettings& settings) override { settings.idleTimeoutMs = 1000; }
};

TEST_F(DiscoveryLimits, OneStationHoldsAFewConnectionsAndOnlyWhileItAsks) {
    // Forty connections from one view-only station: it is told its level on a few, the others
    // are closed at once.
    std::vector<std::unique_ptr<Node>> flood;
    std::size_t told = 0;
    for (int i = 0; i < 40; ++i) {
        // All forty are opened before any is read and stay open in the vector, so they count
        // against the station at the same time.
        flood.push_back(std::make_unique<Node>(port_, "127.0.0.4"));
    }
    for (const auto& node : flood) {
        const std::optional<std::string> first = node->Reply();
        // A connection closed at once gives no value and adds nothing.
        told += first.has_value() && first->rfind("GENERAL: 1 ", 0) == 0 ? 1 : 0;
    }
    // The fixture leaves this limit at its default, so a default-made settings object gives the
    // number in force.
    EXPECT_EQ(told, DiscoverySettings{}.maxConnectionsPerPeer);
    // Everyone else is still served.
    std::unique_ptr<Node> other = Admitted();
    other->Send("100||");
    EXPECT_EQ(other->Reply(), "TARVO Agent, Version V2_2-016");

    // An admitted node that stays quiet past the idle limit is closed, within the wait of
    // ClosedByPeer's replies.
    EXPECT_TRUE(other->ClosedByPeer());
}

}  // namespace
