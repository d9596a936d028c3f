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

CMOClock& CMOClock::System() {
    static CMOClock clock;
    return clock;
}
