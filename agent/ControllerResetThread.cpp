/*
 * Runs command time-outs on one thread: when a timer's deadline passes, its controller is reset
 * and its description logged. AddTimer and CancelTimer change the timer list under lock_ from
 * other threads, while Run scans that list, sleeps until the nearest deadline and does the resets
 * with the lock released. The ids of a batch being reset stay in resetting_, which is how
 * CancelTimer knows that it must wait.
 */
#include "agent/ControllerResetThread.h"

#include <algorithm>

#include "agent/AgentWatchdog.h"
#include "hardware/I2OInterface.h"
#include "hardware/I2ORequests.h"

CControllerResetThread::CControllerResetThread(bool& ok, LogLine log, CMOClock& clock,
                                               Resetter resetter)
    : log_(std::move(log)),
      clock_(clock),
      resetter_(resetter ? std::move(resetter) : Resetter([](CPassThroughHandle* access) {
          static_cast<void>(ResetControllerHook(access));
      })),
      i2o_(std::make_unique<CI2OInterface>()) {
    if (!i2o_->IsValid()) {
        i2o_.reset();
    }
    ok = i2o_ != nullptr;
}

CControllerResetThread::~CControllerResetThread() = default;

std::uint32_t CControllerResetThread::AddTimer(std::uint32_t seconds, CPassThroughHandle* access,
                                               const std::string& description) {
    std::lock_guard<std::mutex> hold(lock_);
    Timer timer;
    timer.id = AssignServiceId(nextId_, [this](std::uint32_t candidate) {
        return std::any_of(timers_.begin(), timers_.end(),
                           [candidate](const Timer& t) { return t.id == candidate; });
    });
    timer.reload = seconds;
    timer.deadline = AddSeconds(clock_.Now(), seconds);
    timer.access = access;
    timer.description = description;
    const std::uint32_t id = timer.id;
    timers_.push_back(std::move(timer));
    // Set under the lock, so the body sees the new timer even if the notify comes while it is not
    // waiting.
    wakePending_ = true;
    wake_.notify_all();
    return seconds == 0 ? 0 : id;
}

std::uint32_t CControllerResetThread::CancelTimer(std::uint32_t id) {
    if (id == 0) {
        return 0;
    }
    std::unique_lock<std::mutex> hold(lock_);
    auto found =
        std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
    if (found == timers_.end()) {
        return 0;
    }
    timers_.erase(found);
    // The ids are cleared only after the whole batch, so this may also wait for other timers'
    // resets. A resetter or log callback must not cancel a timer of its own batch: it would wait
    // for itself.
    resetEnded_.wait(hold, [this, id] {
        return std::find(resetting_.begin(), resetting_.end(), id) == resetting_.end();
    });
    return 1;
}

void CControllerResetThread::RequestStop() {
    std::lock_guard<std::mutex> hold(lock_);
    SetStopRequested(true);
    wake_.notify_all();
}

std::size_t CControllerResetThread::GetTimerCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return timers_.size();
}

std::uint32_t CControllerResetThread::Run(CMOThread*) {
    std::unique_lock<std::mutex> hold(lock_);
    while (!IsStopRequested()) {
        wakePending_ = false;
        const CMOClock::TimePoint now = clock_.Now();
        CMOClock::TimePoint next = kNoDeadline;
        std::vector<Timer> ranOut;
        for (auto it = timers_.begin(); it != timers_.end();) {
            if (it->deadline > now) {
                next = std::min(next, it->deadline);
                ++it;
                continue;
            }
            // Copied because timers_ may change once the lock is released.
            ranOut.push_back(*it);
            resetting_.push_back(it->id);
            if (it->reload == 0) {
                it = timers_.erase(it);
            } else {
                // Counted from now, not from the old deadline: a 30-second timer due at 40 but
                // handled at 47 is next due at 77, and missed periods are not made up.
                it->deadline = AddSeconds(now, it->reload);
                next = std::min(next, it->deadline);
                ++it;
            }
        }
        if (ranOut.empty()) {
            WaitUntil(clock_, hold, wake_, next,
                      [this] { return wakePending_ || IsStopRequested(); });
            continue;
        }
        hold.unlock();
        for (const Timer& timer : ranOut) {
            resetter_(timer.access);
            if (log_) {
                log_(timer.description);
            }
        }
        hold.lock();
        resetting_.clear();
        resetEnded_.notify_all();
    }
    return 0;
}
