// The object manager between two real processes: this test is the client, the manager_peer
// program is the server, both on loopback with a port the system chose.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/MOClientSocket.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOHostAddress.h"
#include "framework/MOMessage.h"
#include "framework/MOObjectReference.h"
#include "framework/MOStatus.h"
#include "tests/framework/manager_peer.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

// The peer process: started with its input and output on pipes, stopped by closing its input.
class PeerProcess {
  public:
    PeerProcess() {
        // The peer prints its manager's name only after it has registered its agent and started
        // accepting, so reading that line also waits until connections can be made. When the start
        // fails, name_ stays empty and SetUp fails the test.
        if (process_.Start({TARVO_MANAGER_PEER}, ChildProcess::Options::Pipes())) {
            name_ = process_.ReadLine();
        }
    }

    // TearDownTestSuite has by then called Stop itself to check the exit code, so Stop has to bear
    // a second call on an ended process.
    ~PeerProcess() { Stop(); }

    // Closes the peer's input and waits for it to end; kills it when it has not ended after
    // a generous while, so that a broken peer fails the test instead of hanging it.
    int Stop() { return process_.Stop(); }

    const std::string& Name() const { return name_; }

  private:
    ChildProcess process_;
    std::string name_;
};

// One peer serves the whole suite, so its client list and callback counts carry over from test to
// test; the tests therefore use identities of their own. The helpers build on one another: Open
// connects, Hello introduces, Connect does both, and Ask runs one exchange on the result.
class ManagerTwoProcesses : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { peer_ = new PeerProcess; }
    static void TearDownTestSuite() {
        // The peer returns 0 only when its input was closed after a successful start, so a crash
        // or a forced end shows up here.
        EXPECT_EQ(peer_->Stop(), 0);
        delete peer_;
        peer_ = nullptr;
    }

    // A fatal failure in SetUp keeps the test body from running, so no helper tries to take a port
    // from an empty name.
    void SetUp() override { ASSERT_FALSE(peer_->Name().empty()) << "the peer did not start"; }

    // The full name has the form class\manager\instance. The middle part is known only at run
    // time, because it is the name the peer printed and under which it registered the agent.
    static std::string Agent() {
        return CMOObjectReference(ManagerPeer::kAgentClass, peer_->Name(),
                                  ManagerPeer::kAgentInstance)
            .GetFullName();
    }

    // A connection to the peer, not yet introduced.
    static std::unique_ptr<CMOClientSocket> Open(CMOStatus& status) {
        // The peer listens on a port the system chose, and its manager name carries that port. A
        // failed connect is reported through status alone; the socket is returned either way.
        const std::uint16_t port = CMOHostAddress(peer_->Name()).GetPort();
        auto socket = std::make_unique<CMOClientSocket>("127.0.0.1", port, status);
        socket->Connect(status);
        return socket;
    }

    // The identity is the hello's only field, and an empty one is still a valid hello. The reply
    // is dropped, so the outcome is in status.
    static void Hello(CMOClientSocket& socket, const std::string& clientId, CMOStatus& status) {
        auto hello = std::make_unique<CMOMessage>(Agent(), Agent(), MOMessageKind::ManagerHello);
        hello->OutStream().WriteString(clientId);
        socket.SendReceive(hello, status);
    }

    // A connection that said hello with `clientId`.
    static std::unique_ptr<CMOClientSocket> Connect(const std::string& clientId) {
        CMOStatus status;
        auto socket = Open(status);
        Hello(*socket, clientId, status);
        // One status goes through both connecting and the hello and is checked once. The check is
        // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(status.IsOk()) << clientId;
        return socket;
    }

    // One request and its reply; `fill` writes the request's fields.
    static std::unique_ptr<CMOMessage> Ask(CMOClientSocket& socket, std::uint32_t kind,
                                           const std::string& endpoint, CMOStatus& status,
                                           const std::function<void(CMOWireWriter&)>& fill = {}) {
        auto message = std::make_unique<CMOMessage>(endpoint, Agent(), kind);
        if (fill) {
            fill(message->OutStream());
        }
        // The pointer serves both directions: after the exchange it holds the reply, positioned
        // behind the status, so callers can read the reply's own fields at once.
        socket.SendReceive(message, status);
        return message;
    }

    // Asks over a fresh connection without identity, so the question does not change the number of
    // connections of the watched client. For a name never registered the peer answers 0.
    static std::uint32_t CallbackRuns(const std::string& name) {
        auto socket = Connect("");
        CMOStatus status;
        auto reply = Ask(*socket, ManagerPeer::kCallbackRuns, Agent(), status,
                         [&](CMOWireWriter& out) { out.WriteString(name); });
        EXPECT_TRUE(status.IsOk());
        return reply->InStream().ReadU32();
    }

    // The peer's client list, restricted to the given identities.
    static std::vector<std::pair<std::string, std::uint32_t>> Clients(
        const std::vector<std::string>& identities) {
        auto socket = Connect("");
        CMOStatus status;
        auto reply = Ask(*socket, MOMessageKind::ManagerListClients, Agent(), status);
        EXPECT_TRUE(status.IsOk());
        std::vector<std::pair<std::string, std::uint32_t>> listed;
        CMOWireReader& in = reply->InStream();
        const std::uint32_t n = in.ReadU32();
        // The count comes from the peer, so the loop also stops when the reader fails; a reply
        // shorter than announced then shows in the IsGood check below instead of yielding empty
        // entries.
        for (std::uint32_t i = 0; i < n && in.IsGood(); ++i) {
            const std::string host = in.ReadString();
            const std::string id = in.ReadString();
            const std::uint32_t count = in.ReadU32();
            EXPECT_FALSE(host.empty());
            for (const std::string& wanted : identities) {
                // Matches are added in the order the peer lists them, not in that of the wanted
                // identities, which lets the tests check the order. The connection opened for this
                // question has no identity and is filtered out unless the caller asks for the
                // empty one.
                if (id == wanted) {
                    listed.emplace_back(id, count);
                }
            }
        }
        EXPECT_TRUE(in.IsGood());
        EXPECT_EQ(in.BytesToRead(), 0u);
        return listed;
    }

    // Connections end on the peer's side a moment after we close them.
    static bool Eventually(const std::function<bool()>& condition) {
        // The condition is tried before the deadline is looked at, so it runs at least once. A
        // slow condition can overrun the 20 seconds, since the time is checked only between tries.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    static PeerProcess* peer_;
};

