// The controller information block from log page 0x33 and the NVRAM image, the clock, and the
// date texts: tables over hand-made pages, then against the simulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "hardware/ControllerInfo.h"
#include "hardware/ScsiCommands.h"
#include "tests/hardware/PagesBoard.h"

namespace {

// One log parameter: u16 code, control byte, length, data.
std::vector<uint8_t> Param(uint16_t code, std::vector<uint8_t> data) {
    // The vector starts out zeroed, so the control byte p[2] stays 0 without being set.
    std::vector<uint8_t> p(4 + data.size());
    p[0] = static_cast<uint8_t>(code >> 8);
    p[1] = static_cast<uint8_t>(code);
    // The length field is one byte, so data must not exceed 255 bytes or the length would wrap.
    p[3] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), p.begin() + 4);
    return p;
}

// The order of the parts is kept, which matters because a parameter with code 0 hides those after
// it.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The bytes start at the first parameter, with no page header in front. Each call fills a fresh
// block, so nothing carries over between cases, and the block is returned even when the result is
// not the expected one.
ControllerInfoBlock Parse(const std::vector<uint8_t>& page, I2OResult expected = I2OResult::kOk) {
    ControllerInfoBlock block;
    EXPECT_EQ(ParseControllerInfoPage(page.data(), static_cast<uint32_t>(page.size()), block),
              expected);
    return block;
}

TEST(ControllerInfoTable, SpeedCodes) {
    // 10 is also the answer for codes outside the table, as 6 and 255 show, while code 3 is a
    // known code that gives 0.
    const std::pair<uint8_t, uint8_t> sync[] = {{0, 10}, {1, 8},  {2, 5},  {3, 0},
                                                {4, 20}, {5, 40}, {6, 10}, {255, 10}};
    for (auto [code, mhz] : sync) {
        EXPECT_EQ(SyncSpeedFromCode(code), mhz) << int{code};
    }
    // Known codes are 1 to 8 and 16 to 19. The values tried outside those two runs give 0.
    const std::pair<uint8_t, uint32_t> bus[] = {
        {1, 3000}, {2, 4000},  {3, 4400},   {4, 5000},   {5, 5700},    {6, 6700},
        {7, 8000}, {8, 10000}, {16, 33000}, {17, 66000}, {18, 132000}, {19, 264000},
        {0, 0},    {9, 0},     {20, 0},     {63, 0}};
    for (auto [code, value] : bus) {
        EXPECT_EQ(HostBusSpeedFromCode(code), value) << int{code};
    }
}

TEST(ControllerInfoTable, ControllerFlags) {
    struct Case {
        uint16_t code;
        std::vector<uint8_t> data;
        uint32_t flags;
    } cases[] = {
        {1, {0x40}, 1u << 0},
        {1, {0xBF}, 0},
        {2, {0, 0, 0x01}, 1u << 7},
        {7, {0x51}, 1u << 8},
        {9, {0, 0, 0, 0x04}, 1u << 6},
        {9, {0, 0, 0, 0x40}, 1u << 19},
        {10, {0x40, 0, 0x41, 0}, 1u << 9 | 1u << 11},
        {11, {0x20, 0}, 1u << 13},
        {11, {0x40, 0}, 1u << 14},
        {11, {0x10, 0}, 1u << 15},
        {11, {0x01, 0}, 1u << 16},
        {11, {0, 0x01}, 1u << 17},
        {11, {0, 0x02}, 1u << 18},
        {16, {0, 0x14}, 1u << 21 | 1u << 22},
        {16, {0, 0x15}, 1u << 21 | 1u << 23},
        {16, {0, 0x16}, 1u << 21},
        {18, {'a', 'b'}, 1u << 20},
        {9, {0, 0, 0x44}, 0},  // too short to carry its fourth byte
    };
    // Each row is parsed alone and the whole flag word is compared, so a stray bit fails as well
    // as a missing one. 0xBF is every bit except 0x40 and must give no flag. For parameter 16, bit
    // 21 appears in all three rows, while 0x14 adds bit 22 and 0x15 adds bit 23.
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(Param(c.code, c.data)).flags, c.flags) << c.code;
    }
}

