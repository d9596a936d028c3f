// Operations of CControllerHardware that this build does not carry yet: each answers its
// failure or "none".
#include "hardware/ControllerHardware.h"
#include "hardware/HardwareStatus.h"

namespace {
constexpr const char* kNotAvailable = "This operation is not available on this controller";
}

using hw::DeviceAddress;
using hw::DeviceAddressList;
