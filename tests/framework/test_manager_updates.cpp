// The object manager's update fan-out and its in-process operations: one manager on loopback in
// this process, client update receivers registered with it as local objects, and the agent's
// proxies of those receivers delivering over real connections to the same manager.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/MOClientNotifier.h"
#include "framework/MOClientSocket.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOEventQueue.h"
#include "framework/MOMessage.h"
#include "framework/MOObject.h"
#include "framework/MOObjectReference.h"
#include "framework/MORequestHandler.h"
#include "framework/MOSocketError.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOSocketUpdaterProxy.h"
#include "framework/MOStampedRecord.h"
#include "framework/MOStatus.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestClock.h"

namespace {

using namespace std::chrono_literals;

constexpr char kUpdaterClass[] = "CMOSocketUpdaterServer";

// A client's update receiver: keeps the sequence number of every update it is handed. It can
// hold deliveries at a gate, and refuse updates from a given number on.
class Receiver : public CMOObject, public CMORequestHandler {
  public:
    void HandleRequest(CMOMessage& message, CMOStatus& status) override {
        const std::uint32_t number = message.InStream().ReadU32();
        std::unique_lock<std::mutex> hold(lock_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(hold, [this] { return open_; });
        received_.push_back(number);
        changed_.notify_all();
        if (hangUp_ && message.GetOrigin() != nullptr) {
            message.GetOrigin()->SetCloseAfterReply(true);
        }
        if (refuseFrom_ != 0 && number >= refuseFrom_) {
            status.SetError(
                std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 1, "refused"));
        }
    }

    void RefuseFrom(std::uint32_t number) {
        std::lock_guard<std::mutex> hold(lock_);
        refuseFrom_ = number;
    }
    // Ends the agent's connection once an update has been answered, as a client that goes does.
    void HangUpAfterReply() {
        std::lock_guard<std::mutex> hold(lock_);
        hangUp_ = true;
    }
    void SetOpen(bool open) {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = open;
        changed_.notify_all();
    }
    bool WaitEntered(std::size_t n) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, 20s, [&] { return entered_ >= n; });
    }
    std::vector<std::uint32_t> WaitReceived(std::size_t n) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, 20s, [&] { return received_.size() >= n; });
        return received_;
    }
    std::vector<std::uint32_t> Received() {
        std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = true;
    bool hangUp_ = false;
    std::size_t entered_ = 0;
    std::uint32_t refuseFrom_ = 0;
    std::vector<std::uint32_t> received_;
};

std::vector<std::uint32_t> Sequence(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t n = first; n <= last; ++n) {
        numbers.push_back(n);
    }
    return numbers;
}

class ManagerUpdates : public ::testing::Test {
  protected:
    struct Client {
        std::unique_ptr<Receiver> receiver;
        CMOObjectReference reference;
        CMOSocketUpdaterProxy* proxy = nullptr;  // we hold one reference
    };

    void SetUp() override {
        CMOStatus status;
        manager_.Initialize(0, status, "127.0.0.1");
        manager_.StartAccepting(status);
        ASSERT_TRUE(status.IsOk());
    }

    void TearDown() override {
        for (Client& client : clients_) {
            if (CMOObject* registered = manager_.FindProxy(client.reference)) {
                registered->Release();
                client.proxy->Release();  // the registration's
            }
            client.proxy->Release();  // ours, which ends the proxy
        }
        // Waits until the proxies' connections have ended on the manager's side too.
        CMOStatus status;
        manager_.StopServer(status);
        for (Client& client : clients_) {
            manager_.UnregisterObject(client.reference);
        }
    }

    // A connection to our own manager that has said hello without a client id; its exchanges
    // give up after `timeout` (zero: never).
    std::unique_ptr<CMOUpdaterConnection> Connect(const CMOObjectReference& reference,
                                                  std::chrono::milliseconds timeout = 0ms) {
        CMOStatus status;
        auto connection =
            std::make_unique<CMOUpdaterConnection>("127.0.0.1", manager_.GetPort(), status);
        connection->SetExchangeTimeout(timeout);
        connection->Connect(status);
        auto hello =
            std::make_unique<CMOMessage>(reference, reference, MOMessageKind::ManagerHello);
        hello->OutStream().WriteString("");
        connection->SendReceive(hello, status);
        EXPECT_TRUE(status.IsOk());
        return connection;
    }

