// The watchdog's one-shot entries, the reset thread's command time-outs and the command timers of
// a controller, on a clock the tests step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/AgentWatchdog.h"
#include "agent/CommandTimerGuard.h"
#include "agent/ControllerResetThread.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"
#include "framework/MOThread.h"
#include "tests/agent/ManualClock.h"

namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Runs a service's body on a thread of its own for the test's life.
template <class Service>
class Running {
  public:
    // The service is given to the thread and started here, so every call a test makes after this
    // line may run alongside the service's body. Declare a Running after the service it runs:
    // locals are destroyed in reverse order, so the thread is gone before the service is.
    explicit Running(Service& service) : service_(service), thread_(CMOThread::Create(&service)) {
        EXPECT_EQ(thread_->Start(), CMOThread::kStarted);
    }
    ~Running() {
        // The wait comes last, after both stop calls, so the body has ended before the thread
        // object and then the service are destroyed.
        thread_->Stop();
        service_.RequestStop();
        thread_->Wait();
    }

  private:
    Service& service_;
    std::unique_ptr<CMOThread> thread_;
};

// Waits, within a generous bound, for what a service thread does on its own.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds bound = std::chrono::milliseconds(30000)) {
    // The bound is real time from the steady clock, not the stepped test clock, which would never
    // reach a deadline while the test sits waiting here.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the callbacks saw: (first data word, context) per call, in order.
std::mutex callsLock;
// Guarded by callsLock. It is global and so outlives each fixture, which is why SetUp empties it.
std::vector<std::pair<std::uintptr_t, std::size_t>> calls;

void Record(const std::uintptr_t* data, std::size_t context) {
    std::lock_guard<std::mutex> hold(callsLock);
    calls.emplace_back(data[0], context);
}

std::size_t CallCount() {
    std::lock_guard<std::mutex> hold(callsLock);
    return calls.size();
}

// Every entry carries context 1 and its tag in the first data word, so a recorded pair tells which
// entry ran. The id is not set here; AddEntry hands it out through its second argument.
WatchdogEntry Entry(std::uint32_t secondsLeft, std::uintptr_t tag,
                    WatchdogCallback callback = Record) {
    WatchdogEntry entry;
    entry.remaining = secondsLeft;
    entry.callback = callback;
    entry.data[0] = tag;
    entry.context = 1;
    return entry;
}

class Watchdog : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard<std::mutex> hold(callsLock);
        calls.clear();
    }
    CMOStatus status_;
    ManualClock clock_;
    // Declared after the status and clock passed to its constructor, so both exist before it and
    // are destroyed after it.
    CAgentWatchdog watchdog_{status_, clock_};
};

