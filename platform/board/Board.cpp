/*
 * Simulates an I2O storage board in memory and answers the miniport pass-through buffers a host
 * would send to its driver. Control checks the buffer header, HandleMessage decodes the frame
 * inside it, and one of the Answer methods writes a reply back into the same buffer, unless an
 * injected fault takes over. One mutex guards the model, the faults, the request log and the event
 * latches; methods ending in Locked, and the message handlers, expect it to be held already. A
 * change is made on the live model, saved to the state file, and taken back from a copy when
 * saving fails. A host waiting for events blocks inside its own call with the mutex released, and
 * a saved change, an ending command or Stop wakes it.
 */
#include "platform/board/Board.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <type_traits>

#include <unistd.h>

#include "platform/board/BoardPageCommands.h"
#include "platform/board/BoardScsi.h"
#include "platform/board/RecordFields.h"
#include "platform/board/StateFile.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/I2OFrame.h"
#include "platform/passthrough/MiniportBuffer.h"

namespace {

// The least frame that gets decoded. A shorter one is answered with a failure, and a
// scatter-gather list may not begin within these bytes.
constexpr uint32_t kMinimumMessageBytes = 16;
// All twelve bits of the user field set: the entry has no user.
constexpr uint16_t kUnclaimedTid = 0xFFF;
constexpr uint8_t kBlockStatusNoSuchGroup = 0x03;
constexpr uint32_t kLctVersion = 1;

// Fills a fixed-width field: longer text is cut, shorter text is padded with zeros. Text that
// fills the width has no terminating zero, so a 30-character name in a 24-byte field keeps its
// first 24 characters and nothing marks the end.
void PutText(uint8_t* out, const std::string& text, size_t width) {
    std::memset(out, 0, width);
    std::memcpy(out, text.data(), std::min(text.size(), width));
}

// One LCT entry of nine words.
void PutLctEntry(uint8_t* entry, uint16_t tid, uint32_t i2oClass, uint16_t userTid,
                 uint16_t parentTid) {
    // The words not written below have to read as zero.
    std::memset(entry, 0, i2o::kLctEntryBytes);
    // Entry size in words in the low half, TID from bit 16 up: nine words and TID 0x205 give
    // 0x02050009.
    PutLittleEndian32(entry, i2o::kLctEntryWords | static_cast<uint32_t>(tid) << 16);
    PutLittleEndian32(entry + 12, i2oClass);  // version 0, organization 0
    // The user TID takes the low twelve bits and the parent the next twelve: user 0xFFF under
    // parent 0x010 gives 0x00010FFF. A user TID wider than twelve bits would spill into the
    // parent.
    PutLittleEndian32(entry + 20, userTid | static_cast<uint32_t>(parentTid) << 12);
}

// Builds the logical configuration table: the channels, then each device followed by the array
// wrapped around it, then the configured arrays.
std::vector<uint8_t> BuildLct(const BoardModel& model) {
    // This sum must match what the three loops below write, since they advance a bare pointer
    // through a table sized once. Two channels, three devices and one array make 2 + 6 + 1 = 9
    // entries, or 81 words after the header.
    uint32_t entries = model.channels + 2 * static_cast<uint32_t>(model.devices.size()) +
                       static_cast<uint32_t>(model.pages.arrays.size());
    std::vector<uint8_t> table(i2o::kLctHeaderBytes + entries * i2o::kLctEntryBytes, 0);
    // The table size is counted in words and includes the header.
    PutLittleEndian16(table.data(),
                      static_cast<uint16_t>(i2o::kLctHeaderWords + entries * i2o::kLctEntryWords));
    // The version sits in the top four bits of this half word, so version 1 is written as 0x1000.
    PutLittleEndian16(table.data() + 2, static_cast<uint16_t>(kLctVersion << 12));
    // Change and TickLocked raise this number with what they save, so a host can tell this table
    // from one it read earlier.
    PutLittleEndian32(table.data() + 8, model.changeIndicator);
    uint8_t* at = table.data() + i2o::kLctHeaderBytes;
    for (uint32_t c = 0; c < model.channels; ++c, at += i2o::kLctEntryBytes) {
        PutLctEntry(at, static_cast<uint16_t>(BoardModel::kChannelTidBase + c),
                    i2o::kClassScsiAdapter, kUnclaimedTid, 0);
    }
    for (const BoardDevice& d : model.devices) {
        // Each device sits in a single-device array; an array used by the IOP is free.
        PutLctEntry(at, d.tid, i2o::kClassScsiPeripheral, d.wrapperTid,
                    static_cast<uint16_t>(BoardModel::kChannelTidBase + d.channel));
        at += i2o::kLctEntryBytes;
        // The wrapper's entry comes straight after its device, which names it as user. Its own
        // user is worked out from the model at this moment, so the table follows arrays as they
        // come and go.
        PutLctEntry(at, d.wrapperTid, i2o::kClassRandomBlockStorage,
                    WrapperUserTid(model, d.tid, d.wrapperTid), 0);
        at += i2o::kLctEntryBytes;
    }
    for (const BoardArray& a : model.pages.arrays) {
        PutLctEntry(at, a.tid, i2o::kClassRandomBlockStorage, a.userTid, 0);
        at += i2o::kLctEntryBytes;
    }
    return table;
}

// The range is half open: with two channels only the base and the base plus one match, and with
// none nothing does.
bool IsChannelTid(const BoardModel& model, uint16_t tid) {
    return tid >= BoardModel::kChannelTidBase && tid < BoardModel::kChannelTidBase + model.channels;
}

// Wrapper TIDs are kept in the devices they belong to, so the devices are searched for them.
bool IsWrapperTid(const BoardModel& model, uint16_t tid) {
    return std::any_of(model.devices.begin(), model.devices.end(),
                       [tid](const BoardDevice& d) { return d.wrapperTid == tid; });
}

}  // namespace

// Writes the text that ParseBoardRequest reads. The keys and their number must stay in step in
// both, because the parser refuses an unknown key and wants six words.
std::string FormatBoardRequest(const BoardRequest& r) {
    return "code=" + std::to_string(r.controlCode) + " function=" + RecordHex(r.function) +
           " xfunction=" + RecordHex(r.xFunction) + " tid=" + RecordHex(r.tid) +
           " opcode=" + RecordHex(r.opcode) + " data=" + std::to_string(r.dataBytes);
}

