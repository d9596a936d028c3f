#pragma once

#include <cstdint>
#include <memory>

#include "framework/MOMutex.h"

class CMOMessage;

// One update message shared by the event queues of every client, stored once however many
// clients receive it. The use count says how many queues still hold the record; the last
// Release deletes it with its message.
//
// The publisher locks the record while it offers it to every queue and counts each taker with
// IncrementUses; a queue thread that has delivered the record meanwhile blocks in Release until
// the publisher has unlocked, so the count cannot reach 0 before every taker is counted.
class CMOStampedRecord {
  public:
    // Takes the message; the use count starts at 0. A null message is kept as none.
    explicit CMOStampedRecord(std::unique_ptr<CMOMessage> message);
    CMOStampedRecord(const CMOStampedRecord&) = delete;
    CMOStampedRecord& operator=(const CMOStampedRecord&) = delete;
    virtual ~CMOStampedRecord();

    virtual void Lock();
    virtual void Unlock();
    // Adds one use without taking the lock: the caller holds it.
    virtual void IncrementUses();
    virtual std::uint32_t GetUseCount() const;
    // Adds one use under the lock and answers the new count.
    virtual std::uint32_t AddRef();
    // Takes one use away under the lock. When fewer than 1 remain the record deletes itself and
    // answers 0; the caller must not touch it afterwards.
    virtual std::uint32_t Release();

    const CMOMessage* GetMessage() const { return message_.get(); }

  private:
    std::unique_ptr<CMOMessage> message_;
    std::uint32_t uses_ = 0;  // guarded by lock_
    std::unique_ptr<CMOMutex> lock_;
};
