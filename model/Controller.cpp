/*
 * Answers questions about a RAID controller from its stored fields, its boards, its channel tables
 * and its lists of devices and virtual disks. The getters are thin: board properties go through
 * ReadBoard, channel properties through ReadChannel, and device lists through FilterDevices, while
 * the rest read their value inside ReadGuarded. Errors travel in the CMOStatus argument, and a
 * helper adds its own text only when no earlier error is set. Privilege checks run from the named
 * wrappers through CheckPrivilege to CheckListedPrivilege, which looks the method up and then
 * evaluates the entry. Operations that would change the configuration only report that they are
 * not supported.
 */
#include "model/Controller.h"

#include "model/ControllerBoard.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"

namespace {

constexpr uint32_t kControllerType = 2;
// The failure values of state and host bus type are plain numbers in the return type, so a caller
// cannot recognise a failure from the number alone.
constexpr uint32_t kStateFailure = 2;
constexpr uint32_t kHostBusTypeFailure = 4;
// CreateVirtualDisk returns this together with the not-supported error.
constexpr uint32_t kCreateFailed = 8;

// The index and channel texts differ slightly from getter to getter and end up in the status, so
// merging them would change what callers are told.
constexpr std::string_view kBadIndexText = "Invalid index specified";
constexpr std::string_view kBadStateIndexText = "Invalid Index Specified";
constexpr std::string_view kBadDeviceNumberIndexText = "Invalid index";
constexpr std::string_view kChannelNotValidText = "Channel specified is not valid";
constexpr std::string_view kChannelNotValidShortText = "Channel not Valid";
constexpr std::string_view kInvalidChannelText = "Invalid channel specified";
constexpr std::string_view kTargetNotValidText = "Target specified is not valid";
constexpr std::string_view kBadLevelText = "Invalid raid level specified";
constexpr std::string_view kPrivilegeUnknownText =
    "Unable to determine if the method is privileged or not";

}  // namespace

// The mutex may be null after this; Lock, TryLock and Unlock test for that and answer false.
CMOController::CMOController(const std::string& name, CMOAgent* agent)
    : agent_(agent), accessMutex_(CMOMutex::Create(false)) {
    fields_.name = name;
}

// Delegates with an empty name, so both ways of construction share one initialisation.
CMOController::CMOController(CMOAgent* agent) : CMOController(std::string(), agent) {}

CMOController::~CMOController() = default;

// Answers this object for the general object type and for the class's own type, and null for other
// ids, so callers must test the result.
CMOObject* CMOController::CastTo(uint32_t typeId) {
    return typeId == MOTypeId::kObject || typeId == kTypeId ? this : nullptr;
}

// --- Helpers -----------------------------------------------------------------------------

template <class T>
T CMOController::ReadBoard(uint32_t index, std::string_view badIndexText, T failure,
                           T (CMOControllerBoard::*read)(CMOStatus&), CMOStatus& status) {
    // With two boards, index 1 reads the second board and index 2 sets the error text. kFirstBoard
    // skips the range check because it is a request for the first board and not a position in the
    // list.
    return ReadGuarded(status, failure, [&]() -> T {
        if (index != kFirstBoard && index >= boards_.size()) {
            SetObjectError(status, badIndexText);
        }
        // This catches the range error set just above, and also a controller without boards. In
        // the latter case kFirstBoard yields the failure value with no error set, so a good status
        // does not prove that a board answered.
        if (status.IsError() || boards_.empty()) {
            return failure;
        }
        // kFirstBoard has to be turned into 0 before it is used as a subscript. The member pointer
        // then selects which property is read, which lets one helper serve all board getters.
        return (boards_[index == kFirstBoard ? 0 : index]->*read)(status);
    });
}

