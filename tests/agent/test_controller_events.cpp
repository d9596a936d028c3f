/*
 * Builds controller event logs byte by byte and checks what the scanner makes of them, then checks
 * the warning list, the configuration counter and the battery figures that go with such events.
 * Parameters lays out the fields, Entry puts the four-byte header before them, and ScanBytes hands
 * the result to ScanEventLog and returns its answer together with the events. Most scan tests use
 * a single entry; those on length join or cut entries. No state is shared between tests, but
 * within the warning and configuration tests each step builds on the list or counter left by the
 * one before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/ControllerEvent.h"

namespace {

// One event-log entry: code, parameter bytes from offset 4 on (the entry is 4 + size bytes).
std::vector<uint8_t> Entry(uint16_t code, std::vector<uint8_t> parameters) {
    // The code is stored high byte first, so 0x401B becomes 0x40, 0x1B, and byte 2 stays zero.
    // Byte 3 holds the number of parameter bytes, which limits an entry to 255 of them. With the
    // usual 14 parameters the entry is 18 bytes long.
    std::vector<uint8_t> entry(4 + parameters.size());
    entry[0] = static_cast<uint8_t>(code >> 8);
    entry[1] = static_cast<uint8_t>(code);
    entry[3] = static_cast<uint8_t>(parameters.size());
    std::copy(parameters.begin(), parameters.end(), entry.begin() + 4);
    return entry;
}

// Parameter bytes 4..17 with the address byte (channel, target), byte 9 to 11, the 32-bit value
// at 12 and the 16-bit count at 16.
std::vector<uint8_t> Parameters(uint8_t channel, uint8_t target, uint8_t byte9, uint8_t byte10 = 0,
                                uint8_t byte11 = 0, uint32_t value = 0, uint16_t count = 0,
                                size_t size = 14) {
    // Index i here is byte i + 4 of the finished entry, so p[4] is byte 8 and p[13] is byte 17.
    std::vector<uint8_t> p(14, 0);
    // The channel takes the upper three bits and the target the lower five: channel 3 with target
    // 14 gives 96 + 14, or 0x6E. A channel above 7 would lose its high bits in the cast.
    p[4] = static_cast<uint8_t>((channel << 5) | (target & 0x1F));
    p[5] = byte9;
    p[6] = byte10;
    p[7] = byte11;
    // The value and the count are stored high byte first: 0x1A2B is written as 00 00 1A 2B.
    p[8] = static_cast<uint8_t>(value >> 24);
    p[9] = static_cast<uint8_t>(value >> 16);
    p[10] = static_cast<uint8_t>(value >> 8);
    p[11] = static_cast<uint8_t>(value);
    p[12] = static_cast<uint8_t>(count >> 8);
    p[13] = static_cast<uint8_t>(count);
    // The cut comes last, so a shorter size drops fields from the end: size 8 keeps bytes 4 to 11
    // of the entry and loses the value and the count.
    p.resize(size);
    return p;
}

// The two results are kept apart because an entry can be recognised and still produce no event.
struct Scan {
    bool recognised = false;
    std::vector<ControllerEvent> events;
};

Scan ScanBytes(const std::vector<uint8_t>& log, uint32_t battery = 0, uint32_t warning = 0) {
    // The scan must read only the bytes it was given: a copy of exactly that size lets the
    // address sanitizer see a read past the end.
    auto bytes = std::make_unique<uint8_t[]>(log.size());
    std::copy(log.begin(), log.end(), bytes.get());
    // The callbacks stand in the order warning, battery, the reverse of this function's
    // parameters. Both capture their number by value.
    EventScanContext context{"\\\\.\\scsi0:", [warning] { return warning; },
                             [battery] { return battery; }};
    Scan scan;
    scan.recognised = ScanEventLog(bytes.get(), log.size(), context, scan.events);
    return scan;
}

// The four numbers describe the last event of the entry. They are not looked at when `texts` is
// empty, so such cases simply give zeros.
struct TextCase {
    const char* name;
    std::vector<uint8_t> entry;
    std::vector<std::string> texts;
    uint32_t type;
    uint32_t validity;
    uint32_t severity;
    uint32_t state;
};

class EventText : public testing::TestWithParam<TextCase> {};

TEST_P(EventText, MakesTheEventsOfAnEntry) {
    const TextCase& c = GetParam();
    // The battery is reported as calibrating for every case, because the write-back entry makes no
    // event otherwise.
    const Scan scan = ScanBytes(c.entry, BatteryState::kInitialCalibration);
    EXPECT_TRUE(scan.recognised);
    // The sizes must agree before the loop, which indexes both vectors by the same number.
    ASSERT_EQ(scan.events.size(), c.texts.size());
    for (size_t i = 0; i < c.texts.size(); ++i) {
        EXPECT_EQ(scan.events[i].text, c.texts[i]);
    }
    if (!scan.events.empty()) {
        // Where an entry makes two events, only the text of the first is checked.
        const ControllerEvent& last = scan.events.back();
        EXPECT_EQ(last.subsystemName, "\\\\.\\scsi0:");
        EXPECT_EQ(last.type, c.type);
        EXPECT_EQ(last.addressValidity, c.validity);
        EXPECT_EQ(last.severity, c.severity);
        EXPECT_EQ(last.state, c.state);
    }
}

// These masks tell which parts of an event's address count: the whole address, channel and target,
// or the channel alone. Cases about the controller itself expect 0.
constexpr uint32_t kA3 = EventAddress::kAll;
constexpr uint32_t kA2 = EventAddress::kChannelValid | EventAddress::kTargetValid;
constexpr uint32_t kA1 = EventAddress::kChannelValid;

// Paired codes such as 0x4024 and 0x4025 report a fault with state 1 and its end with state 2. In
// their byte 9, bit 0x40 stands for the temperature and gets an event of its own, placed first:
// 0x50 yields the temperature text and then the fan text. The RAM case of 12 parameter bytes
// includes the address, while the one of 8 ends before it, so its text stops early. From 0x85 the
// text takes bit number 5.
INSTANTIATE_TEST_SUITE_P(
    Codes, EventText,
    testing::Values(
        TextCase{"smart",
                 Entry(0x401B, Parameters(1, 3, 0)),
                 {"Smart Drive (1,3,0) is predicting an internal failure"},
                 2,
                 kA3,
                 2,
                 0},
        TextCase{
            "faultBusFailed",
            Entry(0x4010, Parameters(1, 0, 0)),
            {"The Orv Fault Bus Shelf attached to channel 1, has a failed power supply or fan"},
            3,
            kA1,
            2,
            1},
        TextCase{"faultBusBack",
                 Entry(0x4011, Parameters(2, 0, 0)),
                 {"The Orv Fault Bus Shelf attached to channel 2, is fully functional"},
                 3,
                 kA1,
                 1,
                 2},
        TextCase{"safteRemoved",
                 Entry(0x4024, Parameters(2, 5, 0xB0)),
                 {"The fan and power supply were removed from the SAFTE enclosure attached to "
                  "channel 2, with a target id of 5"},
                 3,
                 kA2,
                 2,
                 1},
        TextCase{"safteTemperatureFirst",
                 Entry(0x4024, Parameters(1, 4, 0x50)),
                 {"Temperature out of range for SAFTE enclosure attached to channel 1, target id 4",
                  "The fan is malfunctioning in the SAFTE enclosure attached to channel 1, with a "
                  "target id of 4"},
                 3,
                 kA2,
                 2,
                 1},
        TextCase{"safteReplaced",
                 Entry(0x4025, Parameters(0, 6, 0xA0)),
                 {"The power supply was replaced in the SAFTE enclosure attached to channel 0, "
                  "with a target id of 6"},
                 3,
                 kA2,
                 1,
                 2},
        TextCase{"safteTemperatureCorrected",
                 Entry(0x4025, Parameters(3, 1, 0x40)),
                 {"Temperature out of range condition for SAFTE enclosure attached to channel 3, "
                  "target id 1 has been corrected"},
                 3,
                 kA2,
                 1,
                 2},
        TextCase{"sesMalfunction",
                 Entry(0x4026, Parameters(1, 2, 3, 7)),
                 {"The SES enclosure on channel 1, target 2 has a malfunction with element type "
                  "Cooling Element, element index 7"},
                 3,
                 kA2,
                 2,
                 1},
        TextCase{"sesTypeWithoutName",
                 Entry(0x4027, Parameters(1, 2, 10, 4)),
                 {"The SES enclosure on channel 1, target 2 has corrected a malfunction with "
                  "element type , element index 4"},
                 3,
                 kA2,
                 1,
                 2},
        TextCase{"ramEccWithAddress",
                 Entry(0x3007, Parameters(0, 0, 0x02, 0x85, 0x80, 0x1A2B, 0, 12)),
                 {"The Controller had an unrecoverable ECC RAM error. The RAM address of the error "
                  "is 0x1a2b and the bit number is 5"},
                 0,
                 0,
                 2,
                 1},
        TextCase{"ramShortEntryHasNoAddress",
                 Entry(0x3007, Parameters(0, 0, 0x01, 0x85, 0x80, 0x1A2B, 0, 8)),
                 {"The Controller had an unrecoverable parity RAM error."},
                 0,
                 0,
                 2,
                 1},
        TextCase{"ramCorrected", Entry(0x3007, Parameters(0, 0, 0x04)), {}, 0, 0, 0, 0},
        TextCase{"badData",
                 Entry(0x3040, Parameters(0, 2, 0, 0, 0, 0xFFFFFFF0u)),
                 {"The data for block 0xfffffff0 for virtual disk (0,2,0) could not be created "
                  "and the Bad Data list is full. Possible data corruption could occur if this "
                  "block is read before it is written."},
                 1,
                 kA3,
                 2,
                 0},
        TextCase{"cacheWrite",
                 Entry(0x3042, Parameters(1, 3, 0, 0, 0, 0x100, 8)),
                 {"Failed to write data from cache to device (1,3,0) for 8 block(s) starting from "
                  "block 0x100"},
                 0,
                 kA3,
                 3,
                 0},
        TextCase{"terminationLow",
                 Entry(0x403B, {}),
                 {"The controller has detected a low termination power condition"},
                 0,
                 0,
                 3,
                 1},
        TextCase{"voltageBBack",
                 Entry(0x4037, {}),
                 {"The controller's voltage B has come back to a nominal value"},
                 0,
                 0,
                 1,
                 2},
        TextCase{"writeBackOff",
                 Entry(0x4044, Parameters(0, 1, 0)),
                 {"Write back operations on the controller have been disabled due to a battery "
                  "discharge cycle during battery caliberation"},
                 0,
                 0,
                 1,
                 0},
        TextCase{"countedOnly", Entry(0x4013, {}), {}, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(EventLogScan, UnrecognisedCodesGiveFalse) {
    EXPECT_FALSE(ScanBytes(Entry(0x1234, Parameters(0, 0, 0))).recognised);
    // An empty log holds no known code either, so it gives the same answer as an unknown one.
    EXPECT_FALSE(ScanBytes({}).recognised);
}

TEST(EventLogScan, EntriesTooShortForTheirFieldsAreSkippedWithoutReadingPastThem) {
    // Each code's entry cut one byte short of its last field, then a whole entry after it.
    for (uint16_t code : {0x3040, 0x3042, 0x401B, 0x4026, 0x4024, 0x4010}) {
        // This is the number of parameter bytes up to the end of the last field the code uses.
        // 0x3042 needs its count, which ends at p[13], hence 14; 0x3040 ends with the value at
        // p[11], hence 12; 0x4010 needs just the address byte at p[4], hence 5.
        const size_t needed = code == 0x3042   ? 14
                              : code == 0x3040 ? 12
                              : code == 0x4026 ? 7
                              : code == 0x4010 ? 5
                                               : 6;
        // The header states the shortened length, so the entry is consistent in itself and the
        // scan can step over it. For 0x4010 that is 4 parameter bytes, and the next entry starts
        // at offset 8.
        std::vector<uint8_t> log = Entry(code, Parameters(1, 1, 0x30, 0, 0, 0, 0, needed - 1));
        const std::vector<uint8_t> last = Entry(0x401B, Parameters(2, 4, 0));
        log.insert(log.end(), last.begin(), last.end());
        const Scan scan = ScanBytes(log);
        // The one event must come from the whole entry: the short one makes none, yet does not
        // stop the scan.
        ASSERT_EQ(scan.events.size(), 1u) << std::hex << code;
        EXPECT_EQ(scan.events[0].text, "Smart Drive (2,4,0) is predicting an internal failure");
    }
    // An entry whose length runs past the buffer ends the scan.
    std::vector<uint8_t> cut = Entry(0x401B, Parameters(2, 4, 0));
    // Byte 3 still announces 14 parameter bytes while only 13 are left, so the entry would end one
    // byte past the buffer.
    cut.pop_back();
    EXPECT_FALSE(ScanBytes(cut).recognised);
    // A lone header fragment.
    EXPECT_FALSE(ScanBytes({0x40, 0x1B, 0}).recognised);
}

TEST(EventLogScan, WriteBackEntryNeedsACalibratingBatteryAndAChange) {
    // Bytes 8 and 9 are compared for this code. Here they are 0 and 1, which is a change.
    const std::vector<uint8_t> on = Entry(0x4044, Parameters(0, 0, 1));
    EXPECT_EQ(ScanBytes(on, BatteryState::kMaintenanceCalibration).events.size(), 1u);
    EXPECT_TRUE(ScanBytes(on, BatteryState::kGood).events.empty());
    // The code still counts as recognised when the battery's state suppresses the event.
    EXPECT_TRUE(ScanBytes(on, BatteryState::kGood).recognised);
    // Bytes 8 and 9 are both 1, so nothing changed and no event is made even though the battery is
    // calibrating.
    EXPECT_TRUE(ScanBytes(Entry(0x4044, Parameters(0, 1, 1)), BatteryState::kInitialCalibration)
                    .events.empty());
}

TEST(EventLogScan, EventsCarryTheWarningFlagAndAddress) {
    // The last two arguments are battery 0 and warning 1. The flag of the event comes from the
    // warning callback, not from the log, and the lun is byte 9 of the entry.
    const Scan scan = ScanBytes(Entry(0x401B, Parameters(3, 14, 2)), 0, 1);
    ASSERT_EQ(scan.events.size(), 1u);
    EXPECT_EQ(scan.events[0].warningFlag, 1u);
    EXPECT_EQ(scan.events[0].channel, 3);
    EXPECT_EQ(scan.events[0].targetId, 14);
    EXPECT_EQ(scan.events[0].lun, 2);
}

// Target and lun keep their defaults, so conditions built here can differ in address only by
// channel and validity.
WarningCondition Condition(uint32_t kind, uint32_t id, uint32_t state, std::string text,
                           uint32_t validity = 0, uint8_t channel = 0) {
    WarningCondition c;
    c.kind = kind;
    c.identifier = id;
    c.state = state;
    c.text = std::move(text);
    c.addressValidity = validity;
    c.channel = channel;
    return c;
}

TEST(WarningConditions, KeyedByKindIdentifierAndAddress) {
    CWarningConditionList list;
    using Op = CWarningConditionList::Operation;
    // Track can write to the condition it is given, so each one is a named variable and not a
    // temporary.
    WarningCondition low = Condition(1, 1, 2, "low");
    // The result tells whether the key was already in the list, so the first add gives false and
    // the second, under the same key, gives true.
    EXPECT_FALSE(list.Track(low, Op::kAdd));
    // The same key again takes the new text instead of a second entry.
    WarningCondition high = Condition(1, 1, 2, "high");
    EXPECT_TRUE(list.Track(high, Op::kAdd));
    EXPECT_EQ(list.FailedTexts(), std::vector<std::string>{"high"});

    WarningCondition onChannel = Condition(3, 7, 1, "reduced", EventAddress::kChannelValid, 1);
    list.Track(onChannel, Op::kAdd);
    // Kind and identifier agree with the entry just added, but channel 2 is not channel 1, so the
    // look-up finds nothing.
    WarningCondition otherChannel = Condition(3, 7, 1, "x", EventAddress::kChannelValid, 2);
    EXPECT_FALSE(list.Track(otherChannel, Op::kLookUp));
    WarningCondition targetOnly = Condition(3, 7, 1, "x", EventAddress::kTargetValid);
    EXPECT_FALSE(list.Track(targetOnly, Op::kAdd));
    EXPECT_FALSE(list.Track(targetOnly, Op::kLookUp)) << "a target-only key never matches";

    // State and text differ from the stored entry and it is found all the same, so neither belongs
    // to the key. The removal hands the stored text back in the argument.
    WarningCondition removed = Condition(1, 1, 0, "");
    EXPECT_TRUE(list.Track(removed, Op::kRemove));
    EXPECT_EQ(removed.text, "high");
    // The entry on channel 1 was never removed, but its state is 1, which does not count as
    // failed.
    EXPECT_FALSE(list.HasFailedCondition());
}

TEST(WarningConditions, DeletedVirtualDisksAreTakenOutAndTheFailedOnesCounted) {
    CWarningConditionList list;
    using Op = CWarningConditionList::Operation;
    for (WarningCondition c : {Condition(3, 1, 2, "a"), Condition(3, 2, 1, "b"),
                               Condition(3, 3, 2, "c"), Condition(2, 1, 2, "battery")}) {
        list.Track(c, Op::kAdd);
    }
    // The function given tells which virtual disks still exist. Disks 1 and 2 are both taken out,
    // but the result is 1 because it counts just those in state 2, and disk 2 is in state 1.
    EXPECT_EQ(list.RemoveUnknownVirtualDisks([](uint32_t number) { return number == 3; }), 1u);
    ASSERT_EQ(list.Entries().size(), 2u);
    EXPECT_EQ(list.Entries()[0].text, "c");
    // This condition has identifier 1, which the function rejects, yet it stays because its kind
    // is 2 and not that of the virtual disks.
    EXPECT_EQ(list.Entries()[1].text, "battery");
}

TEST(ConfigurationActivity, CountsStartsAndEndsAcrossLogs) {
    // The fifth parameter is byte 8 of the entry; 1 marks a start and 0 an end.
    const std::vector<uint8_t> start = Entry(0x100F, {0, 0, 0, 0, 1});
    const std::vector<uint8_t> end = Entry(0x100F, {0, 0, 0, 0, 0});
    // The entries are joined into one log, while the counter belongs to the caller and carries
    // over from one log to the next.
    auto track = [](uint32_t& counter, std::vector<std::vector<uint8_t>> entries) {
        std::vector<uint8_t> log;
        for (const auto& e : entries) {
            log.insert(log.end(), e.begin(), e.end());
        }
        return TrackConfigurationActivity(log.data(), log.size(), counter);
    };
    uint32_t counter = 0;
    // Two starts bring the counter to 2. The next log lowers it to 1, which is not yet the end,
    // and the one after to 0, which is.
    EXPECT_FALSE(track(counter, {start, start}));
    EXPECT_FALSE(track(counter, {end}));
    EXPECT_TRUE(track(counter, {end}));
    EXPECT_EQ(counter, 0u);
    // More ends than starts end the activity instead of wrapping the counter.
    EXPECT_TRUE(track(counter, {end, end, end}));
    // One start and one end are enough to finish again, which shows that the surplus ends left the
    // counter at zero.
    EXPECT_FALSE(track(counter, {start}));
    EXPECT_TRUE(track(counter, {end}));
    // No activity entries: nothing ended.
    EXPECT_FALSE(track(counter, {Entry(0x401B, Parameters(0, 0, 0))}));
    // A 0x100F entry without its byte 8 does not count.
    EXPECT_FALSE(track(counter, {Entry(0x100F, {0, 0, 0, 0})}));
}

TEST(BatteryStatus, StateAndBackupStatusFromTheHardwareCode) {
    // The code is compared as a whole: 0x101 gives state 7, whereas its low byte 1 with the same
    // hold-up of 5000 would give state 3.
    struct Case {
        uint32_t code;
        uint32_t holdUp;
        uint32_t state;
        uint32_t backup;
    };
    // Threshold 24 minutes: 1440 is the boundary.
    for (const Case& c : std::vector<Case>{{0, 0, 1, 1},
                                           {1, 1441, 3, 1},
                                           {1, 1440, 2, 2},
                                           {2, 1440, 4, 2},
                                           {2, 1441, 3, 1},
                                           {3, 5000, 2, 1},
                                           {5, 5000, 5, 1},
                                           {7, 0, 5, 2},
                                           {8, 5000, 6, 1},
                                           {9, 5000, 6, 1},
                                           {0x101, 5000, 7, 1},
                                           {0x100, 5000, 0, 1}}) {
        // The hold-up must exceed 24 * 60 = 1440. With code 1, 1441 gives state 3 and backup 1,
        // while exactly 1440 gives state 2 and backup 2. Code 0 is exempt: it keeps backup 1 with
        // a hold-up of 0.
        const BatteryStatusFigures figures = BatteryStatusFromCode(c.code, c.holdUp, 24);
        EXPECT_EQ(figures.batteryState, c.state) << c.code << " " << c.holdUp;
        EXPECT_EQ(figures.backupStatus, c.backup) << c.code << " " << c.holdUp;
    }
}

}  // namespace
