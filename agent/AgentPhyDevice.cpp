/*
 * Mirrors one physical drive of a controller as an object of the agent and carries out commands on
 * it. The drive is addressed by channel, target id and LUN: construction reads its facts from the
 * hardware into fields_, and Refresh later compares them with the hardware and answers 1 when
 * something changed. SetState, Rebuild and TerminateRebuild send their command to the hardware but
 * leave fields_.state alone, so the new state shows only after a refresh. The LED methods share
 * ledState_ and fields_.locateActive, which let a locate be undone later, at the latest when the
 * object is retired or destroyed. Failures travel in the CMOStatus argument.
 */
#include "agent/AgentPhyDevice.h"

#include <string_view>

#include "agent/AgentChildHost.h"
#include "agent/ChildMarks.h"
#include "framework/MOStatus.h"
#include "hardware/ControllerHardware.h"
#include "model/CommandCatalogue.h"
#include "model/Controller.h"
#include "model/LogDrive.h"

namespace {

// Values of the hardware's device status table.
constexpr uint32_t kStatusGood = 0;
constexpr uint32_t kStatusFailed = 3;
constexpr uint32_t kStatusRebuilding = 4;
constexpr uint32_t kStatusWarning = 5;
constexpr uint32_t kStatusFormatting = 8;
// Read as good just like status 0, but not written here: MakeGood sends kStatusGood.
constexpr uint32_t kStatusGoodWhole = 0x14;

// LED states the hardware reports: off, on, or in use by another operation.
constexpr uint8_t kLedOn = 1;
// IsLedBusy looks for exactly this value, while Locate turns away anything above kLedOn.
constexpr uint8_t kLedBusy = 2;

constexpr std::string_view kNotOnControllerText =
    "Specified Device does not exist on this controller";
constexpr std::string_view kNotPresentText = "Physical Device is not present";
constexpr std::string_view kCannotChangeText =
    "Physical Device is in a state that cannot be changed at the moment.";
constexpr std::string_view kUnexpectedText = "Unexpected error encountered";
constexpr std::string_view kFailedToSpareText =
    "A failed device is not allowed to be made a hot spare";
constexpr std::string_view kInvalidStateText = "Physical Device state specified is invalid";
constexpr std::string_view kNotFailedText = "Device is not Failed";
constexpr std::string_view kNotRebuildableText =
    "Device is not a Hot spare or part of a virtual disk. A rebuild cannot occur on this device";
constexpr std::string_view kNotRebuildingText = "Device is not rebuilding";
constexpr std::string_view kNoConfigurationText = "Device is not part of a configuration??";
constexpr std::string_view kNoVirtualDiskText =
    "Could not find virtual disk this device was part of";
constexpr std::string_view kDiskLocateStartText =
    "Locate operation on this physical device cannot be started. Virtual disk associated with "
    "this device is executing a locate operation";
constexpr std::string_view kDiskLocateStopText =
    "Locate operation on this physical device cannot be stopped. Virtual disk associated with "
    "this device is executing a locate operation.";
constexpr std::string_view kAlreadyLocatingText = "A locate is already active on this device";
constexpr std::string_view kLedUnknownText =
    "Unable to determine the current state of the LED on the KRV";
constexpr std::string_view kLedUnknownLocateText =
    "Unable to determine the current state of the LED on the KRV, a locate operation is not "
    "possible";
constexpr std::string_view kLedInUseText =
    "The LED on the KRV is being used for some operation.  A locate can't occur on this device "
    "currently";
constexpr std::string_view kNotLocatingText = "A locate operation is not active on this device";

}  // namespace