// Reads blank-separated key=number words in whatever order they come. A word without an equals
// sign, an unknown key or a number that does not parse refuses the whole text.
bool ParseBoardRequest(const std::string& text, BoardRequest& request) {
    std::istringstream in(text);
    std::string word;
    // Filled aside and copied out only at the end, so the caller's request keeps its old value
    // when the text is refused.
    BoardRequest parsed;
    int fields = 0;
    while (in >> word) {
        size_t eq = word.find('=');
        if (eq == std::string::npos) {
            return false;
        }
        std::string key = word.substr(0, eq);
        std::string number = word.substr(eq + 1);
        // One lambda serves fields of different widths. The limit passed on comes from the field's
        // own type, so a number too large for it is refused instead of being cut by the cast.
        auto take = [&number](auto& field) {
            using Field = std::remove_reference_t<decltype(field)>;
            uint64_t value = 0;
            if (!ParseRecordNumber(number, std::numeric_limits<Field>::max(), value)) {
                return false;
            }
            field = static_cast<Field>(value);
            return true;
        };
        bool taken = key == "code"        ? take(parsed.controlCode)
                     : key == "function"  ? take(parsed.function)
                     : key == "xfunction" ? take(parsed.xFunction)
                     : key == "tid"       ? take(parsed.tid)
                     : key == "opcode"    ? take(parsed.opcode)
                     : key == "data"      ? take(parsed.dataBytes)
                                          : false;
        if (!taken) {
            return false;
        }
        ++fields;
    }
    if (fields != 6) {
        return false;
    }
    request = parsed;
    return true;
}

// Without a clock of its own the board runs on the system clock; passing one lets the caller
// decide what time the settling sees.
CBoard::CBoard(BoardModel model, std::string stateFile, std::shared_ptr<CBoardClock> clock)
    : clock_(clock ? std::move(clock) : SystemBoardClock()),
      model_(std::move(model)),
      stateFile_(std::move(stateFile)) {
    // Entries left from an earlier run are news to the first wait.
    entryLatched_ = !model_.pages.log.entries.empty();
    // The old entries are covered by the latch just set. Counting them as seen keeps
    // NoteEventsLocked from reporting them a second time at the first change.
    seenAppended_ = model_.pages.log.appended;
}

// The ticker thread uses the members, so it has to end before they are destroyed. The state file
// lock goes last, after the final possible save by that thread; a negative descriptor means no
// lock is held.
CBoard::~CBoard() {
    Stop();
    if (stateLock_ >= 0) {
        ::close(stateLock_);
    }
}

// Ends the ticker and releases blocked event waits. A second call is harmless, as it finds no
// thread left to join.
void CBoard::Stop() {
    std::thread ticker;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The thread is moved out under the mutex but joined without it. The ticker needs the
        // mutex to wake from its wait and see stopping_, so joining while holding it would
        // deadlock.
        ticker = std::move(ticker_);
    }
    events_.notify_all();
    tick_.notify_all();
    if (ticker.joinable()) {
        ticker.join();
    }
}

// Does nothing when a ticker is already running or the board has been stopped; stopping_ is not
// cleared again, so a stopped board stays without one.
void CBoard::StartTicking(std::chrono::milliseconds period) {
    std::lock_guard lock(mutex_);
    if (stopping_ || ticker_.joinable()) {
        return;
    }
    // The thread holds the mutex except inside wait_for. Since stopping_ is set under the same
    // mutex, a stop cannot slip in unnoticed between the loop's test and the wait.
    ticker_ = std::thread([this, period] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            // An early wake does no harm: settling is given the clock's time and does not depend
            // on how many ticks went by.
            tick_.wait_for(lock, period);
            if (!stopping_) {
                TickLocked();
            }
        }
    });
}

void CBoard::Tick() {
    std::lock_guard lock(mutex_);
    TickLocked();
}

// Brings the model up to the clock's time and saves it only if something changed. The caller holds
// the mutex.
void CBoard::TickLocked() {
    // SettleBoard edits the model in place, so the copy has to be made before it is known whether
    // anything will change.
    BoardModel before = model_;
    if (!SettleBoard(model_, clock_->NowMilliseconds())) {
        return;
    }
    ++model_.changeIndicator;
    std::string error;
    if (!SaveLocked(error)) {
        model_ = std::move(before);  // tried again at the next tick
        return;
    }
    NoteEventsLocked();
}

// Counts the waits that are blocked right now. A wait that was answered at once from a latch does
// not show up here.
size_t CBoard::EventWaiters() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

// Returns true when there is an event to report and false when the board stops. The mutex is
// released while blocked, so the caller must look up anything it holds from the model again
// afterwards.
bool CBoard::WaitForEventLocked(std::unique_lock<std::mutex>& lock) {
    if (stopping_) {
        return false;
    }
    // Something happened while nobody was waiting. One wait uses up both latches, so a new entry
    // and an end request that came before it give a single wake.
    if (entryLatched_ || endLatched_) {
        entryLatched_ = false;
        endLatched_ = false;
        return true;
    }
    // Each waiter remembers the generation it started in. If two wait at generation 4, one event
    // makes it 5 and frees both, while a wait begun after that records 5 and stays blocked until
    // the next event.
    uint64_t generation = wakeGeneration_;
    ++waiting_;
    events_.wait(lock, [&] { return stopping_ || wakeGeneration_ != generation; });
    --waiting_;
    // An event that arrives together with a stop still counts as an event.
    return wakeGeneration_ != generation;
}

// Delivers one event. With waiters present all of them are woken and nothing is latched; with
// none, the latch keeps the event for the next wait.
void CBoard::WakeWaitersLocked(bool& latch) {
    if (waiting_ == 0) {
        latch = true;
        return;
    }
    ++wakeGeneration_;
    events_.notify_all();
}

// Compares the running count of appended entries with the count last seen, not the size of the
// log, which also shrinks. Going from 7 to 9 gives one wake for both entries. It belongs after the
// save or its undo, so that entries taken back are not announced.
void CBoard::NoteEventsLocked() {
    uint64_t appended = model_.pages.log.appended;
    if (appended > seenAppended_) {
        WakeWaitersLocked(entryLatched_);
    }
    seenAppended_ = appended;
    if (model_.pages.log.entries.empty()) {
        entryLatched_ = false;  // read already: nothing left to wake for
    }
}

