/*
 * Turns controller requests into exchanges of one shape: take a frame pair, make a buffer list,
 * mark the nodes the device fills as reads, build the message, send it, then judge the reply. A
 * completed send says only that a reply arrived, so the reply flags and status are checked before
 * data is copied out. The group readers all go through ReadParamGroup, which wraps GetParams with
 * a one-operation list. Frames and buffers belong to local owners, so each return path gives them
 * back.
 */
#include "hardware/I2ORequests.h"

#include <cstring>
#include <new>

#include "hardware/I2OBufferList.h"
#include "hardware/I2OMessage.h"
#include "hardware/I2OTransport.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/I2OFrame.h"

namespace {

bool IsReply(const uint8_t* reply) {
    return (reply[i2o::kMessageFlagsOffset] & i2o::kReplyFlag) != 0;
}

bool IsFailureReply(const uint8_t* reply) {
    return (reply[i2o::kMessageFlagsOffset] & i2o::kFailureFlag) != 0;
}

// TIDs are 12 bits wide and share their words with other fields. A word of 0x00012034 at byte 20
// gives UserTID 0x034 from bits 0-11 and ParentTID 0x012 from bits 12-23.
LctRecord DecodeLctEntry(const uint8_t* entry) {
    uint32_t word0 = GetLittleEndian32(entry);
    uint32_t word5 = GetLittleEndian32(entry + 20);
    LctRecord record{};
    record.LocalTID = static_cast<uint16_t>((word0 >> 16) & 0xFFF);
    record.classWord = GetLittleEndian32(entry + 12);
    record.UserTID = static_cast<uint16_t>(word5 & 0xFFF);
    record.ParentTID = static_cast<uint16_t>((word5 >> 12) & 0xFFF);
    return record;
}

// Reads one parameter group of `tid` into `out` (`groupBytes` bytes).
I2OResult ReadParamGroup(const BoardContext& board, uint32_t tid, uint16_t group,
                         uint32_t groupBytes, uint8_t* out) {
    uint8_t operations[12] = {};
    PutLittleEndian16(operations + 0, 1);  // one operation
    PutLittleEndian16(operations + 4, i2o::kParamsOperationFieldGet);
    PutLittleEndian16(operations + 6, group);
    PutLittleEndian16(operations + 8, i2o::kParamsAllFields);
    // The result buffer must be a multiple of 4 bytes; only the group's bytes are taken from it.
    uint32_t resultLength = (groupBytes + i2o::kParamsResultHeaderBytes + 3) & ~3u;
    std::vector<uint8_t> result;
    try {
        result.assign(resultLength, 0);
    } catch (const std::bad_alloc&) {
        return I2OResult::kNoMemory;
    }
    I2OResult rc =
        GetParams(board, tid, operations, sizeof operations, result.data(), resultLength);
    if (rc != I2OResult::kOk) {
        return rc;
    }
    // With a result count of 0 there is no group block to judge, so this goes before the status
    // byte at 6. `out` is written only after both checks pass.
    if (GetLittleEndian16(result.data()) == 0) {
        return I2OResult::kNotSent;
    }
    if (result[6] != 0) {
        return I2OResult::kBadReply;
    }
    // Rounding can make the buffer longer than header and group together, as when 55 bytes become
    // 56; the tail is padding and is left behind.
    std::memcpy(out, result.data() + i2o::kParamsResultHeaderBytes, groupBytes);
    return I2OResult::kOk;
}

}  // namespace

