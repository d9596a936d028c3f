#pragma once

#include <atomic>
#include <cstdint>

class CMOThread;

// The body of a thread. The thread object clears the stop-requested flag when it starts the body
// and sets it when asked to stop; a long-running body polls it and returns soon after it is set.
// A body that sleeps or blocks must be woken by its owner as well: setting the flag wakes nothing.
class CMORunnable {
  public:
    CMORunnable() = default;
    CMORunnable(const CMORunnable&) = delete;
    CMORunnable& operator=(const CMORunnable&) = delete;
    virtual ~CMORunnable() = default;

    // Runs on the new thread; the value returned is the thread's exit code, which nothing in
    // the system reads.
    virtual std::uint32_t Run(CMOThread* thread) = 0;

    // Written by the starting and the stopping thread, read by the body without a lock.
    bool IsStopRequested() const { return stopRequested.load(std::memory_order_acquire); }
    void SetStopRequested(bool requested) {
        stopRequested.store(requested, std::memory_order_release);
    }

    std::atomic<bool> stopRequested{false};
};
