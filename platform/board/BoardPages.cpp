/*
 * Keeps the arrays, disk states and controller settings of the simulated board, both as text
 * records and behind the SCSI commands that read and change them. Records are taken in one at a
 * time in file order, an array before its members, and are written back in that same order; the
 * check for loops among arrays makes sense only once all of them are in. A command first brings
 * the board up to the current time, then goes to the array handlers and, if they decline it, to
 * the controller handlers. A refused command is rolled back to the state just after that settling,
 * and a change raises the model's change indicator.
 */
#include "platform/board/BoardPages.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>

#include "platform/board/BoardModel.h"
#include "platform/board/BoardPageCommands.h"
#include "platform/board/BoardScsi.h"
#include "platform/board/RecordFields.h"
#include "platform/passthrough/ByteOrder.h"

namespace {

constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kLogSense = 0x4D;
constexpr uint8_t kVendor = 0x0E;
constexpr uint16_t kMaxTid = 0xFFF;
// Also bounds the `silenced` field below, which is a count of arrays.
constexpr size_t kMaxArrays = 256;

const char* YesNo(bool v) {
    return v ? "yes" : "no";
}

// Both checks come before the copy, so a bad text leaves the image untouched. The 256 digits must
// be there in full; a shorter image is refused, not padded.
bool ReadNvramHex(const std::string& hex, BoardPages& pages, std::string& error) {
    std::vector<uint8_t> bytes;
    if (hex.size() != 2 * BoardPages::kNvramBytes) {
        error = "nvram must be " + std::to_string(2 * BoardPages::kNvramBytes) + " hex digits";
        return false;
    }
    if (!ParseHexBytes(hex, bytes)) {
        error = "nvram holds a character that is not a hex digit";
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), pages.nvram.begin());
    return true;
}

}  // namespace

// Sealing comes last because the checksum covers the bytes set here. They add up to 1 + 3 * (7 + 5
// + 1) = 40, so the last byte has to be 216 for the sum to wrap to 0. Any later write to the image
// needs a new seal.
BoardPages::BoardPages() {
    nvram[0x31] = 0x01;  // explicit JBOD mode, alarm enabled
    for (uint32_t c = 0; c < 3; ++c) {
        nvram[8 + c] = 7;     // the board's own SCSI id on the channel
        nvram[11 + c] = 5;    // 40 MHz
        nvram[0x25 + c] = 1;  // termination enabled
    }
    board_pages::SealNvram(*this);
}

// The pointer leads into the `arrays` vector, so adding or removing an array can leave it
// dangling. Look the array up again after such a change.
BoardArray* BoardPages::FindArray(uint16_t tid) {
    auto it = std::find_if(arrays.begin(), arrays.end(),
                           [tid](const BoardArray& a) { return a.tid == tid; });
    return it == arrays.end() ? nullptr : &*it;
}

const BoardArray* BoardPages::FindArray(uint16_t tid) const {
    // The cast is harmless: the other overload only searches, and the result becomes const again
    // on return.
    return const_cast<BoardPages*>(this)->FindArray(tid);
}

bool IsBoardPagesRecord(const std::string& keyword) {
    return keyword == "array" || keyword == "member" || keyword == "disk" ||
           keyword == "controller" || keyword == "log" || keyword == "event" ||
           keyword == "battery";
}

