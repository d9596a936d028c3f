/*
 * Runs SCSI commands by wrapping a CDB in an I2O private message and turning the board's reply
 * into an I2OResult. ScsiPassThrough does the exchange: it checks the arguments, moves the data
 * through a buffer list, sends, and then judges the reply from its frame flags inward to the SCSI
 * status. The page commands build a CDB and a zeroed transfer buffer, go through
 * RunControllerCommand, and add or strip the page header around the caller's bytes. No state is
 * kept between calls.
 */
#include "hardware/ScsiCommands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hardware/I2OBufferList.h"
#include "hardware/I2OMessage.h"
#include "hardware/I2OTransport.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/I2OFrame.h"
#include "platform/passthrough/VendorPages.h"

namespace {

// The ten-byte CDBs below state their transfer length in a 16-bit field, so nothing larger can be
// asked for.
constexpr uint32_t kMaxTransfer = 65535;
// With the 8-byte mode header this leaves 512 page bytes on the stack; the log limit does the same
// with its 4-byte header.
constexpr uint32_t kModeLocalBuffer = 520;
constexpr uint32_t kLogLocalBuffer = 516;
// What is left of a frame behind the sense offset; it keeps a large sense count from reading past
// the reply.
constexpr uint32_t kSenseRoom = CI2OFramePool::kFrameSize - i2o::kSenseOffset;

// ScsiCommand that also gives the transferred count.
I2OResult RunControllerCommand(const BoardContext& board, const uint8_t* cdb, uint32_t cdbLength,
                               int direction, uint8_t* data, uint32_t length, uint32_t tid,
                               bool logicalLevel, uint32_t& transferred) {
    uint32_t adapterCode = kAdapterOther;
    uint8_t scsiStatus = 0;
    // `transferred` is also filled when the board's reply reports a failed command, and
    // RunLogSense depends on that.
    I2OResult rc = ScsiPassThrough(board, cdb, cdbLength, direction, data, length, tid, transferred,
                                   adapterCode, scsiStatus, !logicalLevel, true, nullptr, nullptr);
    return rc == I2OResult::kScsiError || rc == I2OResult::kTimeout ? I2OResult::kCommandFailed
                                                                    : rc;
}

// A transfer buffer that lives on the stack up to `local` bytes and on the heap beyond.
class CTransferBuffer {
  public:
    // `local` must not exceed kModeLocalBuffer, the size of `local_`. A failed allocation leaves
    // data() null, which callers test before use. `data_` may point into the object itself, so a
    // buffer must stay where it was built.
    CTransferBuffer(uint32_t size, uint32_t local) : size_(size) {
        if (size <= local) {
            data_ = local_;
        } else {
            heap_.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
            data_ = heap_.get();
        }
        if (data_ != nullptr) {
            // The zeros matter: ModeSelect10 sends its header from them, and a reply without data
            // is parsed as zeros.
            std::memset(data_, 0, size);
        }
    }
    uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }

  private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    uint8_t local_[kModeLocalBuffer];
    std::unique_ptr<uint8_t, Free> heap_;
    uint8_t* data_ = nullptr;
    uint32_t size_;
};

// Bytes of page data that are really there: what the header claims, within the room, the
// transfer and what the board sent.
uint32_t PageBytes(uint32_t claimed, uint32_t room, uint32_t transferSize, uint32_t transferred,
                   uint32_t headerBytes) {
    // With an 8-byte header, 108 bytes asked for, room for 100, a claim of 50 and 32 bytes sent,
    // the result is min(50, 100, 100, 24) = 24. A transfer no longer than the header gives 0
    // instead of wrapping around. `transferSize` must be at least `headerBytes`.
    uint32_t sent = transferred > headerBytes ? transferred - headerBytes : 0;
    return std::min({claimed, room, transferSize - headerBytes, sent});
}

// The adapter code of a reply's HBA status.
uint32_t AdapterCodeOf(uint8_t hbaStatus) {
    switch (hbaStatus) {
        case i2o::kHbaOk:
            return kAdapterOk;
        case i2o::kHbaSelectionTimeout:
            return kAdapterSelectionTimeout;
        case i2o::kHbaCommandTimeout:
            return kAdapterCommandTimeout;
        default:
            return kAdapterOther;
    }
}

}  // namespace

