// A simulated board for the page and array tests, reached in-process through a spy that sees
// every SCSI command on its way (CDB, TID and the data written) and can answer or alter one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hardware/DeviceMap.h"
#include "hardware/I2OInterface.h"
#include "hardware/I2ORequests.h"
#include "platform/board/Board.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/I2OFrame.h"
#include "platform/passthrough/InProcessPassThrough.h"
#include "platform/passthrough/MiniportBuffer.h"
#include "platform/passthrough/PassThroughTarget.h"

// One SCSI command as the spy saw it.
struct SeenCommand {
    // Decode takes this from the low 12 bits of the message's target word. TID 0 is the board
    // itself, which is where the page that creates an array goes.
    uint16_t tid = 0;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> dataOut;  // what the host wrote, as long as the SG list says

    // An empty CDB reads as opcode 0, so a default SeenCommand matches neither of the tests below.
    uint8_t Opcode() const { return cdb.empty() ? 0 : cdb[0]; }
    // MODE SELECT(10) puts an 8-byte header before the page, so the page code is at byte 8 and the
    // size must exceed 8 before it is read. The mask keeps the six code bits and drops the two
    // flag bits above them.
    bool IsModeSelect(uint8_t page) const {
        return Opcode() == 0x55 && dataOut.size() > 8 && (dataOut[8] & 0x3F) == page;
    }
    // Reads cdb[2] as soon as the opcode matches, so a 0x0E command has to carry at least three
    // CDB bytes.
    bool IsVendor(uint8_t action) const { return Opcode() == 0x0E && cdb[2] == action; }
    // The page written by a MODE SELECT, after its 8-byte header.
    std::vector<uint8_t> Page() const {
        return dataOut.size() > 8 ? std::vector<uint8_t>(dataOut.begin() + 8, dataOut.end())
                                  : std::vector<uint8_t>{};
    }
};

// What a test does with a command before the board sees it.
enum class SpyAction { Pass, Refuse, AnswerGood };

// Wraps a board and stands in its place on the port. Messages that are not SCSI pass-through, such
// as the LCT read, go straight to the board and appear neither in `seen` nor in the hooks.
class CSpyTarget : public CPassThroughTarget {
  public:
    explicit CSpyTarget(std::shared_ptr<CPassThroughTarget> board) : board_(std::move(board)) {}

    // Left unset, it counts as Pass. It runs after the command was added to `seen`, so a refused
    // command is still counted.
    std::function<SpyAction(const SeenCommand&)> before;
    // Called after the board answered, with the data area and the reply frame.
    std::function<void(const SeenCommand&, uint8_t* data, uint32_t dataBytes, uint8_t* reply)>
        after;
    // Commands in order of arrival. Nothing here empties the list, so a test clears it just before
    // the step whose traffic it checks.
    std::vector<SeenCommand> seen;

    bool Control(uint32_t code, uint8_t* buffer, uint32_t length,
                 uint32_t& bytesReturned) override {
        SeenCommand command;
        uint8_t* request = buffer + miniport::kHeaderLength;
        bool scsi = Decode(code, buffer, length, command);
        // The message size is held in 32-bit words: 12 words are 48 bytes. The reply area follows
        // the message and the data area follows the reply. For other requests the size is 0 and
        // the pointers derived from it are not used.
        uint32_t messageBytes = scsi ? GetLittleEndian16(request + 2) * 4u : 0;
        uint8_t* reply = request + messageBytes;
        uint8_t* data = reply + miniport::kReplyAreaSize;
        if (scsi) {
            seen.push_back(command);
            SpyAction action = before ? before(command) : SpyAction::Pass;
            if (action == SpyAction::Refuse) {
                bytesReturned = 0;
                return false;
            }
            if (action == SpyAction::AnswerGood) {
                // The zeroed frame supplies the good status bytes. The data area is not touched,
                // so a read answered this way returns what the host's buffer already held.
                std::memset(reply, 0, miniport::kFrameSize);
                reply[0] = i2o::kVersion1;
                reply[1] = i2o::kReplyFlag;
                // Seven 32-bit words make a reply of 28 bytes.
                PutLittleEndian16(reply + 2, 7);
                // Copies the word with the target, the initiator and the function, so that the
                // reply names the function of its request.
                std::memcpy(reply + 4, request + 4, 4);
                PutLittleEndian32(buffer + miniport::kReturnCodeOffset, 0);
                bytesReturned = length;
                return true;
            }
        }
        bool ok = board_->Control(code, buffer, length, bytesReturned);
        // The hook gets pointers into the caller's own buffer, so what it changes is what the host
        // reads. It is skipped when the driver call failed, because there is no reply to change
        // then.
        if (ok && scsi && after) {
            after(command, data, length - static_cast<uint32_t>(data - buffer), reply);
        }
        return ok;
    }

    size_t Count(const std::function<bool(const SeenCommand&)>& match) const {
        size_t n = 0;
        for (const SeenCommand& c : seen) {
            n += match(c) ? 1 : 0;
        }
        return n;
    }

