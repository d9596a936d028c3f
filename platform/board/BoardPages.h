// The board's RAID configuration and controller settings, and the vendor pages and commands
// through which the host reads and changes them: the array page 0x30 and the caching page 0x08 of
// each array, the device status table 0x2A, each disk's member tag 0x32, the controller
// information log page 0x33, the NVRAM image 0x2E, the clock 0x2F and the vendor commands.
//
// Everything here is part of the board's model (BoardModel::pages) and is saved with it, so
// arrays and settings survive a restart. Times are milliseconds since 1970 on the board's clock
// (BoardClock.h), handed in by the caller. Page lengths on a write come from the CDB's
// parameter-list length, never from a page's own length bytes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/board/BoardBattery.h"
#include "platform/board/BoardEvents.h"

struct BoardModel;
struct ScsiOutcome;

// One component of an array: a disk (through its wrapper array) or a member array.
struct BoardArrayMember {
    uint16_t tid = 0;  // the wrapper's TID, or the member array's
    uint32_t tag = 0;
    uint32_t capacity = 0;  // blocks used on this component
    uint16_t stripe = 0;    // blocks
};

struct BoardArray {
    uint16_t tid = 0;
    uint32_t tag = 0;
    uint8_t type = 0;  // RAID level 0, 1 or 5; 0xFE hot spare; 0xFF single-device array
    uint8_t channel = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint32_t capacity = 0;  // blocks
    uint16_t blockSize = 512;
    uint8_t options = 0;
    uint8_t rebuildRate = 0;
    uint16_t parameter = 0;
    uint16_t userTid = 0;  // 1 the host, 0 the IOP, or the array built over this one
    bool readCacheDisabled = false;
    bool writeCache = false;
    uint8_t operation = 0;       // the running action (0x88-0x8B), 0 for none
    int64_t operationStart = 0;  // milliseconds since 1970 from which `operationDone` grows
    uint64_t operationDone = 0;  // blocks done by operationStart
    // When the host made this hot spare (not saved). It stands by for a moment before it takes a
    // failed member's place, so that the host, which looks for the spare it has just made, finds
    // it.
    int64_t madeAt = 0;
    std::vector<BoardArrayMember> members;
};

// What the board keeps of one disk beyond its identity.
struct BoardDiskState {
    uint8_t status = 0;  // device status code: 0 good, 3 failed, 4 rebuilding
    uint32_t memberTag = 0;
    bool hostOwned = false;    // used by the host directly, not by an array
    uint8_t led = 0;           // the amber LED's steady state: 0 off, 1 on
    bool ledFlashing = false;  // flashing at the host's request
};

struct BoardPages {
    static constexpr uint32_t kNvramBytes = 128;
    static constexpr uint16_t kFirstArrayTid = 0x100;
    static constexpr uint32_t kDefaultOperationRate = 200000;

    std::vector<BoardArray> arrays;
    std::map<uint16_t, BoardDiskState> disks;  // by the disk's TID
    std::array<uint8_t, kNvramBytes> nvram{};
    int64_t clockOffset = 0;      // the controller's clock less the host's, in seconds
    uint32_t silencedAlarms = 0;  // degraded arrays when the alarm was last silenced
    uint16_t battery = 0x14;      // the battery information the board reports
    // Cache modules 0-3, one byte each from the high one: bit 6 valid, bits 0-5 the size code.
    uint32_t cacheModules = 0x44000000;
    uint32_t cacheMegabytes = 64;  // the cache memory, in MB
    std::string label = "Tarvo Board";
    // Blocks an operation (build, rebuild, verify) gets through per second.
    uint32_t operationRate = kDefaultOperationRate;
    BoardEventLog log;
    BoardBattery backupBattery;

    BoardPages();

    BoardArray* FindArray(uint16_t tid);
    const BoardArray* FindArray(uint16_t tid) const;
};

// Whether `keyword` names a record of the pages part of the model.
bool IsBoardPagesRecord(const std::string& keyword);

// Takes one record of the pages part (fields by key) into `pages`. False with a message for a
// malformed record.
bool ReadBoardPagesRecord(const std::string& keyword,
                          const std::map<std::string, std::string>& fields, BoardPages& pages,
                          std::string& error);

// Whether the arrays make a tree the board can walk: no array is, through its member arrays or
// through the arrays that use it, a part of itself. False with a message otherwise.
bool CheckArrayTree(const BoardPages& pages, std::string& error);

// The records of the pages part, one a line.
std::string FormatBoardPages(const BoardPages& pages);

// The UserTID of `wrapperTid`, the wrapper array of the disk `diskTid`: the array that uses the
// wrapper, 1 for a disk the host owns, else 0 (free).
uint16_t WrapperUserTid(const BoardModel& model, uint16_t diskTid, uint16_t wrapperTid);

// Whether `tid` is one of the board's arrays.
bool IsArrayTid(const BoardModel& model, uint16_t tid);

// The device address group (0x8000) of array `tid`: the address under which the host sees it.
std::vector<uint8_t> ArrayAddressGroup(const BoardModel& model, uint16_t tid);

// Whether `cdb` at `tid` is one this part answers: any command to an array, and the page and
// vendor commands.
bool IsPageCommand(const BoardModel& model, uint16_t tid, const uint8_t* cdb, uint32_t cdbLength);

// Whether a command IsPageCommand accepts only reads (a MODE SENSE): it changes nothing but
// what settling the board up to its time changes on the way.
bool IsReadingPageCommand(const uint8_t* cdb, uint32_t cdbLength);

// Runs a command IsPageCommand accepts. `dataOut` holds what the host sent; a refused command
// changes nothing.
ScsiOutcome RunPageCommand(BoardModel& model, uint16_t tid, const uint8_t* cdb, uint32_t cdbLength,
                           const std::vector<uint8_t>& dataOut, int64_t now);

// Brings everything that runs by the clock up to `now`: operations that end, members that went,
// spares that take over, the alarm and the battery. True when the model changed.
bool SettleBoard(BoardModel& model, int64_t now);
