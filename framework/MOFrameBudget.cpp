/*
 * Keeps a running count of bytes, in total and per peer, under one mutex. A claim raises both
 * counts through Take and lowers them through Give when it is destroyed, so a peer's entry is the
 * sum of what its live claims hold.
 */
#include "framework/MOFrameBudget.h"

#include <algorithm>

void CMOFrameBudget::SetLimits(std::size_t total, std::size_t perPeer) {
    std::lock_guard<std::mutex> hold(lock_);
    total_ = total;
    perPeer_ = perPeer;
}

bool CMOFrameBudget::Claim::Grow(std::size_t bytes) {
    if (!budget_.Take(peer_, bytes)) {
        return false;
    }
    held_ += bytes;
    return true;
}

std::size_t CMOFrameBudget::Held() {
    std::lock_guard<std::mutex> hold(lock_);
    return held_;
}

std::size_t CMOFrameBudget::HeldBy(const std::string& peer) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = byPeer_.find(peer);
    return found != byPeer_.end() ? found->second : 0;
}

bool CMOFrameBudget::Take(const std::string& peer, std::size_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = byPeer_.find(peer);
    const std::size_t ofPeer = found != byPeer_.end() ? found->second : 0;
    // The min keeps the unsigned subtraction from wrapping when SetLimits has put a limit below
    // what is already held; the room left is then 0. With 32 MiB per peer and 30 MiB held, a
    // request for 4 MiB exceeds the remaining 2 and is refused.
    if (bytes > total_ - std::min(held_, total_) || bytes > perPeer_ - std::min(ofPeer, perPeer_)) {
        return false;
    }
    held_ += bytes;
    byPeer_[peer] = ofPeer + bytes;
    return true;
}

void CMOFrameBudget::Give(const std::string& peer, std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    held_ -= bytes;
    const auto found = byPeer_.find(peer);
    if (found != byPeer_.end() && (found->second -= bytes) == 0) {
        byPeer_.erase(found);
    }
}
