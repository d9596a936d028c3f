// The agent's notices to its clients and the registration of their update receivers: real
// loopback peers that keep the bytes they were sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/AgentServerFactory.h"
#include "agent/ClientNotices.h"
#include "agent/MOSocketAgentServer.h"
#include "framework/MOClientNotifier.h"
#include "framework/MOEventQueue.h"
#include "framework/MOMessageKind.h"
#include "framework/MORef.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOSocketUpdaterProxy.h"
#include "tests/agent/AgentServerFixture.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/agent/NoticeReceiver.h"
#include "tests/support/TestClock.h"

namespace {

using namespace std::chrono_literals;

constexpr char kUpdaterClass[] = "CMOSocketUpdaterServer";

// The reference a client at the receiver's port gives its update receiver.
CMOObjectReference ReceiverReference(std::uint16_t port, const std::string& address = "127.0.0.1") {
    return CMOObjectReference(kUpdaterClass, "clienthost:" + address + ":" + std::to_string(port),
                              "agenthost:127.0.0.1:1");
}

// Waits until `done` holds, with a deadline a loaded machine still meets.
bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Checks that the frame is the agent's hello: addressed to the receiver, with its client id
// field written and empty.
void ExpectEmptyHello(NoticeReceiver::Received& frame, const CMOObjectReference& receiver) {
    EXPECT_EQ(frame.kind, MOMessageKind::ManagerHello);
    EXPECT_EQ(frame.subject, receiver.GetFullName());
    CMOWireReader& in = frame.message->InStream();
    EXPECT_EQ(in.ReadString(), "");
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(frame.message->BytesToRead(), 0u);
}

// Notices of a manager of the test's own, for clients whose proxies are registered with it but
// never started.
class Notices : public ::testing::Test {
  protected:
    void SetUp() override {
        CMOStatus status;
        manager_.Initialize(0, status, "127.0.0.1");
        ASSERT_TRUE(status.IsOk());
    }
    void TearDown() override {
        for (CMOObject* proxy : proxies_) {
            DisposeManagedObject(proxy);
        }
    }

    // A registered client whose receiver listens on `port`.
    CMOObjectReference AddClient(std::uint16_t port) {
        const CMOObjectReference reference = ReceiverReference(port);
        CMOStatus status;
        auto connection = std::make_unique<CMOUpdaterConnection>("127.0.0.1", port, status);
        proxies_.push_back(new CMOSocketUpdaterProxy(manager_, reference, std::move(connection),
                                                     "clienthost", status));
        EXPECT_TRUE(status.IsOk());
        return reference;
    }

    std::unique_ptr<CClientNotices> MakeNotices(std::chrono::milliseconds timeout) {
        return std::make_unique<CClientNotices>(
            manager_,
            [this](const std::string& line) {
                std::lock_guard<std::mutex> hold(logLock_);
                log_.push_back(line);
            },
            [this](std::uint32_t) {
                ++pauses_;
                std::this_thread::sleep_for(20ms);
            },
            timeout);
    }

    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> hold(logLock_);
        return log_;
    }

    CMOSocketObjectManager manager_;
    std::vector<CMOObject*> proxies_;
    std::mutex logLock_;
    std::vector<std::string> log_;
    std::atomic<int> pauses_{0};
};

TEST_F(Notices, ShutdownNoticeReachesEveryClientAndGivesUpOnlyOnTheSilentOne) {
    NoticeReceiver first;
    NoticeReceiver silent(false);
    NoticeReceiver last;
    const CMOObjectReference firstReference = AddClient(first.GetPort());
    const CMOObjectReference silentReference = AddClient(silent.GetPort());
    const CMOObjectReference lastReference = AddClient(last.GetPort());
    // Far longer than the checks: only the shutdown itself can end the silent exchange.
    auto notices = MakeNotices(10min);

    CMOStatus status;
    notices->DeliverToClients(status);
    EXPECT_TRUE(status.IsOk());

    for (auto [receiver, reference] :
         {std::pair{&first, firstReference}, std::pair{&last, lastReference}}) {
        ASSERT_TRUE(receiver->WaitFrames(2));
        ExpectEmptyHello(receiver->Frame(0), reference);
        NoticeReceiver::Received& notice = receiver->Frame(1);
        EXPECT_EQ(notice.kind, MOMessageKind::UpdaterNotification);
        EXPECT_EQ(notice.endpoint, reference.GetFullName());
        EXPECT_EQ(notice.subject, reference.GetFullName());
        EXPECT_EQ(notice.message->InStream().ReadU32(), CMOClientNotifier::kShutdownNotice);
        EXPECT_EQ(notice.message->BytesToRead(), 0u);
    }
    EXPECT_EQ(Log(), std::vector<std::string>{silentReference.GetManagerName() +
                                              " client is not responding. Aborting all "
                                              "connections."});
    EXPECT_GE(pauses_.load(), static_cast<int>(CClientNotices::kShutdownChecks));
}

