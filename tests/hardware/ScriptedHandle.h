// Test helper: a pass-through handle whose driver is a script, so the transport's buffers and
// its reactions to every kind of reply can be seen without a board.
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include "hardware/I2OMessage.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/I2OFrame.h"
#include "platform/passthrough/MiniportBuffer.h"
#include "platform/passthrough/PassThrough.h"

class CScriptedHandle : public CPassThroughHandle {
  public:
    // Answers one I2O message buffer; false makes the driver call fail.
    std::function<bool(uint8_t* buffer, uint32_t length)> onMessage;
    bool probeAnswers = true;
    int messageCalls = 0;
    int probeCalls = 0;
    std::vector<std::vector<uint8_t>> sent;  // each message buffer as it arrived

    bool Control(uint32_t code, uint8_t* buffer, uint32_t length,
                 uint32_t& bytesReturned) override {
        if (code != miniport::kIoctlScsiMiniport) {
            return false;
        }
        if (GetLittleEndian32(buffer + miniport::kControlCodeOffset) == miniport::kControlProbe) {
            ++probeCalls;
            if (!probeAnswers) {
                return false;
            }
            std::memcpy(buffer + miniport::kHeaderLength, miniport::kDriverSignature,
                        miniport::kDriverSignatureLength);
            bytesReturned = length;
            return true;
        }
        ++messageCalls;
        sent.emplace_back(buffer, buffer + length);
        bool ok = onMessage ? onMessage(buffer, length) : true;
        bytesReturned = ok ? length : 0;
        return ok;
    }
};

inline uint8_t* ReplyArea(uint8_t* buffer) {
    return buffer + miniport::kHeaderLength + MessageBytes(buffer + miniport::kHeaderLength);
}

inline uint8_t* DataArea(uint8_t* buffer) {
    return ReplyArea(buffer) + miniport::kReplyAreaSize;
}

// Writes a reply to the message in `buffer`: flags, the request's function, status bytes 16, 17
// and 19.
inline void WriteReply(uint8_t* buffer, uint8_t flags, uint8_t byte16, uint8_t byte17,
                       uint8_t byte19) {
    uint8_t* reply = ReplyArea(buffer);
    const uint8_t* request = buffer + miniport::kHeaderLength;
    std::memset(reply, 0, miniport::kFrameSize);
    reply[i2o::kMessageFlagsOffset] = flags;
    std::memcpy(reply + i2o::kFunctionWordOffset, request + i2o::kFunctionWordOffset, 4);
    reply[16] = byte16;
    reply[17] = byte17;
    reply[19] = byte19;
}
