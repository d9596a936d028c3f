/*
 * Runs physical devices through naming, allowed state changes, group membership, rebuild and
 * initialize rules, error behaviour and comparison, using fakes that the fixture creates. A test
 * places devices at channel and target addresses, ties them into groups, pending groups and disks,
 * then puts questions to a device and compares the answers. The status passed along works in both
 * directions: an error already in it can make a getter return its failure value, and a failing
 * call leaves its text there. So a new or cleared status is used wherever an answer must not
 * depend on an earlier failure.
 */
#include "tests/model/StorageFixture.h"

namespace {

using DeviceTest = StorageFixture;

// A type without a name of its own, whether a declared constant or a stray number such as 99,
// falls back to UnknownDevice and still shows its address. The address parts appear as decimal
// numbers, up to 255.
TEST(DeviceNameTest, NamesFollowTheDeviceType) {
    struct Case {
        uint32_t type;
        DeviceAddress address;
        const char* name;
    };
    const Case cases[] = {
        {kDeviceTypeDisk, {1, 3, 0}, "DISK(1,3,0)"},
        {kDeviceTypeTape, {0, 15, 2}, "TAPE(0,15,2)"},
        {kDeviceTypeCdRom, {3, 6, 0}, "CDROM(3,6,0)"},
        {kDeviceTypeOther, {1, 3, 0}, "UnknownDevice(1,3,0)"},
        {kDeviceTypeNone, {1, 3, 0}, "UnknownDevice(1,3,0)"},
        {99, {255, 255, 255}, "UnknownDevice(255,255,255)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDeviceName(c.type, c.address), c.name) << c.type;
    }
}

TEST_F(DeviceTest, GetNameReadsTheDevice) {
    FakeDevice* disk = AddDevice(1, 3, kDeviceGood);
    CMOStatus status;
    EXPECT_EQ(disk->GetName(status), "DISK(1,3,0)");
    // From here the status carries an error, so the same live device yields an empty name instead
    // of DISK(1,3,0).
    Spoil(status);
    EXPECT_EQ(disk->GetName(status), "");
}

// The states a user may set, for each kind of device: its state, whether it is in a drive group,
// and the states of the virtual disks on that group.
TEST_F(DeviceTest, AllowedStatesFollowStateAndMembership) {
    struct Case {
        const char* what;
        uint32_t state;
        bool inGroup;
        bool spareInGroup;
        std::vector<uint32_t> diskStates;
        StateCodeList allowed;
    };
    // A failed member may become Good once its group carries a disk, and Reconstructing is added
    // if one of those disks is Reduced; two reduced disks still add it only once. For a good
    // member, a single disk that is initializing, checking parity or migrating empties the list,
    // even beside a good disk.
    const Case cases[] = {
        {"failed, free", kDeviceFailed, false, false, {}, {kDeviceAvailable}},
        {"failed, reduced disk",
         kDeviceFailed,
         true,
         false,
         {kDiskGood, kDiskReduced, kDiskReduced},
         {kDeviceGood, kDeviceReconstructing}},
        {"failed, no reduced disk", kDeviceFailed, true, false, {kDiskFailed}, {kDeviceGood}},
        {"failed, group without disks", kDeviceFailed, true, false, {}, {}},
        {"good, initializing disk", kDeviceGood, true, false, {kDiskGood, kDiskInitializing}, {}},
        {"good, parity check", kDeviceGood, true, false, {kDiskParityCheck}, {}},
        {"good, migrating", kDeviceGood, true, false, {kDiskMigrating}, {}},
        {"good, reduced disk", kDeviceGood, true, false, {kDiskReduced}, {kDeviceFailed}},
        {"good, no disks", kDeviceGood, false, false, {}, {kDeviceFailed}},
        {"available", kDeviceAvailable, false, false, {}, {kDeviceSpare}},
        {"spare", kDeviceSpare, false, false, {}, {kDeviceAvailable}},
        {"removed", kDeviceRemoved, false, false, {}, {}},
        {"reconstructing", kDeviceReconstructing, true, false, {kDiskReconstructing}, {}},
        {"warning", kDeviceWarning, false, false, {}, {}},
        {"formatting", kDeviceFormatting, false, false, {}, {}},
        {"unknown", kDeviceUnknown, false, false, {}, {}},
    };
    // Runs on across the rows so that no two devices share an address, which matters because
    // devices compare by address. Eight of the sixteen rows use a second device, so the targets go
    // from 0 to 23.
    uint8_t target = 0;
    for (const Case& c : cases) {
        FakeDevice* device = AddDevice(0, target++, c.state);
        if (c.inGroup) {
            FakeGroup* group = AddGroup({device, AddDevice(1, target++, kDeviceGood)});
            for (uint32_t diskState : c.diskStates) {
                AddDisk({group}, diskState);
            }
        }
        CMOStatus status;
        EXPECT_EQ(device->GetAllowedStates(status), c.allowed) << c.what;
        EXPECT_TRUE(status.IsOk()) << c.what << ": " << ErrorText(status);
    }
}

// A live initializing disk would leave this good device with no allowed state. Once the disk is
// gone its state no longer blocks the change, so Failed is offered, yet the status also ends up
// with an error. A caller can thus receive a usable list and a failure together.
TEST_F(DeviceTest, AllowedStatesOfAGoodDeviceWhoseDiskIsGoneStillOfferFailed) {
    FakeDevice* device = AddDevice(0, 0, kDeviceGood);
    FakeDisk* disk = AddDisk({AddGroup({device})}, kDiskInitializing);
    disk->SetValid(false);
    CMOStatus status;
    EXPECT_EQ(device->GetAllowedStates(status), StateCodeList{kDeviceFailed});
    EXPECT_EQ(ErrorText(status), "Physical Device Object is no longer valid");
}

TEST_F(DeviceTest, AvailabilityAndFreeSpace) {
    FakeDevice* free = AddDevice(0, 0, kDeviceAvailable, 8386560);
    FakeDevice* spare = AddDevice(0, 1, kDeviceSpare);
    FakeDevice* member = AddDevice(0, 2, kDeviceGood);
    FakeDevice* other = AddDevice(1, 2, kDeviceGood);
    // The group's free space is shared out evenly among its members: 3000 over two devices gives
    // the 1500 expected for each.
    AddGroup({member, other}, 3000);
    FakeDevice* pendingA = AddDevice(1, 0, kDeviceAvailable);
    FakeDevice* pendingB = AddDevice(1, 1, kDeviceAvailable);
    FakeDevice* pendingC = AddDevice(1, 3, kDeviceAvailable);
    // The share is a whole number and the remainder is dropped: 10001 over three devices gives
    // 3333, not 3334. Pending members keep the Available state, but being in a pending group
    // already makes IsAvailable false.
    AddPendingGroup({pendingA, pendingB, pendingC}, 10001);

    struct Case {
        const char* what;
        FakeDevice* device;
        bool available;
        bool inGroup;
        uint32_t freeSpace;
        uint32_t groupFreeSpace;
        std::string groupName;
    };
    // Only a device outside a group reports its own capacity as free space, and only while
    // Available; the hot spare reports 0 although it is in no group.
    const Case cases[] = {
        {"free disk", free, true, false, 8386560, 0, ""},
        {"hot spare", spare, false, false, 0, 0, ""},
        {"drive group member", member, false, true, 1500, 3000, "DevGrp_0"},
        {"pending member", pendingB, false, true, 3333, 10001, "PendingDriveGroup1"},
    };
    for (const Case& c : cases) {
        CMOStatus status;
        EXPECT_EQ(c.device->IsAvailable(status), c.available) << c.what;
        EXPECT_EQ(c.device->IsInDriveGroup(status), c.inGroup) << c.what;
        EXPECT_EQ(c.device->GetFreeSpace(status), c.freeSpace) << c.what;
        EXPECT_EQ(c.device->GetDriveGroupFreeSpace(status), c.groupFreeSpace) << c.what;
        EXPECT_EQ(c.device->GetDriveGroupName(status), c.groupName) << c.what;
        EXPECT_TRUE(status.IsOk()) << c.what;
    }
}

// Peers come back in member order without the device asked. A group of one and a device in no
// group both give an empty list with no error, so an empty result alone doesn't tell them apart.
// Pending groups count as groups here.
TEST_F(DeviceTest, DriveGroupPeersLeaveTheDeviceOut) {
    FakeDevice* a = AddDevice(0, 0, kDeviceGood);
    FakeDevice* b = AddDevice(0, 1, kDeviceGood);
    FakeDevice* c = AddDevice(1, 0, kDeviceGood);
    FakeDevice* alone = AddDevice(1, 1, kDeviceGood);
    FakeDevice* pendingA = AddDevice(1, 2, kDeviceAvailable);
    FakeDevice* pendingB = AddDevice(1, 3, kDeviceAvailable);
    FakeDevice* free = AddDevice(1, 4, kDeviceAvailable);
    AddGroup({a, b, c});
    AddGroup({alone});
    AddPendingGroup({pendingA, pendingB}, 0);

    CMOStatus status;
    EXPECT_EQ(b->GetDriveGroupPeers(status), (PhyDeviceList{a, c}));
    EXPECT_EQ(alone->GetDriveGroupPeers(status), PhyDeviceList{});
    EXPECT_EQ(pendingA->GetDriveGroupPeers(status), PhyDeviceList{pendingB});
    EXPECT_EQ(free->GetDriveGroupPeers(status), PhyDeviceList{});
    EXPECT_TRUE(status.IsOk());
}

TEST_F(DeviceTest, RebuildCompanionsAreTheOtherFailedMembersInMemberOrder) {
    FakeDevice* failed = AddDevice(0, 0, kDeviceFailed);
    FakeDevice* good = AddDevice(0, 1, kDeviceGood);
    FakeDevice* secondFailed = AddDevice(0, 2, kDeviceFailed);
    FakeDevice* thirdFailed = AddDevice(1, 0, kDeviceFailed);
    // The asking device sits between the other members, so companions must be collected from both
    // sides of it. Dropping failed itself and good leaves secondFailed, then thirdFailed.
    AddDisk({AddGroup({secondFailed, failed, good, thirdFailed})}, kDiskReduced);

    CMOStatus status;
    EXPECT_EQ(failed->GetRebuildCompanions(status), (PhyDeviceList{secondFailed, thirdFailed}));
    EXPECT_TRUE(status.IsOk());
}

TEST_F(DeviceTest, RebuildCompanionsExplainWhyNoRebuildIsPossible) {
    FakeDevice* good = AddDevice(0, 0, kDeviceGood);
    FakeDevice* lonely = AddDevice(0, 1, kDeviceFailed);
    FakeDevice* onGoodDisk = AddDevice(0, 2, kDeviceFailed);
    AddDisk({AddGroup({onGoodDisk, good})}, kDiskGood);
    struct Case {
        FakeDevice* device;
        const char* text;
    };
    // Each row breaks one condition for a rebuild: the device must be failed, a virtual disk must
    // lie on its group, and that disk must be Reduced.
    const Case cases[] = {
        {good, "Physical Device is not failed, so it can't be rebuilt"},
        {lonely, "A virtual disk is not associated with this device, so it cannot be rebuilt"},
        {onGoodDisk,
         "The virtual disk associated with this Physical Device is not Reduced, so a rebuild is "
         "not possible"},
    };
    for (const Case& c : cases) {
        // A fresh status per row keeps the error of one row from deciding the next.
        CMOStatus status;
        EXPECT_TRUE(c.device->GetRebuildCompanions(status).empty());
        EXPECT_EQ(ErrorText(status), c.text);
    }
}

TEST_F(DeviceTest, MakingADeviceGoodForcesInitializeOnlyWithoutOtherFailedMembers) {
    struct Case {
        const char* what;
        uint32_t requested;
        uint32_t deviceState;
        uint32_t level;
        uint32_t otherState;
        bool forces;
    };
    // The first row meets every condition and each later row changes one of them, apart from the
    // RAID level of the removed-member row. A failed or removed other member, a device that is
    // itself removed, a level without redundancy or a requested state other than Good each turn
    // the answer to false.
    const Case cases[] = {
        {"redundant, others good", kDeviceGood, kDeviceFailed, kRaid5, kDeviceGood, true},
        {"other member failed", kDeviceGood, kDeviceFailed, kRaid5, kDeviceFailed, false},
        {"other member removed", kDeviceGood, kDeviceFailed, kRaid1, kDeviceRemoved, false},
        {"device removed", kDeviceGood, kDeviceRemoved, kRaid5, kDeviceGood, false},
        {"not redundant", kDeviceGood, kDeviceFailed, kRaid0, kDeviceGood, false},
        {"not asked for good", kDeviceAvailable, kDeviceFailed, kRaid5, kDeviceGood, false},
    };
    uint8_t target = 0;
    for (const Case& c : cases) {
        FakeDevice* device = AddDevice(0, target++, c.deviceState);
        FakeDevice* other = AddDevice(1, target++, c.otherState);
        AddDisk({AddGroup({other, device})}, kDiskReduced, c.level);
        CMOStatus status;
        EXPECT_EQ(device->StateChangeForcesInitialize(c.requested, status), c.forces) << c.what;
        EXPECT_TRUE(status.IsOk()) << c.what;
    }
    // Target 14 is still unused on channel 0, since the six rows above take targets 0 to 11. With
    // no group and no disk there is nothing to initialize, so the answer is false.
    FakeDevice* free = AddDevice(0, 14, kDeviceFailed);
    CMOStatus status;
    EXPECT_FALSE(free->StateChangeForcesInitialize(kDeviceGood, status));
}

TEST_F(DeviceTest, AGoneDeviceAnswersFailureValues) {
    FakeDevice* device = AddDevice(1, 3, kDeviceGood);
    device->fields_.blockSize = 512;
    device->SetValid(false);
    CMOStatus status;
    EXPECT_EQ(device->GetChannel(status), 255);
    EXPECT_EQ(ErrorText(status), "Physical Device Object is no longer valid");
    // Without this, the error left by the previous call would by itself produce the failure value,
    // and the next check would no longer show that the getter notices the gone device.
    status.Clear();
    EXPECT_EQ(device->GetState(status), kDeviceUnknown);
    status.Clear();
    EXPECT_EQ(device->GetDeviceType(status), kDeviceTypeNone);
    status.Clear();
    EXPECT_EQ(device->GetName(status), "");
    status.Clear();
    EXPECT_TRUE(device->GetAllowedStates(status).empty());
    // The parent controller is still returned for a gone device, so code can reach it after the
    // device has become invalid.
    EXPECT_EQ(device->GetParentController(status), &controller);
}

TEST_F(DeviceTest, AnEarlierErrorStopsEveryGetterButTwo) {
    FakeDevice* device = AddDevice(1, 3, kDeviceGood, 4096);
    device->fields_.blockSize = 512;
    CMOStatus status;
    Spoil(status);
    EXPECT_EQ(device->GetTargetId(status), 255);
    EXPECT_EQ(device->GetState(status), kDeviceUnknown);
    EXPECT_FALSE(device->IsAvailable(status));
    // Block size and configurable capacity are answered from the device despite the error in the
    // status. The other getters called here give their failure values.
    EXPECT_EQ(device->GetBlockSize(status), 512u);
    EXPECT_EQ(device->GetConfigurableCapacity(status), 4096u);
    // The first error stays in place; the later calls don't overwrite its text.
    EXPECT_EQ(ErrorText(status), "earlier");
}

// State plays no part in equality: a good and a failed device at the same address are equal. A
// gone device is not equal even to one created at its own address.
TEST_F(DeviceTest, DevicesCompareByAddress) {
    FakeDevice* a = AddDevice(1, 3, kDeviceGood);
    FakeDevice* twin = AddDevice(1, 3, kDeviceFailed);
    // The capacity is written out only to reach the last argument, the one part of the address
    // that differs from the first device.
    FakeDevice* otherLun = AddDevice(1, 3, kDeviceGood, 8386560, 1);
    EXPECT_TRUE(*a == *twin);
    EXPECT_FALSE(*a == *otherLun);
    twin->SetValid(false);
    EXPECT_FALSE(*a == *twin);
}

}  // namespace
