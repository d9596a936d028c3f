// The blocking wait for a controller event on its own handle, its abort from another thread, and
// the board ending it; once against the board in this process, once through the board daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "platform/board/BoardControl.h"
#include "platform/passthrough/SocketPassThrough.h"
#include "tests/hardware/ControllerBoard.h"
#include "tests/platform/board/BoardDaemon.h"
#include "tests/platform/board/TempDirectory.h"

namespace {

// Runs the blocking wait for a controller event on a second thread while the test thread appends
// an entry, aborts the wait or stops the board. Waiters hand their outcome back through a future,
// and the checks are made on the test thread. To meet a wait that is really blocked, a test first
// polls the board for its waiter. The daemon test repeats the append and the abort over a socket,
// with the board behind a daemon.
constexpr auto kDeadline = std::chrono::seconds(60);

// Waits, up to the deadline, until `done` holds.
bool Eventually(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    // The condition is tried before the clock is looked at, so one that already holds returns at
    // once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class EventWaitTest : public ControllerBoardTest {
  protected:
    void SetUp() override {
        // The base has to run first, since it makes the board that the new controller opens.
        ControllerBoardTest::SetUp();
        // The waiter and the aborter share the board, not the single-threaded spy.
        auto backend = std::make_shared<CInProcessPassThrough>();
        // Index 0 here has to match the Open(0) below. The lambda holds its own reference to the
        // backend, so it lives as long as the environment that uses it.
        backend->Attach(0, board_);
        CMOStatus status;
        std::string explanation;
        hw::HardwareEnvironment env;
        env.open = [backend](std::string_view) { return backend->Open(0); };
        hardware_ = std::make_unique<CControllerHardware>(PassThroughDevicePath(0), 0, explanation,
                                                          status, nullptr, env);
        ASSERT_TRUE(status.IsOk()) << Text(status);
    }

    // Starts a waiter: begin, one wait, and detach after a successful one; the future gives the
    // wait's error text.
    std::future<std::string> StartWaiter() {
        // Without the async policy the wait could be deferred until get(), and polling for a
        // blocked waiter would never succeed.
        return std::async(std::launch::async, [this] {
            hardware_->BeginEventWait();
            CMOStatus status;
            hardware_->WaitForEvent(status);
            if (status.IsOk()) {
                // Only a successful wait leaves the waiter attached; after a failed one it is
                // already detached, as the tests below check.
                hardware_->EndEventWait();
            }
            return Text(status);
        });
    }

    bool WaiterBlocked() {
        // Counts waiters on the board, so it holds once the read is really blocked there and not
        // when the thread has merely started.
        return Eventually([this] { return board_->EventWaiters() == 1; });
    }

    static bool Ends(std::future<std::string>& waiter) {
        return waiter.wait_for(kDeadline) == std::future_status::ready;
    }
};

TEST_F(EventWaitTest, AnAppendedEntryEndsTheWaitAndIsThenRead) {
    {
        // Drain what the bring-up's own changes left.
        CMOStatus status;
        uint32_t count = 0;
        // An entry left over would end the wait at once, so the waiter would never be seen
        // blocked.
        hardware_->ReadEventLog(count, status);
    }
    // Not StartWaiter, because this one reads the log between the wait and the detach, while still
    // attached.
    std::future<std::string> waiter = std::async(std::launch::async, [this] {
        hardware_->BeginEventWait();
        CMOStatus status;
        hardware_->WaitForEvent(status);
        std::string text = Text(status);
        // Taken before EndEventWait to show that a successful wait does not detach by itself.
        bool attached = hardware_->IsEventWaiterAttached();
        CMOStatus read;
        uint32_t count = 0;
        auto entries = hardware_->ReadEventLog(count, read);
        uint32_t first = 0;
        uint32_t second = 0;
        hw::CountConfigurationEntries(entries.get(), count, first, second);
        hardware_->EndEventWait();
        return text + (attached ? " attached" : " detached") + " " + std::to_string(first + second);
    });
    ASSERT_TRUE(WaiterBlocked());
    std::string error;
    ASSERT_TRUE(board_->AppendEvent(hw::kLogEntryConfiguration, {0, 0, 0, 7, 1, 0x80, 0, 0}, error))
        << error;
    ASSERT_TRUE(Ends(waiter));
    // An empty error text, the attached state, and one configuration entry, the one appended.
    EXPECT_EQ(waiter.get(), " attached 1");
    EXPECT_FALSE(hardware_->IsEventWaiterAttached());
}

TEST_F(EventWaitTest, AnAbortFromAnotherThreadEndsABlockedWaitForGood) {
    std::future<std::string> waiter = StartWaiter();
    ASSERT_TRUE(WaiterBlocked());
    CMOStatus status;
    // Called from the test thread while the other is held in the board; it succeeds itself, and
    // the error goes to the waiter.
    hardware_->AbortEventWait(status);
    EXPECT_TRUE(status.IsOk()) << Text(status);
    ASSERT_TRUE(Ends(waiter));
    EXPECT_EQ(waiter.get(), "Wait Function was aborted");
    EXPECT_FALSE(hardware_->IsEventWaiterAttached());
    EXPECT_TRUE(hardware_->IsEventWaitAborted());

    // A later wait ends the same way, even with an event pending.
    std::string error;
    ASSERT_TRUE(
        board_->AppendEvent(hw::kLogEntryConfiguration, {0, 0, 0, 7, 0, 0x80, 0, 0}, error));
    // The abort stays in force on this controller, so a new wait does not get as far as the
    // pending entry.
    std::future<std::string> again = StartWaiter();
    ASSERT_TRUE(Ends(again));
    EXPECT_EQ(again.get(), "Wait Function was aborted");
}

TEST_F(EventWaitTest, StoppingTheBoardEndsABlockedWait) {
    std::future<std::string> waiter = StartWaiter();
    ASSERT_TRUE(WaiterBlocked());
    // The waiter gets the general error and not the abort text, which tells the two endings apart.
    board_->Stop();
    ASSERT_TRUE(Ends(waiter));
    EXPECT_EQ(waiter.get(), "Error in attempting to wait for controller event");
    EXPECT_FALSE(hardware_->IsEventWaiterAttached());
    CMOStatus status;
    hardware_->AbortEventWait(status);  // nothing to end: returns at once
    // With no waiter attached the abort leaves no mark, so it does not count against later waits.
    EXPECT_FALSE(hardware_->IsEventWaitAborted());
}

TEST_F(EventWaitTest, AWaitEnteredWithAnErrorLetsALaterAbortReturn) {
    std::future<std::string> waiter = std::async(std::launch::async, [this] {
        hardware_->BeginEventWait();
        CMOStatus status;
        // A wait given a failed status keeps that error and still detaches.
        hw::Fail(status, "earlier");
        hardware_->WaitForEvent(status);
        return Text(status);
    });
    ASSERT_TRUE(Ends(waiter));
    EXPECT_EQ(waiter.get(), "earlier");
    EXPECT_FALSE(hardware_->IsEventWaiterAttached());
    // On its own thread, so that an abort which blocks shows up as a missed deadline and does not
    // stop the test thread inside the call.
    std::future<void> abort = std::async(std::launch::async, [this] {
        CMOStatus status;
        hardware_->AbortEventWait(status);
    });
    EXPECT_EQ(abort.wait_for(kDeadline), std::future_status::ready);
}

// Keeps the base fixture's spy, which is possible because these tests never have two threads in
// the controller at once.
class EventWaitSpyTest : public ControllerBoardTest {};

TEST_F(EventWaitSpyTest, AnAbortWithoutAWaiterSendsNothing) {
    BringUpGood();
    CMOStatus status;
    hardware_->AbortEventWait(status);
    EXPECT_TRUE(status.IsOk());
    EXPECT_FALSE(hardware_->IsEventWaitAborted());
    // 0x22 is the vendor action looked for: without a waiter the board hears nothing of the abort.
    EXPECT_EQ(Seen([](const SeenCommand& c) { return c.IsVendor(0x22); }), 0u);
}

TEST_F(EventWaitSpyTest, ARefusedWaitReleasesTheMutex) {
    BringUpGood();
    spy_->before = [](const SeenCommand& c) {
        // Refuses only the log reads with bit 7 of byte 9 set, the blocking ones; the others pass.
        return c.Opcode() == 0x4D && (c.cdb[9] & 0x80) ? SpyAction::Refuse : SpyAction::Pass;
    };
    hardware_->BeginEventWait();
    CMOStatus status;
    hardware_->WaitForEvent(status);
    EXPECT_EQ(Text(status), "Error in attempting to wait for controller event");
    EXPECT_FALSE(hardware_->IsEventWaiterAttached());
    // The abort comes from another thread, since a mutex still held by the refused waiter would
    // block it there.
    std::future<bool> other = std::async(std::launch::async, [this] {
        CMOStatus abort;
        hardware_->AbortEventWait(abort);
        return abort.IsOk();
    });
    ASSERT_EQ(other.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(other.get());
}

TEST(EventWaitDaemon, AnEntryAppendedThroughTheControlSocketEndsTheWait) {
    CTempDirectory directory;
    std::string config = directory.Path() + "/board.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << PagesBoardConfig();
    CBoardDaemon daemon;
    std::string error;
    ASSERT_TRUE(daemon.Start(directory.Path(), 0, {"--config", config}, error)) << error;
    // Finds the daemon through the directory that it was started with.
    auto backend = std::make_shared<CSocketPassThrough>(directory.Path());
    hw::HardwareEnvironment env;
    env.open = [backend](std::string_view) { return backend->Open(0); };
    CMOStatus status;
    std::string explanation;
    // Declared before the futures and so destroyed after them. A future from std::async waits for
    // its thread, which keeps this object alive while the threads use it by reference.
    CControllerHardware hardware(PassThroughDevicePath(0), 0, explanation, status, nullptr, env);
    ASSERT_TRUE(status.IsOk()) << hw::ErrorText(status);
    uint32_t count = 0;
    hardware.ReadEventLog(count, status);  // what the bring-up left

    std::future<std::string> waiter = std::async(std::launch::async, [&hardware] {
        hardware.BeginEventWait();
        CMOStatus wait;
        hardware.WaitForEvent(wait);
        std::string text = hw::ErrorText(wait);
        CMOStatus read;
        uint32_t n = 0;
        auto entries = hardware.ReadEventLog(n, read);
        // Detaches after reading, which leaves the controller free for the second wait below.
        hardware.EndEventWait();
        return text + "|" + std::to_string(n) + "|" +
               (n >= 2 ? std::to_string(entries[0] << 8 | entries[1]) : "");
    });
    // Appended before or after the read blocks: a wake-up that finds no waiter is kept.
    EXPECT_EQ(daemon.Command("event 0x100F 0000000701800000"), "ok\n");
    ASSERT_EQ(waiter.wait_for(kDeadline), std::future_status::ready);
    // No error, one entry of 4 + 8 bytes, and its code: "|12|4111".
    EXPECT_EQ(waiter.get(), "|12|" + std::to_string(0x100F));

    // An abort from this thread ends a wait that the board holds.
    std::future<std::string> blocked = std::async(std::launch::async, [&hardware] {
        hardware.BeginEventWait();
        CMOStatus wait;
        hardware.WaitForEvent(wait);
        return hw::ErrorText(wait);
    });
    // Attached, blocked or not yet: the abort ends it either way.
    ASSERT_TRUE(Eventually([&hardware] { return hardware.IsEventWaiterAttached(); }));
    CMOStatus abort;
    // The first wait ended with an event and not an abort, so the same controller could wait again
    // until now.
    hardware.AbortEventWait(abort);
    EXPECT_TRUE(abort.IsOk());
    ASSERT_EQ(blocked.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(blocked.get(), "Wait Function was aborted");
}

}  // namespace
