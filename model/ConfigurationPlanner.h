// The records the configuration planners answer, and the planners' arithmetic as pure
// functions: dealing a candidate's members across the channels, the layouts a candidate can
// carry, the thinning of options that offer the same capacity, and whether a level can be
// offered at all. CMOController's planner operations gather the devices' and drive groups'
// answers and call these.
//
// Sizes are 512-byte blocks. A stripe count of 0 in a record means a single stripe.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "model/StorageTypes.h"

// One layout the automatic path can propose for a level.
struct AutoConfigOption {
    uint32_t level = 0;
    uint32_t capacity = 0;  // the largest size the layout allows
    uint32_t devicesPerStripe = 0;
    uint32_t stripeCount = 0;  // 1 for a single stripe
    PhyDeviceList devices;     // stripe by stripe; not owned
};

// A level and stripe count the given devices can carry, with the sizes it allows.
struct FeasibleConfiguration {
    uint32_t level = 0;
    uint32_t minimumSize = 0;
    uint32_t maximumSize = 0;
    uint32_t granularity = 0;
    uint32_t stripeCount = 0;  // 0 for a single stripe

    friend bool operator==(const FeasibleConfiguration&, const FeasibleConfiguration&) = default;
};

// A way to cut the given devices into stripes for a level.
struct StripeArrangement {
    uint32_t level = 0;
    uint32_t devicesPerStripe = 0;
    uint32_t stripeCount = 0;  // 0 for a single stripe

    friend bool operator==(const StripeArrangement&, const StripeArrangement&) = default;
};

// An available device as the planners see it.
struct CandidateMember {
    DeviceAddress address;
    CMOPhyDevice* device = nullptr;  // not owned
};

// Available devices of one configurable capacity, in the order the planner deals them.
struct DeviceGroupCandidate {
    std::vector<CandidateMember> members;
    uint32_t capacity = 0;  // blocks, shared by every member
};

// The members in dealt order: pass after pass, channel 0 up to channelCount - 1, the first
// remaining member of each channel moves to the end of the new order, so that consecutive
// members lie on different channels as far as the channels allow. Members on a channel at or
// above the channel count cannot be dealt; each pass appends them in their order.
std::vector<CandidateMember> DealAcrossChannels(std::vector<CandidateMember> members,
                                                uint32_t channelCount);

// Members a candidate needs before a level can use it: the minimum devices, doubled for a level
// that stripes across more than one set.
uint32_t DevicesNeededForCandidate(const RaidCapability& record);

// One layout of a candidate: `stripes` stripes of `width` devices each.
struct LayoutShape {
    uint32_t stripes = 0;
    uint32_t width = 0;

    friend bool operator==(const LayoutShape&, const LayoutShape&) = default;
};

// The layouts tried on a candidate of `memberCount` members, in order: stripe counts from 2 up to
// the most the record and the members allow (1 only for a level without RAID-0-plus stripes),
// and within each the widths from the record's minimum up to the widest, as long as the layout
// needs no more members than there are.
std::vector<LayoutShape> ListLayoutShapes(uint32_t memberCount, const RaidCapability& record);

// Of each set of options with equal capacity only one stays: the one with the fewest member
// devices, and among those the last. The options that stay keep their order.
std::vector<AutoConfigOption> ThinOptions(std::vector<AutoConfigOption> options);

// Drive groups with usable free space, counted by their device count.
using DriveGroupTally = std::map<uint32_t, uint32_t>;  // device count -> number of groups

// Whether a level can be offered: enough available devices for it, or drive groups whose device
// count the level takes (at least two of them for a level that stripes across sets).
bool IsLevelOffered(const RaidCapability& record, uint32_t availableCount,
                    const DriveGroupTally& tally);