I2OResult ScsiPassThrough(const BoardContext& board, const uint8_t* cdb, uint32_t cdbLength,
                          int direction, uint8_t* data, uint32_t dataLength, uint32_t tid,
                          uint32_t& transferred, uint32_t& adapterCode, uint8_t& scsiStatus,
                          bool physical, bool controllerCommand, uint8_t* sense,
                          uint32_t* senseLength) {
    // Set before the first return, so the three out values are defined even when nothing was sent.
    adapterCode = kAdapterOther;
    transferred = 0;
    scsiStatus = 0;
    bool senseWanted = sense != nullptr && senseLength != nullptr && *senseLength != 0;
    // A direction with a length of 0 is sent as a command without data, and `data` may then be
    // null.
    bool withData = direction != kScsiNoData && dataLength != 0;
    // The TID shares one 32-bit word with the flags ORed in below, so its range is checked before
    // it goes in there.
    if (cdb == nullptr || cdbLength == 0 || cdbLength > kMaxCdbLength || direction < kScsiNoData ||
        direction > kScsiDataOut || (withData && data == nullptr) || tid > i2o::kMaxTid) {
        return I2OResult::kBadArgument;
    }
    CI2OFramePair frames(board.i2o);
    if (!frames.Ok()) {
        return I2OResult::kNoMemory;
    }
    // An empty list is normal for a command without data; it means a failed allocation only when
    // data was wanted.
    CBufferListOwner list(withData ? CreateBufferList(&dataLength, 1) : nullptr);
    if (withData && list.get() == nullptr) {
        return I2OResult::kNoMemory;
    }
    uint16_t scbFlags = i2o::kScbFlagsBase;
    if (withData && direction == kScsiDataIn) {
        // The direction is marked twice: on the list entry, so that the transport fills it from
        // the reply, and in the SCB flags for the board. Both must agree and be set before the
        // message is built and sent.
        list.get()->length |= kBufferRead;
        scbFlags |= i2o::kScbFlagDataIn;
    } else if (withData) {
        std::memcpy(list.get()->buffer, data, dataLength);
        scbFlags |= i2o::kScbFlagDataOut;
    }
    uint8_t* request = frames.Request();
    if (BuildPrivateMessage(request, CI2OFramePool::GetFrameSize(), i2o::kXFunctionScsiPassThrough,
                            list.get()) != kBuildOk) {
        return I2OResult::kNotSent;
    }
    uint32_t target = tid;
    if (controllerCommand) {
        target |= i2o::kScsiControllerCommandFlag;
    }
    if (physical) {
        target |= i2o::kScsiPhysicalFlag;
    }
    PutLittleEndian32(request + i2o::kScsiTargetOffset, target);
    request[i2o::kScsiCdbLengthOffset] = static_cast<uint8_t>(cdbLength);
    PutLittleEndian16(request + i2o::kScsiScbFlagsOffset, scbFlags);
    std::memcpy(request + i2o::kScsiCdbOffset, cdb, cdbLength);
    PutLittleEndian32(request + i2o::kScsiByteCountOffset, withData ? dataLength : 0);
    // Both classes have I2O class 0x51 in the low half; the controller command adds organization
    // 0x1B in bits 16-31. Either one has a retry budget, where an unlisted class would get 0.
    uint32_t retryClass = controllerCommand ? kRetryClassPrivateScsi : kRetryClassScsiPeripheral;
    // Any transport failure ends here as kNotSent, also when the transport ran out of memory.
    if (SendI2OMessage(board.handle, retryClass, request, frames.Reply(), list.get()) !=
        kTransportOk) {
        return I2OResult::kNotSent;
    }
    const uint8_t* reply = frames.Reply();
    uint8_t flags = reply[i2o::kMessageFlagsOffset];
    if ((flags & i2o::kReplyFlag) == 0) {
        return I2OResult::kBadReply;
    }
    // A failure reply is judged by this one status byte; the SCSI fields further down are not read
    // from it.
    if (flags & i2o::kFailureFlag) {
        return reply[i2o::kRequestStatusOffset] == i2o::kFailureInvalidTarget
                   ? I2OResult::kNoTarget
                   : I2OResult::kBadReply;
    }
    // The function code is the top byte of a little-endian word, hence the offset of 3.
    if (reply[i2o::kFunctionWordOffset + 3] != i2o::kFunctionPrivate) {
        return I2OResult::kBadReply;
    }
    // The board's count is capped by the request: 600 reported for a 512-byte read becomes 512,
    // and a command without data gives 0.
    transferred =
        std::min(GetLittleEndian32(reply + i2o::kTransferredOffset), withData ? dataLength : 0u);
    scsiStatus = reply[i2o::kScsiStatusOffset];
    adapterCode = AdapterCodeOf(reply[i2o::kHbaStatusOffset]);
    // This comes before the status check, so a failed command still hands over what it read;
    // LogSenseKeepingData needs that. The whole `dataLength` is copied, so bytes past
    // `transferred` are not from the device. With nothing transferred, `data` stays untouched.
    if (withData && direction == kScsiDataIn && transferred != 0) {
        std::memcpy(data, list.get()->buffer, dataLength);
    }
    if (reply[i2o::kRequestStatusOffset] == i2o::kRequestSuccess) {
        return I2OResult::kOk;
    }
    if (senseWanted) {
        // Sense bytes count only with one of these two statuses. The copy is cut to the caller's
        // room and the frame: 18 bytes reported with room for 14 gives 14.
        uint32_t count = GetLittleEndian32(reply + i2o::kSenseCountOffset);
        if (count == 0 || (scsiStatus != i2o::kScsiStatusCheckCondition &&
                           scsiStatus != i2o::kScsiStatusCommandTerminated)) {
            *senseLength = 0;
        } else {
            *senseLength = std::min({count, *senseLength, kSenseRoom});
            std::memcpy(sense, reply + i2o::kSenseOffset, *senseLength);
        }
    }
    // The order decides the answer: an unknown HBA status wins over any SCSI status, then come the
    // time-outs. What remains is kAdapterOk, where check condition (status 2) gives kScsiError and
    // status 0 gives kCommandFailed.
    if (adapterCode == kAdapterOther) {
        return I2OResult::kCommandFailed;
    }
    if (adapterCode == kAdapterCommandTimeout || adapterCode == kAdapterSelectionTimeout) {
        return I2OResult::kTimeout;
    }
    return scsiStatus != 0 ? I2OResult::kScsiError : I2OResult::kCommandFailed;
}

