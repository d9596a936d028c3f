/*
 * Hands out the stored values of one controller board. Numbers and texts come from the record
 * fields_, which code elsewhere fills, while the two controller accessors return pointers set once
 * by the constructor. Getters leave their status argument unnamed, so an earlier error in it
 * neither stops a read nor is cleared by one.
 */
#include "model/ControllerBoard.h"

// Both pointers start as the same controller, and the defaulted destructor releases neither.
CMOControllerBoard::CMOControllerBoard(CMOObject* owner, CMOController* controller)
    : parentController_(controller), controller_(controller) {
    SetOwner(owner);
}

CMOControllerBoard::~CMOControllerBoard() = default;

// An id other than the common object id or the board's own gives nullptr, so callers must test the
// result before using it.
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
    return fields_.state;
}
uint32_t CMOControllerBoard::GetReservedValue(CMOStatus&) {
    return fields_.reservedValue;
}
uint32_t CMOControllerBoard::GetHostBusType(CMOStatus&) {
    return fields_.hostBusType;
}
uint32_t CMOControllerBoard::GetPciBusNumber(CMOStatus&) {
    return fields_.pciBusNumber;
}
uint32_t CMOControllerBoard::GetPciTransferRate(CMOStatus&) {
    return fields_.pciTransferRate;
}
uint32_t CMOControllerBoard::GetPciDeviceNumber(CMOStatus&) {
    return fields_.pciDeviceNumber;
}
// Texts are returned by value, so a caller's copy stays unchanged when fields_ is later refilled.
std::string CMOControllerBoard::GetVendorId(CMOStatus&) {
    return fields_.vendorId;
}
std::string CMOControllerBoard::GetModel(CMOStatus&) {
    return fields_.model;
}
std::string CMOControllerBoard::GetFirmwareRevision(CMOStatus&) {
    return fields_.firmwareRevision;
}
std::string CMOControllerBoard::GetBiosRevision(CMOStatus&) {
    return fields_.biosRevision;
}
std::string CMOControllerBoard::GetHardwareRevision(CMOStatus&) {
    return fields_.hardwareRevision;
}
std::string CMOControllerBoard::GetSerialNumber(CMOStatus&) {
    return fields_.serialNumber;
}
