// The controller's identity and capability answers, channel rescans and the alarm, against the
// simulated board.
#include <gtest/gtest.h>

#include "framework/MOErrorInfo.h"
#include "hardware/ArrayPage.h"
#include "hardware/ControllerHardware.h"
#include "hardware/ScsiCommands.h"
#include "tests/hardware/PagesBoard.h"

namespace {

// The text is read as a base-36 number with the leftmost character weighing most, so revisions
// compare as plain integers. The test takes VX0F as its reference point and places other texts
// below, at or above it.
TEST(FirmwareRevision, ReadsBase36) {
    // The flag is cleared before each call, so an error left by one text cannot pass for the
    // result of the next.
    auto parse = [](const std::string& text, bool& error) {
        error = false;
        return CControllerHardware::ParseFirmwareRevision(text, error);
    };
    bool error = false;
    const uint32_t minimum = parse("VX0F", error);
    EXPECT_FALSE(error);
    // V is 10 + 21 = 31 and X is 33, so the sum is 1446336 + 42768 + 0 + 15 = 1489119.
    EXPECT_EQ(minimum, 31u * 36 * 36 * 36 + 33u * 36 * 36 + 0u * 36 + 15u);
    // Five characters or a character outside 0-9 and A-Z is an error, while a shorter text is not:
    // "9" is simply 9. Lower case reads the same as upper case. VX10 ends in 36 where VX0F ends in
    // 15, so it ranks above.
    struct Case {
        const char* text;
        bool error;
        int versusMinimum;  // -1 below, 0 equal, 1 above
    } cases[] = {{"VX0G", false, 1}, {"VX0E", false, -1}, {"vx0f", false, 0},
                 {"VX10", false, 1}, {"ZZZZ", false, 1},  {"VX0F1", true, -1},
                 {"V-0F", true, -1}, {"", false, -1},     {"9", false, -1}};
    for (const Case& c : cases) {
        uint32_t v = parse(c.text, error);
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(v < minimum ? -1 : v == minimum ? 0 : 1, c.versusMinimum) << c.text;
        // A rejected text and an empty one both give 0, and the error flag alone tells them apart.
        if (c.error || std::string(c.text).empty()) {
            EXPECT_EQ(v, 0u) << c.text;
        }
    }
    EXPECT_EQ(parse("ZZZZ", error), 36u * 36 * 36 * 36 - 1);
}

// Fixture that puts a CControllerHardware on top of the spied board. Commands run from hardware_
// through the in-process backend to spy_, which records them in seen and can alter or refuse them
// through its before and after hooks. SetUp opens the default model, and a test that needs another
// board calls Reopen with a changed one.
class ControllerIdentityTest : public PagesBoardTest {
  protected:
    void SetUp() override {
        PagesBoardTest::SetUp();
        Reopen(PagesBoardModel());
    }

    // An ASSERT in here returns from Reopen alone, not from the test that called it, so a failed
    // load is reported while the test body still goes on.
    void Reopen(BoardModel model) {
        Attach(std::move(model));
        auto backend = std::make_shared<CInProcessPassThrough>();
        backend->Attach(0, spy_);
        hardware_ = std::make_unique<CControllerHardware>(backend->Open(0));
        CMOStatus status;
        hardware_->LoadControllerInfo(status);
        ASSERT_TRUE(status.IsOk());
        // Loading the information sent commands of its own. They are dropped so that counts and
        // emptiness checks see just what the test causes.
        spy_->seen.clear();
    }

    // A status without an error gives an empty text, so a comparison with an expected message
    // fails cleanly instead of reading through a null pointer.
    static std::string Text(const CMOStatus& status) {
        return status.GetError() != nullptr ? status.GetError()->GetMessage() : "";
    }

    // Counts from the last time seen was cleared, not from the start of the test.
    size_t Vendor(uint8_t action) const {
        return spy_->Count([action](const SeenCommand& c) { return c.IsVendor(action); });
    }

