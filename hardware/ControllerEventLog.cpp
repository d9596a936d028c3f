// The controller's event log (LOG SENSE page 0x34) as CControllerHardware reads it, the blocking
// wait for a new event on the event handle and its abort, and the host's binary log.
#include <cstring>
#include <new>

#include "hardware/ControllerHardware.h"
#include "hardware/HardwareStatus.h"
#include "hardware/ScsiCommands.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/VendorPages.h"

using hw::Fail;

namespace {

// A reported log size is taken only if adding 20 stays below this limit: 65515 gives 65535 and a
// buffer, 65516 gives 65536 and none.
constexpr uint64_t kLogSizeLimit = 65536;
constexpr auto kAbortPause = std::chrono::milliseconds(5);
// About ten seconds of tries before the abort gives up on a board that never ends the wait.
constexpr int kAbortTries = 2000;

}  // namespace

// Asks the board for the page's head alone and takes the log size from it. The old buffer goes
// first, so a failure here leaves an empty one, which ReadEventLog answers with no entries and no
// error.
void CControllerHardware::AllocateLogBuffer() {
    logBuffer_.clear();
    if (commandHandle_ == nullptr || i2o_ == nullptr) {
        return;
    }
    uint8_t sizing[vendor_page::kEventLogHeadBytes] = {};
    uint32_t length = sizeof sizing;
    // The size lies in bytes 4 to 7, so an answer of fewer than 8 bytes cannot hold it.
    if (LogSense(Board(), vendor_page::kEventLog, true, sizing, length, 0, false, false) !=
            I2OResult::kOk ||
        length < 8) {
        return;
    }
    // Held in 64 bits, so that adding 20 to a size near the 32-bit limit cannot wrap to a small
    // number and pass the test.
    uint64_t size = GetBigEndian32(sizing + 4);
    if (size + 20 < kLogSizeLimit) {
        logBuffer_.assign(size + vendor_page::kEventLogHeadBytes, 0);
    }
}

// Null with a count of 0 stands for a failure as well as for an empty log; only `status` tells
// them apart. The count is set once the copy exists.
std::unique_ptr<uint8_t[]> CControllerHardware::ReadEventLog(uint32_t& count, CMOStatus& status) {
    count = 0;
    if (status.IsError() || logBuffer_.empty()) {
        return nullptr;
    }
    // The head's code is examined even after a failed read, so one left by an earlier read must
    // not be there to pass for an overflowed log.
    std::fill(logBuffer_.begin(), logBuffer_.end(), 0);
    uint32_t length = static_cast<uint32_t>(logBuffer_.size());
    I2OResult rc = LogSenseKeepingData(Board(), vendor_page::kEventLog, false, logBuffer_.data(),
                                       length, 0, false, true);
    // A log that overflowed answers with a failure but still hands its entries over.
    if (rc != I2OResult::kOk &&
        GetBigEndian16(logBuffer_.data()) != vendor_page::kEventEntriesLost) {
        Fail(status, "Failed to obtain the log entries from the controller");
        return nullptr;
    }
    uint32_t received =
        length >= vendor_page::kEventLogHeadBytes ? length - vendor_page::kEventLogHeadBytes : 0;
    // The board's own count is capped by what arrived: a count of 400 with 256 bytes after the
    // head leaves 256 to walk.
    uint32_t bytes = std::min(GetBigEndian32(logBuffer_.data() + 8), received);
    const uint8_t* entries = logBuffer_.data() + vendor_page::kEventLogHeadBytes;
    // This walk only drops a cut-off tail: in 30 bytes, an entry of 12 followed by one of 24 would
    // end at 36, so the answer is 12.
    bytes = hw::ForEachLogEntry(entries, bytes,
                                [](uint16_t, const uint8_t*, uint32_t) { return true; });
    if (bytes == 0) {
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes]);
    if (copy == nullptr) {
        Fail(status, "Unable to allocate a buffer to receive the log entries of the controller");
        return nullptr;
    }
    std::memcpy(copy.get(), entries, bytes);
    count = bytes;
    return copy;
}

std::unique_ptr<uint8_t[]> CControllerHardware::ReadEventLogEntries(uint32_t& count,
                                                                    CMOStatus& status) {
    return ReadEventLog(count, status);
}

void CControllerHardware::BeginEventWait() {
    if (eventMutex_ == nullptr) {
        return;
    }
    eventMutex_->Lock();
    waiterFlag_ = 1;
}

