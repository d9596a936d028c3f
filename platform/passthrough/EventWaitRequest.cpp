/*
 * Recognises an event wait by testing the buffer from the outside in: control code and length,
 * then the header, the I2O message and its target, and last the CDB.
 */
#include "platform/passthrough/EventWaitRequest.h"

#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/I2OFrame.h"
#include "platform/passthrough/MiniportBuffer.h"
#include "platform/passthrough/VendorPages.h"

namespace {

constexpr uint8_t kLogSense = 0x4D;
constexpr uint32_t kLogSenseCdbLength = 10;

}  // namespace

bool IsEventWaitCdb(const uint8_t* cdb, uint32_t cdbLength) {
    // The length test comes first because the other tests read as far as byte 9.
    return cdbLength >= kLogSenseCdbLength && cdb[0] == kLogSense &&
           (cdb[2] & 0x3F) == vendor_page::kEventLog && (cdb[1] & 0x01) != 0 &&
           (cdb[9] & vendor_page::kLogControlWait) != 0;
}

bool IsEventWaitRequest(uint32_t code, const uint8_t* buffer, uint32_t length) {
    // 28 header bytes and 12 words of 4 make 76, so the reads below, up to the last CDB byte at 28
    // + 28 + 15 = 71, stay inside the buffer.
    constexpr uint32_t kMessageEnd = miniport::kHeaderLength + i2o::kScsiMessageWords * 4;
    if (code != miniport::kIoctlScsiMiniport || buffer == nullptr || length < kMessageEnd ||
        GetLittleEndian32(buffer + miniport::kControlCodeOffset) != miniport::kControlI2OMessage) {
        return false;
    }
    const uint8_t* request = buffer + miniport::kHeaderLength;
    const uint32_t word = GetLittleEndian32(request + i2o::kFunctionWordOffset);
    const uint32_t cdbLength = request[i2o::kScsiCdbLengthOffset];
    return (word >> 24) == i2o::kFunctionPrivate &&
           GetLittleEndian16(request + i2o::kPrivateXFunctionOffset) ==
               i2o::kXFunctionScsiPassThrough &&
           (GetLittleEndian32(request + i2o::kScsiTargetOffset) & i2o::kMaxTid) == 0 &&
           cdbLength <= i2o::kScsiCdbRoom &&
           IsEventWaitCdb(request + i2o::kScsiCdbOffset, cdbLength);
}