// The common path for changes asked for from outside the message interface: all of it happens or
// none. The callback runs with the mutex held, so it must work on the model it is given and must
// not call a public method of the board that locks the mutex again.
bool CBoard::Change(const std::function<bool(BoardModel&, int64_t, std::string&)>& change,
                    std::string& error) {
    std::lock_guard lock(mutex_);
    int64_t now = clock_->NowMilliseconds();
    BoardModel before = model_;
    // Settling first lets the change see the board as it is now, not as it was at the last tick.
    SettleBoard(model_, now);
    if (!change(model_, now, error)) {
        // The copy was made before settling, so a refused change also leaves the settling undone;
        // a later tick or change does it again.
        model_ = std::move(before);
        return false;
    }
    // A second settling at the same time brings in what follows from the change itself, so both
    // are saved together and the change indicator moves by one.
    SettleBoard(model_, now);
    ++model_.changeIndicator;
    if (!SaveLocked(error)) {
        model_ = std::move(before);
        return false;
    }
    NoteEventsLocked();
    return true;
}

// Looks the device up inside the change, after settling, and refuses an address the board does not
// have. With disksOnly set, a device whose type is not 0 is reported as missing as well.
bool CBoard::ChangeDevice(uint8_t channel, uint8_t target, uint8_t lun, bool disksOnly,
                          const std::function<void(BoardModel&, BoardDevice&)>& change,
                          std::string& error) {
    return Change(
        [&](BoardModel& model, int64_t, std::string& why) {
            BoardDevice* device = model.FindDevice(channel, target, lun);
            if (device == nullptr || (disksOnly && device->type != 0)) {
                why = std::string("the board has no ") + (disksOnly ? "disk " : "device ") +
                      std::to_string(channel) + ":" + std::to_string(target) + ":" +
                      std::to_string(lun);
                return false;
            }
            change(model, *device);
            return true;
        },
        error);
}

// Marks a disk failed with status 3. Failing it again succeeds without a second log entry, though
// the change indicator still goes up.
bool CBoard::FailDisk(uint8_t channel, uint8_t target, uint8_t lun, std::string& error) {
    return ChangeDevice(
        channel, target, lun, true,
        [](BoardModel& model, BoardDevice& device) {
            BoardDiskState& state = board_pages::DiskState(model, device.tid);
            if (state.status != 3) {
                state.status = 3;
                AppendDeviceEvent(model.pages.log, device, 3);
            }
        },
        error);
}

