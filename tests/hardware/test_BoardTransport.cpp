// The I2O transport and requests against the simulated board, both linked in and served by the
// tarvo-board daemon over its socket: each test runs once per backend.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/I2OInterface.h"
#include "hardware/I2ORequests.h"
#include "hardware/I2OTransport.h"
#include "hardware/ScsiCommands.h"
#include "platform/board/Board.h"
#include "platform/board/BoardControl.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/I2OFrame.h"
#include "platform/passthrough/InProcessPassThrough.h"
#include "platform/passthrough/SocketPassThrough.h"
#include "tests/platform/board/BoardDaemon.h"

namespace {

// The test parameter. It decides how SetUp builds the backend and appears in the names of the
// tests.
enum class Backend { InProcess, Socket };

// Three channels and 124 devices: 3 + 2 x 124 = 251 LCT entries. The first three devices are
// the ones the tests look at closely.
std::string TestConfig() {
    std::ostringstream out;
    out << "board name=\"QX5711-AB\" version=\"VX10\" serial-format=2 serial=\"TB1000000042\" "
           "vendor=\"HALVEX\" product=\"Tarvo RAID\" revision=\"VX10\" channels=3\n"
           "device channel=0 target=0 lun=0 vendor=\"HALVEX\" product=\"HD-9100\" "
           "revision=\"0103\" serial=\"HX00A1000001\" blocks=17783240 queue-depth=64 offset=31 "
           "width=16 rate=160000\n"
           "device channel=1 target=2 lun=0 type=1 vendor=\"HALVEX\" product=\"DAT-24\" "
           "revision=\"0100\" serial=\"HX00T4000001\"\n"
           "device channel=2 target=3 lun=1 serial=\"HX00C3000009\" blocks=4096 block-size=4096 "
           "started=no\n";
    // Starts at 3 because three devices are written above. The loops offer 3 x 12 x 4 = 144
    // addresses and stop after 121 of them, with 2:10:0 as the last.
    int made = 3;
    for (int c = 0; c < 3 && made < 124; ++c) {
        // Targets start at 4 to stay clear of the three devices above, which use targets 0, 2 and
        // 3.
        for (int t = 4; t < 16 && made < 124; ++t) {
            for (int l = 0; l < 4 && made < 124; ++l, ++made) {
                out << "device channel=" << c << " target=" << t << " lun=" << l << " serial=\"S"
                    << made << "\" blocks=2097152\n";
            }
        }
    }
    // ControllerMemoryReadsAndWrites reads this text back from item 3 at offset 0x80.
    out << "memory item=3 offset=0x80 text=\"TB1000000042 MEMORY COPY\"\n";
    return out.str();
}

// TIDs go up by two per device, because each device is followed by the free array that wraps it:
// 0x20 is the disk and 0x21 its wrapper.
constexpr uint16_t kFirstDisk = 0x20;    // 0:0:0
constexpr uint16_t kTape = 0x22;         // 1:2:0
constexpr uint16_t kStoppedDisk = 0x24;  // 2:3:1

// Runs the same checks over a direct call and over the daemon's socket. Tests talk to the board
// through handle_ and steer it with text commands, so they need not know which backend is in use.
class BoardTransportTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (GetParam() == Backend::InProcess) {
            BoardModel model;
            std::string error;
            ASSERT_TRUE(ParseBoardModel(TestConfig(), model, error)) << error;
            board_ = std::make_shared<CBoard>(model, "");
            auto backend = std::make_shared<CInProcessPassThrough>();
            backend->Attach(0, board_);
            backend_ = backend;
        } else {
            std::string config = directory_.Path() + "/board.conf";
            // The stream is a temporary, so it is closed and flushed at the end of this statement,
            // before the daemon reads the file.
            std::ofstream(config) << TestConfig();
            std::string error;
            ASSERT_TRUE(daemon_.Start(directory_.Path(), 0, {"--config", config}, error)) << error;
            backend_ = std::make_shared<CSocketPassThrough>(directory_.Path());
        }
        // From here on both backends look the same to the tests.
        handle_ = backend_->Open(0);
        ASSERT_NE(handle_, nullptr);
        ASSERT_TRUE(i2o_.IsValid());
    }

    void TearDown() override {
        // Every path of every request gives its frames back.
        EXPECT_EQ(i2o_.GetFramePool()->GetFreeCount(), CI2OInterface::kFrameCount);
    }

    // board_ is set only for the in-process backend. Otherwise the line goes to the daemon, and
    // the answer has the same form.
    std::string Command(const std::string& line) {
        if (board_) {
            return ExecuteBoardCommand(*board_, line);
        }
        return daemon_.Command(line);
    }

    // Arms a fault with an empty request log. The clear drops the first injection along with the
    // log, so it is injected again: count=2 then fires twice and not four times.
    void Inject(const std::string& fault) {
        ASSERT_EQ(Command("inject " + fault), "ok\n");
        ASSERT_EQ(Command("clear"), "ok\n");
        ASSERT_EQ(Command("inject " + fault), "ok\n");
    }

    // The I2O message requests the board saw since the last clear.
    std::vector<BoardRequest> Messages() {
        // The answer is a line "ok" followed by one request per line.
        std::istringstream in(Command("requests"));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "ok");
        std::vector<BoardRequest> seen;
        while (std::getline(in, line)) {
            BoardRequest r;
            EXPECT_TRUE(ParseBoardRequest(line, r)) << line;
            // Drops the driver probes, so the counts in the tests cover messages only, even when
            // the transport probed between two attempts.
            if (r.controlCode == 2) {
                seen.push_back(r);
            }
        }
        return seen;
    }

    // Sends INQUIRY through the call that returns sense data. The length goes into a single CDB
    // byte, so it can be at most 255. Status and sense are dropped; callers look only at the
    // result and the data.
    I2OResult Inquiry(uint16_t tid, uint8_t* data, uint32_t length, uint8_t page = 0,
                      bool evpd = false) {
        uint8_t cdb[6] = {0x12, static_cast<uint8_t>(evpd ? 1 : 0), page,
                          0,    static_cast<uint8_t>(length),       0};
        uint8_t status = 0;
        uint32_t adapter = 0;
        uint32_t transferred = 0;
        uint8_t sense[18] = {};
        // Holds the size of the buffer on the way in and the number of sense bytes on the way out.
        uint32_t senseLength = sizeof sense;
        return ScsiCommandWithSense(Board(), cdb, sizeof cdb, kScsiDataIn, data, length, tid,
                                    status, adapter, transferred, sense, &senseLength);
    }

    CTempDirectory directory_;
    // Declared after directory_ and so destroyed before it: the daemon ends while its directory
    // still exists.
    CBoardDaemon daemon_;
    // Stays null when the daemon serves the board; Command relies on that.
    std::shared_ptr<CBoard> board_;
    // The fixture's handle, interface and copies as one board.
    BoardContext Board() { return {handle_.get(), i2o_, lct_, map_, tags_}; }

    std::shared_ptr<CPassThroughBackend> backend_;
    // Declared after backend_, so the handle is closed before the fixture lets go of the backend.
    std::unique_ptr<CPassThroughHandle> handle_;
    CI2OInterface i2o_;
    Lct lct_;
    DeviceMap map_;
    TagSource tags_ = MakeSystemTagSource();
};