I2OResult ScsiCommand(const BoardContext& board, const uint8_t* cdb, uint32_t cdbLength,
                      int direction, uint8_t* data, uint32_t length, uint32_t tid,
                      bool logicalLevel) {
    uint32_t transferred = 0;
    return RunControllerCommand(board, cdb, cdbLength, direction, data, length, tid, logicalLevel,
                                transferred);
}

I2OResult ScsiCommandWithSense(const BoardContext& board, const uint8_t* cdb, uint32_t cdbLength,
                               int direction, uint8_t* data, uint32_t length, uint32_t tid,
                               uint8_t& scsiStatus, uint32_t& adapterCode, uint32_t& transferred,
                               uint8_t* sense, uint32_t* senseLength) {
    // Sent as a physical, non-controller command, so it takes the SCSI peripheral retry class, and
    // time-outs and SCSI errors reach the caller unmerged.
    return ScsiPassThrough(board, cdb, cdbLength, direction, data, length, tid, transferred,
                           adapterCode, scsiStatus, true, false, sense, senseLength);
}

I2OResult ModeSense10(const BoardContext& board, uint8_t pageCode, uint8_t* out, uint32_t& length,
                      uint32_t tid) {
    if (out != nullptr) {
        std::memset(out, 0, length);  // what the board does not send reads as zeros
    }
    // The sum is made in 64 bits so that a huge `length` cannot wrap before the cap. A room of
    // 65535 is cut to a transfer of 65535, which leaves 65527 page bytes.
    uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(
        static_cast<uint64_t>(length) + vendor_page::kModeHeaderBytes, kMaxTransfer));
    CTransferBuffer buffer(size, kModeLocalBuffer);
    if (buffer.data() == nullptr) {
        return I2OResult::kNoMemory;
    }
    uint8_t cdb[10] = {};
    cdb[0] = 0x5A;
    // This bit disables block descriptors, so the page starts right behind the header; the mask on
    // the next line leaves the page control bits 0, for current values.
    cdb[1] = 0x08;
    cdb[2] = pageCode & 0x3F;
    PutBigEndian16(cdb + 7, static_cast<uint16_t>(size));
    uint32_t transferred = 0;
    I2OResult rc = RunControllerCommand(board, cdb, sizeof cdb, kScsiDataIn, buffer.data(), size,
                                        tid, false, transferred);
    if (rc != I2OResult::kOk) {
        // `length` still holds the caller's room on this path, not a count of bytes received.
        return rc == I2OResult::kNoTarget ? I2OResult::kPageNoTarget : I2OResult::kNotSent;
    }
    // A mode data length that does not cover the rest of the header leaves nothing.
    uint32_t modeDataLength = GetBigEndian16(buffer.data());
    // The field does not count its own 2 bytes, so 6 of the 8 header bytes are still in it: a
    // value of 18 means 12 page bytes.
    uint32_t claimed = modeDataLength > 6 ? modeDataLength - 6 : 0;
    length = PageBytes(claimed, length, size, transferred, vendor_page::kModeHeaderBytes);
    if (length > 0 && out != nullptr) {
        std::memcpy(out, buffer.data() + vendor_page::kModeHeaderBytes, length);
    }
    return I2OResult::kOk;
}

