// The configuration planners of CMOController: which RAID levels can be built now, whether the
// automatic path can build a level, and the concrete layouts it can propose. They never change
// the controller; each call works from the current lists and the devices' current answers, so
// the space that pending virtual disks hold is already taken into account.
#include "model/ConfigurationPlanner.h"

#include <algorithm>

#include "model/Controller.h"
#include "model/DriveGroup.h"
#include "model/PhyDevice.h"
#include "model/RaidRules.h"

namespace {

// Reported when FindRaidCapability finds no record for a level but leaves the status without an
// error.
constexpr std::string_view kLevelNotSupportedText = "Raid level is not supported by the controller";
constexpr std::string_view kUnsupportedLevelText = "Unsupported raid level specified";

// The stripe count as the records write it: 0 for a single stripe.
uint32_t RecordedStripeCount(uint64_t stripes) {
    return stripes == 1 ? 0 : static_cast<uint32_t>(stripes);
}

}  // namespace

// --- Pure rules --------------------------------------------------------------------------

std::vector<CandidateMember> DealAcrossChannels(std::vector<CandidateMember> members,
                                                uint32_t channelCount) {
    std::vector<CandidateMember> dealt;
    dealt.reserve(members.size());
    // Each pass takes at most one member per channel, so the order interleaves. Members on
    // channels 0, 0, 0, 1 with two channels come out as 0, 1, 0, 0: the first pass deals one of
    // each, and the later passes have only channel 0 left.
    while (!members.empty()) {
        for (uint32_t channel = 0; channel < channelCount; ++channel) {
            const auto next = std::find_if(members.begin(), members.end(), [&](const auto& m) {
                return m.address.channel == channel;
            });
            if (next != members.end()) {
                // The copy has to come before the erase, which invalidates the iterator.
                dealt.push_back(*next);
                members.erase(next);
            }
        }
        // This step guarantees that the loop ends. A member on a channel the inner loop never
        // visits would otherwise stay in the list forever, and with a channel count of 0 that
        // would be every member. The stable partition keeps the order of both parts.
        const auto undealt = std::stable_partition(
            members.begin(), members.end(),
            [&](const CandidateMember& m) { return m.address.channel < channelCount; });
        dealt.insert(dealt.end(), undealt, members.end());
        members.erase(undealt, members.end());
    }
    return dealt;
}

uint32_t DevicesNeededForCandidate(const RaidCapability& record) {
    // The product is formed in 64 bits so that doubling a large minimum cannot wrap before it is
    // saturated. A minimum of 3 with a stripe limit of 4 gives 6, while a limit of 0 or 1 leaves
    // it at 3.
    const uint64_t needed = uint64_t{record.minDevices} * (record.maxRaid0PlusStripes > 1 ? 2 : 1);
    return SaturateToU32(needed);
}

// Six members with a minimum of 2, a maximum of 8 and a stripe limit of 4 give a widest stripe of
// 3 and at most 3 stripes. The shapes are then 2x2, 2x3 and 3x2, and 3x3 is dropped because it
// needs nine members. Too few members give an empty list.
std::vector<LayoutShape> ListLayoutShapes(uint32_t memberCount, const RaidCapability& record) {
    // A record's minimum of 0 would allow empty stripes, which no layout can use.
    const uint64_t narrowest = std::max<uint32_t>(record.minDevices, 1);
    const uint64_t count = memberCount;
    uint64_t widest = std::min<uint64_t>(record.maxDevices, count);
    uint64_t firstStripes = 1;
    uint64_t mostStripes = 1;
    if (record.maxRaid0PlusStripes > 1) {
        // At least two stripes must fit, so one stripe can take no more than half the members.
        widest = std::min<uint64_t>(count / 2, record.maxDevices);
        firstStripes = 2;
        mostStripes = std::min<uint64_t>(count / narrowest, record.maxRaid0PlusStripes);
    }
    std::vector<LayoutShape> shapes;
    for (uint64_t stripes = firstStripes; stripes <= mostStripes; ++stripes) {
        // ListConfigurationsForLevel indexes the members up to stripes times width, and the second
        // condition is what keeps that index inside the candidate.
        for (uint64_t width = narrowest; width <= widest && stripes * width <= count; ++width) {
            shapes.push_back({static_cast<uint32_t>(stripes), static_cast<uint32_t>(width)});
        }
    }
    return shapes;
}

