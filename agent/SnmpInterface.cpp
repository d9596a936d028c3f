#include "agent/SnmpInterface.h"

#include <memory>

#include "framework/MOObjectError.h"
#include "framework/MOStatus.h"

SnmpInterface::SnmpInterface(CClientList*, CMOStatus& status) {
    status.SetError(std::make_unique<CMOObjectError>(MOCategory::kManagedObject,
                                                     "SNMP traps are not available"));
}

void SnmpInterface::QueueEvent(const ControllerEvent&) {}

void SnmpInterface::RequestStop() {
    SetStopRequested(true);
}

std::uint32_t SnmpInterface::Run(CMOThread*) {
    return 0;
}
