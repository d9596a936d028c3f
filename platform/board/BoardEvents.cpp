/*
 * Keeps a queue of board events within a byte budget and serves it to the host as a log page. The
 * helpers that build configuration and device payloads go through AppendBoardEvent, which drops
 * the oldest entries for room and raises the overflow flag. LogSenseEvents turns that same queue
 * into a reply, and a consuming read removes what it returned and lowers the flag. The state-file
 * functions carry the size, the flag and the entries across runs.
 */
#include "platform/board/BoardEvents.h"

#include <algorithm>
#include <sstream>

#include "platform/board/BoardModel.h"
#include "platform/board/BoardScsi.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/EventWaitRequest.h"

namespace {

using namespace vendor_page;

constexpr uint8_t kSenseRecoveredError = 0x01;
constexpr uint8_t kAscLogException = 0x5B;
constexpr uint8_t kAscqLogCounterAtMaximum = 0x02;
// An entry states its data length in one byte, so 255 is the largest count it can express.
constexpr size_t kMaxEventData = 255;

// Two code bytes, a zero and a length byte precede the data, so 8 data bytes make an entry of 12.
// This must match the layout LogSenseEvents writes, or its byte counts go wrong.
uint32_t EntryBytes(const BoardEvent& e) {
    return 4 + static_cast<uint32_t>(e.data.size());
}

}  // namespace

uint32_t BoardEventLog::PendingBytes() const {
    uint32_t total = 0;
    for (const BoardEvent& e : entries) {
        total += EntryBytes(e);
    }
    return total;
}

void AppendBoardEvent(BoardEventLog& log, uint16_t code, std::vector<uint8_t> data) {
    // Longer data is cut, not refused; the tail is lost.
    data.resize(std::min(data.size(), kMaxEventData));
    BoardEvent event{code, std::move(data)};
    // Capping the room at what one read can carry lets a single read with the largest allocation
    // return a full log, whatever size the host is told.
    uint32_t room = std::min(log.size, BoardEventLog::kMaxHeldBytes);
    uint32_t pending = log.PendingBytes();
    // With a size of 40 and three 12-byte entries held, a fourth makes 48, so one entry goes and
    // 36 bytes remain.
    while (!log.entries.empty() && pending + EntryBytes(event) > room) {
        pending -= EntryBytes(log.entries.front());
        log.entries.pop_front();
        log.overflowed = true;
    }
    ++log.appended;  // a waiter learns of it even when it did not fit
    // True here only when the loop has emptied the log and the event alone is too big, such as 12
    // bytes for a size of 0.
    if (EntryBytes(event) > room) {
        log.overflowed = true;
        return;
    }
    log.entries.push_back(std::move(event));
}

void AppendConfigurationEvent(BoardEventLog& log, uint32_t tag, bool start, uint8_t action) {
    // Bytes 0-3 hold the tag, byte 4 the start bit, byte 5 the action; the last two stay 0.
    std::vector<uint8_t> data(8, 0);
    PutBigEndian32(data.data(), tag);
    data[4] = start ? 0x01 : 0x00;
    data[5] = action;
    AppendBoardEvent(log, vendor_page::kEventConfiguration, std::move(data));
}

void AppendDeviceEvent(BoardEventLog& log, const BoardDevice& disk, uint8_t status, bool gone) {
    std::vector<uint8_t> data(8, 0);
    // The channel takes the top three bits and the target the low five: channel 2, target 5 gives
    // 0x45.
    data[4] = static_cast<uint8_t>(disk.channel << 5 | (disk.target & 0x1F));
    data[5] = disk.lun;
    data[6] = status;
    data[7] = gone ? 1 : 0;
    AppendBoardEvent(log, vendor_page::kEventDeviceState, std::move(data));
}

void AppendDeviceMapEvents(BoardEventLog& log, const BoardDevice& disk, uint8_t status, bool gone) {
    AppendDeviceEvent(log, disk, status, gone);
    AppendConfigurationEvent(log, 0, false, 0);
}

bool IsEventWait(const uint8_t* cdb, uint32_t cdbLength) {
    // One definition for the board and for the pass-through, which leaves these waits unbounded.
    return IsEventWaitCdb(cdb, cdbLength);
}