// Works in two passes, first choosing an index per capacity and then collecting the chosen ones.
// Options given as capacity/devices 100/3, 200/4, 100/2, 100/2 leave the second and the fourth.
std::vector<AutoConfigOption> ThinOptions(std::vector<AutoConfigOption> options) {
    // Which option stays for each capacity: fewest devices, the last of those.
    std::map<uint32_t, size_t> keeper;
    for (size_t i = 0; i < options.size(); ++i) {
        const auto [it, added] = keeper.try_emplace(options[i].capacity, i);
        // The comparison includes equality so that a later option with the same number of devices
        // replaces the earlier one.
        if (!added && options[i].devices.size() <= options[it->second].devices.size()) {
            it->second = i;
        }
    }
    std::vector<AutoConfigOption> kept;
    kept.reserve(keeper.size());
    for (size_t i = 0; i < options.size(); ++i) {
        // Every capacity got its entry in the first pass, so the lookup never inserts. Moving an
        // option out is harmless to the rest of the walk, since no later step reads a moved device
        // list.
        if (keeper[options[i].capacity] == i) {
            kept.push_back(std::move(options[i]));
        }
    }
    return kept;
}

bool IsLevelOffered(const RaidCapability& record, uint32_t availableCount,
                    const DriveGroupTally& tally) {
    const uint64_t needed = uint64_t{record.minDevices} * (record.maxRaid0PlusStripes != 0 ? 2 : 1);
    // Enough available devices settle the question alone; the drive groups are consulted only when
    // they fall short.
    if (availableCount >= needed) {
        return true;
    }
    const uint32_t groupsNeeded = record.maxRaid0PlusStripes != 0 ? 2 : 1;
    // Groups of different device counts are not added together. With a minimum of 3, a maximum of
    // 8 and two groups needed, a tally of 3:1 and 4:1 fails, while 3:2 passes.
    return std::any_of(tally.begin(), tally.end(), [&](const auto& entry) {
        const auto [deviceCount, groups] = entry;
        return deviceCount >= record.minDevices && deviceCount <= record.maxDevices &&
               groups >= groupsNeeded;
    });
}

// --- Planners ----------------------------------------------------------------------------

std::vector<DeviceGroupCandidate> CMOController::PlanDeviceGroups(const RaidCapability& record,
                                                                  CMOStatus& status) {
    // Levels limited to one device get no candidates, so IsRaidLevelPossible answers false for
    // them and ListConfigurationsForLevel returns an empty list, both without an error.
    if (status.IsError() || record.maxDevices == 1) {
        return {};
    }
    const PhyDeviceList available = GetAvailablePhysicalDevices(status);
    if (status.IsError()) {
        return {};
    }
    std::vector<DeviceGroupCandidate> candidates;
    for (CMOPhyDevice* device : available) {
        const DeviceAddress address = device->GetAddress(status);
        const uint32_t capacity = device->GetConfigurableCapacity(status);
        // One check covers both questions to the device. A single failing device discards the
        // whole plan, because a list built from partial answers could mislead the callers.
        if (status.IsError()) {
            return {};
        }
        // Members are grouped by exactly equal capacity, in the order in which each capacity first
        // appears. Capacities 100, 200, 100 give a candidate of two members and a candidate of
        // one.
        auto candidate = std::find_if(candidates.begin(), candidates.end(),
                                      [&](const auto& c) { return c.capacity == capacity; });
        if (candidate == candidates.end()) {
            // The insertion may reallocate the vector, so the iterator it returns must replace the
            // old one before the member is added.
            candidate = candidates.insert(candidates.end(), DeviceGroupCandidate{{}, capacity});
        }
        candidate->members.push_back({address, device});
    }
    const uint32_t needed = DevicesNeededForCandidate(record);
    std::erase_if(candidates, [&](const auto& c) { return c.members.size() < needed; });
    const uint32_t channels = GetChannelCount(status);
    if (status.IsError()) {
        return {};
    }
    // The dealt order matters to ListConfigurationsForLevel, which takes members from the front
    // and so spreads even a small layout over several channels.
    for (DeviceGroupCandidate& candidate : candidates) {
        candidate.members = DealAcrossChannels(std::move(candidate.members), channels);
    }
    return candidates;
}

