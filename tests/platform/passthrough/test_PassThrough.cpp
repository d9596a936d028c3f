// Device paths, backend selection, and handles that do not wait for each other.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "platform/board/BoardServer.h"
#include "platform/passthrough/InProcessPassThrough.h"
#include "platform/passthrough/PassThrough.h"
#include "platform/passthrough/SocketPassThrough.h"
#include "tests/platform/board/TempDirectory.h"

namespace {

TEST(PassThroughDevicePath, NamesPortsTheWayTheDriverDoes) {
    EXPECT_EQ(PassThroughDevicePath(0), "\\\\.\\scsi0:");
    EXPECT_EQ(PassThroughDevicePath(12), "\\\\.\\scsi12:");
    struct Case {
        const char* path;
        bool ok;
        int port;
    };
    const Case cases[] = {{"\\\\.\\scsi0:", true, 0},      {"\\\\.\\scsi9999:", true, 9999},
                          {"\\\\.\\scsi10000:", false, 0}, {"\\\\.\\scsi01:", false, 0},
                          {"\\\\.\\scsi:", false, 0},      {"\\\\.\\scsi1", false, 0},
                          {"\\\\.\\scsi-1:", false, 0},    {"\\\\.\\SCSI1:", false, 0},
                          {"/dev/scsi1", false, 0},        {"", false, 0}};
    for (const Case& c : cases) {
        int port = -7;
        EXPECT_EQ(ParsePassThroughDevicePath(c.path, port), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(port, c.port);
        }
    }
}

// Echoes every call, except that code 0x99 waits until Release().
class CLatchTarget : public CPassThroughTarget {
  public:
    bool Control(uint32_t code, uint8_t* buffer, uint32_t length,
                 uint32_t& bytesReturned) override {
        if (code == 0x99) {
            std::unique_lock lock(mutex_);
            blocked_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        if (length > 0) {
            buffer[0] ^= 0xFF;
        }
        bytesReturned = length;
        return true;
    }
    void WaitUntilBlocked() {
        std::unique_lock lock(mutex_);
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
        return waiter->Control(0x99, b, 4, returned) && b[0] == 0xFE;
    });
    target.WaitUntilBlocked();
    for (int i = 0; i < 3; ++i) {
        uint8_t b[2] = {0x0F, 0};
        uint32_t returned = 0;
        EXPECT_TRUE(other->Control(1, b, 2, returned));
        EXPECT_EQ(returned, 2u);
        EXPECT_EQ(b[0], 0xF0);
    }
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    target.Release();
    EXPECT_TRUE(blocked.get());
}

TEST(InProcessPassThrough, HandlesDoNotWaitForEachOther) {
    auto target = std::make_shared<CLatchTarget>();
    CInProcessPassThrough backend;
    EXPECT_EQ(backend.Open(0), nullptr);
    backend.Attach(0, target);
    ExpectIndependentHandles(backend, *target);
    backend.Detach(0);
    EXPECT_EQ(backend.Open(0), nullptr);
}

TEST(SocketPassThrough, HandlesDoNotWaitForEachOther) {
    CTempDirectory dir;
    auto target = std::make_shared<CLatchTarget>();
    CBoardServer server(
        target, [](const std::string&) { return std::string("ok\n"); }, dir.Path(), 0);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    CSocketPassThrough backend(dir.Path());
    EXPECT_EQ(backend.Open(1), nullptr);
    ExpectIndependentHandles(backend, *target);

    // Once the server has gone, a handle answers failure and stays failed.
    std::unique_ptr<CPassThroughHandle> handle = backend.Open(0);
    ASSERT_NE(handle, nullptr);
    server.Stop();
    uint8_t b[1] = {0};
    uint32_t returned = 7;
    EXPECT_FALSE(handle->Control(1, b, 1, returned));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(backend.Open(0), nullptr);
}

TEST(SocketPassThrough, ServerRefusesADirectoryOthersCanReach) {
    CTempDirectory dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    CBoardServer server(
        std::make_shared<CLatchTarget>(), [](const std::string&) { return std::string(); },
        dir.Path(), 0);
    std::string error;
    EXPECT_FALSE(server.Start(error));
    EXPECT_NE(error.find("0700"), std::string::npos) << error;
}

TEST(PassThroughBackend, ProcessBackendIsTheSetOneOrTheSocketDefault) {
    ::setenv(kBoardDirectoryVariable, "/tmp/tarvo-board-named", 1);
    EXPECT_EQ(PassThroughRuntimeDirectory(), "/tmp/tarvo-board-named");
    SetPassThroughBackend(nullptr);
    auto socket = std::dynamic_pointer_cast<CSocketPassThrough>(GetPassThroughBackend());
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->Directory(), "/tmp/tarvo-board-named");
    ::unsetenv(kBoardDirectoryVariable);

    auto backend = std::make_shared<CInProcessPassThrough>();
    backend->Attach(2, std::make_shared<CLatchTarget>());
    SetPassThroughBackend(backend);
    EXPECT_NE(OpenPassThrough("\\\\.\\scsi2:"), nullptr);
    EXPECT_EQ(OpenPassThrough("\\\\.\\scsi3:"), nullptr);
    EXPECT_EQ(OpenPassThrough("scsi2"), nullptr);
    SetPassThroughBackend(nullptr);
}

}  // namespace