PeerProcess* ManagerTwoProcesses::peer_ = nullptr;

TEST_F(ManagerTwoProcesses, HelloWithAndWithoutIdentityReachesTheHandler) {
    for (const std::string id : {"alice", ""}) {
        auto socket = Connect(id);
        CMOStatus status;
        auto reply = Ask(*socket, ManagerPeer::kEcho, Agent(), status, [](CMOWireWriter& out) {
            out.WriteString("ping \"quoted\"");
            out.WriteU32(41);
        });
        ASSERT_TRUE(status.IsOk()) << id;
        CMOWireReader& in = reply->InStream();
        EXPECT_EQ(in.ReadString(), "ping \"quoted\"");
        // 41 went out and 42 comes back, so the handler really read and answered the request. The
        // two strings that follow are what the peer knows about the connection, the first being
        // the identity from the hello.
        EXPECT_EQ(in.ReadU32(), 42u);
        EXPECT_EQ(in.ReadString(), id);
        EXPECT_FALSE(in.ReadString().empty()) << "peer host name from the reverse lookup";
        EXPECT_TRUE(in.IsGood());
        EXPECT_EQ(in.BytesToRead(), 0u);
        EXPECT_EQ(reply->GetKind(), ManagerPeer::kEcho);
        EXPECT_EQ(reply->Header().direction, MODirection::kReply);
    }
}

