// Slows down guessing of the agent password. After a failed check from a peer address, its
// failed answers come later: the first after `delay`, each further one twice as late as the one
// before, never more than `cap` after it was asked; checks from one peer are answered one delay
// apart, however many connections it uses. A peer that has not failed for kQuietPeriod starts
// afresh. One log line tells of each burst of failures, with the peer's address. A peer that
// never failed is never delayed, and a successful check forgets the peer's failures.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "framework/MOClock.h"

class CPasswordThrottle {
  public:
    static constexpr std::chrono::seconds kQuietPeriod{60};
    // Peers remembered at once; past it the one quiet longest is forgotten.
    static constexpr std::size_t kMaxPeers = 4096;

    using LogFunction = std::function<void(const std::string& line)>;

    // `clock` must outlive the throttle.
    CPasswordThrottle(CMOClock& clock, std::chrono::milliseconds delay,
                      std::chrono::milliseconds cap, LogFunction log);

    // A failed check from `peer`: how long its answer is to wait.
    CMOClock::Duration Failed(const std::string& peer);
    // A successful check from `peer`.
    void Succeeded(const std::string& peer);

  private:
    struct Peer {
        std::uint32_t failures = 0;
        CMOClock::TimePoint lastFailure{};
        CMOClock::TimePoint nextAnswer{};
    };

    // Drops peers quiet for kQuietPeriod, and the quietest while there are too many. Under lock_.
    void Forget(CMOClock::TimePoint now);

    CMOClock& clock_;
    const std::chrono::milliseconds delay_;
    const std::chrono::milliseconds cap_;
    const LogFunction log_;
    std::mutex lock_;
    std::map<std::string, Peer> peers_;  // guarded by lock_
};
