// A fixed pool of I2O message frames, allocated once. Each 512-byte slot is a 32-bit in-use word
// followed by a 508-byte frame. Any thread may take and give back frames; the lock covers only
// the slot bookkeeping.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/MOMutex.h"

class CI2OFramePool {
  public:
    // Operations of LockOp.
    enum : int { kLockCreate = 1, kLockDelete = 2, kLockAcquire = 3, kLockRelease = 4 };

    static constexpr uint32_t kSlotSize = 512;
    static constexpr uint32_t kFrameSize = 0x1FC;

    // Makes `count` frames; `made` is how many were made (0 when the block or the lock could not
    // be made).
    CI2OFramePool(uint32_t count, uint32_t& made);
    ~CI2OFramePool();

    CI2OFramePool(const CI2OFramePool&) = delete;
    CI2OFramePool& operator=(const CI2OFramePool&) = delete;

    // Takes a free frame, cleared, with its message size word set to the frame's room (0x7F
    // words). None when every frame is in use or the lock is unavailable.
    uint8_t* GetFrame();

    // Gives a frame back. A pointer that is not one of this pool's frames changes nothing.
    void ReleaseFrame(uint8_t* frame);

    // The room every builder is given: 508 bytes.
    static uint32_t GetFrameSize() { return kFrameSize; }

    uint32_t GetFreeCount();
    uint32_t GetSlotCount() const { return slotCount_; }

    // Creates, deletes, takes or releases the pool's lock; false when that cannot be done.
    bool LockOp(int operation);

  private:
    uint8_t* block_ = nullptr;
    uint8_t* firstSlot_ = nullptr;
    uint32_t blockSize_ = 0;
    uint32_t slotCount_ = 0;
    uint32_t freeCount_ = 0;
    std::unique_ptr<CMOMutex> lock_;
};
