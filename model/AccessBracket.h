// AccessBracket: the controller lock as a nesting bracket, for controller classes whose
// BeginAccess and EndAccess must exclude other threads (the client layer, where the GUI thread
// reads while an update thread replaces the controller's lists).
//
// A thread's first Begin takes the controller lock and its nested Begins only count; its last
// End releases the lock; an End without an open bracket on this thread does nothing, so one
// thread can never release a lock another holds. The depth belongs to the thread that holds the
// lock and is touched by no other, so Begin waits for the controller lock while holding no other
// lock. The controller lock may also be taken directly (CMOController::Lock, ControllerLockGuard)
// by a writer: a bracket then waits until the writer is done, and a writer's own reads may open
// brackets on its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class CMOController;

class AccessBracket {
  public:
    explicit AccessBracket(CMOController& controller) : controller_(controller) {}

    AccessBracket(const AccessBracket&) = delete;
    AccessBracket& operator=(const AccessBracket&) = delete;

    void Begin();
    void End();
    // The depth of this thread's open brackets (0 when it has none).
    uint32_t Depth() const;

  private:
    bool HeldByThisThread() const;

    CMOController& controller_;
    // The thread whose brackets are open; only that thread writes it to its own id, so another
    // thread can never read its own id here by mistake.
    std::atomic<std::thread::id> owner_{};
    uint32_t depth_ = 0;  // read and written only by the owning thread
};
