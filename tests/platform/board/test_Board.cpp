// The board as a driver sees it (buffers it refuses, frames it cannot answer) and as a daemon
// (its state outlives kill -9, its command line takes faults).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "hardware/I2OInterface.h"
#include "hardware/I2ORequests.h"
#include "hardware/ScsiCommands.h"
#include "platform/board/Board.h"
#include "platform/board/StateFile.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/I2OFrame.h"
#include "platform/passthrough/MiniportBuffer.h"
#include "platform/passthrough/SocketPassThrough.h"
#include "tests/platform/board/BoardDaemon.h"
#include "tests/platform/board/BoardFixture.h"
#include "tests/support/TestFifo.h"

namespace {

// A pass-through buffer with a hand-made message of `words` words and `data` bytes of data.
std::vector<uint8_t> MessageBuffer(uint32_t words, uint32_t data) {
    uint32_t total = miniport::kHeaderLength + words * 4 + miniport::kReplyAreaSize + data;
    std::vector<uint8_t> b(total, 0);
    PutLittleEndian32(b.data(), miniport::kHeaderLength);
    std::memcpy(b.data() + 4, miniport::kSignature, 8);
    PutLittleEndian32(b.data() + 0x10, miniport::kControlI2OMessage);
    PutLittleEndian32(b.data() + 0x18, total - miniport::kHeaderLength);
    uint8_t* m = b.data() + miniport::kHeaderLength;
    m[0] = 0x01;
    PutLittleEndian16(m + 2, static_cast<uint16_t>(words));
    return b;
}

const uint8_t* Reply(const std::vector<uint8_t>& b) {
    return b.data() + miniport::kHeaderLength + GetLittleEndian16(b.data() + 0x1E) * 4;
}

bool Send(CBoard& board, std::vector<uint8_t>& b) {
    uint32_t returned = 0;
    return board.Control(miniport::kIoctlScsiMiniport, b.data(), static_cast<uint32_t>(b.size()),
                         returned);
}

TEST(Board, RefusesBuffersThatAreNotItsDrivers) {
    CBoard board(DefaultBoardModel(), "");
    std::vector<uint8_t> good = MessageBuffer(6, 0);
    struct Case {
        const char* what;
        uint32_t offset;
        uint8_t value;
    };
    const Case cases[] = {{"header length", 0, 0x1D}, {"signature", 5, 'X'}, {"length", 0x18, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        b[c.offset] = c.value;
        EXPECT_FALSE(Send(board, b)) << c.what;
    }
    uint32_t returned = 0;
    EXPECT_FALSE(board.Control(0x4D004, good.data(), static_cast<uint32_t>(good.size()), returned));

    std::vector<uint8_t> unknown = good;
    PutLittleEndian32(unknown.data() + 0x10, 9);
    ASSERT_TRUE(Send(board, unknown));
    EXPECT_EQ(GetLittleEndian32(unknown.data() + 0x14), kReturnUnknownControl);

    // A message larger than a frame leaves no room for the reply where the driver puts it.
    std::vector<uint8_t> huge = MessageBuffer(0x80, 0);
    ASSERT_TRUE(Send(board, huge));
    EXPECT_EQ(GetLittleEndian32(huge.data() + 0x14), kReturnBadBuffer);
}

TEST(Board, FindsSlicesByTheirCountsAndRefusesListsThatRunPastTheData) {
    CBoard board(DefaultBoardModel(), "");
    // ExecLctNotify with two read elements: 12 bytes, then 100; the addresses are nonsense.
    std::vector<uint8_t> b = MessageBuffer(10, 112);
    uint8_t* m = b.data() + miniport::kHeaderLength;
    m[0] = 0x61;  // SGL at word 6
    PutLittleEndian32(m + 4, 0xA2001000u);
    PutLittleEndian32(m + 24, 0x50000000u | 12);
    PutLittleEndian32(m + 28, 0xDEADBEEF);
    PutLittleEndian32(m + 32, 0xD0000000u | 100);
    PutLittleEndian32(m + 36, 0x12345678);
    ASSERT_TRUE(Send(board, b));
    const uint8_t* reply = Reply(b);
    EXPECT_EQ(reply[1], i2o::kReplyFlag);
    EXPECT_EQ(reply[19], 0);
    const uint8_t* data = reply + miniport::kReplyAreaSize;
    EXPECT_EQ(GetLittleEndian16(data), 3 + 9 * (4 + 2 * 7));  // the table went to the first slice
    EXPECT_EQ(data[12], 0);                                   // and the second one was left alone

    PutLittleEndian32(m + 32, 0xD0000000u | 101);
    ASSERT_TRUE(Send(board, b));
    EXPECT_EQ(Reply(b)[1], i2o::kReplyFlag | i2o::kFailureFlag);
    EXPECT_EQ(Reply(b)[19], i2o::kFailureInvalidOffset);

    std::vector<uint8_t> tiny = MessageBuffer(3, 0);
    ASSERT_TRUE(Send(board, tiny));
    EXPECT_EQ(Reply(tiny)[19], i2o::kFailureFrameTooSmall);
}

TEST(StateFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
    CTempDirectory dir;
    std::string path = dir.Path() + "/state";
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "one\n", error)) << error;
    ASSERT_TRUE(WriteFileAtomically(path, "two\n", error)) << error;
    std::string text;
    bool exists = false;
    ASSERT_TRUE(ReadTextFile(path, 100, text, exists, error));
    EXPECT_EQ(text, "two\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_FALSE(ReadTextFile(path, 3, text, exists, error));
    EXPECT_FALSE(ReadTextFile(dir.Path() + "/none", 100, text, exists, error));
    EXPECT_FALSE(exists);
    EXPECT_FALSE(WriteFileAtomically(dir.Path() + "/no/such/dir", "x", error));

    // What is no regular file is refused at once: a FIFO would wait for a writer.
    TestFifo fifo(dir.Path() + "/fifo");
    for (const std::string& other : {fifo.Path(), std::string("/dev/zero"), dir.Path()}) {
        ASSERT_TRUE(fifo.ReturnsAtOnce([&] {
            EXPECT_FALSE(ReadTextFile(other, 100, text, exists, error));
        })) << other;
        EXPECT_TRUE(exists);
        EXPECT_EQ(error, other + " is not a regular file");
    }
}

class BoardDaemonTest : public ::testing::Test {
  protected:
    void StartBoard(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--state", state_};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(daemon_.Start(dir_.Path(), 3, args, error)) << error;
        CSocketPassThrough backend(dir_.Path());
        handle_ = backend.Open(3);
        ASSERT_NE(handle_, nullptr);
    }

