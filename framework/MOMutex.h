#pragma once

#include <memory>
#include <string>

// A recursive lock: the owning thread may take it again and must give it back as often as it
// took it. Every lock of the framework is one of these.
class CMOMutex {
  public:
    // A new unnamed mutex; with initiallyOwned the calling thread owns it at once. Null when
    // memory is exhausted.
    static std::unique_ptr<CMOMutex> Create(bool initiallyOwned);
    // A mutex that shares its lock with every CreateNamed of the same name in this process, not
    // owned. Each object counts only the ownerships taken through it.
    static std::unique_ptr<CMOMutex> CreateNamed(const std::string& name);

    CMOMutex() = default;
    CMOMutex(const CMOMutex&) = delete;
    CMOMutex& operator=(const CMOMutex&) = delete;
    virtual ~CMOMutex() = default;

    // Waits without time-out for ownership; true once owned.
    virtual bool Lock() = 0;
    // Gives one ownership back; false (and nothing changes) when the caller does not own it.
    virtual bool Unlock() = 0;
    // Takes ownership only when that succeeds at once; true when taken.
    virtual bool TryLock() = 0;
};

// Holds a CMOMutex for a scope. A null mutex is not locked.
class CMOMutexLock {
  public:
    explicit CMOMutexLock(CMOMutex* mutex) : mutex_(mutex) {
        if (mutex_ != nullptr) {
            mutex_->Lock();
        }
    }
    ~CMOMutexLock() {
        if (mutex_ != nullptr) {
            mutex_->Unlock();
        }
    }
    CMOMutexLock(const CMOMutexLock&) = delete;
    CMOMutexLock& operator=(const CMOMutexLock&) = delete;

  private:
    CMOMutex* const mutex_;
};