I2OResult ReadLct(const BoardContext& board) {
    // One frame pair serves all attempts: the builder clears the request each time and the
    // transport overwrites the reply. The buffer list is made anew because its size changes.
    CI2OFramePair frames(board.i2o);
    if (!frames.Ok()) {
        return I2OResult::kNoMemory;
    }
    uint32_t capacity = kLctFirstCapacity;
    for (uint32_t attempt = 0; attempt < kLctAttempts; ++attempt) {
        uint32_t length = i2o::kLctHeaderBytes + capacity * i2o::kLctEntryBytes;
        CBufferListOwner list(CreateBufferList(&length, 1));
        if (list.get() == nullptr) {
            return I2OResult::kNoMemory;
        }
        list.get()->length |= kBufferRead;
        if (BuildExecLctNotify(frames.Request(), CI2OFramePool::GetFrameSize(), list.get()) !=
                kBuildOk ||
            SendI2OMessage(board.handle, kRetryClassExecutive, frames.Request(), frames.Reply(),
                           list.get()) != kTransportOk) {
            return I2OResult::kNotSent;
        }
        const uint8_t* reply = frames.Reply();
        if (!IsReply(reply) || IsFailureReply(reply)) {
            return I2OResult::kBadReply;
        }
        if (reply[i2o::kRequestStatusOffset] != i2o::kRequestSuccess) {
            return I2OResult::kNotSent;
        }
        const uint8_t* table = list.get()->buffer;
        uint32_t tableWords = GetLittleEndian16(table);
        if (tableWords < i2o::kLctHeaderWords) {
            return I2OResult::kBadReply;
        }
        // The check above keeps this subtraction from wrapping below zero. Trailing words too few
        // for a whole entry are dropped by the division.
        uint32_t count = (tableWords - i2o::kLctHeaderWords) / i2o::kLctEntryWords;
        if (count <= capacity) {
            try {
                // Records are filled in a local vector and moved in at the end, so the context
                // does not show a half-decoded table.
                std::vector<LctRecord> records(count);
                for (uint32_t i = 0; i < count; ++i) {
                    records[i] =
                        DecodeLctEntry(table + i2o::kLctHeaderBytes + i * i2o::kLctEntryBytes);
                }
                board.lct = std::move(records);
            } catch (const std::bad_alloc&) {
                board.lct.clear();
                return I2OResult::kNoMemory;
            }
            return I2OResult::kOk;
        }
        // Goes to the next multiple of 250 above the count: 251 gives 500, and exactly 500 gives
        // 750. The new capacity always exceeds the count just reported, but the table may have
        // grown again by the next request, hence the loop.
        capacity = (count / kLctFirstCapacity + 1) * kLctFirstCapacity;
    }
    return I2OResult::kNotSent;
}

I2OResult GetParams(const BoardContext& board, uint32_t tid, const uint8_t* operations,
                    uint32_t operationsLength, uint8_t* result, uint32_t resultLength) {
    if (operationsLength % 4 != 0 || resultLength % 4 != 0) {
        return I2OResult::kBadArgument;
    }
    CI2OFramePair frames(board.i2o);
    if (!frames.Ok()) {
        return I2OResult::kNoMemory;
    }
    uint32_t lengths[2] = {operationsLength, resultLength};
    CBufferListOwner list(CreateBufferList(lengths, 2));
    if (list.get() == nullptr) {
        return I2OResult::kNoMemory;
    }
    I2OBufferList* operationsNode = list.get();
    I2OBufferList* resultNode = operationsNode->next;
    resultNode->length |= kBufferRead;
    // A node of zero length has a null buffer, so the copy is skipped; the result copy at the end
    // is guarded for the same reason.
    if (operationsLength > 0) {
        std::memcpy(operationsNode->buffer, operations, operationsLength);
    }
    // A tid above the builder's limit is refused before anything is sent and also answers
    // kNotSent.
    if (BuildUtilParams(frames.Request(), CI2OFramePool::GetFrameSize(), tid, list.get()) !=
            kBuildOk ||
        SendI2OMessage(board.handle, kRetryClassExecutive, frames.Request(), frames.Reply(),
                       list.get()) != kTransportOk) {
        return I2OResult::kNotSent;
    }
    const uint8_t* reply = frames.Reply();
    if (!IsReply(reply)) {
        return I2OResult::kBadReply;
    }
    if (IsFailureReply(reply)) {
        // In a failure reply this byte is read as a failure code instead of a request status, so
        // it is compared with a different constant, ahead of the function and status checks.
        return reply[i2o::kRequestStatusOffset] == i2o::kFailureInvalidTarget
                   ? I2OResult::kNoTarget
                   : I2OResult::kBadReply;
    }
    if (reply[i2o::kFunctionWordOffset + 3] != i2o::kFunctionUtilParamsGet) {
        return I2OResult::kBadReply;
    }
    if (reply[i2o::kRequestStatusOffset] != i2o::kRequestSuccess) {
        return I2OResult::kNotSent;
    }
    if (resultLength > 0) {
        std::memcpy(result, resultNode->buffer, resultLength);
    }
    return I2OResult::kOk;
}