TEST_F(Notices, BroadcastReachesTheClientsThatAnswerAndSkipsTheOthers) {
    NoticeReceiver answering;
    NoticeReceiver silent(false);
    std::uint16_t closedPort = 0;
    {
        NoticeReceiver gone;
        closedPort = gone.GetPort();
    }
    AddClient(silent.GetPort());
    AddClient(closedPort);
    const CMOObjectReference reference = AddClient(answering.GetPort());
    auto notices = MakeNotices(300ms);

    CMOStatus status;
    notices->BroadcastClientMessage("Back up before noon", status);
    EXPECT_TRUE(status.IsOk());
    ASSERT_TRUE(answering.WaitFrames(2));
    CMOWireReader& in = answering.Frame(1).message->InStream();
    EXPECT_EQ(answering.Frame(1).kind, MOMessageKind::UpdaterNotification);
    EXPECT_EQ(in.ReadU32(), CClientNotices::kTextMessage);
    EXPECT_EQ(in.ReadString(), "Back up before noon");
    EXPECT_TRUE(Log().empty());
}

TEST_F(Notices, WithoutClientsNothingIsSentAndNothingWaits) {
    auto notices = MakeNotices(300ms);
    CMOStatus status;
    notices->BroadcastClientMessage("anyone?", status);
    notices->DeliverToClients(status);
    EXPECT_TRUE(status.IsOk());
    EXPECT_EQ(pauses_.load(), 0);
}

TEST_F(Notices, OnlyRegisteredUpdateReceiversAreClients) {
    NoticeReceiver receiver;
    const CMOObjectReference client = AddClient(receiver.GetPort());
    CMOObject other;
    other.SetReference(manager_.RegisterProxy("CMOSocketAgentProxy", "h:127.0.0.1:9", "x", &other));
    auto notices = MakeNotices(300ms);

    CMOStatus status;
    const std::vector<CMOObjectReference> clients = notices->GetClientRecords(status);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0], client);

    CMOStatus failed(MOCategory::kManagedObject);
    EXPECT_TRUE(notices->GetClientRecords(failed).empty());

    // A notice for a receiver that never registered goes nowhere.
    auto message = std::make_unique<CMOMessage>(client, client, MOMessageKind::UpdaterNotification);
    CMOStatus unknown;
    notices->DeliverToClient(ReceiverReference(receiver.GetPort(), "10.1.1.1"), message, unknown);
    EXPECT_EQ(FieldsOf(unknown),
              (ErrorFields{MOCategory::kManagedObject, 0,
                           "Failed to make connection to the target client, unable to deliver "
                           "Agent Server Trap"}));
    EXPECT_EQ(receiver.FrameCount(), 0u);
    manager_.UnregisterProxy(*other.GetReference());
}

// A client whose delivery stays blocked: its queue is judged stalled once an hour has passed
// without progress, on the manager's clock.
TEST(UpdateQueue, AnHourWithoutProgressTakesOneMoreUpdateAndThenClosesTheQueue) {
    TestClock clock;
    CMOSocketObjectManager manager(clock);
    CMOStatus status;
    manager.Initialize(0, status, "127.0.0.1");
    NoticeReceiver silent(false);
    auto connection = std::make_unique<CMOUpdaterConnection>("127.0.0.1", silent.GetPort(), status);
    connection->Connect(status);
    auto* proxy = new CMOSocketUpdaterProxy(manager, ReceiverReference(silent.GetPort()),
                                            std::move(connection), "clienthost", status);
    ASSERT_TRUE(status.IsOk());
    ASSERT_TRUE(proxy->Start());
    CMOEventQueue& queue = *proxy->GetQueue();
    ASSERT_TRUE(WaitFor([&] { return queue.IsRunning(); }));
    auto publish = [&manager] {
        CMOStatus published;
        manager.NotifyUpdaters(CMOMessage::BodyOnly(CMOObjectReference("c", "m", "i")), published);
    };

    publish();  // taken by the delivery, which the client never answers
    ASSERT_TRUE(WaitFor([&] { return queue.Size() == 0; }));
    publish();
    EXPECT_EQ(queue.Size(), 1u);
    clock.SleepFor(std::chrono::seconds(CMOEventQueue::kMaxStallSeconds + 1));
    publish();
    EXPECT_EQ(queue.Size(), 2u) << "the update after the hour is still taken";
    EXPECT_TRUE(queue.HasOverflowed());
    publish();
    EXPECT_EQ(queue.Size(), 2u) << "later ones are refused";

    DisposeManagedObject(proxy);
}

