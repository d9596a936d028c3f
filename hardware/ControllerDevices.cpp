// Physical device queries of CControllerHardware, answered from the device map and the device
// records, and the operations on one device: its amber LED, its state, hot spare and available.
#include <algorithm>
#include <cstring>

#include "hardware/ArrayPage.h"
#include "hardware/ControllerHardware.h"
#include "hardware/HardwareStatus.h"
#include "hardware/ScsiCommands.h"
#include "platform/passthrough/VendorPages.h"

using hw::DeviceAddress;
using hw::Fail;

namespace {

// Sent with the LED-on command by FlashAmberLedDirect. RestoreLed sends the same command with 0 in
// this place, so this value alone tells the two requests apart.
constexpr uint8_t kLedFlashDirect = 0x80;
constexpr const char* kNoDeviceText = "Device doesn't exist or has been removed";
constexpr const char* kNoRecordText = "Unable to find physical device structure";
constexpr const char* kFlashText = "Request to flash the Amber LED on the specified device failed";
constexpr const char* kRestoreText =
    "Request to restore the original state of the Amber LED on the specified device has failed";

// Hot spares and JBODs are recognised by the address of their first component. The count is tested
// before the address, so an unused component slot can't match by chance.
bool FirstComponentIs(const std::vector<ArrayRecord>& list, const DeviceAddress& address) {
    return std::any_of(list.begin(), list.end(), [&](const ArrayRecord& r) {
        const ArrayComponent& c = r.components[0];
        return r.componentCount > 0 && DeviceAddress{c.channel, c.target, c.lun} == address;
    });
}

}  // namespace

// Goes by the drive groups, where 0 stands for no group, and not by the map state.
bool CControllerHardware::IsDriveGroupMember(const DeviceAddress& address) const {
    return FindDriveGroupOfDevice(address) != 0;
}

// Answers from the arrays last loaded, whereas MakeHotSpare and MakeAvailable go by the map state.
// The two sources are renewed in separate steps of RefreshDeviceStates.
bool CControllerHardware::IsHotSpare(const DeviceAddress& address) const {
    return FirstComponentIs(hotSpares_, address);
}

bool CControllerHardware::IsJbod(const DeviceAddress& address) const {
    return FirstComponentIs(jbods_, address);
}

// An address without a map entry gives the same answer as an entry whose state is unknown, so this
// can't be used to tell whether an entry exists.
uint8_t CControllerHardware::GetDeviceMapState(const DeviceAddress& address) const {
    DeviceMapEntry e;
    return FindMapEntry(address, e) ? e.mapState : kMapStateUnknown;
}

// Not the opposite of IsDeviceMissing: an address with no map entry is neither present nor
// missing.
bool CControllerHardware::IsDevicePresent(const DeviceAddress& address) const {
    DeviceMapEntry e;
    return FindMapEntry(address, e) && e.mapState != kMapStateMissing;
}

bool CControllerHardware::IsDeviceMissing(const DeviceAddress& address) const {
    DeviceMapEntry e;
    return FindMapEntry(address, e) && e.mapState == kMapStateMissing;
}

// A free device is available in either mode. One owned by the host counts as available only while
// the controller isn't in explicit JBOD mode. MakeHotSpare and MakeAvailable both build on this
// rule.
bool CControllerHardware::IsDeviceAvailable(const DeviceAddress& address) const {
    DeviceMapEntry e;
    if (!FindMapEntry(address, e) || e.mapState == kMapStateMissing) {
        return false;
    }
    return e.mapState == kMapStateFree ||
           (!IsExplicitJbodMode() && e.mapState == kMapStateHostOwned);
}

// A change record alone isn't enough. One with replaced 0 means that neither drive gave a serial
// number and the inquiry data matched, and that answers false.
bool CControllerHardware::IsDeviceChanged(const DeviceAddress& address) const {
    for (const hw::DeviceChangeRecord& c : deviceChanges_) {
        if (DeviceAddress{c.channel, c.target, c.lun} == address) {
            return c.replaced == 1;
        }
    }
    return false;
}

// The map state is checked before the status byte: a device that is unmapped or missing is absent,
// and one that is unknown or no disk has no known status.
uint32_t CControllerHardware::GetDeviceStatus(const DeviceAddress& address) const {
    DeviceMapEntry e;
    if (!FindMapEntry(address, e) || e.mapState == kMapStateMissing) {
        return hw::kDeviceStatusAbsent;
    }
    if (e.mapState == kMapStateNotDisk || e.mapState == kMapStateUnknown) {
        return hw::kDeviceStatusNotKnown;
    }
    // The alternate good status is compared and returned whole; other values are cut down to their
    // code bits.
    return e.status == kDeviceStatusGoodAlternate ? e.status : e.status & kDeviceStatusCodeMask;
}

