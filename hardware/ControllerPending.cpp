// Operations of CControllerHardware that this build does not carry yet: each answers its
// failure or "none".
#include "hardware/ControllerHardware.h"
#include "hardware/HardwareStatus.h"

namespace {
// Gives fixed answers for device, array, event-log and configuration operations of
// CControllerHardware, without reading its members or sending anything to a board. Commands that
// can fail report through their CMOStatus, and hw::Fail is called only when that status holds no
// error yet, so the first failure in a chain of calls is the one kept. Queries answer false, zero,
// or an empty string or list, with a few exceptions such as IsTagUnused and LowestAddress, which
// answer true. Some output parameters are reset and others are left as the caller passed them, so
// the return value or status has to be tested before an output is used.
constexpr const char* kNotAvailable = "This operation is not available on this controller";
}

using hw::DeviceAddress;
using hw::DeviceAddressList;

// Neither argument is looked at, so a result that stands for success also comes out as
// undetermined.
int hw::CreateResultToStatus(int, const int&) {
    return kResultUndetermined;
}
int hw::VerifyResultToStatus(int, const int&) {
    return kResultUndetermined;
}
// The two buffers are never read: even a buffer compared with itself counts as a different device.
bool hw::SameDeviceIdentity(const uint8_t*, const uint8_t*) {
    return false;
}
// Both counters are written although the entries are ignored, so a caller never sums up leftover
// values.
void hw::CountConfigurationEntries(const uint8_t*, uint32_t, uint32_t& first, uint32_t& second) {
    first = second = 0;
}
// `take` is never called, and the 0 says that no bytes were consumed. A caller that advances by
// the answer stays where it is and needs its own end condition.
uint32_t hw::ForEachLogEntry(const uint8_t*, uint32_t,
                             const std::function<bool(uint16_t, const uint8_t*, uint32_t)>&) {
    return 0;
}

// A status that arrives with an error leaves unchanged. If BuildDeviceMap and then
// LoadLogicalArrays run on one status, the second finds the error set by the first and adds
// nothing.
void CControllerHardware::BuildDeviceMap(CMOStatus& status, int, int) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::LoadLogicalArrays(CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
// There is no status parameter to report through, and the lists keep whatever they held before the
// call.
void CControllerHardware::BuildArrayLists() {}
void CControllerHardware::RefreshDeviceStates(CMOStatus& status, int, int) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
// The two record lists are ignored, but all three outputs are emptied. Results of an earlier
// comparison in the same containers therefore cannot be taken for new ones, and the caller sees
// nothing removed, added or changed.
void CControllerHardware::CompareDeviceRecords(const std::vector<hw::PhysicalDeviceRecord>&,
                                               const std::vector<hw::PhysicalDeviceRecord>&,
                                               DeviceAddressList& removed, DeviceAddressList& added,
                                               std::vector<hw::DeviceChangeRecord>& changes) {
    removed.clear();
    added.clear();
    changes.clear();
}
// Records left from an earlier call are dropped, so a loop over `records` afterwards has nothing
// to submit.
void CControllerHardware::BuildDeviceLogRecords(std::vector<std::vector<uint8_t>>& records,
                                                const std::vector<hw::PhysicalDeviceRecord>&,
                                                const DeviceAddressList&, const DeviceAddressList&,
                                                const std::vector<hw::DeviceChangeRecord>&) {
    records.clear();
}

void CControllerHardware::AllocateLogBuffer() {}
// The null pointer and the count of 0 belong together. The status is not touched, so an absent log
// can be told only from these two, not from an error.
std::unique_ptr<uint8_t[]> CControllerHardware::ReadEventLog(uint32_t& count, CMOStatus&) {
    count = 0;
    return nullptr;
}
// Forwards to ReadEventLog so that both readers give one answer: null, a count of 0 and an
// unchanged status.
std::unique_ptr<uint8_t[]> CControllerHardware::ReadEventLogEntries(uint32_t& count,
                                                                    CMOStatus& status) {
    return ReadEventLog(count, status);
}
void CControllerHardware::BeginEventWait() {}
// Returns at once instead of blocking. A loop around it has to leave on the error status, or it
// would spin without pause. The message is its own, not kNotAvailable.
void CControllerHardware::WaitForEvent(CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, "Error in attempting to wait for controller event");
}
// WaitForEvent never blocks, so there is no wait to end and nothing to report in the status.
void CControllerHardware::AbortEventWait(CMOStatus&) {}
void CControllerHardware::NotifyConfigurationChange(CMOStatus&) {}
void CControllerHardware::SubmitToBinaryLog(const uint8_t*, uint32_t, CMOStatus&) {}
bool CControllerHardware::IsEventWaiterAttached() const {
    return false;
}
bool CControllerHardware::IsEventWaitAborted() const {
    return false;
}