uint32_t CMOController::ReadChannel(uint8_t channel, const uint32_t (&table)[kMaxChannels],
                                    std::string_view badChannelText, CMOStatus& status) {
    if (status.IsError()) {
        return 0;
    }
    // The channel must be checked before the table is read. IsValidChannel also compares with
    // kMaxChannels, the size of the table, so a larger channel count cannot lead the subscript
    // past the end.
    if (!IsValidChannel(channel, status)) {
        // The text is added only when the check itself succeeded and answered no; an error from
        // the check stays as it is.
        if (status.IsOk()) {
            SetObjectError(status, badChannelText);
        }
        return 0;
    }
    return ReadGuarded(status, 0u, [&] { return table[channel]; });
}

template <class Keep>
PhyDeviceList CMOController::FilterDevices(int channel, std::string_view badChannelText,
                                           CMOStatus& status, Keep&& keep) {
    // Walks the devices in list order and keeps those that pass the filter and, unless all
    // channels are wanted, lie on the requested one. The result holds the same device pointers as
    // the controller's list.
    return ReadGuarded(status, PhyDeviceList(), [&] {
        PhyDeviceList kept;
        if (channel != kAllChannels && !IsValidChannel(static_cast<uint8_t>(channel), status)) {
            if (status.IsOk()) {
                SetObjectError(status, badChannelText);
            }
            return kept;
        }
        for (CMOPhyDevice* device : physicalDevices_) {
            const bool passes = keep(*device, status);
            // The first device that fails to answer ends the walk, so the devices after it are
            // never asked. Callers have to check the status before relying on the list, as
            // PlanDeviceGroups does.
            if (status.IsError()) {
                break;
            }
            if (!passes) {
                continue;
            }
            // Only devices that passed the filter are asked for their channel, so a device already
            // ruled out cannot fail the call here.
            if (channel != kAllChannels) {
                const uint8_t deviceChannel = device->GetChannel(status);
                if (status.IsError()) {
                    break;
                }
                if (deviceChannel != static_cast<uint8_t>(channel)) {
                    continue;
                }
            }
            kept.push_back(device);
        }
        return kept;
    });
}

// Returns true only when it set the error itself. An earlier error is left alone so that the first
// cause survives, and the operations below ignore the result.
bool CMOController::ReportNotSupported(CMOStatus& status) {
    if (status.IsError()) {
        return false;
    }
    SetObjectError(status, kNotSupportedText);
    return true;
}

// --- Identity of the controller and of its boards ----------------------------------------

uint32_t CMOController::GetControllerType(CMOStatus&) {
    return kControllerType;
}

std::string CMOController::GetName(CMOStatus& status) {
    return ReadGuarded(status, std::string(kUnknownText), [&] { return fields_.name; });
}