  private:
    // Fills `out` and returns true only for a SCSI pass-through message. The other checks come
    // before the first write to `out`, so a rejected buffer leaves it at its defaults.
    static bool Decode(uint32_t code, uint8_t* buffer, uint32_t length, SeenCommand& out) {
        if (code != miniport::kIoctlScsiMiniport || length < miniport::kMessageBufferBase ||
            GetLittleEndian32(buffer + miniport::kControlCodeOffset) !=
                miniport::kControlI2OMessage) {
            return false;
        }
        uint8_t* request = buffer + miniport::kHeaderLength;
        uint32_t messageBytes = GetLittleEndian16(request + 2) * 4u;
        // 48 bytes reach the end of the data count at offset 44, the last fixed field read below.
        // Byte 7 is the function code, and 0xFF marks a private message whose real function is at
        // offset 16.
        if (messageBytes < 48 || messageBytes > miniport::kFrameSize || request[7] != 0xFF ||
            GetLittleEndian16(request + 16) != i2o::kXFunctionScsiPassThrough) {
            return false;
        }
        out.tid = static_cast<uint16_t>(GetLittleEndian32(request + 20) & 0xFFF);
        // The CDB field takes the 16 bytes from 28 to 43, so a larger length must not run into the
        // count behind it.
        uint32_t cdbLength = std::min<uint32_t>(request[24], 16);
        out.cdb.assign(request + 28, request + 28 + cdbLength);
        uint16_t scb = GetLittleEndian16(request + 26);
        uint32_t count = GetLittleEndian32(request + 44);
        uint8_t* data = request + messageBytes + miniport::kReplyAreaSize;
        uint32_t room = length - static_cast<uint32_t>(data - buffer);
        // dataOut stays empty for reads, and also when the count claims more than the buffer holds
        // after the reply area.
        if ((scb & i2o::kScbFlagDataOut) && count <= room) {
            out.dataOut.assign(data, data + count);
        }
        return true;
    }

    std::shared_ptr<CPassThroughTarget> board_;
};

// Four free disks of 2,000,913 blocks (last LBA 2,000,912) at 0:0-0:3, two smaller ones at
// 1:0 and 1:1, a tape at 2:5 and a disk of 10 blocks at 3:2.
inline std::string PagesBoardConfig() {
    return "board name=\"QX5711-AB\" version=\"VX10\" channels=4\n"
           "device channel=0 target=0 lun=0 serial=\"D0\" blocks=2000913 rate=40000 offset=16\n"
           "device channel=0 target=1 lun=0 serial=\"D1\" blocks=2000913\n"
           "device channel=0 target=2 lun=0 serial=\"D2\" blocks=2000913\n"
           "device channel=0 target=3 lun=0 serial=\"D3\" blocks=2000913\n"
           "device channel=1 target=0 lun=0 serial=\"E0\" blocks=1048592\n"
           "device channel=1 target=1 lun=0 serial=\"E1\" blocks=1048592\n"
           "device channel=2 target=5 lun=0 type=1 serial=\"T0\"\n"
           "device channel=3 target=2 lun=0 serial=\"S0\" blocks=10\n";
}

class PagesBoardTest : public ::testing::Test {
  protected:
    void SetUp() override { Attach(PagesBoardModel()); }

    // Uses EXPECT because gtest's ASSERT macros can only return from void functions.
    static BoardModel PagesBoardModel() {
        BoardModel model;
        std::string error;
        EXPECT_TRUE(ParseBoardModel(PagesBoardConfig(), model, error)) << error;
        return model;
    }

    // May be called again within a test to swap the board. lct_ and map_ then still describe the
    // old one until LoadMap runs.
    void Attach(BoardModel model, const std::string& stateFile = "") {
        board_ = std::make_shared<CBoard>(std::move(model), stateFile);
        AttachBoard(board_);
    }

    void AttachBoard(std::shared_ptr<CBoard> board) {
        board_ = std::move(board);
        // Each attach makes a new spy, so hooks and recorded commands do not carry over.
        spy_ = std::make_shared<CSpyTarget>(board_);
        auto backend = std::make_shared<CInProcessPassThrough>();
        backend->Attach(0, spy_);
        handle_ = backend->Open(0);
        ASSERT_NE(handle_, nullptr);
        ASSERT_TRUE(i2o_.IsValid());
    }

    // Reads the LCT and the device map as the hardware object does.
    void LoadMap() {
        // The order matters: the device map is built from the table that this call stores in lct_.
        ASSERT_EQ(ReadLct(Board()), I2OResult::kOk);
        ASSERT_EQ(BuildDeviceMapFromLct(Board()), ArrayResult::kOk);
    }

    // Looks at LUN 0 only. The reference points into map_, so copy the entry before a call that
    // may rebuild the map.
    const DeviceMapEntry& MapEntry(uint8_t channel, uint8_t target) {
        for (const DeviceMapEntry& e : map_) {
            if (e.channel == channel && e.target == target && e.lun == 0) {
                return e;
            }
        }
        ADD_FAILURE() << "no map entry for " << int{channel} << ":" << int{target};
        // A missing entry fails the test but still gives the caller something valid to refer to.
        static DeviceMapEntry none;
        return none;
    }

    // The fixture's handle, interface and copies as one board.
    BoardContext Board() { return {handle_.get(), i2o_, lct_, map_, tags_}; }

    std::shared_ptr<CBoard> board_;
    std::shared_ptr<CSpyTarget> spy_;
    std::unique_ptr<CPassThroughHandle> handle_;
    CI2OInterface i2o_;
    Lct lct_;
    DeviceMap map_;
    TagSource tags_ = MakeSystemTagSource();
};
