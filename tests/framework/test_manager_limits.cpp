// What a careless or hostile peer can make an object manager spend: connections silent before
// their hello or stalled in a frame are closed after the stall time-out and their threads freed,
// and a hello whose client id is too long is refused while the rest are served.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "framework/MOClientSocket.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOFrameBudget.h"
#include "framework/MOMessage.h"
#include "framework/MOObjectReference.h"
#include "framework/MOServerSocket.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestClock.h"

namespace {

using namespace std::chrono_literals;
using RawPeer::ClosedByPeer;
using RawPeer::ConnectFrom;

class ManagerLimits : public ::testing::Test {
  protected:
    void Start() {
        CMOStatus status;
        manager_->Initialize(0, status, "127.0.0.1");
        manager_->StartAccepting(status);
        ASSERT_TRUE(status.IsOk());
    }
    void TearDown() override {
        for (const int fd : raw_) {
            ::close(fd);
        }
        CMOStatus status;
        manager_->StopServer(status);
    }

    std::uint16_t Port() const { return manager_->GetPort(); }

    // A raw connection the test closes at its end.
    int Raw(const char* source = "127.0.0.1") {
        const int fd = ConnectFrom(source, Port());
        EXPECT_GE(fd, 0);
        raw_.push_back(fd);
        return fd;
    }

    // A client connection that said hello with `clientId`; the hello's status in `status`.
    std::unique_ptr<CMOClientSocket> SignOn(const std::string& clientId, CMOStatus& status) {
        auto socket = std::make_unique<CMOClientSocket>("127.0.0.1", Port(), status);
        socket->Connect(status);
        auto hello = std::make_unique<CMOMessage>(Any(), Any(), MOMessageKind::ManagerHello);
        hello->OutStream().WriteString(clientId);
        socket->SendReceive(hello, status);
        return socket;
    }

    // The client ids the manager lists; the request's status in `status`.
    std::vector<std::string> ListedIds(CMOClientSocket& socket, CMOStatus& status) {
        auto request =
            std::make_unique<CMOMessage>(Any(), Any(), MOMessageKind::ManagerListClients);
        socket.SendReceive(request, status);
        std::vector<std::string> ids;
        if (status.IsError()) {
            return ids;
        }
        CMOWireReader& in = request->InStream();
        const std::uint32_t n = in.ReadU32();
        for (std::uint32_t i = 0; i < n && in.IsGood(); ++i) {
            in.ReadString();
            ids.push_back(in.ReadString());
            in.ReadU32();
        }
        EXPECT_TRUE(in.IsGood());
        return ids;
    }

    CMOObjectReference Any() const {
        return CMOObjectReference("CMOSocketAgentServer", manager_->GetName(), "x");
    }

