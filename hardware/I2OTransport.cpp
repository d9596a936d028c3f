/*
 * Carries one I2O message through the miniport pass-through call and repeats it while the reply
 * warrants that. SendI2OMessage builds a single buffer, then loops: call the driver, copy the
 * reply and read data out, let AdjustRetryBudget lower the budget, and stop at 0. Calls that fail
 * outright are counted apart from that budget. A result of kTransportOk means only that a reply
 * came back; it may still report an error, or the budget may have run out, so callers must inspect
 * the reply.
 */
#include "hardware/I2OTransport.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "hardware/I2OMessage.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/I2OFrame.h"
#include "platform/passthrough/MiniportBuffer.h"

namespace {

constexpr uint32_t kInitialBudget = 256;

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void WriteHeader(uint8_t* buffer, uint32_t controlCode, uint32_t total) {
    PutLittleEndian32(buffer + miniport::kHeaderLengthOffset, miniport::kHeaderLength);
    std::memcpy(buffer + miniport::kSignatureOffset, miniport::kSignature,
                miniport::kSignatureLength);
    PutLittleEndian32(buffer + miniport::kTimeoutOffset, miniport::kNoTimeout);
    PutLittleEndian32(buffer + miniport::kControlCodeOffset, controlCode);
    PutLittleEndian32(buffer + miniport::kReturnCodeOffset, 0);
    PutLittleEndian32(buffer + miniport::kLengthOffset, total - miniport::kHeaderLength);
}

// One pass-through buffer for one message, freed with it.
class CIoctlBuffer {
  public:
    ~CIoctlBuffer() { std::free(data_); }

    // Lays out header, request, reply area and data area. Answers a transport result.
    int Build(const uint8_t* request, const I2OBufferList* list) {
        uint64_t dataBytes = 0;
        for (const I2OBufferList* node = list; node != nullptr; node = node->next) {
            dataBytes += BufferLength(*node);
        }
        messageBytes_ = MessageBytes(request);
        // Comparing against the maximum minus the base keeps the 32-bit total below from wrapping;
        // the data sum is 64-bit for the same reason.
        if (messageBytes_ > miniport::kFrameSize ||
            dataBytes > UINT32_MAX - miniport::kMessageBufferBase) {
            return kTransportDriverFailed;
        }
        total_ = miniport::kMessageBufferBase + static_cast<uint32_t>(dataBytes);
        data_ = static_cast<uint8_t*>(std::calloc(total_, 1));
        if (data_ == nullptr) {
            return kTransportNoMemory;
        }
        WriteHeader(data_, miniport::kControlI2OMessage, total_);
        std::memcpy(data_ + miniport::kHeaderLength, request, messageBytes_);
        // Works on the copy just made, so the caller's request stays unchanged.
        RewriteSglAddresses();
        ResetReplyArea();
        // Read nodes are not copied but still advance the offset, since their slices hold the
        // place for data coming back. With a 12-byte write followed by a 64-byte read, the read
        // slice starts at 12.
        uint32_t offset = 0;
        for (const I2OBufferList* node = list; node != nullptr; node = node->next) {
            if (!BufferIsRead(*node) && node->buffer != nullptr) {
                std::memcpy(DataArea() + offset, node->buffer, BufferLength(*node));
            }
            offset += BufferLength(*node);
        }
        return kTransportOk;
    }

    uint8_t* Data() const { return data_; }
    uint32_t Total() const { return total_; }

    // The reply and data areas move with the message size: for a 36-byte request the reply begins
    // 36 bytes past the header. messageBytes_ must therefore be set before either is used.
    uint8_t* ReplyArea() const { return data_ + miniport::kHeaderLength + messageBytes_; }
    uint8_t* DataArea() const { return ReplyArea() + miniport::kReplyAreaSize; }

