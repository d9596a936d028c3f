// The arithmetic of the RAID rules, as pure functions over capability records and the figures
// the controller and its devices give: stripe-size lists, the device-free parameter checks of a
// level and the capacity of a proposed virtual disk. CMOController's rule operations gather the
// figures inside their access bracket and call these; tests and planners reach them directly.
//
// Sizes and free space are 512-byte blocks; stripe sizes are bytes here and KB inside a
// RaidCapability. Every figure a controller supplies may be odd (a minimum of 0, an allocation
// unit of 0, as many redundant devices as devices): no function here divides by zero, overflows
// or loops for ever on such input; each reports it as an invalid configuration instead.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/StorageTypes.h"

// The first record with `level`, or null. The first record of a level is the one that counts.
const RaidCapability* FindCapabilityRecord(const std::vector<RaidCapability>& records,
                                           uint32_t level);

// The stripe sizes a record offers, in bytes: the minimum, then each size doubled, as long as it
// does not exceed the maximum. Empty when the maximum is 0. A minimum of 0 counts as 1 KB, and
// the doubling stops before a size that no longer fits 32 bits.
std::vector<uint32_t> StripeSizesBytes(const RaidCapability& record);

// Devices in each stripe: the device count over the stripe count, the whole count for a stripe
// count below 2.
uint32_t DevicesPerStripe(uint32_t deviceCount, uint32_t stripes);

// The checks of a level's parameters that need no device: the stripe count against the record's
// RAID-0-plus limit, the even distribution of the devices over the stripes, the devices per
// stripe against the record's minimum and maximum. Answers the failure text, empty when all pass.
std::string_view CheckRaidParameters(const RaidCapability& record, uint32_t deviceCount,
                                     uint32_t stripes);

// What the capacity of a proposed virtual disk depends on.
struct CapacityInput {
    uint32_t deviceCount = 0;
    uint32_t stripes = 0;             // below 2: one stripe
    uint32_t redundantDevices = 0;    // per stripe, from the level's record
    uint32_t minFreeSpace = 0;        // the smallest free space of the devices, blocks
    uint32_t allocationUnit = 0;      // blocks
    uint32_t maxVirtualDiskSize = 0;  // blocks
    bool partitioning = false;        // several virtual disks may share a drive group
};

// Sizes in blocks a virtual disk may have: with partitioning every multiple of the granularity
// from the minimum to the maximum; without, exactly the maximum (granularity 0).
struct CapacityFigures {
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t granularity = 0;

    friend bool operator==(const CapacityFigures&, const CapacityFigures&) = default;
};

// The figures, or the failure text (empty on success). A virtual disk takes whole allocation
// units of the smallest free space on each data device of each stripe; the figures never exceed
// the maximum virtual disk size, and a layout whose smallest size would is refused.
struct CapacityOutcome {
    CapacityFigures figures;
    std::string_view error;
};
CapacityOutcome ComputeCapacityFigures(const CapacityInput& input);

// Whether `size` is one of the sizes the figures allow (the minimum is not tested).
bool IsSizeAllowed(const CapacityFigures& figures, uint32_t size);