bool CControllerHardware::IsDriveGroupMember(const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::IsHotSpare(const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::IsJbod(const DeviceAddress&) const {
    return false;
}
// IsDevicePresent and IsDeviceMissing both answer false for the same address, so neither may be
// read as the negation of the other.
bool CControllerHardware::IsDevicePresent(const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::IsDeviceMissing(const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::IsDeviceAvailable(const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::IsDeviceChanged(const DeviceAddress&) const {
    return false;
}
// Answers 1, not the 0 given by the numeric queries below, so a test for zero does not catch it.
uint32_t CControllerHardware::GetDeviceStatus(const DeviceAddress&) const {
    return 1;
}
uint8_t CControllerHardware::GetDeviceMapState(const DeviceAddress&) const {
    return kMapStateUnknown;
}
uint32_t CControllerHardware::GetDeviceType(const DeviceAddress&) const {
    return 0;
}
uint32_t CControllerHardware::GetDeviceInquiryByte1(const DeviceAddress&) const {
    return 0;
}
uint32_t CControllerHardware::GetDeviceScsiVersion(const DeviceAddress&) const {
    return 0;
}
// This and the capability queries that follow answer false for every address, so a caller that
// asks first will not use the feature.
bool CControllerHardware::SupportsRelativeAddressing(const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::SupportsWide32(const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::SupportsWide16(const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::SupportsSynchronous(const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::SupportsLinkedCommands(const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::SupportsCommandQueuing(const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::SupportsSoftReset(const DeviceAddress&) const {
    return false;
}
std::string CControllerHardware::GetDeviceVendor(const DeviceAddress&) const {
    return "";
}
std::string CControllerHardware::GetDeviceProduct(const DeviceAddress&) const {
    return "";
}
std::string CControllerHardware::GetDeviceRevision(const DeviceAddress&) const {
    return "";
}
std::string CControllerHardware::GetDeviceSerialNumber(const DeviceAddress&) const {
    return "";
}
// A caller that divides by the block size has to test for 0 first.
uint32_t CControllerHardware::GetDeviceBlockSize(const DeviceAddress&) const {
    return 0;
}
uint64_t CControllerHardware::GetDeviceCapacity(const DeviceAddress&) const {
    return 0;
}
uint64_t CControllerHardware::GetDeviceConfigurableCapacity(const DeviceAddress&) const {
    return 0;
}
uint32_t CControllerHardware::GetDeviceTransferValue(const DeviceAddress&) const {
    return 0;
}
uint32_t CControllerHardware::GetDeviceBusWidth(const DeviceAddress&) const {
    return 0;
}
// `ledState` is set before the status is tested, so it holds 0xFF even when an earlier error came
// in. The return value is 0 on both paths; only the status tells of the failure.
int CControllerHardware::FlashAmberLed(const DeviceAddress&, uint8_t& ledState, CMOStatus& status) {
    ledState = 0xFF;
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
    return 0;
}
int CControllerHardware::FlashAmberLedDirect(const DeviceAddress&, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
    return 0;
}
// The saved LED byte is ignored, so the 0xFF that FlashAmberLed hands out can be passed back here
// without effect.
int CControllerHardware::RestoreLed(const DeviceAddress&, uint8_t, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
    return 0;
}
void CControllerHardware::ChangeDeviceState(const DeviceAddress&, uint8_t, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::MakeHotSpare(const DeviceAddress&, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::MakeAvailable(const DeviceAddress&, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}

bool CControllerHardware::ArrayExists(uint32_t) const {
    return false;
}
// The output byte is not written. This holds for the other array getters with a bool answer too:
// after false, their outputs still contain what the caller put there.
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
// The optional pointer is never dereferenced, so null may be passed for it.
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
// A progress of 0 could also be read as an operation that has just begun, so the status has to be
// tested before the number is used. The parity check and initialize queries behave alike.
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
// The reset comes before the status test, so the caller gets a value-initialized BatteryInfo even
// when the status already held an error.
void CControllerHardware::GetBatteryInfo(hw::BatteryInfo& info, CMOStatus& status) {
    info = {};
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}
void CControllerHardware::SetBatteryThresholds(int, uint16_t, CMOStatus& status) {
    if (!status.IsError())
        hw::Fail(status, kNotAvailable);
}

bool CControllerHardware::FindArrayOrJbod(uint32_t, hw::ArrayRecord&) const {
    return false;
}
bool CControllerHardware::FindArrayOrSubArray(uint32_t, hw::ArrayRecord&) const {
    return false;
}
bool CControllerHardware::FindSubArrayIndex(uint32_t, size_t&) const {
    return false;
}
// True for every tag, so a loop that draws tags until one is unused ends with its first draw.
bool CControllerHardware::IsTagUnused(uint32_t) const {
    return true;
}
bool CControllerHardware::IsHostAddressInUse(const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::FindArrayOfDevice(const DeviceAddress&, uint32_t&) const {
    return false;
}
std::vector<uint32_t> CControllerHardware::GetVirtualDisksOfLogEntries(const uint8_t*,
                                                                       uint32_t) const {
    return {};
}
DeviceAddressList CControllerHardware::GetDriveGroupOfArrayMembers() const {
    return {};
}
bool CControllerHardware::DriveGroupExists(uint32_t) const {
    return false;
}
std::vector<uint32_t> CControllerHardware::GetDriveGroupIds() const {
    return {};
}
uint64_t CControllerHardware::GetDriveGroupCapacity(uint32_t) const {
    return 0;
}
DeviceAddressList CControllerHardware::GetDriveGroupMembers(uint32_t) const {
    return {};
}
// 0 stands for "no drive group" here.
uint32_t CControllerHardware::FindDriveGroupOfDevice(const DeviceAddress&) const {
    return 0;
}
std::vector<uint32_t> CControllerHardware::GetDriveGroupArrays(uint32_t) const {
    return {};
}
bool CControllerHardware::GetStripeDriveGroup(uint32_t, uint32_t, uint32_t&) const {
    return false;
}
DeviceAddressList CControllerHardware::GetBorrowedHostAddresses() const {
    return {};
}
bool CControllerHardware::IsAddressInList(const DeviceAddress&, const DeviceAddressList&) {
    return false;
}
// The list is ignored, yet the answer is true, so `out` has to be written: the caller is entitled
// to use it and gets a default address.
bool CControllerHardware::LowestAddress(DeviceAddress& out, const DeviceAddressList&) {
    out = {};
    return true;
}
bool CControllerHardware::FindFreedHostAddress(DeviceAddress&, const DeviceAddress&) const {
    return false;
}
bool CControllerHardware::ChooseHostAddress(DeviceAddress&, const DeviceAddressList&) const {
    return false;
}
bool CControllerHardware::IsArrayOperationRunning(uint32_t) {
    return false;
}
void CControllerHardware::DeleteUnownedArrays() {}
bool CControllerHardware::ReadFirmwareVersionText() {
    return false;
}

// Nothing is drawn or compared: each call gives the same 0, so two calls do not yield two distinct
// tags.
uint32_t CControllerHardware::GenerateUnusedTag() const {
    return 0;
}
// The settings and the member list are not examined. With no return value, the status is the only
// sign that no disk was created.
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
// The status stays as it was, so a caller sees no new error from a refresh, and none of the held
// copies change.
void CControllerHardware::Refresh(CMOStatus&) {}
bool CControllerHardware::AbortFailedArrayOperation(uint32_t) {
    return false;
}