std::vector<RaidCapability> CMOController::ListAvailableRaidLevels(CMOStatus& status) {
    return ReadGuarded(status, std::vector<RaidCapability>(), [&] {
        std::vector<RaidCapability> offered;
        const PhyDeviceList available = GetAvailablePhysicalDevices(status);
        if (status.IsError()) {
            return offered;
        }
        DriveGroupTally tally;
        // Existing groups count only when the field holds exactly 1; otherwise the tally stays
        // empty and the available devices alone decide.
        if (fields_.partitioningSupported == 1) {
            for (CMODriveGroup* group : driveGroups_) {
                const uint32_t free = group->GetFreeSpace(status);
                const uint32_t freePerDevice = group->GetFreeSpacePerDevice(status);
                const uint32_t deviceCount = group->GetDeviceCount(status);
                if (status.IsError()) {
                    return offered;
                }
                // A group needs free space in total and at least one allocation unit of it on each
                // device. Usable groups of 3, 3 and 5 devices give the tally 3:2, 5:1.
                if (free != 0 && freePerDevice >= fields_.allocationUnit) {
                    ++tally[deviceCount];
                }
            }
        }
        const uint32_t availableCount = SaturateToU32(available.size());
        for (const RaidCapability& record : fields_.raidCapabilities) {
            if (IsLevelOffered(record, availableCount, tally)) {
                offered.push_back(record);
            }
        }
        return offered;
    });
}

bool CMOController::IsRaidLevelPossible(uint32_t level, CMOStatus& status) {
    RaidCapability record;
    if (!FindRaidCapability(level, &record, status)) {
        // A failed lookup with a good status means the level is not listed. An error that is
        // already set is kept, since it tells more than the text used here.
        if (status.IsOk()) {
            SetObjectError(status, kLevelNotSupportedText);
        }
        return false;
    }
    // The planner must run before the status is read, and the left operand of the && ensures that.
    // False with a good status means the level is known but cannot be built from the available
    // devices.
    return !PlanDeviceGroups(record, status).empty() && status.IsOk();
}

std::vector<AutoConfigOption> CMOController::ListConfigurationsForLevel(uint32_t level,
                                                                        CMOStatus& status) {
    RaidCapability record;
    if (!FindRaidCapability(level, &record, status)) {
        if (status.IsOk()) {
            SetObjectError(status, kLevelNotSupportedText);
        }
        return {};
    }
    const std::vector<DeviceGroupCandidate> candidates = PlanDeviceGroups(record, status);
    if (status.IsError()) {
        return {};
    }
    std::vector<AutoConfigOption> options;
    for (const DeviceGroupCandidate& candidate : candidates) {
        const uint32_t memberCount = SaturateToU32(candidate.members.size());
        for (const LayoutShape& shape : ListLayoutShapes(memberCount, record)) {
            PhyDeviceList devices;
            devices.reserve(uint64_t{shape.stripes} * shape.width);
            // The layout takes the first stripes times width members, so a 2x3 shape uses members
            // 0 to 5.
            for (size_t i = 0; i < uint64_t{shape.stripes} * shape.width; ++i) {
                devices.push_back(candidate.members[i].device);
            }
            uint32_t minimum = 0;
            uint32_t maximum = 0;
            uint32_t granularity = 0;
            ComputeCapacity(devices, level, minimum, maximum, granularity, status, shape.stripes);
            // A failed capacity calculation rules out this layout only. The error is cleared so
            // that the next shape starts with a good status; if every shape fails, the caller gets
            // an empty list and no error.
            if (status.IsError()) {
                status.Clear();
                continue;
            }
            options.push_back({level, maximum, shape.width, shape.stripes, std::move(devices)});
        }
    }
    // Thinning runs over the options of all candidates together, so layouts from different device
    // groups compete when their capacities are equal.
    return ThinOptions(std::move(options));
}

