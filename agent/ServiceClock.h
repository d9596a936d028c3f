// Deadlines on the clock the agent's service threads are handed (a monotonic one: setting the
// wall clock moves nothing).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "framework/MOClock.h"

// A deadline that never comes.
inline constexpr CMOClock::TimePoint kNoDeadline = CMOClock::TimePoint::max();

// `seconds` after `from`, saturated at kNoDeadline.
CMOClock::TimePoint AddSeconds(CMOClock::TimePoint from, std::uint64_t seconds);

// With `lock` held on entry and on return, waits on `wake` until `woken()` holds or `clock`
// reaches `deadline` (kNoDeadline: only `woken`, without asking the clock). May return early;
// callers test again.
void WaitUntil(CMOClock& clock, std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
               CMOClock::TimePoint deadline, const std::function<bool()>& woken);
