// The battery of the board's write cache: the battery page 0x3A (MODE SENSE and SELECT at TID 0,
// 90 bytes) and the calibration that vendor action 0x21 starts and the board's clock carries
// through its phases.
//
// Page 0x3A, offsets from the page code byte, big-endian: 2 status code, 0x0E hold-up value,
// 0x18 write-through threshold (minutes), 0x1A predictive-failure threshold (minutes), 0x1F bit 0
// write-through on and bit 1 predictive-failure on, 0x20 the largest threshold (seconds), 0x26
// the install time (seconds since 1970 on the controller's clock). A write changes only the two
// thresholds and their bits.
//
// An initial calibration runs 0x8002 (charge), 0x8003 (discharge), 0x8102 (charge again), then
// 1; a maintenance one 0x4002 (discharge), 0x4003 (charge), then 1. Each phase lasts
// `phaseSeconds`; entering a discharge appends a 0x4044 entry that switches write back off
// (data bytes 4, 5 = 1, 0), entering the charge after it one that switches it on again (0, 1).
#pragma once

#include <cstdint>
#include <string>

#include "platform/board/RecordFields.h"
#include "platform/passthrough/VendorPages.h"

struct BoardEventLog;
struct ScsiOutcome;

struct BoardBattery {
    static constexpr uint32_t kPageBytes = vendor_page::kBatteryPageBytes;

    bool present = true;
    uint16_t status = 1;  // good
    uint16_t holdUp = 4320;
    uint16_t writeThrough = 0;  // minutes
    uint16_t predictive = 0;    // minutes
    uint8_t thresholds = 0;     // bit 0 write-through on, bit 1 predictive failure on
    uint16_t largest = 7200;    // seconds
    uint32_t installed = 0;     // 0: not known
    uint8_t calibration = 0;    // 0 none, 1 initial, 2 maintenance
    uint8_t phase = 0;          // the running phase, from 0
    int64_t phaseStart = 0;     // milliseconds since 1970
    uint32_t phaseSeconds = 60;
};

// MODE SENSE page 0x3A; refused without a battery.
void ModeSenseBattery(const BoardBattery& battery, ScsiOutcome& outcome);
// MODE SELECT page 0x3A (`length` bytes from the page code); refuses a page of another length and
// a threshold that is switched on above the largest one.
void ModeSelectBattery(BoardBattery& battery, const uint8_t* page, uint32_t length,
                       ScsiOutcome& outcome);
// Vendor action 0x21: parameter 1 maintenance, else initial. Refused without a battery or while
// a calibration runs.
void StartCalibration(BoardBattery& battery, BoardEventLog& log, uint8_t parameter, int64_t now,
                      ScsiOutcome& outcome);
// Moves a calibration on to where `now` has taken it. True when anything changed.
bool SettleBattery(BoardBattery& battery, BoardEventLog& log, int64_t now);

// The "battery" record of the state file.
bool ReadBatteryRecord(const RecordFieldMap& fields, BoardBattery& battery, std::string& error);
std::string FormatBattery(const BoardBattery& battery);