// The index isn't checked and must lie within the inquiry data. Without a record the answer is 0,
// so the flag queries below give false for an unknown device.
uint8_t CControllerHardware::GetInquiryByte(const DeviceAddress& address, size_t index) const {
    hw::PhysicalDeviceRecord r;
    return FindDeviceRecord(address, r) ? r.inquiry[index] : 0;
}

// Copies up to length characters and stops early at a NUL, so a field that fills its whole width
// needs no terminator. Padding spaces are kept. The range from `from` on must lie within the
// inquiry data.
std::string CControllerHardware::GetInquiryText(const DeviceAddress& address, size_t from,
                                                size_t length) const {
    hw::PhysicalDeviceRecord r;
    if (!FindDeviceRecord(address, r)) {
        return "";
    }
    const char* text = reinterpret_cast<const char*>(r.inquiry + from);
    return std::string(text, strnlen(text, length));
}

// The low five bits of byte 0 are the SCSI peripheral device type; the upper three are the
// qualifier and are cut off. Type 0 is a direct access device such as a disk, and 0 is also the
// answer without a record, so presence must be checked separately.
uint32_t CControllerHardware::GetDeviceType(const DeviceAddress& address) const {
    return GetInquiryByte(address, 0) & 0x1F;
}
// Returns only bit 7 of the byte, which standard inquiry data uses for removable media: 0x80 gives
// 1 and 0x7F gives 0.
uint32_t CControllerHardware::GetDeviceInquiryByte1(const DeviceAddress& address) const {
    return (GetInquiryByte(address, 1) >> 7) & 1;
}
uint32_t CControllerHardware::GetDeviceScsiVersion(const DeviceAddress& address) const {
    return GetInquiryByte(address, 2) & 0x07;
}
// This query and the six after it each test one flag of inquiry byte 7. With 0x3A, for example,
// the bits 0x20, 0x10, 0x08 and 0x02 are set, so 16-bit wide, synchronous, linked commands and
// command queuing are true and the other three are false.
bool CControllerHardware::SupportsRelativeAddressing(const DeviceAddress& address) const {
    return GetInquiryByte(address, 7) & 0x80;
}
bool CControllerHardware::SupportsWide32(const DeviceAddress& address) const {
    return GetInquiryByte(address, 7) & 0x40;
}
bool CControllerHardware::SupportsWide16(const DeviceAddress& address) const {
    return GetInquiryByte(address, 7) & 0x20;
}
bool CControllerHardware::SupportsSynchronous(const DeviceAddress& address) const {
    return GetInquiryByte(address, 7) & 0x10;
}
bool CControllerHardware::SupportsLinkedCommands(const DeviceAddress& address) const {
    return GetInquiryByte(address, 7) & 0x08;
}
bool CControllerHardware::SupportsCommandQueuing(const DeviceAddress& address) const {
    return GetInquiryByte(address, 7) & 0x02;
}
bool CControllerHardware::SupportsSoftReset(const DeviceAddress& address) const {
    return GetInquiryByte(address, 7) & 0x01;
}
// Vendor, product and revision lie at fixed places in standard inquiry data: 8 bytes from 8, 16
// bytes from 16 and 4 bytes from 32.
std::string CControllerHardware::GetDeviceVendor(const DeviceAddress& address) const {
    return GetInquiryText(address, 8, 8);
}
std::string CControllerHardware::GetDeviceProduct(const DeviceAddress& address) const {
    return GetInquiryText(address, 16, 16);
}
std::string CControllerHardware::GetDeviceRevision(const DeviceAddress& address) const {
    return GetInquiryText(address, 32, 4);
}

// Cuts the serial number at its first NUL; without one, find gives npos and the whole string is
// returned. CompareDeviceRecords uses the uncut string.
std::string CControllerHardware::GetDeviceSerialNumber(const DeviceAddress& address) const {
    hw::PhysicalDeviceRecord r;
    return FindDeviceRecord(address, r) ? r.serialNumber.substr(0, r.serialNumber.find('\0')) : "";
}
uint32_t CControllerHardware::GetDeviceBlockSize(const DeviceAddress& address) const {
    hw::PhysicalDeviceRecord r;
    return FindDeviceRecord(address, r) ? r.blockSize : 0;
}
uint64_t CControllerHardware::GetDeviceCapacity(const DeviceAddress& address) const {
    hw::PhysicalDeviceRecord r;
    return FindDeviceRecord(address, r) ? r.capacity : 0;
}
uint64_t CControllerHardware::GetDeviceConfigurableCapacity(const DeviceAddress& address) const {
    hw::PhysicalDeviceRecord r;
    return FindDeviceRecord(address, r) ? r.configurableCapacity : 0;
}
// The value counts only with its valid flag set, so 0 can mean no record, no valid value or a true
// zero.
uint32_t CControllerHardware::GetDeviceTransferValue(const DeviceAddress& address) const {
    hw::PhysicalDeviceRecord r;
    return FindDeviceRecord(address, r) && r.transferValueValid != 0 ? r.transferValue : 0;
}
uint32_t CControllerHardware::GetDeviceBusWidth(const DeviceAddress& address) const {
    hw::PhysicalDeviceRecord r;
    return FindDeviceRecord(address, r) ? r.busWidth : 0;
}

