#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>

#include "platform/board/BoardControl.h"
#include "tests/agent/AgentControllerFixture.h"

namespace agent_controller_test {
namespace {

class ControllerEvents : public AgentControllerTest {
  protected:
    void SetUp() override {
        AgentControllerTest::SetUp();
        c_ = BringGood();
        ASSERT_NE(c_, nullptr);
        c_->EnableUpdates();
        agent_->ClearEvents();
    }
    void Board(const std::string& command) {
        ASSERT_EQ(ExecuteBoardCommand(*board_, command).substr(0, 2), "ok") << command;
    }
    // Waits until an event with `text` has been forwarded.
    bool Forwarded(const std::string& text, ControllerEvent* found = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const ControllerEvent& event : agent_->Events()) {
                if (event.text == text) {
                    if (found != nullptr) {
                        *found = event;
                    }
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Update() {
        CMOStatus status;
        c_->ControllerUpdate(status, true, false);
        ASSERT_TRUE(status.IsOk()) << Text(status);
    }

    CTestController* c_ = nullptr;
};

TEST_F(ControllerEvents, AnEntryInTheBoardsLogReachesTheEventSendersThroughThePoller) {
    // The poller reads the log on its own thread: the test lets go of the controller's lock.
    ReleaseLock();
    Board("event 0x401b 000000002300");
    ControllerEvent event;
    ASSERT_TRUE(Forwarded("Smart Drive (1,3,0) is predicting an internal failure", &event));
    EXPECT_EQ(event.type, 2u);
    EXPECT_EQ(event.channel, 1);
    EXPECT_EQ(event.targetId, 3);
    EXPECT_EQ(event.addressValidity, EventAddress::kAll);
    // The update that ran before the events went out published the record with its news.
    ControllerLockGuard hold(*c_);
    ASSERT_FALSE(c_->recordChangedAtPublish.empty());
    EXPECT_TRUE(c_->recordChangedAtPublish.back());
    EXPECT_FALSE(c_->IsEventDetected()) << "cleared at the end of the update";
}

TEST_F(ControllerEvents, ThePollersEventsGoOutOnceItHasLetGoOfTheLock) {
    std::atomic<int> forwardedUnderLock{0};
    agent_->WatchForwards([&] {
        // Another thread finds the lock taken while the poller holds it.
        auto taken = std::async(std::launch::async, [&] {
            if (!c_->TryLock()) {
                return true;
            }
            c_->Unlock();
            return false;
        });
        if (taken.get()) {
            ++forwardedUnderLock;
        }
    });
    ReleaseLock();
    Board("event 0x401b 000000002300");
    ASSERT_TRUE(Forwarded("Smart Drive (1,3,0) is predicting an internal failure"));
    agent_->WatchForwards(nullptr);
    EXPECT_EQ(forwardedUnderLock.load(), 0);
}

TEST_F(ControllerEvents, TheBatteryGoingBadAndBackIsWarnedOfAndCleared) {
    // Initialisation switched the write-through threshold on at 24 minutes.
    const BoardBattery battery = board_->Model().pages.backupBattery;
    EXPECT_EQ(battery.writeThrough, 24);
    EXPECT_EQ(battery.thresholds & 1, 1);
    CMOStatus status;
    EXPECT_EQ(c_->GetWarningStateCode(), 0u);

    Board("set battery status=4");
    Update();
    ControllerEvent event;
    ASSERT_TRUE(Forwarded("The battery backup unit is considered BAD", &event));
    EXPECT_EQ(event.severity, 3u);
    EXPECT_EQ(event.state, 1u);
    EXPECT_EQ(c_->GetWarningList(status),
              std::vector<std::string>{"The battery backup unit is considered BAD"});
    EXPECT_EQ(c_->GetWarningStateCode(), 3u);
    EXPECT_TRUE(c_->recordChangedAtPublish.back());

    Board("set battery status=1");
    Update();
    ASSERT_TRUE(Forwarded("The battery backup unit has transitioned from the bad state.", &event));
    EXPECT_EQ(event.severity, 1u);
    EXPECT_EQ(event.state, 2u);
    EXPECT_TRUE(c_->GetWarningList(status).empty());
    EXPECT_TRUE(
        Logged("Subsystem \\\\.\\scsi0: : Qolm Informational - Controller Event : The "
               "battery backup unit has transitioned from the bad state."));
}

TEST_F(ControllerEvents, ABatteryPastItsYearsIsExpiredUntilANewOneIsInstalled) {
    // The default board's battery went in on 1 January 2025: its expiry has a timer.
    EXPECT_NE(c_->GetBatteryTimerId(), 0u);
    // Installed in 2017: more than the three years the battery is good for.
    Board("set battery installed=1500000000");
    Update();
    ControllerEvent event;
    ASSERT_TRUE(Forwarded("The battery backup unit is older than the recommended number of years.",
                          &event));
    EXPECT_EQ(event.severity, 3u);
    CMOStatus status;
    EXPECT_EQ(c_->GetWarningList(status),
              std::vector<std::string>{
                  "The battery backup unit is older than the recommended number of years."});

    BatteryInfo old;
    c_->GetBatteryInfo(old, status);
    Board("set battery installed=" + std::to_string(std::time(nullptr)));
    Update();
    ASSERT_TRUE(Forwarded("The battery backup unit is no longer considered expired", &event));
    // The new battery's dates replace the old one's, both of them.
    BatteryInfo fresh;
    c_->GetBatteryInfo(fresh, status);
    EXPECT_NE(fresh.initialCalibrationDate, old.initialCalibrationDate);
    EXPECT_NE(fresh.suggestedReplacementDate, old.suggestedReplacementDate);
    EXPECT_FALSE(fresh.suggestedReplacementDate.empty());
    EXPECT_EQ(event.severity, 1u);
    EXPECT_EQ(event.state, 2u);
    EXPECT_TRUE(c_->GetWarningList(status).empty());
}

TEST_F(ControllerEvents, BadToExpiredSendsNoRecoveryAndAnUnknownStateRecoversNothing) {
    const std::string bad = "The battery backup unit is considered BAD";
    const std::string expired =
        "The battery backup unit is older than the recommended number of years.";
    auto texts = [this] {
        std::vector<std::string> out;
        for (const ControllerEvent& event : agent_->Events()) {
            out.push_back(event.text);
        }
        return out;
    };
    CMOStatus status;
    Board("set battery status=4");
    Update();
    ASSERT_EQ(c_->GetWarningList(status), std::vector<std::string>{bad});

    // Bad, then past its years: the one condition takes the other's place, and no recovery is
    // told of in between.
    agent_->ClearEvents();
    Board("set battery installed=1500000000");
    Update();
    EXPECT_EQ(texts(), std::vector<std::string>{expired});
    EXPECT_EQ(c_->GetWarningList(status), std::vector<std::string>{expired});

    // A state the battery page does not tell (0) is no recovery: the condition stays.
    agent_->ClearEvents();
    Board("set battery status=0x7777 installed=0");
    Update();
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(c_->GetWarningList(status), std::vector<std::string>{expired});
}

TEST_F(ControllerEvents, AVoltageBackInRangeIsClearedWithoutPublishingTheRecord) {
    Board("set controller battery=0x15");
    Update();
    ASSERT_TRUE(Forwarded("The controller has detected a high controller input voltage condition"));
    Board("set controller battery=0x14");
    const size_t before = c_->published.size();
    Update();
    ASSERT_TRUE(Forwarded("Controller input voltage has returned to an acceptable value"));
    // Only the board's state changed: its record goes, the controller's does not.
    ASSERT_EQ(c_->published.size(), before + 1);
    EXPECT_FALSE(c_->recordChangedAtPublish.back());
    EXPECT_EQ(c_->published.back(), std::vector<CMOObject*>{c_->Boards()[0]});
}

}  // namespace
}  // namespace agent_controller_test