TEST(ControllerInfoTable, ChannelFlagsOfParameter13) {
    struct Case {
        uint8_t second;
        uint8_t third;
        uint32_t flags;
    } cases[] = {{0x40, 0, 1u << 6},  {0x08, 0, 1u << 7},  {0x04, 0, 1u << 8},
                 {0x01, 0, 1u << 9},  {0, 0x04, 1u << 10}, {0, 0x08, 1u << 11},
                 {0, 0x80, 1u << 12}, {0, 0x40, 1u << 13}, {0, 0x01, 1u << 14}};
    for (const Case& c : cases) {
        // The first data byte picks the channel, here 2, and the next two carry the flag bits.
        // Channel 1 is checked to show that the neighbouring entry is left alone.
        ControllerInfoBlock b = Parse(Param(13, {2, c.second, c.third}));
        EXPECT_EQ(b.channels[2].flags, c.flags);
        EXPECT_EQ(b.channels[1].flags, 0u);
    }
    Parse(Param(13, {4, 0, 0}), I2OResult::kBadPage);  // a channel the block has no entry for
    // The flag table accepts 0x51 for this parameter. 0x11 is the same value without bit 0x40, and
    // that makes the whole page bad.
    Parse(Param(7, {0x11}), I2OResult::kBadPage);      // host bus information not valid
}

TEST(ControllerInfoTable, LimitsAndTheirRaid5Bound) {
    // Byte 0 holds the logical units, byte 1 the RAID 0 drives and byte 2 the RAID 5 drives. The
    // RAID 0 stripe values start at offset 4 and the RAID 5 ones at 16, and the bound on RAID 5
    // drives sits at 22, all as 16-bit big-endian numbers.
    std::vector<uint8_t> limits(24, 0);
    limits[0] = 32;
    limits[1] = 12;
    limits[2] = 8;
    PutBigEndian16(&limits[4], 16);
    PutBigEndian16(&limits[6], 256);
    PutBigEndian16(&limits[8], 128);
    PutBigEndian16(&limits[16], 32);
    PutBigEndian16(&limits[18], 0x40);
    PutBigEndian16(&limits[20], 64);
    // 256 / 64 + 1 = 5 is lower than the 8 drives stated in byte 2, so 5 is the result.
    PutBigEndian16(&limits[22], 0x0100);
    ControllerInfoBlock b = Parse(Param(14, limits));
    EXPECT_EQ(b.maxLogicalUnits, 32u);
    EXPECT_EQ(b.maxRaid0Drives, 12u);
    EXPECT_EQ(b.maxRaid5Drives, 5u);  // 0x100 / 0x40 + 1
    EXPECT_EQ(b.raid0Stripe[1], 256u);
    EXPECT_EQ(b.raid5Stripe[2], 64u);

    PutBigEndian16(&limits[18], 0);  // no bound without a stripe to divide by
    EXPECT_EQ(Parse(Param(14, limits)).maxRaid5Drives, 8u);
    limits.resize(22);  // without its bound the count stands
    EXPECT_EQ(Parse(Param(14, limits)).maxRaid5Drives, 8u);
    limits.resize(20);  // too short for the RAID 5 stripes: not taken
    // The parameter is dropped as a whole: even the 32 in byte 0, which is still there, is not
    // used.
    EXPECT_EQ(Parse(Param(14, limits)).maxLogicalUnits, 0u);
}

TEST(ControllerInfoTable, LabelsChannelCountAndTheEndOfTheList) {
    std::vector<uint8_t> label32(32, 'L');
    ControllerInfoBlock b = Parse(Param(18, label32));
    EXPECT_TRUE(b.flags & kInfoLabelPresent);
    // The label fills all 32 bytes, so the length is given explicitly instead of relying on a
    // terminator. A label of 33 bytes is not shortened but left out, as the next check shows.
    EXPECT_EQ(std::string(b.label, 32), std::string(32, 'L'));
    std::vector<uint8_t> label33(33, 'L');
    EXPECT_FALSE(Parse(Param(18, label33)).flags & kInfoLabelPresent);

    EXPECT_EQ(Parse(Param(1, {0x40})).channelCount, 0);
    EXPECT_EQ(Parse(Param(8, {0, 3})).channelCount, 3);
    EXPECT_EQ(Parse(Param(8, {0, 9})).channelCount, 4);  // no more than the block's entries
    // A code of 0 ends the list; a parameter running past the page is not read.
    EXPECT_EQ(Parse(Join({Param(0, {}), Param(8, {0, 3})})).channelCount, 0);
    std::vector<uint8_t> cut = Join({Param(1, {0x40}), Param(8, {0, 3})});
    // The second parameter still announces 2 data bytes but just one is left. What was read before
    // it stands, and the page as a whole still counts as good.
    cut.pop_back();
    ControllerInfoBlock partial = Parse(cut);
    EXPECT_TRUE(partial.flags & kInfoNvramPresent);
    EXPECT_EQ(partial.channelCount, 0);
}