// Board getters come in pairs: one takes an index, the other passes kFirstBoard for the controller
// as a whole. Both give the same failure value and text, so a new property needs the same pair.
std::string CMOController::GetBoardVendorId(uint32_t index, CMOStatus& status) {
    return ReadBoard(index, kBadIndexText, std::string(kUnknownText),
                     &CMOControllerBoard::GetVendorId, status);
}
std::string CMOController::GetVendorId(CMOStatus& status) {
    return ReadBoard(kFirstBoard, kBadIndexText, std::string(kUnknownText),
                     &CMOControllerBoard::GetVendorId, status);
}
std::string CMOController::GetBoardModel(uint32_t index, CMOStatus& status) {
    return ReadBoard(index, kBadIndexText, std::string(kUnknownText), &CMOControllerBoard::GetModel,
                     status);
}
std::string CMOController::GetModel(CMOStatus& status) {
    return ReadBoard(kFirstBoard, kBadIndexText, std::string(kUnknownText),
                     &CMOControllerBoard::GetModel, status);
}
std::string CMOController::GetBoardFirmwareRevision(uint32_t index, CMOStatus& status) {
    return ReadBoard(index, kBadIndexText, std::string(kUnknownText),
                     &CMOControllerBoard::GetFirmwareRevision, status);
}
std::string CMOController::GetFirmwareRevision(CMOStatus& status) {
    return ReadBoard(kFirstBoard, kBadIndexText, std::string(kUnknownText),
                     &CMOControllerBoard::GetFirmwareRevision, status);
}
std::string CMOController::GetBoardBiosRevision(uint32_t index, CMOStatus& status) {
    return ReadBoard(index, kBadIndexText, std::string(kUnknownText),
                     &CMOControllerBoard::GetBiosRevision, status);
}
std::string CMOController::GetBiosRevision(CMOStatus& status) {
    return ReadBoard(kFirstBoard, kBadIndexText, std::string(kUnknownText),
                     &CMOControllerBoard::GetBiosRevision, status);
}
std::string CMOController::GetBoardHardwareRevision(uint32_t index, CMOStatus& status) {
    return ReadBoard(index, kBadIndexText, std::string(kUnknownText),
                     &CMOControllerBoard::GetHardwareRevision, status);
}
std::string CMOController::GetHardwareRevision(CMOStatus& status) {
    return ReadBoard(kFirstBoard, kBadIndexText, std::string(kUnknownText),
                     &CMOControllerBoard::GetHardwareRevision, status);
}
std::string CMOController::GetBoardSerialNumber(uint32_t index, CMOStatus& status) {
    return ReadBoard(index, kBadIndexText, std::string(kUnknownText),
                     &CMOControllerBoard::GetSerialNumber, status);
}
std::string CMOController::GetSerialNumber(CMOStatus& status) {
    return ReadBoard(kFirstBoard, kBadIndexText, std::string(kUnknownText),
                     &CMOControllerBoard::GetSerialNumber, status);
}
// A failed read answers kHostBusTypeFailure instead of 0.
uint32_t CMOController::GetBoardHostBusType(uint32_t index, CMOStatus& status) {
    return ReadBoard(index, kBadIndexText, kHostBusTypeFailure, &CMOControllerBoard::GetHostBusType,
                     status);
}
uint32_t CMOController::GetHostBusType(CMOStatus& status) {
    return ReadBoard(kFirstBoard, kBadIndexText, kHostBusTypeFailure,
                     &CMOControllerBoard::GetHostBusType, status);
}
// The failure value 0 looks like an ordinary bus number, so the status decides whether the answer
// counts.
uint32_t CMOController::GetBoardPciBusNumber(uint32_t index, CMOStatus& status) {
    return ReadBoard(index, kBadIndexText, 0u, &CMOControllerBoard::GetPciBusNumber, status);
}
uint32_t CMOController::GetPciBusNumber(CMOStatus& status) {
    return ReadBoard(kFirstBoard, kBadIndexText, 0u, &CMOControllerBoard::GetPciBusNumber, status);
}
// Uses its own wording for a bad index, unlike the other PCI getters.
uint32_t CMOController::GetBoardPciDeviceNumber(uint32_t index, CMOStatus& status) {
    return ReadBoard(index, kBadDeviceNumberIndexText, 0u, &CMOControllerBoard::GetPciDeviceNumber,
                     status);
}
uint32_t CMOController::GetPciDeviceNumber(CMOStatus& status) {
    return ReadBoard(kFirstBoard, kBadDeviceNumberIndexText, 0u,
                     &CMOControllerBoard::GetPciDeviceNumber, status);
}
uint32_t CMOController::GetBoardPciTransferRate(uint32_t index, CMOStatus& status) {
    return ReadBoard(index, kBadIndexText, 0u, &CMOControllerBoard::GetPciTransferRate, status);
}
uint32_t CMOController::GetPciTransferRate(CMOStatus& status) {
    return ReadBoard(kFirstBoard, kBadIndexText, 0u, &CMOControllerBoard::GetPciTransferRate,
                     status);
}
// A bad index gives kStateFailure and the state getters' own spelling of the error text.
uint32_t CMOController::GetBoardState(uint32_t index, CMOStatus& status) {
    return ReadBoard(index, kBadStateIndexText, kStateFailure, &CMOControllerBoard::GetState,
                     status);
}
uint32_t CMOController::GetState(CMOStatus& status) {
    return ReadBoard(kFirstBoard, kBadStateIndexText, kStateFailure, &CMOControllerBoard::GetState,
                     status);
}