// Puts a new disk into a slot under a new serial number; the slot's TIDs stay as they were. The
// disk comes up present and started, even if the slot was empty before.
bool CBoard::ReplaceDisk(uint8_t channel, uint8_t target, uint8_t lun, const std::string& serial,
                         std::string& error) {
    // The character test refuses blanks and control characters. Bytes from 0x80 up fail it too,
    // whether char is signed or not.
    if (serial.empty() || serial.size() > 64 ||
        !std::all_of(serial.begin(), serial.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
        error = "a serial number is 1 to 64 printable characters without blanks";
        return false;
    }
    return ChangeDevice(
        channel, target, lun, true,
        [&](BoardModel& model, BoardDevice& device) {
            device.serial = serial;
            device.present = true;
            device.started = true;
            // The disk is a member if its wrapper's user is an array in the model. An array of
            // type 0xFE does not count, nor does a wrapper without a user.
            const BoardArray* user =
                model.pages.FindArray(WrapperUserTid(model, device.tid, device.wrapperTid));
            bool member = user != nullptr && user->type != 0xFE;
            BoardDiskState& state = board_pages::DiskState(model, device.tid);
            state.status = member ? 3 : 0;  // a member's new disk holds none of its data yet
            state.ledFlashing = false;
            state.led = 0;
            // Logged last, because the events carry the status chosen above.
            AppendDeviceMapEvents(model.pages.log, device, state.status);
        },
        error);
}

// Goes through Change, so the entry is saved before it wakes a blocked event wait, and an entry
// that cannot be saved wakes nobody.
bool CBoard::AppendEvent(uint16_t code, const std::vector<uint8_t>& data, std::string& error) {
    if (code == 0 || data.size() > 255) {
        error = "an event needs a code from 1 to 0xffff and at most 255 data bytes";
        return false;
    }
    return Change(
        [&](BoardModel& model, int64_t, std::string&) {
            AppendBoardEvent(model.pages.log, code, data);
            return true;
        },
        error);
}

// Takes one record in the form the state file uses. The text is split and its keyword checked
// before the board is locked, so a refused keyword leaves the model and its change indicator
// alone.
bool CBoard::ApplySetting(const std::string& record, std::string& error) {
    std::string keyword;
    RecordFieldMap fields;
    if (!SplitBoardRecord(record, keyword, fields, error)) {
        return false;
    }
    if (keyword != "controller" && keyword != "battery" && keyword != "log") {
        error = "only controller, battery and log records can be set";
        return false;
    }
    return Change(
        [&](BoardModel& model, int64_t now, std::string& why) {
            board_pages::RebaseOperations(model, now);
            // Fields may already have been taken over when a later one is refused; Change then
            // restores the whole model, so no half-read record remains.
            return ReadBoardPagesRecord(keyword, fields, model.pages, why);
        },
        error);
}

// Locks the state file before reading it, so that two boards do not work from the same file. The
// descriptor belongs to this function until the board exists; after that the destructor closes it.
std::unique_ptr<CBoard> CBoard::Open(const std::string& configFile, const std::string& stateFile,
                                     bool reset, std::string& error) {
    int lock = -1;
    if (!stateFile.empty() && (lock = LockStateFile(stateFile, error)) < 0) {
        return nullptr;
    }
    std::unique_ptr<CBoard> board = OpenLocked(configFile, stateFile, reset, error);
    if (!board) {
        if (lock >= 0) {
            ::close(lock);
        }
        return nullptr;
    }
    board->stateLock_ = lock;
    return board;
}

// Chooses the starting model: the state file if there is one and no reset is asked for, else the
// configuration file if named, else the built-in default.
std::unique_ptr<CBoard> CBoard::OpenLocked(const std::string& configFile,
                                           const std::string& stateFile, bool reset,
                                           std::string& error) {
    BoardModel model = DefaultBoardModel();
    std::string text;
    bool exists = false;
    std::string why;
    bool fromState = false;
    if (!stateFile.empty() && !reset) {
        if (ReadTextFile(stateFile, kMaxStateBytes, text, exists, why)) {
            if (!ParseBoardModel(text, model, why)) {
                error = stateFile + ": " + why;
                return nullptr;
            }
            // The saved state wins, and the configuration file is not even opened. Only a state
            // file that does not exist falls through to it; one that exists but cannot be read or
            // parsed is an error, so it is not overwritten by the save below.
            fromState = true;
        } else if (exists) {
            error = why;
            return nullptr;
        }
    }
    if (!fromState && !configFile.empty()) {
        if (!ReadTextFile(configFile, kMaxStateBytes, text, exists, why)) {
            error = why;
            return nullptr;
        }
        if (!ParseBoardModel(text, model, why)) {
            error = configFile + ": " + why;
            return nullptr;
        }
    }
    auto board = std::make_unique<CBoard>(std::move(model), stateFile);
    // Saving at once creates the file on a first run, replaces it after a reset, and shows an
    // unwritable path now instead of at the first change.
    if (!board->Save(error)) {
        return nullptr;
    }
    return board;
}

bool CBoard::Save(std::string& error) {
    std::lock_guard lock(mutex_);
    return SaveLocked(error);
}

// The caller holds the mutex. Without a state file this succeeds and does nothing, so callers need
// no separate path for a board that lives only in memory.
bool CBoard::SaveLocked(std::string& error) {
    if (stateFile_.empty()) {
        return true;
    }
    return WriteFileAtomically(stateFile_, FormatBoardModel(model_), error);
}

// Hands out a copy, so the caller can read it while the ticker and other calls go on changing the
// board.
BoardModel CBoard::Model() const {
    std::lock_guard lock(mutex_);
    return model_;
}

std::vector<BoardRequest> CBoard::Requests() const {
    std::lock_guard lock(mutex_);
    return {requests_.begin(), requests_.end()};
}

void CBoard::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Keeps the newest kRequestLogSize requests and drops the oldest. Testing for equality is enough
// because entries are added only here, one at a time.
void CBoard::Log(const BoardRequest& seen) {
    if (requests_.size() == kRequestLogSize) {
        requests_.pop_front();
    }
    requests_.push_back(seen);
}

bool CBoard::InjectFault(const BoardFault& fault, std::string& error) {
    if (fault.kind == BoardFault::Kind::Missing) {
        // A missing device is a lasting state of the model, not a queued fault: ClearFaults does
        // not bring it back, SetDevicePresent does. This call takes the mutex itself, so it has to
        // come before the lock below.
        return SetDevicePresent(fault.channel, fault.target, fault.lun, false, error);
    }
    std::lock_guard lock(mutex_);
    if (fault.hasDevice && model_.FindDevice(fault.channel, fault.target, fault.lun) == nullptr) {
        error = "the board has no device " + std::to_string(fault.channel) + ":" +
                std::to_string(fault.target) + ":" + std::to_string(fault.lun);
        return false;
    }
    faults_.push_back(fault);
    return true;
}

void CBoard::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<BoardFault> CBoard::Faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

// Works on devices of all types, but only a disk whose presence really changes is written to the
// event log.
bool CBoard::SetDevicePresent(uint8_t channel, uint8_t target, uint8_t lun, bool present,
                              std::string& error) {
    return ChangeDevice(
        channel, target, lun, false,
        [present](BoardModel& model, BoardDevice& device) {
            if (device.present != present && device.type == 0) {
                // The host hears of a disk that comes or goes, whatever it was used for.
                AppendDeviceMapEvents(model.pages.log, device,
                                      board_pages::DiskState(model, device.tid).status, !present);
            }
            device.present = present;
        },
        error);
}

// Decides whether a fault applies to a request. Each has-flag narrows the match, and all that are
// set must agree; a fault with none matches by its kind alone.
bool CBoard::Matches(const BoardFault& fault, const BoardRequest& seen, bool scsi) const {
    // A probe carries no message, so only a missing driver can show there.
    if (seen.controlCode != miniport::kControlI2OMessage &&
        fault.kind != BoardFault::Kind::NoDriver) {
        return false;
    }
    // These kinds can be shown only in a SCSI reply, and only a SCSI request has an opcode.
    // Letting them match other messages would use the fault up without effect.
    bool scsiOnly = fault.kind == BoardFault::Kind::HbaStatus ||
                    fault.kind == BoardFault::Kind::Busy ||
                    fault.kind == BoardFault::Kind::UnitAttention || fault.hasOpcode;
    if (scsiOnly && !scsi) {
        return false;
    }
    if (fault.hasOpcode && fault.opcode != seen.opcode) {
        return false;
    }
    if (fault.hasFunction && seen.controlCode == miniport::kControlI2OMessage &&
        fault.function != seen.function) {
        return false;
    }
    if (fault.hasTid && fault.tid != seen.tid) {
        return false;
    }
    // An address is compared through the device's TID, so the fault hits commands sent to the
    // device itself and not those sent to an array built on it.
    if (fault.hasDevice) {
        const BoardDevice* device = model_.FindDevice(fault.channel, fault.target, fault.lun);
        if (device == nullptr || device->tid != seen.tid) {
            return false;
        }
    }
    return true;
}

// Takes the first fault that matches, in the order they were injected, and uses up one of its
// counts. A fault with count 2 serves two requests and is then removed; one marked always stays.
bool CBoard::TakeFault(const BoardRequest& seen, bool scsi, BoardFault& fault) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!Matches(*it, seen, scsi)) {
            continue;
        }
        // Copied out before the erase, which ends the life of the entry.
        fault = *it;
        if (!it->always && --it->count == 0) {
            faults_.erase(it);
        }
        return true;
    }
    return false;
}

