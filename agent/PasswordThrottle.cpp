/*
 * Works out how long the answer to a failed password check must wait, from a table of failures per
 * peer address. Failed does not sleep: it updates the peer's entry under the lock and returns the
 * wait, which the caller has to apply. Succeeded removes the entry.
 */
#include "agent/PasswordThrottle.h"

#include <algorithm>
#include <utility>

CPasswordThrottle::CPasswordThrottle(CMOClock& clock, std::chrono::milliseconds delay,
                                     std::chrono::milliseconds cap, LogFunction log)
    : clock_(clock), delay_(delay), cap_(std::max(cap, delay)), log_(std::move(log)) {}

CMOClock::Duration CPasswordThrottle::Failed(const std::string& peer) {
    const CMOClock::TimePoint now = clock_.Now();
    bool burst = false;
    CMOClock::Duration wait{};
    {
        std::lock_guard<std::mutex> hold(lock_);
        Forget(now);
        Peer& entry = peers_[peer];
        burst = entry.failures == 0;
        ++entry.failures;
        entry.lastFailure = now;
        // Doubling stops at the cap, long before it could overflow.
        CMOClock::Duration step = delay_;
        // With a delay of 1 s and a cap of 8 s, failures 1 to 5 give steps of 1, 2, 4, 8 and 8 s.
        for (std::uint32_t i = 1; i < entry.failures && step < cap_; ++i) {
            step *= 2;
        }
        step = std::min<CMOClock::Duration>(step, cap_);
        entry.nextAnswer = std::max(entry.nextAnswer, now) + step;
        wait = std::min<CMOClock::Duration>(entry.nextAnswer - now, cap_);
    }
    // Logged after the lock is released, so a slow log function does not hold up other peers.
    if (burst && log_) {
        log_("Failed password validation from " + peer +
             "; its further failed validations are answered later");
    }
    return wait;
}

void CPasswordThrottle::Succeeded(const std::string& peer) {
    std::lock_guard<std::mutex> hold(lock_);
    peers_.erase(peer);
}

void CPasswordThrottle::Forget(CMOClock::TimePoint now) {
    for (auto it = peers_.begin(); it != peers_.end();) {
        it = now - it->second.lastFailure >= kQuietPeriod ? peers_.erase(it) : std::next(it);
    }
    // The >= leaves room for the entry that Failed may add next, which keeps the table within
    // kMaxPeers.
    while (peers_.size() >= kMaxPeers) {
        peers_.erase(
            std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
                return a.second.lastFailure < b.second.lastFailure;
            }));
    }
}
