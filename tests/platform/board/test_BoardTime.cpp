// The board over time, on a clock the tests move: operations progress at the board's rate and
// end, members fail and spares take over, the alarm sounds, and the battery calibrates and is
// read and set through its page.
#include <gtest/gtest.h>

#include <future>

#include "hardware/ArrayPage.h"
#include "hardware/ControllerInfo.h"
#include "hardware/DeviceMap.h"
#include "hardware/I2ORequests.h"
#include "tests/platform/board/BoardFixture.h"

namespace {

using vendor_page::kEventBatteryWriteBack;
using vendor_page::kEventConfiguration;
using vendor_page::kEventDeviceState;

// A RAID 5 (tag 0x77) over 0:0-0:2 and a RAID 1 (tag 0x88) over 0:3 and 1:0, with a hot spare
// on 1:1; operations get through 100,000 blocks a second.
const std::string kArrays =
    std::string(kSmallBoard) +
    "controller rate=100000\n"
    "array tid=0x100 tag=0x77 type=5 capacity=4000000 rate=50 user=1\n"
    "member array=0x100 tid=0x21 tag=0x11 capacity=2000000 stripe=128\n"
    "member array=0x100 tid=0x23 tag=0x12 capacity=2000000 stripe=128\n"
    "member array=0x100 tid=0x25 tag=0x13 capacity=2000000 stripe=128\n"
    "array tid=0x101 tag=0x88 type=1 target=3 capacity=2000000 rate=50 user=1\n"
    "member array=0x101 tid=0x27 tag=0x21 capacity=2000000\n"
    "member array=0x101 tid=0x29 tag=0x22 capacity=2000000\n";
const char* kSpare =
    "array tid=0x102 tag=0x99 type=0xfe channel=1 target=1 capacity=2000000 user=0\n"
    "member array=0x102 tid=0x2b tag=0x23 capacity=2000000\n";

class BoardTimeTest : public BoardOnClockTest {
  protected:
    void SetUp() override { Attach(kArrays); }

    ArrayRecord Array(uint32_t tid) {
        EXPECT_EQ(ReadLct(Board()), I2OResult::kOk);
        ArrayRecord record;
        EXPECT_EQ(ReadArrayRecord(Board(), tid, record, true), ArrayResult::kOk);
        return record;
    }

    ArrayProgress Progress(uint32_t tid) {
        ArrayProgress progress;
        EXPECT_EQ(GetArrayProgressInfo(Board(), Array(tid), progress), ArrayResult::kOk);
        return progress;
    }

    uint8_t DiskStatus(uint16_t tid) {
        BoardModel model = board_->Model();
        auto it = model.pages.disks.find(tid);
        return it == model.pages.disks.end() ? 0 : it->second.status;
    }

    ControllerInfoBlock Info() {
        ControllerInfoBlock block;
        EXPECT_EQ(ReadControllerInfo(Board(), block), I2OResult::kOk);
        return block;
    }

    // The configuration entries (tag, start, action) and the device entries (address byte,
    // status) read since the last look.
    std::vector<LoggedEvent> Entries(uint16_t code) {
        std::vector<LoggedEvent> out;
        for (const LoggedEvent& e : ReadEventPage(handle_.get(), i2o_).Entries()) {
            if (e.code == code) {
                out.push_back(e);
            }
        }
        return out;
    }

