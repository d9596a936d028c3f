// The timers a controller's long commands run under: when one runs out before it is cancelled,
// the service acts on the controller behind the handle (the agent's reset thread resets it) and
// logs the description. The hardware object arms one around its bring-up.
#pragma once

#include <cstdint>
#include <string>

class CPassThroughHandle;

class CControllerTimerService {
  public:
    virtual ~CControllerTimerService() = default;

    // Arms a timer of `seconds` for the controller behind `handle`, which must stay open until
    // the timer is cancelled. Answers its id, 0 when none was armed.
    virtual uint32_t AddTimer(uint32_t seconds, CPassThroughHandle* handle,
                              const std::string& description) = 0;

    // Removes timer `id`. Returns only once no callback of the service uses its handle any more,
    // so that the caller may close the handle at once. Answers 1 when a timer was removed.
    virtual uint32_t CancelTimer(uint32_t id) = 0;
};
