// Sizing and reading the controller's event log, the walk over its entries and what goes to the
// binary log. The log pages here are what a test hands back in place of the board's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/I2OFrame.h"
#include "tests/hardware/ControllerBoard.h"

namespace {

// An entry: code, a byte not used, the data length, the data.
std::vector<uint8_t> Entry(uint16_t code, std::vector<uint8_t> data) {
    // Byte 2 stays 0 and the length has a single byte, so the data may be at most 255 bytes.
    // Entry(0x100F, {1, 2, 3, 4}) gives 8 bytes: 10 0F 00 04 01 02 03 04.
    std::vector<uint8_t> e(4 + data.size());
    e[0] = static_cast<uint8_t>(code >> 8);
    e[1] = static_cast<uint8_t>(code);
    e[3] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), e.begin() + 4);
    return e;
}

// Puts the entries directly one after another, since a walk goes from one to the next by 4 plus
// the data length.
std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// A page 0x34 as the board sends it: header, first parameter, size, byte count, entries.
std::vector<uint8_t> LogPage(uint16_t firstCode, uint32_t size, uint32_t byteCount,
                             const std::vector<uint8_t>& entries) {
    // The entries start at byte 20. The length at byte 2 leaves out the 4-byte page header, hence
    // 16 plus the entries: for 18 bytes of entries it is 34 and the page is 38 bytes long.
    std::vector<uint8_t> page(20 + entries.size(), 0);
    page[0] = 0x34;
    PutBigEndian16(page.data() + 2, static_cast<uint16_t>(16 + entries.size()));
    PutBigEndian16(page.data() + 4, firstCode);
    // The first parameter's length covers bytes 8 to 19, in which the size and the byte count lie.
    page[7] = 12;
    PutBigEndian32(page.data() + 8, size);
    // Given by the caller and not derived from the entries, so a test can make the two disagree.
    PutBigEndian32(page.data() + 12, byteCount);
    std::copy(entries.begin(), entries.end(), page.begin() + 20);
    return page;
}

// The page code is the low six bits of byte 2; the mask drops the two page control bits above it.
bool IsLogRead(const SeenCommand& c) {
    return c.Opcode() == 0x4D && c.cdb.size() > 2 && (c.cdb[2] & 0x3F) == 0x34;
}

// Puts the test's own pages in place of the board's replies to log reads; other commands keep the
// board's answer. A test sets `sizing_`, `reading_` and `failRead_` before the call it examines.
class EventLogTest : public ControllerBoardTest {
  protected:
    void SetUp() override {
        ControllerBoardTest::SetUp();
        // Set before the bring-up, because that already asks for the log size.
        spy_->after = [this](const SeenCommand& c, uint8_t* data, uint32_t bytes, uint8_t* reply) {
            if (!IsLogRead(c)) {
                return;
            }
            // Bit 0 of byte 1 tells the request for the size from the one that reads the entries.
            const std::vector<uint8_t>& page = (c.cdb[1] & 1) ? sizing_ : reading_;
            // Never copies more than the caller's buffer holds; the same number is reported as
            // transferred.
            uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(page.size()), bytes);
            std::memcpy(data, page.data(), n);
            // The status fields are all written anew, so the outcome depends on `failRead_` and
            // not on what the board thought of the command. A failed reply still carries its data
            // and count, which the overflow case needs.
            reply[i2o::kMessageFlagsOffset] &= static_cast<uint8_t>(~i2o::kFailureFlag);
            reply[i2o::kScsiStatusOffset] =
                failRead_ ? i2o::kScsiStatusCheckCondition : i2o::kScsiStatusGood;
            reply[i2o::kHbaStatusOffset] = i2o::kHbaOk;
            reply[i2o::kRequestStatusOffset] =
                failRead_ ? i2o::kRequestErrorPartialTransfer : i2o::kRequestSuccess;
            PutLittleEndian32(reply + i2o::kTransferredOffset, n);
        };
        BringUpGood();
    }

    std::vector<uint8_t> Read(CMOStatus& status) {
        uint32_t count = 0;
        std::unique_ptr<uint8_t[]> entries = hardware_->ReadEventLog(count, status);
        // The pointer is null exactly when the count is 0, also after an error.
        EXPECT_EQ(entries == nullptr, count == 0);
        return entries ? std::vector<uint8_t>(entries.get(), entries.get() + count)
                       : std::vector<uint8_t>{};
    }

    std::vector<uint8_t> sizing_ = LogPage(1, 4096, 0, {});
    std::vector<uint8_t> reading_;
    bool failRead_ = false;
};