    void Advance(int64_t milliseconds) {
        clock_->Advance(milliseconds);
        board_->Tick();
    }
};

TEST_F(BoardTimeTest, ABuildProgressesAtTheBoardsRateAndEndsWithAnEntry) {
    ASSERT_EQ(ArrayCommand(Board(), Array(0x100), kArrayActionBuild), ArrayResult::kOk);
    EXPECT_EQ(Array(0x100).status, kArrayStatusBuilding);
    std::vector<LoggedEvent> started = Entries(kEventConfiguration);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].data[4], 1);
    EXPECT_EQ(started[0].data[5], kArrayActionBuild);

    Advance(20000);
    ArrayProgress half = Progress(0x100);
    EXPECT_EQ(half.operations, kProgressBuild);
    EXPECT_EQ(half.total, 4000000u);
    EXPECT_EQ(half.first, 2000000u);
    // A faster rate counts from now on, not from the start.
    Run("set controller rate=200000");
    Advance(5000);
    EXPECT_EQ(Progress(0x100).first, 3000000u);

    Advance(5000);
    EXPECT_EQ(Array(0x100).status, kArrayStatusOptimal);
    std::vector<LoggedEvent> ended = Entries(kEventConfiguration);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(GetBigEndian32(ended[0].data.data()), 0x77u);
    EXPECT_EQ(ended[0].data[4], 0);
}

TEST_F(BoardTimeTest, AFailedMemberWakesTheWaitSoundsTheAlarmAndIsRebuilt) {
    EXPECT_FALSE(Info().flags & kInfoAlarmSounding);
    auto waiter = Open();
    CI2OInterface waiterI2o;
    std::future<I2OResult> wait =
        std::async(std::launch::async, [&] { return WaitForBoardEvent(waiter.get(), waiterI2o); });
    ASSERT_TRUE(Eventually([&] { return board_->EventWaiters() == 1; }));
    Run("fail 1:0:0");
    EXPECT_EQ(wait.get(), I2OResult::kOk);
    EXPECT_EQ(Array(0x101).status, kArrayStatusReduced);
    EXPECT_TRUE(Info().flags & kInfoAlarmSounding);
    std::vector<LoggedEvent> device = Entries(kEventDeviceState);
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(device[0].data[4], 1 << 5 | 0);  // channel 1, target 0
    EXPECT_EQ(device[0].data[6], 3);

    // The disk put back in its place is rebuilt through the status page.
    uint8_t table[6 + 4] = {0x2A, 8, 0, 0, 0, 1, 1 << 4, 0, 0x80 | 4, 0};
    ASSERT_EQ(ModeSelect10(Board(), table, sizeof table, 0, false), I2OResult::kOk);
    EXPECT_EQ(Array(0x101).status, kArrayStatusRebuilding);
    EXPECT_EQ(DiskStatus(0x28), 4);
    Advance(10000);
    EXPECT_EQ(Progress(0x101).operations, kProgressRebuild);
    Advance(10000);
    EXPECT_EQ(Array(0x101).status, kArrayStatusOptimal);
    EXPECT_EQ(DiskStatus(0x28), 0);
    EXPECT_FALSE(Info().flags & kInfoAlarmSounding);
}

TEST_F(BoardTimeTest, ASpareTheHostMakesStandsByBeforeItTakesOverAFailedMember) {
    Run("fail 1:0:0");
    ASSERT_EQ(Array(0x101).status, kArrayStatusReduced);
    // The host makes 1:1 a spare (tag 0x99) and then looks for what it made.
    uint8_t page[vendor_page::kArrayHeaderBytes + vendor_page::kArrayDescriptorBytes] = {};
    page[0] = vendor_page::kArray;
    page[2] = vendor_page::kActionCreate;
    page[3] = 0xFE;
    page[4] = 1;  // channel
    page[5] = 1;  // one component
    PutBigEndian32(page + 0x06, 0x99);
    PutBigEndian32(page + 0x0A, 2000000);
    PutBigEndian16(page + 0x0E, 512);
    page[0x10] = 1;  // target
    uint8_t* component = page + vendor_page::kArrayHeaderBytes;
    component[4] = 1;
    component[9] = 1;
    PutBigEndian32(component + 0x0A, 0x23);
    PutBigEndian32(component + 0x0E, 2000000);
    ASSERT_EQ(ModeSelect10(Board(), page, sizeof page, 0, false), I2OResult::kOk);
    auto spares = [&] {
        BoardModel model = board_->Model();
        return std::count_if(model.pages.arrays.begin(), model.pages.arrays.end(),
                             [](const BoardArray& a) { return a.type == 0xFE; });
    };
    Advance(250);
    EXPECT_EQ(Array(0x101).status, kArrayStatusReduced);
    EXPECT_EQ(spares(), 1);

    // A moment later it takes the failed member's place.
    Advance(2000);
    EXPECT_EQ(Array(0x101).status, kArrayStatusRebuilding);
    EXPECT_EQ(spares(), 0);
    EXPECT_EQ(DiskStatus(0x2A), 4);
}