    // A receiver, and the agent's proxy of it delivering over its own connection.
    void AddClients(std::size_t n, bool start = true, std::chrono::milliseconds timeout = 0ms) {
        for (std::size_t i = 0; i < n; ++i) {
            Client client;
            client.receiver = std::make_unique<Receiver>();
            client.reference = CMOObjectReference(kUpdaterClass, manager_.GetName(),
                                                  "client-" + std::to_string(clients_.size()));
            client.receiver->SetReference(manager_.RegisterObject(
                client.reference.GetClassName(), client.reference.GetManagerName(),
                client.reference.GetInstanceName(), client.receiver.get()));
            CMOStatus status;
            client.proxy =
                new CMOSocketUpdaterProxy(manager_, client.reference,
                                          Connect(client.reference, timeout), "localhost", status);
            client.proxy->SetGoneHandler([this](CMOSocketUpdaterProxy&) { ++gone_; });
            ASSERT_TRUE(status.IsOk());
            client.proxy->AddRef();
            clients_.push_back(std::move(client));
            if (start) {
                StartClient(clients_.back());
            }
        }
    }

    // Starts the proxy's delivery thread; its queue takes records as soon as this returns.
    static void StartClient(Client& client) {
        ASSERT_TRUE(client.proxy->Start());
        ASSERT_TRUE(client.proxy->GetQueue()->IsRunning());
    }

    void Publish(std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t n = first; n <= last; ++n) {
            auto update = CMOMessage::BodyOnly(
                CMOObjectReference("CMOSocketControllerServer", manager_.GetName(), "c0"));
            update->OutStream().WriteU32(n);
            CMOStatus status;
            manager_.NotifyUpdaters(std::move(update), status);
        }
    }

    // How often a proxy's client was found gone.
    std::atomic<int> gone_{0};
    // Lets a test move time on without waiting for it.
    TestClock clock_;
    CMOSocketObjectManager manager_{clock_};
    std::vector<Client> clients_;
};

TEST_F(ManagerUpdates, OneRecordReachesEveryUpdaterInOrder) {
    Publish(1, 2);  // nobody registered yet: the records are freed at once
    AddClients(3);
    Publish(1, 5);
    for (Client& client : clients_) {
        EXPECT_EQ(client.receiver->WaitReceived(5), Sequence(1, 5));
    }
}

// A record published at once after a registration must not be lost while the new proxy's thread
// has not had its first turn yet.
TEST_F(ManagerUpdates, ARecordPublishedRightAfterAStartIsDelivered) {
    AddClients(1, /*start=*/false);
    ASSERT_TRUE(clients_[0].proxy->Start());
    Publish(1, 1);
    EXPECT_EQ(clients_[0].receiver->WaitReceived(1), Sequence(1, 1));
}

TEST_F(ManagerUpdates, AFailingQueueIsDroppedAndTheOthersGoOn) {
    AddClients(3);
    Client& failing = clients_[1];
    failing.receiver->RefuseFrom(2);
    Publish(1, 2);
    EXPECT_EQ(failing.receiver->WaitReceived(2), Sequence(1, 2));
    CMOEventQueue* queue = failing.proxy->GetQueue();
    while (!queue->HasFailed()) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(failing.proxy->IsValid());

    Publish(3, 6);
    EXPECT_EQ(manager_.FindProxy(failing.reference), nullptr) << "the failed proxy is removed";
    EXPECT_EQ(clients_[0].receiver->WaitReceived(6), Sequence(1, 6));
    EXPECT_EQ(clients_[2].receiver->WaitReceived(6), Sequence(1, 6));
    EXPECT_EQ(failing.receiver->Received(), Sequence(1, 2));
}

// A proxy is visible to the fan-out from its registration on; a publisher on another thread must
// find it whole (the thread sanitizer sees a queue made after the registration).
TEST_F(ManagerUpdates, AProxyRegisteredDuringAFanOutIsSeenWhole) {
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        while (!done.load()) {
            Publish(1, 1);  // not taken: no queue runs yet
        }
    });
    AddClients(3, false);
    done = true;
    publisher.join();
    for (Client& client : clients_) {
        StartClient(client);
    }
    Publish(2, 2);
    for (Client& client : clients_) {
        EXPECT_EQ(client.receiver->WaitReceived(1), Sequence(2, 2));
    }
}

