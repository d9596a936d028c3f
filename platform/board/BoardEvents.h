// The board's event log: entries the board appends as its configuration, devices and battery
// change, and the vendor log page 0x34 through which the host sizes, reads and waits for them.
//
// An entry is a big-endian u16 event code, a byte 0, a byte n and n data bytes. The log holds
// at most `size` bytes of entries; when a new one does not fit the oldest go, and the next read
// tells the host that entries were lost. A read with control bit 6 consumes what it returns.
//
// Page 0x34 as the board answers it (after the 4-byte log page header):
//   0  u16 first parameter code: 0x0001, or 0xF001 when entries were lost since the last read
//   2  0, 12
//   4  u32 the log's size in bytes
//   8  u32 the byte count of the entries that follow
//   12 u32 0
//   16 the entries
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/board/RecordFields.h"

struct BoardDevice;
struct ScsiOutcome;

inline constexpr uint16_t kEventConfiguration = 0x100F;  // data byte 4 bit 0: 1 start, 0 end
inline constexpr uint16_t kEventDeviceState =
    0x300C;  // a disk's status changed, or it came or went
inline constexpr uint16_t kEventBatteryWriteBack = 0x4044;

struct BoardEvent {
    uint16_t code = 0;
    std::vector<uint8_t> data;  // at most 255 bytes
};

struct BoardEventLog {
    static constexpr uint32_t kDefaultSize = 4096;
    // The most one read of the log can carry (its allocation length is 16 bits).
    static constexpr uint32_t kMaxHeldBytes = 65535 - 20;

    uint32_t size = kDefaultSize;  // what the host is told; 0 keeps no entries
    bool overflowed = false;       // entries were lost since the last read
    std::deque<BoardEvent> entries;
    uint64_t appended = 0;  // entries appended by this board's run; not saved

    uint32_t PendingBytes() const;
};

// Appends an entry, dropping the oldest ones that no longer fit.
void AppendBoardEvent(BoardEventLog& log, uint16_t code, std::vector<uint8_t> data);
// A configuration entry of the array `tag` for `action` (the array page's action code).
void AppendConfigurationEvent(BoardEventLog& log, uint32_t tag, bool start, uint8_t action);
// A device entry: the disk at its address now has `status` (data byte 6), and has gone when
// `gone` (data byte 7 is 1; 0 for a disk that answers).
void AppendDeviceEvent(BoardEventLog& log, const BoardDevice& disk, uint8_t status,
                       bool gone = false);
// A disk that came, went or was replaced changes the device map, which a host reads again only
// when a configuration activity ends: the device entry, then a configuration entry that ends.
void AppendDeviceMapEvents(BoardEventLog& log, const BoardDevice& disk, uint8_t status,
                           bool gone = false);

// Whether the CDB is a LOG SENSE of page 0x34 that waits for an event (control bit 7).
bool IsEventWait(const uint8_t* cdb, uint32_t cdbLength);

// Answers LOG SENSE page 0x34 (`cdb` of 10 bytes). A consuming read after an overflow is a check
// condition that still carries its data (outcome.dataWithError).
void LogSenseEvents(BoardEventLog& log, const uint8_t* cdb, ScsiOutcome& outcome);

// The state-file records of the log: "log size=... overflow=..." and one "event code=...
// data=..." a line, oldest first.
bool ReadEventLogRecord(const std::string& keyword, const RecordFieldMap& fields,
                        BoardEventLog& log, std::string& error);
std::string FormatEventLog(const BoardEventLog& log);