TEST_F(BoardTimeTest, AHotSpareTakesOverAPulledMemberAndTheArrayIsWholeAgain) {
    Attach(kArrays + kSpare);
    Run("pull 0:1:0");
    // At once: the spare's disk stands in for the pulled one and is being rebuilt.
    EXPECT_EQ(Array(0x100).status, kArrayStatusRebuilding);
    BoardModel model = board_->Model();
    EXPECT_EQ(model.pages.FindArray(0x102), nullptr);
    EXPECT_EQ(WrapperUserTid(model, 0x2A, 0x2B), 0x100);
    EXPECT_EQ(WrapperUserTid(model, 0x22, 0x23), 0);
    EXPECT_EQ(DiskStatus(0x2A), 4);
    EXPECT_EQ(DiskStatus(0x22), 3);

    Advance(40000);
    EXPECT_EQ(Array(0x100).status, kArrayStatusOptimal);
    EXPECT_EQ(DiskStatus(0x2A), 0);
    std::vector<LoggedEvent> device = Entries(kEventDeviceState);
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(device.back().data[4], 1 << 5 | 1);  // the spare, now good
    EXPECT_EQ(device.back().data[6], 0);
    // Without a spare left, the next member that goes leaves the array reduced. The host hears
    // that it went, and that it failed.
    Run("pull 0:2:0");
    EXPECT_EQ(Array(0x100).status, kArrayStatusReduced);
    device = Entries(kEventDeviceState);
    ASSERT_EQ(device.size(), 2u);
    EXPECT_EQ(device[0].data[7], 1);
    EXPECT_EQ(device[1].data[6], 3);
    // A free disk that comes back is news too, and its entry ends a configuration activity, so
    // that the host reads its device map again.
    Run("insert 0:1:0");
    std::vector<LoggedEvent> all = ReadEventPage(handle_.get(), i2o_).Entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].code, kEventDeviceState);
    EXPECT_EQ(all[0].data[4], 1);
    EXPECT_EQ(all[0].data[7], 0);
    EXPECT_EQ(all[1].code, kEventConfiguration);
    EXPECT_EQ(all[1].data[4], 0);

    // A new disk in the place of the pulled member holds none of its data until it is rebuilt;
    // one in a free slot is good at once.
    Run("replace 0:2:0 NEW-SERIAL-1");
    Run("replace 0:1:0 NEW-SERIAL-2");
    EXPECT_EQ(DiskStatus(0x24), 3);
    EXPECT_EQ(DiskStatus(0x22), 0);
    EXPECT_EQ(board_->Model().FindDevice(0, 2, 0)->serial, "NEW-SERIAL-1");
    EXPECT_EQ(Array(0x100).status, kArrayStatusReduced);
    EXPECT_EQ(ExecuteBoardCommand(*board_, "replace 0:1:0 two words").rfind("error", 0), 0u);
}

