// Device paths, backend selection, and handles that do not wait for each other.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/board/BoardServer.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/EventWaitRequest.h"
#include "platform/passthrough/I2OFrame.h"
#include "platform/passthrough/InProcessPassThrough.h"
#include "platform/passthrough/MiniportBuffer.h"
#include "platform/passthrough/PassThrough.h"
#include "platform/passthrough/PassThroughWire.h"
#include "platform/passthrough/SocketPassThrough.h"
#include "tests/platform/board/TempDirectory.h"
#include "tests/platform/passthrough/HungBoard.h"

namespace {

TEST(PassThroughDevicePath, NamesPortsTheWayTheDriverDoes) {
    EXPECT_EQ(PassThroughDevicePath(0), "\\\\.\\scsi0:");
    EXPECT_EQ(PassThroughDevicePath(12), "\\\\.\\scsi12:");
    struct Case {
        const char* path;
        bool ok;
        int port;
    };
    // Unescaped, the first path reads \\.\scsi0: and the port runs from 0 to 9999 in plain
    // decimal. A fifth digit, a leading zero, a sign, a missing number or colon, and upper case
    // are each refused.
    const Case cases[] = {{"\\\\.\\scsi0:", true, 0},      {"\\\\.\\scsi9999:", true, 9999},
                          {"\\\\.\\scsi10000:", false, 0}, {"\\\\.\\scsi01:", false, 0},
                          {"\\\\.\\scsi:", false, 0},      {"\\\\.\\scsi1", false, 0},
                          {"\\\\.\\scsi-1:", false, 0},    {"\\\\.\\SCSI1:", false, 0},
                          {"/dev/scsi1", false, 0},        {"", false, 0}};
    for (const Case& c : cases) {
        // No valid port, so a parse that reports success without setting the port is caught.
        int port = -7;
        EXPECT_EQ(ParsePassThroughDevicePath(c.path, port), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(port, c.port);
        }
    }
}

// Echoes every call, except that code 0x99 and event waits wait until Release().
class CLatchTarget : public CPassThroughTarget {
  public:
    bool Control(uint32_t code, uint8_t* buffer, uint32_t length,
                 uint32_t& bytesReturned) override {
        // Only the calls that wait take the mutex, so other calls pass through the target while
        // one is held here.
        if (code == 0x99 || IsEventWaitRequest(code, buffer, length)) {
            std::unique_lock lock(mutex_);
            blocked_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, which lets WaitUntilBlocked and Release take it. Nothing
            // sets released_ back, so after one Release later calls of this kind go straight
            // through.
            changed_.wait(lock, [this] { return released_; });
        }
        if (length > 0) {
            // Flips the first byte so that a caller can tell an answer from its own request; an
            // empty buffer has no byte to flip.
            buffer[0] ^= 0xFF;
        }
        bytesReturned = length;
        return true;
    }
    void WaitUntilBlocked() {
        std::unique_lock lock(mutex_);
        // Tests the flag and not just the signal, so it returns at once if the call was blocked
        // before this wait began. The flag is never cleared, so it marks only the first blocked
        // call of a target.
        changed_.wait(lock, [this] { return blocked_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool blocked_ = false;
    bool released_ = false;
};

// While one handle's call is blocked in the target, another handle's calls go through.
void ExpectIndependentHandles(CPassThroughBackend& backend, CLatchTarget& target) {
    std::unique_ptr<CPassThroughHandle> waiter = backend.Open(0);
    std::unique_ptr<CPassThroughHandle> other = backend.Open(0);
    ASSERT_NE(waiter, nullptr);
    ASSERT_NE(other, nullptr);
    auto blocked = std::async(std::launch::async, [&waiter] {
        uint8_t b[4] = {1, 2, 3, 4};
        uint32_t returned = 0;
        // The target turns 0x01 into 0xFE, so this is true only if the answer came back into the
        // caller's buffer.
        return waiter->Control(0x99, b, 4, returned) && b[0] == 0xFE;
    });
    // Without this the other handle's calls could finish before the first one reached the target,
    // and the test would show nothing.
    target.WaitUntilBlocked();
    for (int i = 0; i < 3; ++i) {
        uint8_t b[2] = {0x0F, 0};
        uint32_t returned = 0;
        EXPECT_TRUE(other->Control(1, b, 2, returned));
        EXPECT_EQ(returned, 2u);
        EXPECT_EQ(b[0], 0xF0);
    }
    // A zero wait only polls. A time-out means the first call is still held, so the three calls
    // above ran alongside it.
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Has to come before the future is read or destroyed, since both wait for the blocked call to
    // end.
    target.Release();
    EXPECT_TRUE(blocked.get());
}

TEST(InProcessPassThrough, HandlesDoNotWaitForEachOther) {
    auto target = std::make_shared<CLatchTarget>();
    CInProcessPassThrough backend;
    // Nothing is attached to port 0 yet, so there is nothing to open; the same holds again after
    // Detach.
    EXPECT_EQ(backend.Open(0), nullptr);
    backend.Attach(0, target);
    ExpectIndependentHandles(backend, *target);
    backend.Detach(0);
    EXPECT_EQ(backend.Open(0), nullptr);
}

// A board daemon's sockets for port 0 over a latch target, in a directory of their own.
class SocketPassThroughServed : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server_.Start(error)) << error;
    }

