/*
 * Makes the controller's lock re-entrant for one thread: the outermost Begin locks, the matching
 * End unlocks, and nested pairs just move the depth.
 */
#include "model/AccessBracket.h"

#include "model/Controller.h"

bool AccessBracket::HeldByThisThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void AccessBracket::Begin() {
    if (HeldByThisThread()) {
        ++depth_;
        return;
    }
    controller_.Lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
}

void AccessBracket::End() {
    if (!HeldByThisThread()) {
        return;
    }
    if (--depth_ == 0) {
        // Cleared while the lock is still held; after Unlock this store could wipe out the next
        // owner's id.
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        controller_.Unlock();
    }
}

uint32_t AccessBracket::Depth() const {
    return HeldByThisThread() ? depth_ : 0;
}