// --- RAID capabilities and limits --------------------------------------------------------

std::vector<RaidCapability> CMOController::GetRaidCapabilities(CMOStatus& status) {
    return ReadGuarded(status, std::vector<RaidCapability>(),
                       [&] { return fields_.raidCapabilities; });
}
std::vector<uint32_t> CMOController::GetWritePolicies(CMOStatus& status) {
    return ReadGuarded(status, std::vector<uint32_t>(), [&] { return fields_.writePolicies; });
}
std::vector<uint32_t> CMOController::GetReadPolicies(CMOStatus& status) {
    return ReadGuarded(status, std::vector<uint32_t>(), [&] { return fields_.readPolicies; });
}

// The size is saturated rather than cut, so a count too large for 32 bits would show as the
// largest value and not as a small one.
uint32_t CMOController::GetVirtualDiskCount(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return SaturateToU32(virtualDisks_.size()); });
}
uint32_t CMOController::GetMaxVirtualDisks(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.maxVirtualDisks; });
}
uint32_t CMOController::GetMaxVirtualDiskSize(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.maxVirtualDiskSize; });
}
uint32_t CMOController::GetPhysicalDeviceCount(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return SaturateToU32(physicalDevices_.size()); });
}
uint32_t CMOController::GetMaxPhysicalDevices(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return uint32_t{fields_.maxPhysicalDevices}; });
}
uint32_t CMOController::GetChannelCount(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return uint32_t{channelCount_}; });
}
uint32_t CMOController::GetMaxTargetsPerChannel(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&]() -> uint32_t {
        // Without this test a controller with no channels would cause a division by zero.
        if (channelCount_ == 0) {
            return 0;
        }
        // The division drops the remainder: 30 devices on 4 channels give 7 targets per channel.
        return static_cast<uint8_t>(fields_.maxPhysicalDevices / channelCount_);
    });
}

uint32_t CMOController::GetMaxStripeWidth(uint32_t level, CMOStatus& status) {
    return ReadGuarded(status, 0u, [&]() -> uint32_t {
        // The override comes before the level is looked at. While it is set, it also answers for
        // single-device and unknown levels, and no bad-level error is raised.
        if (fields_.stripeWidthOverride != 0) {
            return fields_.stripeWidthOverride;
        }
        switch (level) {
            case kRaid0:
                return fields_.maxStripeWidthRaid0;
            // Levels 1 and 01 share one limit, as do 5 and 05 below, so changing either field
            // affects both levels of its pair.
            case kRaid1:
            case kRaid01:
                return fields_.maxStripeWidthRaid1;
            case kRaid5:
            case kRaid05:
                return fields_.maxStripeWidthRaid5;
            case kRaidSingle:
                return 1;
            default:
                // The 0 returned here comes with an error, which sets it apart from a limit that
                // is stored as 0.
                SetObjectError(status, kBadLevelText);
                return 0;
        }
    });
}

uint32_t CMOController::GetMaxRaid0PlusStripes(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.maxRaid0PlusStripes; });
}

// Always answers 0 and reports not supported, so the number must not be read as a count.
uint32_t CMOController::GetFreeLogicalArrayCount(CMOStatus& status) {
    ReportNotSupported(status);
    return 0;
}

// Any non-zero stored value counts as true here and in the battery and alarm getters.
bool CMOController::IsPartitioningSupported(CMOStatus& status) {
    return ReadGuarded(status, false, [&] { return fields_.partitioningSupported != 0; });
}
bool CMOController::IsBatteryPresent(CMOStatus& status) {
    return ReadGuarded(status, false, [&] { return fields_.batteryPresent != 0; });
}

