// The simulated I2O RAID board behind a pass-through port. It checks each pass-through buffer as
// the miniport driver does, answers the probe, and for an I2O message decodes the request frame
// and its simple SG list, finds each data slice in the buffer's data area by the running sum of
// the element counts (the address words mean nothing to it), runs the request against its model
// and writes the reply frame into the reply area.
//
// It answers the logical configuration table, the parameter groups 0xF101 (of the IOP), 0x8000
// and 0x0000 (of each device), the controller memory items, and the private SCSI pass-through
// with INQUIRY (with the vital product data pages 0x00 and 0x80), READ CAPACITY(10) and START
// STOP UNIT for its devices and itself. A pulled device answers "no target" to every command.
//
// Every change of the model is saved to the state file (when one is given) before the request
// that made it is answered, so a board killed at any moment has lost nothing it acknowledged.
//
// Time moves the board on its own: operations progress and end, spares take over, a battery
// calibration runs its phases. That happens at every page command and at every Tick (the daemon
// ticks a few times a second), on the clock the board is given.
//
// An event wait (LOG SENSE of page 0x34 with control bit 7) blocks without the board's lock
// until an entry is appended or vendor action 0x22 arrives on any handle; either is kept for the
// next wait when none waits. Stop ends every wait, and every later one, with a failed status.
//
// Thread-safe: any number of handles may call at once; each request holds the board's lock only
// while it runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/BoardClock.h"
#include "platform/board/BoardFault.h"
#include "platform/board/BoardModel.h"
#include "platform/passthrough/PassThroughTarget.h"

// One request as the board saw it, for tests and the control socket.
struct BoardRequest {
    uint32_t controlCode = 0;  // 2 I2O message, 3 probe
    uint8_t function = 0;      // I2O function
    uint16_t xFunction = 0;    // private messages
    uint16_t tid = 0;          // target: the frame's, or the SCSI payload's
    uint8_t opcode = 0;        // SCSI operation code
    uint32_t dataBytes = 0;    // sum of the SG element counts
};

std::string FormatBoardRequest(const BoardRequest& request);
// Reads what FormatBoardRequest writes; false for anything else, a number too large for its
// field included.
bool ParseBoardRequest(const std::string& text, BoardRequest& request);

// ReturnCode values the board's driver sets.
inline constexpr uint32_t kReturnUnknownControl = 1;
inline constexpr uint32_t kReturnBadBuffer = 2;

class CBoard : public CPassThroughTarget {
  public:
    static constexpr size_t kRequestLogSize = 4096;
    static constexpr size_t kMaxStateBytes = 4u << 20;

    // A board of `model` on `clock` (the host's wall clock when none); with a `stateFile`,
    // changes are saved there.
    CBoard(BoardModel model, std::string stateFile, std::shared_ptr<CBoardClock> clock = nullptr);
    ~CBoard() override;

    CBoard(const CBoard&) = delete;
    CBoard& operator=(const CBoard&) = delete;

    // The board a daemon serves: the state file's model when that file exists (unless `reset`),
    // else the configuration file's, else the built-in one; the state is then saved at once.
    // The board holds the state file's lock (LockStateFile) for its life, so a second board
    // never reads or overwrites the state of one that runs. None with a message when another
    // board holds the state file, a file cannot be read or parsed, or the state cannot be saved.
    static std::unique_ptr<CBoard> Open(const std::string& configFile, const std::string& stateFile,
                                        bool reset, std::string& error);

    bool Control(uint32_t code, uint8_t* buffer, uint32_t length, uint32_t& bytesReturned) override;

    // Adds a fault (a missing device is pulled at once). False with a message when the fault
    // names no device of the board or the change cannot be saved.
    bool InjectFault(const BoardFault& fault, std::string& error);
    void ClearFaults();
    std::vector<BoardFault> Faults() const;