    std::unique_ptr<CControllerHardware> hardware_;
};

TEST_F(ControllerIdentityTest, AnswersCapabilitiesFromTheInformationBlock) {
    CControllerHardware& hw = *hardware_;
    EXPECT_EQ(hw.GetVendorName(), "HALVEX");
    EXPECT_EQ(hw.GetTargetsPerChannel(), 15u);
    EXPECT_EQ(hw.GetMinimumCapacity(), 2048u);
    EXPECT_EQ(hw.GetChannelCount(), 4u);
    EXPECT_EQ(hw.GetHostBusSpeed(), 66000u);
    EXPECT_TRUE(hw.IsPciHostBus());
    EXPECT_TRUE(hw.HasNvram());
    EXPECT_TRUE(hw.IsExplicitJbodMode());
    EXPECT_TRUE(hw.HasBattery());
    EXPECT_EQ(hw.GetBatteryState(), 2u);
    EXPECT_EQ(hw.GetMaxLogicalUnits(), 32u);
    EXPECT_EQ(hw.GetMaxVirtualDisks(), 31u);
    // No array has been created, so the free units equal the maximum of 32. The limit on virtual
    // disks is one lower, at 31.
    EXPECT_EQ(hw.GetFreeLogicalUnits(), 32u);
    // Pairs of level and drive count, where a level without a limit answers 0. 0x101 must give 0
    // and not the 2 of level 1, so the level may not be cut down to its low byte.
    const std::pair<uint32_t, uint32_t> drives[] = {{0, 16},   {1, 2},     {5, 16},
                                                    {0xFD, 1}, {0x101, 0}, {3, 0}};
    for (auto [level, count] : drives) {
        EXPECT_EQ(hw.GetMaxDrivesForLevel(level), count) << level;
    }
    EXPECT_EQ(hw.GetStripeLimitFirst(0), 16u);
    EXPECT_EQ(hw.GetStripeLimitSecond(5), 256u);
    EXPECT_EQ(hw.GetStripeLimitThird(5), 128u);
    EXPECT_EQ(hw.GetStripeLimitThird(1), 0u);
    EXPECT_EQ(hw.GetChannelFlagBit6(0), 1u);
    EXPECT_EQ(hw.GetChannelFlagBit6(3), 0u);
    EXPECT_EQ(hw.GetChannelTermination(0), 0u);
    // Channels run from 0 to 3. Index 3 is the last that answers and 4 the first that is refused.
    uint8_t speed = 0;
    EXPECT_TRUE(hw.GetChannelSyncSpeed(0, speed));
    EXPECT_EQ(speed, 40);
    EXPECT_TRUE(hw.GetChannelSyncSpeed(3, speed));
    EXPECT_FALSE(hw.GetChannelSyncSpeed(4, speed));
}

TEST_F(ControllerIdentityTest, BatteryStates) {
    // 0x14 and 0x15 have states of their own, and the other values tried fall into state 1. State
    // 0 is kept for a board that reports no battery information, as the end of the test shows.
    const std::pair<uint16_t, uint32_t> cases[] = {{0x14, 2}, {0x15, 3}, {0x16, 1}, {0, 1}};
    for (auto [value, state] : cases) {
        BoardModel model = PagesBoardModel();
        model.pages.battery = value;
        Reopen(model);
        EXPECT_EQ(hardware_->GetBatteryState(), state) << value;
    }
    // Without battery information at all.
    spy_->after = [](const SeenCommand& c, uint8_t* data, uint32_t, uint8_t*) {
        if (c.Opcode() == 0x4D) {
            // The page has a 4-byte header with its length at offset 2, and each parameter has a
            // 4-byte header with its data length in the last byte. A parameter with 2 data bytes
            // therefore moves the walk on by 6.
            for (uint32_t at = 4; at + 4 <= 4u + GetBigEndian16(data + 2); at += 4 + data[at + 3]) {
                if (GetBigEndian16(data + at) == 16) {
                    data[at + 1] = 17;  // a code the reader skips
                }
            }
        }
    };
    CMOStatus status;
    // The last pass of the loop left state 1, so the 0 expected below has to come from this load
    // replacing what was known before.
    hardware_->LoadControllerInfo(status);
    EXPECT_EQ(hardware_->GetBatteryState(), 0u);
}

TEST_F(ControllerIdentityTest, CacheConfigurations) {
    struct Case {
        uint32_t modules;  // one byte per module: bit 6 valid, bits 0-5 size code
        bool consistent;
        uint32_t valid;
    } cases[] = {{0x42020000, false, 0},  // two modules, only the first valid
                 {0x42420000, true, 1},
                 {0x02020000, true, 0},  // none marked valid
                 {0x00000000, true, 0},
                 {0x40000000, true, 0}};  // valid but empty
    // Module 0 is the highest byte. 0x42 is the valid bit with size code 2, and 0x02 is the same
    // size without the bit. Modules that have a size must agree on the bit: 0x42 beside 0x02 is
    // inconsistent, while two of either kind are consistent.
    for (const Case& c : cases) {
        BoardModel model = PagesBoardModel();
        model.pages.cacheModules = c.modules;
        Reopen(model);
        EXPECT_EQ(hardware_->IsCacheConfigurationConsistent(), c.consistent)
            << std::hex << c.modules;
        EXPECT_EQ(hardware_->HasValidCacheModule(), c.valid) << std::hex << c.modules;
    }
    // The last case, 0x40000000, is still loaded. Index 4 lies past the four module bytes and
    // gives size 0. Module 0 counts as valid by its bit alone, although HasValidCacheModule also
    // wants a size and answered 0.
    EXPECT_EQ(hardware_->GetCacheModuleSize(4), 0u);
    EXPECT_EQ(hardware_->IsCacheModuleValid(0), 1u);
}

TEST_F(ControllerIdentityTest, AChannelCountBeyondTheFourEntriesIsBounded) {
    spy_->after = [](const SeenCommand& c, uint8_t* data, uint32_t, uint8_t*) {
        if (c.Opcode() == 0x4D) {
            for (uint32_t at = 4; at + 4 <= 4u + GetBigEndian16(data + 2); at += 4 + data[at + 3]) {
                if (GetBigEndian16(data + at) == 8) {
                    // Parameter data starts at offset 4, so this is the second data byte of
                    // parameter 8, the channel count. The board now claims 8 channels.
                    data[at + 5] = 8;
                }
            }
        }
    };
    CMOStatus status;
    hardware_->LoadControllerInfo(status);
    ASSERT_EQ(hardware_->GetChannelCount(), 4u);
    uint8_t speed = 0;
    EXPECT_TRUE(hardware_->GetChannelSyncSpeed(3, speed));
    EXPECT_FALSE(hardware_->GetChannelSyncSpeed(4, speed));
    EXPECT_FALSE(hardware_->GetChannelSyncSpeed(7, speed));
    spy_->seen.clear();
    // Channel 5 is below the claimed 8 but beyond the bounded 4. It is turned down before a
    // command goes out, which the empty list confirms.
    hardware_->RescanChannel(5, status);
    EXPECT_EQ(Text(status), "Invalid channel number specified");
    EXPECT_TRUE(spy_->seen.empty());
}

TEST_F(ControllerIdentityTest, RescansAChannel) {
    CMOStatus status;
    hardware_->RescanChannel(4, status);
    EXPECT_EQ(Text(status), "Invalid channel number specified");
    EXPECT_EQ(status.GetCategory(), 4u);
    EXPECT_TRUE(spy_->seen.empty());

    CMOStatus ok;
    hardware_->RescanChannel(1, ok);
    EXPECT_TRUE(ok.IsOk());
    // An ASSERT, because the seen.back() calls below need at least one recorded command.
    ASSERT_EQ(Vendor(0x02), 1u);
    // The channel number travels in byte 3 of the command.
    EXPECT_EQ(spy_->seen.back().cdb[3], 1);
    EXPECT_EQ(spy_->seen.back().tid, 0);

    spy_->before = [](const SeenCommand& c) {
        return c.IsVendor(0x02) ? SpyAction::Refuse : SpyAction::Pass;
    };
    CMOStatus failed;
    hardware_->RescanChannel(1, failed);
    EXPECT_EQ(Text(failed), "Request to rescan the channel has failed");
}

TEST_F(ControllerIdentityTest, SwitchesTheAlarmOnlyWhenItDiffers) {
    CMOStatus status;
    hardware_->SetAlarm(1, status);
    EXPECT_TRUE(status.IsOk());
    EXPECT_TRUE(spy_->seen.empty());  // already on: no 0x1B

    hardware_->SetAlarm(0, status);
    EXPECT_TRUE(status.IsOk());
    EXPECT_EQ(Vendor(0x1A), 1u);
    // The new state is visible without a reload by the test. The next SetAlarm(0) depends on that,
    // since it compares with this state to decide that nothing has to be sent.
    EXPECT_EQ(hardware_->IsAlarmEnabled(), 0);

    spy_->seen.clear();
    hardware_->SetAlarm(0, status);
    EXPECT_TRUE(spy_->seen.empty());
    hardware_->SetAlarm(1, status);
    EXPECT_EQ(Vendor(0x1B), 1u);
    EXPECT_EQ(hardware_->IsAlarmEnabled(), 1);

    // The alarm is on at this point, so switching it off does send 0x1A and meets the refusal. Had
    // it been off already, no command would go out and the status would stay good.
    spy_->before = [](const SeenCommand& c) {
        return c.IsVendor(0x1A) ? SpyAction::Refuse : SpyAction::Pass;
    };
    hardware_->SetAlarm(0, status);
    EXPECT_EQ(Text(status), "Request to change alarm state has failed");
}

TEST_F(ControllerIdentityTest, SilencingIsJudgedByWhatTheBoardReportsAfterwards) {
    // The command fails, but the alarm is quiet: success.
    spy_->before = [](const SeenCommand& c) {
        return c.IsVendor(0x01) ? SpyAction::Refuse : SpyAction::Pass;
    };
    CMOStatus quiet;
    hardware_->SilenceAlarm(quiet);
    EXPECT_TRUE(quiet.IsOk());
    EXPECT_GE(Vendor(0x01), 1u);

    // A RAID 1 array that loses a disk sounds the alarm.
    spy_->before = nullptr;
    LoadMap();
    ArrayRecord r;
    r.tag = 0x51;
    r.raidType = 1;
    r.componentCount = 2;
    r.redundantMembers = 1;
    r.capacity = 1046528;
    r.blockSize = 512;
    r.target = 12;
    r.components[0] = {kComponentAddressValid, 1, 0, 0, 0};
    r.components[1] = {kComponentAddressValid, 1, 1, 0, 0};
    ASSERT_EQ(CreateArray(Board(), r, false, false), ArrayResult::kOk);
    std::string error;
    // This is the second component of the array above, which leaves the mirror with one disk.
    ASSERT_TRUE(board_->SetDevicePresent(1, 1, 0, false, error)) << error;
    CMOStatus status;
    hardware_->LoadControllerInfo(status);
    EXPECT_EQ(hardware_->IsAlarmSounding(), 1);

    // The command is answered without reaching the board, which still sounds: failure.
    spy_->before = [](const SeenCommand& c) {
        return c.IsVendor(0x01) ? SpyAction::AnswerGood : SpyAction::Pass;
    };
    CMOStatus sounding;
    hardware_->SilenceAlarm(sounding);
    EXPECT_EQ(Text(sounding), "Request to silence the controller's alarm has failed");

    spy_->before = nullptr;
    CMOStatus silenced;
    hardware_->SilenceAlarm(silenced);
    EXPECT_TRUE(silenced.IsOk());
    hardware_->LoadControllerInfo(status);
    EXPECT_EQ(hardware_->IsAlarmSounding(), 0);
}

TEST_F(ControllerIdentityTest, FlashingAnLedReportsTheBoardsOwnUseOnly) {
    LoadMap();
    uint32_t disk = MapEntry(0, 0).tid;
    // The state byte is preset to 0xEE, a value none of the checks expect, so an answer that wrote
    // nothing would be noticed.
    auto flash = [&](uint8_t& state) {
        uint32_t length = 1;
        state = 0xEE;
        return VendorCommand(Board(), 0x25, 0, disk, &state, &length);
    };
    uint8_t state = 0;
    ASSERT_EQ(flash(state), I2OResult::kOk);
    EXPECT_EQ(state, 0);  // off before the flashing
    ASSERT_EQ(flash(state), I2OResult::kOk);
    EXPECT_EQ(state, 0);  // our own flashing is not the board's
    // After action 0x07 on the disk the same query answers 1, and the form with 0x80 further down
    // gives 1 as well.
    ASSERT_EQ(VendorCommand(Board(), 0x07, 0, disk, nullptr, nullptr), I2OResult::kOk);
    ASSERT_EQ(flash(state), I2OResult::kOk);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(VendorCommand(Board(), 0x07, 0x80, disk, nullptr, nullptr), I2OResult::kOk);
    ASSERT_EQ(flash(state), I2OResult::kOk);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(VendorCommand(Board(), 0x08, 0, disk, nullptr, nullptr), I2OResult::kOk);

    PhysicalDeviceRecord record;
    record.tid = disk;
    ASSERT_EQ(SetDeviceStatus(Board(), record, kDeviceStatusFailed), ArrayResult::kOk);
    ASSERT_EQ(flash(state), I2OResult::kOk);
    EXPECT_EQ(state, 2);  // a failed disk's LED is the board's
}

}  // namespace