    void ResetReplyArea() {
        std::memset(ReplyArea(), 0, miniport::kFrameSize);
        PutLittleEndian16(ReplyArea() + i2o::kMessageSizeOffset, i2o::kFrameWords);
    }

    // `reply` needs room for a whole frame, whatever size the reply reports. The offset advances
    // exactly as in Build, so each read node gets back its own slice.
    void CopyReplyOut(uint8_t* reply, I2OBufferList* list) const {
        std::memcpy(reply, ReplyArea(), miniport::kFrameSize);
        uint32_t offset = 0;
        for (I2OBufferList* node = list; node != nullptr; node = node->next) {
            if (BufferIsRead(*node) && node->buffer != nullptr) {
                std::memcpy(node->buffer, DataArea() + offset, BufferLength(*node));
            }
            offset += BufferLength(*node);
        }
    }

  private:
    // Every element, up to the last-element flag and within the message, points at its slice
    // of the data area: the offset of the slice from the area's start.
    void RewriteSglAddresses() {
        uint8_t* message = data_ + miniport::kHeaderLength;
        uint32_t sglWords = message[i2o::kVersionOffset] >> 4;
        // A zero list offset marks a message without SG elements. Otherwise the loop bound ends
        // the walk at the message's end even if no element carries the last-element flag.
        if (sglWords == 0) {
            return;
        }
        uint32_t offset = 0;
        for (uint32_t at = sglWords * 4; at + i2o::kSgElementBytes <= messageBytes_;
             at += i2o::kSgElementBytes) {
            uint32_t word = GetLittleEndian32(message + at);
            PutLittleEndian32(message + at + 4, offset);
            offset += word & i2o::kSgCountMask;
            if ((word >> 24) & i2o::kSgLastElement) {
                break;
            }
        }
    }

    uint8_t* data_ = nullptr;
    uint32_t total_ = 0;
    uint32_t messageBytes_ = 0;
};

}  // namespace

// The budget is the number of replies taken before giving up, 256 for the classes listed. With 0,
// for another class, the message is sent until one reply arrives and that reply is final.
uint32_t RetryBudgetForClass(uint32_t retryClass) {
    switch (retryClass) {
        case kRetryClassExecutive:
        case kRetryClassScsiPeripheral:
        case kRetryClassScsiAdapter:
        case kRetryClassPrivateScsi:
            return kInitialBudget;
        default:
            return 0;
    }
}

// Sets the budget to 0 to end the exchange, or lowers it by 1, which asks for another send if
// something is left. The early return keeps the decrements from wrapping.
void AdjustRetryBudget(uint32_t retryClass, const uint8_t* reply, uint32_t& budget) {
    if (budget == 0) {
        return;
    }
    auto retry = [&budget] { --budget; };
    auto stop = [&budget] { budget = 0; };
    // A cap limits the sends still allowed: from 256, a cap of 3 leaves 2, then 1, then 0 if the
    // same reply keeps coming, so three sends in all. A budget already below the cap is not
    // raised.
    auto capThenRetry = [&budget](uint32_t cap) {
        if (budget > cap) {
            budget = cap;
        }
        --budget;
    };
    uint8_t flags = reply[i2o::kMessageFlagsOffset];
    uint8_t requestStatus = reply[i2o::kRequestStatusOffset];
    uint16_t detailed = GetLittleEndian16(reply + i2o::kDetailedStatusOffset);
    uint8_t scsiStatus = reply[i2o::kScsiStatusOffset];
    uint8_t hba = reply[i2o::kHbaStatusOffset];

    // With the failure flag set, the status byte is read as a failure code, so this is settled
    // first and alike for every class; only congestion is retried.
    if (flags & i2o::kFailureFlag) {
        requestStatus == i2o::kFailureCongestion ? retry() : stop();
        return;
    }
    if ((requestStatus == i2o::kRequestSuccess && detailed == 0) ||
        requestStatus == i2o::kRequestTransactionError) {
        stop();
        return;
    }
    switch (retryClass) {
        case kRetryClassExecutive:
            (detailed == i2o::kDetailInsufficientResourceHard ||
             detailed == i2o::kDetailDeviceNotAvailable)
                ? retry()
                : stop();
            return;
        case kRetryClassScsiPeripheral:
            // The SCSI status counts only when the adapter status is kHbaOk; otherwise the adapter
            // status alone decides.
            switch (hba) {
                case i2o::kHbaOk:
                    scsiStatus == i2o::kScsiStatusBusy ? retry() : stop();
                    return;
                case i2o::kHbaAdapterBusy:
                case i2o::kHbaResourceUnavailable:
                case i2o::kHbaBusBusy:
                    retry();
                    return;
                case i2o::kHbaSelectionTimeout:
                    capThenRetry(3);
                    return;
                case i2o::kHbaCommandTimeout:
                case i2o::kHbaBusReset:
                    capThenRetry(5);
                    return;
                default:
                    stop();
                    return;
            }
        case kRetryClassScsiAdapter:
            switch (detailed) {
                case 0x0500:
                case 0x3400:
                case 0x3F00:
                    retry();
                    return;
                case 0x0B00:
                case 0x0E00:
                    capThenRetry(5);
                    return;
                default:
                    stop();
                    return;
            }
        case kRetryClassPrivateScsi:
            (hba == i2o::kHbaAdapterBusy || hba == i2o::kHbaResourceUnavailable ||
             hba == i2o::kHbaBusBusy)
                ? retry()
                : stop();
            return;
        default:
            stop();
            return;
    }
}