    // The directory and the target are declared ahead of the server because members are built in
    // that order and the server takes both. Destruction runs in reverse, so the directory is still
    // there while the server goes away.
    CTempDirectory dir_;
    std::shared_ptr<CLatchTarget> target_ = std::make_shared<CLatchTarget>();
    CBoardServer server_{target_, [](const std::string&) { return std::string("ok\n"); },
                         dir_.Path(), 0};
};

TEST_F(SocketPassThroughServed, HandlesDoNotWaitForEachOther) {
    CSocketPassThrough backend(dir_.Path());
    // The server serves port 0 only.
    EXPECT_EQ(backend.Open(1), nullptr);
    ExpectIndependentHandles(backend, *target_);

    // Once the server has gone, a handle answers failure and stays failed.
    std::unique_ptr<CPassThroughHandle> handle = backend.Open(0);
    ASSERT_NE(handle, nullptr);
    server_.Stop();
    uint8_t b[1] = {0};
    // Starts at 7 so that the 0 checked below must have been written by the failed call.
    uint32_t returned = 7;
    EXPECT_FALSE(handle->Control(1, b, 1, returned));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(backend.Open(0), nullptr);
}

TEST(SocketPassThrough, ServerRefusesADirectoryOthersCanReach) {
    CTempDirectory dir;
    // Lets other users list and enter the directory, which is enough for Start to refuse; the
    // message has to name the mode it wants.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    CBoardServer server(
        std::make_shared<CLatchTarget>(), [](const std::string&) { return std::string(); },
        dir.Path(), 0);
    std::string error;
    EXPECT_FALSE(server.Start(error));
    EXPECT_NE(error.find("0700"), std::string::npos) << error;
}

