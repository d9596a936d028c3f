// What the controller reports of a board that moves on with time: a rebuild that progresses and
// ends, and the write cache's battery with its calibration, thresholds and expiry.
#include <gtest/gtest.h>

#include "hardware/ArrayPage.h"
#include "platform/board/BoardClock.h"
#include "platform/passthrough/ByteOrder.h"
#include "tests/hardware/ControllerBoard.h"

namespace {

constexpr uint32_t kRaid5 = 0x10;
// A year of 365 days. Three of them make 94608000 seconds, the battery life that the expiry test
// adds to the install time.
constexpr uint32_t kYear = 365 * 86400;

// Tests here move the board's time by hand. The fixture and the board share clock_: Advance moves
// it, Tick lets the board act on the new time, and Reread brings the controller's copies up to
// date, after which Raid5Status shows the change.
class BoardTimeTest : public ControllerBoardTest {
  protected:
    // Call this before BringUpGood, since it replaces the board and makes a new clock. The shared
    // pointer lets the test advance the same clock that the board reads.
    void AttachAt(BoardModel model) {
        // The board's clock starts at the host's time, in the terms the board keeps.
        clock_ = std::make_shared<CManualBoardClock>(SystemBoardClock()->NowMilliseconds());
        AttachBoard(std::make_shared<CBoard>(std::move(model), "", clock_));
    }

    // An ASSERT that fails in here leaves only this helper; the test that called it goes on, with
    // a failure recorded.
    void Reread() {
        CMOStatus status;
        hardware_->RefreshDeviceStates(status, 1, 0);
        ASSERT_TRUE(status.IsOk()) << Text(status);
    }

    uint8_t Raid5Status() {
        // The filler 0xEE shows up in the caller's comparison if the status was not written.
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        uint8_t value = 0xEE;
        EXPECT_TRUE(hardware_->GetArrayStatus(kRaid5, value));
        return value;
    }

