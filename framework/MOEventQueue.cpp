#include "framework/MOEventQueue.h"

#include <utility>

#include "framework/MOSocketUpdaterProxy.h"
#include "framework/MOStampedRecord.h"
#include "framework/MOStatus.h"

CMOEventQueue::CMOEventQueue(CMOSocketUpdaterProxy* target, CMOClock& clock)
    : clock_(clock), progress_(clock.Now()), target_(target) {}

CMOEventQueue::~CMOEventQueue() {
    DiscardAll();
}

void CMOEventQueue::Open() {
    std::lock_guard<std::mutex> hold(lock_);
    failed_ = false;
    running_ = true;
}

void CMOEventQueue::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
}

std::uint32_t CMOEventQueue::Run(CMOThread* thread) {
    thread_ = thread;
    Open();
    while (!IsStopRequested()) {
        CMORef<CMOStampedRecord> record;  // the queue's count, given back once delivered
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (failed_ || items_.empty()) {
                wake_.wait(hold, [this] { return wakePending_ || IsStopRequested(); });
                wakePending_ = false;
                continue;
            }
            record = std::move(items_.front());
            items_.pop_front();
            progress_ = clock_.Now();
        }
        CMOStatus status;
        if (target_ != nullptr && record->GetMessage() != nullptr) {
            target_->Deliver(*record->GetMessage(), status);
        }
        record.Reset();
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
    // The publisher counts this queue as a user once it is taken.
    items_.push_back(CMORef<CMOStampedRecord>::Adopt(record));
    const CMOClock::TimePoint now = clock_.Now();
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
    std::deque<CMORef<CMOStampedRecord>> taken;
    {
        std::lock_guard<std::mutex> hold(lock_);
        taken.swap(items_);
    }
    // Given back outside the queue's lock: a release takes the record's lock, which publishers
    // hold while they take this one.
    taken.clear();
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