bool CheckDriverSignature(CPassThroughHandle* handle) {
    if (handle == nullptr) {
        return false;
    }
    uint8_t probe[miniport::kProbeLength] = {};
    WriteHeader(probe, miniport::kControlProbe, miniport::kProbeLength);
    uint32_t returned = 0;
    if (!handle->Control(miniport::kIoctlScsiMiniport, probe, sizeof probe, returned)) {
        return false;
    }
    // The answer is read from the same buffer that was sent, and both a zero return code and the
    // matching signature are required.
    return GetLittleEndian32(probe + miniport::kReturnCodeOffset) == 0 &&
           std::memcmp(probe + miniport::kHeaderLength, miniport::kDriverSignature,
                       miniport::kDriverSignatureLength) == 0;
}

int SendI2OMessage(CPassThroughHandle* handle, uint32_t retryClass, const uint8_t* request,
                   uint8_t* reply, I2OBufferList* list) {
    if (handle == nullptr || request == nullptr || reply == nullptr) {
        return kTransportDriverFailed;
    }
    CIoctlBuffer buffer;
    int rc = buffer.Build(request, list);
    if (rc != kTransportOk) {
        return rc;
    }
    uint32_t budget = RetryBudgetForClass(retryClass);
    uint32_t failedCalls = 0;
    for (;;) {
        uint32_t returned = 0;
        if (!handle->Control(miniport::kIoctlScsiMiniport, buffer.Data(), buffer.Total(),
                             returned)) {
            // A failed call is repeated only while the driver still answers the probe. failedCalls
            // is not reset by a later success, so kFailedCallRetries covers the whole message.
            if (!CheckDriverSignature(handle) || failedCalls == kFailedCallRetries) {
                return kTransportDriverFailed;
            }
            ++failedCalls;
            Pause();
            continue;
        }
        if (GetLittleEndian32(buffer.Data() + miniport::kReturnCodeOffset) != 0) {
            return kTransportDriverFailed;
        }
        // The copy is made on every pass because AdjustRetryBudget reads the caller's reply; a
        // repeat overwrites the earlier one.
        buffer.CopyReplyOut(reply, list);
        AdjustRetryBudget(retryClass, reply, budget);
        if (budget == 0) {
            return kTransportOk;
        }
        Pause();
        buffer.ResetReplyArea();
    }
}
