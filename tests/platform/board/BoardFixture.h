// Test helper: a board on a clock the test moves, reached in-process through the hardware's own
// request functions, and readers of its event log page.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hardware/I2OInterface.h"
#include "hardware/ScsiCommands.h"
#include "platform/board/Board.h"
#include "platform/board/BoardControl.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/InProcessPassThrough.h"

// One entry of the event log as a reader sees it.
struct LoggedEvent {
    uint16_t code = 0;
    std::vector<uint8_t> data;
};

// A LOG SENSE of page 0x34 as the board answered it.
struct EventPage {
    I2OResult rc = I2OResult::kNotSent;
    uint8_t scsiStatus = 0;
    uint32_t transferred = 0;
    std::vector<uint8_t> bytes;  // from the page code byte on, as transferred

    uint16_t FirstParameter() const { return bytes.size() >= 6 ? GetBigEndian16(&bytes[4]) : 0; }
    uint32_t Size() const { return bytes.size() >= 12 ? GetBigEndian32(&bytes[8]) : 0; }
    uint32_t ByteCount() const { return bytes.size() >= 16 ? GetBigEndian32(&bytes[12]) : 0; }
    std::vector<LoggedEvent> Entries() const {
        std::vector<LoggedEvent> out;
        size_t at = 20;
        size_t end = std::min<size_t>(bytes.size(), 20 + ByteCount());
        while (at + 4 <= end && at + 4 + bytes[at + 3] <= end) {
            LoggedEvent e{GetBigEndian16(&bytes[at]), {}};
            e.data.assign(bytes.begin() + at + 4, bytes.begin() + at + 4 + bytes[at + 3]);
            out.push_back(e);
            at += 4 + e.data.size();
        }
        return out;
    }
};

// Sends LOG SENSE page 0x34 with the save-parameters bit `sizing`, control byte `control` and
// `allocation` bytes of room.
inline EventPage LogSenseEventPage(CPassThroughHandle* handle, CI2OInterface& i2o, bool sizing,
                                   uint8_t control, uint16_t allocation) {
    uint8_t cdb[10] = {0x4D,
                       static_cast<uint8_t>(sizing ? 1 : 0),
                       0x34,
                       0,
                       0,
                       0,
                       0,
                       static_cast<uint8_t>(allocation >> 8),
                       static_cast<uint8_t>(allocation),
                       control};
    EventPage page;
    page.bytes.assign(allocation, 0);
    uint32_t adapter = 0;
    page.rc = ScsiPassThrough(CBareBoard(handle, i2o).Context(), cdb, sizeof cdb, kScsiDataIn,
                              page.bytes.data(), allocation, 0, page.transferred, adapter,
                              page.scsiStatus, true, true, nullptr, nullptr);
    page.bytes.resize(page.transferred);
    return page;
}

// Reads and consumes the pending entries (room for 4096 bytes).
inline EventPage ReadEventPage(CPassThroughHandle* handle, CI2OInterface& i2o,
                               uint16_t allocation = 4116) {
    return LogSenseEventPage(handle, i2o, false, 0x40, allocation);
}

// Blocks until the board reports an event; the LOG SENSE's result.
inline I2OResult WaitForBoardEvent(CPassThroughHandle* handle, CI2OInterface& i2o) {
    return LogSenseEventPage(handle, i2o, true, 0x80, 20).rc;
}

// Waits (with a generous deadline) until `done` holds.
inline bool Eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Four disks of 2,000,913 blocks at 0:0-0:3, two at 1:0 and 1:1.
inline const char* kSmallBoard =
    "board channels=2\n"
    "device channel=0 target=0 lun=0 blocks=2000913\n"
    "device channel=0 target=1 lun=0 blocks=2000913\n"
    "device channel=0 target=2 lun=0 blocks=2000913\n"
    "device channel=0 target=3 lun=0 blocks=2000913\n"
    "device channel=1 target=0 lun=0 blocks=2000913\n"
    "device channel=1 target=1 lun=0 blocks=2000913\n";

class BoardOnClockTest : public ::testing::Test {
  protected:
    static constexpr int64_t kStart = 1767225600000;  // 1 January 2026

    void SetUp() override { Attach(kSmallBoard); }

    void Attach(const std::string& config, const std::string& stateFile = "") {
        BoardModel model;
        std::string error;
        ASSERT_TRUE(ParseBoardModel(config, model, error)) << error;
        board_ = std::make_shared<CBoard>(std::move(model), stateFile, clock_);
        backend_ = std::make_shared<CInProcessPassThrough>();
        backend_->Attach(0, board_);
        handle_ = Open();
    }

    std::unique_ptr<CPassThroughHandle> Open() { return backend_->Open(0); }

    // Runs a control command, which must succeed.
    void Run(const std::string& line) {
        std::string reply = ExecuteBoardCommand(*board_, line);
        ASSERT_EQ(reply.rfind("ok", 0), 0u) << line << ": " << reply;
    }

    // The fixture's handle, interface and copies as one board.
    BoardContext Board() { return {handle_.get(), i2o_, lct_, map_, tags_}; }

    std::shared_ptr<CManualBoardClock> clock_ = std::make_shared<CManualBoardClock>(kStart);
    std::shared_ptr<CBoard> board_;
    std::shared_ptr<CInProcessPassThrough> backend_;
    std::unique_ptr<CPassThroughHandle> handle_;
    CI2OInterface i2o_;
    Lct lct_;
    DeviceMap map_;
    TagSource tags_ = MakeSystemTagSource();
};