TEST(ControllerInfoTable, NvramImage) {
    uint8_t nvram[kNvramBytes] = {};
    nvram[0x31] = 0x01;
    // Bytes 11 onwards hold one sync speed code per channel. 5 gives 40, 4 gives 20, and 9 is not
    // in the table and falls back to 10.
    nvram[11] = 5;
    nvram[12] = 4;
    nvram[13] = 9;
    // Per-channel values sit at a base plus the channel number: base 8 for valueA and base 0x25
    // for valueB.
    nvram[8 + 1] = 7;
    nvram[0x25 + 2] = 3;
    nvram[0x12] = 0x01;  // channel 0 bit 0
    nvram[0x2A] = 0x04;  // channel 2 bit 5
    nvram[0x17] = 0x02;  // channel 1: SAFTE monitoring disabled
    ControllerInfoBlock b;
    ApplyNvramImage(nvram, b);
    EXPECT_TRUE(b.flags & kInfoExplicitJbod);
    EXPECT_FALSE(b.flags & kInfoAlarmDisabled);
    EXPECT_EQ(b.channels[0].syncSpeed, 40);
    EXPECT_EQ(b.channels[1].syncSpeed, 20);
    EXPECT_EQ(b.channels[2].syncSpeed, 10);
    EXPECT_EQ(b.channels[1].valueA, 7);
    EXPECT_EQ(b.channels[2].valueB, 3);
    EXPECT_EQ(b.channels[0].flags, 1u << 0);
    EXPECT_EQ(b.channels[1].flags, 1u << 16);
    EXPECT_EQ(b.channels[2].flags, 1u << 5);
    EXPECT_EQ(b.channels[3].flags, 0u);
    // 0x1E has bits 1 to 4 set and bit 0 clear, and the flags show the same pattern one place
    // higher: 0x1E shifted left is 0x3C. The block was already filled by the first image, so bit 1
    // of the mask must read 0 after this second pass.
    nvram[0x31] = 0x1E;
    ApplyNvramImage(nvram, b);
    EXPECT_EQ(b.flags & 0x3E, 0x3Cu);
}

TEST(ControllerInfoTable, ClockToleranceIsOneMinute) {
    // A difference of exactly 60 seconds is still accepted and 61 is not, whether the second clock
    // is behind or ahead.
    EXPECT_FALSE(ClockNeedsSetting(1000, 940));
    EXPECT_TRUE(ClockNeedsSetting(1000, 939));
    EXPECT_FALSE(ClockNeedsSetting(1000, 1060));
    EXPECT_TRUE(ClockNeedsSetting(1000, 1061));
}

TEST(ControllerInfoTable, FormatsDates) {
    const char* old = std::getenv("TZ");
    // The text is copied because setenv may invalidate what getenv returned. Afterwards the old
    // pointer serves just to tell an unset TZ from an empty one.
    std::string saved = old != nullptr ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    std::string text;
    EXPECT_EQ(FormatDate(0, text, false), 0);
    EXPECT_EQ(text, "01-Jan-1970");
    // 1970 has 365 days, so the first term reaches 1 January 1971. The rest is 13 hours and 61
    // seconds, 13:01:01, which prints as 01:01:01 PM.
    EXPECT_EQ(FormatDate(365 * 86400 + 13 * 3600 + 61, text, true), 0);
    EXPECT_EQ(text, "01-Jan-1971 - 01:01:01 PM");
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // The C library has to read the restored zone again, or later tests in this process would keep
    // running in UTC.
    tzset();
}

using ControllerInfoBoardTest = PagesBoardTest;