TEST_P(BoardTransportTest, ProbeFindsTheDriverSignature) {
    EXPECT_TRUE(CheckDriverSignature(handle_.get()));
}

// Checks the fields of the group at their fixed offsets, and the size of the buffer that carried
// them.
TEST_P(BoardTransportTest, DdmIdentityGroupHoldsTheBoardIdentity) {
    uint8_t id[kDdmIdentityBytes];
    // The filler makes sure that the zero bytes expected below come from the board.
    std::memset(id, 0xEE, sizeof id);
    ASSERT_EQ(GetDdmIdentity(Board(), id), I2OResult::kOk);
    EXPECT_EQ(GetLittleEndian16(id), 0);
    // The name field is 24 bytes: 9 characters padded with 15 zeros.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id + 2), 24),
              std::string("QX5711-AB") + std::string(15, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id + 26), 8), std::string("VX10\0\0\0\0", 8));
    EXPECT_EQ(id[34], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id + 35), 12), "TB1000000042");
    // The 0x2F bytes of the group travel in a result buffer rounded up to 56.
    std::vector<BoardRequest> seen = Messages();
    ASSERT_FALSE(seen.empty());
    // The 12 bytes are the operation list. The result has 8 bytes of headers before the 47 of the
    // group, and 55 is rounded up to 56.
    EXPECT_EQ(seen.back().dataBytes, 12u + 56u);
}

