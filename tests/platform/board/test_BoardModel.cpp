// The board's configuration and state format, and the faults it takes.
#include <gtest/gtest.h>

#include <string>

#include "platform/board/Board.h"
#include "platform/board/BoardFault.h"
#include "platform/board/BoardModel.h"

namespace {

// Checks the text forms of the board model, of faults and of requests by parsing a text,
// formatting the result and comparing. Valid input has to come back in one fixed form, which may
// differ from what was typed, with defaults filled in and numbers rewritten. Refused input has to
// give an error, and for the model it also has to leave the target as it was. The tests share no
// state and need no running board.
TEST(BoardModel, DefaultBoardHasFourChannelsOfDisksAndReadsBackEqual) {
    BoardModel model = DefaultBoardModel();
    EXPECT_EQ(model.channels, 4u);
    ASSERT_EQ(model.devices.size(), 7u);
    EXPECT_EQ(model.devices[0].tid, 0x20);
    EXPECT_EQ(model.devices[0].wrapperTid, 0x21);
    EXPECT_EQ(model.devices[6].type, 1);
    // The serial number lies in memory item 3 at 0x80 to 0x8B, 12 characters.
    EXPECT_EQ(std::string(model.memory[3].begin() + 0x80, model.memory[3].begin() + 0x8C),
              "TB1000000001");

    std::string text = FormatBoardModel(model);
    BoardModel again;
    std::string error;
    ASSERT_TRUE(ParseBoardModel(text, again, error)) << error;
    EXPECT_EQ(FormatBoardModel(again), text);
    // Compared directly as well, because equal texts would not reveal memory that the formatter
    // leaves out.
    EXPECT_EQ(again.memory, model.memory);
}

TEST(BoardModel, TextsAndFlagsSurviveTheRoundTrip) {
    // In the text itself, a backslash escapes a quote or another backslash inside a quoted value.
    // The block count is 2^32, one more than 32 bits can hold, and the first device's wrapper TID
    // is lower than its own TID, so neither order nor adjacency may be assumed.
    const std::string config =
        "# comment\n"
        "\n"
        "board name=\"QX5811 \\\"big\\\"\" channels=2 change=7\n"
        "device channel=1 target=15 lun=7 product=\"A\\\\B\" present=no started=no "
        "blocks=0x100000000 tid=0x300 wrapper=0x200\n"
        "device channel=0 target=0 lun=0\n";
    BoardModel model;
    std::string error;
    ASSERT_TRUE(ParseBoardModel(config, model, error)) << error;
    EXPECT_EQ(model.identity.name, "QX5811 \"big\"");
    EXPECT_EQ(model.changeIndicator, 7u);
    // Devices keep the order of the text: the one on channel 1 stays ahead of the one on channel
    // 0.
    ASSERT_EQ(model.devices.size(), 2u);
    EXPECT_EQ(model.devices[0].product, "A\\B");
    EXPECT_FALSE(model.devices[0].present);
    EXPECT_FALSE(model.devices[0].started);
    EXPECT_EQ(model.devices[0].blocks, 0x100000000u);
    EXPECT_EQ(model.devices[1].tid, 0x20);  // lowest free TIDs for a device without them
    EXPECT_EQ(model.devices[1].wrapperTid, 0x21);
    BoardModel again;
    ASSERT_TRUE(ParseBoardModel(FormatBoardModel(model), again, error)) << error;
    EXPECT_EQ(FormatBoardModel(again), FormatBoardModel(model));
}

TEST(BoardModel, MalformedInputIsRefusedAndChangesNothing) {
    // Many cases sit just past a limit: 5 channels where 4 is the most, target 16 after 15,
    // channel 2 on a board whose two channels are 0 and 1, a vendor of 9 characters, and two
    // characters from offset 4095, which run past the end of the item. Others break the structure,
    // such as a field given twice, an address or TID used twice, or the board line after a device.
    const char* bad[] = {
        "shelf a=1\n",
        "board colour=red\n",
        "board channels=5\n",
        "board channels=0\n",
        "device channel=0 target=0\n",
        "device channel=0 target=16 lun=0\n",
        "board channels=2\ndevice channel=2 target=0 lun=0\n",
        "device channel=0 target=0 lun=0\ndevice channel=0 target=0 lun=0\n",
        "device channel=0 target=0 lun=0 tid=0x20\ndevice channel=0 target=1 lun=0 tid=0x20\n",
        "device channel=0 target=0 lun=0 tid=0x1000\n",
        "device channel=0 target=0 lun=0 vendor=\"unterminated\n",
        "device channel=0 target=0 lun=0 vendor=\"NINECHARS\"\n",
        "device channel=0 target=0 lun=0 present=maybe\n",
        "device channel=0 target=0 lun=0 blocks=12x\n",
        "device channel=0 target=0 lun=0 lun=1\n",
        "device channel=0 target=0 lun=0\nboard channels=2\n",
        "memory item=4 text=\"x\"\n",
        "memory item=0 offset=4095 text=\"xy\"\n",
        "memory item=0 hex=abc\n",
        "memory item=0 hex=zz\n",
        "device channel=0 target=0 lun=0 vendor=\"a\tb\"\n",
    };
    for (const char* text : bad) {
        // Starts from a filled model, so that a parser which cleared or partly changed its target
        // before failing would be caught.
        BoardModel model = DefaultBoardModel();
        std::string before = FormatBoardModel(model);
        std::string error;
        EXPECT_FALSE(ParseBoardModel(text, model, error)) << text;
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;  // says where
        EXPECT_EQ(FormatBoardModel(model), before);
    }
}

TEST(BoardFault, FaultsReadAndWriteBack) {
    struct Case {
        const char* text;
        const char* formatted;
    };
    // The formatted text puts the count right after the kind, ahead of the conditions, and writes
    // 1 when none was given. Other numbers become lower-case hex, so 131 comes back as 0x83.
    const Case good[] = {
        {"fail-call", "fail-call,count=1"},
        {"hba-status=0x0A,count=always", "hba-status=0xa,count=always"},
        {"failure=131,count=2,tid=0x20", "failure=0x83,count=2,tid=0x20"},
        {"busy,device=1:2:0,function=0xff", "busy,count=1,device=1:2:0,function=0xff"},
        {"missing,device=0:0:0", "missing,count=1,device=0:0:0"},
        {"return-code=7", "return-code=0x7,count=1"},
        {"unit-attention,opcode=0x25", "unit-attention,count=1,opcode=0x25"},
    };
    for (const Case& c : good) {
        BoardFault fault;
        std::string error;
        ASSERT_TRUE(ParseBoardFault(c.text, fault, error)) << c.text << ": " << error;
        EXPECT_EQ(FormatBoardFault(fault), c.formatted);
    }
    // Some kinds forbid a value (fail-call), others need one (hba-status), and missing needs a
    // device. Numbers must fit their field: 0x100 is too large for a byte and 0x1000 for a TID. A
    // count of 0 is refused too.
    const char* bad[] = {"",
                         "explode",
                         "fail-call=1",
                         "hba-status",
                         "failure=0x100",
                         "return-code=0",
                         "busy,count=0",
                         "busy,count=x",
                         "busy,tid=0x1000",
                         "busy,device=4:0:0",
                         "missing",
                         "busy,colour=red",
                         "busy,opcode=0x100"};
    for (const char* text : bad) {
        BoardFault fault;
        std::string error;
        EXPECT_FALSE(ParseBoardFault(text, fault, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

TEST(BoardRequest, ReadsBackWhatItWritesAndRefusesNumbersTooLargeForTheirField) {
    // The function is 0xFF, the largest a byte holds. The first refused text below has 0x100, one
    // more.
    BoardRequest seen{2, 0xFF, 0x1234, 0x20, 0x12, 4096};
    BoardRequest read;
    ASSERT_TRUE(ParseBoardRequest(FormatBoardRequest(seen), read));
    // Comparing texts covers all six fields, since the parser refuses a text in which one is
    // missing.
    EXPECT_EQ(FormatBoardRequest(read), FormatBoardRequest(seen));

    // 4294967296 is 2^32, one too many for 32 bits. Neither it nor -1 may wrap around into a valid
    // number.
    const char* bad[] = {
        "code=2 function=0x100 xfunction=0x0 tid=0x20 opcode=0x12 data=0",  // function is a byte
        "code=2 function=0x1 xfunction=0x10000 tid=0x20 opcode=0x12 data=0",
        "code=2 function=0x1 xfunction=0x0 tid=0x20 opcode=0x12 data=4294967296",
        "code=2 function=0x1 xfunction=0x0 tid=-1 opcode=0x12 data=0",
        "code=2 function=0x1 xfunction=0x0 tid=0x20 opcode=0x12",  // a field missing
        "code=2 function=0x1 xfunction=0x0 tid=0x20 opcode=0x12 data=0 size=1",
    };
    for (const char* text : bad) {
        BoardRequest r;
        EXPECT_FALSE(ParseBoardRequest(text, r)) << text;
    }
}

}  // namespace