I2OResult ModeSelect10(const BoardContext& board, const uint8_t* page, uint32_t length,
                       uint32_t tid, bool logicalLevel) {
    // Unlike a read, a page that does not fit is refused and not cut; the longest one is 65527
    // bytes.
    uint64_t size = static_cast<uint64_t>(length) + vendor_page::kModeHeaderBytes;
    if (size > kMaxTransfer) {
        return I2OResult::kTooLong;
    }
    CTransferBuffer buffer(static_cast<uint32_t>(size), kModeLocalBuffer);
    if (buffer.data() == nullptr) {
        return I2OResult::kNoMemory;
    }
    if (length > 0) {
        std::memcpy(buffer.data() + vendor_page::kModeHeaderBytes, page, length);
        buffer.data()[vendor_page::kModeHeaderBytes] &=
            0x7F;  // parameters-savable is the board's to set
    }
    uint8_t cdb[10] = {};
    cdb[0] = 0x55;
    // Page format (0x10) and save pages (0x01).
    cdb[1] = 0x11;
    PutBigEndian16(cdb + 7, static_cast<uint16_t>(size));
    uint32_t transferred = 0;
    I2OResult rc = RunControllerCommand(board, cdb, sizeof cdb, kScsiDataOut, buffer.data(),
                                        buffer.size(), tid, logicalLevel, transferred);
    if (rc == I2OResult::kOk) {
        return I2OResult::kOk;
    }
    return rc == I2OResult::kNoTarget ? I2OResult::kPageNoTarget : I2OResult::kNotSent;
}