// The agent in this process; its clients connect from chosen loopback addresses.
class UpdaterRegistration : public AgentServer {
  protected:
    // Sends `kind` about the receiver from a client at `source`.
    ErrorFields Send(std::uint32_t kind, const CMOObjectReference& receiver,
                     const std::string& source) {
        AgentTestClient client(port_, "tester@testhost", source);
        EXPECT_EQ(client.OpenSession(21, 12), ErrorFields{});
        CMOMessage request(client.AgentReference(), receiver, kind);
        CMOStatus status;
        if (client.Exchange(request, status) == nullptr) {
            return {0, 0, "no reply"};
        }
        return FieldsOf(status);
    }

    // The address the agent's proxy of the receiver calls back; empty when none is registered.
    std::string CalledBackAt(const CMOObjectReference& receiver) {
        const CMORef<CMOObject> found = CMORef<CMOObject>::Adopt(manager_.FindProxy(receiver));
        auto* proxy = dynamic_cast<CMOSocketUpdaterProxy*>(found.Get());
        return proxy != nullptr ? proxy->GetClientAddress() : std::string();
    }
};

TEST_F(UpdaterRegistration, TheAgentCallsBackTheRequesterWhateverAddressTheReferenceNames) {
    NoticeReceiver receiver;
    // The reference names another host; only its port is taken.
    const CMOObjectReference reference = ReceiverReference(receiver.GetPort(), "10.20.30.40");
    ASSERT_EQ(Send(MOMessageKind::AgentRegisterUpdater, reference, "127.0.0.1"), ErrorFields{});

    ASSERT_TRUE(receiver.WaitFrames(2));
    ExpectEmptyHello(receiver.Frame(0), reference);
    EXPECT_EQ(receiver.Frame(1).kind, MOMessageKind::UpdaterCheck);
    EXPECT_EQ(CalledBackAt(reference), "127.0.0.1");

    EXPECT_EQ(Send(MOMessageKind::AgentUnregisterUpdater, reference, "127.0.0.1"), ErrorFields{});
    EXPECT_EQ(CalledBackAt(reference), "");
}

TEST_F(UpdaterRegistration, AnotherAddressCanNeitherReplaceNorEndAClientsUpdates) {
    NoticeReceiver receiver;
    const CMOObjectReference reference = ReceiverReference(receiver.GetPort());
    ASSERT_EQ(Send(MOMessageKind::AgentRegisterUpdater, reference, "127.0.0.1"), ErrorFields{});

    EXPECT_EQ(Send(MOMessageKind::AgentRegisterUpdater, reference, "127.0.0.2"),
              (ErrorFields{MOCategory::kManagedObject, 0,
                           "The update receiver named is not at the requesting client"}));
    EXPECT_EQ(Send(MOMessageKind::AgentUnregisterUpdater, reference, "127.0.0.2"), ErrorFields{});
    EXPECT_EQ(CalledBackAt(reference), "127.0.0.1");

    // The same client may register again; its new proxy replaces the old one.
    ASSERT_EQ(Send(MOMessageKind::AgentRegisterUpdater, reference, "127.0.0.1"), ErrorFields{});
    EXPECT_TRUE(receiver.WaitFrames(4));
    EXPECT_EQ(Send(MOMessageKind::AgentUnregisterUpdater, reference, "127.0.0.1"), ErrorFields{});
    EXPECT_EQ(CalledBackAt(reference), "");
}

