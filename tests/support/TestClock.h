#pragma once

// A clock for tests: a sleep moves its time on at once (after a short real pause, so that the
// threads being waited for get to run) and is counted, so that a wait of seconds passes in
// milliseconds.

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/MOClock.h"

class TestClock : public CMOClock {
  public:
    TimePoint Now() const override { return std::chrono::steady_clock::now() + offset_.load(); }

    void SleepFor(Duration duration) override {
        ++sleeps_;
        if (duration > Duration::zero()) {
            offset_.store(offset_.load() + duration);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The period passes at once, unless `woken` holds within a short real pause.
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Duration period,
                 const std::function<bool()>& woken) override {
        ++sleeps_;
        if (wake.wait_for(lock, std::chrono::milliseconds(1), woken)) {
            return true;
        }
        if (period > Duration::zero()) {
            offset_.store(offset_.load() + period);
        }
        return woken();
    }

    // Sleeps and waits so far.
    int Sleeps() const { return sleeps_.load(); }

  private:
    std::atomic<Duration> offset_{Duration::zero()};
    std::atomic<int> sleeps_{0};
};
