#pragma once

#include <cstdint>
#include <memory>

// A counting semaphore. Created with n counts available and a maximum of n (of 0x7FFFFFFF when
// n is 0); a negative n gives a semaphore that reports itself invalid and fails every wait and
// release.
class CMOSemaphore {
  public:
    static constexpr std::int32_t kLargestMaximum = 0x7FFFFFFF;

    // Null when memory is exhausted; check IsValid on what it returns.
    static std::unique_ptr<CMOSemaphore> Create(std::int32_t initialCount);

    CMOSemaphore() = default;
    CMOSemaphore(const CMOSemaphore&) = delete;
    CMOSemaphore& operator=(const CMOSemaphore&) = delete;
    virtual ~CMOSemaphore() = default;

    virtual bool IsValid() const = 0;
    // Waits without time-out for a count and takes it; false when invalid.
    virtual bool Wait() = 0;
    // Adds one count; false when invalid or when the maximum is already available.
    virtual bool Release() = 0;
};
