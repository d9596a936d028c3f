// The work queue of an agent service thread: producers append and wake the thread, which takes
// items oldest first and otherwise sleeps until woken. A wake-up that comes while the thread is
// busy stays pending for its next wait. The queue holds at most `capacity` items and drops the
// oldest beyond that, so that a storm of events cannot exhaust memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

template <class Item>
class CServiceQueue {
  public:
    explicit CServiceQueue(std::size_t capacity) : capacity_(capacity) {}

    // Appends `item` and wakes the thread; false when an older item was dropped for it.
    bool Push(Item item) {
        std::lock_guard<std::mutex> hold(lock_);
        bool kept = true;
        if (items_.size() >= capacity_) {
            items_.pop_front();
            kept = false;
        }
        items_.push_back(std::move(item));
        pending_ = true;
        wake_.notify_all();
        return kept;
    }

    // The oldest item, or none.
    std::optional<Item> Take() {
        std::lock_guard<std::mutex> hold(lock_);
        if (items_.empty()) {
            return std::nullopt;
        }
        Item item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // Sleeps until an item is queued or Wake is called, unless that happened since the last
    // wait.
    void Wait() {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return pending_; });
        pending_ = false;
    }

    // Wakes the thread (a stop request).
    void Wake() {
        std::lock_guard<std::mutex> hold(lock_);
        pending_ = true;
        wake_.notify_all();
    }

    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        items_.clear();
    }

    std::size_t Size() {
        std::lock_guard<std::mutex> hold(lock_);
        return items_.size();
    }

  private:
    const std::size_t capacity_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool pending_ = false;    // guarded by lock_
    std::deque<Item> items_;  // guarded by lock_, oldest first
};
