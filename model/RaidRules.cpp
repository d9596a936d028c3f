// The RAID rules of CMOController: capability lookups, stripe sizes, the validation of a
// proposed virtual disk and its capacity. They read only the controller's fields and the
// devices' own answers, so the applet and the agent judge a configuration alike.
#include "model/RaidRules.h"

#include <algorithm>

#include "model/Controller.h"
#include "model/PhyDevice.h"

namespace {

// These texts are string literals with static storage, so the pure rules can return them as
// string_views with nothing to own or free. An empty view is their sign of success, which is why
// no failure text may be empty.
constexpr std::string_view kLevelNotSupportedText = "Raid Level not suppported";
constexpr std::string_view kDuplicateDevicesText =
    "List of devices is not unique.  One or more devices are duplicated\n";
constexpr std::string_view kExceedsStripeWidthText =
    "Number of physical devices specified exceeds the maximum stripe width allowed";
constexpr std::string_view kTooManyRaid0StripesText =
    "Stripe Width specified for raid 0 portion of raid 0 plus configuration exceeds the maximum "
    "allowed";
constexpr std::string_view kCannotGroupText =
    "The number of physical devices specified cannot be grouped into the number of raid 0 plus "
    "stripes desired";
constexpr std::string_view kNoPartitioningText =
    "Configuration attempted on a drive group and the controller doesn't support partitioning";
constexpr std::string_view kNotSameDriveGroupText =
    "Illegal grouping of drives.  Physical devices specified as a group, do not belong to the "
    "same drive group";
constexpr std::string_view kDriveGroupFullText =
    "Configuration attempted on a drive group with no space.";
constexpr std::string_view kNotAllAvailableText =
    "Illegal grouping of drives.  Not all physical devices specified for this group are "
    "available";
constexpr std::string_view kLevelNotOfferedText =
    "Raid level specified is not supported by the controller";
constexpr std::string_view kNoRaid0PlusText =
    "A Raid0-plus stripe width is not supported for this raid level";
constexpr std::string_view kNeedsRaid0PlusText =
    "A Raid0-plus stripe width needs to be specified for the desired raid level";
constexpr std::string_view kRaid0PlusTooWideText =
    "The Raid0-plus stripe width specified is greater than what is supported by the controller";
constexpr std::string_view kUnevenStripesText =
    "Drives cannot be distributed evenly in the stripes for the RAID0-plus configuration";
constexpr std::string_view kTooFewDevicesText =
    "Number of drives specified do not meet the minimum needed by the raid level";
constexpr std::string_view kTooManyDevicesText =
    "Number of drives specified is greater than the maximum allowed for this raid level";
constexpr std::string_view kSizeNotObtainableText =
    "Virtual disk size desired is not obtainable for parameters specified";
constexpr std::string_view kConfigurationInvalidText =
    "Configuration is not valid for the raid level and stripe widths specified";
constexpr std::string_view kTooLittleSpaceText =
    "Physical device space available is less than the minimum required for configurations";
constexpr std::string_view kExceedsMaxSizeText =
    "Number of devices specified for this virtual disk will provide capacity which will exceed "
    "the maximum size of a virtual disk";
constexpr std::string_view kSizeInvalidText =
    "Virtual disk size is invalid for the parameters specified";

// Being 64 bits wide, this lifts each KB-to-bytes product out of 32-bit arithmetic; a 32-bit
// product would wrap from 4194304 KB upwards.
constexpr uint64_t kBytesPerKb = 1024;

bool Contains(const std::vector<uint32_t>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool Contains(const PhyDeviceList& list, const CMOPhyDevice* device) {
    return std::find(list.begin(), list.end(), device) != list.end();
}

// Takes its own copy because sorting brings equal pointers together but destroys the order, and
// the caller's order decides which devices form which stripe.
bool HasDuplicates(PhyDeviceList devices) {
    std::sort(devices.begin(), devices.end());
    return std::adjacent_find(devices.begin(), devices.end()) != devices.end();
}

}  // namespace

// --- Pure rules --------------------------------------------------------------------------

const RaidCapability* FindCapabilityRecord(const std::vector<RaidCapability>& records,
                                           uint32_t level) {
    for (const RaidCapability& record : records) {
        if (record.level == level) {
            return &record;
        }
    }
    return nullptr;
}

std::vector<uint32_t> StripeSizesBytes(const RaidCapability& record) {
    std::vector<uint32_t> sizes;
    if (record.maxStripeSizeKb == 0) {
        return sizes;
    }
    // The cap at 0xFFFFFFFF makes the narrowing cast in the loop lossless, whatever maximum the
    // record names.
    const uint64_t largest =
        std::min<uint64_t>(record.maxStripeSizeKb * kBytesPerKb, uint64_t{0xFFFFFFFFu});
    // A minimum of 8 KB and a maximum of 64 KB give 8192, 16384, 32768 and 65536. Starting from at
    // least 1 KB matters, since doubling 0 would never end the loop. A minimum above the maximum
    // yields an empty list.
    for (uint64_t size = std::max<uint32_t>(record.minStripeSizeKb, 1) * kBytesPerKb;
         size <= largest; size *= 2) {
        sizes.push_back(static_cast<uint32_t>(size));
    }
    return sizes;
}

// The division rounds down, so callers that need even stripes test the remainder first. Stripe
// counts 0 and 1 both mean one undivided set, which also keeps 0 out of the divisor.
uint32_t DevicesPerStripe(uint32_t deviceCount, uint32_t stripes) {
    return stripes < 2 ? deviceCount : deviceCount / stripes;
}

std::string_view CheckRaidParameters(const RaidCapability& record, uint32_t deviceCount,
                                     uint32_t stripes) {
    // A limit of 0 marks a level without RAID-0-plus stripes, where 0 and 1 are both accepted. For
    // any other limit the count must lie between 2 and that limit.
    if (record.maxRaid0PlusStripes == 0) {
        if (stripes > 1) {
            return kNoRaid0PlusText;
        }
    } else if (stripes < 2) {
        return kNeedsRaid0PlusText;
    } else if (stripes > record.maxRaid0PlusStripes) {
        return kRaid0PlusTooWideText;
    }
    // The test for 0 guards the modulo. Seven devices in two stripes leave a remainder of 1 and
    // fail here, before the rounded-down 3 per stripe could pass the limits below.
    if (stripes != 0 && deviceCount % stripes != 0) {
        return kUnevenStripesText;
    }
    const uint32_t perStripe = DevicesPerStripe(deviceCount, stripes);
    if (perStripe < record.minDevices) {
        return kTooFewDevicesText;
    }
    if (perStripe > record.maxDevices) {
        return kTooManyDevicesText;
    }
    return {};
}

// Example: 6 devices in 2 stripes with 1 redundant each, unit 2048 and 10000 blocks free. Each
// stripe has 3 devices, so 2 * (3 - 1) = 4 hold data, and 4 whole units (8192 blocks) fit on each.
// With partitioning the granularity is 4 * 2048 = 8192 and the maximum 32768; without it the one
// size is 32768.
CapacityOutcome ComputeCapacityFigures(const CapacityInput& input) {
    const uint64_t unit = input.allocationUnit;
    const uint64_t stripes = std::max<uint32_t>(input.stripes, 1);
    const uint64_t perStripe = input.deviceCount / stripes;
    // A controller whose allocation unit is 0, or a level whose every device is redundant,
    // describes no usable capacity.
    if (unit == 0) {
        return {{}, kConfigurationInvalidText};
    }
    if (input.minFreeSpace < unit) {
        return {{}, kTooLittleSpaceText};
    }
    // Must precede the subtraction below, which is unsigned and would wrap to a huge device count.
    // It also catches an empty device list, as 0 devices per stripe can't exceed the redundant
    // count.
    if (perStripe <= input.redundantDevices) {
        return {{}, kConfigurationInvalidText};
    }
    const uint64_t dataDevices = stripes * (perStripe - input.redundantDevices);
    const uint64_t largest = input.maxVirtualDiskSize;
    uint64_t units = input.minFreeSpace / unit;
    if (input.partitioning) {
        // Dividing the limit instead of multiplying the devices avoids overflow. Passing also
        // proves that one granule fits, so the maximum computed below is at least one granule.
        if (dataDevices > largest / unit) {
            return {{}, kExceedsMaxSizeText};
        }
        const uint64_t granularity = dataDevices * unit;
        // With partitioning a too large layout is trimmed, not refused: in the example above, a
        // limit of 20000 leaves 20000 / 8192 = 2 granules, so the maximum becomes 16384.
        units = std::min(units, largest / granularity);
        return {{static_cast<uint32_t>(granularity), static_cast<uint32_t>(granularity * units),
                 static_cast<uint32_t>(granularity)},
                {}};
    }
    // The divisor below can't be 0, because the free space was found to hold at least one unit.
    const uint64_t space = units * unit;
    // Without partitioning the disk takes all the usable space, so there is nothing to trim. With
    // the same limit of 20000, 20000 / 8192 = 2 is less than the 4 data devices and the layout is
    // refused.
    if (dataDevices > largest / space) {
        return {{}, kExceedsMaxSizeText};
    }
    const auto size = static_cast<uint32_t>(space * dataDevices);
    return {{size, size, 0}, {}};
}

bool IsSizeAllowed(const CapacityFigures& figures, uint32_t size) {
    return size <= figures.maximum && (figures.granularity == 0 || size % figures.granularity == 0);
}

// --- Capability lookups ------------------------------------------------------------------

bool CMOController::FindRaidCapability(uint32_t level, RaidCapability* record, CMOStatus& status) {
    return ReadGuarded(status, false, [&] {
        const RaidCapability* found = FindCapabilityRecord(fields_.raidCapabilities, level);
        if (found != nullptr && record != nullptr) {
            *record = *found;
        }
        return found != nullptr;
    });
}

bool CMOController::IsRedundantRaidLevel(uint32_t level, CMOStatus& status) {
    RaidCapability record;
    if (!FindRaidCapability(level, &record, status)) {
        // False from the lookup has two causes: the read failed, or the level is not in the list.
        // Only the second gets this text, so an error already in the status is kept.
        if (status.IsOk()) {
            SetObjectError(status, kLevelNotSupportedText);
        }
        return false;
    }
    return record.redundantDevices != 0;
}

bool CMOController::IsWritePolicySupported(uint32_t code, CMOStatus& status) {
    return ReadGuarded(status, false, [&] { return Contains(fields_.writePolicies, code); });
}

bool CMOController::IsReadPolicySupported(uint32_t code, CMOStatus& status) {
    return ReadGuarded(status, false, [&] { return Contains(fields_.readPolicies, code); });
}

// An empty list with a good status means the level has no choice of stripe size; an unknown level
// gives an empty list with an error. Callers must look at the status to tell them apart.
std::vector<uint32_t> CMOController::GetStripeSizes(uint32_t level, CMOStatus& status) {
    RaidCapability record;
    if (!FindRaidCapability(level, &record, status)) {
        if (status.IsOk()) {
            SetObjectError(status, kLevelNotSupportedText);
        }
        return {};
    }
    return StripeSizesBytes(record);
}

bool CMOController::IsStripeSizeSupported(uint32_t level, uint32_t sizeBytes, CMOStatus& status) {
    if (status.IsError()) {
        return false;
    }
    const std::vector<uint32_t> sizes = GetStripeSizes(level, status);
    // A level without a choice of stripe size accepts only 0, meaning none was asked for.
    return sizes.empty() ? sizeBytes == 0 : Contains(sizes, sizeBytes);
}

uint32_t CMOController::GetDefaultStripeSize(uint32_t level, CMOStatus& status) {
    RaidCapability record;
    if (!FindRaidCapability(level, &record, status)) {
        if (status.IsOk()) {
            SetObjectError(status, kLevelNotSupportedText);
        }
        return 0;
    }
    // Keeps the answer in line with GetStripeSizes: when no size is on offer, the record's default
    // is ignored and 0 is returned.
    if (record.maxStripeSizeKb == 0) {
        return 0;
    }
    return SaturateToU32(record.defaultStripeSizeKb * kBytesPerKb);
}

// --- Validation and capacity -------------------------------------------------------------

uint32_t CMOController::MinFreeSpace(const PhyDeviceList& devices, CMOStatus& status) {
    return ReadGuarded(status, 0u, [&] {
        // Starts at the largest value so that the first device replaces it. An empty list
        // therefore returns 0xFFFFFFFF, which ComputeCapacityFigures never turns into a capacity,
        // as it refuses a layout without devices.
        uint32_t smallest = 0xFFFFFFFFu;
        for (CMOPhyDevice* device : devices) {
            const uint32_t free = device->GetFreeSpace(status);
            if (status.IsError()) {
                break;
            }
            smallest = std::min(smallest, free);
        }
        return smallest;
    });
}

// Checks the devices themselves, where CheckRaidParameters checks only their number. The list is
// read stripe after stripe, so the same devices in another order can give another verdict. The
// first failure ends the check and is left in `status`.
void CMOController::ValidateGrouping(uint32_t level, const PhyDeviceList& devices,
                                     CMOStatus& status, uint32_t stripes) {
    if (status.IsError()) {
        return;
    }
    const uint32_t maxWidth = GetMaxStripeWidth(level, status);
    if (status.IsError()) {
        return;
    }
    ControllerAccess access(this);
    // Comes before the group test further down, which counts members and would be misled by a
    // device listed twice.
    if (HasDuplicates(devices)) {
        SetObjectError(status, kDuplicateDevicesText);
        return;
    }
    const uint32_t count = SaturateToU32(devices.size());
    if (stripes < 2) {
        if (count > maxWidth) {
            SetObjectError(status, kExceedsStripeWidthText);
            return;
        }
    } else {
        // This limit belongs to the controller as a whole; the level's own RAID-0-plus limit is
        // tested in CheckRaidParameters.
        if (stripes > fields_.maxRaid0PlusStripes) {
            SetObjectError(status, kTooManyRaid0StripesText);
            return;
        }
        if (count % stripes != 0) {
            SetObjectError(status, kCannotGroupText);
            return;
        }
    }
    const uint32_t perStripe = DevicesPerStripe(count, stripes);
    // Each pass judges one stripe: 6 devices in 2 stripes are the runs starting at 0 and 3. The
    // stripes are judged separately, so one may be an existing drive group and the other made of
    // free devices.
    for (uint32_t first = 0; perStripe != 0 && first < count; first += perStripe) {
        const auto run = devices.begin() + first;
        const auto runEnd = run + perStripe;
        CMOPhyDevice* lead = *run;
        const bool inGroup = lead->IsInDriveGroup(status);
        if (status.IsError()) {
            return;
        }
        // A lead device already in a group means the stripe would share that group's space, which
        // needs partitioning. Its free space then decides, not the devices' availability.
        if (inGroup) {
            if (fields_.partitioningSupported != 1) {
                SetObjectError(status, kNoPartitioningText);
                return;
            }
            const PhyDeviceList peers = lead->GetDriveGroupPeers(status);
            if (status.IsError()) {
                return;
            }
            // The peers leave out the lead, hence the + 1. Equal counts, no duplicates and every
            // other device among the peers together prove that the run is the entire group,
            // neither a part of it nor a mix of two.
            const bool sameGroup =
                peers.size() + 1 == perStripe &&
                std::all_of(run + 1, runEnd, [&](CMOPhyDevice* d) { return Contains(peers, d); });
            if (!sameGroup) {
                SetObjectError(status, kNotSameDriveGroupText);
                return;
            }
            const uint32_t groupFree = lead->GetDriveGroupFreeSpace(status);
            if (status.IsError()) {
                return;
            }
            if (groupFree == 0) {
                SetObjectError(status, kDriveGroupFullText);
                return;
            }
        } else {
            for (auto device = run; device != runEnd; ++device) {
                const bool available = (*device)->IsAvailable(status);
                if (status.IsError()) {
                    return;
                }
                if (!available) {
                    SetObjectError(status, kNotAllAvailableText);
                    return;
                }
            }
        }
    }
}

// Runs from cheap to costly: the level's record, the counts, the devices, then the size if one is
// given. A `sizeBlocks` of 0 means that no size is to be judged.
bool CMOController::ValidateRaidParameters(const PhyDeviceList& devices, uint32_t level,
                                           CMOStatus& status, uint32_t stripes,
                                           uint32_t sizeBlocks) {
    if (status.IsError()) {
        return false;
    }
    ControllerAccess access(this);
    const RaidCapability* record = FindCapabilityRecord(fields_.raidCapabilities, level);
    if (record == nullptr) {
        SetObjectError(status, kLevelNotOfferedText);
        return false;
    }
    const std::string_view failure =
        CheckRaidParameters(*record, SaturateToU32(devices.size()), stripes);
    if (!failure.empty()) {
        SetObjectError(status, failure);
        return false;
    }
    ValidateGrouping(level, PhyDeviceList(devices), status, stripes);
    if (status.IsError()) {
        return false;
    }
    // This return also ends a cycle: a size leads to ValidateSize, then to ComputeCapacity, which
    // calls back here with 0. Without it the three would call each other without end.
    if (sizeBlocks == 0) {
        return true;
    }
    const bool sizeValid = ValidateSize(devices, level, sizeBlocks, status, stripes);
    if (status.IsError()) {
        return false;
    }
    if (!sizeValid) {
        SetObjectError(status, kSizeNotObtainableText);
        return false;
    }
    return true;
}

// Writes the three results only on success; after a failure they hold what the caller put there,
// so `status` must be checked before they are used.
void CMOController::ComputeCapacity(const PhyDeviceList& devices, uint32_t level, uint32_t& minimum,
                                    uint32_t& maximum, uint32_t& granularity, CMOStatus& status,
                                    uint32_t stripes) {
    if (status.IsError()) {
        return;
    }
    // The validation and MinFreeSpace called below open brackets of their own on the same
    // controller, so access has to stay nestable.
    ControllerAccess access(this);
    if (!ValidateRaidParameters(devices, level, status, stripes, 0)) {
        if (status.IsOk()) {
            SetObjectError(status, kConfigurationInvalidText);
        }
        return;
    }
    // Not tested for null, because the validation above has already found a record for this level.
    const RaidCapability* record = FindCapabilityRecord(fields_.raidCapabilities, level);
    const uint32_t minFree = MinFreeSpace(devices, status);
    if (status.IsError()) {
        return;
    }
    const CapacityOutcome outcome = ComputeCapacityFigures({
        .deviceCount = SaturateToU32(devices.size()),
        .stripes = stripes,
        .redundantDevices = record->redundantDevices,
        .minFreeSpace = minFree,
        .allocationUnit = fields_.allocationUnit,
        .maxVirtualDiskSize = fields_.maxVirtualDiskSize,
        .partitioning = fields_.partitioningSupported == 1,
    });
    if (!outcome.error.empty()) {
        SetObjectError(status, outcome.error);
        return;
    }
    minimum = outcome.figures.minimum;
    maximum = outcome.figures.maximum;
    granularity = outcome.figures.granularity;
}

bool CMOController::ValidateSize(const PhyDeviceList& devices, uint32_t level, uint32_t sizeBlocks,
                                 CMOStatus& status, uint32_t stripes) {
    if (status.IsError()) {
        return false;
    }
    ControllerAccess access(this);
    // Starts as zeros and is read only after the status check, since ComputeCapacity leaves it
    // untouched on failure.
    CapacityFigures figures;
    ComputeCapacity(devices, level, figures.minimum, figures.maximum, figures.granularity, status,
                    stripes);
    if (status.IsError()) {
        return false;
    }
    if (!IsSizeAllowed(figures, sizeBlocks)) {
        SetObjectError(status, kSizeInvalidText);
        return false;
    }
    return true;
}