// Returns false when the call as a whole fails, with bytesReturned left at 0. Returning true means
// only that the driver took the buffer: its return code, and then the reply frame, tell how the
// request went. The length is tested before the header fields are read.
bool CBoard::Control(uint32_t code, uint8_t* buffer, uint32_t length, uint32_t& bytesReturned) {
    bytesReturned = 0;
    // The driver refuses what is not its pass-through buffer at all.
    if (code != miniport::kIoctlScsiMiniport || buffer == nullptr ||
        length < miniport::kHeaderLength ||
        GetLittleEndian32(buffer + miniport::kHeaderLengthOffset) != miniport::kHeaderLength ||
        std::memcmp(buffer + miniport::kSignatureOffset, miniport::kSignature,
                    miniport::kSignatureLength) != 0 ||
        GetLittleEndian32(buffer + miniport::kLengthOffset) != length - miniport::kHeaderLength) {
        return false;
    }
    uint32_t controlCode = GetLittleEndian32(buffer + miniport::kControlCodeOffset);
    // The header checks above touch only the caller's buffer and need no lock. A unique_lock is
    // used because an event wait deep inside the message handling has to release it.
    std::unique_lock lock(mutex_);
    if (controlCode == miniport::kControlProbe) {
        BoardRequest seen;
        seen.controlCode = controlCode;
        Log(seen);
        BoardFault fault;
        if (TakeFault(seen, false, fault)) {
            return false;
        }
        if (length < miniport::kHeaderLength + miniport::kDriverSignatureLength) {
            PutLittleEndian32(buffer + miniport::kReturnCodeOffset, kReturnBadBuffer);
        } else {
            std::memcpy(buffer + miniport::kHeaderLength, miniport::kDriverSignature,
                        miniport::kDriverSignatureLength);
            PutLittleEndian32(buffer + miniport::kReturnCodeOffset, 0);
        }
        // The whole buffer counts as returned even when the return code reports an error.
        bytesReturned = length;
        return true;
    }
    // Other control codes get a return code of their own and are not written to the request log.
    if (controlCode != miniport::kControlI2OMessage) {
        PutLittleEndian32(buffer + miniport::kReturnCodeOffset, kReturnUnknownControl);
        bytesReturned = length;
        return true;
    }
    if (!HandleMessage(buffer, length, lock)) {
        return false;
    }
    bytesReturned = length;
    return true;
}

// Works on a buffer laid out as request frame, reply area, data. A 15-word request puts the reply
// 60 bytes after the frame's start and the data kReplyAreaSize bytes after that. Returns false
// only for a fault that makes the whole call fail.
bool CBoard::HandleMessage(uint8_t* buffer, uint32_t length, std::unique_lock<std::mutex>& lock) {
    uint8_t* request = buffer + miniport::kHeaderLength;
    uint32_t room = length - miniport::kHeaderLength;
    // The frame gives its size in words. The 16-bit value is widened before it is multiplied, so
    // the largest, 65535, gives 262140 bytes without overflow.
    uint32_t messageBytes =
        room >= 4 ? static_cast<uint32_t>(GetLittleEndian16(request + i2o::kMessageSizeOffset)) * 4
                  : 0;
    if (room < 4 || messageBytes > miniport::kFrameSize ||
        room < messageBytes + miniport::kReplyAreaSize) {
        // No room for the reply where the driver puts it: the buffer is not one it takes.
        PutLittleEndian32(buffer + miniport::kReturnCodeOffset, kReturnBadBuffer);
        return true;
    }
    Exchange x{};
    x.lock = &lock;
    x.request = request;
    x.requestBytes = messageBytes;
    x.reply = request + messageBytes;
    x.data = x.reply + miniport::kReplyAreaSize;
    // Cannot go below zero, because the test above asked for room for both the frame and the reply
    // area.
    uint32_t dataBytes = room - messageBytes - miniport::kReplyAreaSize;

    BoardRequest& seen = x.seen;
    seen.controlCode = miniport::kControlI2OMessage;
    bool scsi = false;
    if (messageBytes >= kMinimumMessageBytes) {
        uint32_t word = GetLittleEndian32(request + i2o::kFunctionWordOffset);
        seen.function = static_cast<uint8_t>(word >> 24);
        seen.tid = static_cast<uint16_t>(word & i2o::kMaxTid);
        // The extended function code lies past the minimum frame, so it is read only when a fifth
        // word is there.
        if (seen.function == i2o::kFunctionPrivate && messageBytes >= 20) {
            seen.xFunction = GetLittleEndian16(request + i2o::kPrivateXFunctionOffset);
        }
        if (seen.function == i2o::kFunctionPrivate &&
            seen.xFunction == i2o::kXFunctionScsiPassThrough &&
            messageBytes >= i2o::kScsiMessageWords * 4) {
            scsi = true;
            // A pass-through message names its real target in the body. Replacing the TID here
            // makes the log, the fault matching and the answer all go by the addressed device.
            seen.tid = static_cast<uint16_t>(GetLittleEndian32(request + i2o::kScsiTargetOffset) &
                                             i2o::kMaxTid);
            seen.opcode = request[i2o::kScsiCdbOffset];
        }
    }
    // Decoded before the request is logged, because the log entry carries the total of the data
    // counts.
    bool sglOk = messageBytes >= kMinimumMessageBytes && DecodeSgl(x, dataBytes);
    for (const Slice& s : x.slices) {
        seen.dataBytes += s.count;
    }
    // Logged before faults are looked up, so a request that a fault swallows is still on record.
    Log(seen);

    BoardFault fault;
    bool faulted = TakeFault(seen, scsi, fault);
    if (faulted) {
        switch (fault.kind) {
            case BoardFault::Kind::FailCall:
            case BoardFault::Kind::NoDriver:
                return false;
            case BoardFault::Kind::ReturnCode:
                PutLittleEndian32(buffer + miniport::kReturnCodeOffset, fault.value);
                return true;
            // The other kinds shape the reply frame and are applied below.
            default:
                break;
        }
    }
    // Zero says the driver delivered the message. From here on errors are told in the reply frame,
    // and a malformed frame is reported ahead of an injected failure.
    PutLittleEndian32(buffer + miniport::kReturnCodeOffset, 0);
    if (messageBytes < kMinimumMessageBytes) {
        ReplyFailure(x, i2o::kFailureFrameTooSmall);
    } else if (!sglOk) {
        ReplyFailure(x, i2o::kFailureInvalidOffset);
    } else if (faulted && fault.kind == BoardFault::Kind::Failure) {
        ReplyFailure(x, static_cast<uint8_t>(fault.value));
    } else if (scsi) {
        AnswerScsi(x, faulted ? &fault : nullptr);
    } else {
        Answer(x);
    }
    return true;
}

