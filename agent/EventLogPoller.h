// The thread of one controller that waits for controller events and reads the event log, over and
// over, until the wait is aborted.
//
// It has no stop flag of its own: the controller ends it by aborting the hardware's event wait
// (which makes the next read fail) and then waits for its thread.
#pragma once

#include <cstdint>

#include "framework/MORunnable.h"

class CMOStatus;
class CMOThread;

// What the poller reads from: the agent controller.
class CEventLogSource {
  public:
    virtual ~CEventLogSource() = default;
    // Starts waiting for the controller's events.
    virtual void BeginEventWait() = 0;
    // Waits for the next events and reads the event log; an error in `status` (an aborted wait)
    // ends the poller.
    virtual void ReadEventLogs(CMOStatus& status) = 0;
};

class CEventLogPoller : public CMORunnable {
  public:
    // `controller` must outlive the poller's thread.
    explicit CEventLogPoller(CEventLogSource& controller) : controller_(controller) {}

    std::uint32_t Run(CMOThread* thread) override;

  private:
    CEventLogSource& controller_;
};
