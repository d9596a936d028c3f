// Operations of CControllerHardware that this build does not carry yet: each answers its
// failure or "none".
#include "hardware/ControllerHardware.h"
#include "hardware/HardwareStatus.h"

namespace {
constexpr const char* kNotAvailable = "This operation is not available on this controller";
}

using hw::DeviceAddress;
using hw::DeviceAddressList;

bool CControllerHardware::ArrayExists(uint32_t) const {
    return false;
}
bool CControllerHardware::GetArrayStatus(uint32_t, uint8_t&) const {
    return false;
}
bool CControllerHardware::IsArrayOverArrays(uint32_t) const {
    return false;
}
bool CControllerHardware::GetArrayRaidType(uint32_t, uint8_t&) const {
    return false;
}
bool CControllerHardware::GetArraySize(uint32_t, uint64_t&) const {
    return false;
}
bool CControllerHardware::GetArrayBlockSize(uint32_t, uint32_t&) const {
    return false;
}
bool CControllerHardware::IsArrayWriteCacheEnabled(uint32_t) const {
    return false;
}
bool CControllerHardware::IsArrayReadCacheEnabled(uint32_t) const {
    return false;
}
bool CControllerHardware::GetArrayStripeSize(uint32_t, uint32_t&, uint32_t*) const {
    return false;
}
bool CControllerHardware::GetArrayStripeCount(uint32_t, uint32_t&) const {
    return false;
}
bool CControllerHardware::GetArrayAddress(uint32_t, DeviceAddress&) const {
    return false;
}
bool CControllerHardware::GetArrayRebuildPriority(uint32_t, uint32_t&) const {
    return false;
}
uint8_t CControllerHardware::GetRebuildProgress(uint32_t, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
    return 0;
}
uint8_t CControllerHardware::GetParityCheckProgress(uint32_t, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
    return 0;
}
uint8_t CControllerHardware::GetInitializeProgress(uint32_t, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
    return 0;
}
void CControllerHardware::SetWriteCache(uint32_t, int, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::SetRebuildRate(uint32_t, uint32_t, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::StartBuild(uint32_t, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::StartParityCheck(uint32_t, int, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::AbortOperation(uint32_t, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::StartBatteryCalibration(int, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::GetBatteryInfo(hw::BatteryInfo& info, CMOStatus& status) {
    info = {};
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::SetBatteryThresholds(int, uint16_t, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}

void CControllerHardware::CreateVirtualDisk(uint32_t, uint32_t, uint32_t, int, int, uint32_t,
                                            const DeviceAddressList&, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::CreateArrayVirtualDisk(uint32_t, uint32_t, uint32_t, int, int, uint32_t,
                                                 uint32_t, const DeviceAddressList&,
                                                 CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::MakeJbod(const DeviceAddress&, int, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::DeleteVirtualDisk(uint32_t, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::DeleteJbod(const DeviceAddress&, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::ClearConfiguration(CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
bool CControllerHardware::AbortFailedArrayOperation(uint32_t) {
    return false;
}