TEST_F(ControllerInfoBoardTest, ReadsTheBoardsInformation) {
    ControllerInfoBlock b;
    ASSERT_EQ(ReadControllerInfo(Board(), b), I2OResult::kOk);
    EXPECT_EQ(b.channelCount, 4);
    EXPECT_TRUE(b.flags & kInfoNvramPresent);
    EXPECT_TRUE(b.flags & kInfoExplicitJbod);
    EXPECT_FALSE(b.flags & kInfoAlarmDisabled);
    EXPECT_TRUE(b.flags & kInfoHostBusValid);
    EXPECT_EQ(b.hostBusSpeed, 66000u);
    EXPECT_EQ(std::string(b.label), "Tarvo Board");
    // In standard inquiry data the vendor name starts at byte 8.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.inquiry + 8), 6), "HALVEX");
    EXPECT_EQ(b.channels[0].syncSpeed, 40);
    for (const ChannelEntry& c : b.channels) {
        EXPECT_EQ(c.flags & kChannelEnclosureDisabledMask, 0u);
    }
    uint8_t nvram[kNvramBytes];
    // The bytes of the image add up to 0 modulo 256, so a change to one byte has to be balanced by
    // the checksum.
    ASSERT_EQ(ReadNvramPage(Board(), nvram), I2OResult::kOk);
    uint8_t sum = 0;
    for (uint8_t v : nvram) {
        sum = static_cast<uint8_t>(sum + v);
    }
    EXPECT_EQ(sum, 0);
}

TEST_F(ControllerInfoBoardTest, SetsAClockThatIsOff) {
    // Page code, then a length of 6 for the bytes that follow, which makes 8 in all. The seconds
    // take the last four.
    uint8_t clock[8] = {0x2F, 6, 0, 0};
    // One hour behind, far beyond the tolerance of 60 seconds.
    PutBigEndian32(clock + 4, HostClockSeconds() - 3600);
    ASSERT_EQ(ModeSelect10(Board(), clock, sizeof clock, 0, false), I2OResult::kOk);
    // The mode select that set the wrong time must not be counted with the one the sync sends.
    spy_->seen.clear();
    ASSERT_EQ(SyncControllerClock(Board()), I2OResult::kOk);
    EXPECT_EQ(spy_->Count([](const SeenCommand& c) { return c.IsModeSelect(0x2F); }), 1u);
    uint32_t seconds = 0;
    ASSERT_EQ(ReadControllerClock(Board(), seconds), I2OResult::kOk);
    EXPECT_FALSE(ClockNeedsSetting(HostClockSeconds(), seconds));

    spy_->seen.clear();
    // The clock is now within the tolerance, so this second sync sends no mode select.
    ASSERT_EQ(SyncControllerClock(Board()), I2OResult::kOk);
    EXPECT_EQ(spy_->Count([](const SeenCommand& c) { return c.IsModeSelect(0x2F); }), 0u);
}

TEST_F(ControllerInfoBoardTest, AModeDataLengthBelowTheHeaderGivesNothing) {
    for (uint16_t modeDataLength : {0, 4, 6}) {
        // The length is captured by value because the hook is kept in spy_ and runs after this
        // statement has finished.
        spy_->after = [modeDataLength](const SeenCommand& c, uint8_t* data, uint32_t, uint8_t*) {
            if (c.Opcode() == 0x5A) {
                // The mode data length does not count its own two bytes. A value of 6 therefore
                // covers exactly the 8-byte header and leaves nothing for a page, and 0 and 4 do
                // not even cover the header.
                PutBigEndian16(data, modeDataLength);
            }
        };
        uint8_t page[8];
        // Filled with 0xAA so that the zeros checked below show the buffer was cleared rather than
        // left untouched.
        std::memset(page, 0xAA, sizeof page);
        uint32_t length = sizeof page;
        ASSERT_EQ(ModeSense10(Board(), 0x2F, page, length, 0), I2OResult::kOk);
        EXPECT_EQ(length, 0u) << modeDataLength;
        EXPECT_EQ(page[0], 0) << modeDataLength;
        EXPECT_EQ(page[7], 0) << modeDataLength;
        uint32_t seconds = 0;
        // The clock reader must treat the empty page as a failure and not take the zeros for a
        // time.
        EXPECT_EQ(ReadControllerClock(Board(), seconds), I2OResult::kNotSent);
    }
}

}  // namespace
