// The arrays, disk states and controller settings in the board's state format.
#include <gtest/gtest.h>

#include <string>

#include "platform/board/BoardModel.h"

namespace {

// Checks the records that describe arrays, disks, controller settings, log and battery in the
// state text. Each test puts its records after this small board, whose two disks give the member
// and disk lines TIDs to refer to, and parses the whole. Good text has to fill the model's pages
// and format back to a stable form; bad text has to be refused with an error. Order matters within
// a text, since an array has to come before its members.
const char* kBoard =
    "board channels=2\ndevice channel=0 target=0 lun=0 tid=0x20 wrapper=0x21\n"
    "device channel=0 target=1 lun=0 tid=0x22 wrapper=0x23\n";

TEST(BoardPages, ArraysDisksAndSettingsSurviveTheRoundTrip) {
    // The nvram takes 256 hex digits for 128 bytes: 254 zeros and then ff, so only the last byte,
    // index 127, is set. Members name a disk by its wrapper TID (0x21, 0x23), while the disk line
    // uses the device's own TID (0x20).
    std::string config = std::string(kBoard) +
                         "controller clock-offset=-42 silenced=1 battery=0x15 cache=0x42420000 "
                         "label=\"Rack \\\"A\\\"\" nvram=" +
                         std::string(254, '0') +
                         "ff\n"
                         "disk tid=0x20 status=3 tag=0x1234 host-owned=no led=1 flashing=yes\n"
                         "array tid=0x100 tag=0x77 type=1 channel=0 target=9 lun=0 "
                         "capacity=2048 block-size=512 options=0x08 rate=50 parameter=3 user=0x1 "
                         "rcd=no wce=yes operation=0x89 started=1000 done=77\n"
                         "member array=0x100 tid=0x21 tag=0x1234 capacity=2048 stripe=0\n"
                         "member array=0x100 tid=0x23 tag=0x5678 capacity=2048 stripe=0\n"
                         "log size=100 overflow=yes\n"
                         "event code=0x100f data=0000007701890000\n"
                         "event code=0x4013 data=\"\"\n"
                         "battery present=no status=0x8003 hold-up=60 write-through=24 "
                         "predictive=3 thresholds=3 largest=1440 installed=1500000000 "
                         "calibration=1 phase=1 since=99 phase-seconds=5\n";
    BoardModel model;
    std::string error;
    ASSERT_TRUE(ParseBoardModel(config, model, error)) << error;
    const BoardPages& pages = model.pages;
    EXPECT_EQ(pages.clockOffset, -42);
    EXPECT_EQ(pages.battery, 0x15);
    EXPECT_EQ(pages.cacheModules, 0x42420000u);
    EXPECT_EQ(pages.label, "Rack \"A\"");
    EXPECT_EQ(pages.nvram[127], 0xFF);
    ASSERT_EQ(pages.arrays.size(), 1u);
    const BoardArray& a = pages.arrays[0];
    EXPECT_EQ(a.rebuildRate, 50);
    EXPECT_TRUE(a.writeCache);
    EXPECT_EQ(a.operation, 0x89);
    ASSERT_EQ(a.members.size(), 2u);
    EXPECT_EQ(a.members[1].tag, 0x5678u);
    EXPECT_EQ(pages.disks.at(0x20).status, 3);
    EXPECT_TRUE(pages.disks.at(0x20).ledFlashing);
    // The user is not written on any disk line. It follows from the array's second member, which
    // names wrapper 0x23, so the disk with TID 0x22 belongs to array 0x100.
    EXPECT_EQ(WrapperUserTid(model, 0x22, 0x23), 0x100);
    EXPECT_EQ(a.operationDone, 77u);
    ASSERT_EQ(pages.log.entries.size(), 2u);
    // The data begins with the four bytes 00 00 00 77, so index 3 holds the last of them.
    EXPECT_EQ(pages.log.entries[0].data[3], 0x77);
    // An event without data is valid, but it has to be written as an empty quoted text.
    EXPECT_TRUE(pages.log.entries[1].data.empty());
    EXPECT_TRUE(pages.log.overflowed);
    // A battery that is absent still keeps its other settings, so they are not lost when the state
    // is saved.
    EXPECT_FALSE(pages.backupBattery.present);
    EXPECT_EQ(pages.backupBattery.status, 0x8003);
    EXPECT_EQ(pages.backupBattery.phaseSeconds, 5u);

    BoardModel again;
    ASSERT_TRUE(ParseBoardModel(FormatBoardModel(model), again, error)) << error;
    // The formatted texts are compared with each other, not with the input, which may leave out
    // defaults or write numbers differently.
    EXPECT_EQ(FormatBoardModel(again), FormatBoardModel(model));
}

TEST(BoardPages, MalformedRecordsAreRefused) {
    // Several values are one past their limit: rate 101, status 16, led 2 and thresholds 4. The
    // second nvram has the right length of 256 digits, so only its last character, g, can be the
    // reason it is refused.
    const std::string bad[] = {
        "array tid=0x100 type=1\n",                   // no tag
        "array tid=0x100 tag=1 type=1 colour=red\n",  // unknown field
        "array tid=0x100 tag=0 type=1\n",             // tag 0
        "array tid=0x100 tag=1 type=1 rate=101\n",
        "array tid=0x100 tag=1 type=1\narray tid=0x100 tag=2 type=1\n",  // one TID twice
        "member array=0x100 tid=0x21\n",                                 // before its array
        "disk tid=0x20 status=16\n",
        "disk tid=0x20 led=2\n",
        "controller nvram=00\n",  // too short
        "controller nvram=" + std::string(255, '0') + "g\n",
        "controller clock-offset=12x\n",
        "event code=0\n",
        "event data=00\n",  // no code
        "event code=1 data=0\n",
        "log size=-1\n",
        "battery calibration=2 phase=2\n",  // a maintenance calibration has two phases
        "battery thresholds=4\n",
    };
    for (const std::string& record : bad) {
        BoardModel model;
        std::string error;
        // The board in front is valid by itself, so a refusal can only come from the record under
        // test.
        EXPECT_FALSE(ParseBoardModel(std::string(kBoard) + record, model, error)) << record;
        EXPECT_NE(error.find("line "), std::string::npos) << record;
    }
}

// The board walks member arrays and users recursively: a loop in a hand-edited file would
// never end, so it is refused when the file is read.
TEST(BoardPages, ArraysThatAreAPartOfThemselvesAreRefused) {
    // Links run both ways, down through member lines and up through user, and a loop in either is
    // refused. The first case is an array that is its own member, the second a loop of two through
    // members; the next two are the same through user. In the second case both arrays are declared
    // first, because a member line may only name an array that is already there.
    const std::string bad[] = {
        "array tid=0x100 tag=1 type=0\nmember array=0x100 tid=0x100\n",
        "array tid=0x100 tag=1 type=0\narray tid=0x101 tag=2 type=1\n"
        "member array=0x100 tid=0x101\nmember array=0x101 tid=0x100\n",
        "array tid=0x100 tag=1 type=1 user=0x100\n",
        "array tid=0x100 tag=1 type=1 user=0x101\narray tid=0x101 tag=2 type=1 user=0x100\n",
        "array tid=0x20 tag=1 type=1\n",  // the TID of a device
    };
    for (const std::string& records : bad) {
        BoardModel model;
        std::string error;
        EXPECT_FALSE(ParseBoardModel(std::string(kBoard) + records, model, error)) << records;
        // Only some error text is required here, not a line number, unlike in the test above.
        EXPECT_FALSE(error.empty());
    }
    // An array over arrays is a tree: its members are used by it.
    BoardModel model;
    std::string error;
    // Both directions agree: 0x100 lists 0x101 and 0x102 as members, and each of them names 0x100
    // as its user. The walk down ends at the disks' wrappers 0x21 and 0x23, and the walk up ends
    // at user 1, which is no array here.
    EXPECT_TRUE(ParseBoardModel(std::string(kBoard) +
                                    "array tid=0x100 tag=1 type=0 user=1\n"
                                    "array tid=0x101 tag=2 type=1 user=0x100\n"
                                    "array tid=0x102 tag=3 type=1 user=0x100\n"
                                    "member array=0x100 tid=0x101\nmember array=0x100 tid=0x102\n"
                                    "member array=0x101 tid=0x21\nmember array=0x102 tid=0x23\n",
                                model, error))
        << error;
}

}  // namespace