// Values set in the configuration must come back at fixed offsets: queue depth 64, offset 31,
// width 16 and rate 160000 for the first disk.
TEST_P(BoardTransportTest, DeviceGroupsHoldAddressAndNegotiatedValues) {
    uint8_t address[kDeviceAddressBytes];
    ASSERT_EQ(GetDeviceAddressGroup(Board(), kStoppedDisk, address), I2OResult::kOk);
    EXPECT_EQ(address[0], 0);                       // disk
    EXPECT_EQ(GetLittleEndian16(address + 2), 2);   // channel
    EXPECT_EQ(GetLittleEndian32(address + 4), 3u);  // target id
    EXPECT_EQ(address[9], 1);                       // LUN
    ASSERT_EQ(GetDeviceAddressGroup(Board(), kTape, address), I2OResult::kOk);
    EXPECT_EQ(address[0], 1);
    EXPECT_EQ(GetLittleEndian16(address + 2), 1);

    uint8_t info[kDeviceInfoBytes];
    ASSERT_EQ(GetDeviceInfoGroup(Board(), kFirstDisk, info), I2OResult::kOk);
    EXPECT_EQ(GetLittleEndian32(info + 4), 0u);
    EXPECT_EQ(GetLittleEndian32(info + 16), 64u);
    EXPECT_EQ(info[21], 31);
    EXPECT_EQ(info[22], 16);
    EXPECT_EQ(GetLittleEndian32(info + 24), 160000u);
    EXPECT_EQ(GetLittleEndian32(info + 28), 0u);

    // A group the device does not have, and a TID the board does not have.
    uint8_t operations[12] = {1, 0, 0, 0, 1, 0, 0x01, 0xF1, 0xFF, 0xFF, 0, 0};
    // The operation list above holds one operation, a get of group 0xF101, with 0xFFFF asking for
    // all fields.
    uint8_t result[56] = {};
    // The request as a whole succeeds even though the group does not exist. The error is found
    // only in the block status, so a caller has to check both.
    ASSERT_EQ(GetParams(Board(), kFirstDisk, operations, 12, result, 56), I2OResult::kOk);
    EXPECT_EQ(GetLittleEndian16(result), 1);
    EXPECT_NE(result[6], 0);  // block status
    // An unknown TID, in contrast, fails the request itself.
    EXPECT_EQ(GetDeviceAddressGroup(Board(), 0x7FF, address), I2OResult::kNoTarget);
}