    // Pulls or inserts the device at an address; saved before answering.
    bool SetDevicePresent(uint8_t channel, uint8_t target, uint8_t lun, bool present,
                          std::string& error);
    // Puts a new disk with `serial` in the place of the disk at an address: good when the slot was
    // free, failed (awaiting its rebuild) when it was an array's member.
    bool ReplaceDisk(uint8_t channel, uint8_t target, uint8_t lun, const std::string& serial,
                     std::string& error);
    // Fails the disk at an address, as a disk that stops working does.
    bool FailDisk(uint8_t channel, uint8_t target, uint8_t lun, std::string& error);
    // Appends an entry to the event log (at most 255 data bytes).
    bool AppendEvent(uint16_t code, const std::vector<uint8_t>& data, std::string& error);
    // Applies the fields of one "controller", "battery" or "log" record (BoardModel.h) to the
    // running board, the others staying as they are; a new operation rate counts from now.
    bool ApplySetting(const std::string& record, std::string& error);

    // Brings the board up to its clock's time (see above).
    void Tick();
    // Ticks every `period` on a thread of the board's own until Stop.
    void StartTicking(std::chrono::milliseconds period);
    // Ends every event wait and the ticking; later waits fail at once.
    void Stop();
    // How many event waits are blocked now.
    size_t EventWaiters() const;

    std::vector<BoardRequest> Requests() const;
    void ClearRequests();

    BoardModel Model() const;
    bool Save(std::string& error);

  private:
    struct Slice {
        uint32_t offset;  // from the start of the data area
        uint32_t count;
        bool toDevice;
    };

    // One I2O request being answered.
    struct Exchange {
        std::unique_lock<std::mutex>* lock;  // the board's, held
        const uint8_t* request;
        uint32_t requestBytes;
        uint8_t* reply;
        uint8_t* data;  // the data area
        std::vector<Slice> slices;
        BoardRequest seen;
    };

    // Open, once the state file's lock is held.
    static std::unique_ptr<CBoard> OpenLocked(const std::string& configFile,
                                              const std::string& stateFile, bool reset,
                                              std::string& error);

    bool HandleMessage(uint8_t* buffer, uint32_t length, std::unique_lock<std::mutex>& lock);
    bool DecodeSgl(Exchange& x, uint32_t dataBytes);
    bool TakeFault(const BoardRequest& seen, bool scsi, BoardFault& fault);
    bool Matches(const BoardFault& fault, const BoardRequest& seen, bool scsi) const;

    void Answer(Exchange& x);
    void AnswerLct(Exchange& x);
    void AnswerParams(Exchange& x);
    void AnswerMemory(Exchange& x);
    void AnswerScsi(Exchange& x, const BoardFault* fault);

    void StartReply(Exchange& x, uint32_t words);
    void ReplyStatus(Exchange& x, uint8_t requestStatus, uint16_t detailed);
    void ReplyFailure(Exchange& x, uint8_t failureCode);

    void Log(const BoardRequest& seen);
    bool SaveLocked(std::string& error);
    // Runs `change` on the model at the clock's time, settles it and saves it; on any failure the
    // model is as it was.
    bool Change(const std::function<bool(BoardModel&, int64_t, std::string&)>& change,
                std::string& error);
    // Change on the device at an address (a disk when `disksOnly`); refused when there is none.
    bool ChangeDevice(uint8_t channel, uint8_t target, uint8_t lun, bool disksOnly,
                      const std::function<void(BoardModel&, BoardDevice&)>& change,
                      std::string& error);
    void TickLocked();
    // Blocks on `lock` until the next event or Stop; false for Stop.
    bool WaitForEventLocked(std::unique_lock<std::mutex>& lock);
    // Completes the waits, or keeps the wake-up for the next one when none waits.
    void WakeWaitersLocked(bool& latch);
    // Wakes the waiters when entries were appended since the last look.
    void NoteEventsLocked();

    mutable std::mutex mutex_;
    std::shared_ptr<CBoardClock> clock_;
    std::condition_variable events_;
    std::condition_variable tick_;
    std::thread ticker_;
    bool stopping_ = false;
    size_t waiting_ = 0;
    uint64_t wakeGeneration_ = 0;
    bool entryLatched_ = false;  // an entry came while no wait was blocked
    bool endLatched_ = false;    // vendor 0x22 came while no wait was blocked
    uint64_t seenAppended_ = 0;
    BoardModel model_;
    std::string stateFile_;
    int stateLock_ = -1;  // the state file's lock when opened by Open
    std::vector<BoardFault> faults_;
    std::deque<BoardRequest> requests_;
};
