// Command time-outs: a timer that runs out resets its controller and logs its description, and is
// armed again for another period, until the command returns and cancels it.
//
// Timers run out by the agent's monotonic clock (setting the wall clock changes nothing). Resets
// and log lines happen on the thread's own body without its lock. CancelTimer returns only once
// a reset of that timer that is under way has ended, so that once it answers the timer's owner
// may close the controller's access.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/ServiceClock.h"
#include "framework/MORunnable.h"
#include "hardware/ControllerTimerService.h"

class CI2OInterface;
class CPassThroughHandle;
class CMOThread;

class CControllerResetThread : public CMORunnable, public CControllerTimerService {
  public:
    // Resets the controller behind an access; the default is the I2O layer's reset.
    using Resetter = std::function<void(CPassThroughHandle* access)>;
    // Where the description of a timer that ran out goes.
    using LogLine = std::function<void(const std::string& line)>;

    // `ok` is true only when the I2O interface it owns could be made. `clock` must outlive the
    // thread.
    CControllerResetThread(bool& ok, LogLine log, CMOClock& clock = CMOClock::System(),
                           Resetter resetter = {});
    ~CControllerResetThread() override;

    // Arms a time-out of `seconds` for the controller behind `access`, and its id. A timer of 0
    // seconds runs out at once, once, and is reported as id 0 (it cannot be cancelled).
    std::uint32_t AddTimer(std::uint32_t seconds, CPassThroughHandle* access,
                           const std::string& description) override;
    // 1 when a timer with that id was removed; waits for a reset of it that is under way.
    std::uint32_t CancelTimer(std::uint32_t id) override;

    // Sets the stop request and wakes the body.
    void RequestStop();
    std::uint32_t Run(CMOThread* thread) override;

    std::size_t GetTimerCount();

  private:
    struct Timer {
        std::uint32_t id = 0;
        std::uint32_t reload = 0;  // seconds of each period; 0: runs out once
        CMOClock::TimePoint deadline;
        CPassThroughHandle* access = nullptr;
        std::string description;
    };

    const LogLine log_;
    CMOClock& clock_;
    const Resetter resetter_;
    std::unique_ptr<CI2OInterface> i2o_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable resetEnded_;
    bool wakePending_ = false;              // guarded by lock_
    std::vector<Timer> timers_;             // guarded by lock_, in insertion order
    std::vector<std::uint32_t> resetting_;  // guarded by lock_: ids whose reset is under way
    std::uint32_t nextId_ = 1;              // guarded by lock_
};