// Collects what a backend logs.
struct CollectedLines {
    CSocketPassThrough::Log Sink() {
        // The function keeps a pointer to this object, so the object must outlive the backend that
        // logs to it. The tests declare it before the backend for that reason.
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::vector<std::string> Take() {
        // Answers a copy and leaves the lines in place, so a later call still sees the earlier
        // ones. The lock is needed because the backend may log from the thread that runs the call.
        std::lock_guard lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Runs `call` and answers whether it returned within a generous deadline. When it did not, the
// hung board is closed, which ends the call, so that the test ends either way.
template <typename Call>
bool EndsByItself(CHungBoard& board, std::future<Call>& call) {
    // The deadline is far above the time-outs of 200 ms and 1 second the tests give their
    // backends, so a slow machine does not fail them.
    if (call.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        return true;
    }
    // Must come before the wait below, which has no deadline and would otherwise stay stuck on the
    // hung board.
    board.Close();
    call.wait();
    return false;
}

TEST(SocketPassThrough, GivesUpOnABoardWhoseQueueStaysFull) {
    CTempDirectory dir;
    // A backlog of 0 keeps the queue as short as the system allows, so FillQueue needs few
    // connections to fill it.
    CHungBoard board(dir.Path(), 0);
    board.FillQueue();
    CollectedLines log;
    CSocketPassThrough backend(dir.Path(), std::chrono::milliseconds(200), log.Sink());
    // Runs on its own thread so that an Open that never returns can be noticed and ended.
    auto open = std::async(std::launch::async, [&] { return backend.Open(0) == nullptr; });
    ASSERT_TRUE(EndsByItself(board, open));
    EXPECT_TRUE(open.get());
    EXPECT_EQ(log.Take(), std::vector<std::string>{"The board at " + dir.Path() +
                                                   "/scsi0.sock took no connection within 200 "
                                                   "ms; it is not used."});
}

TEST(SocketPassThrough, GivesUpOnABoardThatNeverAnswers) {
    // A small request sits in the socket's buffer; a large one cannot even be sent whole.
    for (uint32_t length : {uint32_t{64}, passthrough_wire::kMaxBufferLength}) {
        CTempDirectory dir;
        CHungBoard board(dir.Path());
        CollectedLines log;
        CSocketPassThrough backend(dir.Path(), std::chrono::seconds(1), log.Sink());
        std::unique_ptr<CPassThroughHandle> handle = backend.Open(0);
        ASSERT_NE(handle, nullptr);
        std::vector<uint8_t> buffer(length, 0x5A);
        auto call = std::async(std::launch::async, [&] {
            uint32_t returned = 7;
            // True only if the call failed and also set the count from 7 to 0.
            return !handle->Control(1, buffer.data(), length, returned) && returned == 0;
        });
        ASSERT_TRUE(EndsByItself(board, call)) << length;
        EXPECT_TRUE(call.get());
        EXPECT_EQ(log.Take(), std::vector<std::string>{"The board at " + dir.Path() +
                                                       "/scsi0.sock did not answer within 1 "
                                                       "second; its connections are closed."});
        // The connection is out of step: later calls fail at once, and are not logged again.
        uint32_t returned = 0;
        EXPECT_FALSE(handle->Control(1, buffer.data(), 1, returned));
        // Take does not empty the list, so a size of 1 means the second failure added no line.
        EXPECT_EQ(log.Take().size(), 1u);
    }
}

// A LOG SENSE of the event log page with the wait bit, to the board itself, as the hardware
// layer sends it.
std::vector<uint8_t> EventWaitBuffer() {
    std::vector<uint8_t> buffer(miniport::kMessageBufferBase + 64, 0);
    PutLittleEndian32(buffer.data() + miniport::kControlCodeOffset, miniport::kControlI2OMessage);
    uint8_t* request = buffer.data() + miniport::kHeaderLength;
    // Puts the function code in the top byte of the word, which little-endian order stores last,
    // at the word's offset plus 3.
    PutLittleEndian32(request + i2o::kFunctionWordOffset, uint32_t{i2o::kFunctionPrivate} << 24);
    PutLittleEndian16(request + i2o::kPrivateXFunctionOffset, i2o::kXFunctionScsiPassThrough);
    // Has to equal the size of the command block copied in below.
    request[i2o::kScsiCdbLengthOffset] = 10;
    // LOG SENSE keeps its allocation length in bytes 7 and 8, high byte first, so 0 and 0x10 ask
    // for at most 16 bytes. The message fields around the block are little-endian.
    const uint8_t cdb[10] = {0x4D, 0x01, 0x34, 0, 0, 0, 0, 0, 0x10, 0x80};
    std::memcpy(request + i2o::kScsiCdbOffset, cdb, sizeof cdb);
    return buffer;
}

TEST_F(SocketPassThroughServed, EventWaitOutlastsTheTimeOut) {
    constexpr auto kTimeout = std::chrono::milliseconds(100);
    CSocketPassThrough backend(dir_.Path(), kTimeout);
    std::unique_ptr<CPassThroughHandle> waiter = backend.Open(0);
    ASSERT_NE(waiter, nullptr);
    std::vector<uint8_t> wait = EventWaitBuffer();
    // Checks the premise first: if the buffer were not taken for an event wait, the latch target
    // would answer at once and WaitUntilBlocked below would never return.
    ASSERT_TRUE(IsEventWaitRequest(miniport::kIoctlScsiMiniport, wait.data(),
                                   static_cast<uint32_t>(wait.size())));
    // The sleep below runs until 5 x 100 = 500 ms after this point, whatever time starting the
    // thread and reaching the target takes.
    const auto start = std::chrono::steady_clock::now();
    auto event = std::async(std::launch::async, [&] {
        uint32_t returned = 0;
        return waiter->Control(miniport::kIoctlScsiMiniport, wait.data(),
                               static_cast<uint32_t>(wait.size()), returned);
    });
    target_->WaitUntilBlocked();
    // Held well past the time-out, the wait is still on, and completes once the board answers.
    std::this_thread::sleep_until(start + 5 * kTimeout);
    EXPECT_EQ(event.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    target_->Release();
    EXPECT_TRUE(event.get());
}

TEST(SocketPassThrough, ABoardTakenForHungEndsTheEventWaitOnItToo) {
    CTempDirectory dir;
    CHungBoard board(dir.Path());
    CSocketPassThrough backend(dir.Path(), std::chrono::milliseconds(200));
    std::unique_ptr<CPassThroughHandle> waiter = backend.Open(0);
    // Both handles come from one backend and lead to the same board, which is how a time-out on
    // this one can end the call on the other.
    std::unique_ptr<CPassThroughHandle> other = backend.Open(0);
    ASSERT_NE(waiter, nullptr);
    ASSERT_NE(other, nullptr);
    std::vector<uint8_t> wait = EventWaitBuffer();
    // An event wait is not ended by the time-out itself, so on a silent board something else has
    // to end it.
    auto event = std::async(std::launch::async, [&] {
        uint32_t returned = 0;
        return waiter->Control(miniport::kIoctlScsiMiniport, wait.data(),
                               static_cast<uint32_t>(wait.size()), returned);
    });
    uint8_t b[1] = {0};
    uint32_t returned = 0;
    // An ordinary call does time out, after 200 ms here, and with that the board counts as hung.
    EXPECT_FALSE(other->Control(1, b, 1, returned));
    ASSERT_TRUE(EndsByItself(board, event));
    EXPECT_FALSE(event.get());
    // A board that comes back is reached with a new handle.
    EXPECT_NE(backend.Open(0), nullptr);
}

TEST(PassThroughBackend, DefaultIsTheSocketBackendAndPathsOpenThroughTheOneGiven) {
    ::setenv(kBoardDirectoryVariable, "/tmp/tarvo-board-named", 1);
    EXPECT_EQ(PassThroughRuntimeDirectory(), "/tmp/tarvo-board-named");
    // The cast gives null if the default backend is of another type. The variable must be set
    // before this call, as the backend takes its directory from it.
    auto socket = std::dynamic_pointer_cast<CSocketPassThrough>(MakeDefaultPassThroughBackend());
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->Directory(), "/tmp/tarvo-board-named");
    ::unsetenv(kBoardDirectoryVariable);

    CInProcessPassThrough backend;
    backend.Attach(2, std::make_shared<CLatchTarget>());
    EXPECT_NE(OpenPassThrough(backend, "\\\\.\\scsi2:"), nullptr);
    // Well formed, but nothing is attached to port 3.
    EXPECT_EQ(OpenPassThrough(backend, "\\\\.\\scsi3:"), nullptr);
    // Port 2 is attached, so this fails on the form of the path alone.
    EXPECT_EQ(OpenPassThrough(backend, "scsi2"), nullptr);
}

}  // namespace