// The first request has room for 250 entries, one too few for this board, so the reader must ask
// again with a larger buffer.
TEST_P(BoardTransportTest, LctOf251EntriesIsReadWithALargerSecondRequest) {
    ASSERT_EQ(Command("clear"), "ok\n");
    std::vector<LctRecord> lct;
    // Reads into a local table through a board context made on the spot; the fixture's own lct_
    // stays empty.
    ASSERT_EQ(ReadLct({handle_.get(), i2o_, lct, map_, tags_}), I2OResult::kOk);
    ASSERT_EQ(lct.size(), 251u);
    std::vector<BoardRequest> seen = Messages();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].function, i2o::kFunctionExecLctNotify);
    // 12 + 250 x 36 = 9,012 bytes. The second request doubles the number of entries.
    EXPECT_EQ(seen[0].dataBytes, 12u + 250u * 36u);
    EXPECT_EQ(seen[1].dataBytes, 12u + 500u * 36u);  // 18,012 bytes

    // Channel adapters first, then each device followed by the free array that wraps it.
    EXPECT_EQ(lct[0].LocalTID, 0x008);
    EXPECT_EQ(lct[0].classWord, 0x080u);
    // Index 3 is the first device, after the three channel adapters. Its user is the wrapper in
    // the next entry and its parent the adapter of channel 0.
    EXPECT_EQ(lct[3].LocalTID, kFirstDisk);
    EXPECT_EQ(lct[3].classWord, 0x051u);
    EXPECT_EQ(lct[3].UserTID, kFirstDisk + 1);
    EXPECT_EQ(lct[3].ParentTID, 0x008);
    EXPECT_EQ(lct[4].LocalTID, kFirstDisk + 1);
    EXPECT_EQ(lct[4].classWord, 0x010u);
    EXPECT_EQ(lct[4].UserTID, 0);
    // 248 device and wrapper entries follow the adapters, so the last one has TID 0x20 + 247 =
    // 0x117.
    EXPECT_EQ(lct[250].LocalTID, 0x20 + 247);
}

// Reads a configured text, writes and reads back at the end of an item, and then tries a range and
// arguments that must fail.
TEST_P(BoardTransportTest, ControllerMemoryReadsAndWrites) {
    uint8_t text[32] = {};
    ASSERT_EQ(PrivateMemoryAccess(Board(), i2o::kXFunctionMemoryRead, 3, 0x80, text, sizeof text),
              I2OResult::kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 24), "TB1000000042 MEMORY COPY");

    uint8_t pattern[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Offset 4088 with 8 bytes ends exactly at 4096 and is accepted. The read at 4090 further down
    // would end at 4098 and is not.
    ASSERT_EQ(PrivateMemoryAccess(Board(), i2o::kXFunctionMemoryWrite, 1, 4092 - 4, pattern, 8),
              I2OResult::kOk);
    uint8_t back[8] = {};
    // Reads with the alternate function, so both read functions have to reach the same memory.
    ASSERT_EQ(PrivateMemoryAccess(Board(), i2o::kXFunctionMemoryReadAlternate, 1, 4088, back, 8),
              I2OResult::kOk);
    EXPECT_EQ(std::memcmp(back, pattern, 8), 0);

    // Past the end of the item, and arguments refused before anything is sent.
    EXPECT_EQ(PrivateMemoryAccess(Board(), i2o::kXFunctionMemoryRead, 1, 4090, back, 8),
              I2OResult::kNotSent);
    EXPECT_EQ(PrivateMemoryAccess(Board(), i2o::kXFunctionMemoryRead, 4, 0, back, 8),
              I2OResult::kBadArgument);
    // 0x103 is not one of the memory functions. The calls around it fail for item 4 and for a
    // length of zero.
    EXPECT_EQ(PrivateMemoryAccess(Board(), 0x103, 0, 0, back, 8), I2OResult::kBadArgument);
    EXPECT_EQ(PrivateMemoryAccess(Board(), i2o::kXFunctionMemoryRead, 0, 0, back, 0),
              I2OResult::kBadArgument);
}