// Each record is one chain of checks that stops at the first failure. Arrays, members and disks
// are built in a local and stored only when the whole record is good. The controller record writes
// straight into `pages`, so a failure halfway leaves the earlier fields changed; a caller that
// needs all or nothing must read into a copy.
bool ReadBoardPagesRecord(const std::string& keyword, const RecordFieldMap& fields,
                          BoardPages& pages, std::string& error) {
    CRecordFields r(fields, error);
    if (keyword == "array") {
        if (pages.arrays.size() >= kMaxArrays) {
            error = "more than " + std::to_string(kMaxArrays) + " arrays";
            return false;
        }
        BoardArray a;
        if (!r.Require({"tid", "tag", "type"}, "an array") || !r.Number("tid", a.tid, 1, kMaxTid) ||
            !r.Number("tag", a.tag, 1, UINT32_MAX) || !r.Number("type", a.type, 0, 0xFF) ||
            !r.Number("channel", a.channel, 0, 0xFF) || !r.Number("target", a.target, 0, 0xFF) ||
            !r.Number("lun", a.lun, 0, 0xFF) || !r.Number("capacity", a.capacity, 0, UINT32_MAX) ||
            !r.Number("block-size", a.blockSize, 1, 0xFFFF) ||
            !r.Number("options", a.options, 0, 0xFF) || !r.Number("rate", a.rebuildRate, 0, 100) ||
            !r.Number("parameter", a.parameter, 0, 0xFFFF) ||
            !r.Number("user", a.userTid, 0, kMaxTid) || !r.Flag("rcd", a.readCacheDisabled) ||
            !r.Flag("wce", a.writeCache) || !r.Number("operation", a.operation, 0, 0xFF) ||
            !r.Number("started", a.operationStart, 0, INT64_MAX) ||
            !r.Number("done", a.operationDone, 0, UINT32_MAX) || !r.Done()) {
            return false;
        }
        // Lookups return the first match, so a second array with this TID could never be reached.
        if (pages.FindArray(a.tid) != nullptr) {
            error = "two arrays with TID " + RecordHex(a.tid);
            return false;
        }
        pages.arrays.push_back(a);
        return true;
    }
    if (keyword == "member") {
        uint16_t owner = 0;
        BoardArrayMember m;
        if (!r.Require({"array", "tid"}, "a member") || !r.Number("array", owner, 1, kMaxTid) ||
            !r.Number("tid", m.tid, 1, kMaxTid) || !r.Number("tag", m.tag, 0, UINT32_MAX) ||
            !r.Number("capacity", m.capacity, 0, UINT32_MAX) ||
            !r.Number("stripe", m.stripe, 0, 0xFFFF) || !r.Done()) {
            return false;
        }
        BoardArray* array = pages.FindArray(owner);
        if (array == nullptr) {
            error = "a member of an array not given before it";
            return false;
        }
        // The 255th member is still taken, the 256th refused.
        if (array->members.size() >= 255) {
            error = "an array holds at most 255 members";
            return false;
        }
        array->members.push_back(m);
        return true;
    }
    if (keyword == "disk") {
        uint16_t tid = 0;
        BoardDiskState d;
        if (!r.Require({"tid"}, "a disk") || !r.Number("tid", tid, 1, kMaxTid) ||
            !r.Number("status", d.status, 0, 0x0F) ||
            !r.Number("tag", d.memberTag, 0, UINT32_MAX) || !r.Flag("host-owned", d.hostOwned) ||
            !r.Number("led", d.led, 0, 1) || !r.Flag("flashing", d.ledFlashing) || !r.Done()) {
            return false;
        }
        // A second record for the same disk replaces the first, where a second array with one TID
        // is an error.
        pages.disks[tid] = d;
        return true;
    }
    if (keyword == "controller") {
        std::string nvram;
        // The offset is in seconds and may be negative. At the limit of 2^40 it still fits 64 bits
        // easily when turned into milliseconds.
        if (!r.SignedNumber("clock-offset", pages.clockOffset, -(int64_t{1} << 40),
                            int64_t{1} << 40) ||
            !r.Number("silenced", pages.silencedAlarms, 0, kMaxArrays) ||
            !r.Number("battery", pages.battery, 0, 0xFFFF) ||
            !r.Number("cache", pages.cacheModules, 0, UINT32_MAX) ||
            !r.Number("cache-size", pages.cacheMegabytes, 0, UINT32_MAX) ||
            !r.Number("rate", pages.operationRate, 1, UINT32_MAX) ||
            !r.Text("label", pages.label, 32) ||
            !r.Text("nvram", nvram, 2 * BoardPages::kNvramBytes) || !r.Done()) {
            return false;
        }
        // Without an nvram text the image already in `pages` stays, which for a fresh object is
        // the constructor's.
        return nvram.empty() || ReadNvramHex(nvram, pages, error);
    }
    if (keyword == "log" || keyword == "event") {
        return ReadEventLogRecord(keyword, fields, pages.log, error);
    }
    if (keyword == "battery") {
        return ReadBatteryRecord(fields, pages.backupBattery, error);
    }
    error = "unknown record " + keyword;
    return false;
}

