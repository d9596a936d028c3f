/*
 * Hands out fixed slots of one heap block by scanning for the first whose in-use word has its low
 * bit clear. Taking and returning a frame both go through LockOp, so the slot words and the free
 * count change together under one mutex. Callers see only the address just past the word, and a
 * returned frame is matched to its slot by that same address. A pool whose setup failed has no
 * slots and no lock, so a request for a frame answers null.
 */
#include "hardware/I2OFramePool.h"

#include <cstdlib>
#include <cstring>

#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/I2OFrame.h"

namespace {

constexpr uint32_t kInUse = 1;
constexpr uint32_t kMaxSlots = 1024;

uint32_t SlotWord(const uint8_t* slot) {
    uint32_t word;
    std::memcpy(&word, slot, sizeof word);
    return word;
}

void SetSlotWord(uint8_t* slot, uint32_t word) {
    std::memcpy(slot, &word, sizeof word);
}

}  // namespace

CI2OFramePool::CI2OFramePool(uint32_t count, uint32_t& made) {
    made = 0;
    // The cap keeps the byte count small: 1024 slots of 512 bytes are 524288, far inside 32 bits.
    // The lock comes first and is dropped again below if the block fails, so a half-made pool is
    // not left behind.
    if (count == 0 || count > kMaxSlots || !LockOp(kLockCreate)) {
        return;
    }
    block_ = static_cast<uint8_t*>(std::calloc(count, kSlotSize));
    if (block_ == nullptr) {
        LockOp(kLockDelete);
        return;
    }
    firstSlot_ = block_;
    blockSize_ = count * kSlotSize;
    slotCount_ = count;
    freeCount_ = count;
    made = count;
}

// No lock is taken here, so every thread must be done with the pool and its frames.
CI2OFramePool::~CI2OFramePool() {
    std::free(block_);
    LockOp(kLockDelete);
}

bool CI2OFramePool::LockOp(int operation) {
    switch (operation) {
        case kLockCreate:
            lock_ = CMOMutex::Create(false);
            return lock_ != nullptr;
        case kLockDelete:
            lock_.reset();
            return true;
        case kLockAcquire:
            return lock_ && lock_->Lock();
        case kLockRelease:
            return lock_ && lock_->Unlock();
        default:
            return false;
    }
}

uint8_t* CI2OFramePool::GetFrame() {
    if (!LockOp(kLockAcquire)) {
        return nullptr;
    }
    uint8_t* frame = nullptr;
    for (uint32_t i = 0; i < slotCount_; ++i) {
        uint8_t* slot = firstSlot_ + i * kSlotSize;
        uint32_t word = SlotWord(slot);
        if ((word & kInUse) == 0) {
            SetSlotWord(slot, word | kInUse);
            --freeCount_;
            frame = slot + sizeof(uint32_t);
            break;
        }
    }
    LockOp(kLockRelease);
    if (frame != nullptr) {
        // The frame is ours alone now; clearing it needs no lock.
        std::memset(frame, 0, kFrameSize);
        PutLittleEndian16(frame + i2o::kMessageSizeOffset, i2o::kFrameWords);
    }
    return frame;
}

void CI2OFramePool::ReleaseFrame(uint8_t* frame) {
    if (frame == nullptr || !LockOp(kLockAcquire)) {
        return;
    }
    for (uint32_t i = 0; i < slotCount_; ++i) {
        uint8_t* slot = firstSlot_ + i * kSlotSize;
        if (slot + sizeof(uint32_t) == frame) {
            uint32_t word = SlotWord(slot);
            // Only a slot still marked is counted, so giving back an already free frame does not
            // raise the free count.
            if ((word & kInUse) != 0) {
                SetSlotWord(slot, word & ~kInUse);
                ++freeCount_;
            }
            break;
        }
    }
    LockOp(kLockRelease);
}

uint32_t CI2OFramePool::GetFreeCount() {
    if (!LockOp(kLockAcquire)) {
        return 0;
    }
    uint32_t count = freeCount_;
    LockOp(kLockRelease);
    return count;
}
