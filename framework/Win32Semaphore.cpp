/*
 * A counting semaphore: Wait sleeps until the count is positive and takes one, Release adds one up
 * to a maximum and wakes a waiter.
 */
#include "framework/Win32Semaphore.h"

#include <new>

std::unique_ptr<CMOSemaphore> CMOSemaphore::Create(std::int32_t initialCount) {
    return std::unique_ptr<CMOSemaphore>(new (std::nothrow) CWin32Semaphore(initialCount));
}

// An initial count of 3 is also the maximum, so Release fails until a Wait has taken one; 0 starts
// empty with kLargestMaximum as the limit.
CWin32Semaphore::CWin32Semaphore(std::int32_t initialCount)
    : valid_(initialCount >= 0),
      maximum_(initialCount > 0 ? initialCount : kLargestMaximum),
      count_(initialCount > 0 ? initialCount : 0) {}

bool CWin32Semaphore::Wait() {
    if (!valid_) {
        return false;
    }
    std::unique_lock<std::mutex> guard(mutex_);
    available_.wait(guard, [this] { return count_ > 0; });
    --count_;
    return true;
}

bool CWin32Semaphore::Release() {
    if (!valid_) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (count_ >= maximum_) {
            return false;
        }
        ++count_;
    }
    available_.notify_one();
    return true;
}
