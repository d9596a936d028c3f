/*
 * Keeps countdown entries in two lists under one lock: those still counting and those that ran
 * out. Run moves due entries from the first to the second, then calls their callbacks with the
 * lock released, and sleeps until the nearest deadline when nothing is due. AddEntry wakes it to
 * work out that deadline again, and RemoveEntry can wait on the id that Run publishes while a
 * callback is in progress.
 */
#include "agent/AgentWatchdog.h"

#include <algorithm>

#include "framework/MOStatus.h"

std::uint32_t AssignServiceId(std::uint32_t& next,
                              const std::function<bool(std::uint32_t)>& inUse) {
    // Skips 0 on the wrap, since 0 means "no callback running" in running_. With next at
    // 0xFFFFFFFF and that id free, the entry gets 0xFFFFFFFF and next becomes 1.
    auto step = [](std::uint32_t id) { return id == 0xFFFFFFFFu ? 1u : id + 1; };
    if (next == 0) {
        next = 1;
    }
    std::uint32_t id = next;
    // Bounded: at most every value once, though no service ever holds that many.
    for (std::uint32_t tries = 0; inUse(id) && tries != 0xFFFFFFFEu; ++tries) {
        id = step(id);
    }
    next = step(id);
    return id;
}

CAgentWatchdog::CAgentWatchdog(CMOStatus&, CMOClock& clock) : clock_(clock) {}

CAgentWatchdog::~CAgentWatchdog() = default;

std::uint32_t CAgentWatchdog::AddEntry(const WatchdogEntry& entry, std::uint32_t& id) {
    std::lock_guard<std::mutex> hold(lock_);
    // An entry whose callback is running is in neither list, so running_ is checked too; reusing
    // its id would make RemoveEntry wait for the wrong callback.
    id = AssignServiceId(nextId_, [this](std::uint32_t candidate) {
        return std::any_of(active_.begin(), active_.end(),
                           [candidate](const Active& a) { return a.entry.id == candidate; }) ||
               std::any_of(expired_.begin(), expired_.end(),
                           [candidate](const WatchdogEntry& e) { return e.id == candidate; }) ||
               running_ == candidate;
    });
    Active added{entry, AddSeconds(clock_.Now(), entry.remaining)};
    added.entry.id = id;
    active_.push_back(added);
    wakePending_ = true;
    wake_.notify_all();
    return 1;
}

std::uint32_t CAgentWatchdog::RemoveEntry(std::uint32_t id, Wait wait) {
    std::unique_lock<std::mutex> hold(lock_);
    std::uint32_t removed = 0;
    auto active = std::find_if(active_.begin(), active_.end(),
                               [id](const Active& a) { return a.entry.id == id; });
    if (active != active_.end()) {
        active_.erase(active);
        removed = 1;
    }
    auto expired = std::find_if(expired_.begin(), expired_.end(),
                                [id](const WatchdogEntry& e) { return e.id == id; });
    if (expired != expired_.end()) {
        expired_.erase(expired);
        removed = 1;
    }
    // A running entry has already left both lists, so the result can be 0 although this waits. On
    // the watchdog's own thread the wait would block the very callback it waits for.
    if (wait == Wait::kForCallback && thread_ != std::this_thread::get_id()) {
        callbackEnded_.wait(hold, [this, id] { return running_ != id; });
    }
    return removed;
}

void CAgentWatchdog::RequestStop() {
    std::lock_guard<std::mutex> hold(lock_);
    SetStopRequested(true);
    wake_.notify_all();
}

std::size_t CAgentWatchdog::GetEntryCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return active_.size() + expired_.size();
}

std::uint32_t CAgentWatchdog::Run(CMOThread*) {
    std::unique_lock<std::mutex> hold(lock_);
    thread_ = std::this_thread::get_id();
    while (!IsStopRequested()) {
        wakePending_ = false;
        const CMOClock::TimePoint now = clock_.Now();
        CMOClock::TimePoint next = kNoDeadline;
        for (auto it = active_.begin(); it != active_.end();) {
            if (it->deadline <= now) {
                // Entries that fall due in the same pass run in insertion order, not by deadline:
                // with 5 s added before 3 s and both due, the 5 s entry goes first.
                expired_.push_back(it->entry);
                it = active_.erase(it);
            } else {
                next = std::min(next, it->deadline);
                ++it;
            }
        }
        if (expired_.empty()) {
            WaitUntil(clock_, hold, wake_, next,
                      [this] { return wakePending_ || IsStopRequested(); });
            continue;
        }
        // A stop request ends this loop between callbacks; entries still queued then stay in
        // expired_ and do not run.
        while (!expired_.empty() && !IsStopRequested()) {
            const WatchdogEntry entry = expired_.front();
            expired_.pop_front();
            // Set before the lock is released, so that RemoveEntry finds the entry either in the
            // queue or as the running one, with no gap between.
            running_ = entry.id;
            hold.unlock();
            if (entry.callback != nullptr) {
                entry.callback(entry.data.data(), entry.context);
            }
            hold.lock();
            running_ = 0;
            callbackEnded_.notify_all();
        }
    }
    thread_ = std::thread::id();
    return 0;
}