// The agent's exchanges with its clients. A test shortens the time-out it waits for, so that it
// need not wait 15 seconds, and leaves the others long, so that a loaded machine's slow answers
// still come in time.
class ClientExchanges : public UpdaterRegistration {
  protected:
    // Registers the receiver and waits until the agent's proxy of it is there.
    void Register(const CMOObjectReference& reference) {
        ASSERT_EQ(Send(MOMessageKind::AgentRegisterUpdater, reference, "127.0.0.1"), ErrorFields{});
        ASSERT_EQ(CalledBackAt(reference), "127.0.0.1");
    }
    void Publish() {
        CMOStatus status;
        manager_.NotifyUpdaters(CMOMessage::BodyOnly(CMOObjectReference("c", "m", "i")), status);
    }
};

struct ReceiverCase {
    const char* name;
    NoticeReceiver::Mode mode;
};

void PrintTo(const ReceiverCase& c, std::ostream* out) {
    *out << c.name;
}

class UnansweredRegistration : public ClientExchanges,
                               public ::testing::WithParamInterface<ReceiverCase> {
  protected:
    UnansweredRegistration() { services_.exchanges.callback = 300ms; }
};

// However the receiver keeps the registration's call-back from its answer, the registration
// fails within the time-out and leaves nothing registered.
TEST_P(UnansweredRegistration, FailsAndLeavesNothingBehind) {
    NoticeReceiver receiver(GetParam().mode, 0);
    const CMOObjectReference reference = ReceiverReference(receiver.GetPort());
    EXPECT_EQ(Send(MOMessageKind::AgentRegisterUpdater, reference, "127.0.0.1").category,
              MOCategory::kCommunication);
    EXPECT_EQ(CalledBackAt(reference), "");
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, UnansweredRegistration,
    ::testing::Values(ReceiverCase{"NeverAccepting", NoticeReceiver::Mode::kNeverAccept},
                      ReceiverCase{"Silent", NoticeReceiver::Mode::kAnswer},
                      ReceiverCase{"Trickling", NoticeReceiver::Mode::kTrickle}),
    [](const ::testing::TestParamInfo<ReceiverCase>& info) { return info.param.name; });

class UnansweredDelivery : public ClientExchanges,
                           public ::testing::WithParamInterface<ReceiverCase> {
  protected:
    UnansweredDelivery() { services_.exchanges.delivery = 300ms; }
};

// A receiver that answered its registration and then leaves an update unanswered, or answers it
// without end, is let go once the delivery's time-out has passed, without a further update; its
// connection is closed, so that the client can tell and register again.
TEST_P(UnansweredDelivery, LetsTheClientGoAndClosesItsConnection) {
    NoticeReceiver receiver(GetParam().mode, 2);
    const CMOObjectReference reference = ReceiverReference(receiver.GetPort());
    ASSERT_NO_FATAL_FAILURE(Register(reference));
    Publish();
    ASSERT_TRUE(receiver.WaitFrames(3));
    EXPECT_TRUE(WaitFor([&] { return CalledBackAt(reference).empty(); }));
    EXPECT_TRUE(receiver.WaitClosedByAgent(1));
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, UnansweredDelivery,
    ::testing::Values(ReceiverCase{"Silent", NoticeReceiver::Mode::kAnswer},
                      ReceiverCase{"Trickling", NoticeReceiver::Mode::kTrickle}),
    [](const ::testing::TestParamInfo<ReceiverCase>& info) { return info.param.name; });

// A client whose receiver goes while nothing is being delivered to it is let go at once; one
// that stays keeps its updates.
TEST_F(ClientExchanges, AReceiverThatGoesIsLetGoWithoutWaitingForAnUpdate) {
    NoticeReceiver staying;
    NoticeReceiver going;
    const CMOObjectReference stayingReference = ReceiverReference(staying.GetPort());
    const CMOObjectReference goingReference = ReceiverReference(going.GetPort());
    ASSERT_NO_FATAL_FAILURE(Register(stayingReference));
    ASSERT_NO_FATAL_FAILURE(Register(goingReference));

    going.Vanish();
    EXPECT_TRUE(WaitFor([&] { return CalledBackAt(goingReference).empty(); }));
    EXPECT_EQ(CalledBackAt(stayingReference), "127.0.0.1");
    Publish();
    ASSERT_TRUE(staying.WaitFrames(3));
    EXPECT_EQ(staying.Frame(2).kind, MOMessageKind::UpdaterObjectUpdate);
}

}  // namespace