uint32_t CMOController::GetFeatureFlag1(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.featureFlag1; });
}
uint32_t CMOController::GetFeatureFlag2(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.featureFlag2; });
}
uint32_t CMOController::GetFeatureFlag3(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.featureFlag3; });
}
uint32_t CMOController::GetFeatureFlag4(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.featureFlag4; });
}
uint32_t CMOController::GetFeatureFlag5(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.featureFlag5; });
}

// The three channel getters differ only in the table they read and in the error text, and share
// the channel check in ReadChannel.
uint32_t CMOController::GetChannelMaxTransferRate(uint8_t channel, CMOStatus& status) {
    return ReadChannel(channel, channelMaxTransferRate_, kChannelNotValidText, status);
}
uint32_t CMOController::GetChannelBusType(uint8_t channel, CMOStatus& status) {
    return ReadChannel(channel, channelBusType_, kChannelNotValidShortText, status);
}
uint32_t CMOController::GetChannelBusWidth(uint8_t channel, CMOStatus& status) {
    return ReadChannel(channel, channelBusWidth_, kChannelNotValidShortText, status);
}

uint32_t CMOController::GetCacheSize(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.cacheSize; });
}
uint32_t CMOController::GetCacheType(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.cacheType; });
}
bool CMOController::IsAlarmEnabled(CMOStatus& status) {
    return ReadGuarded(status, false, [&] { return fields_.alarmEnabled != 0; });
}
bool CMOController::IsAlarmSounding(CMOStatus& status) {
    return ReadGuarded(status, false, [&] { return fields_.alarmSounding != 0; });
}

// Passes on the stored number without reducing it to true or false, so callers should test for
// zero rather than compare with 1.
uint32_t CMOController::IsInitialized(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.initialized; });
}
uint32_t CMOController::GetReservedValue(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.reservedValue; });
}
uint32_t CMOController::GetBatteryBackupStatus(CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] { return fields_.batteryBackupStatus; });
}

void CMOController::GetBatteryInfo(BatteryInfo& info, CMOStatus& status) {
    // On an earlier error the caller's structure is left untouched, so it must not be read without
    // checking the status first.
    if (status.IsError()) {
        return;
    }
    // The access object lives until the function returns and so spans all three copies, which
    // keeps the battery state and its two dates together.
    ControllerAccess access(this);
    info.batteryState = fields_.batteryState;
    info.initialCalibrationDate = fields_.initialCalibrationDate;
    info.suggestedReplacementDate = fields_.suggestedReplacementDate;
}

// --- Child objects -----------------------------------------------------------------------

PhyDeviceList CMOController::GetPhysicalDevices(CMOStatus& status) {
    return ReadGuarded(status, PhyDeviceList(), [&] { return physicalDevices_; });
}

// The device itself decides whether it is available; this adds the channel restriction and the
// text for a bad channel.
PhyDeviceList CMOController::GetAvailablePhysicalDevicesOnChannel(uint8_t channel,
                                                                  CMOStatus& status) {
    return FilterDevices(channel, kInvalidChannelText, status,
                         [](CMOPhyDevice& d, CMOStatus& s) { return d.IsAvailable(s); });
}
// With kAllChannels the channel check is skipped, so the error text is never used and can stay
// empty. The planners start from this list.
PhyDeviceList CMOController::GetAvailablePhysicalDevices(CMOStatus& status) {
    return FilterDevices(kAllChannels, {}, status,
                         [](CMOPhyDevice& d, CMOStatus& s) { return d.IsAvailable(s); });
}
PhyDeviceList CMOController::GetDriveGroupDevicesOnChannel(uint8_t channel, CMOStatus& status) {
    return FilterDevices(channel, kChannelNotValidText, status,
                         [](CMOPhyDevice& d, CMOStatus& s) { return d.IsInDriveGroup(s); });
}
PhyDeviceList CMOController::GetDriveGroupDevices(CMOStatus& status) {
    return FilterDevices(kAllChannels, {}, status,
                         [](CMOPhyDevice& d, CMOStatus& s) { return d.IsInDriveGroup(s); });
}
PhyDeviceList CMOController::GetHotSpareDevicesOnChannel(uint8_t channel, CMOStatus& status) {
    return FilterDevices(channel, kChannelNotValidText, status,
                         [](CMOPhyDevice& d, CMOStatus& s) { return d.IsHotSpare(s); });
}
// The drive group and hot spare lists use the same walk as the available devices and differ only
// in the question put to each device.
PhyDeviceList CMOController::GetHotSpareDevices(CMOStatus& status) {
    return FilterDevices(kAllChannels, {}, status,
                         [](CMOPhyDevice& d, CMOStatus& s) { return d.IsHotSpare(s); });
}