// Two entries of 3 s start together. After two steps each has 1 s left, one is removed, and the
// third second must run only the other.
TEST_F(Watchdog, EntryRunsOutAfterItsSecondsOnceAndRemovedOnesNever) {
    Running running(watchdog_);
    std::uint32_t fires = 0;
    std::uint32_t removed = 0;
    ASSERT_EQ(watchdog_.AddEntry(Entry(3, 0xC0FFEE), fires), 1u);
    ASSERT_EQ(watchdog_.AddEntry(Entry(3, 0xDEAD), removed), 1u);
    EXPECT_NE(fires, 0u);
    EXPECT_NE(fires, removed);
    ASSERT_TRUE(clock_.Step());
    ASSERT_TRUE(clock_.Step());
    EXPECT_EQ(watchdog_.RemoveEntry(removed), 1u);
    EXPECT_EQ(CallCount(), 0u);
    clock_.Advance(seconds(1));
    // The callback runs on the watchdog's thread, so the count can lag behind the clock and has to
    // be waited for.
    ASSERT_TRUE(Eventually([] { return CallCount() == 1; }));
    ASSERT_EQ(CallCount(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(std::uintptr_t{0xC0FFEE}, std::size_t{1}));
    // Five more seconds exceed the entry's original three, so an entry that armed itself again
    // would show up as a second call.
    for (int i = 0; i < 5; ++i) {
        clock_.Advance(seconds(1));
    }
    EXPECT_EQ(CallCount(), 1u) << "one-shot";
    EXPECT_EQ(watchdog_.RemoveEntry(fires), 0u) << "gone once it ran";
    EXPECT_EQ(watchdog_.GetEntryCount(), 0u);
}

// A callback that holds the watchdog's thread until the test lets it go.
std::atomic<bool> holdCallback{false};
std::atomic<int> heldCalls{0};
// The call is counted before the spin and recorded after it: heldCalls tells that the callback has
// begun, CallCount that it has got past the hold.
void Hold(const std::uintptr_t* data, std::size_t context) {
    ++heldCalls;
    while (holdCallback.load()) {
        std::this_thread::yield();
    }
    Record(data, context);
}

TEST_F(Watchdog, EntryThatRanOutIsRemovedBeforeItsCallbackAndRemovalWaitsForARunningOne) {
    Running running(watchdog_);
    // Set before the entry is added, or Hold could run straight through and there would be no
    // running callback to remove.
    holdCallback = true;
    heldCalls = 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    // Both entries fall due in the same second. The test relies on the one added first running
    // first, so that the second is still queued while Hold spins.
    watchdog_.AddEntry(Entry(1, 1, Hold), first);
    watchdog_.AddEntry(Entry(1, 2), second);
    clock_.Advance(seconds(1));
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (heldCalls.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(heldCalls.load(), 1);
    // The second ran out too and waits behind the first's callback: removing it means it never
    // runs.
    EXPECT_EQ(watchdog_.RemoveEntry(second), 1u);

    // Removing the running one returns only after its callback did.
    std::atomic<bool> returned{false};
    // Removal blocks until the callback returns, and it is this thread that lets the callback go,
    // so calling RemoveEntry here directly would deadlock.
    std::thread remover([&] {
        watchdog_.RemoveEntry(first);
        returned = true;
    });
    // Gives the remover time to get into RemoveEntry, so that one returning too early has a chance
    // to be caught by the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    holdCallback = false;
    remover.join();
    // No wait is needed: the join proves RemoveEntry returned, which it does only once the
    // callback has recorded its call.
    EXPECT_EQ(CallCount(), 1u);
    clock_.Advance(seconds(1));
    EXPECT_EQ(CallCount(), 1u);
    EXPECT_EQ(calls[0].first, 1u);
}

TEST_F(Watchdog, ClockSetBackExpiresNothing) {
    Running running(watchdog_);
    std::uint32_t id = 0;
    watchdog_.AddEntry(Entry(5, 7), id);
    // Leaves 3 of the 5 seconds. The hour set back below makes the time since the last look
    // negative, which must not be taken for a huge elapsed time.
    ASSERT_TRUE(clock_.Step(seconds(2)));
    // What a wall clock does when set back an hour.
    clock_.Set(clock_.Now() - hours(1));
    ASSERT_TRUE(clock_.Settle());
    EXPECT_EQ(CallCount(), 0u);
    EXPECT_EQ(watchdog_.GetEntryCount(), 1u);
}

TEST_F(Watchdog, WorkAddedAsTheLastEntryFiresIsNeverLost) {
    CMOStatus status;
    CAgentWatchdog watchdog(status);  // the system clock: entries of 0 s run out at once
    Running running(watchdog);
    // The round is both the entry's tag and the total number of calls expected so far, so a single
    // lost entry fails its own round.
    for (std::uintptr_t round = 1; round <= 1000; ++round) {
        std::uint32_t id = 0;
        watchdog.AddEntry(Entry(0, round), id);
        const auto deadline = std::chrono::steady_clock::now() + seconds(30);
        // Yields instead of using Eventually, whose 1 ms sleep would let the watchdog go idle. The
        // count rises inside the callback, so the next AddEntry can land while the watchdog is
        // still finishing the last entry.
        while (CallCount() < round && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(CallCount(), round);
    }
}

TEST(ServiceIds, SkipIdsInUseAndNeverGiveZero) {
    const std::set<std::uint32_t> used = {0xFFFFFFFFu, 1, 3};
    auto inUse = [&](std::uint32_t id) { return used.count(id) != 0; };
    std::uint32_t next = 0xFFFFFFFEu;
    EXPECT_EQ(AssignServiceId(next, inUse), 0xFFFFFFFEu);
    EXPECT_EQ(next, 0xFFFFFFFFu);
    // The search starts at 0xFFFFFFFF, which is in use, wraps past 0, finds 1 in use and gives 2.
    // The next search starts at 3, also in use, and so gives 4.
    EXPECT_EQ(AssignServiceId(next, inUse), 2u) << "past 0xFFFFFFFF and 1, never 0";
    EXPECT_EQ(AssignServiceId(next, inUse), 4u);
    next = 0;
    EXPECT_EQ(AssignServiceId(next, [](std::uint32_t) { return false; }), 1u);
}

class ResetThread : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running on a thread object that reported
    // it was not set up.
    void SetUp() override { ASSERT_TRUE(ok_); }

    // Returns a copy made under the lock, since the reset thread may append while the test
    // compares.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    std::vector<CPassThroughHandle*> Resets() {
        std::lock_guard<std::mutex> hold(lock_);
        return resets_;
    }

    std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<CPassThroughHandle*> resets_;
    ManualClock clock_;
    // Must stay above thread_, whose constructor reports through it: declared below, this
    // initializer would run later and wipe out the result.
    bool ok_ = false;
    // The callbacks lock lock_ and append to the vectors, so those members come first and outlive
    // the thread object.
    CControllerResetThread thread_{ok_,
                                   [this](const std::string& line) {
                                       std::lock_guard<std::mutex> hold(lock_);
                                       lines_.push_back(line);
                                   },
                                   clock_,
                                   [this](CPassThroughHandle* access) {
                                       std::lock_guard<std::mutex> hold(lock_);
                                       resets_.push_back(access);
                                   }};
};

TEST_F(ResetThread, TimerResetsOncePerPeriodUntilCancelled) {
    Running running(thread_);
    // A made-up address that is only stored and compared, never dereferenced.
    auto* access = reinterpret_cast<CPassThroughHandle*>(0x1234);
    const std::uint32_t id = thread_.AddTimer(2, access, "Subsystem \\\\.\\scsi0: : hung");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(clock_.Step());
    EXPECT_TRUE(Resets().empty());
    ASSERT_TRUE(clock_.Step());
    EXPECT_EQ(Resets().size(), 1u) << "at 2 s";
    ASSERT_TRUE(clock_.Step());
    EXPECT_EQ(Resets().size(), 1u);
    ASSERT_TRUE(clock_.Step());
    EXPECT_EQ(Resets().size(), 2u) << "at 4 s";
    // The fifth second is halfway through the third period, so the cancel below comes before the
    // reset due at 6 s.
    ASSERT_TRUE(clock_.Step());
    // The command returns after 5 s.
    EXPECT_EQ(thread_.CancelTimer(id), 1u);
    EXPECT_EQ(thread_.CancelTimer(id), 0u);
    // Runs the clock to 9 s, past the resets that would have come at 6 s and 8 s had the timer
    // lived on.
    for (int i = 0; i < 4; ++i) {
        clock_.Advance(seconds(1));
    }
    EXPECT_EQ(Resets(), (std::vector<CPassThroughHandle*>{access, access}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Subsystem \\\\.\\scsi0: : hung",
                                                 "Subsystem \\\\.\\scsi0: : hung"}));
}

