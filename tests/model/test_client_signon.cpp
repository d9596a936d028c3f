// The client's side of a connection to an agent, against the fake agent on loopback: sign-on,
// the update receiver's registration, updates and notices pushed by the agent, and what is left
// behind when something fails.
//
// Each test has an object manager of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/MOClientSocket.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOHostAddress.h"
#include "framework/MOMessage.h"
#include "framework/MOMutex.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/MOAgentConnector.h"
#include "model/MOSocketUpdaterServer.h"
#include "tests/model/ClientFixture.h"
#include "tests/model/FakeAgentProcess.h"
#include "tests/model/FakeAgentProtocol.h"
#include "tests/model/StatusText.h"
#include "tests/support/RawPeer.h"

namespace {

// Signs a client on to a fake agent over loopback and checks both ends: the requests the agent
// logs, and what the client's proxy, controllers and object manager hold afterwards. The fixture
// supplies a started manager and a connector built on it; Connect yields an agent proxy, and
// ConnectToController goes one step further and reads "scsi0". Pushes are provoked by commands to
// the agent and arrive on their own time, so tests wait with WaitUntil before they check effects.
// ConnectedClients and ForeignConnection open connections of their own, beside the proxy under
// test. Tests declare the agent before the proxy, so the proxy is destroyed, and signs off, while
// the agent still runs.
constexpr char kIdentity[] = "login@computer";
constexpr char kLoopback[] = "127.0.0.1";

// Equals the reference string of a signed-on agent proxy, so looking it up in the manager shows
// whether a failed attempt left a proxy registered.
CMOObjectReference AgentReference(const FakeAgentProcess& agent) {
    return CMOObjectReference("CMOSocketAgentServer", agent.Name(), "CMOSocketAgentServer");
}

// The identities the agent lists as connected (ManagerListClients).
std::vector<std::string> ConnectedClients(const FakeAgentProcess& agent) {
    CMOStatus status;
    CMOClientSocket socket(kLoopback, agent.Port(), status);
    socket.Connect(status);
    // Neither request is meant for a particular object, so this default reference stands at both
    // ends.
    const CMOObjectReference anyone;
    auto message = std::make_unique<CMOMessage>(anyone, anyone, MOMessageKind::ManagerHello);
    message->OutStream().WriteString("");
    // SendReceive takes the pointer by reference and leaves the reply in it, which is why the list
    // is later read from the same variable and why a new message is built for the second request.
    socket.SendReceive(message, status);
    message = std::make_unique<CMOMessage>(anyone, anyone, MOMessageKind::ManagerListClients);
    socket.SendReceive(message, status);
    std::vector<std::string> identities;
    // The count is read only from a good reply; otherwise it stays zero and the loop does not run.
    const uint32_t count = status.IsOk() ? message->InStream().ReadU32() : 0;
    // IsGood ends the loop when the stream runs out early, so a count larger than the data cannot
    // keep it going.
    for (uint32_t i = 0; i < count && message->InStream().IsGood(); ++i) {
        // An entry is a string, the identity and a number. The two unused fields must still be
        // read, or the next entry would start at the wrong place.
        message->InStream().ReadString();
        identities.push_back(message->InStream().ReadString());
        message->InStream().ReadU32();
    }
    return identities;
}

// A raw connection from another loopback address, as someone other than the agent would make.
class ForeignConnection {
  public:
    // Binding to `from` before connecting fixes the sender address the other side sees. The local
    // port stays zero, so the system picks a free one.
    ForeignConnection(const char* from, const CMOHostAddress& to) {
        handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(to.GetPort());
        ::inet_pton(AF_INET, to.GetAddress().c_str(), &peer.sin_addr);
        // The steps run left to right and stop at the first that fails, so a true value means the
        // socket exists, is bound and is connected.
        connected_ = handle_ >= 0 &&
                     ::bind(handle_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                     ::connect(handle_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    }
    ~ForeignConnection() {
        if (handle_ >= 0) {
            ::close(handle_);
        }
    }

    bool IsConnected() const { return connected_; }

    // Sends the request and answers the reply's status record read into `status`.
    void Exchange(CMOMessage& request, CMOStatus& status) {
        // FinishLength is evaluated first, so a message it refuses is never sent.
        if (!request.FinishLength() || !SendAll(request.OutputBuffer(), request.OutputLength())) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kCommunication));
            return;
        }
        // A reply starts with a four-byte length that does not count itself; the body follows.
        unsigned char length[4];
        if (!ReceiveAll(length, sizeof length)) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kCommunication));
            return;
        }
        // The length is little-endian: bytes 0, 1, 0, 0 give 256. The string is created at full
        // size so that the body can be received straight into it.
        std::string body(length[0] | length[1] << 8 | length[2] << 16 | length[3] << 24, '\0');
        if (!ReceiveAll(body.data(), body.size())) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kCommunication));
            return;
        }
        CMOMessage reply(std::move(body));
        // A refusal by the receiver and a failure of the connection both end up in `status`; the
        // category tells them apart.
        ReadReplyStatus(reply.InStream(), status);
    }

  private:
    // send may accept only part of the data, so the loop goes on from where it stopped.
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which would end the test program.
    bool SendAll(const char* data, std::size_t length) {
        while (length > 0) {
            const ssize_t sent = ::send(handle_, data, length, MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            data += sent;
            length -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    // recv returns whatever has arrived, so the loop collects until `length` bytes are in. Zero
    // means the peer closed; before the full length that is a failure like any error.
    bool ReceiveAll(void* buffer, std::size_t length) {
        auto* at = static_cast<char*>(buffer);
        while (length > 0) {
            const ssize_t got = ::recv(handle_, at, length, 0);
            if (got <= 0) {
                return false;
            }
            at += got;
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

    // Negative while there is no socket; the destructor then has nothing to close.
    int handle_ = -1;
    bool connected_ = false;
};

class ClientSignOnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before any connection is made: ConnectToController casts the controllers it
        // gets to TestControllerProxy and relies on this.
        TestControllerProxy::Install(connector);
        CMOStatus status;
        StartLocalManager(manager, status);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // manager that did not start.
        ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    }

    // The reference under which the update receiver for `agent` is registered.
    CMOObjectReference ReceiverReference(const FakeAgentProcess& agent) const {
        return CMOObjectReference(CMOSocketUpdaterServer::kClassName, manager.GetName(),
                                  agent.Name());
    }

    std::unique_ptr<CMOSocketAgentProxy> Connect(FakeAgentProcess& agent, CMOStatus& status,
                                                 uint32_t mode = 0) {
        // The false leaves the controllers unread at sign-on, so tests decide when one is fetched,
        // and the empty braces mean no password callback. A test that needs a callback calls
        // ConnectAgent itself.
        return connector.ConnectAgent(kLoopback, kIdentity, agent.Port(), status, false, {}, mode);
    }

    // Connects to `agent` and reads its controller "scsi0" into `proxy`; the controller's
    // proxy, or null (with the failure recorded) when either step fails.
    TestControllerProxy* ConnectToController(FakeAgentProcess& agent,
                                             std::unique_ptr<CMOSocketAgentProxy>& proxy) {
        CMOStatus status;
        proxy = Connect(agent, status);
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // pointer, hence EXPECT followed by an explicit return.
        EXPECT_NE(proxy, nullptr) << ErrorText(status);
        if (proxy == nullptr) {
            return nullptr;
        }
        proxy->GetController("scsi0", status);
        EXPECT_EQ(proxy->GetControllerCount(), 1u) << ErrorText(status);
        // front() is reached only when the list has exactly one entry, so a failed read gives null
        // instead of touching an empty list.
        return proxy->GetControllerCount() == 1
                   ? static_cast<TestControllerProxy*>(proxy->GetControllerList().front())
                   : nullptr;
    }

    // Declared before the connector, which is built from it; members are destroyed in reverse, so
    // the manager also outlives the connector.
    CMOSocketObjectManager manager;
    CMOAgentConnector connector{manager};
};

TEST_F(ClientSignOnTest, SignsOnInOrderAndRegistersAReachableReceiver) {
    FakeAgentProcess agent({"--access-level", "1", "--controllers", "2"});
    CMOStatus status;
    auto proxy = Connect(agent, status);
    ASSERT_NE(proxy, nullptr) << ErrorText(status);

    const CMOObjectReference receiver = ReceiverReference(agent);
    // The whole log is compared, so a missing, extra or reordered request fails the test. These
    // four entries are the ones the controller-fetching test skips.
    EXPECT_EQ(agent.Log(), (std::vector<std::string>{
                               "AgentOpenSession 21 12 login@computer",
                               "AgentGetAccessLevel",
                               "AgentRegisterUpdater " + receiver.GetFullName(),
                               "probe ok",
                           }));
    EXPECT_EQ(proxy->GetAccessLevel(), 1u);
    EXPECT_EQ(proxy->GetReferenceString(), AgentReference(agent).GetFullName());
    // The names come with the sign-on even though no controller has a proxy yet.
    EXPECT_EQ(proxy->GetControllerNames(), (std::vector<std::string>{"scsi0", "scsi1"}));
    EXPECT_EQ(proxy->GetControllerCount(), 0u);  // none fetched at sign-on
    ASSERT_NE(proxy->GetUpdater(), nullptr);
    EXPECT_EQ(proxy->GetUpdater()->GetReferenceString(), receiver.GetFullName());
    EXPECT_EQ(ConnectedClients(agent), std::vector<std::string>{kIdentity});

    // Deleting the proxy signs off: the receiver is unregistered at the agent and here.
    proxy.reset();
    EXPECT_EQ(agent.Log().back(), "AgentUnregisterUpdater " + receiver.GetFullName());
    // The result is kept in a variable so that an object found against expectation can be released
    // after the check has failed.
    CMOObject* left = manager.FindObject(receiver);
    EXPECT_EQ(left, nullptr);
    if (left != nullptr) {
        left->Release();
    }
}

TEST_F(ClientSignOnTest, ARevisionTheAgentRefusesEndsTheConnection) {
    FakeAgentProcess agent({"--revision", "22.0"});
    CMOStatus status;
    EXPECT_EQ(Connect(agent, status), nullptr);
    EXPECT_EQ(status.GetCategory(), MOCategory::kRevision);
    EXPECT_EQ(status.GetError()->GetCode(), 1u);
    // The log ends with the session request: after the refusal the client asks for no access level
    // and registers no receiver.
    EXPECT_EQ(agent.Log(), std::vector<std::string>{"AgentOpenSession 21 12 login@computer"});
    // The agent notices the closed connection only a moment later, so its list is polled instead
    // of read once.
    EXPECT_TRUE(WaitUntil([&] { return ConnectedClients(agent).empty(); }));
    EXPECT_EQ(manager.FindProxy(AgentReference(agent)), nullptr);
}

TEST_F(ClientSignOnTest, AConfigurationSessionNeverRegistersAReceiver) {
    FakeAgentProcess agent({"--password"});
    CMOStatus status;
    auto proxy = Connect(agent, status, CMOSocketAgentProxy::kConfigurationSession);
    ASSERT_NE(proxy, nullptr) << ErrorText(status);
    EXPECT_EQ(proxy->GetUpdater(), nullptr);
    EXPECT_EQ(proxy->GetAccessLevel(), 0u);
    EXPECT_FALSE(proxy->IsPasswordEnabled());  // the configuration reply carries no flag
    EXPECT_EQ(proxy->GetControllerNames(), std::vector<std::string>{"scsi0"});
    proxy.reset();
    // Checked after the proxy is gone, so it also shows that signing off from such a session sends
    // no request to unregister.
    EXPECT_EQ(agent.Log(), std::vector<std::string>{"AgentOpenConfigSession 4 4 login@computer"});
}

TEST_F(ClientSignOnTest, AFailedRegistrationLeavesNothingBehind) {
    FakeAgentProcess agent({"--refuse-updater"});
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A new status for each attempt keeps the first refusal from being taken for the second.
        CMOStatus status;
        EXPECT_EQ(Connect(agent, status), nullptr);
        // The second attempt meets the same refusal, not the first attempt's proxy.
        EXPECT_EQ(ErrorText(status), "The test agent refuses updaters");
        EXPECT_EQ(manager.FindProxy(AgentReference(agent)), nullptr);
        EXPECT_EQ(manager.FindObject(ReceiverReference(agent)), nullptr);
    }
    // Both refused attempts must have closed their connections before the agent's list is empty.
    EXPECT_TRUE(WaitUntil([&] { return ConnectedClients(agent).empty(); }));
}

TEST_F(ClientSignOnTest, ASecondProxyForTheSameAgentIsRefused) {
    FakeAgentProcess agent;
    CMOStatus status;
    auto first = Connect(agent, status);
    ASSERT_NE(first, nullptr) << ErrorText(status);
    EXPECT_EQ(Connect(agent, status), nullptr);
    EXPECT_EQ(ErrorText(status), "Agent Proxy Already Exists");
    // One entry, not none or two: the refused attempt's connection goes away and the first proxy's
    // stays. The agent may list both for a moment, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return ConnectedClients(agent).size() == 1; }));
    EXPECT_NE(first->GetUpdater(), nullptr);
}

TEST_F(ClientSignOnTest, ControllersAreFetchedOnlyWhenTheyHaveNoProxy) {
    FakeAgentProcess agent({"--controllers", "2"});
    CMOStatus status;
    auto proxy = Connect(agent, status);
    ASSERT_NE(proxy, nullptr) << ErrorText(status);

    // The first call fetches "scsi1" and the second finds its proxy. The first list then asks the
    // agent for "scsi0" alone, and the second list for nothing. Four calls thus make two requests,
    // of one name each.
    proxy->GetController("scsi1", status);
    proxy->GetController("scsi1", status);
    proxy->GetControllers({"scsi0", "scsi1"}, status);
    proxy->GetControllers({"scsi0", "scsi1"}, status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(proxy->GetControllerCount(), 2u);
    // The first four entries belong to the sign-on; what follows was caused by the calls above.
    const std::vector<std::string> log = agent.Log();
    EXPECT_EQ(
        std::vector<std::string>(log.begin() + 4, log.end()),
        (std::vector<std::string>{"AgentGetControllers 1 scsi1", "AgentGetControllers 1 scsi0"}));

    // An unknown name is reported differently when asked for singly and in a list, so both forms
    // are checked, with the status cleared in between.
    proxy->GetController("scsi9", status);
    EXPECT_EQ(ErrorText(status), "Specified controller not found");
    status.Clear();
    proxy->GetControllers({"scsi8", "scsi9"}, status);
    EXPECT_EQ(ErrorText(status), "None of the specified controllers were found");
    status.Clear();

    proxy->ReleaseControllers(proxy->GetControllerList(), status);
    EXPECT_EQ(proxy->GetControllerCount(), 0u);
}

TEST_F(ClientSignOnTest, AnUpdateWakesTheListenerOnce) {
    FakeAgentProcess agent({"--controllers", "2"});
    std::unique_ptr<CMOSocketAgentProxy> proxy;
    TestControllerProxy* controller = ConnectToController(agent, proxy);
    ASSERT_NE(controller, nullptr);
    CMOStatus status;
    // The read made by ConnectToController, from which the later counts go on.
    EXPECT_EQ(controller->recordsRead, 1);

    TestListener listener(*controller);
    // The update must not be sent before the listener has started.
    ASSERT_TRUE(WaitUntil([&] { return listener.started.load(); }));
    // An update about a controller without a proxy is taken without effect, and deliveries go
    // on.
    ASSERT_TRUE(agent.Command("update scsi1"));
    ASSERT_TRUE(agent.Command("update scsi0"));
    ASSERT_TRUE(WaitUntil([&] { return listener.wakes == 1; }));
    // The first read plus the update for "scsi0"; the update for "scsi1" adds none.
    EXPECT_EQ(controller->recordsRead, 2);
    listener.Stop();
    // Compared again after Stop, so that a late second wake or one caused by stopping would show.
    EXPECT_EQ(listener.wakes, 1);
    EXPECT_FALSE(controller->IsAgentShuttingDown(status));
}

TEST_F(ClientSignOnTest, PasswordsAreCheckedByTheAgentAndKeptOnlyWhenAccepted) {
    FakeAgentProcess agent({"--password"});
    CMOStatus status;
    // Counts calls of the callback. Passwords the test hands to ValidatePassword directly do not
    // go through it and are not counted.
    int asked = 0;
    auto proxy = connector.ConnectAgent(
        kLoopback, kIdentity, agent.Port(), status, false,
        [&](CMOSocketAgentProxy& asking, CMOStatus& outcome) {
            ++asked;
            asking.ValidatePassword(FakeAgentProtocol::kPassword, outcome);
        },
        0);
    ASSERT_NE(proxy, nullptr) << ErrorText(status);
    ASSERT_TRUE(proxy->IsPasswordEnabled());
    // The password as the client's socket holds it, so the test can see whether one is kept
    // without asking the agent.
    CMOClientPassword& held = proxy->GetSocket()->GetClientPassword();

    // The error alone would not show that the rejected password was dropped, so the held one is
    // checked too.
    proxy->ValidatePassword("Wrong123", status);
    EXPECT_EQ(status.GetCategory(), MOCategory::kAuthorization);
    EXPECT_FALSE(held.IsSet());
    status.Clear();

    // Without a usable password the callback is asked once; with one, not again.
    proxy->CheckPassword(status);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
    // The password accepted a moment ago is still held, so this call succeeds without raising
    // `asked`.
    proxy->CheckPassword(status);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(held.IsSet());

    proxy->ClearPassword(status);
    EXPECT_FALSE(held.IsSet());
}

TEST_F(ClientSignOnTest, AnAgentWithoutPasswordIsNeverAskedToCheckOne) {
    FakeAgentProcess agent;
    CMOStatus status;
    auto proxy = Connect(agent, status);
    ASSERT_NE(proxy, nullptr) << ErrorText(status);
    // The client itself refuses, from what it learned at sign-on; the log check at the end shows
    // that no validation request went out.
    proxy->ValidatePassword(FakeAgentProtocol::kPassword, status);
    EXPECT_EQ(ErrorText(status), "Server does not have a password enabled");
    status.Clear();
    // With no password enabled there is nothing to check, so this succeeds although no callback
    // was given.
    proxy->CheckPassword(status);
    EXPECT_TRUE(status.IsOk());
    for (const std::string& line : agent.Log()) {
        EXPECT_NE(line, "AgentValidatePassword");
    }
}

// A controller that forbids changes lowers the level and never raises it: level 2 becomes 1 with
// changes forbidden, and stays 2 with them allowed. Levels 1 and 0 stay as they are even when
// changes are allowed.
TEST_F(ClientSignOnTest, TheControllersAccessLevelFollowsTheAgentAndTheControllersSetting) {
    struct Case {
        const char* agentLevel;
        bool changesAllowed;
        uint32_t expected;
    };
    for (const Case& c :
         {Case{"2", true, 2}, Case{"2", false, 1}, Case{"1", true, 1}, Case{"0", true, 0}}) {
        // The level is fetched during sign-on, so each case needs an agent and a connection of its
        // own.
        FakeAgentProcess agent({"--access-level", c.agentLevel});
        std::unique_ptr<CMOSocketAgentProxy> proxy;
        TestControllerProxy* controller = ConnectToController(agent, proxy);
        ASSERT_NE(controller, nullptr);
        controller->AllowConfigurationChanges(c.changesAllowed);
        EXPECT_EQ(controller->GetAccessLevel(), c.expected) << "agent level " << c.agentLevel;
    }
}

TEST_F(ClientSignOnTest, ATextNoticeReachesTheControllersThatKeepTexts) {
    FakeAgentProcess agent;
    std::unique_ptr<CMOSocketAgentProxy> proxy;
    CMOController* controller = ConnectToController(agent, proxy);
    ASSERT_NE(controller, nullptr);
    CMOStatus status;
    // Enabled before the agent sends the text, because only controllers that keep texts receive
    // it.
    controller->SetAgentMessagesEnabled(true);

    ASSERT_TRUE(agent.Command("text Agent restarts at noon"));
    std::string text;
    // GetNextAgentMessage returns false while no text has arrived, which makes it usable as the
    // condition to wait on; the call that succeeds also fills `text`.
    EXPECT_TRUE(WaitUntil([&] { return controller->GetNextAgentMessage(text, status); }));
    EXPECT_EQ(text, "Agent restarts at noon");
    // A text notice and a shutdown notice travel the same way, so this checks that the first is
    // not taken for the second.
    EXPECT_FALSE(controller->IsAgentShuttingDown(status));
    EXPECT_EQ(agent.Log().back(), "notice 2 ok");
}

TEST_F(ClientSignOnTest, OnlyTheAgentsShutdownNoticeReachesTheClient) {
    FakeAgentProcess agent;
    std::unique_ptr<CMOSocketAgentProxy> proxy;
    CMOController* controller = ConnectToController(agent, proxy);
    ASSERT_NE(controller, nullptr);
    CMOStatus status;
    TestListener listener(*controller);
    ASSERT_TRUE(WaitUntil([&] { return listener.started.load(); }));

    // A notice from another address is refused and changes nothing.
    const CMOObjectReference receiver = ReceiverReference(agent);
    // The manager's name doubles as the address of its listener, which is how the forger finds it.
    ForeignConnection forger("127.0.0.2", CMOHostAddress(manager.GetName()));
    ASSERT_TRUE(forger.IsConnected());
    // The hello is accepted even from this address, so the refusal that follows is for the notice
    // and not for the connection.
    CMOMessage hello(receiver, receiver, MOMessageKind::ManagerHello);
    hello.OutStream().WriteString("");
    CMOStatus forged;
    forger.Exchange(hello, forged);
    ASSERT_TRUE(forged.IsOk()) << ErrorText(forged);
    CMOMessage notice(receiver, receiver, MOMessageKind::UpdaterNotification);
    // The same number the agent logs for its own shutdown notice, "notice 1 ok", so only the
    // sender differs from a genuine one.
    notice.OutStream().WriteU32(1);
    forger.Exchange(notice, forged);
    EXPECT_EQ(forged.GetCategory(), MOCategory::kAuthorization);
    EXPECT_FALSE(controller->IsAgentShuttingDown(status));
    EXPECT_TRUE(proxy->IsDeliveryEnabled());

    // The agent's own notice signs the client off and, once the agent closes the notice's
    // connection, wakes the listener with the controller marked.
    ASSERT_TRUE(agent.Command("shutdown"));
    ASSERT_TRUE(WaitUntil([&] { return listener.wakes == 1; }));
    EXPECT_TRUE(controller->IsAgentShuttingDown(status));
    EXPECT_FALSE(proxy->IsDeliveryEnabled());
    EXPECT_FALSE(proxy->GetSocket()->IsConnected());
    const std::vector<std::string> log = agent.Log();
    // The order matters: the client unregisters its receiver before the agent has its notice
    // answered.
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{"AgentUnregisterUpdater " + receiver.GetFullName(),
                                        "notice 1 ok"}));
    listener.Stop();
    EXPECT_EQ(listener.wakes, 1);

    // Signing off again over the closed connection sends nothing and still frees the receiver.
    proxy.reset();
    // Compared with the log taken before the reset; an unchanged length means no second request to
    // unregister.
    EXPECT_EQ(agent.Log().size(), log.size());
    EXPECT_EQ(manager.FindObject(receiver), nullptr);
}