// The order of the tests decides. Absence comes first, then the free and hot spare roles, and the
// status table is consulted last. A missing hot spare is therefore kDeviceRemoved, a missing
// device with no role is kDeviceNoDevice, a free device with status 3 is kDeviceFailed and with
// status 4 still kDeviceAvailable. A hot spare that is present reads kDeviceSpare whatever its
// status. Statuses outside the table give kDeviceUnknown.
uint32_t DeviceStateFromFacts(const DeviceStateFacts& facts) {
    if (facts.missing || !facts.present) {
        return facts.driveGroupMember || facts.hotSpare ? kDeviceRemoved : kDeviceNoDevice;
    }
    if (facts.available) {
        return facts.deviceStatus == kStatusFailed ? kDeviceFailed : kDeviceAvailable;
    }
    if (facts.hotSpare) {
        return kDeviceSpare;
    }
    switch (facts.deviceStatus) {
        case kStatusGood:
        case kStatusGoodWhole:
            return kDeviceGood;
        case kStatusFailed:
            return kDeviceFailed;
        case kStatusRebuilding:
            return kDeviceReconstructing;
        case kStatusWarning:
            return kDeviceWarning;
        case kStatusFormatting:
            return kDeviceFormatting;
        default:
            return kDeviceUnknown;
    }
}

// The cases are the SCSI peripheral device type codes for disk, tape and CD-ROM; the remaining
// codes share kDeviceTypeOther.
uint32_t DeviceTypeFromPeripheralType(uint32_t peripheralType) {
    switch (peripheralType) {
        case 0:
            return kDeviceTypeDisk;
        case 1:
            return kDeviceTypeTape;
        case 5:
            return kDeviceTypeCdRom;
        default:
            return kDeviceTypeOther;
    }
}

// Gives a code, not a width: 16 bits become 2, and a width outside the three cases, 0 included,
// becomes 0.
uint32_t BusWidthCodeFromBits(uint32_t bits) {
    switch (bits) {
        case 8:
            return 1;
        case 16:
            return 2;
        case 32:
            return 3;
        default:
            return 0;
    }
}

// Privileges are granted only if the first read succeeded. A missing device that still belongs to
// a drive group or is a hot spare counts as success: it gets its privileges with the state
// kDeviceRemoved. The hardware must outlive this object, because the destructor may still send it
// an LED command.
CMOAgentPhyDevice::CMOAgentPhyDevice(CControllerHardware* hardware, uint8_t channel,
                                     uint8_t targetId, uint8_t lun, CMOObject* owner,
                                     CAgentChildHost* controller, CMOStatus& status)
    : CMOPhyDevice(owner, controller->AsController()), host_(controller) {
    UpdateFromHardware(hardware, channel, targetId, lun, status);
    if (status.IsOk()) {
        fields_.privileges = DefaultPrivileges(kPhyDeviceCommands);
    }
}

CMOAgentPhyDevice::~CMOAgentPhyDevice() {
    EndOwnLocate();
    fields_.privileges.clear();
}

// Puts the LED back only if this object's own locate is running. The flag is cleared even when the
// restore fails, so a destructor that runs after Retire sends nothing a second time. The pointer
// test is needed because UpdateFromHardware returns before storing the hardware when it is handed
// a failed status.
void CMOAgentPhyDevice::EndOwnLocate() {
    if (fields_.locateActive && hardware_ != nullptr) {
        CMOStatus dropped;
        hardware_->RestoreLed(Address(), ledState_, dropped);
    }
    fields_.locateActive = false;
}

void CMOAgentPhyDevice::Retire() {
    EndOwnLocate();
    SetValid(false);
}

CMOObject* CMOAgentPhyDevice::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOPhyDevice::CastTo(typeId);
}

hw::DeviceAddress CMOAgentPhyDevice::Address() const {
    return hw::DeviceAddress{fields_.channel, fields_.targetId, fields_.lun};
}

// The address must be stored before the read, since ReadFromHardware builds its own from fields_.
// The drive group link is dropped by this path.
void CMOAgentPhyDevice::UpdateFromHardware(CControllerHardware* hardware, uint8_t channel,
                                           uint8_t targetId, uint8_t lun, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    hardware_ = hardware;
    fields_.channel = channel;
    fields_.targetId = targetId;
    fields_.lun = lun;
    ReadFromHardware(false, status);
}