TEST(ResetThreadCancel, CancelReturnsOnlyAfterAResetUnderWay) {
    std::atomic<bool> inReset{false};
    std::atomic<bool> release{false};
    ManualClock clock;
    bool ok = false;
    CControllerResetThread thread(
        ok, [](const std::string&) {}, clock,
        [&](CPassThroughHandle*) {
            inReset = true;
            while (!release.load()) {
                std::this_thread::yield();
            }
        });
    ASSERT_TRUE(ok);
    Running running(thread);
    const std::uint32_t id = thread.AddTimer(1, nullptr, "slow");
    ASSERT_TRUE(clock.Settle());
    clock.Advance(seconds(1));
    ASSERT_TRUE(Eventually([&] { return inReset.load(); }));
    std::atomic<bool> cancelled{false};
    // CancelTimer blocks while the reset runs, and the reset ends only when this thread sets
    // release, so the cancel needs a thread of its own.
    std::thread owner([&] {
        EXPECT_EQ(thread.CancelTimer(id), 1u);
        cancelled = true;  // from here the owner may close the handle
    });
    // The wait is expected to fail, so it always lasts its full bound; 50 ms replaces the default
    // 30 s for that reason.
    EXPECT_FALSE(Eventually([&] { return cancelled.load(); }, std::chrono::milliseconds(50)));
    release = true;
    owner.join();
    EXPECT_TRUE(cancelled.load());
}

