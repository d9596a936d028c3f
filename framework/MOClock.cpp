/*
 * Reads the steady clock and sleeps for real, behind virtual methods that a substitute can
 * override.
 */
#include "framework/MOClock.h"

#include <thread>

CMOClock::TimePoint CMOClock::Now() const {
    return std::chrono::steady_clock::now();
}

void CMOClock::SleepFor(Duration duration) {
    if (duration > Duration::zero()) {
        std::this_thread::sleep_for(duration);
    }
}

bool CMOClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                       Duration period, const std::function<bool()>& woken) {
    // The predicate is tested before waiting, so an earlier wake is not missed.
    return wake.wait_for(lock, period, woken);
}

CMOClock& CMOClock::System() {
    static CMOClock clock;
    return clock;
}