std::vector<FeasibleConfiguration> CMOController::ListFeasibleConfigurations(
    const PhyDeviceList& devices, CMOStatus& status) {
    return ReadGuarded(status, std::vector<FeasibleConfiguration>(), [&] {
        std::vector<FeasibleConfiguration> feasible;
        // More stripes than devices can never be filled; the bound also keeps a controller's
        // odd stripe limit from making the walk endless.
        const uint64_t stripeBound = std::max<uint64_t>(devices.size(), 1);
        for (const RaidCapability& record : fields_.raidCapabilities) {
            // A stripe limit of 0 is raised to 1 so that a single stripe is still tried. A limit
            // of 8 with four devices tries 1 to 4 stripes.
            const uint64_t most =
                std::min<uint64_t>(std::max<uint32_t>(record.maxRaid0PlusStripes, 1), stripeBound);
            for (uint64_t stripes = 1; stripes <= most; ++stripes) {
                const auto s = static_cast<uint32_t>(stripes);
                FeasibleConfiguration entry{record.level, 0, 0, 0, RecordedStripeCount(stripes)};
                if (ValidateRaidParameters(devices, record.level, status, s, 0)) {
                    ComputeCapacity(devices, record.level, entry.minimumSize, entry.maximumSize,
                                    entry.granularity, status, s);
                }
                // A refusal drops this level and stripe count only, and clearing the status keeps
                // it from reaching the next try or the caller.
                if (status.IsError()) {
                    status.Clear();
                    continue;
                }
                feasible.push_back(entry);
            }
        }
        return feasible;
    });
}

std::vector<StripeArrangement> CMOController::ListStripeArrangements(uint32_t level,
                                                                     const PhyDeviceList& devices,
                                                                     CMOStatus& status) {
    return ReadGuarded(status, std::vector<StripeArrangement>(), [&] {
        std::vector<StripeArrangement> arrangements;
        const RaidCapability* record = FindCapabilityRecord(fields_.raidCapabilities, level);
        if (record == nullptr) {
            SetObjectError(status, kUnsupportedLevelText);
            return arrangements;
        }
        const uint64_t count = devices.size();
        uint64_t first = 1;
        uint64_t last = 1;
        // Levels that stripe across sets start at two stripes. With one device or none the last
        // count is 1, so the loop does not run and the list stays empty.
        if (record->maxRaid0PlusStripes != 0) {
            first = 2;
            last = std::min<uint64_t>(record->maxRaid0PlusStripes, std::max<uint64_t>(count, 1));
        }
        for (uint64_t stripes = first; stripes <= last; ++stripes) {
            // The division drops a remainder, so seven devices in two stripes count as three per
            // stripe here. ValidateGrouping still gets the full device list and can refuse the
            // split.
            const uint64_t perStripe = count / stripes;
            if (perStripe < record->minDevices || perStripe > record->maxDevices) {
                continue;
            }
            ValidateGrouping(level, devices, status, static_cast<uint32_t>(stripes));
            if (status.IsError()) {
                status.Clear();
                continue;
            }
            arrangements.push_back(
                {level, static_cast<uint32_t>(perStripe), RecordedStripeCount(stripes)});
        }
        return arrangements;
    });
}