TEST_F(ManagerTwoProcesses, AConnectionThatDoesNotSayHelloIsRefusedAndClosed) {
    CMOStatus status;
    auto socket = Open(status);
    ASSERT_TRUE(status.IsOk());
    // This request takes the place of the hello. The peer answers with an error before it closes,
    // so the client learns the reason instead of just losing the connection.
    Ask(*socket, MOMessageKind::AgentGetControllers, Agent(), status);
    ASSERT_TRUE(status.IsError());
    EXPECT_EQ(status.GetCategory(), MOCategory::kCommunication);
    EXPECT_EQ(status.GetError()->GetCode(), 0u);
    EXPECT_EQ(status.GetError()->GetMessage(),
              "Username was not specified to complete the connection");
    CMOStatus after;
    Ask(*socket, ManagerPeer::kEcho, Agent(), after);
    EXPECT_TRUE(after.IsError()) << "the refused connection stays closed";

    // One silent peer holds up nobody: the next connection is served while it waits.
    CMOStatus silentStatus;
    // This connection has to stay in scope, open and without a hello, until the echo below is
    // done; otherwise nothing would be waiting while the next one is served.
    auto silent = Open(silentStatus);
    auto next = Connect("after-refusal");
    CMOStatus echoed;
    Ask(*next, ManagerPeer::kEcho, Agent(), echoed, [](CMOWireWriter& out) {
        out.WriteString("x");
        out.WriteU32(1);
    });
    EXPECT_TRUE(echoed.IsOk());
}

