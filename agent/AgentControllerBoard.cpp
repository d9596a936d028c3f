#include "agent/AgentControllerBoard.h"

#include <string_view>

#include "agent/AgentChildHost.h"
#include "agent/ChildMarks.h"
#include "framework/MOStatus.h"
#include "hardware/ControllerHardware.h"

namespace {

constexpr std::string_view kNotPciText = "Unexpected host bus type.";
constexpr uint32_t kHostBusPci = 0;

}  // namespace

CMOAgentControllerBoard::CMOAgentControllerBoard(CControllerHardware* hardware, uint32_t boardIndex,
                                                 CMOObject* owner, CAgentChildHost* controller,
                                                 CMOStatus& status)
    : CMOControllerBoard(owner, controller->AsController()), host_(controller) {
    UpdateFromHardware(hardware, boardIndex, status);
}

CMOAgentControllerBoard::~CMOAgentControllerBoard() = default;

CMOObject* CMOAgentControllerBoard::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOControllerBoard::CastTo(typeId);
}

void CMOAgentControllerBoard::UpdateFromHardware(CControllerHardware* hardware, uint32_t boardIndex,
                                                 CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    refreshTime_ = CMODateTime::Now();
    hardware_ = hardware;
    boardNumber_ = boardIndex;
    state_ = host_->GetWarningStateCode();
    reservedValue_ = 0;
    if (!hardware_->IsPciHostBus()) {
        SetObjectError(status, kNotPciText);
        return;
    }
    hostBusType_ = kHostBusPci;
    pciBusNumber_ = hardware_->GetPciBusNumber() & 0xFF;
    pciDeviceNumber_ = hardware_->GetPciDeviceNumber() & 0xFF;
    vendorId_ = hardware_->GetVendorName();
    model_ = hardware_->GetModelName();
    firmwareRevision_ = hardware_->GetFirmwareRevision();
    biosRevision_ = hardware_->GetFirmwareVersionText();
    hardwareRevision_ = hardware_->GetControllerLabel();
    serialNumber_ = hardware_->GetSerialNumber();
    pciTransferRate_ = hardware_->GetHostBusSpeed();
    built_ = true;
}

uint32_t CMOAgentControllerBoard::Refresh(CMOStatus& status) {
    if (status.IsError()) {
        return 0;
    }
    refreshTime_ = CMODateTime::Now();
    const bool first = built_;
    built_ = false;
    changed_ = false;
    changed_ = StoreIfChanged(state_, host_->GetWarningStateCode()) || first;
    return changed_ ? 1 : 0;
}

uint32_t CMOAgentControllerBoard::TakeBuiltMark() {
    return TakeMark(built_);
}