I2OResult GetDdmIdentity(const BoardContext& board, uint8_t identity[kDdmIdentityBytes]) {
    return ReadParamGroup(board, 0, i2o::kGroupDdmIdentity, kDdmIdentityBytes, identity);
}

I2OResult GetDeviceAddressGroup(const BoardContext& board, uint32_t tid,
                                uint8_t address[kDeviceAddressBytes]) {
    return ReadParamGroup(board, tid, i2o::kGroupDeviceAddress, kDeviceAddressBytes, address);
}

I2OResult GetDeviceInfoGroup(const BoardContext& board, uint32_t tid,
                             uint8_t info[kDeviceInfoBytes]) {
    return ReadParamGroup(board, tid, i2o::kGroupScsiDeviceInfo, kDeviceInfoBytes, info);
}

I2OResult PrivateMemoryAccess(const BoardContext& board, uint16_t xFunction, uint32_t item,
                              uint32_t offset, uint8_t* buffer, uint32_t length) {
    bool read =
        xFunction == i2o::kXFunctionMemoryRead || xFunction == i2o::kXFunctionMemoryReadAlternate;
    if ((!read && xFunction != i2o::kXFunctionMemoryWrite) || item >= i2o::kMemoryItemCount ||
        length == 0 || buffer == nullptr) {
        return I2OResult::kBadArgument;
    }
    CI2OFramePair frames(board.i2o);
    if (!frames.Ok()) {
        return I2OResult::kNoMemory;
    }
    CBufferListOwner list(CreateBufferList(&length, 1));
    if (list.get() == nullptr) {
        return I2OResult::kNoMemory;
    }
    if (read) {
        list.get()->length |= kBufferRead;
    } else {
        std::memcpy(list.get()->buffer, buffer, length);
    }
    uint8_t* request = frames.Request();
    if (BuildPrivateMessageSized(request, CI2OFramePool::GetFrameSize(), xFunction,
                                 i2o::kMemoryMessageBytes, list.get()) != kBuildOk) {
        return I2OResult::kNotSent;
    }
    // These three fields follow the builder because it clears the whole room, which would wipe
    // them.
    PutLittleEndian32(request + i2o::kMemoryItemOffset, item);
    PutLittleEndian32(request + i2o::kMemoryOffsetOffset, offset);
    PutLittleEndian32(request + i2o::kMemoryLengthOffset, length);
    if (SendI2OMessage(board.handle, kRetryClassScsiPeripheral, request, frames.Reply(),
                       list.get()) != kTransportOk) {
        return I2OResult::kNotSent;
    }
    const uint8_t* reply = frames.Reply();
    if (!IsReply(reply) || IsFailureReply(reply)) {
        return I2OResult::kBadReply;
    }
    if (reply[i2o::kRequestStatusOffset] != i2o::kRequestSuccess ||
        reply[i2o::kDetailedStatusOffset] != 0) {
        return I2OResult::kNotSent;
    }
    // The copy waits for the status checks, so a failed read leaves the caller's buffer as it was.
    if (read) {
        std::memcpy(buffer, list.get()->buffer, length);
    }
    return I2OResult::kOk;
}

// Nothing is read from the arguments, so null ones are accepted.
int LogToBinaryLog(CPassThroughHandle*, uint32_t, const uint8_t*, uint32_t) {
    return 0;
}

int NotifyHostConfigurationChange(CPassThroughHandle*) {
    return 0;
}

int ResetControllerHook(CPassThroughHandle*) {
    return 1;
}

// Dividing the total first avoids the overflow that value * 100 could cause, at the price of
// coarse steps: 255 of 1000 is 255 / 10 = 25. With a total of 199 the divisor is 1, so a value of
// 150 comes to 150 and is capped at 100.
uint32_t PercentOf(uint32_t value, uint32_t total) {
    uint32_t hundredth = total / 100;
    if (hundredth == 0) {
        return 0;
    }
    uint32_t percent = value / hundredth;
    return percent > 100 ? 100 : percent;
}