    I2OResult ReadCapacity(uint16_t tid) {
        uint8_t cdb[10] = {0x25};
        uint8_t data[8] = {};
        uint8_t status = 0;
        uint32_t adapter = 0;
        uint32_t transferred = 0;
        return ScsiCommandWithSense(Board(), cdb, 10, kScsiDataIn, data, 8, tid, status, adapter,
                                    transferred, nullptr, nullptr);
    }

    // The fixture's handle, interface and copies as one board.
    BoardContext Board() { return {handle_.get(), i2o_, lct_, map_, tags_}; }

    CTempDirectory dir_;
    std::string state_ = dir_.Path() + "/board.state";
    CBoardDaemon daemon_;
    std::unique_ptr<CPassThroughHandle> handle_;
    CI2OInterface i2o_;
    Lct lct_;
    DeviceMap map_;
    TagSource tags_ = MakeSystemTagSource();
};

TEST_F(BoardDaemonTest, StateOutlivesKillNine) {
    std::string config = dir_.Path() + "/board.conf";
    std::ofstream(config) << "board channels=1\n"
                             "device channel=0 target=0 lun=0 blocks=1000 started=no\n"
                             "device channel=0 target=1 lun=0 blocks=1000\n";
    StartBoard({"--config", config});
    ASSERT_NE(ReadCapacity(0x20), I2OResult::kOk);
    uint8_t start[6] = {0x1B, 0, 0, 0, 0x01, 0};
    ASSERT_EQ(ScsiCommand(Board(), start, 6, kScsiNoData, nullptr, 0, 0x20, false), I2OResult::kOk);
    ASSERT_EQ(daemon_.Command("pull 0:1:0"), "ok\n");
    uint8_t pattern[4] = {9, 8, 7, 6};
    ASSERT_EQ(PrivateMemoryAccess(Board(), i2o::kXFunctionMemoryWrite, 2, 16, pattern, 4),
              I2OResult::kOk);

    int status = daemon_.Stop(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status));
    handle_.reset();

    // The configuration no longer counts: the board comes back as it was left.
    StartBoard({"--config", config});
    EXPECT_EQ(ReadCapacity(0x20), I2OResult::kOk);
    EXPECT_EQ(ReadCapacity(0x22), I2OResult::kNoTarget);
    uint8_t back[4] = {};
    ASSERT_EQ(PrivateMemoryAccess(Board(), i2o::kXFunctionMemoryRead, 2, 16, back, 4),
              I2OResult::kOk);
    EXPECT_EQ(std::memcmp(back, pattern, 4), 0);
    handle_.reset();
    daemon_.Stop(SIGTERM);

