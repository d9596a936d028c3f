// The records the controller hardware object keeps and hands out, all in namespace hw. The board
// records it shares with the page layer (ArrayRecord, PhysicalDeviceRecord, DeviceMapEntry) are
// named here too, so that a caller can write hw:: for every one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/ArrayRecord.h"
#include "hardware/DeviceAddress.h"
#include "hardware/DeviceMap.h"
#include "hardware/PhysicalDeviceRecord.h"

namespace hw {

using ::ArrayComponent;
using ::ArrayRecord;
using ::DeviceMapEntry;
using ::PhysicalDeviceRecord;

inline constexpr uint8_t kDeviceTypeDisk = ::kPeripheralTypeDisk;

// The disks of one array (or of one member array of an array over arrays), by which the agent
// shows free and used space.
struct DriveGroupRecord {
    uint32_t id = 0;  // 1 and up; kept while the array keeps its tag
    // Blocks: the array's capacity per data member times its members. 64 bits; whoever puts it
    // on the wire saturates it.
    uint64_t capacity = 0;
    std::vector<ArrayComponent> members;
    uint32_t arrayTag = 0;  // the tag of the array the group was built from
};

// What a later reading found at the address of a device that was there before.
struct DeviceChangeRecord {
    uint8_t channel = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint32_t replaced = 0;  // 1: another device now answers there; 0: the same device
};

// BatteryInfo::stateCode values besides the board's codes 1-9.
inline constexpr uint32_t kBatteryNone = 0;
inline constexpr uint32_t kBatteryUnknownCode = 0x100;
inline constexpr uint32_t kBatteryExpired = 0x101;

// BatteryInfo::flags
inline constexpr uint32_t kBatteryWriteThroughOn = 1u << 0;
inline constexpr uint32_t kBatteryPredictiveFailureOn = 1u << 1;

// The write cache's battery as the battery page and the controller's clock give it.
struct BatteryInfo {
    uint32_t stateCode = kBatteryNone;
    uint32_t flags = 0;
    uint16_t holdUpValue = 0;
    uint16_t writeThroughThreshold = 0;  // minutes
    std::string installDate;             // "%d-%b-%Y"; empty when the board gives no install time
    std::string expiryDate;              // install time + 3 years of 365 days
    uint32_t secondsToExpiry = 0;        // saturated; 0 once expired or while calibrating
};

}  // namespace hw