TEST_P(BoardTransportTest, InquiryAndSerialNumberOfDevicesAndBoard) {
    uint8_t data[36] = {};
    ASSERT_EQ(Inquiry(kFirstDisk, data, 36), I2OResult::kOk);
    EXPECT_EQ(data[0], 0);
    // Vendor, product and revision take 8, 16 and 4 characters and are padded with blanks, not
    // zeros.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 28), "HALVEX  HD-9100         0103");
    ASSERT_EQ(Inquiry(kTape, data, 36), I2OResult::kOk);
    EXPECT_EQ(data[0], 1);

    uint8_t page[255] = {};
    // Page 0x80 is the unit serial number. Byte 3 gives its length and the text starts at byte 4.
    ASSERT_EQ(Inquiry(kFirstDisk, page, 0xFF, 0x80, true), I2OResult::kOk);
    EXPECT_EQ(page[1], 0x80);
    ASSERT_EQ(page[3], 12);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page + 4), 12), "HX00A1000001");

    // The board itself, through the controller command path.
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    // TID 0 addresses the board itself. It answers with device type 3, a processor, where a disk
    // gives 0 and a tape 1.
    ASSERT_EQ(ScsiCommand(Board(), cdb, 6, kScsiDataIn, data, 36, 0, false), I2OResult::kOk);
    EXPECT_EQ(data[0], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 24), "HALVEX  Tarvo RAID      ");
}

// Reads the capacity of a running disk, then of a stopped one before and after it is started.
TEST_P(BoardTransportTest, ReadCapacityNeedsAStartedUnit) {
    uint8_t readCapacity[10] = {0x25};
    uint8_t data[8] = {};
    uint8_t status = 0;
    uint32_t adapter = 0;
    uint32_t transferred = 0;
    uint8_t sense[18] = {};
    uint32_t senseLength = sizeof sense;
    ASSERT_EQ(ScsiCommandWithSense(Board(), readCapacity, 10, kScsiDataIn, data, 8, kFirstDisk,
                                   status, adapter, transferred, sense, &senseLength),
              I2OResult::kOk);
    EXPECT_EQ(transferred, 8u);
    // READ CAPACITY returns the last block address and not the count, hence the minus 1.
    EXPECT_EQ(GetBigEndian32(data), 17783240u - 1);
    EXPECT_EQ(GetBigEndian32(data + 4), 512u);

    EXPECT_EQ(ScsiCommandWithSense(Board(), readCapacity, 10, kScsiDataIn, data, 8, kStoppedDisk,
                                   status, adapter, transferred, sense, &senseLength),
              I2OResult::kScsiError);
    EXPECT_EQ(status, i2o::kScsiStatusCheckCondition);
    // The adapter status is good because the command did reach the device; the error came from the
    // unit.
    EXPECT_EQ(adapter, kAdapterOk);
    ASSERT_EQ(senseLength, 18u);
    EXPECT_EQ(sense[2], 0x02);  // not ready
    EXPECT_EQ(sense[12], 0x04);

    uint8_t start[6] = {0x1B, 0, 0, 0, 0x01, 0};
    // START STOP UNIT with the start bit set. It carries no data, so the buffer is null and the
    // length 0.
    ASSERT_EQ(ScsiCommand(Board(), start, 6, kScsiNoData, nullptr, 0, kStoppedDisk, false),
              I2OResult::kOk);
    // The length was overwritten by the previous call and must be set to the buffer size again.
    senseLength = sizeof sense;
    ASSERT_EQ(ScsiCommandWithSense(Board(), readCapacity, 10, kScsiDataIn, data, 8, kStoppedDisk,
                                   status, adapter, transferred, sense, &senseLength),
              I2OResult::kOk);
    EXPECT_EQ(GetBigEndian32(data), 4095u);
    EXPECT_EQ(GetBigEndian32(data + 4), 4096u);
}

// The fault never ends, so the count shows where the sender gives up: one attempt and two repeats.
TEST_P(BoardTransportTest, SelectionTimeoutIsSentExactlyThreeTimes) {
    Inject("hba-status=0x0a,count=always,device=0:0:0");
    uint8_t data[36] = {};
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t status = 0;
    uint32_t adapter = 0;
    uint32_t transferred = 0;
    // Also shows that a caller who does not want sense data may pass null for both the buffer and
    // its length.
    EXPECT_EQ(ScsiCommandWithSense(Board(), cdb, 6, kScsiDataIn, data, 36, kFirstDisk, status,
                                   adapter, transferred, nullptr, nullptr),
              I2OResult::kTimeout);
    EXPECT_EQ(adapter, kAdapterSelectionTimeout);
    std::vector<BoardRequest> seen = Messages();
    ASSERT_EQ(seen.size(), 3u);
    for (const BoardRequest& r : seen) {
        EXPECT_EQ(r.xFunction, i2o::kXFunctionScsiPassThrough);
        EXPECT_EQ(r.tid, kFirstDisk);
    }
}

