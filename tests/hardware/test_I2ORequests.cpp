// Requests and SCSI commands against a scripted driver: the replies a board should never send,
// and the exact bytes of the page commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "hardware/I2OInterface.h"
#include "hardware/I2ORequests.h"
#include "hardware/ScsiCommands.h"
#include "tests/hardware/ScriptedHandle.h"

namespace {

// Feeds hand-written driver replies to the request and SCSI layers and checks the result codes,
// the bounded lengths and the bytes sent. A test installs a handler on the scripted handle,
// directly or through AnswerScsi, then makes a call with a board context built from the fixture's
// members. The handler writes data and reply into the same message buffer, and the handle keeps
// sent messages for later inspection. TearDown applies to each test, including those whose
// requests fail.
class ScriptedRequestTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Each frame must be back in the pool at the end, so an error path that keeps one fails
        // the test.
        EXPECT_EQ(i2o_.GetFramePool()->GetFreeCount(), CI2OInterface::kFrameCount);
    }

    // Answers every SCSI message with these status bytes, `transferred`, `sense` and `data`.
    void AnswerScsi(uint8_t scsiStatus, uint8_t hba, uint8_t requestStatus, uint32_t transferred,
                    std::vector<uint8_t> data, uint32_t senseCount = 0,
                    std::vector<uint8_t> sense = {}) {
        // Captures by value, because the handler runs after AnswerScsi has returned and its
        // parameters are gone. A test that edits its data afterwards must therefore call
        // AnswerScsi again.
        handle_.onMessage = [=](uint8_t* b, uint32_t length) {
            uint8_t* area = DataArea(b);
            size_t room = length - static_cast<size_t>(area - b);
            // Copies no more than fits between the data area and the end of the message.
            std::copy_n(data.begin(), std::min(room, data.size()), area);
            WriteReply(b, i2o::kReplyFlag, scsiStatus, hba, requestStatus);
            uint8_t* reply = ReplyArea(b);
            PutLittleEndian32(reply + 20, transferred);
            PutLittleEndian32(reply + 24, senseCount);
            std::copy(sense.begin(), sense.end(), reply + 28);
            return true;
        };
    }

    // The CDB of the last SCSI message sent.
    const uint8_t* LastCdb() const { return handle_.sent.back().data() + 0x1C + 28; }

    // The fixture's handle, interface and copies as one board.
    BoardContext Board() { return {&handle_, i2o_, lct_, map_, tags_}; }

    CScriptedHandle handle_;
    CI2OInterface i2o_;
    Lct lct_;
    DeviceMap map_;
    TagSource tags_ = MakeSystemTagSource();
};

TEST_F(ScriptedRequestTest, LctWithATableSizeBelowItsHeaderIsABadReply) {
    handle_.onMessage = [](uint8_t* b, uint32_t) {
        // The table size counts 32-bit words and the header alone takes three, so 2 can't be
        // right. The caller's three old records must survive, and the request is not repeated.
        PutLittleEndian16(DataArea(b), 2);
        WriteReply(b, i2o::kReplyFlag, 0, 0, 0);
        return true;
    };
    std::vector<LctRecord> lct(3);
    EXPECT_EQ(ReadLct({&handle_, i2o_, lct, map_, tags_}), I2OResult::kBadReply);
    EXPECT_EQ(lct.size(), 3u);
    EXPECT_EQ(handle_.messageCalls, 1);
}

// Each try offers room for 250 more entries and is told that one more is needed. The first offers
// 12 + 250 * 36 = 9012 bytes and hears of 251 entries, or 3 + 9 * 251 = 2262 words.
TEST_F(ScriptedRequestTest, LctThatNeverFitsGivesUpAfterFiveRequests) {
    std::vector<uint32_t> sizes;
    handle_.onMessage = [&sizes](uint8_t* b, uint32_t length) {
        uint32_t room = length - 0x430;
        sizes.push_back(room);
        // One entry more than the room holds, however much room is given.
        uint32_t entries = (room - 12) / 36 + 1;
        PutLittleEndian16(DataArea(b), static_cast<uint16_t>(3 + 9 * entries));
        WriteReply(b, i2o::kReplyFlag, 0, 0, 0);
        return true;
    };
    std::vector<LctRecord> lct;
    EXPECT_EQ(ReadLct({&handle_, i2o_, lct, map_, tags_}), I2OResult::kNotSent);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{12 + 250 * 36, 12 + 500 * 36, 12 + 750 * 36,
                                            12 + 1000 * 36, 12 + 1250 * 36}));
}

