// The RAID rules: stripe sizes, parameter validation with its texts, and the capacity of a
// proposed virtual disk for every level, with and without partitioning.
#include <gtest/gtest.h>

#include "model/RaidRules.h"
#include "tests/model/RaidFixture.h"

namespace {

// The expected figures below are literals that hold for a unit of 2048 blocks: 10000 / 2048 gives
// 4 whole units, hence 8192 usable blocks per device. A different unit would change them.
constexpr uint32_t kUnit = kAllocationUnitBlocks;

// --- Stripe sizes ------------------------------------------------------------------------

struct StripeCase {
    // The limits are in KB but the expected list is in bytes, so a minimum of 8 starts the list at
    // 8 x 1024 = 8192.
    uint32_t minKb;
    uint32_t maxKb;
    std::vector<uint32_t> bytes;
};

// Sizes double while they stay within the maximum, which need not be a power of two itself: from 8
// KB with a maximum of 100 KB the list ends at 64 KB, because 128 is too large. A maximum below
// the minimum gives an empty list, not an error.
TEST(StripeSizes, DoubleFromTheMinimumUpToTheMaximum) {
    const std::vector<StripeCase> cases = {
        {8, 64, {8192, 16384, 32768, 65536}},
        {8, 100, {8192, 16384, 32768, 65536}},
        {16, 16, {16384}},
        {64, 8, {}},
        {0, 0, {}},
        {5, 0, {}},
        // A minimum of 0 counts as 1 KB rather than doubling 0 for ever.
        {0, 4, {1024, 2048, 4096}},
    };
    for (const StripeCase& c : cases) {
        // The initialiser is positional: the sixth and seventh values are the stripe limits in KB.
        // Reordering the fields of the record would silently change what these cases test.
        const RaidCapability record{kRaid0, 2, 8, 0, 0, c.minKb, c.maxKb, c.minKb};
        EXPECT_EQ(StripeSizesBytes(record), c.bytes) << c.minKb << ".." << c.maxKb;
    }
}

TEST(StripeSizes, StopBeforeTheyNoLongerFit32Bits) {
    // The KB limit fits 32 bits, but the same size in bytes does not. Doubling runs from 2^10 to
    // 2^31 bytes, which is 22 sizes, and must end there because 2^32 would wrap to 0.
    const std::vector<uint32_t> sizes = StripeSizesBytes({kRaid0, 2, 8, 0, 0, 1, 0xFFFFFFFFu, 1});
    ASSERT_EQ(sizes.size(), 22u);  // 1 KB .. 2 GB
    EXPECT_EQ(sizes.back(), 0x80000000u);
    // 0x400000 KB is exactly 2^32 bytes, so even the first size has no 32-bit value and the list
    // stays empty.
    EXPECT_TRUE(StripeSizesBytes({kRaid0, 2, 8, 0, 0, 0x400000, 0xFFFFFFFFu, 1}).empty());
}

// GoogleTest builds a new fixture for each test, so changes a test makes to the controller's
// fields do not reach the next one.
class RaidRulesTest : public RaidFixture {};

TEST_F(RaidRulesTest, StripeSizeAnswersOfTheController) {
    CMOStatus status;
    // The controller answers in bytes from limits its RAID 5 record keeps in KB.
    EXPECT_EQ(controller.GetStripeSizes(kRaid5, status),
              (std::vector<uint32_t>{8192, 16384, 32768, 65536}));
    EXPECT_EQ(controller.GetDefaultStripeSize(kRaid5, status), 65536u);
    EXPECT_TRUE(controller.IsStripeSizeSupported(kRaid5, 16384, status));
    // Where a level offers a list of sizes, 0 is refused; it does not mean "use the default".
    EXPECT_FALSE(controller.IsStripeSizeSupported(kRaid5, 0, status));
    // 12288 lies between 8192 and 16384 but is no doubling of the minimum, so being in range is
    // not enough.
    EXPECT_FALSE(controller.IsStripeSizeSupported(kRaid5, 12288, status));
    // RAID 1 has no choice of stripe size: only 0 is supported, and its default is 0.
    EXPECT_TRUE(controller.GetStripeSizes(kRaid1, status).empty());
    EXPECT_EQ(controller.GetDefaultStripeSize(kRaid1, status), 0u);
    EXPECT_TRUE(controller.IsStripeSizeSupported(kRaid1, 0, status));
    EXPECT_FALSE(controller.IsStripeSizeSupported(kRaid1, 8192, status));
    // The same status went through all the calls above: an unsupported size is a plain "no" and
    // does not count as an error.
    EXPECT_TRUE(status.IsOk());
}

TEST_F(RaidRulesTest, ALevelWithoutARecord) {
    CMOStatus status;
    // Size 0 is answered with true although the level is unknown, and the error is reported
    // through the status. A caller has to look at both.
    EXPECT_TRUE(controller.IsStripeSizeSupported(kRaidSingle, 0, status));
    EXPECT_EQ(ErrorText(status), "Raid Level not suppported");

    // These queries give an empty or zero answer for an unknown level, which a known level could
    // give as well: RAID 1 also has no sizes and default 0. The status is what tells the two
    // apart.
    for (auto ask : std::vector<std::function<void(CMOStatus&)>>{
             [&](CMOStatus& s) { EXPECT_TRUE(controller.GetStripeSizes(7, s).empty()); },
             [&](CMOStatus& s) { EXPECT_EQ(controller.GetDefaultStripeSize(7, s), 0u); },
             [&](CMOStatus& s) { EXPECT_FALSE(controller.IsRedundantRaidLevel(7, s)); },
         }) {
        // A new status per query is needed because an error left by the previous one would stop
        // the next from running its own check.
        CMOStatus s;
        ask(s);
        EXPECT_EQ(ErrorText(s), "Raid Level not suppported");
    }
    CMOStatus quiet;
    // The plain lookup treats a missing record as an ordinary result: it returns false and leaves
    // the status alone. It also accepts null for the output, for callers that only ask whether the
    // level exists.
    EXPECT_FALSE(controller.FindRaidCapability(7, nullptr, quiet));
    EXPECT_TRUE(quiet.IsOk());
}

TEST_F(RaidRulesTest, LookupsAndPolicies) {
    CMOStatus status;
    RaidCapability record;
    ASSERT_TRUE(controller.FindRaidCapability(kRaid05, &record, status));
    // Index 4 ties this test to the order of the fixture's list, so inserting a capability before
    // that entry breaks the comparison.
    EXPECT_EQ(record, TypicalCapabilities()[4]);
    EXPECT_TRUE(controller.IsRedundantRaidLevel(kRaid01, status));
    EXPECT_FALSE(controller.IsRedundantRaidLevel(kRaid0, status));
    EXPECT_TRUE(controller.IsWritePolicySupported(kWriteThrough, status));
    EXPECT_FALSE(controller.IsWritePolicySupported(3, status));
    EXPECT_TRUE(controller.IsReadPolicySupported(kReadCacheDisabled, status));
    // 0 is not among the read policies, so an unset policy value is not taken as supported.
    EXPECT_FALSE(controller.IsReadPolicySupported(0, status));
    EXPECT_TRUE(status.IsOk());

    // From here the status already holds an error. Calls given such a status must return false or
    // empty and keep the first text, so that a chain of calls reports its original cause.
    Spoil(status);
    // RAID 0 has a record, as the redundancy query above shows, so false can come only from the
    // failed status.
    EXPECT_FALSE(controller.FindRaidCapability(kRaid0, &record, status));
    EXPECT_FALSE(controller.IsWritePolicySupported(kWriteBack, status));
    EXPECT_TRUE(controller.GetStripeSizes(kRaid0, status).empty());
    EXPECT_EQ(ErrorText(status), "earlier");
}

// --- Capacity arithmetic ------------------------------------------------------------------

struct CapacityCase {
    const char* name;
    // Positional order: devices, stripes, redundant devices per stripe, free blocks, allocation
    // unit, maximum virtual disk size, partitioning.
    CapacityInput input;
    // Minimum, maximum and granularity, in that order. Granularity 0 means that sizes are not
    // bound to a step.
    CapacityFigures figures;
    // Empty means that the layout is accepted.
    std::string_view error;
};

// Data devices are the devices less stripes x redundant ones: 6 - 2 x 1 = 4 for RAID 0+5 over 2 x
// 3. Without partitioning, minimum and maximum are both the whole space, 4 x 8192 = 32768. With
// it, the minimum and the step are one unit per data device, 4 x 2048 = 8192.
TEST(CapacityFigures, ForEveryLevelWithAndWithoutPartitioning) {
    // The largest 32-bit value keeps the size limit out of play in the ordinary rows. The rows
    // about the limit use 8191 / 6144 = 1 step, which caps the maximum at 6144, and 6143, which
    // leaves room for no step at all.
    constexpr uint32_t kMax = 0xFFFFFFFFu;
    // 10000 free blocks cut down to whole allocation units is S = 8192.
    const std::vector<CapacityCase> cases = {
        {"raid 5 of 4", {4, 1, 1, 10000, kUnit, kMax, false}, {24576, 24576, 0}, {}},
        {"raid 5 of 4, partitioned", {4, 1, 1, 10000, kUnit, kMax, true}, {6144, 24576, 6144}, {}},
        {"raid 0 of 3", {3, 0, 0, 10000, kUnit, kMax, false}, {24576, 24576, 0}, {}},
        {"raid 0 of 3, partitioned", {3, 0, 0, 10000, kUnit, kMax, true}, {6144, 24576, 6144}, {}},
        {"raid 1", {2, 1, 1, 10000, kUnit, kMax, false}, {8192, 8192, 0}, {}},
        {"raid 1, partitioned", {2, 1, 1, 10000, kUnit, kMax, true}, {2048, 8192, 2048}, {}},
        {"raid 0+1, 2 x 2", {4, 2, 1, 10000, kUnit, kMax, false}, {16384, 16384, 0}, {}},
        {"raid 0+1, 2 x 2, partitioned",
         {4, 2, 1, 10000, kUnit, kMax, true},
         {4096, 16384, 4096},
         {}},
        {"raid 0+5, 2 x 3", {6, 2, 1, 10000, kUnit, kMax, false}, {32768, 32768, 0}, {}},
        {"raid 0+5, 2 x 3, partitioned",
         {6, 2, 1, 10000, kUnit, kMax, true},
         {8192, 32768, 8192},
         {}},
        {"single device", {1, 0, 0, 10000, kUnit, kMax, false}, {8192, 8192, 0}, {}},
        {"single device, partitioned", {1, 0, 0, 10000, kUnit, kMax, true}, {2048, 8192, 2048}, {}},
        // The maximum virtual disk size caps the units with partitioning ...
        {"capped by the maximum size", {4, 1, 1, 10000, kUnit, 8191, true}, {6144, 6144, 6144}, {}},
        // ... and refuses a layout whose smallest size exceeds it.
        {"granularity above the maximum",
         {4, 1, 1, 10000, kUnit, 6143, true},
         {},
         "Number of devices specified for this virtual disk will provide capacity which will "
         "exceed the maximum size of a virtual disk"},
        {"whole space above the maximum",
         {4, 1, 1, 10000, kUnit, 24575, false},
         {},
         "Number of devices specified for this virtual disk will provide capacity which will "
         "exceed the maximum size of a virtual disk"},
        {"whole space at the maximum",
         {4, 1, 1, 10000, kUnit, 24576, false},
         {24576, 24576, 0},
         {}},
        {"less than one unit free",
         {4, 1, 1, kUnit - 1, kUnit, kMax, false},
         {},
         "Physical device space available is less than the minimum required for configurations"},
        // Figures a controller should never give, which must not divide by zero.
        {"allocation unit 0",
         {4, 1, 1, 10000, 0, kMax, true},
         {},
         "Configuration is not valid for the raid level and stripe widths specified"},
        {"every device redundant",
         {2, 1, 2, 10000, kUnit, kMax, true},
         {},
         "Configuration is not valid for the raid level and stripe widths specified"},
        {"no devices",
         {0, 0, 0, 0xFFFFFFFFu, kUnit, kMax, false},
         {},
         "Configuration is not valid for the raid level and stripe widths specified"},
        // 64-bit inside: 4 x 0xFFFFF800 fits no u32, and the maximum size keeps it out.
        {"huge devices",
         {5, 1, 1, 0xFFFFFFFFu, kUnit, kMax, false},
         {},
         "Number of devices specified for this virtual disk will provide capacity which will "
         "exceed the maximum size of a virtual disk"},
    };
    for (const CapacityCase& c : cases) {
        const CapacityOutcome outcome = ComputeCapacityFigures(c.input);
        EXPECT_EQ(outcome.error, c.error) << c.name;
        // Refused rows carry empty figures as fillers, so the figures are compared for accepted
        // layouts and nothing is promised about them after an error.
        if (c.error.empty()) {
            EXPECT_EQ(outcome.figures, c.figures) << c.name;
        }
    }
}

// With granularity 0 a size needs only to stay within the maximum. Otherwise it must also be a
// multiple of the step: 12288 = 2 x 6144 passes, 6000 does not, and 30720 = 5 x 6144 fails because
// it is above 24576.
TEST(CapacityFigures, AllowedSizes) {
    const CapacityFigures whole{24576, 24576, 0};
    const CapacityFigures parts{6144, 24576, 6144};
    for (const auto& [figures, size, allowed] :
         std::vector<std::tuple<CapacityFigures, uint32_t, bool>>{
             {whole, 1, true},
             {whole, 24576, true},
             {whole, 24577, false},
             {parts, 6144, true},
             {parts, 12288, true},
             {parts, 24576, true},
             {parts, 6000, false},
             {parts, 30720, false},
             {parts, 0, true},  // the minimum is not tested here
         }) {
        EXPECT_EQ(IsSizeAllowed(figures, size), allowed) << size;
    }
}

// --- Validation through the controller ------------------------------------------------------

TEST_F(RaidRulesTest, CapacityOfTheController) {
    // Four devices of 10000 blocks repeat the pure arithmetic case, now with the inputs gathered
    // from devices and controller fields.
    const PhyDeviceList four = AddDevices(4, 10000);
    // The outputs start at 1, a value no expected figure has, so an output that was not written
    // would show.
    uint32_t minimum = 1;
    uint32_t maximum = 1;
    uint32_t granularity = 1;
    CMOStatus status;
    controller.ComputeCapacity(four, kRaid5, minimum, maximum, granularity, status, 1);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ((CapacityFigures{minimum, maximum, granularity}), (CapacityFigures{24576, 24576, 0}));

    // Partitioning is read from the controller's field on each call, so the same devices now give
    // steps of 3 x 2048 = 6144 blocks.
    controller.fields_.partitioningSupported = 1;
    controller.ComputeCapacity(four, kRaid5, minimum, maximum, granularity, status, 1);
    EXPECT_EQ((CapacityFigures{minimum, maximum, granularity}),
              (CapacityFigures{6144, 24576, 6144}));

    // RAID 0+1 over two stripes of two: one data device per stripe.
    controller.fields_.partitioningSupported = 0;
    controller.ComputeCapacity(four, kRaid01, minimum, maximum, granularity, status, 2);
    // Four devices less one redundant device in each of two stripes leaves two for data.
    EXPECT_EQ(maximum, 2 * 8192u);
    EXPECT_TRUE(status.IsOk());

    // A failure leaves the outputs as they were.
    static_cast<FakeDevice*>(four[2])->fields_.configurableCapacity = kUnit - 1;
    controller.ComputeCapacity(four, kRaid5, minimum, maximum, granularity, status, 1);
    EXPECT_EQ(ErrorText(status),
              "Physical device space available is less than the minimum required for "
              "configurations");
    // This is still the RAID 0+1 result of the previous successful call.
    EXPECT_EQ(maximum, 2 * 8192u);
}

TEST_F(RaidRulesTest, MinFreeSpaceOfNoDevicesIsUnbounded) {
    CMOStatus status;
    // The minimum search starts from the largest 32-bit value, so an empty list returns that start
    // value without an error. A caller must not take it for real space.
    EXPECT_EQ(controller.MinFreeSpace({}, status), 0xFFFFFFFFu);
    const PhyDeviceList devices = {AddDevice(0, 0, 8192), AddDevice(1, 0, 4096)};
    EXPECT_EQ(controller.MinFreeSpace(devices, status), 4096u);
}

struct ParameterCase {
    const char* name;
    uint32_t level;
    // How many devices to take from the front of the shared list.
    size_t devices;
    uint32_t stripes;
    std::string_view error;  // empty: valid
};

TEST_F(RaidRulesTest, ParameterTexts) {
    // These two limits are set below those of the level records, so that a layout can pass its
    // record and still be refused by the controller.
    controller.fields_.maxStripeWidthRaid0 = 4;
    controller.fields_.maxRaid0PlusStripes = 3;
    const PhyDeviceList all = AddDevices(12, 8192);
    // Some rows break more than one rule and so fix the order of the checks. RAID 0+1 with 5
    // stripes exceeds both the record and the controller's limit of 3, and the record's text must
    // win; 4 stripes pass the record and get the controller's text.
    const std::vector<ParameterCase> cases = {
        {"raid 5 of 4", kRaid5, 4, 1, {}},
        {"raid 5 with stripe count 0", kRaid5, 4, 0, {}},
        {"raid 0+1, 2 x 2", kRaid01, 4, 2, {}},
        {"unknown level", 7, 4, 1, "Raid level specified is not supported by the controller"},
        {"stripes for a plain level", kRaid0, 4, 2,
         "A Raid0-plus stripe width is not supported for this raid level"},
        {"raid 0+1 without stripes", kRaid01, 4, 1,
         "A Raid0-plus stripe width needs to be specified for the desired raid level"},
        {"raid 0+1 over the record's stripes", kRaid01, 10, 5,
         "The Raid0-plus stripe width specified is greater than what is supported by the "
         "controller"},
        {"five over two stripes", kRaid05, 5, 2,
         "Drives cannot be distributed evenly in the stripes for the RAID0-plus configuration"},
        {"raid 5 of 2", kRaid5, 2, 1,
         "Number of drives specified do not meet the minimum needed by the raid level"},
        {"raid 1 of 3", kRaid1, 3, 1,
         "Number of drives specified is greater than the maximum allowed for this raid level"},
        {"raid 0 wider than the controller", kRaid0, 5, 1,
         "Number of physical devices specified exceeds the maximum stripe width allowed"},
        {"more stripes than the controller", kRaid01, 8, 4,
         "Stripe Width specified for raid 0 portion of raid 0 plus configuration exceeds the "
         "maximum allowed"},
    };
    for (const ParameterCase& c : cases) {
        const PhyDeviceList devices(all.begin(), all.begin() + c.devices);
        CMOStatus status;
        // The last argument is the virtual disk size. 0 passes the size check, so level, device
        // count and stripes decide these rows.
        const bool valid =
            controller.ValidateRaidParameters(devices, c.level, status, c.stripes, 0);
        // The return value and the status must agree: true with no text, or false with exactly one
        // of the texts.
        EXPECT_EQ(valid, c.error.empty()) << c.name;
        EXPECT_EQ(ErrorText(status), c.error) << c.name;
    }
}

TEST_F(RaidRulesTest, DuplicatedDevice) {
    const PhyDeviceList devices = AddDevices(2, 8192);
    CMOStatus status;
    // Three entries name only two devices. The text has to speak of the repeat, not of the number
    // of drives.
    EXPECT_FALSE(controller.ValidateRaidParameters({devices[0], devices[1], devices[0]}, kRaid5,
                                                   status, 1, 0));
    EXPECT_EQ(ErrorText(status),
              "List of devices is not unique.  One or more devices are duplicated\n");
}

TEST_F(RaidRulesTest, GroupingOnDriveGroups) {
    const PhyDeviceList free = AddDevices(3, 8192, 0);
    const PhyDeviceList members = AddDevices(3, 8192, 1);
    // The group starts with 3 x 4096 = 12288 blocks free, so lack of space does not hide the
    // membership rules tested first.
    FakeGroup* group = AddGroup(members, 3 * 4096, 8192);
    const PhyDeviceList spare = {AddDevice(2, 0, 8192, kDeviceSpare)};

    // Judges the devices as a single RAID 5 stripe with a new status. The fixture is captured by
    // reference, so changes made to the controller or group between calls take effect.
    auto judge = [&](const PhyDeviceList& devices) {
        CMOStatus status;
        controller.ValidateGrouping(kRaid5, devices, status, 1);
        return ErrorText(status);
    };
    // A whole drive group may be reused only when partitioning is supported; otherwise it is
    // refused even though the devices belong together.
    EXPECT_EQ(judge(members),
              "Configuration attempted on a drive group and the controller doesn't support "
              "partitioning");
    controller.fields_.partitioningSupported = 1;
    EXPECT_EQ(judge(members), "");
    // A drive group must be named completely: two of its three members are refused.
    EXPECT_EQ(judge({members[0], members[1]}),
              "Illegal grouping of drives.  Physical devices specified as a group, do not belong "
              "to the same drive group");
    // The count matches the group here, but one device is not a member, so comparing counts alone
    // would let it through.
    EXPECT_EQ(judge({members[0], members[1], free[0]}),
              "Illegal grouping of drives.  Physical devices specified as a group, do not belong "
              "to the same drive group");
    // The first device sets the rule for the rest. Starting with a free device, all the others
    // must be free too, hence a different text from the mixed list above.
    EXPECT_EQ(judge({free[0], free[1], members[0]}),
              "Illegal grouping of drives.  Not all physical devices specified for this group are "
              "available");
    // A spare belongs to no group here, yet it does not count as available.
    EXPECT_EQ(judge({free[0], free[1], spare[0]}),
              "Illegal grouping of drives.  Not all physical devices specified for this group are "
              "available");
    group->freeSpace_ = 0;
    EXPECT_EQ(judge(members), "Configuration attempted on a drive group with no space.");

    // Each stripe is judged by itself: one on free devices, one on the drive group.
    group->freeSpace_ = 3 * 4096;
    CMOStatus status;
    // The list is cut in order into two stripes of three, so the devices of one stripe must stand
    // together. Judged as one stripe, this mixture would be refused.
    controller.ValidateGrouping(
        kRaid05, {free[0], free[1], free[2], members[0], members[1], members[2]}, status, 2);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
}

TEST_F(RaidRulesTest, SizesThatTheLayoutAllows) {
    const PhyDeviceList four = AddDevices(4, 10000);
    const std::string invalid = "Virtual disk size is invalid for the parameters specified";
    // Three data devices of 8192 blocks give a maximum of 24576. With partitioning the step is
    // 6144, so 18432 = 3 x 6144 passes, 6145 is one block off, and 30720 is a multiple but too
    // large.
    for (const auto& [partitioning, size, error] :
         std::vector<std::tuple<uint32_t, uint32_t, std::string>>{
             {0, 1, ""},
             {0, 24576, ""},
             {0, 24577, invalid},
             {1, 6144, ""},
             {1, 18432, ""},
             {1, 6145, invalid},
             {1, 30720, invalid},
         }) {
        controller.fields_.partitioningSupported = partitioning;
        CMOStatus status;
        EXPECT_EQ(controller.ValidateSize(four, kRaid5, size, status, 1), error.empty()) << size;
        EXPECT_EQ(ErrorText(status), error) << size;
        CMOStatus again;
        // The full validation must reach the same verdict as the size check alone. Here the stripe
        // count comes before the size and both are integers, so swapping them would still compile.
        EXPECT_EQ(controller.ValidateRaidParameters(four, kRaid5, again, 1, size), error.empty());
        EXPECT_EQ(ErrorText(again), error) << size;
    }
}

}  // namespace
