// A service clock that only moves when the test moves it, so that seconds-long timers run in
// milliseconds and every tick is the test's choice.
//
// Settle(n) returns once n service threads wait on the clock and each of them has, since Settle
// was called, seen the clock's time and found nothing to wake it: whatever that time and the
// test's calls before Settle make them do is done. It counts threads that wait for a time: a
// service with nothing to count down waits for work without asking the clock, and a test waits
// for what it does by its effects.
#pragma once

#include <chrono>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "framework/MOClock.h"

class ManualClock : public CMOClock {
  public:
    TimePoint Now() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return now_;
    }

    // Sleeps pass at once: nothing here sleeps without a condition to wait for.
    void SleepFor(Duration) override {}

    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Duration period,
                 const std::function<bool()>& woken) override {
        const TimePoint deadline = Now() + period;
        const int me = Enter();
        while (!woken()) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (now_ >= deadline) {
                    break;
                }
                waiters_[me] = generation_;
            }
            wake.wait_for(lock, std::chrono::milliseconds(1));
        }
        std::lock_guard<std::mutex> hold(lock_);
        waiters_.erase(me);
        return woken();
    }

    void Advance(std::chrono::seconds by) { Set(Now() + by); }
    void Set(TimePoint to) {
        std::lock_guard<std::mutex> hold(lock_);
        now_ = to;
        ++generation_;
    }

    // True once `threads` waiters have each seen the current time and stayed asleep; fails the
    // test after a generous deadline.
    bool Settle(std::size_t threads = 1) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++generation_;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                std::size_t settled = 0;
                for (const auto& [id, seen] : waiters_) {
                    settled += seen == generation_ ? 1 : 0;
                }
                if (settled == threads && waiters_.size() == threads) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the service threads did not settle";
        return false;
    }

    // Moves on by `by` and settles.
    bool Step(std::chrono::seconds by = std::chrono::seconds(1), std::size_t threads = 1) {
        Advance(by);
        return Settle(threads);
    }

  private:
    int Enter() {
        std::lock_guard<std::mutex> hold(lock_);
        const int me = nextWaiter_++;
        waiters_[me] = generation_ - 1;  // not yet seen
        return me;
    }

    mutable std::mutex lock_;
    TimePoint now_{std::chrono::hours(1000)};
    unsigned long generation_ = 1;
    std::map<int, unsigned long> waiters_;  // waiter -> generation it saw asleep
    int nextWaiter_ = 0;
};