// The agent takes a client's proxy off the manager before it stops the proxy's delivery thread:
// a delivery under way must not read the reference the registry has just freed.
TEST_F(ManagerUpdates, AProxyUnregisteredWhileDeliveringEndsCleanly) {
    for (int round = 0; round < 20; ++round) {
        AddClients(1);
        Client& client = clients_.back();
        Publish(1, 3);
        ASSERT_TRUE(manager_.UnregisterProxy(client.reference));
        client.proxy->Stop(true);
        client.proxy->Release();  // the registration's
        const std::vector<std::uint32_t> received = client.receiver->Received();
        EXPECT_EQ(received, Sequence(1, static_cast<std::uint32_t>(received.size())));
    }
}

TEST_F(ManagerUpdates, AStalledClientClosesItsQueueAfterTheItemsItHolds) {
    AddClients(1);
    Client& stalled = clients_[0];
    stalled.receiver->SetOpen(false);
    Publish(1, 1);
    ASSERT_TRUE(stalled.receiver->WaitEntered(1));  // record 1 is in delivery, not queued
    const auto limit = static_cast<std::uint32_t>(CMOEventQueue::kMaxItems);
    Publish(2, limit + 1);
    CMOEventQueue* queue = stalled.proxy->GetQueue();
    EXPECT_EQ(queue->Size(), limit);
    EXPECT_FALSE(queue->HasOverflowed());
    Publish(limit + 2, limit + 2);  // still taken, and closes the queue
    EXPECT_TRUE(queue->HasOverflowed());
    Publish(limit + 3, limit + 4);  // refused
    EXPECT_EQ(queue->Size(), limit + 1);

    stalled.receiver->SetOpen(true);
    EXPECT_EQ(stalled.receiver->WaitReceived(limit + 2), Sequence(1, limit + 2));
    EXPECT_TRUE(queue->IsRunning()) << "an overflowed queue still delivers what it holds";
}

TEST_F(ManagerUpdates, AClientWithoutProgressForTooLongClosesItsQueue) {
    AddClients(1);
    Client& stalled = clients_[0];
    stalled.receiver->SetOpen(false);
    Publish(1, 1);
    ASSERT_TRUE(stalled.receiver->WaitEntered(1));
    Publish(2, 2);
    CMOEventQueue* queue = stalled.proxy->GetQueue();
    EXPECT_FALSE(queue->HasOverflowed());
    clock_.SleepFor(std::chrono::seconds(CMOEventQueue::kMaxStallSeconds + 1));
    Publish(3, 3);  // still taken, and closes the queue
    EXPECT_TRUE(queue->HasOverflowed());
    Publish(4, 4);  // refused
    EXPECT_EQ(queue->Size(), 2u);

    stalled.receiver->SetOpen(true);
    EXPECT_EQ(stalled.receiver->WaitReceived(3), Sequence(1, 3));
}

TEST_F(ManagerUpdates, StoppingAProxyUnblocksADeliveryToAClientThatDoesNotAnswer) {
    AddClients(1);
    Client& silent = clients_[0];
    silent.receiver->SetOpen(false);
    Publish(1, 3);
    ASSERT_TRUE(silent.receiver->WaitEntered(1));
    // The delivery thread waits for a reply that does not come; the stop must not wait with it.
    silent.proxy->Stop(true);
    EXPECT_FALSE(silent.proxy->IsValid());
    EXPECT_FALSE(silent.proxy->GetQueue()->IsRunning());
    silent.receiver->SetOpen(true);
}

// A client is found gone, once, when it leaves a delivery unanswered past the exchange's
// time-out, or ends the connection while nothing is being delivered; the others go on.
TEST_F(ManagerUpdates, AClientThatGoesSilentOrHangsUpIsFoundGoneOnce) {
    AddClients(1, true, 200ms);  // only this one's answer is waited for
    AddClients(2);
    Client& silent = clients_[0];
    Client& leaving = clients_[1];
    silent.receiver->SetOpen(false);
    leaving.receiver->HangUpAfterReply();
    Publish(1, 1);
    for (Client* gone : {&silent, &leaving}) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!gone->proxy->GetQueue()->HasFailed() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(gone->proxy->GetQueue()->HasFailed());
        EXPECT_FALSE(gone->proxy->IsValid());
    }
    EXPECT_EQ(gone_.load(), 2);
    silent.receiver->SetOpen(true);
    Publish(2, 3);
    EXPECT_EQ(clients_[2].receiver->WaitReceived(3), Sequence(1, 3));
    EXPECT_EQ(gone_.load(), 2);
}