TEST_F(EventLogTest, TheBufferIsSizedFromTheBoardsLogSize) {
    EXPECT_EQ(hardware_->GetLogBufferSize(), 4096u + 16);
    // The buffer is the log size plus 16. 65515 gives 65531, the largest accepted here; one more
    // gives no buffer at all. 0xFFFFFFEE plus 16 still fits in 32 bits and is refused as well.
    struct Case {
        uint32_t size;
        uint32_t buffer;
    } cases[] = {{65515, 65531}, {65516, 0}, {0xFFFFFFEE, 0}, {0, 16}};
    for (const Case& c : cases) {
        sizing_ = LogPage(1, c.size, 0, {});
        // May be called again: each call asks for the size anew and the result replaces the
        // earlier buffer, including going from none back to 16 bytes.
        hardware_->AllocateLogBuffer();
        EXPECT_EQ(hardware_->GetLogBufferSize(), c.buffer) << c.size;
    }
    sizing_ = LogPage(1, 0xFFFFFFEE, 0, {});
    hardware_->AllocateLogBuffer();
    // A valid entry is on offer, so the empty result comes from the missing buffer and not from an
    // empty log.
    reading_ = LogPage(1, 4096, 8, Entry(0x100F, {1, 2, 3, 4}));
    CMOStatus status;
    EXPECT_TRUE(Read(status).empty());
    EXPECT_TRUE(status.IsOk());  // no buffer: nothing to read, and no error
}

TEST_F(EventLogTest, ReadingKeepsTheWholeEntriesInsideTheByteCount) {
    const std::vector<uint8_t> four = Entry(0x100F, {1, 2, 3, 4});
    const std::vector<uint8_t> six = Entry(0x300C, {1, 2, 3, 4, 5, 6});
    const std::vector<uint8_t> both = Join({four, six});
    // The first entry takes 8 bytes and the second 10, together 18. With a count of 17 the second
    // lacks a byte and is dropped whole; with 10 just two bytes of its header are left. A count of
    // 200 is held to what arrived. A failed read gives an error, except when the first parameter
    // is 0xF001: then the entries are kept.
    struct Case {
        const char* what;
        uint16_t firstCode;
        bool failed;
        uint32_t byteCount;
        std::vector<uint8_t> entries;
        std::vector<uint8_t> expected;
        const char* error;
    } cases[] = {
        {"byte count 18", 1, false, 18, both, both, ""},
        {"byte count 17", 1, false, 17, both, four, ""},
        {"more than received", 1, false, 200, both, both, ""},
        {"byte count 0", 1, false, 0, both, {}, ""},
        {"a zero code ends", 1, false, 18, Join({four, Entry(0, {1, 2})}), four, ""},
        {"header past the count", 1, false, 10, Join({four, six}), four, ""},
        {"refused", 1, true, 18, both, {}, "Failed to obtain the log entries from the controller"},
        {"refused after an overflow", 0xF001, true, 18, both, both, ""},
    };
    for (const Case& c : cases) {
        reading_ = LogPage(c.firstCode, 4096, c.byteCount, c.entries);
        failRead_ = c.failed;
        CMOStatus status;
        EXPECT_EQ(Read(status), c.expected) << c.what;
        EXPECT_EQ(Text(status), c.error) << c.what;
    }
    // The read consumes (control bit 6) and does not save parameters.
    ASSERT_GT(Seen(IsLogRead), 0u);
    const SeenCommand& last = spy_->seen.back();
    EXPECT_EQ(last.cdb[1] & 1, 0);
    // Bit 7 must be clear too: the blocking wait is the log read that sets it.
    EXPECT_EQ(last.cdb[9] & 0xC0, 0x40);
}

TEST(EventLogEntries, WalksCountAndFindOnlyWholeEntries) {
    // Byte 8 of an entry is its fifth data byte. It is 1 in the first and third entries, 0 in the
    // second, and absent in the last, which has two data bytes; hence the counts 2 and 1.
    const std::vector<uint8_t> log =
        Join({Entry(0x100F, {0, 0, 0, 1, 1, 0, 0, 0}), Entry(0x100F, {0, 0, 0, 1, 0, 0, 0, 0}),
              Entry(0x100F, {0, 0, 0, 1, 1}), Entry(0x100F, {0, 0})});  // too short for byte 8
    // Starting at 9 shows that the counts are set and not added to.
    uint32_t first = 9;
    uint32_t second = 9;
    hw::CountConfigurationEntries(log.data(), static_cast<uint32_t>(log.size()), first, second);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(second, 1u);
    // A count that ends inside an entry's header or data reads nothing of it.
    std::vector<uint32_t> lengths;
    // 14 bytes hold the first entry, 4 + 8 = 12, and two bytes of the next header. The callback is
    // given the length of the whole entry, and the result is the number of bytes walked.
    uint32_t walked =
        hw::ForEachLogEntry(log.data(), 14, [&](uint16_t, const uint8_t*, uint32_t n) {
            lengths.push_back(n);
            return true;
        });
    EXPECT_EQ(lengths, std::vector<uint32_t>{12});
    EXPECT_EQ(walked, 12u);
}