// Walks both kinds of link, since an array's members and its user come from separate fields and
// nothing in the reader makes them agree. It has to wait for the last record, because a member may
// name an array that is given later.
bool CheckArrayTree(const BoardPages& pages, std::string& error) {
    enum class Mark { kOnPath, kDone };
    std::map<uint16_t, Mark> marks;
    // Depth first through the member arrays; meeting an array still on the path is a loop.
    std::function<bool(const BoardArray&)> loops = [&](const BoardArray& a) {
        // The map iterator stays valid while the recursion inserts more marks, so it can still be
        // used after the loop below.
        auto [mark, fresh] = marks.emplace(a.tid, Mark::kOnPath);
        if (!fresh) {
            // With 0x100 holding 0x101 and 0x101 holding 0x100, the second visit to 0x100 finds it
            // on the path: a loop. An array already done was merely reached by another way and is
            // no loop.
            return mark->second == Mark::kOnPath;
        }
        for (const BoardArrayMember& m : a.members) {
            // A TID that is no array, such as a disk's wrapper not listed among them, is a leaf
            // and ends the descent.
            const BoardArray* inner = pages.FindArray(m.tid);
            if (inner != nullptr && loops(*inner)) {
                return true;
            }
        }
        mark->second = Mark::kDone;
        return false;
    };
    for (const BoardArray& a : pages.arrays) {
        if (loops(a)) {
            error = "array " + RecordHex(a.tid) + " is a member of itself";
            return false;
        }
        // Each array has one user, so a chain longer than the arrays goes round.
        size_t steps = 0;
        for (const BoardArray* user = pages.FindArray(a.userTid); user != nullptr;
             user = pages.FindArray(user->userTid)) {
            // Two arrays that use each other pass steps 1 and 2 and fail at step 3. A chain
            // without a loop ends before that, at a user that is no array.
            if (++steps > pages.arrays.size()) {
                error = "array " + RecordHex(a.tid) + " is used by itself";
                return false;
            }
        }
    }
    return true;
}

// A spare's `madeAt` is not written, so it is 0 after a reload.
std::string FormatBoardPages(const BoardPages& pages) {
    std::ostringstream out;
    out << "controller clock-offset=" << pages.clockOffset << " silenced=" << pages.silencedAlarms
        << " battery=" << RecordHex(pages.battery) << " cache=" << RecordHex(pages.cacheModules)
        << " cache-size=" << pages.cacheMegabytes << " rate=" << pages.operationRate
        << " label=" << QuoteRecordText(pages.label)
        << " nvram=" << FormatHexBytes(pages.nvram.data(), pages.nvram.size()) << "\n";
    out << FormatBattery(pages.backupBattery);
    for (const auto& [tid, d] : pages.disks) {
        // The `unsigned` casts make the stream print numbers; a uint8_t would go out as a
        // character.
        out << "disk tid=" << RecordHex(tid) << " status=" << unsigned{d.status}
            << " tag=" << RecordHex(d.memberTag) << " host-owned=" << YesNo(d.hostOwned)
            << " led=" << unsigned{d.led} << " flashing=" << YesNo(d.ledFlashing) << "\n";
    }
    for (const BoardArray& a : pages.arrays) {
        out << "array tid=" << RecordHex(a.tid) << " tag=" << RecordHex(a.tag)
            << " type=" << unsigned{a.type} << " channel=" << unsigned{a.channel}
            << " target=" << unsigned{a.target} << " lun=" << unsigned{a.lun}
            << " capacity=" << a.capacity << " block-size=" << a.blockSize
            << " options=" << RecordHex(a.options) << " rate=" << unsigned{a.rebuildRate}
            << " parameter=" << a.parameter << " user=" << RecordHex(a.userTid)
            << " rcd=" << YesNo(a.readCacheDisabled) << " wce=" << YesNo(a.writeCache)
            << " operation=" << RecordHex(a.operation) << " started=" << a.operationStart
            << " done=" << a.operationDone << "\n";
        for (const BoardArrayMember& m : a.members) {
            // The array's TID is repeated on each member line, as the reader finds the owner by it
            // and not by position.
            out << "member array=" << RecordHex(a.tid) << " tid=" << RecordHex(m.tid)
                << " tag=" << RecordHex(m.tag) << " capacity=" << m.capacity
                << " stripe=" << m.stripe << "\n";
        }
    }
    out << FormatEventLog(pages.log);
    return out.str();
}

// Use by an array wins over the host's. Wrapper 0x21 listed in array 0x100 gives 0x100 even if the
// disk is marked as host-owned; listed nowhere it gives 1 or 0 by that mark. A disk without a
// state entry counts as free.
uint16_t WrapperUserTid(const BoardModel& model, uint16_t diskTid, uint16_t wrapperTid) {
    for (const BoardArray& a : model.pages.arrays) {
        for (const BoardArrayMember& m : a.members) {
            if (m.tid == wrapperTid) {
                return a.tid;
            }
        }
    }
    auto it = model.pages.disks.find(diskTid);
    return it != model.pages.disks.end() && it->second.hostOwned ? 1 : 0;
}

bool IsArrayTid(const BoardModel& model, uint16_t tid) {
    return model.pages.FindArray(tid) != nullptr;
}

// Channel 1, target 9, lun 2 gives 00 00 01 00 09 00 00 00 00 02 and six zero bytes. An unknown
// TID gives an empty group.
std::vector<uint8_t> ArrayAddressGroup(const BoardModel& model, uint16_t tid) {
    const BoardArray* a = model.pages.FindArray(tid);
    if (a == nullptr) {
        return {};
    }
    std::vector<uint8_t> group(16, 0);
    group[0] = 0x00;  // seen by the host as a disk
    PutLittleEndian16(group.data() + 2, a->channel);
    PutLittleEndian32(group.data() + 4, a->target);
    group[9] = a->lun;
    return group;
}

