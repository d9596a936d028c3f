/*
 * Keeps a message alive for several holders through a use count changed under the record's mutex,
 * until a release leaves none.
 */
#include "framework/MOStampedRecord.h"

#include <utility>

#include "framework/MOMessage.h"
#include "framework/Win32Mutex.h"

CMOStampedRecord::CMOStampedRecord(std::unique_ptr<CMOMessage> message)
    : message_(std::move(message)), lock_(std::make_unique<CWin32Mutex>(false)) {}

CMOStampedRecord::~CMOStampedRecord() = default;

void CMOStampedRecord::Lock() {
    lock_->Lock();
}

void CMOStampedRecord::Unlock() {
    lock_->Unlock();
}

void CMOStampedRecord::IncrementUses() {
    ++uses_;
}

std::uint32_t CMOStampedRecord::GetUseCount() const {
    return uses_;
}

std::uint32_t CMOStampedRecord::AddRef() {
    CMOMutexLock hold(lock_.get());
    return ++uses_;
}

std::uint32_t CMOStampedRecord::Release() {
    std::uint32_t left = 0;
    {
        CMOMutexLock hold(lock_.get());
        // A count already at 0 stays there rather than wrapping, so releasing a record nobody took
        // still deletes it.
        if (uses_ > 0) {
            --uses_;
        }
        // Copied under the lock, since after unlocking another thread's Release may delete the
        // record.
        left = uses_;
    }
    // Deleted outside its own lock: the lock goes with the record.
    if (left == 0) {
        delete this;
    }
    return left;
}
