// Codes, small records and list types shared by the storage model's classes: the controller,
// its boards, physical devices, drive groups and virtual disks.
//
// Codes travel on the wire as u32 numbers, so they are plain unscoped enumerations that
// convert to and from uint32_t without ceremony. Block counts are 512-byte blocks unless a
// name says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/CommandCatalogue.h"

class CMOStatus;
class CMOController;
class CMOControllerBoard;
class CMOPhyDevice;
class CMOLogDrive;
class CMODriveGroup;
class CMOAgent;
class PendingDriveGroup;

// RAID level codes.
enum RaidLevelCode : uint32_t {
    kRaid0 = 0,
    kRaid1 = 1,
    kRaid5 = 5,
    kRaid01 = 0x101,       // RAID 0 striped over RAID 1 sets
    kRaid05 = 0x105,       // RAID 0 striped over RAID 5 sets
    kRaidSingle = 0xF000,  // one device on its own (JBOD)
};

enum PhysicalDeviceState : uint32_t {
    kDeviceNoDevice = 0,
    kDeviceFailed = 1,
    kDeviceRemoved = 2,
    kDeviceAvailable = 3,
    kDeviceGood = 4,
    kDeviceSpare = 5,
    kDeviceReconstructing = 6,
    kDeviceMigrating = 7,
    kDeviceWarning = 8,
    kDeviceFormatting = 9,
    kDeviceUnknown = 10,
};

enum VirtualDiskState : uint32_t {
    kDiskFailed = 0,
    kDiskReduced = 1,
    kDiskGood = 2,
    kDiskReconstructing = 3,
    kDiskParityCheck = 4,
    kDiskInitializing = 5,
    kDiskMigrating = 6,
    kDiskUninitialized = 7,
    kDiskUnknown = 8,
};

// Peripheral type of a physical device address.
enum DeviceTypeCode : uint32_t {
    kDeviceTypeOther = 0,
    kDeviceTypeDisk = 1,
    kDeviceTypeTape = 2,
    kDeviceTypeCdRom = 3,
    kDeviceTypeNone = 4,  // the controller reports no peripheral at the address
};

enum CachePolicyCode : uint32_t {
    kWriteBack = 1,
    kWriteThrough = 2,
    kReadCacheEnabled = 4,
    kReadCacheDisabled = 5,
};

// Access level of a client towards its agent.
enum AccessLevel : uint32_t {
    kAccessNone = 0,
    kAccessViewOnly = 1,
    kAccessFull = 2,
};

// Object command ids that the model's privilege questions name (rows of model/CommandCatalogue.h).
enum MethodId : uint32_t {
    kMethodCreateConfiguration = command::kCreateConfiguration.id,
    kMethodDeleteVirtualDisks = command::kDeleteVirtualDisks.id,
    kMethodLockConfiguration = command::kLockConfiguration.id,
    kMethodUnlockConfiguration = command::kUnlockConfiguration.id,
    kMethodGetNextVirtualDiskName = command::kGetNextVirtualDiskName.id,
    kMethodClearConfiguration = command::kClearConfiguration.id,
    kMethodStartBatteryCalibration = command::kStartBatteryCalibration.id,
    kMethodTerminateRebuild = command::kTerminateRebuild.id,
    kMethodSetDeviceState = command::kSetDeviceState.id,
    kMethodRebuild = command::kRebuild.id,
    kMethodLocateDevice = command::kLocateDevice.id,
    kMethodStartParityCheck = command::kStartParityCheck.id,
    kMethodStopParityCheck = command::kStopParityCheck.id,
    kMethodSetWriteCachePolicy = command::kSetWriteCachePolicy.id,
    kMethodLocateVirtualDisk = command::kLocateVirtualDisk.id,
    kMethodSetRebuildRate = command::kSetRebuildRate.id,
};

// The allocation unit of configurable capacity, in blocks.
inline constexpr uint32_t kAllocationUnitBlocks = 2048;

// Texts every storage object reports.
inline constexpr std::string_view kNotSupportedText = "Function not supported by this class";
inline constexpr std::string_view kObjectGoneText = "Physical Device Object is no longer valid";
inline constexpr std::string_view kUnknownText = "Unknown";

// Attaches a managed-object error (category 4) with `text` to `status`, replacing any error
// it held.
void SetObjectError(CMOStatus& status, std::string_view text);

// A 64-bit figure as the u32 the protocol carries: values that do not fit become 0xFFFFFFFF.
constexpr uint32_t SaturateToU32(uint64_t value) {
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// Address of a device on the controller's channels.
struct DeviceAddress {
    uint8_t channel = 0;
    uint8_t targetId = 0;
    uint8_t lun = 0;

    friend bool operator==(const DeviceAddress&, const DeviceAddress&) = default;
};

// One RAID level the controller offers. Stripe sizes are in KB.
struct RaidCapability {
    uint32_t level = 0;
    uint32_t minDevices = 0;           // per stripe
    uint32_t maxDevices = 0;           // per stripe
    uint32_t redundantDevices = 0;     // per stripe
    uint32_t maxRaid0PlusStripes = 0;  // 0 when the level is not a RAID-0-plus level
    uint32_t minStripeSizeKb = 0;
    uint32_t maxStripeSizeKb = 0;  // 0 when the level offers no choice of stripe size
    uint32_t defaultStripeSizeKb = 0;

    friend bool operator==(const RaidCapability&, const RaidCapability&) = default;
};

using PhyDeviceList = std::vector<CMOPhyDevice*>;
using LogDriveList = std::vector<CMOLogDrive*>;
using DriveGroupList = std::vector<CMODriveGroup*>;
using ControllerBoardList = std::vector<CMOControllerBoard*>;
using StateCodeList = std::vector<uint32_t>;

// One virtual disk as the model describes it to the create-configuration command. An empty
// request (every number 0, no devices, not valid) is the answer of a failed request.
struct VirtualDiskRequest {
    uint32_t id = 0;  // id of the pending virtual disk it describes
    uint32_t level = 0;
    uint32_t sizeBlocks = 0;
    uint32_t stripeSizeBytes = 0;
    uint32_t writePolicy = 0;
    uint32_t readPolicy = 0;  // 0 = not specified
    uint32_t devicesPerStripe = 0;
    uint32_t stripeCount = 0;  // 0 for a single drive group
    uint32_t rebuildRate = 0;  // 0 = the controller's default
    PhyDeviceList devices;     // stripe after stripe; not owned
    uint32_t valid = 0;
};

// What the controller answered for one virtual disk a configuration command created.
struct ResultPair {
    uint32_t virtualDiskNumber = 0;
    uint32_t virtualDiskState = 0;

    friend bool operator==(const ResultPair&, const ResultPair&) = default;
};
using ResultPairList = std::vector<ResultPair>;