TEST_F(ManagerUpdates, UpdatesAreAnsweredWithoutBeingHandledOnceDeliveryIsDisabled) {
    Receiver receiver;
    const CMOObjectReference reference(kUpdaterClass, manager_.GetName(), "direct");
    receiver.SetReference(manager_.RegisterObject(reference.GetClassName(),
                                                  reference.GetManagerName(),
                                                  reference.GetInstanceName(), &receiver));
    auto connection = Connect(reference);
    const auto send = [&](std::uint32_t kind, std::uint32_t number) {
        auto message = std::make_unique<CMOMessage>(reference, reference, kind);
        message->OutStream().WriteU32(number);
        CMOStatus status;
        connection->SendReceive(message, status);
        EXPECT_TRUE(status.IsOk());
        EXPECT_EQ(message->BytesToRead(), 0u);
    };
    send(MOMessageKind::UpdaterObjectUpdate, 1);
    send(MOMessageKind::UpdaterNotification, 2);
    EXPECT_EQ(receiver.WaitReceived(2), Sequence(1, 2));

    manager_.DisableDelivery();
    EXPECT_FALSE(manager_.BeginDelivery(nullptr));
    send(MOMessageKind::UpdaterObjectUpdate, 3);
    send(MOMessageKind::UpdaterNotification, 4);
    EXPECT_EQ(receiver.Received(), Sequence(1, 2));
    manager_.WaitForDeliveries();  // none in flight: returns at once

    connection.reset();
    CMOStatus status;
    manager_.StopServer(status);
    manager_.UnregisterObject(reference);
}

TEST(ManagerLocal, ASecondInitializeKeepsTheFirstNameAndListener) {
    CMOSocketObjectManager manager;
    CMOStatus status;
    manager.Initialize(0, status, "127.0.0.1");
    ASSERT_TRUE(status.IsOk());
    const std::string name = manager.GetName();
    EXPECT_EQ(manager.GetAddress(), "127.0.0.1");
    EXPECT_NE(manager.GetPort(), 0);
    EXPECT_FALSE(manager.GetHostName().empty());
    manager.Initialize(manager.GetPort() == 1 ? 2 : 1, status);
    EXPECT_TRUE(status.IsOk());
    EXPECT_EQ(manager.GetName(), name);
}

TEST(ManagerLocal, AStartWithoutListenerIsACommunicationError) {
    CMOSocketObjectManager manager;
    CMOStatus status;
    manager.StartAccepting(status);
    EXPECT_EQ(status.GetCategory(), MOCategory::kCommunication);
}

// A client that never leaves: stopping does not wait for it when it is the configuration utility
// or the agent gave up on its clients, and the manager's end still ends its connection.
TEST(ManagerLocal, StoppingWithoutWaitingLeavesNoConnectionBehind) {
    const std::string utility = std::string("cfg ") + CMOSocketObjectManager::kConfigUtilityMarker;
    for (const bool abort : {false, true}) {
        auto manager = std::make_unique<CMOSocketObjectManager>();
        CMOStatus status;
        manager->Initialize(0, status, "127.0.0.1");
        manager->StartAccepting(status);
        auto client = std::make_unique<CMOClientSocket>("127.0.0.1", manager->GetPort(), status);
        client->Connect(status);
        const CMOObjectReference any("CMOSocketAgentServer", manager->GetName(), "x");
        auto hello = std::make_unique<CMOMessage>(any, any, MOMessageKind::ManagerHello);
        hello->OutStream().WriteString(abort ? "plain client" : utility);
        client->SendReceive(hello, status);
        ASSERT_TRUE(status.IsOk());
        ASSERT_EQ(manager->ListConnectedClients().size(), 1u);
        if (abort) {
            manager->Abort();
        }
        manager->StopServer(status);
        EXPECT_EQ(manager->ActiveConnectionCount(), 1u);
        manager.reset();
        // The connection was ended from the manager's side.
        auto after = std::make_unique<CMOMessage>(any, any, MOMessageKind::ManagerListClients);
        client->SendReceive(after, status);
        EXPECT_TRUE(status.IsError());
    }
}

