// The configuration planners: dealing across channels, the layouts tried, the thinning of
// options of equal capacity, the levels offered and the automatic path's option lists.
#include <gtest/gtest.h>

#include "model/ConfigurationPlanner.h"
#include "model/RaidRules.h"
#include "tests/model/RaidFixture.h"

namespace {

// Checks the planning steps first as plain functions on hand-made members, capability records and
// options, then through the fixture's controller, whose devices, groups and capabilities each test
// sets up. Small helpers reduce results to the fields being compared, such as channels, tags,
// levels or shapes, so that expectations stay short and also fix the order. Expected capacities
// are in blocks and count whole allocation units per device. An empty result with a clear status
// means that nothing fits, while an unsupported level is an error.
constexpr uint32_t kUnit = kAllocationUnitBlocks;

std::vector<uint8_t> Channels(const std::vector<CandidateMember>& members) {
    std::vector<uint8_t> channels;
    for (const CandidateMember& member : members) {
        channels.push_back(member.address.channel);
    }
    return channels;
}

// The target id is the position in the list, so a member can be traced through the deal. No device
// stands behind a member, so the deal has to work from the addresses alone.
std::vector<CandidateMember> Members(const std::vector<uint8_t>& channels) {
    std::vector<CandidateMember> members;
    for (size_t i = 0; i < channels.size(); ++i) {
        members.push_back({{channels[i], static_cast<uint8_t>(i), 0}, nullptr});
    }
    return members;
}

TEST(DealAcrossChannels, AlternatesChannelsAsFarAsTheyAllow) {
    struct Case {
        std::vector<uint8_t> channels;
        uint32_t channelCount;
        std::vector<uint8_t> dealt;
    };
    // Each pass takes one member from each channel that still has one. For {1, 1, 1, 0, 2} the
    // first pass gives 0, 1, 2, and the two left on channel 1 follow. With a channel count of 0 no
    // channel can place anything, and the input order stays.
    const std::vector<Case> cases = {
        {{0, 0, 0, 1, 1}, 2, {0, 1, 0, 1, 0}},
        {{0, 0, 1, 1}, 2, {0, 1, 0, 1}},
        {{1, 1, 1, 0, 2}, 4, {0, 1, 2, 1, 1}},
        {{}, 4, {}},
        // Members the channels cannot place follow each pass instead of stalling the deal.
        {{5, 0, 0, 1}, 2, {0, 1, 5, 0}},
        {{3, 1, 2}, 0, {3, 1, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Channels(DealAcrossChannels(Members(c.channels), c.channelCount)), c.dealt);
    }
    // Within one channel the members keep their order.
    const std::vector<CandidateMember> dealt = DealAcrossChannels(Members({0, 0, 1, 1}), 2);
    EXPECT_EQ(dealt[0].address.targetId, 0);
    EXPECT_EQ(dealt[2].address.targetId, 1);
}

TEST(LayoutShapes, StripesThenWidthsWithinTheMembers) {
    struct Case {
        const char* name;
        uint32_t members;
        RaidCapability record;
        std::vector<LayoutShape> shapes;
    };
    // A shape is stripes, then width. With six members, two stripes can be 2 or 3 wide, three
    // stripes only 2 wide, and four stripes would need eight members. Levels without striping give
    // a single stripe, as 1 by 3, 4 and 5 for five members of raid 5.
    const std::vector<Case> cases = {
        {"raid 0+1, 2..3 per stripe, 4 stripes, 6 members",
         6,
         {kRaid01, 2, 3, 1, 4, 0, 0, 0},
         {{2, 2}, {2, 3}, {3, 2}}},
        {"raid 5 of 5", 5, {kRaid5, 3, 8, 1, 0, 8, 64, 64}, {{1, 3}, {1, 4}, {1, 5}}},
        {"raid 1 of 4", 4, {kRaid1, 2, 2, 1, 0, 0, 0, 0}, {{1, 2}}},
        {"raid 0+5 of 6", 6, {kRaid05, 3, 8, 1, 4, 8, 64, 64}, {{2, 3}}},
        {"too few", 2, {kRaid5, 3, 8, 1, 0, 8, 64, 64}, {}},
        // Odd records end as well: no minimum, no stripe limit.
        {"odd record", 3, {kRaid01, 0, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0, 0, 0}, {{2, 1}, {3, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListLayoutShapes(c.members, c.record), c.shapes) << c.name;
    }
}

// The tag travels in devicesPerStripe so that Tags can tell which options survived. The devices
// are null pointers, as only their number matters to the thinning.
AutoConfigOption Option(uint32_t capacity, size_t deviceCount, uint32_t tag) {
    AutoConfigOption option{kRaid0, capacity, tag, 1, {}};
    option.devices.resize(deviceCount);
    return option;
}

std::vector<uint32_t> Tags(const std::vector<AutoConfigOption>& options) {
    std::vector<uint32_t> tags;
    for (const AutoConfigOption& option : options) {
        tags.push_back(option.devicesPerStripe);
    }
    return tags;
}

TEST(ThinOptions, OneOptionPerCapacity) {
    struct Case {
        const char* name;
        std::vector<AutoConfigOption> options;
        std::vector<uint32_t> kept;  // tags in order
    };
    // In the first case tags 1, 3 and 4 tie with two devices and the last of them stays. In the
    // second, tag 3 replaces tag 1 at capacity 300 and keeps its own place, after tag 2.
    const std::vector<Case> cases = {
        {"equal capacities with 2, 3, 2, 2 devices: the last with 2",
         {Option(100, 2, 1), Option(100, 3, 2), Option(100, 2, 3), Option(100, 2, 4)},
         {4}},
        {"fewer devices win wherever they stand",
         {Option(300, 3, 1), Option(200, 2, 2), Option(300, 2, 3)},
         {2, 3}},
        {"distinct capacities all stay in order",
         {Option(300, 3, 1), Option(100, 2, 2), Option(200, 2, 3)},
         {1, 2, 3}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tags(ThinOptions(c.options)), c.kept) << c.name;
    }
}

// Raid 5 needs three devices; raid 0+5 needs two stripes of three, so five are too few and six are
// enough. The pairs are devices per group and number of such groups: one group of three serves
// raid 5, two serve raid 0+5, and groups of 2 or 9 fall outside the record's 3 to 8.
TEST(LevelOffered, ByAvailableDevicesOrDriveGroups) {
    const RaidCapability raid5{kRaid5, 3, 8, 1, 0, 8, 64, 64};
    const RaidCapability raid05{kRaid05, 3, 8, 1, 4, 8, 64, 64};
    EXPECT_TRUE(IsLevelOffered(raid5, 3, {}));
    EXPECT_FALSE(IsLevelOffered(raid5, 2, {}));
    EXPECT_FALSE(IsLevelOffered(raid05, 5, {}));
    EXPECT_TRUE(IsLevelOffered(raid05, 6, {}));
    EXPECT_TRUE(IsLevelOffered(raid5, 0, {{3, 1}}));
    EXPECT_FALSE(IsLevelOffered(raid05, 0, {{3, 1}}));
    EXPECT_TRUE(IsLevelOffered(raid05, 0, {{3, 2}}));
    EXPECT_FALSE(IsLevelOffered(raid5, 0, {{2, 4}, {9, 4}}));
}

// --- Through the controller -------------------------------------------------------------

class PlannerTest : public RaidFixture {
  protected:
    std::vector<AutoConfigOption> Options(uint32_t level) {
        CMOStatus status;
        std::vector<AutoConfigOption> options =
            controller.ListConfigurationsForLevel(level, status);
        // Checked here for every call, so a test that expects an empty list from this helper also
        // expects a clear status.
        EXPECT_TRUE(status.IsOk()) << ErrorText(status);
        return options;
    }
};

struct Shape {
    uint32_t capacity;
    uint32_t width;
    uint32_t stripes;

    friend bool operator==(const Shape&, const Shape&) = default;
};

std::vector<Shape> Shapes(const std::vector<AutoConfigOption>& options) {
    std::vector<Shape> shapes;
    for (const AutoConfigOption& option : options) {
        // Holds for any layout, so each test that compares shapes also checks that an option lists
        // as many devices as its layout uses.
        EXPECT_EQ(option.devices.size(), option.devicesPerStripe * option.stripeCount);
        shapes.push_back({option.capacity, option.devicesPerStripe, option.stripeCount});
    }
    return shapes;
}

TEST_F(PlannerTest, MirrorsPairDevicesOfDifferentChannels) {
    const PhyDeviceList devices = {AddDevice(0, 0, 8192), AddDevice(0, 1, 8192),
                                   AddDevice(1, 0, 8192), AddDevice(1, 1, 8192)};
    const std::vector<AutoConfigOption> options = Options(kRaid1);
    ASSERT_EQ(options.size(), 1u);
    // Devices 0 and 2 are the first on channels 0 and 1; in the order they were added, the pair
    // would have been two devices of channel 0.
    EXPECT_EQ(options[0].devices, (PhyDeviceList{devices[0], devices[2]}));
    EXPECT_EQ(Shapes(options), (std::vector<Shape>{{8192, 2, 1}}));

    CMOStatus status;
    const std::vector<DeviceGroupCandidate> candidates =
        controller.PlanDeviceGroups(TypicalCapabilities()[1], status);
    ASSERT_EQ(candidates.size(), 1u);
    std::vector<CMOPhyDevice*> order;
    for (const CandidateMember& member : candidates[0].members) {
        order.push_back(member.device);
    }
    // The candidate keeps all four devices in dealt order, and its first two are the pair proposed
    // above.
    EXPECT_EQ(order, (PhyDeviceList{devices[0], devices[2], devices[1], devices[3]}));
}

TEST_F(PlannerTest, DevicesOfATooSmallCandidateAreNeverProposed) {
    const uint32_t a = 8192;
    const uint32_t b = 16384;
    const PhyDeviceList devices = {AddDevice(0, 0, a), AddDevice(0, 1, b), AddDevice(0, 2, a),
                                   AddDevice(0, 3, a), AddDevice(0, 4, b)};
    // The two devices of size b are too few for raid 5, which needs three, so only the three of
    // size a form an option. One device's worth goes to parity, which leaves 2 * a.
    const std::vector<AutoConfigOption> options = Options(kRaid5);
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].devices, (PhyDeviceList{devices[0], devices[2], devices[3]}));
    EXPECT_EQ(options[0].capacity, 2 * a);
}

TEST_F(PlannerTest, StripedMirrorsTryEveryStripeCountFromTwo) {
    controller.fields_.raidCapabilities = {{kRaid01, 2, 3, 1, 4, 0, 0, 0}};
    controller.fields_.maxStripeWidthRaid1 = 3;
    AddDevices(6, 10000);
    const uint32_t s = 8192;  // 10000 cut down to whole allocation units
    // Options come by stripe count and then by width: two stripes of 2 and of 3, then three
    // stripes of 2. Four stripes would need eight devices.
    EXPECT_EQ(Shapes(Options(kRaid01)),
              (std::vector<Shape>{{2 * s, 2, 2}, {4 * s, 3, 2}, {3 * s, 2, 3}}));

    // The candidate needs twice the minimum: three devices are not enough.
    controller.physicalDevices_.resize(3);
    EXPECT_TRUE(Options(kRaid01).empty());
    CMOStatus status;
    // A supported level that lacks devices is simply not possible, without an error; an unknown
    // level sets one.
    EXPECT_FALSE(controller.IsRaidLevelPossible(kRaid01, status));
    EXPECT_TRUE(status.IsOk());
}

TEST_F(PlannerTest, OfEqualCapacitiesTheOptionWithFewerDevicesStays) {
    // The larger devices hold 3 units against 2. Two small ones give 2 * x, while three small and
    // two large both give 3 * x, so the thinning must choose and keeps the pair of large ones.
    const uint32_t x = 2 * kUnit;
    const PhyDeviceList small = AddDevices(3, x, 0);
    const PhyDeviceList large = AddDevices(2, x + x / 2, 1);
    const std::vector<AutoConfigOption> options = Options(kRaid0);
    EXPECT_EQ(Shapes(options), (std::vector<Shape>{{2 * x, 2, 1}, {3 * x, 2, 1}}));
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[1].devices, large);
}

TEST_F(PlannerTest, LayoutsWithoutSpaceAreLeftOutWithAClearStatus) {
    AddDevices(3, kUnit - 1);  // configurable capacity below one unit
    EXPECT_TRUE(Options(kRaid5).empty());
}

TEST_F(PlannerTest, LevelErrors) {
    // Each call has a status of its own, so one call's error cannot pass for the next one's.
    CMOStatus status;
    EXPECT_TRUE(controller.ListConfigurationsForLevel(kRaidSingle, status).empty());
    EXPECT_EQ(ErrorText(status), "Raid level is not supported by the controller");
    CMOStatus possible;
    EXPECT_FALSE(controller.IsRaidLevelPossible(7, possible));
    EXPECT_EQ(ErrorText(possible), "Raid level is not supported by the controller");
    CMOStatus arrangements;
    EXPECT_TRUE(controller.ListStripeArrangements(7, {}, arrangements).empty());
    EXPECT_EQ(ErrorText(arrangements), "Unsupported raid level specified");
}

std::vector<uint32_t> Levels(const std::vector<RaidCapability>& records) {
    std::vector<uint32_t> levels;
    for (const RaidCapability& record : records) {
        levels.push_back(record.level);
    }
    return levels;
}

TEST_F(PlannerTest, SingleDevicesAreOfferedButNeverAutomatic) {
    // Appended to the typical records, which is why the level comes last in the lists below.
    controller.fields_.raidCapabilities.push_back({kRaidSingle, 1, 1, 0, 0, 0, 0, 0});
    AddDevice(0, 0, 8192);
    CMOStatus status;
    EXPECT_EQ(Levels(controller.ListAvailableRaidLevels(status)),
              (std::vector<uint32_t>{kRaidSingle}));
    EXPECT_FALSE(controller.IsRaidLevelPossible(kRaidSingle, status));
    // Four devices in all now, enough for two mirrored stripes of two, so every level in the
    // controller's records is offered.
    AddDevices(3, 8192, 1);
    EXPECT_EQ(Levels(controller.ListAvailableRaidLevels(status)),
              (std::vector<uint32_t>{kRaid0, kRaid1, kRaid5, kRaid01, kRaidSingle}));
    EXPECT_TRUE(controller.IsRaidLevelPossible(kRaid5, status));
    EXPECT_FALSE(controller.IsRaidLevelPossible(kRaidSingle, status));
    EXPECT_TRUE(status.IsOk());
}

TEST_F(PlannerTest, DriveGroupsWithSpaceOfferLevelsWhenPartitioning) {
    controller.fields_.partitioningSupported = 1;
    controller.fields_.raidCapabilities = {{kRaid5, 3, 8, 1, 0, 8, 64, 64},
                                           {kRaid05, 3, 8, 1, 4, 8, 64, 64}};
    // The devices belong to a group, and its free space comes to exactly one unit for each of the
    // three, the least that counts. One such group is enough for raid 5 but not for raid 0+5,
    // which needs two.
    AddGroup(AddDevices(3, 8192, 0), 3 * kUnit, 8192);
    CMOStatus status;
    EXPECT_EQ(Levels(controller.ListAvailableRaidLevels(status)), (std::vector<uint32_t>{kRaid5}));
    FakeGroup* second = AddGroup(AddDevices(3, 8192, 1), 3 * kUnit, 8192);
    EXPECT_EQ(Levels(controller.ListAvailableRaidLevels(status)),
              (std::vector<uint32_t>{kRaid5, kRaid05}));
    // Less than one unit per device does not count.
    second->freeSpace_ = 3 * kUnit - 1;
    EXPECT_EQ(Levels(controller.ListAvailableRaidLevels(status)), (std::vector<uint32_t>{kRaid5}));
    // Without partitioning the groups' free space offers nothing, and no device is left outside a
    // group.
    controller.fields_.partitioningSupported = 0;
    EXPECT_TRUE(controller.ListAvailableRaidLevels(status).empty());
    EXPECT_TRUE(status.IsOk());
}

TEST_F(PlannerTest, FeasibleConfigurationsOfFourDevices) {
    const PhyDeviceList four = AddDevices(4, 10000);
    CMOStatus status;
    const std::vector<FeasibleConfiguration> feasible =
        controller.ListFeasibleConfigurations(four, status);
    EXPECT_TRUE(status.IsOk());
    // Each device counts as 8192 blocks: four for raid 0 make 32768, three beside parity 24576,
    // and half of the four 16384. Raid 1 is missing because its arrays take two devices, not four.
    // The last field is the number of stripes, zero where the level has none.
    EXPECT_EQ(feasible, (std::vector<FeasibleConfiguration>{
                            {kRaid0, 32768, 32768, 0, 0},
                            {kRaid5, 24576, 24576, 0, 0},
                            {kRaid01, 16384, 16384, 0, 2},
                        }));
}

TEST_F(PlannerTest, FeasibleConfigurationsEndOnAnOddStripeLimit) {
    // With the largest 32-bit number as the limit, a loop that counts up to it would hardly end,
    // so the number of devices has to bound the search. Six devices in pairs make three stripes,
    // or 3 * 8192 = 24576 blocks.
    controller.fields_.raidCapabilities = {{kRaid01, 2, 2, 1, 0xFFFFFFFFu, 0, 0, 0}};
    controller.fields_.maxRaid0PlusStripes = 0xFFFFFFFFu;
    const PhyDeviceList six = AddDevices(6, 8192);
    CMOStatus status;
    EXPECT_EQ(controller.ListFeasibleConfigurations(six, status),
              (std::vector<FeasibleConfiguration>{{kRaid01, 24576, 24576, 0, 3}}));
    EXPECT_EQ(controller.ListStripeArrangements(kRaid01, six, status),
              (std::vector<StripeArrangement>{{kRaid01, 2, 3}}));
}

TEST_F(PlannerTest, StripeArrangements) {
    controller.fields_.raidCapabilities = {{kRaid01, 2, 3, 1, 4, 0, 0, 0},
                                           {kRaid5, 3, 8, 1, 0, 8, 64, 64}};
    const PhyDeviceList six = AddDevices(6, 8192);
    CMOStatus status;
    // Only arrangements that use all six devices are listed: two stripes of three and three of
    // two. Four stripes do not divide six.
    EXPECT_EQ(controller.ListStripeArrangements(kRaid01, six, status),
              (std::vector<StripeArrangement>{{kRaid01, 3, 2}, {kRaid01, 2, 3}}));
    // A level without striping takes all the devices as one array and reports zero stripes.
    EXPECT_EQ(controller.ListStripeArrangements(kRaid5, six, status),
              (std::vector<StripeArrangement>{{kRaid5, 6, 0}}));
    // A device that is not available rules out every arrangement, with a clear status.
    static_cast<FakeDevice*>(six[5])->fields_.state = kDeviceSpare;
    EXPECT_TRUE(controller.ListStripeArrangements(kRaid5, six, status).empty());
    EXPECT_TRUE(status.IsOk());
}

}  // namespace
