/*
 * Lays out request frames in three steps: the common header, the function's own fields, then the
 * SG elements. The message size word links the steps: the header step sets it, and AppendSgl reads
 * it to find where the elements start and then raises it to include them. Each builder returns the
 * first failure, and by then the frame may hold a partly built message, so the result must be
 * checked before sending.
 */
#include "hardware/I2OMessage.h"

#include <cstring>

#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/I2OFrame.h"

namespace {

// Clears the room and writes the common header of a message of `words` words.
int StartMessage(uint8_t* frame, uint32_t room, uint32_t words, uint8_t function, uint32_t tid) {
    if (frame == nullptr || room < words * 4) {
        return kBuildNoRoom;
    }
    if (tid > i2o::kMaxTid) {
        return kBuildBadTid;
    }
    // The whole room is cleared, not just the message, so nothing of an earlier exchange stays in
    // a reused frame. Other fields must therefore be written after this call.
    std::memset(frame, 0, room);
    frame[i2o::kVersionOffset] = i2o::kVersion1;
    PutLittleEndian16(frame + i2o::kMessageSizeOffset, static_cast<uint16_t>(words));
    // One word packs the function in bits 24-31, the initiator from bit 12 and the target in bits
    // 0-11; the tid check above keeps a target out of the initiator's bits.
    PutLittleEndian32(frame + i2o::kFunctionWordOffset,
                      static_cast<uint32_t>(function) << 24 | i2o::kInitiatorHost << 12 | tid);
    return kBuildOk;
}

int FinishMessage(uint8_t* frame, uint32_t room, const I2OBufferList* list) {
    return list == nullptr ? kBuildOk : AppendSgl(frame, room, list);
}

}  // namespace

uint32_t MessageBytes(const uint8_t* frame) {
    return static_cast<uint32_t>(GetLittleEndian16(frame + i2o::kMessageSizeOffset)) * 4;
}

int BuildExecLctNotify(uint8_t* frame, uint32_t room, const I2OBufferList* list) {
    int rc = StartMessage(frame, room, 6, i2o::kFunctionExecLctNotify, 0);
    if (rc != kBuildOk) {
        return rc;
    }
    PutLittleEndian32(frame + i2o::kLctClassOffset, i2o::kLctAllClasses);
    PutLittleEndian32(frame + i2o::kLctChangeIndicatorOffset, 0);
    return FinishMessage(frame, room, list);
}

int BuildUtilParams(uint8_t* frame, uint32_t room, uint32_t tid, const I2OBufferList* list) {
    int rc = StartMessage(frame, room, 5, i2o::kFunctionUtilParamsGet, tid);
    if (rc != kBuildOk) {
        return rc;
    }
    PutLittleEndian32(frame + i2o::kPayloadOffset, 0);  // operation flags
    return FinishMessage(frame, room, list);
}

int BuildPrivateMessageSized(uint8_t* frame, uint32_t room, uint16_t xFunction, uint32_t size,
                             const I2OBufferList* list) {
    // The size has to cover the organization field written below and fit a frame. With a list the
    // limit is tighter: AppendSgl accepts at most 15 words, so 60 bytes.
    if (size % 4 != 0 || size < i2o::kPrivateOrganizationOffset + 2 ||
        size > i2o::kFrameWords * 4u) {
        return kBuildNoRoom;
    }
    int rc = StartMessage(frame, room, size / 4, i2o::kFunctionPrivate, 0);
    if (rc != kBuildOk) {
        return rc;
    }
    PutLittleEndian16(frame + i2o::kPrivateXFunctionOffset, xFunction);
    PutLittleEndian16(frame + i2o::kPrivateOrganizationOffset, i2o::kOrganizationPrivate);
    return FinishMessage(frame, room, list);
}

int BuildPrivateMessage(uint8_t* frame, uint32_t room, uint16_t xFunction,
                        const I2OBufferList* list) {
    return BuildPrivateMessageSized(frame, room, xFunction, i2o::kScsiMessageWords * 4, list);
}

int AppendSgl(uint8_t* frame, uint32_t room, const I2OBufferList* list) {
    // Every check comes before the first write, so a refusal leaves the frame as it was.
    uint32_t count = 0;
    for (const I2OBufferList* node = list; node != nullptr; node = node->next) {
        if (BufferLength(*node) > i2o::kSgCountMask) {
            return kBuildNoRoom;
        }
        ++count;
    }
    uint32_t words = GetLittleEndian16(frame + i2o::kMessageSizeOffset);
    // For 5 words and 2 nodes this is 20 + 16 = 36 bytes. The sum is 64-bit so that a long list
    // does not wrap it, and an end equal to the room is refused too.
    uint64_t end = static_cast<uint64_t>(words) * 4 + static_cast<uint64_t>(count) * 8;
    if (words * 4 >= room || end >= room || words > 0x0F) {
        // The SGL offset nibble holds at most 15 words.
        return kBuildNoRoom;
    }
    frame[i2o::kVersionOffset] =
        static_cast<uint8_t>((frame[i2o::kVersionOffset] & 0x0F) | words << 4);
    PutLittleEndian16(frame + i2o::kMessageSizeOffset, static_cast<uint16_t>(words + 2 * count));
    uint8_t* element = frame + words * 4;
    uint32_t offset = 0;
    uint32_t index = 0;
    for (const I2OBufferList* node = list; node != nullptr; node = node->next, ++index) {
        uint32_t flags = BufferIsRead(*node) ? i2o::kSgSimpleEndOfBuffer
                                             : i2o::kSgSimpleEndOfBuffer | i2o::kSgHostToDevice;
        if (index + 1 == count) {
            flags |= i2o::kSgLastElement;
        }
        // Offsets accumulate over reads and writes alike: nodes of 12 and 64 bytes get 0 and 12.
        PutLittleEndian32(element, flags << 24 | BufferLength(*node));
        PutLittleEndian32(element + 4, offset);
        offset += BufferLength(*node);
        element += i2o::kSgElementBytes;
    }
    return kBuildOk;
}