TEST_F(ScriptedRequestTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
    uint8_t operations[12] = {};
    uint8_t result[32] = {};
    // 30 is not a multiple of four, and neither is the 10 in the next call, while the other length
    // in each call is.
    EXPECT_EQ(GetParams(Board(), 0, operations, 12, result, 30), I2OResult::kBadArgument);
    EXPECT_EQ(GetParams(Board(), 0, operations, 10, result, 32), I2OResult::kBadArgument);
    uint32_t length = 4;
    EXPECT_EQ(VendorCommand(Board(), 3, 0, 0, nullptr, nullptr), I2OResult::kBadArgument);
    // The length promises four bytes of room, but there is no buffer to go with it.
    EXPECT_EQ(VendorCommand(Board(), 0x25, 0, 0, nullptr, &length), I2OResult::kBadArgument);
    uint8_t cdb[17] = {};
    uint32_t transferred = 0;
    uint32_t adapter = 0;
    uint8_t status = 0;
    EXPECT_EQ(ScsiPassThrough(Board(), cdb, 17, kScsiNoData, nullptr, 0, 0, transferred, adapter,
                              status, true, false, nullptr, nullptr),
              I2OResult::kBadArgument);
    // The page is 65528 bytes. With the 8-byte mode header that makes 65536, one more than the
    // CDB's 16-bit length field can hold.
    std::vector<uint8_t> page(65535 - 7);
    EXPECT_EQ(ModeSelect10(Board(), page.data(), static_cast<uint32_t>(page.size()), 0, false),
              I2OResult::kTooLong);
    EXPECT_EQ(handle_.messageCalls, 0);
}

TEST_F(ScriptedRequestTest, SenseDataComesBackWithAFailedCommand) {
    std::vector<uint8_t> sense(18, 0);
    // 0x70 marks current sense data in fixed format, and the low bits of byte 2 are the sense key,
    // here 3 for a medium error.
    sense[0] = 0x70;
    sense[2] = 0x03;
    AnswerScsi(i2o::kScsiStatusCheckCondition, 0, 5, 0, {}, 18, sense);
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t data[36] = {};
    uint8_t status = 0;
    uint32_t adapter = 0;
    uint32_t transferred = 0;
    uint8_t got[32] = {};
    uint32_t gotLength = sizeof got;
    EXPECT_EQ(ScsiCommandWithSense(Board(), cdb, 6, kScsiDataIn, data, 36, 0x20, status, adapter,
                                   transferred, got, &gotLength),
              I2OResult::kScsiError);
    EXPECT_EQ(gotLength, 18u);
    EXPECT_EQ(got[2], 0x03);
    EXPECT_EQ(adapter, kAdapterOk);
    // The same reply through the call without a sense buffer comes back as a different result
    // code.
    EXPECT_EQ(ScsiCommand(Board(), cdb, 6, kScsiDataIn, data, 36, 0x20, false),
              I2OResult::kCommandFailed);

    // Counts from the reply are bounded by the caller's room and by the frame.
    AnswerScsi(i2o::kScsiStatusCheckCondition, 0, 5, 100000, {1, 2, 3}, 100000, sense);
    // The length goes in as the room available and comes out as the bytes stored. The reply claims
    // 100000 for both counts, but 8 bytes of sense and 36 of data are the most the caller can
    // take.
    gotLength = 8;
    EXPECT_EQ(ScsiCommandWithSense(Board(), cdb, 6, kScsiDataIn, data, 36, 0x20, status, adapter,
                                   transferred, got, &gotLength),
              I2OResult::kScsiError);
    EXPECT_EQ(gotLength, 8u);
    EXPECT_EQ(transferred, 36u);
    EXPECT_EQ(data[2], 3);

    // Sense without check condition is not sense.
    AnswerScsi(i2o::kScsiStatusBusy, 0, 5, 0, {}, 18, sense);
    gotLength = sizeof got;
    EXPECT_EQ(ScsiCommandWithSense(Board(), cdb, 6, kScsiNoData, nullptr, 0, 0x20, status, adapter,
                                   transferred, got, &gotLength),
              I2OResult::kScsiError);
    EXPECT_EQ(gotLength, 0u);
}

