#include "agent/ServiceClock.h"

#include <cstdint>

namespace {

class CSystemClock final : public CServiceClock {
  public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }

    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   TimePoint deadline, const std::function<bool()>& woken) override {
        if (deadline == kNever) {
            wake.wait(lock, woken);
        } else {
            wake.wait_until(lock, deadline, woken);
        }
    }
};

}  // namespace

CServiceClock& CServiceClock::System() {
    static CSystemClock clock;
    return clock;
}

CServiceClock::TimePoint AddSeconds(CServiceClock::TimePoint from, std::uint64_t seconds) {
    using std::chrono::duration_cast;
    const auto room = duration_cast<std::chrono::seconds>(CServiceClock::kNever - from).count();
    if (room < 0 || seconds >= static_cast<std::uint64_t>(room)) {
        return CServiceClock::kNever;
    }
    return from + duration_cast<CServiceClock::Duration>(
                      std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}