// Reads the whole device. `keepDriveGroup` is true only for the call from Refresh, where a device
// was replaced at the same address; otherwise driveGroup_ is reset and has to be set again through
// SetDriveGroup.
void CMOAgentPhyDevice::ReadFromHardware(bool keepDriveGroup, CMOStatus& status) {
    refreshTime_ = CMODateTime::Now();
    if (!keepDriveGroup) {
        driveGroup_ = nullptr;
    }
    const hw::DeviceAddress address = Address();
    // A drive that is gone but still has a role stays in the model as removed. This is no error,
    // and the details read earlier are kept because there is no device to ask. Without a role, the
    // absence is an error below.
    if (hardware_->IsDeviceMissing(address) &&
        (hardware_->IsDriveGroupMember(address) || hardware_->IsHotSpare(address))) {
        fields_.state = kDeviceRemoved;
        return;
    }
    if (!hardware_->IsDevicePresent(address)) {
        SetObjectError(status, kNotOnControllerText);
        return;
    }
    // A device just read starts with no locate, neither its own nor one of its virtual disk.
    fields_.locateActive = false;
    virtualDiskLocate_ = false;

    fields_.deviceType = DeviceTypeFromPeripheralType(hardware_->GetDeviceType(address));
    fields_.capacity = SaturateToU32(hardware_->GetDeviceCapacity(address));
    fields_.blockSize = hardware_->GetDeviceBlockSize(address);
    fields_.serialNumber = hardware_->GetDeviceSerialNumber(address);
    fields_.vendorId = hardware_->GetDeviceVendor(address);
    fields_.productId = hardware_->GetDeviceProduct(address);
    fields_.firmwareRevision = hardware_->GetDeviceRevision(address);
    fields_.relativeAddressing = hardware_->SupportsRelativeAddressing(address);
    fields_.wide32 = hardware_->SupportsWide32(address);
    fields_.wide16 = hardware_->SupportsWide16(address);
    fields_.synchronous = hardware_->SupportsSynchronous(address);
    fields_.linkedCommands = hardware_->SupportsLinkedCommands(address);
    fields_.commandQueuing = hardware_->SupportsCommandQueuing(address);
    fields_.softReset = hardware_->SupportsSoftReset(address);
    fields_.ansiVersion = hardware_->GetDeviceScsiVersion(address);
    fields_.removable = hardware_->GetDeviceInquiryByte1(address) != 0;
    fields_.auxiliaryText.clear();

    fields_.configurableCapacity = SaturateToU32(hardware_->GetDeviceConfigurableCapacity(address));
    fields_.state = MapDeviceState();
    fields_.transferRate = hardware_->GetDeviceTransferValue(address);
    fields_.busWidth = BusWidthCodeFromBits(hardware_->GetDeviceBusWidth(address));

    // built_ makes the next Refresh report a change even if no value differs, unless the mark is
    // cleared before that.
    driveGroupChanged_ = false;
    changed_ = true;
    built_ = true;
}

// Collects the facts in one place, so that Refresh can judge both presence and state from the same
// reading instead of asking the hardware twice.
DeviceStateFacts CMOAgentPhyDevice::ReadStateFacts() {
    const hw::DeviceAddress address = Address();
    DeviceStateFacts facts;
    facts.missing = hardware_->IsDeviceMissing(address);
    facts.present = hardware_->IsDevicePresent(address);
    facts.driveGroupMember = hardware_->IsDriveGroupMember(address);
    facts.hotSpare = hardware_->IsHotSpare(address);
    facts.available = hardware_->IsDeviceAvailable(address);
    facts.deviceStatus = hardware_->GetDeviceStatus(address);
    return facts;
}

uint32_t CMOAgentPhyDevice::MapDeviceState() {
    return DeviceStateFromFacts(ReadStateFacts());
}