TEST_F(ClientSignOnTest, AStrangerIsClosedAtOnceAndHoldsNothingWhileTheAgentIsHeard) {
    // Set before any connection is made, so the agent's callbacks as well as the strangers'
    // connections are handled under this rule.
    manager.ServeAgentsOnly();
    FakeAgentProcess agent({"--controllers", "1"});
    std::unique_ptr<CMOSocketAgentProxy> proxy;
    TestControllerProxy* controller = ConnectToController(agent, proxy);
    ASSERT_NE(controller, nullptr);
    TestListener listener(*controller);
    ASSERT_TRUE(WaitUntil([&] { return listener.started.load(); }));

    // A third host (another loopback address) says hello, then opens frames of 3 MiB, within the
    // frame cap, and sends 1 MiB of each.
    const long before = RawPeer::ProcessStatus(::getpid(), "VmRSS");
    // The prefix promises 3 MiB and only 1 MiB follows, so the frame stays incomplete and a
    // receiver that took it would have to hold what it got.
    const std::string start = RawPeer::HelloFrame("someone@elsewhere") +
                              RawPeer::LengthPrefix(3u << 20) + std::string(1u << 20, 'x');
    // The descriptors stay open until the loop below, so all 64 connections count at the same time
    // and none ends because the test closed it.
    std::vector<int> strangers;
    for (int i = 0; i < 64; ++i) {
        const int fd = RawPeer::ConnectFrom("127.0.0.2", manager.GetPort());
        ASSERT_GE(fd, 0);
        RawPeer::SendAll(fd, start);  // fails part-way once the connection is closed
        strangers.push_back(fd);
    }
    for (const int fd : strangers) {
        EXPECT_TRUE(RawPeer::ClosedByPeer(fd));
        ::close(fd);
    }
    const long after = RawPeer::ProcessStatus(::getpid(), "VmRSS");
    // Had their bodies been taken, 64 MiB would be held.
    RecordProperty("ResidentGrowthKB", static_cast<int>(after - before));
    // In kB, 16 * 1024 is 16 MiB: room for ordinary growth, yet a quarter of the 64 MiB that was
    // sent.
    EXPECT_LT(after - before, 16 * 1024) << "kB";

    // The agent's updates still arrive.
    ASSERT_TRUE(agent.Command("update scsi0"));
    EXPECT_TRUE(WaitUntil([&] { return listener.wakes == 1; }));
    listener.Stop();
}

