// One-shot countdown entries that call their callback when they run out: the agent controller's
// battery timer.
//
// Entries run out by the agent's monotonic clock (setting the wall clock changes nothing). The
// callbacks of entries that ran out run on the watchdog's thread, one after the other and without
// its lock, so that a callback may add and remove entries.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "agent/ServiceClock.h"
#include "framework/MORunnable.h"

class CMOStatus;
class CMOThread;

// Called with the entry's data block and its context (the agent controller passes 1); the same
// form as the socket object manager's client-gone callbacks.
using WatchdogCallback = void (*)(const std::uintptr_t* data, std::size_t context);

struct WatchdogEntry {
    std::uint32_t id = 0;         // assigned on insertion, never 0
    std::uint32_t remaining = 0;  // seconds until the entry runs out
    WatchdogCallback callback = nullptr;
    std::array<std::uintptr_t, 5> data{};  // the caller's; the agent controller puts itself first
    std::size_t context = 0;
};

// Assigns the id of a new entry: the first value from `next` on that `inUse` does not report,
// never 0; `next` then moves one past it, wrapping from 0xFFFFFFFF to 1.
std::uint32_t AssignServiceId(std::uint32_t& next, const std::function<bool(std::uint32_t)>& inUse);

class CAgentWatchdog : public CMORunnable {
  public:
    // Whether RemoveEntry waits for a callback of the entry that is running.
    enum class Wait { kForCallback, kNo };

    // `clock` must outlive the watchdog. Nothing here fails; `status` is kept for callers that
    // test it.
    explicit CAgentWatchdog(CMOStatus& status, CMOClock& clock = CMOClock::System());
    ~CAgentWatchdog() override;

    // Adds a copy of `entry` that runs out `entry.remaining` seconds from now; 1 with its id.
    std::uint32_t AddEntry(const WatchdogEntry& entry, std::uint32_t& id);

    // Removes the entry, whether it still counts down or has run out and waits for its
    // callback; 1 when one was removed. With Wait::kForCallback it also returns only once a
    // callback of that entry that is running has returned, so that whoever disposes of what the
    // callback uses may do so next (not on the watchdog's own thread, where it never waits). A
    // caller that holds a lock the callback takes passes Wait::kNo.
    std::uint32_t RemoveEntry(std::uint32_t id, Wait wait = Wait::kForCallback);

    // Sets the stop request and wakes the body.
    void RequestStop();
    std::uint32_t Run(CMOThread* thread) override;

    // Entries counting down or waiting for their callback.
    std::size_t GetEntryCount();

  private:
    struct Active {
        WatchdogEntry entry;
        CMOClock::TimePoint deadline;
    };

    CMOClock& clock_;
    std::mutex lock_;
    std::condition_variable wake_;  // new work and the stop request
    std::condition_variable callbackEnded_;
    bool wakePending_ = false;           // guarded by lock_
    std::deque<Active> active_;          // guarded by lock_, in insertion order
    std::deque<WatchdogEntry> expired_;  // guarded by lock_, waiting for their callback
    std::uint32_t running_ = 0;          // guarded by lock_: id whose callback runs, 0 none
    std::uint32_t nextId_ = 1;           // guarded by lock_
    std::thread::id thread_;             // guarded by lock_: the body's thread
};