// Answers 1 if the object changed since the last refresh, else 0; an error also gives 0 on the
// early paths, so the status has to be looked at too.
uint32_t CMOAgentPhyDevice::Refresh(CMOStatus& status) {
    if (status.IsError()) {
        return 0;
    }
    refreshTime_ = CMODateTime::Now();
    // The mark is used up before any early return, so it counts for one refresh only. For a newly
    // built, unchanged device the first call gives 1 through `first` and the second gives 0.
    const bool first = built_;
    built_ = false;

    const DeviceStateFacts facts = ReadStateFacts();
    // The device is gone and nothing refers to it by role, so the object turns invalid. That is
    // reported once: the first such refresh gives 1, later ones 0.
    if ((!facts.present || facts.missing) && !facts.hotSpare && !facts.driveGroupMember) {
        if (!IsValid()) {
            return 0;
        }
        SetValid(false);
        return 1;
    }
    changed_ = false;
    const uint32_t newState = DeviceStateFromFacts(facts);
    if (newState == kDeviceNoDevice) {
        SetObjectError(status, kNotPresentText);
        return 0;
    }
    // For a removed drive only the state is compared; the hardware is not asked for capacity or
    // speed, and the last known values stay.
    if (newState == kDeviceRemoved) {
        return StoreIfChanged(fields_.state, newState) ? 1 : 0;
    }
    const hw::DeviceAddress address = Address();
    // The capacity has to pass through SaturateToU32 here as it did when it was stored. Comparing
    // the unconverted value could make a very large device look replaced at every refresh.
    if (hardware_->IsDeviceChanged(address) ||
        SaturateToU32(hardware_->GetDeviceCapacity(address)) != fields_.capacity ||
        hardware_->GetDeviceBlockSize(address) != fields_.blockSize) {
        // Another device at a known address: read it whole, but it stays in its drive group,
        // whose own refresh sees the same address and keeps it.
        ReadFromHardware(true, status);
        // ReadFromHardware has just set built_, but this call already reports the change; left
        // set, it would make the next refresh report it again.
        built_ = false;
        changed_ = true;
        return 1;
    }
    // The |= form runs every store. Chaining the calls with || would stop at the first difference
    // and leave the later fields stale.
    changed_ |= StoreIfChanged(fields_.state, newState);
    changed_ |= StoreIfChanged(fields_.configurableCapacity,
                               SaturateToU32(hardware_->GetDeviceConfigurableCapacity(address)));
    changed_ |= StoreIfChanged(fields_.transferRate,
                               static_cast<uint32_t>(hardware_->GetDeviceTransferValue(address)));
    changed_ |= StoreIfChanged(fields_.busWidth,
                               BusWidthCodeFromBits(hardware_->GetDeviceBusWidth(address)));
    // SetDriveGroup only leaves a mark; the move to another group is reported here, once.
    if (driveGroupChanged_) {
        driveGroupChanged_ = false;
        changed_ = true;
    }
    changed_ |= first;
    return changed_ ? 1 : 0;
}

