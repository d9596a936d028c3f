#include "agent/AsyncEventService.h"

#include <memory>

#include "framework/MOObjectError.h"
#include "framework/MOStatus.h"

CAsyncEventService::CAsyncEventService(CClientList*, CMOStatus& status) {
    status.SetError(std::make_unique<CMOObjectError>(MOCategory::kManagedObject,
                                                     "TCP event messages are not available"));
}

void CAsyncEventService::QueueEvent(const ControllerEvent&) {}

void CAsyncEventService::RequestStop() {
    SetStopRequested(true);
}

std::uint32_t CAsyncEventService::Run(CMOThread*) {
    return 0;
}
