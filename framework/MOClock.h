// Where code that decides by time reads it, and where code that waits sleeps. What waits is
// handed one; tests hand in their own, so that a wait of seconds passes in milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class CMOClock {
  public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    CMOClock() = default;
    CMOClock(const CMOClock&) = delete;
    CMOClock& operator=(const CMOClock&) = delete;
    virtual ~CMOClock() = default;

    // A monotonic time: the steady clock's.
    virtual TimePoint Now() const;
    // Returns once `duration` has passed (at once for none or less).
    virtual void SleepFor(Duration duration);
    // Waits on `wake` under `lock` (held on entry and on return) until `woken` holds or `period`
    // has passed; answers `woken`'s last value. A sleep that a shutdown can cut short.
    virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         Duration period, const std::function<bool()>& woken);

    // The real clock, for what is not handed another; it keeps no state.
    static CMOClock& System();
};
