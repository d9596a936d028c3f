// How a controller-list request and the commands for its controller wait for each other: each is
// woken by what it waits for, not by the passing of time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/AgentCommandServer.h"
#include "agent/MOSocketAgentServer.h"
#include "framework/MOClassNames.h"
#include "framework/MOClock.h"
#include "framework/MOSocketObjectManager.h"
#include "tests/agent/AgentServerFixture.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/agent/FakeAgentController.h"
#include "tests/agent/ManualClock.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestClock.h"

namespace {

using namespace std::chrono_literals;

const ErrorFields kOk{};
const ErrorFields kBusy{MOCategory::kControllerBusy, 1,
                        "Controller is busy.  Try connecting later"};
// Far beyond any wait a loaded machine makes; reached only when a waiter is never woken.
constexpr auto kGenerous = 60s;

// A clock on which no time passes until the test lets it go: what waits on it ends only by the
// condition it waits for. Let go, its sleeps and periods pass at once.
class FrozenClock : public CMOClock {
  public:
    TimePoint Now() const override {
        return thawed_.load() ? std::chrono::steady_clock::now() + 24h : start_;
    }

    void SleepFor(Duration) override {
        std::unique_lock<std::mutex> hold(lock_);
        thaw_.wait(hold, [&] { return thawed_.load(); });
    }

    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Duration,
                 const std::function<bool()>& woken) override {
        while (!woken() && !thawed_.load()) {
            wake.wait_for(lock, 1ms);
        }
        return woken();
    }

    void Thaw() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            thawed_ = true;
        }
        thaw_.notify_all();
    }

  private:
    const TimePoint start_ = std::chrono::steady_clock::now();
    std::atomic<bool> thawed_{false};
    std::mutex lock_;
    std::condition_variable thaw_;
};

// A command server of a device; while `hold` is set its handler keeps its controller's lock.
class DeviceServer : public CMOObject, public CAgentCommandServer {
  public:
    explicit DeviceServer(CMOController* controller = nullptr) : controller_(controller) {}

    void HandleCommand(CMOMessage& message, const std::string&, std::uint32_t, CMOServerSocket&,
                       CMOStatus&) override {
        if (controller_ != nullptr) {
            controller_->Lock();
        }
        started = true;
        while (hold.load()) {
            std::this_thread::sleep_for(1ms);
        }
        if (controller_ != nullptr) {
            controller_->Unlock();
        }
        message.OutStream().WriteU32(message.GetKind());
        ++served;
    }

    std::atomic<bool> hold{false};
    std::atomic<bool> started{false};
    std::atomic<int> served{0};

  private:
    CMOController* const controller_;
};

bool WaitUntil(const std::function<bool()>& condition) {
    return RawPeer::Eventually(condition, kGenerous);
}

template <typename Clock>
class BusyWait : public AgentServerOn<Clock> {
  protected:
    using Base = AgentServerOn<Clock>;
    using Base::agent_;
    using Base::port_;
    using Base::Register;
    static constexpr const char* kController = "\\\\.\\scsi0:";

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Base::SetUp());
        controller_ = new HookedController(agent_.get(), kController);
        controllerReference_ = Register(controller_, MOClassName::kControllerServer, kController);
    }
    void TearDown() override {
        Thaw();
        Base::TearDown();
    }
    virtual void Thaw() {}

    std::unique_ptr<AgentTestClient> Client() {
        auto client = std::make_unique<AgentTestClient>(port_);
        EXPECT_EQ(client->OpenSession(21, 12), kOk);
        return client;
    }

    // A request that runs on its own client while the test goes on.
    std::future<ErrorFields> Command(AgentTestClient& client, const std::string& reference) {
        return std::async(std::launch::async, [&client, reference] {
            CMOMessage request(client.AgentReference(), CMOObjectReference(reference), 300);
            CMOStatus status;
            return client.Exchange(request, status) == nullptr ? ErrorFields{0, 0, "no reply"}
                                                               : FieldsOf(status);
        });
    }
    // The list of this test's controller; `records` gets the number of records written.
    std::future<ErrorFields> ListController(AgentTestClient& client, std::uint32_t& records) {
        return std::async(std::launch::async, [this, &client, &records] {
            std::unique_ptr<CMOMessage> request =
                client.NewRequest(MOMessageKind::AgentGetControllers);
            request->OutStream().WriteU32(1);
            request->OutStream().WriteString(controllerReference_);
            CMOStatus status;
            std::unique_ptr<CMOMessage> reply = client.Exchange(*request, status);
            if (reply == nullptr) {
                return ErrorFields{0, 0, "no reply"};
            }
            records = status.IsOk() ? reply->InStream().ReadU32() : 0;
            return FieldsOf(status);
        });
    }

    // False, with the clock let go so that the request can end, when it has not ended.
    bool Ready(std::future<ErrorFields>& future) {
        if (future.wait_for(kGenerous) == std::future_status::ready) {
            return true;
        }
        Thaw();
        return false;
    }

    HookedController* controller_ = nullptr;
    std::string controllerReference_;
};

// No time passes: only a wake-up by what the waiter waits for lets it go on.
class StoppedTime : public BusyWait<FrozenClock> {
  protected:
    void Thaw() override { clock_.Thaw(); }
};