// Returns the state reached, the current state if the change was refused or failed, or
// kDeviceUnknown if the object is unusable or the configuration lock check failed. The value is
// the caller's only immediate news, as fields_.state is not updated here.
uint32_t CMOAgentPhyDevice::SetState(uint32_t newState, CMOStatus& status) {
    if (Unusable(*this, status)) {
        return kDeviceUnknown;
    }
    // Checked before the hardware is touched, here and in both rebuild commands. The LED methods
    // change no configuration and do not check it.
    host_->CheckConfigLock(status);
    if (status.IsError()) {
        return kDeviceUnknown;
    }
    // Read live from the hardware, not taken from fields_.state, which may be as old as the last
    // refresh. A drive that is rebuilding, formatting, removed or unknown is turned away below.
    const uint32_t current = MapDeviceState();
    switch (current) {
        case kDeviceFailed:
        case kDeviceAvailable:
        case kDeviceGood:
        case kDeviceSpare:
        case kDeviceWarning:
            break;
        default:
            SetObjectError(status, kCannotChangeText);
            return current;
    }
    const hw::DeviceAddress address = Address();
    uint32_t reached = newState;
    bool configurationChanged = false;
    switch (newState) {
        case kDeviceFailed:
            hardware_->ChangeDeviceState(address, kStatusFailed, status);
            break;
        case kDeviceAvailable:
            // Both tests are needed, because a free device with status 3 reads as failed. Asking
            // for available then returns kDeviceGood and sends no configuration notice, while a
            // failed device that is not free goes through MakeAvailable and does send one.
            if (current == kDeviceFailed && hardware_->IsDeviceAvailable(address)) {
                // The controller already holds the device free: bringing it back makes it good.
                MakeGood(status);
                reached = kDeviceGood;
            } else {
                hardware_->MakeAvailable(address, status);
                configurationChanged = true;
            }
            break;
        case kDeviceGood:
            MakeGood(status);
            break;
        case kDeviceSpare:
            if (current == kDeviceFailed) {
                SetObjectError(status, kFailedToSpareText);
                return current;
            }
            hardware_->MakeHotSpare(address, status);
            configurationChanged = true;
            break;
        default:
            SetObjectError(status, kInvalidStateText);
            break;
    }
    if (status.IsError()) {
        return current;
    }
    if (configurationChanged) {
        CMOStatus notice;  // the change itself succeeded; a failed notice changes nothing
        host_->NotifyConfigurationChange(notice);
    }
    return reached;
}

// Marks the device good and, where that change forces an initialize, starts a build of its virtual
// disk. The disk number is looked up first, so if the lookup fails or finds no disk, the device
// state has not been touched.
void CMOAgentPhyDevice::MakeGood(CMOStatus& status) {
    const bool forcesBuild = StateChangeForcesInitialize(kDeviceGood, status);
    if (status.IsError()) {
        return;
    }
    uint32_t diskNumber = 0;
    if (forcesBuild) {
        const LogDriveList disks = GetVirtualDisks(status);
        if (status.IsError()) {
            return;
        }
        if (disks.empty()) {
            SetObjectError(status, kUnexpectedText);
            return;
        }
        diskNumber = disks.front()->GetNumber(status);
        if (status.IsError()) {
            return;
        }
    }
    // The build may start only once the device has been accepted as good. An error from StartBuild
    // arrives after the state change has been made.
    hardware_->ChangeDeviceState(Address(), kStatusGood, status);
    if (status.IsOk() && forcesBuild) {
        hardware_->StartBuild(diskNumber, status);
    }
}

uint32_t CMOAgentPhyDevice::Rebuild(CMOStatus& status) {
    if (Unusable(*this, status)) {
        return 0;
    }
    host_->CheckConfigLock(status);
    if (status.IsError()) {
        return 0;
    }
    // Tests the state of the last refresh, unlike SetState, which asks the hardware.
    if (fields_.state != kDeviceFailed) {
        SetObjectError(status, kNotFailedText);
        return 0;
    }
    const hw::DeviceAddress address = Address();
    // A rebuild needs the other drives of a redundant group to take the data from, so a device
    // outside any group and a JBOD are refused.
    if (!hardware_->IsDriveGroupMember(address) || hardware_->IsJbod(address)) {
        SetObjectError(status, kNotRebuildableText);
        return 0;
    }
    // Writing the rebuilding status is what starts the rebuild. TerminateRebuild accepts the
    // device only after a refresh has read that status back as kDeviceReconstructing.
    hardware_->ChangeDeviceState(address, kStatusRebuilding, status);
    return status.IsOk() ? 1 : 0;
}