// Turns the scatter-gather list into slices of the data area and returns false for a list it
// cannot follow. Slices found before the bad element stay in the exchange, where they only add to
// the logged byte count.
bool CBoard::DecodeSgl(Exchange& x, uint32_t dataBytes) {
    // The high half of the version byte is the list's offset in words, so 0x51 puts it at 5 * 4 =
    // 20 bytes. Zero means the message has no list, which is valid.
    uint32_t sglBytes = (x.request[i2o::kVersionOffset] >> 4) * 4u;
    if (sglBytes == 0) {
        return true;
    }
    if (sglBytes < kMinimumMessageBytes || sglBytes >= x.requestBytes) {
        return false;
    }
    // Kept in 64 bits so that adding a count cannot wrap past the limit test. Counts of 12 and 100
    // give slices at 0 and 12 and need 112 data bytes.
    uint64_t offset = 0;
    // An element that the end of the frame cuts off is not read.
    for (uint32_t at = sglBytes; at + i2o::kSgElementBytes <= x.requestBytes;
         at += i2o::kSgElementBytes) {
        uint32_t word = GetLittleEndian32(x.request + at);
        uint8_t flags = static_cast<uint8_t>(word >> 24);
        uint32_t count = word & i2o::kSgCountMask;
        // Slices lie back to back in element order; the address words are not looked at.
        if (offset + count > dataBytes) {
            return false;
        }
        x.slices.push_back(
            {static_cast<uint32_t>(offset), count, (flags & i2o::kSgHostToDevice) != 0});
        offset += count;
        if (flags & i2o::kSgLastElement) {
            return true;
        }
    }
    // A list without its last element is not one the board can trust.
    return false;
}

// Begins a reply of the given number of words. It clears the whole frame, so it has to run before
// other reply fields are set.
void CBoard::StartReply(Exchange& x, uint32_t words) {
    std::memset(x.reply, 0, miniport::kFrameSize);
    x.reply[i2o::kVersionOffset] = i2o::kVersion1;
    x.reply[i2o::kMessageFlagsOffset] = i2o::kReplyFlag;
    PutLittleEndian16(x.reply + i2o::kMessageSizeOffset, static_cast<uint16_t>(words));
    // Echoes the request from its function word up to its payload, which lets the host pair the
    // reply with its request. Both limits are capped by the request's size, so a short frame gives
    // only the bytes it has, down to none.
    std::memcpy(x.reply + i2o::kFunctionWordOffset, x.request + i2o::kFunctionWordOffset,
                std::min<uint32_t>(x.requestBytes, i2o::kPayloadOffset) -
                    std::min<uint32_t>(x.requestBytes, i2o::kFunctionWordOffset));
}

// Replies for a message the board took in, whether it succeeded or was refused; five words hold
// the status and no payload.
void CBoard::ReplyStatus(Exchange& x, uint8_t requestStatus, uint16_t detailed) {
    StartReply(x, 5);
    PutLittleEndian16(x.reply + i2o::kDetailedStatusOffset, detailed);
    x.reply[i2o::kRequestStatusOffset] = requestStatus;
}

// Tells the host that the message was not accepted at all. The failure code shares the byte of the
// request status, so a reader has to test the failure flag first.
void CBoard::ReplyFailure(Exchange& x, uint8_t failureCode) {
    StartReply(x, 5);
    x.reply[i2o::kMessageFlagsOffset] = i2o::kReplyFlag | i2o::kFailureFlag;
    x.reply[i2o::kRequestStatusOffset] = failureCode;
}

// Handles the messages that are not SCSI pass-through. A pass-through frame too short to hold its
// command also ends up here and is answered as unsupported.
void CBoard::Answer(Exchange& x) {
    switch (x.seen.function) {
        case i2o::kFunctionExecLctNotify:
            AnswerLct(x);
            return;
        case i2o::kFunctionUtilParamsGet:
            AnswerParams(x);
            return;
        case i2o::kFunctionPrivate:
            if (x.requestBytes >= 20 &&
                GetLittleEndian16(x.request + i2o::kPrivateOrganizationOffset) ==
                    i2o::kOrganizationPrivate &&
                (x.seen.xFunction == i2o::kXFunctionMemoryRead ||
                 x.seen.xFunction == i2o::kXFunctionMemoryReadAlternate ||
                 x.seen.xFunction == i2o::kXFunctionMemoryWrite)) {
                AnswerMemory(x);
                return;
            }
            break;
        default:
            break;
    }
    ReplyStatus(x, i2o::kRequestErrorNoDataTransfer, i2o::kDetailUnsupportedFunction);
}

void CBoard::AnswerLct(Exchange& x) {
    // The table goes into the first slice the host wants filled; slices meant for the board are
    // passed over.
    auto slice =
        std::find_if(x.slices.begin(), x.slices.end(), [](const Slice& s) { return !s.toDevice; });
    if (slice == x.slices.end()) {
        ReplyStatus(x, i2o::kRequestErrorNoDataTransfer, i2o::kDetailInvalidParameter);
        return;
    }
    // The header always tells the whole table's size, so that a reader with too little room
    // can ask again with enough.
    std::vector<uint8_t> table = BuildLct(model_);
    std::memcpy(x.data + slice->offset, table.data(), std::min<size_t>(table.size(), slice->count));
    ReplyStatus(x, i2o::kRequestSuccess, 0);
}

