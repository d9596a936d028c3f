#include "model/ControllerBoard.h"

CMOControllerBoard::CMOControllerBoard(CMOObject* owner, CMOController* controller)
    : parentController_(controller), controller_(controller) {
    SetOwner(owner);
}

CMOControllerBoard::~CMOControllerBoard() = default;

CMOObject* CMOControllerBoard::CastTo(uint32_t typeId) {
    return typeId == MOTypeId::kObject || typeId == kTypeId ? this : nullptr;
}

CMOController* CMOControllerBoard::GetParentController(CMOStatus&) {
    return parentController_;
}
CMOController* CMOControllerBoard::GetController(CMOStatus&) {
    return controller_;
}
uint32_t CMOControllerBoard::GetState(CMOStatus&) {
    return state_;
}
uint32_t CMOControllerBoard::GetReservedValue(CMOStatus&) {
    return reservedValue_;
}
uint32_t CMOControllerBoard::GetHostBusType(CMOStatus&) {
    return hostBusType_;
}
uint32_t CMOControllerBoard::GetPciBusNumber(CMOStatus&) {
    return pciBusNumber_;
}
uint32_t CMOControllerBoard::GetPciTransferRate(CMOStatus&) {
    return pciTransferRate_;
}
uint32_t CMOControllerBoard::GetPciDeviceNumber(CMOStatus&) {
    return pciDeviceNumber_;
}
std::string CMOControllerBoard::GetVendorId(CMOStatus&) {
    return vendorId_;
}
std::string CMOControllerBoard::GetModel(CMOStatus&) {
    return model_;
}
std::string CMOControllerBoard::GetFirmwareRevision(CMOStatus&) {
    return firmwareRevision_;
}
std::string CMOControllerBoard::GetBiosRevision(CMOStatus&) {
    return biosRevision_;
}
std::string CMOControllerBoard::GetHardwareRevision(CMOStatus&) {
    return hardwareRevision_;
}
std::string CMOControllerBoard::GetSerialNumber(CMOStatus&) {
    return serialNumber_;
}
