// The board's event log page: sizing, reading and consuming, losing entries, and the wait that a
// new entry, vendor action 0x22 or the board's stop ends without the board's lock held.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "hardware/I2ORequests.h"
#include "tests/platform/board/BoardFixture.h"

namespace {

using EventLogTest = BoardOnClockTest;

// An entry takes 4 bytes ahead of its data, so these two take 4 + 4 = 8 and 4 + 8 = 12 bytes. The
// test first asks for sizes alone, then reads with room for one entry, then reads the rest. Each
// step relies on what the one before left in the log.
TEST_F(EventLogTest, SizesReadsAndConsumesWholeEntries) {
    Run("event 0x4013 00112233");
    Run("event 0x100f 0000000101800000");
    EventPage sizing = LogSenseEventPage(handle_.get(), i2o_, true, 0, 20);
    ASSERT_EQ(sizing.rc, I2OResult::kOk);
    EXPECT_EQ(sizing.bytes[0], 0x34);
    // The length field leaves out the page's first 4 bytes, as SCSI log pages do: 20 - 4 = 16.
    EXPECT_EQ(GetBigEndian16(&sizing.bytes[2]), 16);
    EXPECT_EQ(sizing.FirstParameter(), 0x0001);
    EXPECT_EQ(sizing.Size(), 4096u);
    EXPECT_EQ(sizing.ByteCount(), 20u);  // pending, left in place
    EXPECT_TRUE(sizing.Entries().empty());

    // Room for the first entry only: the second stays for the next read.
    EventPage first = ReadEventPage(handle_.get(), i2o_, 20 + 8 + 4);
    // The buffer held the 20 bytes of header and parameters, the 8 of the first entry and 4 more.
    // Those 4 are too few for the second entry's 12, and an entry is not handed over in part.
    ASSERT_EQ(first.rc, I2OResult::kOk);
    ASSERT_EQ(first.Entries().size(), 1u);
    EXPECT_EQ(first.Entries()[0].code, 0x4013);
    EXPECT_EQ(first.Entries()[0].data, (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33}));
    EventPage rest = ReadEventPage(handle_.get(), i2o_);
    ASSERT_EQ(rest.Entries().size(), 1u);
    EXPECT_EQ(rest.Entries()[0].code, 0x100F);
    EXPECT_EQ(rest.Entries()[0].data[4], 0x01);
    // Reading consumes: both entries were delivered once, so nothing is pending now.
    EXPECT_EQ(ReadEventPage(handle_.get(), i2o_).ByteCount(), 0u);
}

TEST_F(EventLogTest, ALogThatLostEntriesAnswersFailedWithItsData) {
    // 24 bytes hold exactly two of the 12-byte entries below, so the third has to push one out.
    Run("set log size=24");
    for (int i = 1; i <= 3; ++i) {
        Run("event 0x400" + std::to_string(i) + " 0102030405060708");  // 12 bytes each
    }
    EventPage lost = ReadEventPage(handle_.get(), i2o_);
    // The read fails and yet brings data. A caller that drops the buffer on a failed result would
    // lose the two entries that were kept, because this read consumes them.
    EXPECT_NE(lost.rc, I2OResult::kOk);
    EXPECT_EQ(lost.scsiStatus, 0x02);
    // The parameter code tells a log with losses (0xF001) from a whole one (0x0001).
    EXPECT_EQ(lost.FirstParameter(), 0xF001);
    std::vector<LoggedEvent> kept = lost.Entries();
    ASSERT_EQ(kept.size(), 2u);  // the oldest went
    EXPECT_EQ(kept[0].code, 0x4002);
    // The loss is told once, and the entries it carried are gone.
    EventPage next = ReadEventPage(handle_.get(), i2o_);
    EXPECT_EQ(next.rc, I2OResult::kOk);
    EXPECT_EQ(next.FirstParameter(), 0x0001);
    EXPECT_EQ(next.ByteCount(), 0u);
}