namespace {

// LOG SENSE; with `keepOnFailure` a failed command still hands back the page bytes the board
// transferred, and answers its failure.
I2OResult RunLogSense(const BoardContext& board, uint8_t pageCode, bool saveParameters,
                      uint8_t* out, uint32_t& length, uint32_t tid, bool controlBit7,
                      bool controlBit6, bool keepOnFailure) {
    uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(
        static_cast<uint64_t>(length) + vendor_page::kLogHeaderBytes, kMaxTransfer));
    CTransferBuffer buffer(size, kLogLocalBuffer);
    if (buffer.data() == nullptr) {
        return I2OResult::kNoMemory;
    }
    uint8_t cdb[10] = {};
    cdb[0] = 0x4D;
    cdb[1] = saveParameters ? 0x01 : 0x00;
    cdb[2] = pageCode & 0x3F;
    PutBigEndian16(cdb + 7, static_cast<uint16_t>(size));
    // The two top bits of the CDB's control byte, which SCSI leaves to the vendor.
    cdb[9] = static_cast<uint8_t>((controlBit7 ? 0x80 : 0) | (controlBit6 ? 0x40 : 0));
    uint32_t transferred = 0;
    I2OResult rc = RunControllerCommand(board, cdb, sizeof cdb, kScsiDataIn, buffer.data(), size,
                                        tid, false, transferred);
    I2OResult result = rc == I2OResult::kOk ? I2OResult::kOk : I2OResult::kNotSent;
    // A failed command goes on only if bytes beyond the header arrived. Otherwise
    // LogSenseKeepingData reports a length of 0, while LogSense leaves `length` as the caller set
    // it.
    if (rc != I2OResult::kOk && !(keepOnFailure && transferred > vendor_page::kLogHeaderBytes)) {
        length = keepOnFailure ? 0 : length;
        return result;
    }
    // The page code is compared before the length is believed. If the command had already failed,
    // its kNotSent is kept and kBadPage is not given. A reply without data reads as page 0, so a
    // request for page 0 passes here and ends with length 0.
    if ((buffer.data()[0] & 0x3F) != (pageCode & 0x3F)) {
        length = keepOnFailure ? 0 : length;
        return rc == I2OResult::kOk ? I2OResult::kBadPage : result;
    }
    // The log page length leaves out the whole 4-byte header, so nothing is subtracted as it is
    // for mode data.
    length = PageBytes(GetBigEndian16(buffer.data() + 2), length, size, transferred,
                       vendor_page::kLogHeaderBytes);
    if (length > 0 && out != nullptr) {
        std::memcpy(out, buffer.data() + vendor_page::kLogHeaderBytes, length);
    }
    return result;
}

}  // namespace

I2OResult LogSense(const BoardContext& board, uint8_t pageCode, bool saveParameters, uint8_t* out,
                   uint32_t& length, uint32_t tid, bool controlBit7, bool controlBit6) {
    return RunLogSense(board, pageCode, saveParameters, out, length, tid, controlBit7, controlBit6,
                       false);
}

I2OResult LogSenseKeepingData(const BoardContext& board, uint8_t pageCode, bool saveParameters,
                              uint8_t* out, uint32_t& length, uint32_t tid, bool controlBit7,
                              bool controlBit6) {
    return RunLogSense(board, pageCode, saveParameters, out, length, tid, controlBit7, controlBit6,
                       true);
}

I2OResult VendorCommand(const BoardContext& board, uint8_t action, uint8_t parameter, uint32_t tid,
                        uint8_t* data, uint32_t* length) {
    // Actions outside this list are refused before anything is sent. A new action that returns
    // data must also be added to `reads`, or it goes out without a buffer.
    bool accepted = action == 0x01 || action == 0x02 || action == 0x06 || action == 0x07 ||
                    action == 0x08 || (action >= 0x0F && action <= 0x11) ||
                    (action >= 0x1A && action <= 0x22) || action == 0x25;
    if (!accepted) {
        return I2OResult::kBadArgument;
    }
    bool reads = action == 0x25;
    if (reads && (data == nullptr || length == nullptr || *length == 0)) {
        return I2OResult::kBadArgument;
    }
    uint8_t cdb[6] = {0x0E, 0x00, action, parameter, 0x00, 0x00};
    // The transferred count is dropped on this path, so `*length` keeps the requested size even
    // after a shorter read.
    I2OResult rc = ScsiCommand(board, cdb, sizeof cdb, reads ? kScsiDataIn : kScsiNoData,
                               reads ? data : nullptr, reads ? *length : 0, tid, false);
    return rc == I2OResult::kOk ? I2OResult::kOk : I2OResult::kCommandFailed;
}
