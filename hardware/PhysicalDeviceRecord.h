// What the hardware object knows of one present physical device: its place in the LCT, its
// address, its INQUIRY identity, its capacity and its negotiated transfer values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t kInquiryBytes = 36;
inline constexpr size_t kMaxSerialNumberLength = 255;

struct PhysicalDeviceRecord {
    uint32_t tid = 0;
    // The TID of the object that uses the device (for a disk, its wrapper array).
    uint32_t userTid = 0;
    uint8_t deviceType = 0;  // INQUIRY byte 0 bits 0-4
    uint8_t channel = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint8_t inquiry[kInquiryBytes] = {};
    std::string serialNumber;  // at most kMaxSerialNumberLength characters
    // The three capacity fields are 0 for a device that is not a disk.
    uint32_t blockSize = 0;
    uint64_t capacity = 0;              // blocks, less the 16 the controller keeps
    uint64_t configurableCapacity = 0;  // capacity rounded down to a multiple of 2048 blocks
    uint32_t transferValue = 0;         // from the negotiated synchronous rate
    uint8_t transferValueValid = 0;     // the negotiated offset; 0: the transfer value is unknown
    uint8_t busWidth = 0;               // the negotiated data width code
};