// Common entry check of the operations below. It fills the map entry and, if asked, the device
// record, and sets the status itself when it returns false, so callers just return. A device can
// be in the map without a record, for example when it stayed busy during the build, so the two
// failures have separate texts.
bool CControllerHardware::LookUpDevice(const DeviceAddress& address, DeviceMapEntry& entry,
                                       hw::PhysicalDeviceRecord* record, CMOStatus& status) const {
    if (!FindMapEntry(address, entry) || entry.mapState == kMapStateMissing) {
        Fail(status, kNoDeviceText);
        return false;
    }
    if (record != nullptr && !FindDeviceRecordByTid(entry.tid, *record)) {
        Fail(status, kNoRecordText);
        return false;
    }
    return true;
}

// Starts the flashing and hands back the state byte that the board answers with, which the caller
// can later give to RestoreLed. Returns 1 on success and 0 on failure.
int CControllerHardware::FlashAmberLed(const DeviceAddress& address, uint8_t& ledState,
                                       CMOStatus& status) {
    // Preset, so that an answer without data never reports a stale state.
    ledState = hw::kLedStateUnknown;
    DeviceMapEntry entry;
    // The order of the tests matters: an error already in the status ends the call before a lookup
    // could overwrite it, and the board is tried only for a device that exists.
    if (status.IsError() || !LookUpDevice(address, entry, nullptr, status) ||
        !Reachable(status, kFlashText)) {
        return 0;
    }
    // Passed by pointer together with ledState: the buffer has room for one byte.
    uint32_t length = 1;
    if (VendorCommand(Board(), vendor_page::kVendorFlashLed, 0, entry.tid, &ledState, &length) !=
        I2OResult::kOk) {
        Fail(status, kFlashText);
        return 0;
    }
    return 1;
}

// Unlike FlashAmberLed it asks for no data back, so the caller gets no earlier state to restore.
int CControllerHardware::FlashAmberLedDirect(const DeviceAddress& address, CMOStatus& status) {
    DeviceMapEntry entry;
    if (status.IsError() || !LookUpDevice(address, entry, nullptr, status) ||
        !Reachable(status, kFlashText)) {
        return 0;
    }
    if (VendorCommand(Board(), vendor_page::kVendorLedOn, kLedFlashDirect, entry.tid, nullptr,
                      nullptr) != I2OResult::kOk) {
        Fail(status, kFlashText);
        return 0;
    }
    return 1;
}

// Sets the LED to the given state rather than one remembered here, so the caller must have kept
// it.
int CControllerHardware::RestoreLed(const DeviceAddress& address, uint8_t ledState,
                                    CMOStatus& status) {
    DeviceMapEntry entry;
    if (status.IsError() || !LookUpDevice(address, entry, nullptr, status)) {
        return 0;
    }
    // Only off and on can be restored. Other values are refused before the board is contacted, so
    // the choice of action below has just two cases to tell apart.
    if (ledState != hw::kLedStateOff && ledState != hw::kLedStateOn) {
        Fail(status, "Unsupported led state specified");
        return 0;
    }
    if (!Reachable(status, kRestoreText)) {
        return 0;
    }
    uint8_t action =
        ledState == hw::kLedStateOff ? vendor_page::kVendorLedOff : vendor_page::kVendorLedOn;
    if (VendorCommand(Board(), action, 0, entry.tid, nullptr, nullptr) != I2OResult::kOk) {
        Fail(status, kRestoreText);
        return 0;
    }
    return 1;
}

