#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/MOMutex.h"

// The system implementation of CMOMutex over std::recursive_mutex. It keeps its owner so that an
// unlock by a thread that does not own it fails instead of corrupting the lock.
class CWin32Mutex final : public CMOMutex {
  public:
    explicit CWin32Mutex(bool initiallyOwned);
    // Shares the system mutex of other named CWin32Mutex objects.
    explicit CWin32Mutex(std::shared_ptr<std::recursive_mutex> shared);
    ~CWin32Mutex() override;

    bool Lock() override;
    bool Unlock() override;
    bool TryLock() override;

  private:
    void TakeOwnership();

    std::shared_ptr<std::recursive_mutex> mutex_;
    // The owner is written by the owning thread and compared by any thread that unlocks.
    std::atomic<std::thread::id> owner_{};
    unsigned long depth_ = 0;  // touched only by the owner
};
