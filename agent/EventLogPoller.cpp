/*
 * Reads event logs in a loop that ends at the first error status.
 */
#include "agent/EventLogPoller.h"

#include "framework/MOStatus.h"

std::uint32_t CEventLogPoller::Run(CMOThread*) {
    controller_.BeginEventWait();
    CMOStatus status;
    while (status.IsOk()) {
        controller_.ReadEventLogs(status);
    }
    return 0;
}
