#include "framework/MOEventQueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "framework/MOSocketUpdaterProxy.h"
#include "framework/MOStampedRecord.h"
#include "framework/MOStatus.h"

CMOEventQueue::CMOEventQueue(CMOSocketUpdaterProxy* target, CMOClock& clock)
    : clock_(clock),
      wakeHandle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      progress_(clock.Now()),
      target_(target) {}

CMOEventQueue::~CMOEventQueue() {
    DiscardAll();
    if (wakeHandle_ >= 0) {
        ::close(wakeHandle_);
    }
}

bool CMOEventQueue::Open() {
    std::lock_guard<std::mutex> hold(lock_);
    if (wakeHandle_ < 0) {
        return false;
    }
    failed_ = false;
    running_ = true;
    return true;
}

void CMOEventQueue::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
}

std::uint32_t CMOEventQueue::Run(CMOThread* thread) {
    thread_ = thread;
    if (!Open()) {
        return 1;
    }
    while (!IsStopRequested()) {
        CMORef<CMOStampedRecord> record;  // the queue's count, given back once delivered
        bool idle = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            wakePending_ = false;
            if (failed_ || items_.empty()) {
                idle = true;
                waiting_ = true;
            } else {
                record = std::move(items_.front());
                items_.pop_front();
                progress_ = clock_.Now();
            }
        }
        if (idle) {
            if (!WaitForWake() && !IsStopRequested()) {
                // Abandoned before the queue fails, as a failed delivery is: a fan-out that
                // finds the queue failed may drop the proxy's registration at once.
                if (target_ != nullptr) {
                    target_->Abandon();
                }
                Fail();
            }
            continue;
        }
        CMOStatus status;
        if (target_ != nullptr && record->GetMessage() != nullptr) {
            target_->Deliver(*record->GetMessage(), status);
        }
        record.Reset();
        if (status.IsError()) {
            Fail();
        }
    }
    running_ = false;
    return 0;
}

bool CMOEventQueue::WaitForWake() {
    pollfd handles[2] = {{wakeHandle_, POLLIN, 0}, {-1, 0, 0}};
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A wake-up given since the look at the items is not waited for; nor is the connection
        // once the queue has failed.
        if (wakePending_ || IsStopRequested()) {
            waiting_ = false;
            return true;
        }
        if (!failed_ && watched_ >= 0) {
            handles[1] = {watched_, POLLIN | POLLRDHUP, 0};
        }
    }
    int ready = -1;
    do {
        ready = ::poll(handles, handles[1].fd >= 0 ? 2 : 1, -1);
    } while (ready < 0 && errno == EINTR);
    std::uint64_t count = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        waiting_ = false;
        static_cast<void>(::read(wakeHandle_, &count, sizeof count));
    }
    return handles[1].fd < 0 || handles[1].revents == 0 || ClientStillThere();
}

bool CMOEventQueue::ClientStillThere() const {
    // Between deliveries a client has nothing to send: any byte, its end or an error means the
    // connection is of no further use.
    char byte = 0;
    const ssize_t got = ::recv(watched_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

void CMOEventQueue::Fail() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        running_ = false;
        failed_ = true;
    }
    DiscardAll();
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
    WakeLocked();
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
    WakeLocked();
}

void CMOEventQueue::WakeLocked() {
    wakePending_ = true;
    if (waiting_) {
        const std::uint64_t one = 1;
        static_cast<void>(::write(wakeHandle_, &one, sizeof one));
    }
}

std::size_t CMOEventQueue::Size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return items_.size();
}
