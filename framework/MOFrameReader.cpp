/*
 * Reads length-prefixed frames from a byte source and turns request frames into messages.
 * ReceiveFrame reads the 4-byte prefix, checks it against the limit and then fills the body step
 * by step, reporting how it ended as a result code. ReceiveRequest maps each failure code to an
 * error in the status, or keeps the one already there, and hands a complete body to a CMOMessage,
 * which parses the header at once.
 */
#include "framework/MOFrameReader.h"

#include <algorithm>
#include <new>

#include "framework/MOMessage.h"
#include "framework/MOSocketError.h"
#include "framework/MOStatus.h"

namespace {

void SetSocketError(CMOStatus& status, std::string extra) {
    status.SetError(
        std::make_unique<CMOSocketError>(MOCategory::kCommunication, 0, std::move(extra)));
}

}  // namespace

MOFrameResult ReceiveFrame(CMOByteSource& source, std::string& body, CMOStatus& status,
                           uint32_t maxLength, CMOFrameAllowance* allowance) {
    body.clear();
    unsigned char prefix[4];
    const int64_t got = source.RecvAll(prefix, sizeof prefix, status);
    if (got < 0) {
        return MOFrameResult::kFailed;
    }
    // Also the result when the peer closes after one to three prefix bytes, since RecvAll answers
    // 0 unless all of them arrived.
    if (got == 0) {
        return MOFrameResult::kClosedBeforeLength;
    }
    // Each byte is widened before its shift, because a plain unsigned char would promote to signed
    // int and a top byte of 0x80 or more would not fit after the shift by 24. The bytes 10 01 00
    // 00 (hex) give 0x110, a length of 272.
    const uint32_t length = uint32_t{prefix[0]} | uint32_t{prefix[1]} << 8 |
                            uint32_t{prefix[2]} << 16 | uint32_t{prefix[3]} << 24;
    if (length > maxLength) {
        SetSocketError(status, "Message length of " + std::to_string(length) +
                                   " bytes exceeds the limit of " + std::to_string(maxLength) +
                                   " bytes");
        return MOFrameResult::kFailed;
    }
    // The body is received straight into the buffer the message keeps. A frame of one step gets
    // that buffer at once; a longer one grows it geometrically as its bytes arrive.
    std::size_t received = 0;
    // A length of 0 skips the loop and counts as received, with an empty body.
    while (received < length) {
        const std::size_t step = std::min<std::size_t>(length - received, kMOFrameReadStep);
        try {
            if (received + step > body.capacity()) {
                // Doubling keeps the number of copies low, and the frame's length caps it. For a
                // 200 KiB frame the requested capacities are 64, 128 and then 200 KiB, not 256;
                // the last step of 8 KiB fits without growing.
                const std::size_t grown =
                    std::min<std::size_t>(length, std::max(received + step, 2 * body.capacity()));
                // Asked before the reserve, so that refused memory is never allocated. Only the
                // increase over the present capacity is requested, as the earlier growth was
                // already granted.
                if (allowance != nullptr && !allowance->Grow(grown - body.capacity())) {
                    return MOFrameResult::kOverAllowance;
                }
                body.reserve(grown);
            }
            body.resize(received + step);
        } catch (const std::bad_alloc&) {
            return MOFrameResult::kNoMemory;
        }
        const int64_t stepGot = source.RecvAll(body.data() + received, step, status);
        if (stepGot < 0) {
            return MOFrameResult::kFailed;
        }
        if (stepGot == 0) {
            return MOFrameResult::kClosedInBody;
        }
        received += step;
    }
    return MOFrameResult::kReceived;
}

std::unique_ptr<CMOMessage> ReceiveRequest(CMOByteSource& source, CMOSocket* origin,
                                           CMOStatus& status, uint32_t maxLength,
                                           CMOFrameAllowance* allowance) {
    std::string body;
    switch (ReceiveFrame(source, body, status, maxLength, allowance)) {
        case MOFrameResult::kReceived:
            break;
        case MOFrameResult::kClosedBeforeLength:
            SetSocketError(status,
                           "No data received, this could be due to socket being closed or some "
                           "other error");
            return nullptr;
        case MOFrameResult::kClosedInBody:
            SetSocketError(status, "Data for request was not received");
            return nullptr;
        case MOFrameResult::kNoMemory:
            SetSocketError(status, "Unable to allocate data to receive request");
            return nullptr;
        case MOFrameResult::kOverAllowance:
            SetSocketError(status,
                           "Unfinished requests already hold the most memory allowed; request "
                           "refused");
            return nullptr;
        // The status already holds the receive error or the length error, which a new one here
        // would replace.
        case MOFrameResult::kFailed:
            return nullptr;
    }
    std::unique_ptr<CMOMessage> message;
    try {
        // Moving the body hands its buffer to the message instead of copying up to `maxLength`
        // bytes. A failed allocation leaves `message` null and is reported by the check below.
        message = std::make_unique<CMOMessage>(std::move(body), origin);
    } catch (const std::bad_alloc&) {
    }
    // A header that breaks the encoding makes a message nobody can route.
    if (!message || message->InStream().Failed()) {
        SetSocketError(status, "Unable to create message object to contain request");
        return nullptr;
    }
    return message;
}
