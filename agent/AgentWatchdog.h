// Counts down one-shot entries once a second and calls each entry's callback when it runs out.
//
// Not part of this agent yet: construction reports the service as unavailable, so the agent
// logs that it runs without it, and nothing below is ever reached.
#pragma once

#include <cstdint>
#include <string>

#include "framework/MORunnable.h"

struct WatchdogEntry;
class CMOStatus;
class CMOThread;

class CAgentWatchdog : public CMORunnable {
  public:
    explicit CAgentWatchdog(CMOStatus& status);

    // Adds a one-shot countdown entry; 1 with its id when added.
    std::uint32_t AddEntry(const WatchdogEntry& entry, std::uint32_t& id);
    // 1 when an active entry with that id was removed.
    std::uint32_t RemoveEntry(std::uint32_t id);
    // Sets the stop request and wakes the body.
    void RequestStop();
    std::uint32_t Run(CMOThread* thread) override;
};
