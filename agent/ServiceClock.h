// The time the agent's service threads count in, and their waits. Every time that decides what a
// service does is read from this clock, which is monotonic: setting the wall clock moves nothing.
// The services are handed a clock, so that tests can step time instead of waiting for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class CServiceClock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    // A deadline that never comes.
    static constexpr TimePoint kNever = TimePoint::max();

    virtual ~CServiceClock() = default;

    virtual TimePoint Now() = 0;

    // With `lock` held on entry and on return, waits on `wake` until `woken()` holds or this
    // clock reaches `deadline`. `woken` is tested with the lock held; whoever makes it true
    // holds the lock and then notifies `wake`. May return early; callers test again.
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           TimePoint deadline, const std::function<bool()>& woken) = 0;

    // The process's clock: std::chrono::steady_clock.
    static CServiceClock& System();
};

// `seconds` after `from`, saturated at kNever.
CServiceClock::TimePoint AddSeconds(CServiceClock::TimePoint from, std::uint64_t seconds);