class EventLogBoardTest : public ControllerBoardTest {
  protected:
    // Here the board itself answers, as the mapping from addresses to virtual disks needs its real
    // arrays.
    void SetUp() override {
        Attach(ModelOf(ArraysBoardConfig()));
        BringUpGood();
    }
};

TEST_F(EventLogBoardTest, DeviceEventsNameTheirVirtualDisksOnce) {
    // Channel 1, target 0 (byte 8 = 0x20), twice; then the spare at 0:3, which is no disk's; then
    // an entry too short for its address at the end of the buffer.
    const std::vector<uint8_t> log = Join(
        {Entry(0x300C, {0, 0, 0, 0, 0x20, 0, 3, 0}), Entry(0x300C, {0, 0, 0, 0, 0x20, 0, 0, 0}),
         Entry(0x300C, {0, 0, 0, 0, 0x03, 0, 0, 0}), Entry(0x300C, {0, 0, 0, 0, 0x00})});
    // Both entries for 1:0 lead to tag 0x11, which is listed once.
    EXPECT_EQ(hardware_->GetVirtualDisksOfLogEntries(log.data(), static_cast<uint32_t>(log.size())),
              std::vector<uint32_t>{0x11});
}

TEST_F(EventLogBoardTest, EveryEntryGoesToTheBinaryLogWithItsHead) {
    // The second entry has the longest data that a one-byte length allows.
    const std::vector<uint8_t> log = Join(
        {Entry(0x100F, {1, 2, 3, 4, 5, 6, 7, 8}), Entry(0x4044, std::vector<uint8_t>(255, 7))});
    CMOStatus status;
    hardware_->SubmitToBinaryLog(log.data(), static_cast<uint32_t>(log.size()), status);
    EXPECT_TRUE(status.IsOk());
    ASSERT_EQ(binaryLog_.size(), 2u);
    // The data after the 8-byte head is the entry with its own 4-byte header, 12 bytes here.
    EXPECT_EQ(binaryLog_[0].size(), 8u + 12);
    EXPECT_EQ(binaryLog_[0][0], hw::kBinaryLogEntry);
    EXPECT_EQ(GetBigEndian16(binaryLog_[0].data() + 6), 12);
    EXPECT_EQ(std::vector<uint8_t>(binaryLog_[0].begin() + 8, binaryLog_[0].end()),
              std::vector<uint8_t>(log.begin(), log.begin() + 12));
    EXPECT_EQ(binaryLog_[1].size(), 8u + 259);

    // Any failure now comes from the log's answer, since the entries are the ones just accepted.
    binaryLogAnswer_ = 1;
    hardware_->SubmitToBinaryLog(log.data(), static_cast<uint32_t>(log.size()), status);
    EXPECT_EQ(Text(status), "One or more log entries failed the submit to the binary log");
}

TEST_F(ControllerBoardTest, ALogThatOverflowedIsStillReadAndEmptiedOnTheBoard) {
    Attach(ModelOf(PagesBoardConfig() + "log size=40\n"));
    BringUpGood();
    EXPECT_EQ(hardware_->GetLogBufferSize(), 40u + 16);
    CMOStatus status;
    uint32_t count = 0;
    // Empties the log, so that what is read below comes from the loop.
    hardware_->ReadEventLog(count, status);  // what the bring-up left
    // Five entries of 12 bytes make 60, more than the 40 that the log holds.
    for (uint8_t i = 0; i < 5; ++i) {
        std::string error;
        ASSERT_TRUE(board_->AppendEvent(0x100F, {0, 0, 0, i, 1, 0x80, 0, 0}, error)) << error;
    }
    std::unique_ptr<uint8_t[]> entries = hardware_->ReadEventLog(count, status);
    EXPECT_TRUE(status.IsOk()) << Text(status);
    ASSERT_NE(entries, nullptr);
    // Only whole entries come back, so within 40 bytes the count can be 12, 24 or 36.
    EXPECT_EQ(count % 12, 0u);
    EXPECT_GT(count, 0u);
    EXPECT_LE(count, 40u);
    // Read entries are gone from the board.
    hardware_->ReadEventLog(count, status);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(status.IsOk()) << Text(status);
}

}  // namespace
