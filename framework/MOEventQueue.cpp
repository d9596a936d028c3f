#include "framework/MOEventQueue.h"

#include <utility>

#include "framework/MOSocketUpdaterProxy.h"
#include "framework/MOStampedRecord.h"
#include "framework/MOStatus.h"

CMOEventQueue::CMOEventQueue(CMOSocketUpdaterProxy* target)
    : progress_(Clock::now()), target_(target) {}

CMOEventQueue::~CMOEventQueue() {
    DiscardAll();
}

std::uint32_t CMOEventQueue::Run(CMOThread* thread) {
    failed_ = false;
    thread_ = thread;
    running_ = true;
    while (!IsStopRequested()) {
        CMOStampedRecord* record = nullptr;
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (failed_ || items_.empty()) {
                wake_.wait(hold, [this] { return wakePending_ || IsStopRequested(); });
                wakePending_ = false;
                continue;
            }
            record = items_.front();
            items_.pop_front();
            progress_ = Clock::now();
        }
        CMOStatus status;
        if (target_ != nullptr && record->GetMessage() != nullptr) {
            target_->Deliver(*record->GetMessage(), status);
        }
        record->Release();
        if (status.IsError()) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                running_ = false;
                failed_ = true;
            }
            DiscardAll();
        }
    }
    running_ = false;
    return 0;
}

bool CMOEventQueue::Enqueue(CMOStampedRecord* record) {
    if (record == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (!running_ || overflowed_) {
        return false;
    }
    items_.push_back(record);
    const Clock::time_point now = Clock::now();
    if (items_.size() == 1) {
        progress_ = now;
    }
    wakePending_ = true;
    wake_.notify_one();
    const std::int64_t stalled =
        std::chrono::duration_cast<std::chrono::seconds>(now - progress_).count();
    if (stalled > kMaxStallSeconds || items_.size() > kMaxItems) {
        overflowed_ = true;
    }
    return true;
}

bool CMOEventQueue::EnqueueIfPresent(CMOEventQueue* queue, CMOStampedRecord* record) {
    return queue != nullptr && queue->Enqueue(record);
}

void CMOEventQueue::DiscardAll() {
    std::deque<CMOStampedRecord*> taken;
    {
        std::lock_guard<std::mutex> hold(lock_);
        taken.swap(items_);
    }
    // Outside the queue's lock: a release takes the record's lock, which publishers hold while
    // they take this one.
    for (CMOStampedRecord* record : taken) {
        record->Release();
    }
}

void CMOEventQueue::Wake() {
    std::lock_guard<std::mutex> hold(lock_);
    wakePending_ = true;
    wake_.notify_one();
}

std::size_t CMOEventQueue::Size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return items_.size();
}
