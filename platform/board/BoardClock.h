// The board's sense of time: what its operations, battery and clock page advance by. The daemon
// runs on the host's wall clock (progress must survive a restart of the board, so it is kept in
// wall time in the state file); tests hand in a clock they move themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class CBoardClock {
  public:
    virtual ~CBoardClock() = default;
    // Milliseconds since 1 January 1970 UTC.
    virtual int64_t NowMilliseconds() const = 0;
};

// The host's wall clock.
std::shared_ptr<CBoardClock> SystemBoardClock();

// A clock that moves only when told to. Thread-safe.
class CManualBoardClock : public CBoardClock {
  public:
    explicit CManualBoardClock(int64_t start) : now_(start) {}
    int64_t NowMilliseconds() const override { return now_.load(); }
    void Set(int64_t milliseconds) { now_.store(milliseconds); }
    void Advance(int64_t milliseconds) { now_.fetch_add(milliseconds); }

  private:
    std::atomic<int64_t> now_;
};