void CControllerHardware::WaitForEvent(CMOStatus& status) {
    const char* text = "Error in attempting to wait for controller event";
    if (eventMutex_ == nullptr) {
        if (!status.IsError()) {
            Fail(status, text);
        }
        return;
    }
    // Keeps this value when there is no event handle or interface, which sends that case down the
    // failure path below.
    I2OResult rc = I2OResult::kNotSent;
    if (!status.IsError()) {
        // Released while blocked, so that an abort can reach the waiter.
        eventMutex_->Unlock();
        if (eventHandle_ != nullptr && i2o_ != nullptr) {
            uint8_t page[vendor_page::kEventLogHeadBytes] = {};
            uint32_t length = sizeof page;
            // The wait reads no copy, so it goes out on a context of its own beside the commands.
            const CBareBoard events(eventHandle_.get(), *i2o_);
            rc = LogSense(events.Context(), vendor_page::kEventLog, true, page, length, 0, true,
                          false);
        }
        eventMutex_->Lock();
        // The abort flag outranks the read's result, so a read that ended well still counts as
        // aborted. On success the waiter stays attached, ready for another WaitForEvent or for
        // EndEventWait.
        if (abortFlag_ == 0 && rc == I2OResult::kOk) {
            return;
        }
        Fail(status, abortFlag_ == 1 ? "Wait Function was aborted" : text);
    }
    // Any error detaches the waiter and releases the mutex, so that a later abort cannot hang.
    waiterFlag_ = 0;
    eventMutex_->Unlock();
}

void CControllerHardware::EndEventWait() {
    if (eventMutex_ == nullptr) {
        return;
    }
    waiterFlag_ = 0;
    eventMutex_->Unlock();
}

void CControllerHardware::AbortEventWait(CMOStatus& status) {
    if (status.IsError() || eventMutex_ == nullptr) {
        return;
    }
    eventMutex_->Lock();
    for (int tries = 0; waiterFlag_ == 1; ++tries) {
        if (tries == kAbortTries) {
            eventMutex_->Unlock();
            Fail(status, "The controller did not end the wait for its events");
            return;
        }
        abortFlag_ = 1;
        eventMutex_->Unlock();
        if (commandHandle_ != nullptr && i2o_ != nullptr) {
            // Sent again on each try, because the waiter releases the mutex before its read
            // reaches the board and an early command may find no wait to end. The event handle is
            // taken up by the blocked read, hence the command handle.
            VendorCommand(Board(), vendor_page::kVendorEndEventWait, 0, 0, nullptr, nullptr);
        }
        // Sleeps with the mutex free, since the waiter needs it to clear waiterFlag_ and so end
        // this loop.
        env_.sleep(kAbortPause);
        eventMutex_->Lock();
    }
    eventMutex_->Unlock();
}

bool CControllerHardware::IsEventWaiterAttached() const {
    CMOMutexLock lock(eventMutex_.get());
    return waiterFlag_ == 1;
}

bool CControllerHardware::IsEventWaitAborted() const {
    CMOMutexLock lock(eventMutex_.get());
    return abortFlag_ == 1;
}

void CControllerHardware::NotifyConfigurationChange(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    if (env_.notifyConfigurationChange(commandHandle_.get()) != 0) {
        Fail(status, "Failed to notify system of configuration change");
    }
}

void CControllerHardware::SubmitToBinaryLog(const uint8_t* entries, uint32_t count,
                                            CMOStatus& status) {
    if (status.IsError() || entries == nullptr) {
        return;
    }
    int failures = 0;
    hw::ForEachLogEntry(entries, count, [&](uint16_t, const uint8_t* entry, uint32_t length) {
        // The data length is one byte, so an entry has at most 4 + 255 = 259 bytes. With 10 data
        // bytes, `length` is 14 and the record handed over is 8 + 14 = 22 bytes.
        uint8_t record[hw::kBinaryLogHeadBytes + 259] = {};
        record[0] = hw::kBinaryLogEntry;
        PutBigEndian16(record + 6, static_cast<uint16_t>(length));
        std::memcpy(record + hw::kBinaryLogHeadBytes, entry, length);
        if (env_.binaryLog(commandHandle_.get(), binaryLogContext_, record,
                           hw::kBinaryLogHeadBytes + length) != 0) {
            // Counted instead of ending the walk, so that one refused record does not hold back
            // the entries after it.
            ++failures;
        }
        return true;
    });
    if (failures != 0) {
        Fail(status, "One or more log entries failed the submit to the binary log");
    }
}
