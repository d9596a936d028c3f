/*
 * Checks on the system clock that a timed wait returns false after at least its period when nobody
 * wakes it and true once woken, and that a zero or negative sleep simply returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/MOClock.h"

namespace {

TEST(Clock, AWaitEndsWhenWokenOrWhenItsPeriodHasPassed) {
    CMOClock& clock = CMOClock::System();
    std::mutex lock;
    std::condition_variable wake;
    bool woken = false;

    std::unique_lock<std::mutex> hold(lock);
    const CMOClock::TimePoint before = clock.Now();
    EXPECT_FALSE(clock.WaitFor(hold, wake, std::chrono::milliseconds(20), [&] { return woken; }));
    EXPECT_GE(clock.Now() - before, std::chrono::milliseconds(20));

    // The waker blocks on the mutex, still held here, until WaitFor gives it up, so its
    // notification cannot come too early.
    std::thread waker([&] {
        std::lock_guard<std::mutex> inner(lock);
        woken = true;
        wake.notify_one();
    });
    // Far longer than any run: only the wake-up ends it.
    EXPECT_TRUE(clock.WaitFor(hold, wake, std::chrono::hours(1), [&] { return woken; }));
    hold.unlock();
    waker.join();

    clock.SleepFor(CMOClock::Duration::zero());
    clock.SleepFor(-std::chrono::seconds(1));
}

}  // namespace