TEST_F(ScriptedRequestTest, ModeSenseGivesNoMoreThanTheBoardSent) {
    std::vector<uint8_t> data(30, 0x5A);
    // The mode data length leaves out its own two bytes, so 20 means 22 in all. Taking off the
    // 8-byte header leaves 14 bytes of page.
    PutBigEndian16(data.data(), 20);  // mode data length: 14 bytes of page
    AnswerScsi(0, 0, 0, 30, data);
    uint8_t out[64] = {};
    uint32_t length = sizeof out;
    ASSERT_EQ(ModeSense10(Board(), 0x2A, out, length, 0), I2OResult::kOk);
    EXPECT_EQ(length, 14u);
    const uint8_t* cdb = LastCdb();
    EXPECT_EQ(cdb[0], 0x5A);
    EXPECT_EQ(cdb[1], 0x08);
    EXPECT_EQ(cdb[2], 0x2A);
    // The 64 bytes the caller has room for, plus 8 for the header.
    EXPECT_EQ(GetBigEndian16(cdb + 7), 72);

    PutBigEndian16(data.data(), 200);  // claims more than came
    AnswerScsi(0, 0, 0, 30, data);
    length = sizeof out;
    ASSERT_EQ(ModeSense10(Board(), 0x2A, out, length, 0), I2OResult::kOk);
    // The claim would allow 202 bytes but 30 were transferred, and 30 less the header is 22.
    EXPECT_EQ(length, 22u);

    handle_.onMessage = [](uint8_t* b, uint32_t) {
        WriteReply(b, i2o::kReplyFlag | i2o::kFailureFlag, 0, 0, 0x8D);
        return true;
    };
    EXPECT_EQ(ModeSense10(Board(), 0x2A, out, length, 0), I2OResult::kPageNoTarget);
}

TEST_F(ScriptedRequestTest, ModeSelectSendsHeaderAndPageWithoutTheSavableBit) {
    AnswerScsi(0, 0, 0, 0, {});
    uint8_t page[6] = {0xB0, 0x04, 1, 2, 3, 4};
    ASSERT_EQ(ModeSelect10(Board(), page, 6, 0, true), I2OResult::kOk);
    const std::vector<uint8_t>& b = handle_.sent.back();
    const uint8_t* cdb = b.data() + 0x1C + 28;
    EXPECT_EQ(cdb[0], 0x55);
    // 0x10 says the data is in page format and 0x01 asks the target to save it.
    EXPECT_EQ(cdb[1], 0x11);
    EXPECT_EQ(GetBigEndian16(cdb + 7), 14);
    EXPECT_EQ(GetLittleEndian32(b.data() + 0x1C + 20) & 0x30000, 0x10000u);  // logical level
    const uint8_t* data = DataArea(const_cast<uint8_t*>(b.data()));
    // The page's first byte goes out as 0x30 instead of 0xB0, since the top bit is reserved in
    // MODE SELECT. The eight header bytes stay zero, and 8 + 6 gives the 14 in the CDB.
    EXPECT_EQ(std::vector<uint8_t>(data, data + 14),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x30, 0x04, 1, 2, 3, 4}));
}

TEST_F(ScriptedRequestTest, LogSenseChecksThePageAndTheLength) {
    std::vector<uint8_t> data = {0x33, 0, 0, 40};
    data.resize(44, 0x77);
    AnswerScsi(0, 0, 0, 44, data);
    uint8_t out[16] = {};
    uint32_t length = sizeof out;
    ASSERT_EQ(LogSense(Board(), 0x33, true, out, length, 0, true, false), I2OResult::kOk);
    // The log page holds 40 bytes after its 4-byte header, but the caller has room for 16. The CDB
    // therefore asks for 16 + 4 = 20.
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(out[15], 0x77);
    const uint8_t* cdb = LastCdb();
    EXPECT_EQ(cdb[1], 0x01);
    EXPECT_EQ(GetBigEndian16(cdb + 7), 20);
    EXPECT_EQ(cdb[9], 0x80);

    length = sizeof out;
    // The scripted reply still carries page code 0x33, so a request for 0x34 is refused.
    EXPECT_EQ(LogSense(Board(), 0x34, false, out, length, 0, false, true), I2OResult::kBadPage);
}

// The expected values fit dividing the total by 100 first and capping at 100. For 1023 of 2048,
// 2048 / 100 is 20 and 1023 / 20 is 51, not the exact 49. A total below 100, such as 99, gives 0
// instead of a division by zero.
TEST(PercentOf, IsBoundedForEveryTotal) {
    struct Case {
        uint32_t value, total, percent;
    };
    const Case cases[] = {{50, 200, 25},   {0, 2048, 0},           {5, 99, 0},      {5, 0, 0},
                          {300, 200, 100}, {UINT32_MAX, 100, 100}, {1023, 2048, 51}};
    for (const Case& c : cases) {
        EXPECT_EQ(PercentOf(c.value, c.total), c.percent) << c.value << "/" << c.total;
    }
}

}  // namespace