    TestClock clock_;
    std::unique_ptr<CMOSocketObjectManager> manager_ =
        std::make_unique<CMOSocketObjectManager>(clock_);
    std::vector<int> raw_;
};

long Threads() {
    return RawPeer::ProcessStatus(::getpid(), "Threads");
}

TEST_F(ManagerLimits, SilenceBeforeTheHelloAndStallsInAFrameEndTheConnectionAndItsThread) {
    manager_->SetStallTimeout(300ms);
    Start();
    const long before = Threads();
    CMOStatus status;
    auto idle = SignOn("idle@host", status);
    ASSERT_TRUE(status.IsOk());

    const auto flooded = std::chrono::steady_clock::now();
    std::vector<int> careless;
    for (int i = 0; i < 8; ++i) {
        careless.push_back(Raw());  // says nothing
        const int halfHello = Raw();
        const std::string hello = RawPeer::HelloFrame("half");
        ASSERT_TRUE(RawPeer::SendAll(halfHello, hello.substr(0, hello.size() / 2)));
        careless.push_back(halfHello);
        const int halfLength = Raw();  // signed on, then half a frame's length
        ASSERT_TRUE(RawPeer::SayHello(halfLength, ""));
        ASSERT_TRUE(RawPeer::SendAll(halfLength, RawPeer::LengthPrefix(100).substr(0, 2)));
        careless.push_back(halfLength);
        const int halfBody = Raw();  // signed on, then part of a frame's body
        ASSERT_TRUE(RawPeer::SayHello(halfBody, ""));
        ASSERT_TRUE(RawPeer::SendAll(halfBody, RawPeer::LengthPrefix(100) + "0123456789"));
        careless.push_back(halfBody);
    }
    const long peak = Threads();
    for (const int fd : careless) {
        ASSERT_TRUE(ClosedByPeer(fd));
    }
    std::cout << "[ limits   ] " << careless.size() << " careless connections closed after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - flooded)
                     .count()
              << " ms (stall time-out 300 ms); threads " << before << ", " << peak
              << " with them\n";
    EXPECT_TRUE(RawPeer::Eventually([&] { return Threads() <= before + 1; }))
        << Threads() << " threads, " << before << " before";

    // The signed-on client was quiet for longer than the time-out, between frames: still served.
    const std::vector<std::string> ids = ListedIds(*idle, status);
    ASSERT_TRUE(status.IsOk());
    EXPECT_EQ(ids, std::vector<std::string>{"idle@host"});
}

TEST_F(ManagerLimits, TheStallTimeOutRunsOnTheManagersClock) {
    manager_->SetStallTimeout(1h);
    Start();
    const int silent = Raw();
    CMOStatus status;
    auto client = SignOn("clocked@host", status);
    ASSERT_TRUE(status.IsOk());
    ListedIds(*client, status);
    ASSERT_TRUE(status.IsOk());
    EXPECT_TRUE(RawPeer::OpenAndQuiet(silent)) << "an hour has not passed on the clock";

    // The connection's thread reads the clock once it starts to wait: move it on until then.
    EXPECT_TRUE(RawPeer::Eventually([&] {
        clock_.SleepFor(2h);
        return !RawPeer::OpenAndQuiet(silent);
    }));
    EXPECT_TRUE(ClosedByPeer(silent));
    ListedIds(*client, status);
    EXPECT_TRUE(status.IsOk());
}

TEST_F(ManagerLimits, AHelloPastTheClientIdLimitIsRefusedAndTheRestAreServed) {
    manager_->SetConnectionLimits(512, 512);  // the flood below comes from one address
    Start();
    const std::size_t limit = CMOSocketObjectManager::kDefaultClientIdLimit;
    const std::string longest(limit, 'a');
    struct Case {
        std::string clientId;
        bool accepted;
    };
    const std::vector<Case> cases = {{longest, true}, {longest + "a", false}};
    std::vector<std::unique_ptr<CMOClientSocket>> kept;
    for (const Case& c : cases) {
        CMOStatus status;
        kept.push_back(SignOn(c.clientId, status));
        if (c.accepted) {
            EXPECT_TRUE(status.IsOk()) << c.clientId.size();
            continue;
        }
        EXPECT_TRUE(status.IsError()) << c.clientId.size();
        if (!status.IsError()) {
            continue;
        }
        EXPECT_EQ(status.GetCategory(), MOCategory::kCommunication);
        EXPECT_EQ(status.GetError()->GetMessage(),
                  "The client id of 4097 bytes exceeds the limit of 4096 bytes");
        CMOStatus after;
        ListedIds(*kept.back(), after);
        EXPECT_TRUE(after.IsError()) << "the refused connection is closed";
    }

    // Peers with client ids as long as a hello can carry, together longer than any reply:
    // refused, and the list of clients is still served to everyone.
    std::vector<int> flood;
    for (int i = 0; i < 280; ++i) {
        const int fd = Raw();
        std::string id = std::to_string(i) + "@";
        id.resize(64000, 'x');
        ASSERT_TRUE(RawPeer::SendAll(fd, RawPeer::HelloFrame(id))) << i;
        flood.push_back(fd);
    }
    for (const int fd : flood) {
        std::string reply;
        EXPECT_TRUE(RawPeer::ReadFrame(fd, reply)) << "every hello is answered";
    }
    CMOStatus status;
    auto lister = SignOn("lister@host", status);
    ASSERT_TRUE(status.IsOk());
    const std::vector<std::string> ids = ListedIds(*lister, status);
    ASSERT_TRUE(status.IsOk()) << status.GetError()->GetMessage();
    EXPECT_EQ(ids, (std::vector<std::string>{longest, "lister@host"}));
}

TEST_F(ManagerLimits, UnderAPeerPolicyUnlistedPeersHoldFewConnectionsAndNoneIdlesSessionless) {
    auto policy = std::make_shared<CMOPeerPolicy>();
    policy->isListed = [](const std::string& address) { return address != "127.0.0.2"; };
    policy->checkListClients = [](CMOServerSocket& connection, CMOStatus& status) {
        if (connection.GetAccessLevel() == 0) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kAuthorization, 8));
        }
    };
    manager_->SetPeerPolicy(policy);
    manager_->SetUnlistedLimit(2);
    manager_->SetStallTimeout(1h);  // on the test's clock, which moves only when told
    Start();
    std::vector<int> unlisted;
    for (int i = 0; i < 2; ++i) {
        unlisted.push_back(Raw("127.0.0.2"));
        ASSERT_TRUE(RawPeer::SayHello(unlisted.back(), "guest@host"));
    }
    // Past the cap an unlisted peer is closed at once; a listed one is served.
    EXPECT_TRUE(ClosedByPeer(Raw("127.0.0.2")));
    CMOStatus status;
    auto listed = SignOn("listed@host", status);
    ASSERT_TRUE(status.IsOk());
    ListedIds(*listed, status);
    EXPECT_EQ(status.GetCategory(), MOCategory::kAuthorization) << "the policy refuses the list";

    // Without a session the policy admits, nobody idles past the stall time-out, listed or not.
    std::vector<int> sessionless = unlisted;
    sessionless.push_back(Raw("127.0.0.1"));
    ASSERT_TRUE(RawPeer::SayHello(sessionless.back(), "listed@host"));
    EXPECT_TRUE(RawPeer::Eventually([&] {
        clock_.SleepFor(2h);
        return std::none_of(sessionless.begin(), sessionless.end(), RawPeer::OpenAndQuiet);
    }));
    for (const int fd : sessionless) {
        EXPECT_TRUE(ClosedByPeer(fd));
    }
}

TEST(FrameBudget, ClaimsAreCappedPerPeerAndInAllAndGivenBackWhole) {
    CMOFrameBudget budget(100, 60);
    {
        CMOFrameBudget::Claim first(budget, "a");
        EXPECT_TRUE(first.Grow(40));
        EXPECT_FALSE(first.Grow(21)) << "past the peer's 60";
        EXPECT_TRUE(first.Grow(20));
        CMOFrameBudget::Claim second(budget, "a");
        EXPECT_FALSE(second.Grow(1)) << "the peer holds its 60";
        CMOFrameBudget::Claim other(budget, "b");
        EXPECT_FALSE(other.Grow(41)) << "past the 100 in all";
        EXPECT_TRUE(other.Grow(40));
        EXPECT_EQ(budget.Held(), 100u);
        EXPECT_EQ(budget.HeldBy("a"), 60u);
    }
    EXPECT_EQ(budget.Held(), 0u);
    EXPECT_EQ(budget.HeldBy("a"), 0u);
}

}  // namespace