LogDriveList CMOController::GetVirtualDisks(CMOStatus& status) {
    return ReadGuarded(status, LogDriveList(), [&] { return virtualDisks_; });
}

CMOPhyDevice* CMOController::FindPhysicalDevice(uint8_t channel, uint8_t targetId, uint8_t lun,
                                                CMOStatus& status) {
    return ReadGuarded(status, static_cast<CMOPhyDevice*>(nullptr), [&]() -> CMOPhyDevice* {
        // An impossible channel or target is an error, while a valid address with no device behind
        // it is not. The channel is checked first, so its text is reported when both are wrong.
        // The LUN has no range check and simply fails to match.
        if (!IsValidChannel(channel, status)) {
            if (status.IsOk()) {
                SetObjectError(status, kChannelNotValidText);
            }
            return nullptr;
        }
        if (!IsValidTarget(targetId, status)) {
            if (status.IsOk()) {
                SetObjectError(status, kTargetNotValidText);
            }
            return nullptr;
        }
        const DeviceAddress wanted{channel, targetId, lun};
        for (CMOPhyDevice* device : physicalDevices_) {
            const DeviceAddress address = device->GetAddress(status);
            // A device that cannot give its address ends the search, since it might have been the
            // one wanted.
            if (status.IsError()) {
                return nullptr;
            }
            if (address == wanted) {
                return device;
            }
        }
        // Null with a good status means that no listed device has this address.
        return nullptr;
    });
}

CMOLogDrive* CMOController::FindVirtualDisk(uint32_t number, CMOStatus& status) {
    return ReadGuarded(status, static_cast<CMOLogDrive*>(nullptr), [&]() -> CMOLogDrive* {
        for (CMOLogDrive* disk : virtualDisks_) {
            const uint32_t diskNumber = disk->GetNumber(status);
            // As in FindPhysicalDevice, one failing entry ends the search. Null therefore means
            // either an error or an unknown number, and the status tells which.
            if (status.IsError()) {
                return nullptr;
            }
            if (diskNumber == number) {
                return disk;
            }
        }
        return nullptr;
    });
}

// Both bounds matter: the channel count says what the controller has, and kMaxChannels what the
// channel tables can hold. With four channels, 0 to 3 are valid.
bool CMOController::IsValidChannel(uint8_t channel, CMOStatus& status) {
    return ReadGuarded(status, false,
                       [&] { return channel < channelCount_ && channel < kMaxChannels; });
}

// The bound is the device limit of the whole controller, not the share that
// GetMaxTargetsPerChannel computes. With a limit of 60, targets 0 to 59 pass on every channel.
bool CMOController::IsValidTarget(uint8_t targetId, CMOStatus& status) {
    return ReadGuarded(status, false, [&] { return targetId < fields_.maxPhysicalDevices; });
}

// --- Privileges, access and the lock -----------------------------------------------------

bool CMOController::IsLockHeld() {
    return false;
}
// CheckListedPrivilege hands this level to EvaluatePrivilege, so it takes part in each check made
// outside the password mode.
uint32_t CMOController::GetAccessLevel() {
    return kAccessNone;
}
// While this answers false, a password-mode check cannot answer true, whatever the method's entry
// says.
bool CMOController::IsPasswordEnabled() {
    return false;
}
bool CMOController::IsConfigurationChangeAllowed() {
    return fields_.configurationChangesAllowed != 0;
}