TEST_F(EventLogTest, AWaitEndsOnANewEntryOrOnEndingFromAnotherHandle) {
    // The wait blocks its handle's thread, so it gets a handle and an interface of its own, and
    // the fixture's stay free to end it.
    auto waiter = Open();
    CI2OInterface waiterI2o;
    for (const char* ending : {"entry", "vendor"}) {
        std::future<I2OResult> wait = std::async(
            std::launch::async, [&] { return WaitForBoardEvent(waiter.get(), waiterI2o); });
        // The ending may only be sent once the wait is blocked. Sent earlier, it would be kept for
        // the next wait, which would then return without having blocked. In the second round this
        // also shows that the first round's entry, still unread, does not wake a second wait.
        ASSERT_TRUE(Eventually([&] { return board_->EventWaiters() == 1; })) << ending;
        // The board still answers while the wait blocks.
        uint32_t length = 0;
        // If the wait held the board's lock, this request would hang here.
        EXPECT_EQ(LogSense(Board(), 0x33, false, nullptr, length, 0, false, false), I2OResult::kOk);
        if (std::string(ending) == "entry") {
            Run("event 0x4013 00");
        } else {
            EXPECT_EQ(VendorCommand(Board(), 0x22, 0, 0, nullptr, nullptr), I2OResult::kOk);
        }
        EXPECT_EQ(wait.get(), I2OResult::kOk) << ending;
        EXPECT_EQ(board_->EventWaiters(), 0u);
    }
}

TEST_F(EventLogTest, WhatComesWhileNoneWaitsIsKeptForTheNextWait) {
    // The ending is remembered although nobody waits, and it satisfies one wait. The next wait
    // needs the new entry below.
    EXPECT_EQ(VendorCommand(Board(), 0x22, 0, 0, nullptr, nullptr), I2OResult::kOk);
    EXPECT_EQ(WaitForBoardEvent(handle_.get(), i2o_), I2OResult::kOk);  // at once
    Run("event 0x4013 00");
    EXPECT_EQ(WaitForBoardEvent(handle_.get(), i2o_), I2OResult::kOk);

    // An entry read before anyone waited leaves nothing to wake for.
    Run("event 0x4013 00");
    // Reading the entry also takes back its wake-up. Otherwise the wait below would return at once
    // and the waiter count might never be seen at 1.
    ReadEventPage(handle_.get(), i2o_);
    std::future<I2OResult> wait =
        std::async(std::launch::async, [&] { return WaitForBoardEvent(handle_.get(), i2o_); });
    ASSERT_TRUE(Eventually([&] { return board_->EventWaiters() == 1; }));
    auto other = Open();
    CI2OInterface otherI2o;
    EXPECT_EQ(
        VendorCommand(CBareBoard(other.get(), otherI2o).Context(), 0x22, 0, 0, nullptr, nullptr),
        I2OResult::kOk);
    EXPECT_EQ(wait.get(), I2OResult::kOk);
}

TEST_F(EventLogTest, StoppingTheBoardEndsEveryWait) {
    std::vector<std::unique_ptr<CPassThroughHandle>> handles;
    std::vector<std::unique_ptr<CI2OInterface>> interfaces;
    // Declared last, so destroyed first: a future from std::async joins its thread in its
    // destructor, and the threads use the handles and interfaces above.
    std::vector<std::future<I2OResult>> waits;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(Open());
        interfaces.push_back(std::make_unique<CI2OInterface>());
        // The threads get plain pointers by value. The vectors may move their unique_ptrs as they
        // grow, but the objects these point to stay where they are.
        CPassThroughHandle* h = handles.back().get();
        CI2OInterface* io = interfaces.back().get();
        waits.push_back(
            std::async(std::launch::async, [h, io] { return WaitForBoardEvent(h, *io); }));
    }
    // All three have to be blocked before the stop, or a late one would only test the check for a
    // board already stopped.
    ASSERT_TRUE(Eventually([&] { return board_->EventWaiters() == 3; }));
    board_->Stop();
    for (auto& w : waits) {
        EXPECT_NE(w.get(), I2OResult::kOk);
    }
    EXPECT_NE(WaitForBoardEvent(handle_.get(), i2o_), I2OResult::kOk);  // later waits fail at once
}

// The refused commands include codes of 0 and above 16 bits, half a byte of data, a rate of 0, an
// unknown key and an address without a disk.
TEST_F(EventLogTest, ControlCommandsRefuseWhatTheyCannotApply) {
    for (const char* bad :
         {"event 0 00", "event 0x10000 00", "event 0x4013 0", "event x", "set array tid=0x100",
          "set controller rate=0", "set log colour=red", "fail 1:5:0", "set"}) {
        // A position of 0 means that the answer starts with the error prefix, not just that it
        // contains it.
        EXPECT_EQ(ExecuteBoardCommand(*board_, bad).rfind("error: ", 0), 0u) << bad;
    }
    // Several of the refused commands were events, and none may have left an entry behind.
    EXPECT_TRUE(board_->Model().pages.log.entries.empty());
    Run("set controller cache-size=128 battery=0x15");
    EXPECT_EQ(board_->Model().pages.cacheMegabytes, 128u);
    EXPECT_EQ(board_->Model().pages.battery, 0x15);
}

}  // namespace