// Answers a request for one whole parameter group. The first slice holds the operation list and
// the second takes the result.
void CBoard::AnswerParams(Exchange& x) {
    uint16_t tid = x.seen.tid;
    const BoardDevice* device = model_.FindDeviceByTid(tid);
    // TID 0 is the board itself. Other TIDs must belong to a device, a channel, a wrapper or an
    // array.
    if (tid != 0 && device == nullptr && !IsChannelTid(model_, tid) && !IsWrapperTid(model_, tid) &&
        !IsArrayTid(model_, tid)) {
        ReplyFailure(x, i2o::kFailureInvalidTarget);
        return;
    }
    if (x.slices.size() < 2 || !x.slices[0].toDevice || x.slices[1].toDevice ||
        x.slices[0].count < 12) {
        ReplyStatus(x, i2o::kRequestErrorNoDataTransfer, i2o::kDetailInvalidParameter);
        return;
    }
    const uint8_t* operations = x.data + x.slices[0].offset;
    // Just one operation is served, and it must ask for all fields of a group. The count is at 0,
    // the operation at 4, the group at 6 and the field count at 8, which is why 12 bytes are
    // required above.
    if (GetLittleEndian16(operations) != 1 ||
        GetLittleEndian16(operations + 4) != i2o::kParamsOperationFieldGet ||
        GetLittleEndian16(operations + 8) != i2o::kParamsAllFields) {
        ReplyStatus(x, i2o::kRequestErrorNoDataTransfer, i2o::kDetailInvalidParameter);
        return;
    }
    uint16_t group = GetLittleEndian16(operations + 6);
    // Stays empty when the target has no such group; that is told in the block status below, in a
    // reply that otherwise succeeds.
    std::vector<uint8_t> fields;
    if (tid == 0 && group == i2o::kGroupDdmIdentity) {
        const BoardIdentity& id = model_.identity;
        // The texts lie back to back: name from 2 to 25, version from 26 to 33, the format byte at
        // 34 and the serial number from 35 to 46.
        fields.assign(i2o::kDdmIdentityBytes, 0);
        PutLittleEndian16(fields.data(), 0);
        PutText(fields.data() + 2, id.name, 24);
        PutText(fields.data() + 26, id.version, 8);
        fields[34] = id.serialFormat;
        PutText(fields.data() + 35, id.serial, 12);
    } else if (device != nullptr && group == i2o::kGroupDeviceAddress) {
        // The board knows where a device sits even after it has gone.
        fields.assign(i2o::kDeviceAddressBytes, 0);
        fields[0] = device->type;
        PutLittleEndian16(fields.data() + 2, device->channel);
        PutLittleEndian32(fields.data() + 4, device->target);
        fields[9] = device->lun;
    } else if (group == i2o::kGroupDeviceAddress && IsArrayTid(model_, tid)) {
        fields = ArrayAddressGroup(model_, tid);
    } else if (device != nullptr && group == i2o::kGroupScsiDeviceInfo) {
        // Unlike the address above, these values have to come from the device, so one that is gone
        // gives a failure.
        if (!device->present) {
            ReplyFailure(x, i2o::kFailureInvalidTarget);
            return;
        }
        fields.assign(i2o::kScsiDeviceInfoBytes, 0);
        fields[0] = device->type;
        PutLittleEndian32(fields.data() + 4, device->target);
        fields[9] = device->lun;
        PutLittleEndian32(fields.data() + 16, device->queueDepth);
        fields[21] = device->syncOffset;
        fields[22] = device->dataWidth;
        PutLittleEndian32(fields.data() + 24, device->syncRate);
    }
    const Slice& result = x.slices[1];
    uint32_t needed = i2o::kParamsResultHeaderBytes + static_cast<uint32_t>(fields.size());
    // A result that does not fit is refused whole; nothing is written to the slice.
    if (result.count < needed) {
        ReplyStatus(x, i2o::kRequestErrorNoDataTransfer, i2o::kDetailReplyBufferFull);
        return;
    }
    uint8_t* out = x.data + result.offset;
    PutLittleEndian16(out, 1);  // result count
    PutLittleEndian16(out + 2, 0);
    // Block size in words, rounded up, with four bytes for the block's own header. Fields of 47
    // bytes give (4 + 47 + 3) / 4 = 13 words, and an empty block gives 1.
    PutLittleEndian16(out + 4, static_cast<uint16_t>((4 + fields.size() + 3) / 4));
    out[6] = fields.empty() ? kBlockStatusNoSuchGroup : 0;
    out[7] = 0;
    std::copy(fields.begin(), fields.end(), out + i2o::kParamsResultHeaderBytes);
    ReplyStatus(x, i2o::kRequestSuccess, 0);
}

// Reads or writes a range of one memory item through the first slice. The range must lie wholly
// inside the item; nothing is cut to fit.
void CBoard::AnswerMemory(Exchange& x) {
    if (x.requestBytes < i2o::kMemoryMessageBytes || x.slices.empty()) {
        ReplyStatus(x, i2o::kRequestErrorNoDataTransfer, i2o::kDetailInvalidParameter);
        return;
    }
    uint32_t item = GetLittleEndian32(x.request + i2o::kMemoryItemOffset);
    // Held in 64 bits so that the range test cannot wrap: offset 0xFFFFFFFF with length 2 would
    // come out as 1 in 32 bits and pass.
    uint64_t offset = GetLittleEndian32(x.request + i2o::kMemoryOffsetOffset);
    uint32_t length = GetLittleEndian32(x.request + i2o::kMemoryLengthOffset);
    const Slice& slice = x.slices[0];
    if (item >= BoardModel::kMemoryItems || length == 0 || slice.count < length ||
        offset + length > BoardModel::kMemoryItemBytes) {
        ReplyStatus(x, i2o::kRequestErrorNoDataTransfer, i2o::kDetailInvalidOffset);
        return;
    }
    std::vector<uint8_t>& memory = model_.memory[item];
    if (x.seen.xFunction != i2o::kXFunctionMemoryWrite) {
        std::memcpy(x.data + slice.offset, memory.data() + offset, length);
        ReplyStatus(x, i2o::kRequestSuccess, 0);
        return;
    }
    // Only the bytes about to be overwritten are kept, which is all it takes to undo the write
    // when it cannot be saved.
    std::vector<uint8_t> before(memory.begin() + offset, memory.begin() + offset + length);
    std::memcpy(memory.data() + offset, x.data + slice.offset, length);
    std::string error;
    if (!SaveLocked(error)) {
        std::copy(before.begin(), before.end(), memory.begin() + offset);
        ReplyStatus(x, i2o::kRequestErrorNoDataTransfer, i2o::kDetailInsufficientResourceHard);
        return;
    }
    ReplyStatus(x, i2o::kRequestSuccess, 0);
}

