/*
 * Fills the record of a controller's board from the hardware object and keeps its state current.
 * Construction does one full read through UpdateFromHardware; later refreshes reread only the
 * warning state, which comes from the host and not from the hardware object. The built mark links
 * the two: a completed read sets it and the next Refresh or TakeBuiltMark consumes it, so a board
 * just read counts as changed once.
 */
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
    fields_.boardNumber = boardIndex;
    fields_.state = host_->GetWarningStateCode();
    fields_.reservedValue = 0;
    if (!hardware_->IsPciHostBus()) {
        SetObjectError(status, kNotPciText);
        return;
    }
    fields_.hostBusType = kHostBusPci;
    fields_.pciBusNumber = hardware_->GetPciBusNumber() & 0xFF;
    fields_.pciDeviceNumber = hardware_->GetPciDeviceNumber() & 0xFF;
    fields_.vendorId = hardware_->GetVendorName();
    fields_.model = hardware_->GetModelName();
    fields_.firmwareRevision = hardware_->GetFirmwareRevision();
    fields_.biosRevision = hardware_->GetFirmwareVersionText();
    fields_.hardwareRevision = hardware_->GetControllerLabel();
    fields_.serialNumber = hardware_->GetSerialNumber();
    fields_.pciTransferRate = hardware_->GetHostBusSpeed();
    built_ = true;
}

uint32_t CMOAgentControllerBoard::Refresh(CMOStatus& status) {
    if (status.IsError()) {
        return 0;
    }
    refreshTime_ = CMODateTime::Now();
    // The mark is taken before the comparison, so a board just read gives 1 even when its state
    // code equals the stored one; a second call with the same state gives 0.
    const bool first = built_;
    built_ = false;
    changed_ = false;
    // StoreIfChanged stands left of the || so that it runs in either case; with the operands
    // swapped, a first refresh would skip storing the new state.
    changed_ = StoreIfChanged(fields_.state, host_->GetWarningStateCode()) || first;
    return changed_ ? 1 : 0;
}

uint32_t CMOAgentControllerBoard::TakeBuiltMark() {
    return TakeMark(built_);
}
