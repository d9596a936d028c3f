/*
 * Checks what a virtual disk answers about itself: its stripe layout, its request record, the
 * states it allows, membership, host address, and the values it falls back to once invalid. Tests
 * build devices, groups and disks through the fixture's AddDevice, AddGroup and AddDisk, then
 * adjust a disk through fields_ or SetValid. The getters also report through a CMOStatus, so many
 * checks pair the returned value with the status.
 */
#include "tests/model/StorageFixture.h"

namespace {

using VirtualDiskTest = StorageFixture;

TEST_F(VirtualDiskTest, StripeLayoutOfSingleAndMultiStripeDisks) {
    FakeDevice* d[6];
    for (uint8_t i = 0; i < 6; ++i) {
        // The channel alternates while the target counts up, so d[3] sits at channel 1, target 3,
        // and no two devices share an address.
        d[i] = AddDevice(i % 2, i, kDeviceGood);
    }
    FakeDisk* raid5 = AddDisk({AddGroup({d[0], d[1], d[2], d[3]})}, kDiskGood, kRaid5);
    FakeGroup* first = AddGroup({d[4], d[5]});
    // Target 10 lies outside the loop's 0 to 5, which keeps both addresses unique.
    FakeDevice* e = AddDevice(1, 10, kDeviceGood);
    FakeDevice* f = AddDevice(0, 10, kDeviceGood);
    FakeGroup* second = AddGroup({e, f});
    FakeDisk* raid01 = AddDisk({first, second}, kDiskGood, kRaid01);
    FakeDisk* bare = AddDisk({}, kDiskGood, kRaid0);

    struct Case {
        const char* what;
        FakeDisk* disk;
        uint32_t width;
        uint32_t count;
        bool multi;
        PhyDeviceList members;
    };
    // Width counts the devices of one group, not of the whole disk: RAID 0+1 has four members but
    // width 2. A disk on a single group reports a stripe count of 0, not 1.
    const Case cases[] = {
        {"RAID 5 on one group", raid5, 4, 0, false, {d[0], d[1], d[2], d[3]}},
        {"RAID 0+1 on two groups", raid01, 2, 2, true, {d[4], d[5], e, f}},
        {"no drive groups", bare, 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        CMOStatus status;
        EXPECT_EQ(c.disk->GetStripeWidth(status), c.width) << c.what;
        EXPECT_EQ(c.disk->GetStripeCount(status), c.count) << c.what;
        EXPECT_EQ(c.disk->IsMultiStripe(status), c.multi) << c.what;
        EXPECT_EQ(c.disk->GetMemberDevices(status), c.members) << c.what;
        EXPECT_TRUE(status.IsOk()) << c.what;
    }

    CMOStatus status;
    // Stripe numbers start at 1, so 2 selects the second group.
    EXPECT_EQ(raid01->GetStripeMembers(2, status), (PhyDeviceList{e, f}));
    EXPECT_EQ(raid01->GetStripeMembers(1, status), (PhyDeviceList{d[4], d[5]}));
    EXPECT_TRUE(status.IsOk());
    // These are the nearest numbers outside the valid range 1 to 2; a fresh status per pass ties
    // the error text to that call.
    for (uint32_t stripe : {0u, 3u}) {
        CMOStatus bad;
        EXPECT_TRUE(raid01->GetStripeMembers(stripe, bad).empty());
        EXPECT_EQ(ErrorText(bad), "Invalid stripe identified for this virtual disk");
    }
}

TEST_F(VirtualDiskTest, RequestRecordDescribesTheDisk) {
    FakeDevice* d[4];
    for (uint8_t i = 0; i < 4; ++i) {
        d[i] = AddDevice(0, i, kDeviceGood);
    }
    FakeDisk* disk = AddDisk({AddGroup({d[0], d[1], d[2], d[3]})}, kDiskGood, kRaid5);
    disk->fields_.capacity = 3 * 1024 * 1024;  // KB
    disk->fields_.stripSize = 65536;
    disk->fields_.rebuildRate = 5;

    CMOStatus status;
    const VirtualDiskRequest request = disk->GetVirtualDiskRequest(status);
    EXPECT_TRUE(status.IsOk());
    EXPECT_EQ(request.level, kRaid5);
    EXPECT_EQ(request.devicesPerStripe, 4u);
    // The record counts a single group as one stripe, whereas GetStripeCount answers 0 for such a
    // disk.
    EXPECT_EQ(request.stripeCount, 1u);
    // Capacity in KB becomes 512-byte blocks by doubling: 3,145,728 KB gives 6,291,456 blocks.
    EXPECT_EQ(request.sizeBlocks, 6u * 1024 * 1024);
    EXPECT_EQ(request.stripeSizeBytes, 65536u);
    EXPECT_EQ(request.rebuildRate, 5u);
    EXPECT_EQ(request.devices, (PhyDeviceList{d[0], d[1], d[2], d[3]}));
    EXPECT_EQ(request.valid, 1u);

    // Twice this capacity does not fit in 32 bits; the result must stay at the maximum, not wrap
    // to 0xFFFFFFFE.
    disk->fields_.capacity = 0xFFFFFFFFu;
    EXPECT_EQ(disk->GetVirtualDiskRequest(status).sizeBlocks, 0xFFFFFFFFu);

    disk->SetValid(false);
    const VirtualDiskRequest gone = disk->GetVirtualDiskRequest(status);
    EXPECT_EQ(gone.valid, 0u);
    EXPECT_TRUE(gone.devices.empty());
    // The level is 0 here, unlike the 0xFFFF that GetRaidLevel answers for an invalid disk.
    EXPECT_EQ(gone.level, 0u);
}

TEST_F(VirtualDiskTest, OnlyAGoodRedundantDiskAllowsAParityCheck) {
    struct Case {
        uint32_t level;
        uint32_t state;
        bool parityCheck;
    };
    // Both conditions must hold: a redundant level that is degraded or already being checked
    // offers nothing, and neither does a good disk without redundancy.
    const Case cases[] = {
        {kRaid5, kDiskGood, true},     {kRaid01, kDiskGood, true},
        {kRaid1, kDiskGood, true},     {kRaid05, kDiskGood, true},
        {kRaid0, kDiskGood, false},    {kRaidSingle, kDiskGood, false},
        {kRaid1, kDiskReduced, false}, {kRaid5, kDiskParityCheck, false},
    };
    for (const Case& c : cases) {
        FakeDisk* disk = AddDisk({}, c.state, c.level);
        CMOStatus status;
        EXPECT_EQ(disk->GetAllowedStates(status),
                  c.parityCheck ? StateCodeList{kDiskParityCheck} : StateCodeList{})
            << c.level << " " << c.state;
    }
}

TEST_F(VirtualDiskTest, MembershipComparesAddresses) {
    FakeDevice* member = AddDevice(0, 1, kDeviceGood);
    FakeDevice* stranger = AddDevice(0, 2, kDeviceGood);
    FakeDisk* disk = AddDisk({AddGroup({member})}, kDiskGood);
    // A separate object that belongs to no group; only its channel and target equal the member's,
    // so a comparison of pointers would miss it.
    FakeDevice twin(nullptr, &controller);
    twin.fields_.channel = 0;
    twin.fields_.targetId = 1;

    CMOStatus status;
    EXPECT_TRUE(disk->HasMemberDevice(&twin, status));
    EXPECT_FALSE(disk->HasMemberDevice(stranger, status));
    EXPECT_TRUE(status.IsOk());
}

TEST_F(VirtualDiskTest, HostAddressOfADiskWithoutOne) {
    FakeDisk* disk = AddDisk({}, kDiskGood);
    // The channel is set while hasHostAddress is not, which shows that the flag, not the stored
    // value, decides between 2 and 255.
    disk->fields_.hostChannel = 2;
    CMOStatus status;
    EXPECT_EQ(disk->GetHostChannel(status), 255);
    EXPECT_EQ(disk->GetHostTargetId(status), 255);
    EXPECT_EQ(disk->GetHostLun(status), 255);
    disk->fields_.hasHostAddress = true;
    EXPECT_EQ(disk->GetHostChannel(status), 2);
    EXPECT_TRUE(status.IsOk());
}

TEST_F(VirtualDiskTest, AnInvalidatedDiskAnswersFailureValues) {
    FakeDisk* disk = AddDisk({}, kDiskGood);
    disk->SetValid(false);
    CMOStatus status;
    EXPECT_EQ(disk->GetName(status), "Unknown");
    EXPECT_EQ(ErrorText(status), "Physical Device Object is no longer valid");
    // Clearing between calls keeps an earlier error from being taken for a later one; the last
    // text checked can only come from GetState.
    status.Clear();
    EXPECT_EQ(disk->GetAlternateName(status), "Unknown");
    status.Clear();
    EXPECT_EQ(disk->GetNumber(status), 0xFFFFFFFFu);
    status.Clear();
    EXPECT_EQ(disk->GetRaidLevel(status), 0xFFFFu);
    status.Clear();
    EXPECT_EQ(disk->GetState(status), kDiskUnknown);
    EXPECT_EQ(ErrorText(status), "Physical Device Object is no longer valid");
}

}  // namespace