// The CDB chooses between three reads: a sizing request gets the byte total without entries, a
// plain read gets entries and leaves the log alone, and a consuming read also removes them. It
// answers at once with what the log holds; waiting is left to the caller.
void LogSenseEvents(BoardEventLog& log, const uint8_t* cdb, ScsiOutcome& outcome) {
    bool sizing = (cdb[1] & 0x01) != 0;
    // Sizing wins over the control bit, so a sizing request cannot remove entries.
    bool consume = !sizing && (cdb[9] & kLogControlRead) != 0;
    uint32_t allocation = GetBigEndian16(cdb + 7);
    // The comparison keeps the unsigned subtraction from wrapping on a small allocation. An
    // allocation of 44 leaves 24 bytes after the 20 of headers, enough for two 12-byte entries.
    uint32_t room = allocation > kLogHeaderBytes + kEventLogHeadBytes
                        ? allocation - kLogHeaderBytes - kEventLogHeadBytes
                        : 0;
    // Whole entries only, as many as the host made room for.
    size_t taken = 0;
    uint32_t bytes = 0;
    if (sizing) {
        bytes = log.PendingBytes();
    } else {
        // Stops at the first entry that does not fit, even if a later one would, so the entries
        // taken are a run from the front that can be erased as one range.
        while (taken < log.entries.size() && bytes + EntryBytes(log.entries[taken]) <= room) {
            bytes += EntryBytes(log.entries[taken]);
            ++taken;
        }
    }
    // A sizing request does not report a loss; the flag stays up for the read that follows. A
    // plain read reports it but does not lower it.
    bool lost = !sizing && log.overflowed;
    std::vector<uint8_t> page(kLogHeaderBytes + kEventLogHeadBytes, 0);
    page[0] = kEventLog;
    PutBigEndian16(page.data() + 4, lost ? kEventEntriesLost : kEventEntries);
    // Counts the head bytes after its first four, 16 - 4 = 12; the entries are not included.
    page[7] = kEventLogHeadBytes - 4;
    PutBigEndian32(page.data() + 8, log.size);
    PutBigEndian32(page.data() + 12, bytes);
    for (size_t i = 0; i < taken; ++i) {
        const BoardEvent& e = log.entries[i];
        page.push_back(static_cast<uint8_t>(e.code >> 8));
        page.push_back(static_cast<uint8_t>(e.code));
        page.push_back(0);
        page.push_back(static_cast<uint8_t>(e.data.size()));
        page.insert(page.end(), e.data.begin(), e.data.end());
    }
    // Filled in last, when the page has its final length. The room limit keeps the whole page
    // within 65535 bytes, so the cast loses nothing.
    PutBigEndian16(page.data() + 2, static_cast<uint16_t>(page.size() - kLogHeaderBytes));
    if (consume) {
        // Must follow the loop that copies the entries into the page, as that loop reads them from
        // the log.
        log.entries.erase(log.entries.begin(), log.entries.begin() + static_cast<long>(taken));
        if (lost) {
            // The host hears of the loss once: the entries come back with a failed status.
            log.overflowed = false;
            SetCheckCondition(outcome, kSenseRecoveredError, kAscLogException,
                              kAscqLogCounterAtMaximum);
            outcome.dataWithError = true;
        }
        // A consuming read that took nothing and cleared no flag has not altered the log.
        outcome.changed = taken > 0 || lost;
    }
    outcome.data = std::move(page);
}

// Any keyword other than "log" is read as an event, so the caller has to pass only these two kinds
// of record.
bool ReadEventLogRecord(const std::string& keyword, const RecordFieldMap& fields,
                        BoardEventLog& log, std::string& error) {
    CRecordFields r(fields, error);
    if (keyword == "log") {
        return r.Number("size", log.size, 0, UINT32_MAX) && r.Flag("overflow", log.overflowed) &&
               r.Done();
    }
    BoardEvent event;
    std::string hex;
    if (!r.Require({"code"}, "an event") || !r.Number("code", event.code, 1, 0xFFFF) ||
        !r.Text("data", hex, 2 * kMaxEventData) || !r.Done()) {
        return false;
    }
    if (hex.size() % 2 != 0 || !ParseHexBytes(hex, event.data)) {
        error = "event data must be an even count of hex digits";
        return false;
    }
    // An entry takes at least 4 bytes, so 65515 / 4 = 16378 entries is the most that could ever
    // fit.
    if (log.entries.size() >= BoardEventLog::kMaxHeldBytes / 4) {
        error = "more events than a log holds";
        return false;
    }
    log.entries.push_back(std::move(event));
    return true;
}

// The log record comes first and the events follow from the front of the queue; since reading
// appends at the back, the order survives a save and a load.
std::string FormatEventLog(const BoardEventLog& log) {
    std::ostringstream out;
    out << "log size=" << log.size << " overflow=" << (log.overflowed ? "yes" : "no") << "\n";
    for (const BoardEvent& e : log.entries) {
        out << "event code=" << RecordHex(e.code)
            << " data=" << FormatHexBytes(e.data.data(), e.data.size()) << "\n";
    }
    return out.str();
}