    // --reset starts again from the configuration.
    StartBoard({"--config", config, "--reset"});
    EXPECT_NE(ReadCapacity(0x20), I2OResult::kOk);
    EXPECT_EQ(ReadCapacity(0x22), I2OResult::kOk);
}

TEST_F(BoardDaemonTest, CommandLineFaultsApplyFromTheStart) {
    StartBoard(
        {"--fault", "failure=0x8d,count=always,tid=0x20", "--fault", "missing,device=1:0:0"});
    uint8_t address[kDeviceAddressBytes];
    EXPECT_EQ(GetDeviceAddressGroup(Board(), 0x20, address), I2OResult::kNoTarget);
    EXPECT_EQ(GetDeviceAddressGroup(Board(), 0x26, address), I2OResult::kOk);
    EXPECT_EQ(ReadCapacity(0x26), I2OResult::kNoTarget);  // 1:0:0, pulled
    EXPECT_EQ(daemon_.Command("inject explode").rfind("error: ", 0), 0u);
    EXPECT_EQ(daemon_.Command("pull 3:3:3").rfind("error: ", 0), 0u);
    std::string state = daemon_.Command("state");
    EXPECT_NE(state.find("present=no"), std::string::npos);
}

TEST_F(BoardDaemonTest, RefusesBadArgumentsAndASecondBoardOnOnePort) {
    const std::string& dir = dir_.Path();
    EXPECT_EQ(RunBoardProgram({"--dir", dir, "--port", "x"}), 2);
    EXPECT_EQ(RunBoardProgram({"--dir", dir, "--fault", "explode"}), 2);
    EXPECT_EQ(RunBoardProgram({"--dir", dir, "--frobnicate"}), 2);
    EXPECT_EQ(RunBoardProgram({"--dir", dir, "--config", dir + "/none"}), 2);
    EXPECT_EQ(RunBoardProgram({"--dir", dir, "--port", "4", "--control", "state"}), 2);
    StartBoard();
    EXPECT_EQ(RunBoardProgram({"--dir", dir, "--port", "3", "--state", dir + "/other.state"}), 2);
    EXPECT_EQ(RunBoardProgram({"--dir", dir, "--port", "3", "--control", "clear"}), 0);
    EXPECT_EQ(RunBoardProgram({"--dir", dir, "--port", "3", "--control", "dance"}), 1);
    // The first board still serves.
    EXPECT_EQ(ReadCapacity(0x20), I2OResult::kOk);
}

// A second board on the state file of one that runs, on its port or another, stops before it
// reads or writes that file: the running board's changes are not lost.
TEST_F(BoardDaemonTest, ASecondBoardLeavesTheStateOfARunningOneAlone) {
    const std::string& dir = dir_.Path();
    StartBoard();
    ASSERT_EQ(daemon_.Command("pull 0:0:0"), "ok\n");
    EXPECT_EQ(RunBoardProgram({"--dir", dir, "--port", "3", "--state", state_, "--reset"}), 2);
    EXPECT_EQ(RunBoardProgram({"--dir", dir, "--port", "4", "--state", state_, "--reset"}), 2);
    std::string text;
    bool exists = false;
    std::string error;
    ASSERT_TRUE(ReadTextFile(state_, CBoard::kMaxStateBytes, text, exists, error)) << error;
    BoardModel saved;
    ASSERT_TRUE(ParseBoardModel(text, saved, error)) << error;
    ASSERT_NE(saved.FindDevice(0, 0, 0), nullptr);
    EXPECT_FALSE(saved.FindDevice(0, 0, 0)->present);

    // Once the first board has gone, its state file is free again.
    daemon_.Stop(SIGTERM);
    handle_.reset();
    StartBoard();
    EXPECT_EQ(ReadCapacity(0x20), I2OResult::kNoTarget);
}