TEST_F(StoppedTime, CommandWaitingOnTheBusyMarkGoesOnOnceItIsCleared) {
    auto* device = new DeviceServer;
    const std::string reference =
        Register(device, MOClassName::kPhyDeviceServer, "\\\\.\\scsi0:\\chn0tgt1lun0");
    auto client = Client();

    server_->MarkControllerBusy(kController, true);
    std::future<ErrorFields> command = Command(*client, reference);
    ASSERT_TRUE(WaitUntil([&] { return server_->GetActiveRequests() == 1; }));
    EXPECT_FALSE(device->started.load()) << "served while its controller is busy";

    server_->MarkControllerBusy(kController, false);
    ASSERT_TRUE(Ready(command)) << "still waiting after the mark was cleared";
    EXPECT_EQ(command.get(), kOk);
    EXPECT_EQ(device->served.load(), 1);
}

// A command holds the controller's lock; a list request for the controller waits for it, and a
// second command for the controller waits for the list. Each goes on when the one before ends.
TEST_F(StoppedTime, ListGetsTheControllerWhenTheCommandHoldingItEnds) {
    auto* holder = new DeviceServer(controller_);
    auto* next = new DeviceServer;
    const std::string holding =
        Register(holder, MOClassName::kPhyDeviceServer, "\\\\.\\scsi0:\\chn0tgt1lun0");
    const std::string waiting =
        Register(next, MOClassName::kPhyDeviceServer, "\\\\.\\scsi0:\\chn0tgt2lun0");
    auto first = Client();
    auto second = Client();
    auto third = Client();

    holder->hold = true;
    std::future<ErrorFields> held = Command(*first, holding);
    ASSERT_TRUE(WaitUntil([&] { return holder->started.load(); }));
    std::uint32_t records = 0;
    std::future<ErrorFields> listed = ListController(*second, records);
    ASSERT_TRUE(WaitUntil([&] { return server_->IsControllerBusy(kController); }));
    std::future<ErrorFields> queued = Command(*third, waiting);
    ASSERT_TRUE(WaitUntil([&] { return server_->GetActiveRequests() == 3; }));
    EXPECT_FALSE(next->started.load()) << "served while the list waits for its controller";

    holder->hold = false;
    ASSERT_TRUE(Ready(listed)) << "the list still waits after the lock was given back";
    EXPECT_EQ(listed.get(), kOk);
    EXPECT_EQ(records, 1u);
    EXPECT_FALSE(server_->IsControllerBusy(kController));
    ASSERT_TRUE(Ready(queued));
    EXPECT_EQ(queued.get(), kOk);
    EXPECT_EQ(next->served.load(), 1);
    EXPECT_EQ(held.get(), kOk);
}

// Time passes at once whenever nothing wakes a waiter.
using PassingTime = BusyWait<TestClock>;

// Other requests that end while the list pauses wake it, but the controller it waits for is
// still locked: the list goes on looking until its thirty seconds are over, then gives up.
TEST_F(PassingTime, ListGivesUpAfterItsPausesThoughOtherRequestsWakeIt) {
    auto client = Client();
    auto other = Client();
    const auto before = clock_.Now();

    controller_->Lock();
    std::uint32_t records = 0;
    std::future<ErrorFields> listed = ListController(*client, records);
    // A bounded number: were they to come faster than the clock's pause, no pause would end.
    std::uint32_t level = 0;
    int answered = 0;
    for (; answered < 50 && listed.wait_for(0s) != std::future_status::ready; ++answered) {
        EXPECT_EQ(other->GetAccessLevel(level), kOk);
    }
    ASSERT_TRUE(Ready(listed));
    controller_->Unlock();

    EXPECT_EQ(listed.get(), kBusy);
    EXPECT_GE(clock_.Now() - before,
              std::chrono::seconds(CMOSocketAgentServer::kControllerListRetries))
        << "gave up early, after " << answered << " other requests";
    EXPECT_FALSE(server_->IsControllerBusy(kController));
}

// Time moves only when the test moves it.
class SteppedTime : public BusyWait<ManualClock> {
  protected:
    void Thaw() override { clock_.Advance(std::chrono::hours(1)); }
};

// A shutdown waits for the requests under way; a list request waiting for a locked controller
// ends at the close of the pause it is in, not after all of them.
TEST_F(SteppedTime, ShutdownEndsAListWaitingForALockedController) {
    auto client = Client();
    controller_->Lock();
    std::uint32_t records = 0;
    std::future<ErrorFields> listed = ListController(*client, records);
    ASSERT_TRUE(WaitUntil([&] { return server_->IsControllerBusy(kController); }));
    ASSERT_TRUE(clock_.Settle());

    std::future<std::uint32_t> shutdown = std::async(std::launch::async, [&] {
        CMOStatus status;
        return server_->Shutdown(status, false, false);
    });
    ASSERT_TRUE(WaitUntil([&] { return server_->GetState() != AgentState::kRunning; }));
    clock_.Advance(1s);
    ASSERT_TRUE(Ready(listed)) << "the list still waits after the shutdown began";
    controller_->Unlock();
    EXPECT_EQ(listed.get(), kBusy);
    ASSERT_EQ(shutdown.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(shutdown.get(), 0u);
    EXPECT_FALSE(server_->IsControllerBusy(kController));
}

}  // namespace
