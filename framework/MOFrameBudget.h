// The memory that frames still arriving may hold, in all and per peer address, so that peers
// that begin long frames and finish them slowly or never cannot make a server hold gigabytes.
// A frame's claim grows with its buffer and is given back once the frame is whole or given up.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "framework/MOFrameReader.h"

class CMOFrameBudget {
  public:
    static constexpr std::size_t kDefaultPerPeer = 32u * 1024 * 1024;
    static constexpr std::size_t kDefaultTotal = 128u * 1024 * 1024;

    CMOFrameBudget(std::size_t total = kDefaultTotal, std::size_t perPeer = kDefaultPerPeer)
        : total_(total), perPeer_(perPeer) {}

    void SetLimits(std::size_t total, std::size_t perPeer);

    // What one frame from `peer` holds; gives it all back when it goes.
    class Claim : public CMOFrameAllowance {
      public:
        Claim(CMOFrameBudget& budget, std::string peer) : budget_(budget), peer_(std::move(peer)) {}
        ~Claim() override { budget_.Give(peer_, held_); }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        bool Grow(std::size_t bytes) override;

      private:
        CMOFrameBudget& budget_;
        const std::string peer_;
        std::size_t held_ = 0;
    };

    // Bytes held now, in all and by `peer`.
    std::size_t Held();
    std::size_t HeldBy(const std::string& peer);

  private:
    // Takes `bytes` for `peer`; false, and nothing taken, past either limit.
    bool Take(const std::string& peer, std::size_t bytes);
    void Give(const std::string& peer, std::size_t bytes);

    std::mutex lock_;
    std::size_t total_;                          // guarded by lock_
    std::size_t perPeer_;                        // guarded by lock_
    std::size_t held_ = 0;                       // guarded by lock_
    std::map<std::string, std::size_t> byPeer_;  // guarded by lock_; no entry for 0
};