// Runs one SCSI command for the board, an array or a device, and builds the reply from its
// outcome. The fault is null when none was taken; one that is given replaces the command, which
// then does not run.
void CBoard::AnswerScsi(Exchange& x, const BoardFault* fault) {
    uint16_t tid = x.seen.tid;
    BoardDevice* device = model_.FindDeviceByTid(tid);
    // An absent or unknown target fails before a fault is applied, so it looks the same with or
    // without one.
    if ((tid != 0 && device == nullptr && !IsArrayTid(model_, tid)) ||
        (device != nullptr && !device->present)) {
        ReplyFailure(x, i2o::kFailureInvalidTarget);
        return;
    }
    uint32_t cdbLength = x.request[i2o::kScsiCdbLengthOffset];
    uint16_t scbFlags = GetLittleEndian16(x.request + i2o::kScsiScbFlagsOffset);
    uint32_t byteCount = GetLittleEndian32(x.request + i2o::kScsiByteCountOffset);
    if (cdbLength == 0 || cdbLength > i2o::kScsiCdbRoom) {
        ReplyStatus(x, i2o::kRequestErrorNoDataTransfer, i2o::kDetailInvalidParameter);
        return;
    }
    const Slice* slice = x.slices.empty() ? nullptr : &x.slices[0];
    // The command may move no more than both its byte count and its slice allow: a count of 96
    // with a slice of 64 leaves 64. Without a slice there is no room at all.
    uint32_t room = slice == nullptr ? 0 : std::min(byteCount, slice->count);
    bool dataIn = (scbFlags & i2o::kScbFlagDataIn) != 0;
    bool dataOut = (scbFlags & i2o::kScbFlagDataOut) != 0;

    ScsiOutcome outcome;
    uint8_t hba = i2o::kHbaOk;
    const uint8_t* cdb = x.request + i2o::kScsiCdbOffset;
    if (fault != nullptr && fault->kind == BoardFault::Kind::Busy) {
        outcome.status = i2o::kScsiStatusBusy;
    } else if (fault != nullptr && fault->kind == BoardFault::Kind::UnitAttention) {
        SetCheckCondition(outcome, kSenseUnitAttention, kAscPowerOnOrReset, 0);
    } else if (fault != nullptr && fault->kind == BoardFault::Kind::HbaStatus) {
        hba = static_cast<uint8_t>(fault->value);
    } else if (tid == 0 && IsEventWait(cdb, cdbLength) && !WaitForEventLocked(*x.lock)) {
        SetCheckCondition(outcome, kSenseAbortedCommand, 0, 0);  // the board stops
    } else {
        // The model may have changed during a wait; nothing found before it is used after it.
        std::vector<uint8_t> sent;
        if (dataOut && room > 0) {
            sent.assign(x.data + slice->offset, x.data + slice->offset + room);
        }
        device = model_.FindDeviceByTid(tid);
        if (IsPageCommand(model_, tid, cdb, cdbLength)) {
            // Only a command's own change is undone when it cannot be saved: what settling
            // changed on the way of a read is the clock's doing, and the next save writes it.
            std::optional<BoardModel> before;
            if (!IsReadingPageCommand(cdb, cdbLength)) {
                before.emplace(model_);
            }
            outcome = RunPageCommand(model_, tid, cdb, cdbLength, sent, clock_->NowMilliseconds());
            std::string error;
            if (outcome.changed && !SaveLocked(error)) {
                if (before) {
                    model_ = std::move(*before);
                }
                // The outcome is started afresh so that the reply carries the error and no data
                // from a change that was undone.
                outcome = ScsiOutcome{};
                SetCheckCondition(outcome, kSenseHardwareError, 0x44, 0);
            }
            // Comes after a possible undo, so entries that were taken back wake nobody. It also
            // drops the latch when the command has emptied the log.
            NoteEventsLocked();
            if (outcome.endsEventWait) {
                // An end request has its own latch: one that arrives with nobody waiting ends the
                // next wait, even if the log has been read empty meanwhile.
                WakeWaitersLocked(endLatched_);
            }
        } else if (device == nullptr) {
            outcome = RunBoardCommand(model_, cdb, cdbLength, sent);
        } else {
            // Unlike a page command, a device command is handed only its device, so a copy of that
            // device is enough for the undo.
            BoardDevice before = *device;
            outcome = RunDeviceCommand(*device, cdb, cdbLength, sent);
            std::string error;
            if (outcome.changed && !SaveLocked(error)) {
                *device = before;
                outcome = ScsiOutcome{};
                SetCheckCondition(outcome, kSenseHardwareError, 0x44, 0);
            }
        }
    }
    uint32_t transferred = 0;
    // Data goes back on good status, or on an error whose outcome says that its data is valid.
    // With 36 bytes of data and room for 24, the host gets 24 and is told so.
    if (dataIn && room > 0 && !outcome.data.empty() &&
        (outcome.status == i2o::kScsiStatusGood || outcome.dataWithError)) {
        transferred = std::min<uint32_t>(room, static_cast<uint32_t>(outcome.data.size()));
        std::memcpy(x.data + slice->offset, outcome.data.data(), transferred);
    } else if (dataOut && outcome.status == i2o::kScsiStatusGood && hba == i2o::kHbaOk) {
        // A write that succeeds counts all the bytes it was offered.
        transferred = room;
    }
    bool good = outcome.status == i2o::kScsiStatusGood && hba == i2o::kHbaOk;
    uint32_t senseBytes = good ? 0 : outcome.senseLength;
    // The size is rounded up to whole words: 18 sense bytes take five. A good outcome carries no
    // sense, so its reply ends where the sense would begin.
    StartReply(x, (i2o::kSenseOffset + senseBytes + 3) / 4);
    x.reply[i2o::kScsiStatusOffset] = outcome.status;
    x.reply[i2o::kHbaStatusOffset] = hba;
    // An error counts as partial when some data was still handed over, which tells the host that
    // its buffer holds something.
    x.reply[i2o::kRequestStatusOffset] = good
                                             ? i2o::kRequestSuccess
                                             : (transferred > 0 ? i2o::kRequestErrorPartialTransfer
                                                                : i2o::kRequestErrorNoDataTransfer);
    PutLittleEndian32(x.reply + i2o::kTransferredOffset, transferred);
    PutLittleEndian32(x.reply + i2o::kSenseCountOffset, senseBytes);
    std::memcpy(x.reply + i2o::kSenseOffset, outcome.sense.data(), senseBytes);
}