// An array claims every command, even ones it can't serve, so that RunPageCommand is what refuses
// them. For other TIDs the opcode and CDB length decide, and LOG SENSE counts only at TID 0.
bool IsPageCommand(const BoardModel& model, uint16_t tid, const uint8_t* cdb, uint32_t cdbLength) {
    if (IsArrayTid(model, tid)) {
        return true;
    }
    uint8_t opcode = cdbLength > 0 ? cdb[0] : 0;
    return ((opcode == kModeSense10 || opcode == kModeSelect10) && cdbLength >= 10) ||
           (opcode == kLogSense && cdbLength >= 10 && tid == 0) ||
           (opcode == kVendor && cdbLength >= 6);
}

bool SettleBoard(BoardModel& model, int64_t now) {
    // Two separate calls, because joining them with || would skip the battery whenever an
    // operation had changed something.
    bool operations = board_pages::SettleOperations(model, now);
    bool battery = SettleBattery(model.pages.backupBattery, model.pages.log, now);
    return operations || battery;
}

bool IsReadingPageCommand(const uint8_t* cdb, uint32_t cdbLength) {
    // LOG SENSE is not counted as reading: its handler takes the model as non-const, while the
    // MODE SENSE handlers can't change it.
    return cdbLength > 0 && cdb[0] == kModeSense10;
}

ScsiOutcome RunPageCommand(BoardModel& model, uint16_t tid, const uint8_t* cdb, uint32_t cdbLength,
                           const std::vector<uint8_t>& dataOut, int64_t now) {
    using namespace board_pages;
    ScsiOutcome outcome;
    uint8_t opcode = cdbLength > 0 ? cdb[0] : 0;
    if (!IsPageCommand(model, tid, cdb, cdbLength) || opcode == 0 ||
        (opcode != kModeSense10 && opcode != kModeSelect10 && opcode != kLogSense &&
         opcode != kVendor)) {
        Refuse(outcome, kAscInvalidOpcode);  // an array answers nothing else
        return outcome;
    }
    // Settled before the copy is taken, so undoing a refused command does not undo what the
    // passing of time has done.
    bool settled = SettleBoard(model, now);
    // What a refused command is undone to; a read has nothing to undo, and most commands are
    // reads of pages, for which copying the whole board would be most of the work.
    std::optional<BoardModel> before;
    if (!IsReadingPageCommand(cdb, cdbLength)) {
        before.emplace(model);
    }
    bool handled = false;
    if (opcode == kModeSense10) {
        // The top two bits of this byte are the page control field: 0x6A asks for page 0x2A.
        uint8_t page = cdb[2] & 0x3F;
        handled = ModeSenseArrays(model, tid, page, now, outcome) ||
                  ModeSenseController(model, tid, page, now, outcome);
    } else if (opcode == kModeSelect10) {
        // The parameter list is as long as the CDB says, and no longer than what was sent.
        uint32_t listLength = GetBigEndian16(cdb + 7);
        // The smallest list is the 8-byte header plus the page's code and length bytes, so 10
        // passes and 9 is refused.
        if (listLength > dataOut.size() || listLength < kModeHeaderBytes + 2) {
            Refuse(outcome, kAscParameterListLength);
            // Marked as handled so that the general refusal below does not replace this more exact
            // sense code.
            handled = true;
        } else {
            const uint8_t* page = dataOut.data() + kModeHeaderBytes;
            uint32_t length = listLength - kModeHeaderBytes;
            handled = ModeSelectArrays(model, tid, page, length, now, outcome) ||
                      ModeSelectController(model, tid, page, length, now, outcome);
        }
    } else if (opcode == kLogSense) {
        handled = LogSenseController(model, tid, cdb, now, outcome);
    } else {
        handled = VendorCommand(model, tid, cdb[2], cdb[3], now, outcome);
    }
    if (!handled) {
        // Drops whatever the handlers may have put in the outcome before declining.
        outcome = ScsiOutcome{};
        Refuse(outcome, kAscInvalidFieldInCdb);
    }
    // An error that still carries data is not a refusal; its changes stay.
    if (outcome.status != 0 && !outcome.dataWithError) {
        if (before) {
            model = std::move(*before);  // a refused command changes nothing
        }
        outcome.changed = settled;
    } else {
        outcome.changed = outcome.changed || settled;
    }
    if (outcome.changed) {
        // Raised after the restore, which would otherwise bring back the old count, and once per
        // command however much has changed.
        ++model.changeIndicator;
    }
    return outcome;
}