// False covers both a missing mutex and a failed lock. Callers should call Unlock only after a
// true answer.
bool CMOController::Lock() {
    return accessMutex_ != nullptr && accessMutex_->Lock();
}
bool CMOController::TryLock() {
    return accessMutex_ != nullptr && accessMutex_->TryLock();
}
bool CMOController::Unlock() {
    return accessMutex_ != nullptr && accessMutex_->Unlock();
}

bool FindListedPrivilege(CMOController* controller, const MethodPrivilegeList& list,
                         uint32_t methodId, uint32_t& privilege, uint32_t& passwordRequired) {
    // The access object is created before the lookup and outlives the reading of the result, so
    // the list is searched and its entry copied under one access.
    ControllerAccess access(controller);
    const PrivilegeLookup lookup = LookUpMethodPrivilege(list, methodId);
    // Both outputs keep their old values when the method is not listed, so callers have to
    // initialise them or test the result.
    if (lookup.found) {
        privilege = lookup.privilege;
        passwordRequired = lookup.passwordRequired;
    }
    return lookup.found;
}

// Answers one of two questions, depending on the mode: whether the method needs a password, or
// whether it may be called at the current access level. The list is a parameter, so the check is
// not tied to the controller's own list.
bool CheckListedPrivilege(CMOController& controller, const MethodPrivilegeList& list,
                          uint32_t methodId, uint32_t mode, std::string_view missingText,
                          CMOStatus& status) {
    if (status.IsError()) {
        return false;
    }
    uint32_t privilege = 0;
    uint32_t passwordRequired = 0;
    const bool found =
        FindListedPrivilege(&controller, list, methodId, privilege, passwordRequired);
    if (mode == kPrivilegeModeNeedsPassword) {
        // Only the password mode treats a missing entry as an error. In the other mode an unlisted
        // method is refused without touching the status.
        if (!found) {
            SetObjectError(status, missingText);
            return false;
        }
        // A password is needed only if the entry asks for one and passwords are enabled on the
        // controller.
        return passwordRequired != 0 && controller.IsPasswordEnabled();
    }
    // The && keeps an unlisted method from being evaluated with the initial privilege of 0, which
    // is not a real entry.
    return found && controller.EvaluatePrivilege(methodId, privilege,
                                                 controller.GetAccessLevel()) == kPrivilegeAllowed;
}

bool CMOController::FindMethodPrivilege(uint32_t methodId, uint32_t& privilege,
                                        uint32_t& passwordRequired) {
    return FindListedPrivilege(this, fields_.privileges, methodId, privilege, passwordRequired);
}

// The method id is ignored here; the entry's privilege, the access level and whether configuration
// changes are allowed decide the answer.
uint32_t CMOController::EvaluatePrivilege(uint32_t, uint32_t privilege, uint32_t accessLevel) {
    return EvaluatePrivilegeRule(privilege, accessLevel, IsConfigurationChangeAllowed());
}

// The text passed on is used only in password mode, when the method has no entry.
bool CMOController::CheckPrivilege(uint32_t methodId, uint32_t mode, CMOStatus& status) {
    return CheckListedPrivilege(*this, fields_.privileges, methodId, mode, kPrivilegeUnknownText,
                                status);
}