// Asks the board to set one of three states: good, failed or rebuilding. Any other is refused
// before a command is sent. The device record is needed here as well as the map entry, since
// SetDeviceStatus works on it.
void CControllerHardware::ChangeDeviceState(const DeviceAddress& address, uint8_t state,
                                            CMOStatus& status) {
    DeviceMapEntry entry;
    hw::PhysicalDeviceRecord record;
    if (status.IsError() || !LookUpDevice(address, entry, &record, status)) {
        return;
    }
    if (state != kDeviceStatusGood && state != kDeviceStatusFailed &&
        state != kDeviceStatusRebuilding) {
        Fail(status, "Illegal State requested");
        return;
    }
    const char* text = "Request to change the state of the device has failed";
    if (!Reachable(status, text)) {
        return;
    }
    // Failing a device gets a second try after one second, the other states a single one. The
    // starting result only has to differ from kOk so that the loop runs at least once; a success
    // on the first try ends it without the sleep.
    int attempts = state == kDeviceStatusFailed ? 2 : 1;
    ArrayResult rc = ArrayResult::kPageFailed;
    for (int a = 0; a < attempts && rc != ArrayResult::kOk; ++a) {
        if (a > 0) {
            SleepSeconds(1);
        }
        rc = SetDeviceStatus(Board(), record, state);
    }
    if (rc != ArrayResult::kOk) {
        Fail(status, text);
    }
}

// Checks the device, picks a tag and a host address, and creates a hot spare array on it. Nothing
// is returned; success shows as a status without an error.
void CControllerHardware::MakeHotSpare(const DeviceAddress& address, CMOStatus& status) {
    DeviceMapEntry entry;
    hw::PhysicalDeviceRecord record;
    if (status.IsError() || !LookUpDevice(address, entry, &record, status)) {
        return;
    }
    // Tested ahead of availability to give the more exact message, as a hot spare isn't available
    // either.
    if (entry.mapState == kMapStateHotSpare) {
        Fail(status, "Device is already a hot spare");
        return;
    }
    if (!IsDeviceAvailable(address)) {
        Fail(status, "Device is not available.  Therefore, it can't be made into a hotspare");
        return;
    }
    const char* failed = "Request to make the device a hotspare has failed";
    if (!Reachable(status, failed)) {
        return;
    }
    uint32_t tag = GenerateUnusedTag();
    // The spare normally takes the device's own address on the host side. If that address is among
    // the borrowed ones, a freed address is looked up to take its place, and without one the
    // request ends before anything is created.
    DeviceAddress host = address;
    if (IsAddressInList(address, GetBorrowedHostAddresses()) &&
        !FindFreedHostAddress(host, address)) {
        Fail(status, "Unable to obtain an id to be used for the HotSpare");
        return;
    }
    // The component carries the host address, which may differ from the device's own, while the
    // record passed beside it names the physical device.
    ArrayComponent component;
    component.flags = kComponentAddressValid;
    component.channel = host.channel;
    component.target = host.target;
    component.lun = host.lun;
    ArrayResult rc = CreateHotSpare(Board(), record, tag, &component, nullptr);
    // Success skips the conversion, so only other results are sorted into failed or undetermined.
    // Undetermined gets its own text because the spare may exist after all; classes without a case
    // leave the status alone.
    switch (rc == ArrayResult::kOk ? hw::ResultClass::kDone : hw::CreateResultToStatus(0, rc)) {
        case hw::ResultClass::kFailed:
            Fail(status, failed);
            break;
        case hw::ResultClass::kUndetermined:
            Fail(status,
                 "Unable to determine if request to make the device a hotspare was successful");
            break;
        default:
            break;
    }
}

// Undoes what holds the device, depending on its map state: a hot spare is removed and a
// host-owned device is released. Devices in other states are refused.
void CControllerHardware::MakeAvailable(const DeviceAddress& address, CMOStatus& status) {
    DeviceMapEntry entry;
    hw::PhysicalDeviceRecord record;
    if (status.IsError() || !LookUpDevice(address, entry, &record, status)) {
        return;
    }
    if (IsDeviceAvailable(address)) {
        Fail(status, "Device is already available");
        return;
    }
    const char* failed = "Request to make device available has failed";
    if (!Reachable(status, failed)) {
        return;
    }
    if (entry.mapState == kMapStateHotSpare) {
        ArrayResult rc = RemoveHotSpare(Board(), record);
        // Removal results are sorted by VerifyResultToStatus, not by the conversion used for
        // creation. An undetermined outcome is reported apart from a failure, because the spare
        // may already be gone.
        hw::ResultClass outcome = hw::VerifyResultToStatus(0, rc);
        if (outcome == hw::ResultClass::kFailed) {
            Fail(status, failed);
        } else if (outcome == hw::ResultClass::kUndetermined) {
            Fail(status, "Unable to determine if request to make device available was successful");
        }
    } else if (entry.mapState == kMapStateHostOwned) {
        // Reached only in explicit JBOD mode; otherwise a host-owned device counts as available
        // and was turned away above.
        if (ReleaseHostDevice(Board(), record) != ArrayResult::kOk) {
            Fail(status, failed);
        }
    } else {
        // Members of drive groups have to be freed through their array, not here, so any remaining
        // state ends with an error and no command.
        Fail(status, "Device is not in state that can be made available");
    }
}