TEST_F(ManagerTwoProcesses, ALongFrameBeforeTheHelloClosesTheConnectionAndAfterItIsServed) {
    // A raw connection announcing 1 MiB before its hello: closed without waiting for the body.
    const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(raw, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(CMOHostAddress(peer_->Name()).GetPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Bounds the recv below: if the peer waited for the announced body, recv would return -1 after
    // 20 seconds and the test would fail instead of hanging.
    timeval generous{20, 0};
    ::setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, &generous, sizeof generous);
    // The length is sent lowest byte first: 0x10 in the third byte is 0x10 * 65536 = 1048576.
    const unsigned char prefix[4] = {0x00, 0x00, 0x10, 0x00};
    ASSERT_EQ(::send(raw, prefix, sizeof prefix, MSG_NOSIGNAL), 4);
    char byte = 0;
    // A result of 0 means an orderly close; a time-out or a reset would give -1, and an error
    // reply would give 1.
    EXPECT_EQ(::recv(raw, &byte, 1, 0), 0) << "the connection is closed by the peer";
    ::close(raw);

    // Once introduced, a connection's frames may be as long as ever.
    auto socket = Connect("long-frames");
    const std::string text(512 * 1024, 'z');
    CMOStatus status;
    auto reply = Ask(*socket, ManagerPeer::kEcho, Agent(), status, [&](CMOWireWriter& out) {
        out.WriteString(text);
        out.WriteU32(1);
    });
    ASSERT_TRUE(status.IsOk());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of half a
    // megabyte.
    EXPECT_TRUE(reply->InStream().ReadString() == text);
}

TEST_F(ManagerTwoProcesses, RequestsAreRoutedByKindAndEndpointClass) {
    const std::string peerName = peer_->Name();
    struct Case {
        const char* what;
        std::uint32_t kind;
        std::string endpoint;
        std::uint32_t category;  // MOCategory::kNoError for an error-free reply
    };
    const std::vector<Case> cases = {
        {"unknown endpoint class", ManagerPeer::kEcho, "CMOSocketNothing\\" + peerName + "\\x",
         MOCategory::kFramework},
        {"agent class, unknown instance", ManagerPeer::kEcho,
         "CMOSocketAgentServer\\" + peerName + "\\other", MOCategory::kFramework},
        {"agent class, other manager", ManagerPeer::kEcho,
         "CMOSocketAgentServer\\elsewhere:10.0.0.9:1\\CMOSocketAgentServer",
         MOCategory::kFramework},
        {"handler failure", ManagerPeer::kFail, Agent(), MOCategory::kManagedObject},
        {"update for a receiver that is not registered", MOMessageKind::UpdaterObjectUpdate,
         "CMOSocketUpdaterServer\\" + peerName + "\\gone", MOCategory::kNoError},
        {"notice to a class that is no receiver", MOMessageKind::UpdaterNotification, Agent(),
         MOCategory::kNoError},
    };
    // All cases share one connection, so each also shows that the error replies before it left the
    // connection usable, unlike a refusal before the hello.
    auto socket = Connect("router");
    for (const Case& c : cases) {
        CMOStatus status;
        auto reply =
            Ask(*socket, c.kind, c.endpoint, status, [](CMOWireWriter& out) { out.WriteU32(1); });
        EXPECT_EQ(status.GetCategory(), c.category) << c.what;
        if (c.category == MOCategory::kFramework) {
            // Code 0 marks the manager's own routing errors. The test agent's refusal has category
            // kManagedObject and code 7, so the category tells whether a request got as far as the
            // handler.
            EXPECT_EQ(status.GetError()->GetCode(), 0u) << c.what;
        }
        EXPECT_EQ(reply->BytesToRead(), 0u) << c.what << ": no fields after the status";
    }
}

TEST_F(ManagerTwoProcesses, OpenSessionFindsTheAgentUnderThisManagersName) {
    // The client may know the agent under another manager name; only class and instance count.
    struct Case {
        std::string subject;
        std::uint32_t category;
    };
    const std::vector<Case> cases = {
        {"CMOSocketAgentServer\\other:1.2.3.4:5\\CMOSocketAgentServer",
         MOCategory::kManagedObject},  // the test agent's answer to every session
        {"CMOSocketAgentServer\\other:1.2.3.4:5\\NoSuchAgent", MOCategory::kFramework},
    };
    auto socket = Connect("session");
    // The test agent handles neither kind and falls into its default branch. Its kManagedObject
    // error is thus the proof that the agent was found, while kFramework means that the lookup
    // failed.
    for (const std::uint32_t kind :
         {MOMessageKind::AgentOpenSession, MOMessageKind::AgentOpenConfigSession}) {
        for (const Case& c : cases) {
            // Built by hand because Ask sets the subject to Agent(); here the endpoint is the real
            // agent and the subject carries the foreign manager name.
            auto message = std::make_unique<CMOMessage>(Agent(), c.subject, kind);
            CMOStatus status;
            socket->SendReceive(message, status);
            EXPECT_EQ(status.GetCategory(), c.category) << c.subject;
            EXPECT_EQ(message->BytesToRead(), 0u);
        }
    }
}

TEST_F(ManagerTwoProcesses, ListClientsCountsConnectionsPerIdentityInOrderOfFirstAppearance) {
    auto firstA = Connect("list-a");
    auto onlyB = Connect("list-b");
    auto secondA = Connect("list-a");
    auto anonymous = Connect("");
    using Listed = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(Clients({"list-a", "list-b"}), (Listed{{"list-a", 2}, {"list-b", 1}}));

    firstA.reset();
    // The peer must have noticed the close before list-a connects again, or the final count could
    // be 3 instead of 2.
    EXPECT_TRUE(Eventually([&] { return Clients({"list-a"}) == Listed{{"list-a", 1}}; }));
    // list-b now appears first among the remaining connections.
    auto thirdA = Connect("list-a");
    // The connections left are onlyB, secondA and thirdA, in that order, so list-b leads with 1
    // and list-a follows with 2.
    EXPECT_EQ(Clients({"list-a", "list-b"}), (Listed{{"list-b", 1}, {"list-a", 2}}));
}

TEST_F(ManagerTwoProcesses, ClientGoneCallbackRunsOnceWhenTheLastConnectionOfThePairEnds) {
    auto first = Connect("carol");
    auto second = Connect("carol");
    auto other = Connect("dave");
    CMOStatus status;
    // The peer registers the callback for this connection's host and identity, so it also covers
    // the second carol connection, which did not ask for it.
    Ask(*first, ManagerPeer::kWatchMe, Agent(), status,
        [](CMOWireWriter& out) { out.WriteString("carol-gone"); });
    ASSERT_TRUE(status.IsOk());
    using Listed = std::vector<std::pair<std::string, std::uint32_t>>;

    first.reset();
    ASSERT_TRUE(Eventually([&] { return Clients({"carol"}) == Listed{{"carol", 1}}; }));
    // dave comes from the same host as carol, so the end of his only connection shows that a
    // matching host alone does not run the callback.
    other.reset();
    ASSERT_TRUE(Eventually([&] { return Clients({"dave"}).empty(); }));
    EXPECT_EQ(CallbackRuns("carol-gone"), 0u) << "carol still has a connection";

    second.reset();
    EXPECT_TRUE(Eventually([&] { return CallbackRuns("carol-gone") == 1; }));

    // The callback was taken off the list: carol coming and going again does not run it.
    Connect("carol").reset();
    // Waits until the peer has dealt with the new connection's end; a count read earlier could
    // still be 1 merely because nothing had happened yet.
    ASSERT_TRUE(Eventually([&] { return Clients({"carol"}).empty(); }));
    EXPECT_EQ(CallbackRuns("carol-gone"), 1u);
}

}  // namespace
