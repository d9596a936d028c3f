/*
 * Recursive locks over a shared std::recursive_mutex, with each object keeping its own owner and
 * depth beside it. Lock and TryLock take the system mutex first and then record ownership; Unlock
 * checks that record before it touches the mutex. Objects created under one name share the system
 * mutex but not the record.
 */
#include "framework/Win32Mutex.h"

#include <map>
#include <new>

std::unique_ptr<CMOMutex> CMOMutex::Create(bool initiallyOwned) {
    return std::unique_ptr<CMOMutex>(new (std::nothrow) CWin32Mutex(initiallyOwned));
}

std::unique_ptr<CMOMutex> CMOMutex::CreateNamed(const std::string& name) {
    // The names live as long as the process; entries whose mutexes are all gone are reused.
    static std::mutex namesLock;
    static std::map<std::string, std::weak_ptr<std::recursive_mutex>> names;
    std::lock_guard<std::mutex> guard(namesLock);
    // A new name gets an empty weak_ptr from operator[], and one whose mutexes are gone fails to
    // lock; both lead to a fresh mutex.
    std::shared_ptr<std::recursive_mutex> shared = names[name].lock();
    if (!shared) {
        shared = std::make_shared<std::recursive_mutex>();
        names[name] = shared;
    }
    return std::unique_ptr<CMOMutex>(new (std::nothrow) CWin32Mutex(std::move(shared)));
}

CWin32Mutex::CWin32Mutex(bool initiallyOwned) : mutex_(std::make_shared<std::recursive_mutex>()) {
    if (initiallyOwned) {
        Lock();
    }
}

CWin32Mutex::CWin32Mutex(std::shared_ptr<std::recursive_mutex> shared)
    : mutex_(std::move(shared)) {}

CWin32Mutex::~CWin32Mutex() {
    // A named system mutex outlives this object; the ownership this object holds must not.
    while (depth_ > 0 && owner_.load() == std::this_thread::get_id()) {
        Unlock();
    }
}

void CWin32Mutex::TakeOwnership() {
    if (depth_ == 0) {
        owner_.store(std::this_thread::get_id());
    }
    ++depth_;
}

bool CWin32Mutex::Lock() {
    mutex_->lock();
    TakeOwnership();
    return true;
}

bool CWin32Mutex::Unlock() {
    if (owner_.load() != std::this_thread::get_id()) {
        return false;
    }
    // The owner is cleared while the mutex is still held; done afterwards, it could wipe out the
    // owner stored by the next lock.
    if (--depth_ == 0) {
        owner_.store(std::thread::id());
    }
    mutex_->unlock();
    return true;
}

bool CWin32Mutex::TryLock() {
    if (!mutex_->try_lock()) {
        return false;
    }
    TakeOwnership();
    return true;
}