    std::shared_ptr<CManualBoardClock> clock_;
};

TEST_F(BoardTimeTest, ARebuildThatTheBoardAdvancesEndsWithTheArrayOptimalAndAnEntry) {
    // The rate is in blocks per second: 5000 ms at 100000 gives the 500,000 blocks that the
    // progress check below relies on.
    AttachAt(ModelOf(ArraysBoardConfig() + "controller rate=100000\n"));
    BringUpGood();
    {
        CMOStatus status;
        uint32_t count = 0;
        hardware_->ReadEventLog(count, status);  // what the bring-up left
    }
    std::string error;
    ASSERT_TRUE(board_->FailDisk(0, 1, 0, error)) << error;  // the spare on 0:3 takes over
    // The order matters: the board starts the rebuild on its Tick, and the array status is looked
    // at only after the Reread that follows.
    board_->Tick();
    Reread();
    ASSERT_EQ(Raid5Status(), kArrayStatusRebuilding);

    CMOStatus status;
    uint8_t before = hardware_->GetRebuildProgress(kRaid5, status);
    clock_->Advance(5000);  // 500,000 blocks of the array's 4,001,792
    // The progress is read with neither Tick nor Reread after the Advance, so it has to come from
    // the board as its clock stands now, not from the copies.
    uint8_t after = hardware_->GetRebuildProgress(kRaid5, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    EXPECT_LT(before, after);
    // 500,000 of 4,001,792 blocks is about 12.5 percent; the bounds of 11 and 13 leave room for
    // rounding.
    EXPECT_GE(after, 11);
    EXPECT_LE(after, 13);
    // The number alone cannot tell "just started" from "not running", as both can be 0. The text
    // in the status makes the difference.
    EXPECT_EQ(hardware_->GetInitializeProgress(kRaid5, status), 0);
    EXPECT_EQ(Text(status), "An initialize is not active on this virtual disk");

    // Another 60 seconds cover 6,000,000 blocks, more than the roughly 3,500,000 left, so the
    // rebuild is sure to be over at the Tick.
    clock_->Advance(60000);
    board_->Tick();
    Reread();
    EXPECT_EQ(Raid5Status(), kArrayStatusOptimal);
    EXPECT_EQ(hardware_->GetDeviceStatus({0, 3, 0}), 0u);
    // A new status, because the one above still holds the text about the initialize.
    CMOStatus done;
    EXPECT_EQ(hardware_->GetRebuildProgress(kRaid5, done), 0);
    EXPECT_EQ(Text(done), "A rebuild is not active");
    uint32_t count = 0;
    CMOStatus read;
    auto entries = hardware_->ReadEventLog(count, read);
    uint32_t starts = 0;
    uint32_t ends = 0;
    hw::CountConfigurationEntries(entries.get(), count, starts, ends);
    EXPECT_GE(ends, 1u);
}

// Battery tests change the board's battery with SetBattery, in the settings syntax of the board
// text, and read it back through the controller with Info. The caller passes the status to Info,
// so a test can check the result and the battery data separately.
class BatteryTest : public BoardTimeTest {
  protected:
    hw::BatteryInfo Info(CMOStatus& status) {
        hw::BatteryInfo info;
        hardware_->GetBatteryInfo(info, status);
        return info;
    }

    void SetBattery(const std::string& fields) {
        std::string error;
        ASSERT_TRUE(board_->ApplySetting("battery " + fields, error)) << error;
    }
};

TEST_F(BatteryTest, StateDatesAndExpiryFollowTheInstallTime) {
    AttachAt(PagesBoardModel());
    BringUpGood();
    const uint32_t now = HostClockSeconds();
    // Four years old, one more than the battery's life, so expired by date alone.
    const uint32_t installed = now - 4 * kYear;
    // Status 1 turns into expired once the three years are over, but 0x8102 stays state 7 even at
    // four years. secondsLeft is false where zero seconds are expected; that includes 0x8002 and
    // 0x8003, although their install date leaves two years to run.
    struct Case {
        const char* status;
        uint32_t installed;
        uint32_t state;
        bool secondsLeft;
    } cases[] = {
        {"1", installed, hw::kBatteryExpired, false},
        {"1", now - 94608000 - 86400, hw::kBatteryExpired, false},  // a day past its years
        {"0x8102", installed, 7, false},
        {"1", now - kYear, 1, true},
        {"2", now - kYear, 2, true},
        {"4", now - kYear, 3, true},
        {"5", now - kYear, 4, true},
        {"0x4002", now - kYear, 8, true},
        {"0x8002", now - kYear, 5, false},
        {"0x8003", now - kYear, 6, false},
        {"0x4003", now - kYear, 9, true},
        {"0x77", now - kYear, hw::kBatteryUnknownCode, true},
    };
    for (const Case& c : cases) {
        SetBattery("status=" + std::string(c.status) + " installed=" + std::to_string(c.installed));
        CMOStatus status;
        hw::BatteryInfo info = Info(status);
        ASSERT_TRUE(status.IsOk()) << Text(status);
        EXPECT_EQ(info.stateCode, c.state) << c.status;
        std::string installDate;
        std::string expiryDate;
        // The expected dates are computed with FormatDate because they depend on the time at which
        // the test runs.
        FormatDate(c.installed, installDate, false);
        FormatDate(c.installed + 94608000, expiryDate, false);
        EXPECT_EQ(info.installDate, installDate);
        EXPECT_EQ(info.expiryDate, expiryDate);
        if (c.secondsLeft) {
            // For a battery one year old this expects two years, 63072000 seconds. The subtraction
            // is unsigned and would wrap for an expired battery, which is why it is done only when
            // secondsLeft is set. The 300 seconds allow for time passing since now was taken.
            EXPECT_NEAR(double(info.secondsToExpiry), double(c.installed + 94608000 - now), 300.0)
                << c.status;
        } else {
            EXPECT_EQ(info.secondsToExpiry, 0u) << c.status;
        }
    }
    // An install time of 0 means that no date is known: both dates stay empty and the state stays
    // 1, although 0 plus three years is long past.
    SetBattery("status=1 installed=0");
    CMOStatus status;
    hw::BatteryInfo info = Info(status);
    EXPECT_EQ(info.stateCode, 1u);
    EXPECT_EQ(info.installDate, "");
    EXPECT_EQ(info.expiryDate, "");
}

TEST_F(BatteryTest, WithoutABatteryNothingIsRead) {
    AttachAt(PagesBoardModel());
    // Set before the bring-up, so the count of page reads below covers the bring-up as well as the
    // call to Info.
    SetBattery("present=no");
    BringUpGood();
    CMOStatus status;
    EXPECT_EQ(Info(status).stateCode, hw::kBatteryNone);
    EXPECT_TRUE(status.IsOk());
    // The mask keeps the page code in the low six bits of CDB byte 2 and drops the page control
    // bits above it, so a read of current, default or saved values would be counted alike.
    EXPECT_EQ(
        Seen([](const SeenCommand& c) { return c.Opcode() == 0x5A && (c.cdb[2] & 0x3F) == 0x3A; }),
        0u);
    hardware_->SetBatteryThresholds(1, 24, status);
    EXPECT_EQ(Text(status), "A battery is not present on this controller.");
}

TEST_F(BatteryTest, ThresholdsAreCheckedAgainstTheLargestAndWritten) {
    AttachAt(PagesBoardModel());
    SetBattery("largest=1000");
    BringUpGood();
    // The lambda counts afresh on each call, so the expected values 0, 1 and 2 are running totals
    // over the whole test.
    auto pageWrites = [this] {
        return Seen([](const SeenCommand& c) { return c.IsModeSelect(0x3A); });
    };
    struct Refusal {
        int which;
        const char* text;
    } refusals[] = {
        {1,
         "The value to set the write Thru Threshold is greater than the maximum value "
         "supported"},
        {2,
         "The value to set the Predictived Failure Threshold is greater than the maximum value "
         "supported"},
    };
    // The threshold is given in units of 60 seconds: 24 makes 1440, above the largest value of
    // 1000, while the 10 used later makes 600 and fits. The first argument picks the threshold and
    // with it the text.
    for (const Refusal& r : refusals) {
        CMOStatus status;
        hardware_->SetBatteryThresholds(r.which, 24, status);  // 1440 s
        EXPECT_EQ(Text(status), r.text);
    }
    // The limit is checked before anything is sent, so a refused value leaves the board's page
    // untouched.
    EXPECT_EQ(pageWrites(), 0u);

    CMOStatus status;
    hardware_->SetBatteryThresholds(1, 10, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    hw::BatteryInfo info = Info(status);
    EXPECT_EQ(info.writeThroughThreshold, 10);
    EXPECT_EQ(info.flags & hw::kBatteryWriteThroughOn, hw::kBatteryWriteThroughOn);
    ASSERT_EQ(pageWrites(), 1u);
    for (const SeenCommand& c : spy_->seen) {
        if (c.IsModeSelect(0x3A)) {
            EXPECT_EQ(c.Page().size(), 90u);
        }
    }
    // A threshold of 0 switches the write-through flag off, and this too takes a page write of its
    // own.
    hardware_->SetBatteryThresholds(1, 0, status);
    EXPECT_EQ(Info(status).flags & hw::kBatteryWriteThroughOn, 0u);
    EXPECT_EQ(pageWrites(), 2u);
}

TEST_F(BatteryTest, CalibrationRunsThroughItsPhases) {
    AttachAt(PagesBoardModel());
    // Each phase lasts 60 seconds, so every step of 61000 ms in the loop crosses exactly one phase
    // boundary.
    SetBattery("phase-seconds=60");
    BringUpGood();
    CMOStatus status;
    hardware_->StartBatteryCalibration(0, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    EXPECT_EQ(Seen([](const SeenCommand& c) { return c.IsVendor(0x21) && c.cdb[3] == 0; }), 1u);
    // The first state is read before the clock moves; the loop adds three more, which makes the
    // four compared below.
    std::vector<uint32_t> states{Info(status).stateCode};
    for (int i = 0; i < 3; ++i) {
        clock_->Advance(61000);
        board_->Tick();
        states.push_back(Info(status).stateCode);
    }
    // "Initial Caliberation" (5, 6, 7), then good again.
    EXPECT_EQ(states, (std::vector<uint32_t>{5, 6, 7, 1}));

    // One at a time: the board refuses a second while the first runs.
    hardware_->StartBatteryCalibration(1, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    hardware_->StartBatteryCalibration(1, status);
    EXPECT_EQ(Text(status), "Request to start a Maintenance Caliberation has failed");
    // A separate status, since the last one still holds the refusal. Kind 2 is refused as well
    // while kind 1 runs, with a text of its own.
    CMOStatus initial;
    hardware_->StartBatteryCalibration(2, initial);
    EXPECT_EQ(Text(initial), "Request to start an Initial Caliberation has failed");
}

}  // namespace
