// The board's vendor pages and commands as both sides speak them: the hardware layer that sends
// them and the simulated board that answers. Page offsets and multi-byte values are big-endian
// (SCSI); the layouts are described where each page is built or read.
#pragma once

#include <cstdint>

namespace vendor_page {

// Page codes: MODE SENSE/SELECT(10) pages, and the two LOG SENSE pages.
inline constexpr uint8_t kCaching = 0x08;
inline constexpr uint8_t kDeviceStatus = 0x2A;
inline constexpr uint8_t kNvram = 0x2E;
inline constexpr uint8_t kClock = 0x2F;
inline constexpr uint8_t kArray = 0x30;
inline constexpr uint8_t kMemberTag = 0x32;
inline constexpr uint8_t kControllerInfo = 0x33;  // LOG SENSE
inline constexpr uint8_t kEventLog = 0x34;        // LOG SENSE
inline constexpr uint8_t kBattery = 0x3A;

inline constexpr uint32_t kModeHeaderBytes = 8;
inline constexpr uint32_t kLogHeaderBytes = 4;

// The array page: a header, then one descriptor a component.
inline constexpr uint32_t kArrayHeaderBytes = 0x1E;
inline constexpr uint32_t kArrayDescriptorBytes = 0x1A;
inline constexpr uint8_t kArrayDescriptorCode = 0x31;

// The caching page, byte 2.
inline constexpr uint8_t kCachingRcd = 0x01;  // read cache disabled
inline constexpr uint8_t kCachingWce = 0x04;  // write cache enabled

// Array page actions (byte 2 on a write).
inline constexpr uint8_t kActionCreate = 0x80;
inline constexpr uint8_t kActionDelete = 0x81;
inline constexpr uint8_t kActionModify = 0x82;
inline constexpr uint8_t kActionAbort = 0x84;
inline constexpr uint8_t kActionBuild = 0x88;
inline constexpr uint8_t kActionRebuild = 0x89;
inline constexpr uint8_t kActionVerify = 0x8A;
inline constexpr uint8_t kActionVerifyFix = 0x8B;

// Array statuses (byte 2 on a read).
inline constexpr uint8_t kStatusOptimal = 0x00;
inline constexpr uint8_t kStatusReduced = 0x01;
inline constexpr uint8_t kStatusRebuilding = 0x02;
inline constexpr uint8_t kStatusFailed = 0x04;
inline constexpr uint8_t kStatusVerifying = 0x0A;
inline constexpr uint8_t kStatusBuilding = 0x0B;
inline constexpr uint8_t kStatusVerifyingFixing = 0x1A;

// Disk statuses of the device status table.
inline constexpr uint8_t kDiskGood = 0x00;
inline constexpr uint8_t kDiskFailed = 0x03;
inline constexpr uint8_t kDiskRebuilding = 0x04;

// Vendor command actions (CDB byte 2 of operation 0x0E).
inline constexpr uint8_t kVendorSilenceAlarm = 0x01;
inline constexpr uint8_t kVendorRescanChannel = 0x02;
inline constexpr uint8_t kVendorLedOn = 0x07;
inline constexpr uint8_t kVendorLedOff = 0x08;
inline constexpr uint8_t kVendorAlarmOff = 0x1A;
inline constexpr uint8_t kVendorAlarmOn = 0x1B;
inline constexpr uint8_t kVendorReleaseDevice = 0x20;
inline constexpr uint8_t kVendorCalibrateBattery = 0x21;
inline constexpr uint8_t kVendorEndEventWait = 0x22;
inline constexpr uint8_t kVendorFlashLed = 0x25;

// The event log page: after the log page header, 16 bytes (first parameter code, its control and
// length, the log's size at 4, the byte count of the entries at 8), then the entries.
inline constexpr uint32_t kEventLogHeadBytes = 16;
inline constexpr uint16_t kEventEntries = 0x0001;
inline constexpr uint16_t kEventEntriesLost = 0xF001;  // entries were lost since the last read
inline constexpr uint8_t kLogControlWait = 0x80;       // CDB byte 9: wait for an event
inline constexpr uint8_t kLogControlRead = 0x40;       // CDB byte 9: read and consume

// Event codes of the entries.
inline constexpr uint16_t kEventConfiguration = 0x100F;  // entry byte 8 bit 0: 1 start, 0 end
inline constexpr uint16_t kEventDeviceState = 0x300C;    // entry bytes 8-9: the disk's address
inline constexpr uint16_t kEventBatteryWriteBack = 0x4044;

inline constexpr uint32_t kBatteryPageBytes = 90;

}  // namespace vendor_page