// Out of descriptors, the accept loop waits instead of ending: once some are freed, a hello is
// answered again.
TEST(ManagerLocal, AcceptingResumesOnceDescriptorsAreFreed) {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::string> logged;
    CMOSocketObjectManager manager;
    manager.SetLogSink([&](const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        logged.push_back(line);
        wake.notify_all();
    });
    CMOStatus status;
    manager.Initialize(0, status, "127.0.0.1");
    manager.StartAccepting(status);
    ASSERT_TRUE(status.IsOk());

    // The sanitizers' first check of each object type on the shortage path opens a pipe, which
    // cannot succeed once every descriptor is taken: make those checks now.
    manager.SleepSeconds(0);
    {
        CMOStatus warm;
        warm.SetError(std::make_unique<CMOSocketError>(MOCategory::kCommunication, 10024));
        EXPECT_EQ(warm.GetError()->GetCode(), 10024u);
        EXPECT_FALSE(warm.GetError()->GetMessage().empty());
    }
    // Take every descriptor under a lowered limit, then one back for the waiting peer.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> fillers;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
        fillers.push_back(fd);
    }
    ASSERT_FALSE(fillers.empty());
    ::close(fillers.back());
    fillers.pop_back();
    const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(manager.GetPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        waiting >= 0 && ::connect(waiting, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    bool paused = false;
    {
        std::unique_lock<std::mutex> hold(lock);
        paused = wake.wait_for(hold, std::chrono::seconds(20), [&] { return !logged.empty(); });
    }
    for (const int fd : fillers) {
        ::close(fd);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(paused) << "the shortage was not reported";

    auto client = std::make_unique<CMOClientSocket>("127.0.0.1", manager.GetPort(), status);
    client->Connect(status);
    const CMOObjectReference any("CMOSocketAgentServer", manager.GetName(), "x");
    auto hello = std::make_unique<CMOMessage>(any, any, MOMessageKind::ManagerHello);
    hello->OutStream().WriteString("after the shortage");
    client->SendReceive(hello, status);
    EXPECT_TRUE(status.IsOk());
    ::close(waiting);
    client.reset();
    manager.StopServer(status);
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(logged.size(), 1u) << "one notice per shortage";
}

TEST(ManagerLocal, ConnectionsPastTheLimitsAreClosedAtOnce) {
    using RawPeer::ClosedByPeer;
    using RawPeer::ConnectFrom;
    CMOSocketObjectManager manager;
    manager.SetConnectionLimits(3, 2);
    CMOStatus status;
    manager.Initialize(0, status, "127.0.0.1");
    manager.StartAccepting(status);
    ASSERT_TRUE(status.IsOk());
    const std::uint16_t port = manager.GetPort();
    auto served = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (manager.ActiveConnectionCount() != count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };

    std::vector<int> kept{ConnectFrom("127.0.0.1", port), ConnectFrom("127.0.0.1", port)};
    ASSERT_TRUE(served(2));
    const int thirdFromOne = ConnectFrom("127.0.0.1", port);
    ASSERT_GE(thirdFromOne, 0);
    EXPECT_TRUE(ClosedByPeer(thirdFromOne)) << "per peer address";
    kept.push_back(ConnectFrom("127.0.0.2", port));
    ASSERT_TRUE(served(3));
    const int fourth = ConnectFrom("127.0.0.3", port);
    ASSERT_GE(fourth, 0);
    EXPECT_TRUE(ClosedByPeer(fourth)) << "in all";

    // A place freed is taken again.
    ::close(kept.front());
    ASSERT_TRUE(served(2));
    const int again = ConnectFrom("127.0.0.1", port);
    ASSERT_GE(again, 0);
    ASSERT_TRUE(served(3));
    auto client = std::make_unique<CMOClientSocket>("127.0.0.1", port, status);
    ::close(kept[1]);
    ASSERT_TRUE(served(2));
    client->Connect(status);
    const CMOObjectReference any("CMOSocketAgentServer", manager.GetName(), "x");
    auto hello = std::make_unique<CMOMessage>(any, any, MOMessageKind::ManagerHello);
    client->SendReceive(hello, status);
    EXPECT_TRUE(status.IsOk());
    for (const int fd : {thirdFromOne, fourth, again, kept[2]}) {
        ::close(fd);
    }
    client.reset();
    manager.StopServer(status);
}

std::vector<std::uintptr_t> calls;

void Record(const std::uintptr_t* arguments, std::size_t count) {
    calls.insert(calls.end(), arguments, arguments + count);
}

TEST(ManagerLocal, ClientCallbacksAreTakenByNameOrRunOncePerPairInListOrder) {
    CMOSocketObjectManager manager;
    const std::uintptr_t words[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(manager.AddClientCallback("six", "h", "c", Record, words, 6));
    EXPECT_TRUE(manager.AddClientCallback("first", "h", "c", Record, words, 2));
    EXPECT_TRUE(manager.AddClientCallback("other", "h", "d", Record, words + 5, 1));
    EXPECT_TRUE(manager.AddClientCallback("second", "h", "c", Record, words + 2, 1));
    EXPECT_TRUE(manager.AddClientCallback("taken", "h", "c", Record, words + 3, 2));

    std::uintptr_t found[CMOSocketObjectManager::kMaxCallbackArguments] = {};
    std::size_t count = 9;
    EXPECT_TRUE(manager.FindClientCallback("taken", found, count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(found[0], 4u);
    EXPECT_EQ(found[1], 5u);
    EXPECT_FALSE(manager.FindClientCallback("taken", found, count));
    EXPECT_EQ(count, 0u);

    calls.clear();
    manager.RunClientCallbacks("h", "c");
    EXPECT_EQ(calls, (std::vector<std::uintptr_t>{1, 2, 3}));
    manager.RunClientCallbacks("h", "c");
    EXPECT_EQ(calls.size(), 3u) << "each callback runs once";
    manager.RunClientCallbacks("h", "d");
    EXPECT_EQ(calls.back(), 6u);
}

TEST(StampedRecord, TheLastReleaseFreesTheRecord) {
    auto* record = new CMOStampedRecord(CMOMessage::BodyOnly(CMOObjectReference("a\\b\\c")));
    record->Lock();
    record->IncrementUses();
    record->IncrementUses();
    EXPECT_EQ(record->GetUseCount(), 2u);
    record->Unlock();
    EXPECT_EQ(record->AddRef(), 3u);
    EXPECT_EQ(record->Release(), 2u);
    EXPECT_EQ(record->Release(), 1u);
    EXPECT_EQ(record->Release(), 0u);  // freed here; the sanitizer sees any second free or leak
}

// Keeps what the notifier hands over instead of connecting to the client.
class NoticeCatcher : public CMOClientDelivery {
  public:
    void DeliverToClient(const CMOObjectReference& target, std::unique_ptr<CMOMessage>& message,
                         CMOStatus&) override {
        static_cast<void>(message->FinishLength());
        // Read back as the client's manager would receive it.
        const std::string frame(message->OutputBuffer(), message->OutputLength());
        received = std::make_unique<CMOMessage>(frame.substr(4));
        this->target = target;
    }
    std::unique_ptr<CMOMessage> received;
    CMOObjectReference target;
};

TEST(ClientNotifier, SendsTheShutdownNoticeToItsTarget) {
    NoticeCatcher server;
    CMOClientNotifier notifier(&server);
    const CMOObjectReference client(kUpdaterClass, "applet:127.0.0.1:5000", "agent:127.0.0.1:1");
    notifier.SetTarget(client);
    EXPECT_EQ(notifier.Run(nullptr), 0u);
    ASSERT_NE(server.received, nullptr);
    EXPECT_EQ(server.target, client);
    EXPECT_EQ(server.received->GetKind(), MOMessageKind::UpdaterNotification);
    EXPECT_EQ(server.received->GetEndpointReference(), client);
    EXPECT_EQ(server.received->GetSubjectReference(), client);
    EXPECT_EQ(server.received->InStream().ReadU32(), CMOClientNotifier::kShutdownNotice);
    EXPECT_EQ(server.received->BytesToRead(), 0u);
}

}  // namespace