TEST_F(ResetThread, ZeroSecondTimerIsIdZeroAndFiresOnce) {
    Running running(thread_);
    // Id 0 stands for no timer to cancel: the line is logged without the clock moving, and nothing
    // is left in the timer count.
    EXPECT_EQ(thread_.AddTimer(0, nullptr, "once"), 0u);
    ASSERT_TRUE(Eventually([this] { return Lines().size() == 1; }));
    clock_.Advance(seconds(2));
    EXPECT_EQ(Lines(), std::vector<std::string>{"once"});
    EXPECT_EQ(thread_.GetTimerCount(), 0u);
    EXPECT_EQ(thread_.CancelTimer(0), 0u);
}

TEST_F(ResetThread, ClockSetBackResetsNothing) {
    Running running(thread_);
    thread_.AddTimer(120, nullptr, "a");
    thread_.AddTimer(120, nullptr, "b");
    // Both timers are halfway through their 120 s when the clock goes back, so neither may be
    // taken as overdue.
    ASSERT_TRUE(clock_.Step(seconds(60)));
    clock_.Set(clock_.Now() - hours(1));
    ASSERT_TRUE(clock_.Settle());
    EXPECT_TRUE(Lines().empty());
}

// A reset thread as the agent's command timers see it.
class FakeTimerService : public CCommandTimerService {
  public:
    std::uint32_t AddCommandTimer(std::uint32_t secondsLeft, CPassThroughHandle* access,
                                  const std::string& description) override {
        // Counting up before use makes the first id 1 and leaves 0 free to mean that nothing was
        // armed.
        armed[++next] = {secondsLeft, description};
        lastAccess = access;
        return next;
    }
    // Erasing by key returns how many elements went, which gives 1 for an armed timer and 0 for an
    // unknown or already removed id.
    std::uint32_t RemoveCommandTimer(std::uint32_t id) override { return armed.erase(id); }

    std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> armed;
    CPassThroughHandle* lastAccess = nullptr;
    std::uint32_t next = 0;
};

// Passes both calls on to its CCommandTimers, so the tests can use it wherever an owner is wanted,
// as CommandTimerGuard does. The timers are public to let the tests read the current id.
class TimedController : public CCommandTimerOwner {
  public:
    explicit TimedController(CCommandTimerService* service)
        : timers(service,
                 "\\\\.\\scsi0:", [] { return reinterpret_cast<CPassThroughHandle*>(8); }) {}
    std::uint32_t ArmCommandTimer(std::uint32_t secondsLeft, const std::string& text,
                                  std::uint32_t* outId) override {
        return timers.ArmCommandTimer(secondsLeft, text, outId);
    }
    std::uint32_t DisarmCommandTimer(std::uint32_t* id) override {
        return timers.DisarmCommandTimer(id);
    }
    CCommandTimers timers;
};