// The number of lines of the agent's log that start with `prefix`.
std::size_t CountLogged(FakeAgentProcess& agent, const std::string& prefix) {
    const std::vector<std::string> lines = agent.Log();
    // rfind with position 0 matches only at the start of a line, so "AgentRegisterUpdater" does
    // not count the "AgentUnregisterUpdater" lines.
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; }));
}

// One way the recovery can go: the agent's options that bring it about and whether updates flow
// again afterwards.
struct Recovery {
    const char* name;
    std::vector<std::string> agentOptions;
    bool recovers;
};

// The agent lets the receiver go when a delivery stays unanswered past its time-out (here the
// client holds the agent proxy's lock meanwhile) and closes its connection; the client notices,
// registers again and reads the controller in full, logging one line, and the next change
// arrives. When registering again fails, updates are marked stopped and the listener is told.
TEST_F(ClientSignOnTest, AReceiverTheAgentLetsGoRegistersAgainOrSaysUpdatesStopped) {
    const std::vector<Recovery> cases = {
        {"registered again", {"--delivery-timeout", "300"}, true},
        {"refused", {"--delivery-timeout", "300", "--refuse-second-updater"}, false},
    };
    for (const Recovery& recovery : cases) {
        SCOPED_TRACE(recovery.name);
        FakeAgentProcess agent(recovery.agentOptions);
        std::unique_ptr<CMOSocketAgentProxy> proxy;
        TestControllerProxy* controller = ConnectToController(agent, proxy);
        ASSERT_NE(controller, nullptr);
        // The sink is called from another thread than the test's, so `lines` is touched only under
        // this lock once the sink is set.
        std::mutex linesLock;
        std::vector<std::string> lines;
        TestListener listener(*controller);
        // The recovery logs its line before it wakes the listener: the wakes counted then are
        // not its own.
        std::atomic<int> wakesAtLine{-1};
        proxy->SetLogSink([&](const std::string& line) {
            std::lock_guard<std::mutex> hold(linesLock);
            lines.push_back(line);
            wakesAtLine = listener.wakes.load();
        });
        ASSERT_TRUE(WaitUntil([&] { return listener.started.load(); }));
        ASSERT_EQ(CountLogged(agent, "AgentRegisterUpdater"), 1u);

        {
            // Deliveries need this lock, so the agent gets no answer and gives up after its
            // time-out. The block must end before the wait for the log line, or the recovery
            // itself would be held up.
            CMOMutexLock stall(proxy->GetLock());
            ASSERT_TRUE(agent.Command("update scsi0"));
            ASSERT_TRUE(WaitUntil([&] { return CountLogged(agent, "receiver gone") == 1; }));
        }
        // The stalled update may be applied or lost with the connection the agent closed (and
        // two wake-ups close together may be one); the recovery's line comes after its
        // registration and full read, and its wake-up after the line.
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> hold(linesLock);
            return !lines.empty();
        }));
        // The sink stores wakesAtLine under the same lock as the line, so once a line has been
        // seen the initial -1 is gone and the comparison is with the real count.
        EXPECT_TRUE(WaitUntil([&] { return listener.wakes > wakesAtLine; }));
        // The sign-on's registration and one further attempt; a refused attempt is logged as well,
        // so the count is the same in both cases.
        EXPECT_EQ(CountLogged(agent, "AgentRegisterUpdater"), 2u);
        EXPECT_EQ(proxy->UpdatesStopped(), !recovery.recovers);
        if (recovery.recovers) {
            // The sign-on's read, the full read, and the stalled update if it was applied.
            const int read = controller->recordsRead;
            EXPECT_GE(read, 2);
            EXPECT_LE(read, 3);
            ASSERT_TRUE(agent.Command("update scsi0"));
            // The exact count before the update depends on the stalled one, so the check is for
            // growth over `read`, not for a fixed number.
            EXPECT_TRUE(WaitUntil([&] { return controller->recordsRead > read; }));
            EXPECT_EQ(CountLogged(agent, "receiver gone"), 1u);
        }
        listener.Stop();
        std::lock_guard<std::mutex> hold(linesLock);
        // One line in either case: a recovery that tried repeatedly or reported twice would fail
        // here.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(recovery.recovers ? "registered for them again" : "have stopped"),
                  std::string::npos)
            << lines[0];
    }
}

