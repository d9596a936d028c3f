// The frame pool, the message builders and the transport, against a scripted driver.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/I2OBufferList.h"
#include "hardware/I2OFramePool.h"
#include "hardware/I2OInterface.h"
#include "hardware/I2OTransport.h"
#include "tests/hardware/ScriptedHandle.h"

namespace {

// Checks three layers from the bottom up: a pool of fixed request frames, builders that fill a
// frame, and the send routine that wraps a frame in a driver buffer, repeats it when the reply
// allows and brings the reply back. The transport tests touch no board: a scripted handle runs
// onMessage on each driver buffer, and the tests compare what it recorded in sent and counted in
// messageCalls. Sizes inside a frame count 32-bit words, so 0x7F means 508 bytes and 6 means 24.
TEST(I2OFramePool, GivesEightClearedFramesAndNoNinth) {
    CI2OInterface i2o;
    ASSERT_TRUE(i2o.IsValid());
    CI2OFramePool* pool = i2o.GetFramePool();
    std::vector<uint8_t*> frames;
    for (int i = 0; i < 8; ++i) {
        uint8_t* frame = pool->GetFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(GetLittleEndian16(frame + 2), 0x7F);
        EXPECT_EQ(frame[0], 0);
        // Dirties the whole frame, so that the zero read from byte 100 after frames[3] is taken
        // again can only come from the pool clearing it.
        std::memset(frame, 0xAB, CI2OFramePool::GetFrameSize());
        frames.push_back(frame);
    }
    EXPECT_EQ(pool->GetFrame(), nullptr);
    EXPECT_EQ(pool->GetFreeCount(), 0u);

    // A pointer the pool never handed out must leave the count alone. All eight frames are out at
    // this point, so counting it by mistake would show as 1.
    uint8_t foreign[512];
    pool->ReleaseFrame(foreign + 4);
    EXPECT_EQ(pool->GetFreeCount(), 0u);
    pool->ReleaseFrame(frames[3]);
    pool->ReleaseFrame(frames[3]);  // twice changes nothing more
    EXPECT_EQ(pool->GetFreeCount(), 1u);
    uint8_t* again = pool->GetFrame();
    EXPECT_EQ(again, frames[3]);
    EXPECT_EQ(again[100], 0);  // cleared when taken
    // frames[3] was taken again above, so all eight frames are out once more and each release here
    // counts, from 0 up to 8.
    for (uint8_t* f : frames) {
        pool->ReleaseFrame(f);
    }
    EXPECT_EQ(pool->GetFreeCount(), 8u);
}

// Room is given in bytes, and the LCT message is refused at 23 but built at 24. A TID must fit in
// 12 bits: 0x1000 is the first value too large, while 0x123 lands in the low 12 bits of
// 0x06001123.
TEST(I2OMessage, BuildersCheckRoomAndTid) {
    uint8_t frame[508];
    EXPECT_EQ(BuildExecLctNotify(frame, 23, nullptr), kBuildNoRoom);
    EXPECT_EQ(BuildUtilParams(frame, 508, 0x1000, nullptr), kBuildBadTid);
    EXPECT_EQ(BuildPrivateMessage(frame, 47, 0x81, nullptr), kBuildNoRoom);

    ASSERT_EQ(BuildExecLctNotify(frame, 24, nullptr), kBuildOk);
    EXPECT_EQ(frame[0], 0x01);
    EXPECT_EQ(GetLittleEndian16(frame + 2), 6);
    EXPECT_EQ(GetLittleEndian32(frame + 4), 0xA2001000u);
    EXPECT_EQ(GetLittleEndian32(frame + 16), 0xFFFFFFFFu);

    ASSERT_EQ(BuildUtilParams(frame, 508, 0x123, nullptr), kBuildOk);
    EXPECT_EQ(GetLittleEndian32(frame + 4), 0x06001123u);
    // The 32 is a byte length; it comes back from the size word as 8.
    ASSERT_EQ(BuildPrivateMessageSized(frame, 508, 0x102, 32, nullptr), kBuildOk);
    EXPECT_EQ(GetLittleEndian16(frame + 2), 8);
    EXPECT_EQ(GetLittleEndian16(frame + 16), 0x102);
    EXPECT_EQ(GetLittleEndian16(frame + 18), 0x1B);

    // The SGL must fit below the room.
    uint32_t lengths[2] = {8, 8};
    CBufferListOwner list(CreateBufferList(lengths, 2));
    // An element takes two words whatever its data length, so the message and its list need 24 + 2
    // * 8 = 40 bytes. With a list the end must lie strictly below the room: 40 is refused and 41
    // accepted, although the bare message may fill its 24 bytes exactly.
    EXPECT_EQ(BuildExecLctNotify(frame, 40, list.get()), kBuildNoRoom);
    EXPECT_EQ(BuildExecLctNotify(frame, 41, list.get()), kBuildOk);
}

TEST(I2OTransport, MessageWithoutDataTravelsInExactly0x430Bytes) {
    CScriptedHandle handle;
    handle.onMessage = [](uint8_t* b, uint32_t) {
        WriteReply(b, i2o::kReplyFlag, 0, 0, 0);
        return true;
    };
    uint8_t request[508];
    uint8_t reply[508];
    ASSERT_EQ(BuildUtilParams(request, 508, 5, nullptr), kBuildOk);
    ASSERT_EQ(SendI2OMessage(&handle, kRetryClassExecutive, request, reply, nullptr), kTransportOk);
    ASSERT_EQ(handle.sent.size(), 1u);
    const std::vector<uint8_t>& b = handle.sent[0];
    ASSERT_EQ(b.size(), 0x430u);
    EXPECT_EQ(GetLittleEndian32(b.data()), 0x1Cu);
    // Comparing 8 bytes takes in the terminating zero after the seven letters.
    EXPECT_EQ(std::memcmp(b.data() + 4, "TRVIOCT", 8), 0);
    EXPECT_EQ(GetLittleEndian32(b.data() + 0x0C), 0xFFFFFFFFu);
    EXPECT_EQ(GetLittleEndian32(b.data() + 0x10), 2u);
    // The length field leaves out the 0x1C-byte header: 0x430 - 0x1C = 0x414.
    EXPECT_EQ(GetLittleEndian32(b.data() + 0x18), 0x430u - 0x1C);
    // The request takes up its built 20 bytes here, not the 508 of its frame; the reply area
    // starts straight after them, as the next check shows.
    EXPECT_EQ(std::memcmp(b.data() + 0x1C, request, 20), 0);
    EXPECT_EQ(GetLittleEndian16(b.data() + 0x1C + 20 + 2), 0x7F);  // reply area's size word
    EXPECT_EQ(reply[1], i2o::kReplyFlag);
}

TEST(I2OTransport, DataSlicesLieBackToBackInTheDataArea) {
    uint32_t lengths[2] = {12, 20};
    CBufferListOwner list(CreateBufferList(lengths, 2));
    ASSERT_NE(list.get(), nullptr);
    std::memset(list.get()->buffer, 0x11, 12);
    I2OBufferList* read = list.get()->next;
    // The direction flag shares a word with the byte count, so the count has to be masked out of
    // it: the element checked below still says 20.
    read->length |= kBufferRead;
    std::memset(read->buffer, 0x99, 20);  // must not travel: it is the board's to fill

    CScriptedHandle handle;
    // Plays the board filling the read slice, which starts at 12 because the write slice before it
    // is 12 bytes long.
    handle.onMessage = [](uint8_t* b, uint32_t) {
        std::memset(DataArea(b) + 12, 0x22, 20);
        WriteReply(b, i2o::kReplyFlag, 0, 0, 0);
        return true;
    };
    uint8_t request[508];
    uint8_t reply[508];
    ASSERT_EQ(BuildUtilParams(request, 508, 5, list.get()), kBuildOk);
    EXPECT_EQ(request[0] >> 4, 5);                 // SGL after the 5-word message
    EXPECT_EQ(GetLittleEndian16(request + 2), 9);  // and two elements of two words
    ASSERT_EQ(SendI2OMessage(&handle, kRetryClassExecutive, request, reply, list.get()),
              kTransportOk);

    std::vector<uint8_t>& b = handle.sent[0];
    ASSERT_EQ(b.size(), 0x430u + 32);
    const uint8_t* message = b.data() + 0x1C;
    // An element is one word of flags and byte length, then one word with the slice's offset in
    // the data area: 12 bytes at 0, then 20 bytes at 12. The flags differ because the first slice
    // goes out to the board, while the second is read back and ends the list.
    EXPECT_EQ(GetLittleEndian32(message + 20), 0x54000000u | 12);
    EXPECT_EQ(GetLittleEndian32(message + 24), 0u);
    EXPECT_EQ(GetLittleEndian32(message + 28), 0xD0000000u | 20);
    EXPECT_EQ(GetLittleEndian32(message + 32), 12u);
    const uint8_t* data = DataArea(b.data());
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(data[11], 0x11);
    // The recorded buffer shows the state before the script ran: neither the 0x99 of the read
    // buffer nor the script's 0x22 is in it.
    EXPECT_EQ(data[12], 0);
    EXPECT_EQ(read->buffer[0], 0x22);
    EXPECT_EQ(read->buffer[19], 0x22);
}

// The budget is the number of further sends allowed. A final outcome sets it to 0 and a retryable
// one takes one off; time-outs also cap what is left. The cap never raises a budget: a selection
// time-out turns 256 into 2, but 2 into 1.
TEST(I2OTransport, RetryBudgetFollowsTheReply) {
    // The byte fields are raw reply offsets, and the class decides how they are read. Class 0x80
    // joins bytes 16 and 17 as a little-endian value, so 0x00, 0x05 is 0x0500 and is retried,
    // while 0x05, 0x00 is 0x0005 and stops.
    struct Case {
        uint32_t retryClass;
        uint8_t flags, byte16, byte17, byte19;
        uint32_t before, after;
    };
    const uint8_t R = i2o::kReplyFlag;
    const uint8_t F = i2o::kReplyFlag | i2o::kFailureFlag;
    const Case cases[] = {
        {0, R, 0, 0, 0, 256, 0},       // success
        {0, F, 0, 0, 0x83, 256, 255},  // congestion: send again
        {0, F, 0, 0, 0x8D, 256, 0},    // other failures: stop
        {0, R, 6, 0, 5, 256, 255},     // executive: resource
        {0, R, 0x1B, 0, 5, 256, 255},  // executive: device not available
        {0, R, 7, 0, 5, 256, 0},
        {0, R, 6, 0, 0x0B, 256, 0},       // transaction error ends every class
        {0x51, R, 8, 0, 5, 256, 255},     // busy target
        {0x51, R, 2, 0, 5, 256, 0},       // check condition
        {0x51, R, 0, 0x05, 5, 256, 255},  // adapter busy
        {0x51, R, 0, 0x34, 5, 10, 9},
        {0x51, R, 0, 0x3F, 5, 10, 9},
        {0x51, R, 0, 0x0A, 5, 256, 2},  // selection time-out: three sends in all
        {0x51, R, 0, 0x0A, 5, 2, 1},
        {0x51, R, 0, 0x0B, 5, 256, 4},  // command time-out: five
        {0x51, R, 0, 0x0E, 5, 3, 2},
        {0x51, R, 0, 0x11, 5, 256, 0},
        {0x80, R, 0x00, 0x05, 5, 256, 255},  // adapter class reads the 16-bit status
        {0x80, R, 0x00, 0x0B, 5, 256, 4},
        {0x80, R, 0x05, 0x00, 5, 256, 0},
        {0x1B0051, R, 8, 0, 5, 256, 0},  // no retry of a busy target here
        {0x1B0051, R, 0, 0x3F, 5, 256, 255},
        {0x1B0051, R, 0, 0x0A, 5, 256, 0},
        {0x42, R, 8, 0, 5, 256, 0},  // unknown class
        {0x51, R, 8, 0, 5, 0, 0},    // an exhausted budget stays exhausted
    };
    for (const Case& c : cases) {
        uint8_t reply[508] = {};
        reply[1] = c.flags;
        reply[16] = c.byte16;
        reply[17] = c.byte17;
        reply[19] = c.byte19;
        uint32_t budget = c.before;
        AdjustRetryBudget(c.retryClass, reply, budget);
        // The unsigned{} casts make the status bytes print as numbers; a uint8_t would be streamed
        // as a character.
        EXPECT_EQ(budget, c.after)
            << std::hex << "class " << c.retryClass << " status " << unsigned{c.byte16} << "/"
            << unsigned{c.byte17} << "/" << unsigned{c.byte19};
    }
    EXPECT_EQ(RetryBudgetForClass(0x1B0051), 256u);
    EXPECT_EQ(RetryBudgetForClass(0x10), 0u);
}

// Each busy reply takes one off the budget of 256: the first send leaves 255 and the 256th leaves
// 0, so the total includes the first send.
TEST(I2OTransport, BusyTargetIsTriedAtMost256Times) {
    CScriptedHandle handle;
    handle.onMessage = [](uint8_t* b, uint32_t) {
        WriteReply(b, i2o::kReplyFlag, i2o::kScsiStatusBusy, 0, 5);
        return true;
    };
    uint8_t request[508];
    uint8_t reply[508];
    ASSERT_EQ(BuildPrivateMessage(request, 508, 0x81, nullptr), kBuildOk);
    // kTransportOk only says that the driver carried the message. Whether the target did the work
    // has to be read from the reply.
    EXPECT_EQ(SendI2OMessage(&handle, kRetryClassScsiPeripheral, request, reply, nullptr),
              kTransportOk);
    EXPECT_EQ(handle.messageCalls, 256);
    EXPECT_EQ(reply[16], i2o::kScsiStatusBusy);  // the last reply goes back for judging
}

TEST(I2OTransport, DriverFailuresAreBounded) {
    uint8_t request[508];
    uint8_t reply[508];
    ASSERT_EQ(BuildUtilParams(request, 508, 0, nullptr), kBuildOk);

    CScriptedHandle failing;
    // Returning false fails the driver call itself. This handle still answers the probe, so the
    // message is repeated; the next one does not, and a single call is enough to give up.
    failing.onMessage = [](uint8_t*, uint32_t) { return false; };
    EXPECT_EQ(SendI2OMessage(&failing, kRetryClassExecutive, request, reply, nullptr),
              kTransportDriverFailed);
    EXPECT_EQ(failing.messageCalls, 1 + static_cast<int>(kFailedCallRetries));

    CScriptedHandle gone;
    gone.probeAnswers = false;
    gone.onMessage = [](uint8_t*, uint32_t) { return false; };
    EXPECT_EQ(SendI2OMessage(&gone, kRetryClassExecutive, request, reply, nullptr),
              kTransportDriverFailed);
    EXPECT_EQ(gone.messageCalls, 1);
    EXPECT_FALSE(CheckDriverSignature(&gone));

    CScriptedHandle refusing;
    // Here the call succeeds but the header carries a nonzero return code. That counts as an
    // answer from the driver, so the message is not sent again.
    refusing.onMessage = [](uint8_t* b, uint32_t) {
        PutLittleEndian32(b + miniport::kReturnCodeOffset, 1);
        return true;
    };
    EXPECT_EQ(SendI2OMessage(&refusing, kRetryClassExecutive, request, reply, nullptr),
              kTransportDriverFailed);
    EXPECT_EQ(refusing.messageCalls, 1);

    EXPECT_EQ(SendI2OMessage(nullptr, kRetryClassExecutive, request, reply, nullptr),
              kTransportDriverFailed);
}

}  // namespace