TEST(CommandTimers, ArmDescribesTheControllerAndDisarmClearsWhereTheIdWasKept) {
    FakeTimerService service;
    TimedController controller(&service);
    EXPECT_EQ(controller.ArmCommandTimer(120, "Attempt to x timed out", nullptr), 1u);
    EXPECT_EQ(controller.timers.GetCurrentTimer(), 1u);
    // The text is put after "Subsystem ", the controller's name and ": ". The name ends in a colon
    // itself, hence the doubled ": : ".
    EXPECT_EQ(service.armed[1], std::make_pair(120u, std::string("Subsystem \\\\.\\scsi0: : "
                                                                 "Attempt to x timed out")));
    EXPECT_EQ(service.lastAccess, reinterpret_cast<CPassThroughHandle*>(8));

    // An explicit id leaves the current timer alone.
    std::uint32_t own = 0;
    EXPECT_EQ(controller.ArmCommandTimer(600, "events", &own), 2u);
    EXPECT_EQ(own, 2u);
    EXPECT_EQ(controller.timers.GetCurrentTimer(), 1u);
    EXPECT_EQ(controller.DisarmCommandTimer(&own), 1u);
    EXPECT_EQ(own, 0u);
    EXPECT_EQ(controller.timers.GetCurrentTimer(), 1u);

    // Arming the current timer again cancels the older one: it would reset for ever.
    controller.ArmCommandTimer(120, "again", nullptr);
    EXPECT_EQ(service.armed.count(1), 0u);
    // A null pointer means the current timer, here id 3 from the second arming, since 2 went to
    // the explicit one and 1 was cancelled.
    EXPECT_EQ(controller.DisarmCommandTimer(nullptr), 1u);
    EXPECT_EQ(controller.DisarmCommandTimer(nullptr), 0u) << "nothing left to cancel";
    EXPECT_TRUE(service.armed.empty());

    // 0 seconds, and no reset thread, arm nothing.
    EXPECT_EQ(controller.ArmCommandTimer(0, "none", nullptr), 0u);
    EXPECT_TRUE(service.armed.empty());
    TimedController without(nullptr);
    EXPECT_EQ(without.ArmCommandTimer(120, "none", nullptr), 0u);
    EXPECT_EQ(without.DisarmCommandTimer(nullptr), 0u);
}

TEST(CommandTimers, GuardDisarmsItsOwnTimerOnEveryWayOut) {
    FakeTimerService service;
    TimedController controller(&service);
    controller.ArmCommandTimer(120, "outer", nullptr);
    // Leaves by an early return or by the last one, so the guard's destructor is tried on both
    // paths. Two timers are armed inside: the outer one and the guard's.
    auto guarded = [&](bool fail) {
        CommandTimerGuard guard(controller, 120, "inner");
        EXPECT_EQ(service.armed.size(), 2u);
        if (fail) {
            return false;
        }
        return true;
    };
    EXPECT_FALSE(guarded(true));
    EXPECT_TRUE(guarded(false));
    // Only the guard's own timers went; the controller's current one is still armed.
    ASSERT_EQ(service.armed.size(), 1u);
    // Comparing ids shows the survivor is the outer timer. A guard that disarmed through the
    // current id would leave one timer too, but the wrong one.
    EXPECT_EQ(service.armed.begin()->first, controller.timers.GetCurrentTimer());
}

// A command that outlives its time-out: the real reset thread, on the test clock, resets and
// logs through the command timers of the controller.
class ResetService : public CCommandTimerService {
  public:
    explicit ResetService(CControllerResetThread& thread) : thread_(thread) {}
    std::uint32_t AddCommandTimer(std::uint32_t secondsLeft, CPassThroughHandle* access,
                                  const std::string& description) override {
        return thread_.AddTimer(secondsLeft, access, description);
    }
    std::uint32_t RemoveCommandTimer(std::uint32_t id) override { return thread_.CancelTimer(id); }

  private:
    CControllerResetThread& thread_;
};

TEST_F(ResetThread, CommandThatOutlivesItsTimeOutIsResetAndLogged) {
    Running running(thread_);
    ResetService service(thread_);
    TimedController controller(&service);
    {
        // The inner block sets the command's lifetime: the guard arms the timer here and cancels
        // it at the closing brace, 130 s later on the test clock.
        CommandTimerGuard guard(controller, 120,
                                "Attempt to clear the configuration of the controller has timed "
                                "out and therefore the controller was reset");
        ASSERT_TRUE(clock_.Step(seconds(119)));
        EXPECT_TRUE(Lines().empty());
        // Reaches 120 s and brings the one reset. The 10 s that follow stay well short of the
        // next, due at 240 s.
        ASSERT_TRUE(clock_.Step());
        ASSERT_TRUE(clock_.Step(seconds(10)));
    }
    // Moves on to 630 s, past 240, 360, 480 and 600 s, so a timer left armed by the guard would
    // have reset again.
    clock_.Advance(seconds(500));
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           "Subsystem \\\\.\\scsi0: : Attempt to clear the configuration of the "
                           "controller has timed out and therefore the controller was reset"});
    EXPECT_EQ(Resets(), std::vector<CPassThroughHandle*>{reinterpret_cast<CPassThroughHandle*>(8)});
    EXPECT_EQ(thread_.GetTimerCount(), 0u);
}

}  // namespace
