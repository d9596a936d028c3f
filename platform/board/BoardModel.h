// What the simulated board is made of: its identity, its channels, the devices on them and its
// controller memory. The same text format serves as the board's configuration (what it is built
// from) and as its state file (what it has become), so one reader and one writer serve both.
//
// Format: one record a line, `#` starts a comment line, blank lines are skipped. A record is a
// keyword followed by key=value fields; a value is a bare word or a double-quoted text (with \"
// and \\ escapes) of printable characters. Numbers are decimal or 0x-prefixed hexadecimal.
//
//   board name="QX5711-AB" version="VX10" serial-format=2 serial="..." vendor="HALVEX"
//         product="..." revision="..." channels=4 change=0
//   device channel=0 target=1 lun=0 type=0 vendor="..." product="..." revision="..."
//          serial="..." blocks=8388608 block-size=512 present=yes started=yes
//          queue-depth=32 offset=16 width=16 rate=80000 tid=0x20 wrapper=0x21
//   memory item=3 offset=0x80 text="..."        (or hex=0123abcd...)
//   controller clock-offset=0 silenced=0 battery=0x14 cache=0x44000000 cache-size=64
//              rate=200000 label="..." nvram=...
//   battery present=yes status=0x1 hold-up=4320 write-through=0 predictive=0 thresholds=0
//           largest=7200 installed=0 calibration=0 phase=0 since=0 phase-seconds=60
//   disk tid=0x20 status=0 tag=0x0 host-owned=no led=0 flashing=no
//   array tid=0x100 tag=0x1 type=1 channel=0 target=9 lun=0 capacity=2048 block-size=512
//         options=0x0 rate=0 parameter=0 user=0x1 rcd=no wce=no operation=0x0 started=0 done=0
//   member array=0x100 tid=0x21 tag=0x1234 capacity=2048 stripe=0
//   log size=4096 overflow=no
//   event code=0x100f data=0000000101800000                  (oldest first)
//
// `battery` (controller) is the battery information code of the controller page (0x14, 0x15);
// `cache-size` the cache memory in MB; `rate` the blocks an operation gets through a second;
// `installed` the battery's install time in seconds since 1970; `started`/`done` the moment
// (milliseconds since 1970) up to which an operation has done `done` blocks.
//
// Every field but a device's channel, target and lun has a default (an array needs its tid, tag
// and type, a member its array, which comes before it, and tid, a disk its tid). Devices without
// tids get the lowest free ones. The board record, when present, comes first. Arrays and devices
// share one TID space, and no array may be a member or a user of itself.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/board/BoardPages.h"

struct BoardIdentity {
    std::string name = "QX5711-AB";  // DDM module name, up to 24 characters
    std::string version = "VX10";    // DDM module version (firmware revision), up to 8
    uint8_t serialFormat = 2;
    std::string serial = "TB1000000001";  // DDM serial number, up to 12
    std::string vendor = "HALVEX";        // INQUIRY of the board, up to 8
    std::string product = "Tarvo RAID";   // up to 16
    std::string revision = "VX10";        // up to 4
};

struct BoardDevice {
    uint8_t channel = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint8_t type = 0;  // SCSI peripheral device type: 0 disk, 1 tape, 5 CD-ROM, ...
    std::string vendor = "HALVEX";
    std::string product = "HD-9100";
    std::string revision = "0001";
    std::string serial;   // unit serial number, up to 64 characters
    uint64_t blocks = 0;  // capacity in blocks (disks)
    uint32_t blockSize = 512;
    bool present = true;  // false once pulled: the device answers nothing
    bool started = true;  // false while stopped: READ CAPACITY answers not ready
    uint32_t queueDepth = 32;
    uint8_t syncOffset = 16;
    uint8_t dataWidth = 16;
    uint32_t syncRate = 80000;
    uint16_t tid = 0;         // the device's TID
    uint16_t wrapperTid = 0;  // the TID of the single-device array that wraps it
};

struct BoardModel {
    static constexpr uint32_t kMaxChannels = 4;
    static constexpr uint32_t kMaxTargets = 16;
    static constexpr uint32_t kMaxLuns = 8;
    static constexpr uint32_t kMaxDevices = 1024;
    static constexpr uint32_t kMemoryItems = 4;
    static constexpr uint32_t kMemoryItemBytes = 4096;
    static constexpr uint16_t kFirstDeviceTid = 0x020;
    static constexpr uint16_t kChannelTidBase = 0x008;

    BoardIdentity identity;
    uint32_t channels = 4;
    uint32_t changeIndicator = 0;  // raised on every change of the configuration
    std::vector<BoardDevice> devices;
    std::array<std::vector<uint8_t>, kMemoryItems> memory;
    BoardPages pages;  // arrays, disk states and controller settings

    BoardModel();

    // The device at an address, or none.
    BoardDevice* FindDevice(uint8_t channel, uint8_t target, uint8_t lun);
    const BoardDevice* FindDevice(uint8_t channel, uint8_t target, uint8_t lun) const;
    // The device whose own TID (not its wrapper's) is `tid`, or none.
    BoardDevice* FindDeviceByTid(uint16_t tid);
    const BoardDevice* FindDeviceByTid(uint16_t tid) const;
};

// Splits one record line into its keyword and fields. False with a message when malformed.
bool SplitBoardRecord(const std::string& line, std::string& keyword,
                      std::map<std::string, std::string>& fields, std::string& error);

// Reads `text` into `model`. On an error answers false with a message naming the line, and leaves
// `model` unchanged.
bool ParseBoardModel(const std::string& text, BoardModel& model, std::string& error);

// Writes `model` in the format above; ParseBoardModel reads it back to an equal model.
std::string FormatBoardModel(const BoardModel& model);

// The built-in board: four channels, six disks and a tape, the BIOS signature and the serial text
// in controller memory, a battery fitted on 1 January 2025.
BoardModel DefaultBoardModel();

// Parses "c:t:l". False when malformed or out of range.
bool ParseDeviceAddress(const std::string& text, uint8_t& channel, uint8_t& target, uint8_t& lun);