// Each of these wrappers ties one method id to CheckPrivilege. They take the status first and the
// mode second, the reverse of CheckPrivilege, so the arguments must be swapped when a wrapper is
// added.
bool CMOController::CheckPrivilegeCreateConfiguration(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodCreateConfiguration, mode, status);
}
bool CMOController::CheckPrivilegeDeleteVirtualDisks(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodDeleteVirtualDisks, mode, status);
}
bool CMOController::CheckPrivilegeLockConfiguration(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodLockConfiguration, mode, status);
}
bool CMOController::CheckPrivilegeUnlockConfiguration(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodUnlockConfiguration, mode, status);
}
bool CMOController::CheckPrivilegeClearConfiguration(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodClearConfiguration, mode, status);
}
bool CMOController::CheckPrivilegeGetNextVirtualDiskName(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodGetNextVirtualDiskName, mode, status);
}
bool CMOController::CheckPrivilegeStartBatteryCalibration(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodStartBatteryCalibration, mode, status);
}

// --- Events, agent and self --------------------------------------------------------------

bool CMOController::TestAndClearEventFlag(CMOStatus& status) {
    return ReadGuarded(status, false, [&] {
        // Several waiting events collapse into one true answer: with a count of 3 the first call
        // returns true and the next returns false. Testing and resetting happen inside the same
        // guarded call, so the count is not left standing after it has been reported.
        if (pendingEventCount_ == 0) {
            return false;
        }
        pendingEventCount_ = 0;
        return true;
    });
}

// Hands out the pointer given to the constructor, without looking at the status.
CMOAgent* CMOController::GetAgent(CMOStatus&) {
    return agent_;
}
CMOController* CMOController::GetController(CMOStatus&) {
    return this;
}

// --- Operations only a subclass implements -----------------------------------------------

bool CMOController::IsPendingConfigurationValid(CMOStatus& status) {
    ReportNotSupported(status);
    return false;
}

uint32_t CMOController::CreateVirtualDisk(const PhyDeviceList&, uint32_t, uint32_t, uint32_t,
                                          CMOStatus& status, uint32_t, uint32_t, uint32_t,
                                          uint32_t) {
    ReportNotSupported(status);
    return kCreateFailed;
}

void CMOController::DeleteVirtualDisk(CMOLogDrive*, CMOStatus& status) {
    ReportNotSupported(status);
}

// Returns a default request beside the error, so its contents must not be used as an accepted
// disk.
VirtualDiskRequest CMOController::AddPendingVirtualDisk(const PhyDeviceList&, uint32_t, uint32_t,
                                                        uint32_t, CMOStatus& status, uint32_t,
                                                        uint32_t, uint32_t, uint32_t) {
    ReportNotSupported(status);
    return {};
}

std::vector<VirtualDiskRequest> CMOController::GetPendingVirtualDisks(CMOStatus& status, uint32_t) {
    ReportNotSupported(status);
    return {};
}

bool CMOController::DeletePendingVirtualDisk(uint32_t, CMOStatus& status) {
    ReportNotSupported(status);
    return false;
}

void CMOController::ClearPendingConfiguration(CMOStatus& status) {
    ReportNotSupported(status);
}

// The empty result list means that nothing was attempted, not that every disk was committed; only
// the status shows the difference.
ResultPairList CMOController::CommitPendingConfiguration(CMOStatus& status) {
    ReportNotSupported(status);
    return {};
}

// There is no status argument, so null simply says that the device belongs to no pending group.
PendingDriveGroup* CMOController::FindPendingDriveGroup(CMOPhyDevice*) {
    return nullptr;
}

// The 0 accompanies the not-supported error and does not stand for a lock that was taken.
uint32_t CMOController::LockConfiguration(CMOStatus& status) {
    ReportNotSupported(status);
    return 0;
}

void CMOController::UnlockConfiguration(CMOStatus& status) {
    ReportNotSupported(status);
}

bool CMOController::IsAgentShuttingDown(CMOStatus& status) {
    ReportNotSupported(status);
    return false;
}

// The message string is left unchanged, so callers must not read it after a false answer.
bool CMOController::GetNextAgentMessage(std::string&, CMOStatus& status) {
    ReportNotSupported(status);
    return false;
}

// Without a status argument there is no way to report a refusal, so the request has no effect and
// the caller is not told.
void CMOController::SetAgentMessagesEnabled(bool) {}
