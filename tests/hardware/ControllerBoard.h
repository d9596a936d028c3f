// Test helper: a controller hardware object brought up against the in-process simulated board
// (behind the spy of PagesBoard.h), with a sleeper, a log and a timer service that only record.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/ControllerHardware.h"
#include "hardware/HardwareStatus.h"
#include "tests/hardware/PagesBoard.h"

// Records the timers armed and cancelled.
class CRecordingTimers : public CControllerTimerService {
  public:
    struct Timer {
        uint32_t seconds = 0;
        CPassThroughHandle* handle = nullptr;
        std::string description;
        bool cancelled = false;
    };
    uint32_t AddTimer(uint32_t seconds, CPassThroughHandle* handle,
                      const std::string& description) override {
        timers.push_back({seconds, handle, description, false});
        return static_cast<uint32_t>(timers.size());
    }
    uint32_t CancelTimer(uint32_t id) override {
        if (id == 0 || id > timers.size() || timers[id - 1].cancelled) {
            return 0;
        }
        timers[id - 1].cancelled = true;
        return 1;
    }
    std::vector<Timer> timers;
};

// The board text of PagesBoardConfig with its board record replaced by `boardLine` (when not
// empty) and `extra` records appended.
inline std::string BoardText(const std::string& boardLine, const std::string& extra = "") {
    std::string text = PagesBoardConfig();
    if (!boardLine.empty()) {
        text = boardLine + "\n" + text.substr(text.find('\n') + 1);
    }
    return text + extra;
}

inline BoardModel ModelOf(const std::string& text) {
    BoardModel model;
    std::string error;
    EXPECT_TRUE(ParseBoardModel(text, model, error)) << error;
    return model;
}

class ControllerBoardTest : public PagesBoardTest {
  protected:
    // Brings a controller up on the attached board; `status` and `explanation` tell how it went.
    std::unique_ptr<CControllerHardware> BringUp(CMOStatus& status, std::string& explanation,
                                                 int binaryLogging = 0) {
        auto backend = std::make_shared<CInProcessPassThrough>();
        backend->Attach(0, spy_);
        hw::HardwareEnvironment env;
        env.open = [this, backend](std::string_view path) -> std::unique_ptr<CPassThroughHandle> {
            ++opens_;
            if (noBoard_) {
                return nullptr;
            }
            int port = -1;
            return ParsePassThroughDevicePath(path, port) ? backend->Open(port) : nullptr;
        };
        env.sleep = [this](std::chrono::milliseconds pause) {
            std::lock_guard<std::mutex> lock(mutex_);
            slept_.push_back(pause);
        };
        env.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back(line);
        };
        env.binaryLog = [this](CPassThroughHandle*, uint32_t, const uint8_t* record,
                               uint32_t length) {
            std::lock_guard<std::mutex> lock(mutex_);
            binaryLog_.emplace_back(record, record + length);
            return binaryLogAnswer_;
        };
        return std::make_unique<CControllerHardware>(PassThroughDevicePath(0), binaryLogging,
                                                     explanation, status, &timers_, env);
    }

    // Brings a controller up and expects it to succeed.
    void BringUpGood(int binaryLogging = 0) {
        CMOStatus status;
        std::string explanation;
        hardware_ = BringUp(status, explanation, binaryLogging);
        ASSERT_TRUE(status.IsOk()) << hw::ErrorText(status);
        ASSERT_EQ(explanation, "");
        spy_->seen.clear();
    }

    static std::string Text(const CMOStatus& status) { return hw::ErrorText(status); }

    size_t Seen(const std::function<bool(const SeenCommand&)>& match) const {
        return spy_->Count(match);
    }

    int opens_ = 0;
    bool noBoard_ = false;  // every open finds no board
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> slept_;
    std::vector<std::string> log_;
    std::vector<std::vector<uint8_t>> binaryLog_;
    int binaryLogAnswer_ = 0;
    CRecordingTimers timers_;
    std::unique_ptr<CControllerHardware> hardware_;
};

// Calls `edit` with the data of parameter `code` of a log page 0x33 the board answered.
inline void EditInfoParameter(uint8_t* data, uint32_t bytes, uint16_t code,
                              const std::function<void(uint8_t*, uint32_t)>& edit) {
    uint32_t at = 4;
    while (at + 4 <= bytes) {
        uint16_t c = static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
        uint32_t n = data[at + 3];
        if (c == 0 || at + 4 + n > bytes) {
            return;
        }
        if (c == code) {
            edit(data + at + 4, n);
            return;
        }
        at += 4 + n;
    }
}

inline bool IsInfoPageRead(const SeenCommand& c) {
    return c.Opcode() == 0x4D && c.cdb.size() > 2 && (c.cdb[2] & 0x3F) == 0x33;
}

// The board of PagesBoardConfig with free disks at 1:2 and 1:3 added and a configuration: a
// RAID 5 (tag 0x10) over 0:0-0:2 at host address 0:0:0, a RAID 1 (tag 0x11) over 1:0 and 1:1 at
// 1:0:0, and a hot spare (tag 0x12) on 0:3. Free disks: 1:2, 1:3 and the 10-block 3:2.
inline std::string ArraysBoardConfig() {
    return PagesBoardConfig() +
           "device channel=1 target=2 lun=0 serial=\"E2\" blocks=1048592\n"
           "device channel=1 target=3 lun=0 serial=\"E3\" blocks=1048592\n"
           "disk tid=0x20 tag=0x501\n"
           "disk tid=0x22 tag=0x502\n"
           "disk tid=0x24 tag=0x503\n"
           "disk tid=0x26 tag=0x504\n"
           "disk tid=0x28 tag=0x505\n"
           "disk tid=0x2a tag=0x506\n"
           "array tid=0x100 tag=0x10 type=5 channel=0 target=0 lun=0 capacity=4001792 user=1 "
           "rate=50\n"
           "member array=0x100 tid=0x21 tag=0x501 capacity=2000896 stripe=128\n"
           "member array=0x100 tid=0x23 tag=0x502 capacity=2000896 stripe=128\n"
           "member array=0x100 tid=0x25 tag=0x503 capacity=2000896 stripe=128\n"
           "array tid=0x101 tag=0x11 type=1 channel=1 target=0 lun=0 capacity=1048576 user=1 "
           "rate=90\n"
           "member array=0x101 tid=0x29 tag=0x505 capacity=1048576\n"
           "member array=0x101 tid=0x2b tag=0x506 capacity=1048576\n"
           "array tid=0x102 tag=0x12 type=0xfe channel=0 target=3 lun=0 capacity=2000896 user=0\n"
           "member array=0x102 tid=0x27 tag=0x504 capacity=2000896\n";
}