uint32_t CMOAgentPhyDevice::TerminateRebuild(CMOStatus& status) {
    if (Unusable(*this, status)) {
        return 0;
    }
    host_->CheckConfigLock(status);
    if (status.IsError()) {
        return 0;
    }
    if (fields_.state != kDeviceReconstructing) {
        SetObjectError(status, kNotRebuildingText);
        return 0;
    }
    // The hardware aborts operations by array, not by device, so the way leads from the device to
    // its group and on to the group's first array. Group 0 means the device is in none.
    const uint32_t group = hardware_->FindDriveGroupOfDevice(Address());
    if (group == 0) {
        SetObjectError(status, kNoConfigurationText);
        return 0;
    }
    const auto arrays = hardware_->GetDriveGroupArrays(group);
    if (arrays.empty()) {
        SetObjectError(status, kNoVirtualDiskText);
        return 0;
    }
    hardware_->AbortOperation(arrays.front(), status);
    return status.IsOk() ? 1 : 0;
}

// Only 1 starts a locate; any other value stops it. While the virtual disk of the device is being
// located, both are refused, since that locate uses the same LED.
uint32_t CMOAgentPhyDevice::Locate(uint32_t on, CMOStatus& status) {
    if (Unusable(*this, status)) {
        return 0;
    }
    const bool start = on == 1;
    if (virtualDiskLocate_) {
        SetObjectError(status, start ? kDiskLocateStartText : kDiskLocateStopText);
        return 0;
    }
    const hw::DeviceAddress address = Address();
    if (!start) {
        if (!fields_.locateActive) {
            SetObjectError(status, kNotLocatingText);
            return 0;
        }
        // If the restore fails, locateActive stays set, so the stop can be tried again and the
        // destructor still tries to put the LED back.
        const bool restored = hardware_->RestoreLed(address, ledState_, status);
        if (restored) {
            fields_.locateActive = false;
        }
        return restored ? 1 : 0;
    }
    if (fields_.locateActive) {
        SetObjectError(status, kAlreadyLocatingText);
        return 0;
    }
    // This call also records the LED's earlier state in ledState_, which a later stop, Retire or
    // the destructor needs to put it back.
    const bool probed = hardware_->FlashAmberLed(address, ledState_, status);
    if (status.IsError() || !probed) {
        SetObjectError(status, kLedUnknownLocateText);
        return 0;
    }
    // Off (0) and on (1) may be taken over; 2 means another operation is using the LED.
    if (ledState_ > kLedOn) {
        SetObjectError(status, kLedInUseText);
        return 0;
    }
    fields_.locateActive = hardware_->FlashAmberLedDirect(address, status);
    if (!fields_.locateActive) {
        // The probe above started the LED flashing: put it back as it was.
        CMOStatus dropped;
        hardware_->RestoreLed(address, ledState_, dropped);
    }
    return fields_.locateActive ? 1 : 0;
}

// Asking is not free of effects: it uses the same probe as Locate, which starts the LED flashing.
// The earlier state is handed out in `ledState` so that the caller can pass it to RestoreLed. A
// result of 0 means not busy only if the status is good.
uint32_t CMOAgentPhyDevice::IsLedBusy(uint8_t& ledState, CMOStatus& status) {
    if (Unusable(*this, status)) {
        return 0;
    }
    hardware_->FlashAmberLed(Address(), ledState, status);
    if (status.IsError()) {
        SetObjectError(status, kLedUnknownText);
        return 0;
    }
    return ledState == kLedBusy ? 1 : 0;
}

// Uses the state the caller kept from IsLedBusy, not ledState_, and leaves a locate's own record
// as it is.
void CMOAgentPhyDevice::RestoreLed(uint8_t ledState, CMOStatus& status) {
    if (Unusable(*this, status)) {
        return;
    }
    hardware_->RestoreLed(Address(), ledState, status);
}

// The mark is set even when the same group is given again, so the next refresh of a present device
// reports a change either way.
void CMOAgentPhyDevice::SetDriveGroup(CMODriveGroup* driveGroup) {
    CMOPhyDevice::SetDriveGroup(driveGroup);
    driveGroupChanged_ = true;
}

// Works on the same mark that Refresh uses up, so whichever of the two runs first after a full
// read sees it.
uint32_t CMOAgentPhyDevice::TakeBuiltMark() {
    return TakeMark(built_);
}
