// Resets a controller whose command runs out of time, and logs the command's description.
//
// Not part of this agent yet: construction reports the service as unavailable, so the agent
// logs that it runs without it, and nothing below is ever reached.
#pragma once

#include <cstdint>
#include <string>

#include "framework/MORunnable.h"

class CPassThroughHandle;
class CMOStatus;
class CMOThread;

class CControllerResetThread : public CMORunnable {
  public:
    explicit CControllerResetThread(bool& ok);

    // Arms a command time-out of `seconds` for the controller behind `access`; its id, 0 when
    // none was armed.
    std::uint32_t AddTimer(std::uint32_t seconds, CPassThroughHandle* access,
                           const std::string& description);
    // 1 when a timer with that id was removed.
    std::uint32_t CancelTimer(std::uint32_t id);
    // Sets the stop request and wakes the body.
    void RequestStop();
    std::uint32_t Run(CMOThread* thread) override;
};
