#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "framework/MOSemaphore.h"

// The system implementation of CMOSemaphore over a mutex and a condition variable.
class CWin32Semaphore final : public CMOSemaphore {
  public:
    explicit CWin32Semaphore(std::int32_t initialCount);

    bool IsValid() const override { return valid_; }
    bool Wait() override;
    bool Release() override;

  private:
    const bool valid_;
    const std::int64_t maximum_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::int64_t count_;  // guarded by mutex_
};
