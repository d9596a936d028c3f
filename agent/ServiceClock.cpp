#include "agent/ServiceClock.h"

namespace {

// The longest single wait: a deadline further off is waited for in such steps.
constexpr std::chrono::hours kLongestWait{1};

}  // namespace

CMOClock::TimePoint AddSeconds(CMOClock::TimePoint from, std::uint64_t seconds) {
    using std::chrono::duration_cast;
    const auto room = duration_cast<std::chrono::seconds>(kNoDeadline - from).count();
    if (room < 0 || seconds >= static_cast<std::uint64_t>(room)) {
        return kNoDeadline;
    }
    return from + duration_cast<CMOClock::Duration>(
                      std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

void WaitUntil(CMOClock& clock, std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
               CMOClock::TimePoint deadline, const std::function<bool()>& woken) {
    if (deadline == kNoDeadline) {
        // No time is involved: only a wake-up ends this wait.
        wake.wait(lock, woken);
        return;
    }
    const CMOClock::TimePoint now = clock.Now();
    if (woken() || deadline <= now) {
        return;
    }
    const CMOClock::Duration left = deadline - now;
    clock.WaitFor(lock, wake, left < kLongestWait ? left : CMOClock::Duration(kLongestWait), woken);
}
