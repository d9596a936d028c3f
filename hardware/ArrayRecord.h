// One array of the board as the hardware object keeps it: read from and written to the array
// configuration page (ArrayPage.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ArrayComponent::flags
inline constexpr uint8_t kComponentTagValid = 0x01;
inline constexpr uint8_t kComponentAddressValid = 0x02;

struct ArrayComponent {
    uint8_t flags = 0;
    uint8_t channel = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    // A device's member tag; in an array over arrays, the tag of the member array.
    uint32_t memberTag = 0;
};

// ArrayRecord::raidType values besides the RAID levels.
inline constexpr uint8_t kRaidTypeSingleDevice = 0xFD;  // what the agent shows for a JBOD
inline constexpr uint8_t kRaidTypeHotSpare = 0xFE;
inline constexpr uint8_t kRaidTypeJbod = 0xFF;

// ArrayRecord::flags. Bits 0-4 are carried to and from the page's option byte.
inline constexpr uint8_t kArrayFlagOverArrays = 0x20;
inline constexpr uint8_t kArrayFlagWriteCache = 0x40;         // WCE
inline constexpr uint8_t kArrayFlagReadCacheDisabled = 0x80;  // RCD

inline constexpr size_t kMaxArrayComponents = 255;

struct ArrayRecord {
    uint32_t tid = 0;
    uint32_t tag = 0;  // the configuration tag: the agent's virtual disk number
    // The address under which the host sees the array.
    uint8_t channel = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint8_t status = 0;  // kArrayStatus* of ArrayPage.h
    uint8_t raidType = 0;
    uint8_t componentCount = 0;
    uint8_t redundantMembers = 0;  // 1 for RAID 1, 3 and 5, else 0
    uint8_t rebuildRate = 0;
    uint8_t flags = 0;
    uint16_t arrayParameter = 0;
    uint16_t blockSize = 0;
    uint64_t capacity = 0;    // blocks; the page carries 32 bits
    uint16_t stripeSize = 0;  // blocks
    std::array<ArrayComponent, kMaxArrayComponents> components{};
};