// A watched connection may close after its proxy is gone: the listener then reaches nothing.
TEST_F(ClientSignOnTest, AConnectionClosingAfterItsProxyIsGoneReachesNothing) {
    FakeAgentProcess agent;
    std::unique_ptr<CMOSocketAgentProxy> proxy;
    ASSERT_NE(ConnectToController(agent, proxy), nullptr);
    const CMOHostAddress address(manager.GetName());
    CMOStatus status;
    // Connects to the test's own manager, merely to have a live connection that the proxy can
    // watch.
    CMOClientSocket watched(address.GetAddress(), address.GetPort(), status);
    watched.Connect(status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    ASSERT_TRUE(watched.IsConnected());
    proxy->WatchCallbackConnection(watched);
    // The order is the point of the test: the proxy goes first, and only then does closing the
    // connection call its listener.
    proxy.reset();
    watched.Close();
    EXPECT_FALSE(watched.IsConnected());
}

TEST_F(ClientSignOnTest, OneAgentsShutdownLeavesAnotherAgentsUpdatesFlowing) {
    FakeAgentProcess leaving;
    FakeAgentProcess staying;
    std::unique_ptr<CMOSocketAgentProxy> leavingProxy;
    std::unique_ptr<CMOSocketAgentProxy> stayingProxy;
    // Both agents are served by the same manager and connector, so one agent's shutdown could
    // reach the other's state if the two were not kept apart.
    CMOController* gone = ConnectToController(leaving, leavingProxy);
    TestControllerProxy* kept = ConnectToController(staying, stayingProxy);
    ASSERT_NE(gone, nullptr);
    ASSERT_NE(kept, nullptr);
    CMOStatus status;

    TestListener goneListener(*gone);
    ASSERT_TRUE(WaitUntil([&] { return goneListener.started.load(); }));
    ASSERT_TRUE(leaving.Command("shutdown"));
    ASSERT_TRUE(WaitUntil([&] { return goneListener.wakes == 1; }));
    EXPECT_FALSE(leavingProxy->IsDeliveryEnabled());
    EXPECT_TRUE(stayingProxy->IsDeliveryEnabled());

    // Started only after the other agent has left, so the single wake counted below comes from the
    // update of the agent that stays.
    TestListener keptListener(*kept);
    ASSERT_TRUE(WaitUntil([&] { return keptListener.started.load(); }));
    ASSERT_TRUE(staying.Command("update scsi0"));
    ASSERT_TRUE(WaitUntil([&] { return keptListener.wakes == 1; }));
    // The read on connecting and the one update; the other agent's shutdown caused no extra read.
    EXPECT_EQ(kept->recordsRead, 2);
    EXPECT_FALSE(kept->IsAgentShuttingDown(status));
}

}  // namespace