TEST_F(BoardTimeTest, TheBatteryPageReadsAndSetsItsThresholds) {
    Run("set battery installed=1600000000 largest=1000 hold-up=4000");
    uint8_t page[90] = {};
    uint32_t length = sizeof page;
    ASSERT_EQ(ModeSense10(Board(), 0x3A, page, length, 0), I2OResult::kOk);
    ASSERT_EQ(length, 90u);
    EXPECT_EQ(page[0], 0x3A);
    EXPECT_EQ(GetBigEndian16(page + 2), 1);
    EXPECT_EQ(GetBigEndian16(page + 0x0E), 4000);
    EXPECT_EQ(GetBigEndian16(page + 0x20), 1000);
    EXPECT_EQ(GetBigEndian32(page + 0x26), 1600000000u);

    PutBigEndian16(page + 0x18, 16);  // 960 s: allowed
    page[0x1F] = 0x01;
    ASSERT_EQ(ModeSelect10(Board(), page, 90, 0, false), I2OResult::kOk);
    EXPECT_EQ(board_->Model().pages.backupBattery.writeThrough, 16);
    PutBigEndian16(page + 0x1A, 24);  // 1440 s: more than the battery allows
    page[0x1F] = 0x03;
    EXPECT_NE(ModeSelect10(Board(), page, 90, 0, false), I2OResult::kOk);
    page[0x1F] = 0x01;  // switched off, any value stands
    ASSERT_EQ(ModeSelect10(Board(), page, 90, 0, false), I2OResult::kOk);
    EXPECT_NE(ModeSelect10(Board(), page, 89, 0, false), I2OResult::kOk);
    EXPECT_EQ(board_->Model().pages.backupBattery.installed, 1600000000u);

    Run("set battery present=no");
    length = sizeof page;
    EXPECT_NE(ModeSense10(Board(), 0x3A, page, length, 0), I2OResult::kOk);
    EXPECT_FALSE(Info().flags & kInfoBatteryPresent);
    EXPECT_NE(VendorCommand(Board(), 0x21, 0, 0, nullptr, nullptr), I2OResult::kOk);
}

TEST_F(BoardTimeTest, ACalibrationRunsItsPhasesAndSwitchesWriteBackOffAndOn) {
    Run("set battery phase-seconds=60");
    auto status = [&] { return board_->Model().pages.backupBattery.status; };
    struct Step {
        uint16_t status;
        int writeBackEntry;  // -1 none, else data byte 5 of the 0x4044 entry
    };
    struct Case {
        uint8_t parameter;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {0, {{0x8002, -1}, {0x8003, 0}, {0x8102, 1}, {1, -1}}},
        {1, {{0x4002, 0}, {0x4003, 1}, {1, -1}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(VendorCommand(Board(), 0x21, c.parameter, 0, nullptr, nullptr), I2OResult::kOk);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (i > 0) {
                Advance(60000);
            }
            EXPECT_EQ(status(), c.steps[i].status) << int{c.parameter} << " step " << i;
            std::vector<LoggedEvent> entries = Entries(kEventBatteryWriteBack);
            if (c.steps[i].writeBackEntry < 0) {
                EXPECT_TRUE(entries.empty());
            } else {
                ASSERT_EQ(entries.size(), 1u);
                EXPECT_EQ(entries[0].data[5], c.steps[i].writeBackEntry);
                EXPECT_NE(entries[0].data[4], entries[0].data[5]);
            }
            if (i == 0) {  // one calibration at a time
                EXPECT_NE(VendorCommand(Board(), 0x21, 0, 0, nullptr, nullptr), I2OResult::kOk);
            }
        }
    }
}

TEST_F(BoardTimeTest, TheControllerReportsItsCacheSizeAndBatteryInformation) {
    Run("set controller cache-size=128 battery=0x15");
    ControllerInfoBlock info = Info();
    EXPECT_EQ(info.parameter4, 128u);
    EXPECT_TRUE(info.flags & kInfoBatteryPresent);
    EXPECT_TRUE(info.flags & kInfoBattery15);
    // The controller's clock runs on the board's clock.
    uint32_t before = 0;
    ASSERT_EQ(ReadControllerClock(Board(), before), I2OResult::kOk);
    clock_->Advance(int64_t{4} * 365 * 86400 * 1000);
    uint32_t after = 0;
    ASSERT_EQ(ReadControllerClock(Board(), after), I2OResult::kOk);
    EXPECT_EQ(after - before, 4u * 365 * 86400);
}

}  // namespace