// Two congested replies and then a real one make three messages, and the caller sees only the
// success.
TEST_P(BoardTransportTest, CongestionIsResentUntilTheBoardAnswers) {
    Inject("failure=0x83,count=2");
    uint8_t id[kDdmIdentityBytes];
    ASSERT_EQ(GetDdmIdentity(Board(), id), I2OResult::kOk);
    EXPECT_EQ(id[34], 2);
    // The two failed attempts and the one that was answered.
    EXPECT_EQ(Messages().size(), 3u);
}

TEST_P(BoardTransportTest, FailureRepliesAreNeverTakenAsSuccess) {
    struct Case {
        const char* fault;
        // The result expected from each kind of request for the same fault.
        I2OResult lct, params, scsi, memory;
    };
    // Code 0x84 is a bad reply for all four kinds. Code 0x8d means no target for parameter and
    // SCSI requests but stays a bad reply for the table and the memory.
    const Case cases[] = {
        {"failure=0x84,count=always", I2OResult::kBadReply, I2OResult::kBadReply,
         I2OResult::kBadReply, I2OResult::kBadReply},
        {"failure=0x8d,count=always", I2OResult::kBadReply, I2OResult::kNoTarget,
         I2OResult::kNoTarget, I2OResult::kBadReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Inject(c.fault);
        // One entry stands for a table read earlier, so a failed read that emptied it would be
        // noticed.
        std::vector<LctRecord> lct(1);
        EXPECT_EQ(ReadLct({handle_.get(), i2o_, lct, map_, tags_}), c.lct);
        EXPECT_EQ(lct.size(), 1u);  // the previous table stays
        uint8_t id[kDdmIdentityBytes];
        EXPECT_EQ(GetDdmIdentity(Board(), id), c.params);
        uint8_t data[36];
        EXPECT_EQ(Inquiry(kFirstDisk, data, 36), c.scsi);
        uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
        EXPECT_EQ(ScsiCommand(Board(), cdb, 6, kScsiDataIn, data, 36, kFirstDisk, false), c.scsi);
        EXPECT_EQ(PrivateMemoryAccess(Board(), i2o::kXFunctionMemoryRead, 0, 0, data, 8), c.memory);
        // The table, the parameters, two SCSI calls and the memory read make five.
        EXPECT_EQ(Messages().size(), 5u);  // one each: a failure other than 0x83 is not resent
        // Removes the lasting fault, so it cannot affect what follows.
        ASSERT_EQ(Command("clear"), "ok\n");
    }
}

// The two SCSI calls differ here: the one with sense data repeats a busy command, the plain one
// reports it to the caller.
TEST_P(BoardTransportTest, BusyTargetIsRetriedOnlyWithSenseClass) {
    Inject("busy,count=3,device=0:0:0");
    uint8_t data[36] = {};
    EXPECT_EQ(Inquiry(kFirstDisk, data, 36), I2OResult::kOk);
    // Three busy answers and the fourth that succeeds.
    EXPECT_EQ(Messages().size(), 4u);

    Inject("busy,count=1,device=0:0:0");
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    EXPECT_EQ(ScsiCommand(Board(), cdb, 6, kScsiDataIn, data, 36, kFirstDisk, false),
              I2OResult::kCommandFailed);
    // With count=1 a single repeat would have succeeded, so one message shows that there was none.
    EXPECT_EQ(Messages().size(), 1u);
}

// Goes through the ways a driver call can fail. Only a failed call on a driver that still answers
// the probe is worth repeating.
TEST_P(BoardTransportTest, DriverFailuresEndInTransportFailure) {
    uint8_t id[kDdmIdentityBytes];
    // A driver call that fails while the probe answers is repeated, within bounds.
    Inject("fail-call,count=2");
    // Two failed calls are within the limit, and the third one goes through.
    EXPECT_EQ(GetDdmIdentity(Board(), id), I2OResult::kOk);
    EXPECT_EQ(Messages().size(), 3u);

    Inject("fail-call,count=always");
    EXPECT_EQ(GetDdmIdentity(Board(), id), I2OResult::kNotSent);
    // The first attempt and then every permitted repeat.
    EXPECT_EQ(Messages().size(), 1u + kFailedCallRetries);

    Inject("no-driver,count=always");
    EXPECT_EQ(GetDdmIdentity(Board(), id), I2OResult::kNotSent);
    EXPECT_FALSE(CheckDriverSignature(handle_.get()));
    // With the probe failing too, the transport stops after one message. The probes themselves are
    // not counted here.
    EXPECT_EQ(Messages().size(), 1u);

    // Here the driver call itself works but its header carries a non-zero return code, and that is
    // not repeated either.
    Inject("return-code=7");
    EXPECT_EQ(GetDdmIdentity(Board(), id), I2OResult::kNotSent);
    EXPECT_EQ(Messages().size(), 1u);
}

// A pulled device no longer answers commands, but its TID, address and table entry remain until it
// is put back.
TEST_P(BoardTransportTest, PulledDeviceAnswersNoTarget) {
    ASSERT_EQ(Command("pull 0:0:0"), "ok\n");
    uint8_t data[36] = {};
    EXPECT_EQ(Inquiry(kFirstDisk, data, 36), I2OResult::kNoTarget);
    uint8_t info[kDeviceInfoBytes];
    EXPECT_EQ(GetDeviceInfoGroup(Board(), kFirstDisk, info), I2OResult::kNoTarget);
    // The board still knows where the device was.
    uint8_t address[kDeviceAddressBytes];
    EXPECT_EQ(GetDeviceAddressGroup(Board(), kFirstDisk, address), I2OResult::kOk);
    std::vector<LctRecord> lct;
    ASSERT_EQ(ReadLct({handle_.get(), i2o_, lct, map_, tags_}), I2OResult::kOk);
    // The same number as with the device in place, so the TIDs of the other devices do not move.
    EXPECT_EQ(lct.size(), 251u);

    ASSERT_EQ(Command("insert 0:0:0"), "ok\n");
    EXPECT_EQ(Inquiry(kFirstDisk, data, 36), I2OResult::kOk);
}

// Two handles share one port and one I2O interface with its frame pool. Closing one must not
// disturb the other.
TEST_P(BoardTransportTest, HandlesOnOnePortWorkSideBySide) {
    std::unique_ptr<CPassThroughHandle> second = backend_->Open(0);
    ASSERT_NE(second, nullptr);
    uint8_t id[kDdmIdentityBytes];
    // The temporary board context lives until the end of the full expression, which is long enough
    // for the call.
    EXPECT_EQ(GetDdmIdentity(CBareBoard(second.get(), i2o_).Context(), id), I2OResult::kOk);
    second.reset();
    EXPECT_EQ(GetDdmIdentity(Board(), id), I2OResult::kOk);
    // Only port 0 has a board, so opening port 1 gives null.
    EXPECT_EQ(backend_->Open(1), nullptr);
}

// Runs every test above once for each backend.
INSTANTIATE_TEST_SUITE_P(Backends, BoardTransportTest,
                         ::testing::Values(Backend::InProcess, Backend::Socket),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             // Puts the backend's name into the test name in place of an index, so
                             // a failure shows which path broke.
                             return info.param == Backend::InProcess ? "InProcess" : "Socket";
                         });

}  // namespace