// Over the daemon's sockets: an entry appended on the control socket ends a wait on one handle
// while the others are served, the log outlives kill -9, and stopping the daemon ends a wait.
TEST_F(BoardDaemonTest, EventWaitsEndOnTheControlSocketAndWhenTheBoardStops) {
    StartBoard();
    CSocketPassThrough backend(dir_.Path());
    auto waiter = backend.Open(3);
    ASSERT_NE(waiter, nullptr);
    CI2OInterface waiterI2o;
    std::future<I2OResult> wait =
        std::async(std::launch::async, [&] { return WaitForBoardEvent(waiter.get(), waiterI2o); });
    // Nothing in the request log says the wait has begun, so the entry may also come first: it
    // is kept for the wait then.
    ASSERT_EQ(ReadCapacity(0x20), I2OResult::kOk);
    ASSERT_EQ(daemon_.Command("event 0x4013 0a0b"), "ok\n");
    EXPECT_EQ(wait.get(), I2OResult::kOk);

    ASSERT_TRUE(WIFSIGNALED(daemon_.Stop(SIGKILL)));
    handle_.reset();
    waiter.reset();
    StartBoard();
    std::vector<LoggedEvent> kept = ReadEventPage(handle_.get(), i2o_).Entries();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].data, (std::vector<uint8_t>{0x0a, 0x0b}));

    ASSERT_EQ(daemon_.Command("clear"), "ok\n");
    waiter = backend.Open(3);
    wait =
        std::async(std::launch::async, [&] { return WaitForBoardEvent(waiter.get(), waiterI2o); });
    // A wait that is blocked holds up neither the board nor its stop.
    ASSERT_TRUE(Eventually([&] {
        std::string requests = daemon_.Command("requests");
        return requests.find("opcode=0x4d") != std::string::npos;
    }));
    int status = daemon_.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(wait.get(), I2OResult::kOk);
}

TEST(Board, ControllerMemoryItemOneHoldsItsSizeAndTheBiosSignature) {
    auto board = std::make_shared<CBoard>(DefaultBoardModel(), "");
    CInProcessPassThrough backend;
    backend.Attach(0, board);
    auto handle = backend.Open(0);
    CI2OInterface i2o;
    uint8_t size[4] = {};
    ASSERT_EQ(PrivateMemoryAccess(CBareBoard(handle.get(), i2o).Context(), 0x100, 1, 0, size, 4),
              I2OResult::kOk);
    ASSERT_EQ(GetLittleEndian32(size), BoardModel::kMemoryItemBytes);
    std::vector<uint8_t> item(BoardModel::kMemoryItemBytes);
    for (uint32_t at = 0; at < item.size(); at += 1024) {
        ASSERT_EQ(PrivateMemoryAccess(CBareBoard(handle.get(), i2o).Context(), 0x101, 1, at,
                                      item.data() + at, 1024),
                  I2OResult::kOk);
    }
    std::string text(item.begin(), item.end());
    size_t block = text.find("vOvSiG");
    ASSERT_NE(block, std::string::npos);
    EXPECT_EQ(item[block + 25], 4);
    EXPECT_EQ(text.substr(block + 26, 2), "1B");
}

// What a device read sees as "busy, try again": a unit attention on one operation only.
TEST(Board, AUnitAttentionFaultHitsOnlyItsOperationAndCount) {
    auto board = std::make_shared<CBoard>(DefaultBoardModel(), "");
    std::string error;
    BoardFault fault;
    ASSERT_TRUE(ParseBoardFault("unit-attention,device=0:0:0,opcode=0x25", fault, error));
    ASSERT_TRUE(board->InjectFault(fault, error)) << error;
    CInProcessPassThrough backend;
    backend.Attach(0, board);
    auto handle = backend.Open(0);
    CI2OInterface i2o;
    auto run = [&](uint8_t opcode, uint8_t& senseKey) {
        uint8_t cdb[10] = {opcode};
        if (opcode == 0x12) {
            cdb[4] = 36;
        }
        uint8_t data[36] = {};
        uint8_t sense[18] = {};
        uint32_t senseLength = sizeof sense;
        uint8_t status = 0;
        uint32_t adapter = 0;
        uint32_t transferred = 0;
        I2OResult rc = ScsiCommandWithSense(
            CBareBoard(handle.get(), i2o).Context(), cdb, opcode == 0x12 ? 6 : 10, kScsiDataIn,
            data, opcode == 0x12 ? 36 : 8, 0x20, status, adapter, transferred, sense, &senseLength);
        senseKey = senseLength > 2 ? sense[2] & 0x0F : 0;
        return rc;
    };
    uint8_t key = 0;
    EXPECT_EQ(run(0x12, key), I2OResult::kOk);  // INQUIRY passes
    EXPECT_NE(run(0x25, key), I2OResult::kOk);
    EXPECT_EQ(key, 0x06);
    EXPECT_EQ(run(0x25, key), I2OResult::kOk);  // once only
}

}  // namespace
