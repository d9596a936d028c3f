#include "agent/AgentWatchdog.h"

#include <memory>

#include "framework/MOObjectError.h"
#include "framework/MOStatus.h"

CAgentWatchdog::CAgentWatchdog(CMOStatus& status) {
    status.SetError(std::make_unique<CMOObjectError>(MOCategory::kManagedObject,
                                                     "The agent watchdog is not available"));
}

std::uint32_t CAgentWatchdog::AddEntry(const WatchdogEntry&, std::uint32_t& id) {
    id = 0;
    return 0;
}

std::uint32_t CAgentWatchdog::RemoveEntry(std::uint32_t) {
    return 0;
}

void CAgentWatchdog::RequestStop() {
    SetStopRequested(true);
}

std::uint32_t CAgentWatchdog::Run(CMOThread*) {
    return 0;
}
