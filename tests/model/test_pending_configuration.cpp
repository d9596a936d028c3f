// The pending configuration: planning virtual disks on pending drive groups, their space and
// users, renumbering, commit, revalidation after an update, and the free logical array count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "model/PendingConfiguration.h"
#include "tests/model/RaidFixture.h"

namespace {

// The figures expected below pin the unit at 2048 blocks: a pair of four units each, less two
// units, leaves 12288.
constexpr uint32_t kUnit = kAllocationUnitBlocks;
// The validity check, the commit and a new addition all report this same text.
const std::string kInvalidated =
    "One or more pending virtual disks are no longer valid due to a recent update";

// Puts the public planning calls behind short helpers: Add plans a disk, GroupOf gives the pending
// group a device now belongs to, or null, and Ids shows the numbering as the controller reports
// it.
class PendingTest : public RaidFixture {
  protected:
    // A pending disk with write back, no read policy, default rebuild rate and, for levels
    // with a choice, the 64 KB strip.
    VirtualDiskRequest Add(const PhyDeviceList& devices, uint32_t level, CMOStatus& status,
                           uint32_t stripes = 1, uint32_t size = 0) {
        // An empty list means the level offers no choice of strip, and 0 is then the value to
        // pass; a mirror, for one, refuses 8192. The same status goes on to the addition, so a
        // failure here isn't lost.
        const uint32_t strip = controller.GetStripeSizes(level, status).empty() ? 0 : 65536;
        // A size of 0 asks for the largest disk that fits. The last two arguments are the rebuild
        // rate and the read policy.
        return controller.AddPendingVirtualDisk(devices, level, kWriteBack, strip, status, stripes,
                                                size, 0, 0);
    }
    // This form is for additions that must succeed. Tests of a refusal use the form above and read
    // the status themselves.
    VirtualDiskRequest Add(const PhyDeviceList& devices, uint32_t level, uint32_t stripes = 1,
                           uint32_t size = 0) {
        CMOStatus status;
        VirtualDiskRequest request = Add(devices, level, status, stripes, size);
        EXPECT_TRUE(status.IsOk()) << ErrorText(status);
        return request;
    }
    PendingDriveGroup* GroupOf(CMOPhyDevice* device) {
        return controller.FindPendingDriveGroup(device);
    }
    std::vector<uint32_t> Ids() {
        CMOStatus status;
        std::vector<uint32_t> ids;
        // 0 asks for the whole list; another number asks for the disk with that id.
        for (const VirtualDiskRequest& request : controller.GetPendingVirtualDisks(status, 0)) {
            ids.push_back(request.id);
        }
        return ids;
    }
};

TEST_F(PendingTest, AMirrorOfTheWholeDevicesReservesTheWholeGroup) {
    const PhyDeviceList pair = AddDevices(2, 4096);
    const VirtualDiskRequest request = Add(pair, kRaid1);
    EXPECT_EQ(request.id, 1u);
    // A mirror holds one device's worth, 4096 blocks, but takes 4096 from both devices, so the
    // group's 8192 are used up.
    EXPECT_EQ(request.sizeBlocks, 4096u);
    EXPECT_EQ(request.devices, pair);
    EXPECT_EQ(request.devicesPerStripe, 2u);
    // A plain level reports 0 stripes even though one was asked for; a RAID 0+ disk reports its
    // real count.
    EXPECT_EQ(request.stripeCount, 0u);
    EXPECT_EQ(request.valid, 1u);
    PendingDriveGroup* group = GroupOf(pair[0]);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group, GroupOf(pair[1]));
    EXPECT_EQ(group->GetId(), 1u);
    EXPECT_EQ(group->GetName(), "PendingDriveGroup1");
    EXPECT_EQ(group->GetFreeSpace(), 0u);
    EXPECT_EQ(group->GetRefCount(), 1u);

    // The devices now answer as members of the group.
    CMOStatus status;
    EXPECT_FALSE(pair[0]->IsAvailable(status));
    EXPECT_TRUE(pair[0]->IsInDriveGroup(status));
    EXPECT_EQ(pair[0]->GetDriveGroupName(status), "PendingDriveGroup1");
    EXPECT_EQ(pair[0]->GetFreeSpace(status), 0u);
    EXPECT_TRUE(controller.GetAvailablePhysicalDevices(status).empty());
}

TEST_F(PendingTest, PartitionedGroupsAreSharedAndGetTheirSpaceBack) {
    controller.fields_.partitioningSupported = 1;
    const PhyDeviceList pair = AddDevices(2, 4 * kUnit);
    Add(pair, kRaid1, 1, kUnit);
    PendingDriveGroup* group = GroupOf(pair[0]);
    ASSERT_NE(group, nullptr);
    // The disk takes one unit from both devices: 2 * 4 * 2048 - 2 * 2048 = 12288.
    EXPECT_EQ(group->GetFreeSpace(), 12288u);

    const VirtualDiskRequest second = Add(pair, kRaid1, 1, kUnit);
    EXPECT_EQ(second.id, 2u);
    // The same pair reuses its group, and the reference count follows the number of pending disks
    // on it.
    EXPECT_EQ(GroupOf(pair[0]), group);
    EXPECT_EQ(group->GetRefCount(), 2u);
    EXPECT_EQ(group->GetFreeSpace(), 8192u);

    // Deleting a disk gives its space back, so the wizard can plan it again.
    CMOStatus status;
    EXPECT_TRUE(controller.DeletePendingVirtualDisk(1, status));
    EXPECT_EQ(group->GetRefCount(), 1u);
    EXPECT_EQ(group->GetFreeSpace(), 12288u);
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(Add(pair, kRaid1, 1, kUnit).sizeBlocks, kUnit);
    EXPECT_EQ(group->GetFreeSpace(), 8192u);
    // The largest size now is what is left on each device.
    CMOStatus more;
    // 8192 free over two devices is 4096 on each, or two units, so three are refused while the
    // default size takes exactly two. The failure stays in its own status, which leaves the other
    // usable for the deletions.
    Add(pair, kRaid1, more, 1, 3 * kUnit);
    EXPECT_EQ(ErrorText(more), "Virtual disk size is invalid for the parameters specified");
    EXPECT_EQ(Add(pair, kRaid1).sizeBlocks, 2 * kUnit);
    EXPECT_EQ(group->GetFreeSpace(), 0u);

    // The last user gone, the group goes too.
    EXPECT_EQ(group->GetRefCount(), 3u);
    // Id 1 is deleted three times because the later disks move down after each deletion; asking
    // for 1, 2 and 3 in turn would miss on the third.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(controller.DeletePendingVirtualDisk(1, status));
    }
    EXPECT_EQ(GroupOf(pair[0]), nullptr);
    EXPECT_TRUE(pair[0]->IsAvailable(status));
}

TEST_F(PendingTest, ARaid0PlusDiskHasOneGroupPerStripe) {
    const PhyDeviceList six = AddDevices(6, 8192);
    const VirtualDiskRequest request = Add(six, kRaid05, 2);
    // Each RAID 5 stripe of three devices keeps two for data: 2 * 8192 blocks, times two stripes,
    // makes 32768.
    EXPECT_EQ(request.sizeBlocks, 2 * 2 * 8192u);
    EXPECT_EQ(request.devicesPerStripe, 3u);
    EXPECT_EQ(request.stripeCount, 2u);
    EXPECT_EQ(request.devices, six);
    PendingDriveGroup* first = GroupOf(six[0]);
    PendingDriveGroup* second = GroupOf(six[3]);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Devices are dealt out in list order, three to a stripe, so the caller's order decides which
    // ones share a group.
    EXPECT_EQ(first->GetDevices(), PhyDeviceList(six.begin(), six.begin() + 3));
    EXPECT_EQ(first->GetFreeSpace(), 0u);
    EXPECT_EQ(second->GetName(), "PendingDriveGroup2");
}

TEST_F(PendingTest, PolicyAndRateChecks) {
    controller.fields_.raidCapabilities.push_back({kRaidSingle, 1, 1, 0, 0, 0, 0, 0});
    struct Case {
        const char* name;
        uint32_t level;
        uint32_t writePolicy;
        uint32_t readPolicy;
        uint32_t strip;
        uint32_t rebuildRate;
        std::string error;
    };
    // Each refused row has one bad setting, so its text shows which check answered. A rebuild rate
    // of 10 is still in range and 11 isn't.
    const std::vector<Case> cases = {
        {"rate 0", kRaid1, kWriteBack, 0, 0, 0, ""},
        {"rate 10", kRaid1, kWriteBack, kReadCacheEnabled, 0, 10, ""},
        {"rate 11", kRaid1, kWriteBack, 0, 0, 11,
         "Rebuild rate specified is not in the acceptable range"},
        {"write policy", kRaid1, 3, 0, 0, 0, "Unsupported write policy specified"},
        {"read policy", kRaid1, kWriteThrough, 1, 0, 0, "Unsupported Read policy specified"},
        {"strip for a mirror", kRaid1, kWriteBack, 0, 8192, 0, "Unsupported stripe size specified"},
        {"strip off the list", kRaid0, kWriteBack, 0, 12288, 0,
         "Unsupported stripe size specified"},
        {"strip on the list", kRaid0, kWriteBack, 0, 16384, 0, ""},
        // A single device takes none of these settings.
        {"single device", kRaidSingle, 3, 1, 12288, 11, ""},
    };
    uint8_t target = 0;
    for (const Case& c : cases) {
        const PhyDeviceList devices = AddDevices(c.level == kRaidSingle ? 1 : 2, 8192, 1, target);
        // The first target steps by two because a round adds up to two devices, so no address is
        // used twice.
        target += 2;
        CMOStatus status;
        const VirtualDiskRequest request = controller.AddPendingVirtualDisk(
            devices, c.level, c.writePolicy, c.strip, status, 1, 0, c.rebuildRate, c.readPolicy);
        EXPECT_EQ(ErrorText(status), c.error) << c.name;
        EXPECT_EQ(request.valid, c.error.empty() ? 1u : 0u) << c.name;
        CMOStatus clear;
        // Dropping the plan keeps one case's disk from counting against the next. It takes its own
        // status because the other one may have failed.
        controller.ClearPendingConfiguration(clear);
    }
}

TEST_F(PendingTest, DeletingRenumbersTheLaterDisks) {
    const PhyDeviceList a = AddDevices(2, 8192, 0);
    const PhyDeviceList b = AddDevices(2, 8192, 1);
    const PhyDeviceList c = AddDevices(2, 8192, 2);
    Add(a, kRaid1);
    Add(b, kRaid1);
    Add(c, kRaid1);
    CMOStatus status;
    EXPECT_TRUE(controller.DeletePendingVirtualDisk(2, status));
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{1, 2}));
    // Id 2 now names the disk that was planned third, so an id held from before a deletion may
    // point at another disk.
    const std::vector<VirtualDiskRequest> second = controller.GetPendingVirtualDisks(status, 2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].devices, c);
    EXPECT_EQ(GroupOf(b[0]), nullptr);

    // Unknown ids are refused without an error. That goes for 0 too, which means all disks when
    // listing but none when deleting.
    EXPECT_FALSE(controller.DeletePendingVirtualDisk(7, status));
    EXPECT_FALSE(controller.DeletePendingVirtualDisk(0, status));
    EXPECT_TRUE(status.IsOk());
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{1, 2}));

    // Listing an unknown id, by contrast, is an error. It comes last because it leaves the status
    // failed.
    EXPECT_TRUE(controller.GetPendingVirtualDisks(status, 5).empty());
    EXPECT_EQ(ErrorText(status), "Pending virtual disk for ID specified was not found");
}

TEST_F(PendingTest, AFailedAdditionLeavesEverythingAsItWas) {
    const PhyDeviceList pair = AddDevices(2, 8192, 0);
    const PhyDeviceList six = AddDevices(6, 8192, 1);
    Add(pair, kRaid1);
    // Striped mirrors of three devices: the record allows them, the mirror width does not.
    controller.fields_.raidCapabilities[3] = {kRaid01, 2, 3, 1, 4, 0, 0, 0};
    CMOStatus status;
    const VirtualDiskRequest failed = Add(six, kRaid01, status, 2);
    EXPECT_EQ(ErrorText(status), "Number of drives specified is greater than maximum stripe width");
    // The request handed back is empty, id 0 included, and no group is left on the devices: an
    // addition takes effect whole or not at all.
    EXPECT_EQ(failed.id, 0u);
    EXPECT_EQ(failed.valid, 0u);
    EXPECT_TRUE(failed.devices.empty());
    EXPECT_EQ(GroupOf(six[0]), nullptr);
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{1}));

    // Deleting "its" disk touches nothing; the next group takes the next id.
    CMOStatus clear;
    EXPECT_FALSE(controller.DeletePendingVirtualDisk(failed.id, clear));
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{1}));
    Add({six[0], six[1]}, kRaid1);
    // The refused attempt used up group id 2, so the count goes on at 3. Disk ids have no such
    // gap, as they are renumbered.
    EXPECT_EQ(GroupOf(six[0])->GetName(), "PendingDriveGroup3");
}

TEST_F(PendingTest, TheControllerHoldsOnlySoManyVirtualDisks) {
    controller.fields_.maxVirtualDisks = 2;
    // The limit covers real and pending disks together: this real one and the one pending disk
    // added below already make 2.
    AddDisk({AddGroup(AddDevices(2, 8192, 3), 0, 8192)}, kRaid1);
    const PhyDeviceList a = AddDevices(2, 8192, 0);
    const PhyDeviceList b = AddDevices(2, 8192, 1);
    Add(a, kRaid1);
    CMOStatus status;
    EXPECT_EQ(Add(b, kRaid1, status).id, 0u);
    EXPECT_EQ(ErrorText(status), "Total number of virtual disks exceeded");
}

TEST_F(PendingTest, ClearingKeepsTheGroupIdsMoving) {
    const PhyDeviceList pair = AddDevices(2, 8192);
    Add(pair, kRaid1);
    CMOStatus status;
    controller.ClearPendingConfiguration(status);
    EXPECT_TRUE(controller.GetPendingVirtualDisks(status, 0).empty());
    EXPECT_EQ(GroupOf(pair[0]), nullptr);
    Add(pair, kRaid1);
    // Clearing drops the groups but not their counter, so the same devices get a group with a new
    // name.
    EXPECT_EQ(GroupOf(pair[0])->GetName(), "PendingDriveGroup2");
}

TEST_F(PendingTest, CommitSendsEveryDiskAndClears) {
    CMOStatus status;
    // An empty plan counts as not valid, yet no error is set. False alone therefore doesn't mean
    // that a disk has gone bad; the status tells the two apart.
    EXPECT_FALSE(controller.IsPendingConfigurationValid(status));
    EXPECT_TRUE(status.IsOk());

    const PhyDeviceList pair = AddDevices(2, 8192, 0);
    const PhyDeviceList four = AddDevices(4, 8192, 1);
    Add(pair, kRaid1);
    Add(four, kRaid5);
    EXPECT_TRUE(controller.IsPendingConfigurationValid(status));
    const ResultPairList results = controller.CommitPendingConfiguration(status);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(results.size(), 2u);
    // This has to be an assertion that ends the test, as the next line indexes the second request.
    ASSERT_EQ(controller.sent.size(), 2u);
    const VirtualDiskRequest& raid5 = controller.sent[1];
    EXPECT_EQ(raid5.id, 2u);
    EXPECT_EQ(raid5.level, kRaid5);
    // Four devices with one device's worth of parity leave three for data.
    EXPECT_EQ(raid5.sizeBlocks, 3 * 8192u);
    EXPECT_EQ(raid5.stripeSizeBytes, 65536u);
    EXPECT_EQ(raid5.writePolicy, kWriteBack);
    EXPECT_EQ(raid5.devicesPerStripe, 4u);
    EXPECT_EQ(raid5.devices, four);
    EXPECT_TRUE(controller.GetPendingVirtualDisks(status, 0).empty());
    EXPECT_EQ(GroupOf(pair[0]), nullptr);

    // Nothing pending still sends the command, with no requests.
    controller.CommitPendingConfiguration(status);
    // The counter shows that the second command went out. The requests kept in sent are those of
    // the latest command, so the list is empty now.
    EXPECT_EQ(controller.createCalls, 2);
    EXPECT_TRUE(controller.sent.empty());
}

TEST_F(PendingTest, AnUpdateThatFailsADeviceInvalidatesItsDisks) {
    const PhyDeviceList pair = AddDevices(2, 8192, 0);
    const PhyDeviceList other = AddDevices(2, 8192, 1);
    Add(pair, kRaid1);
    Add(other, kRaid1);
    // An update that changes nothing keeps the plan valid, so the failure further down can't come
    // from updating as such.
    controller.ApplyUpdate();
    CMOStatus status;
    EXPECT_TRUE(controller.IsPendingConfigurationValid(status));

    // The pending groups are looked at again when an update is applied, which is why that call
    // follows the change of state.
    static_cast<FakeDevice*>(pair[1])->fields_.state = kDeviceFailed;
    controller.ApplyUpdate();
    EXPECT_FALSE(GroupOf(pair[0])->IsValid());
    EXPECT_TRUE(GroupOf(other[0])->IsValid());
    EXPECT_FALSE(controller.IsPendingConfigurationValid(status));
    EXPECT_EQ(ErrorText(status), kInvalidated);

    CMOStatus commit;
    EXPECT_TRUE(controller.CommitPendingConfiguration(commit).empty());
    EXPECT_EQ(ErrorText(commit), kInvalidated);
    // One bad disk holds back the whole plan: nothing was sent for the good one either, and
    // additions are refused as well while the bad one is pending.
    EXPECT_EQ(controller.createCalls, 0);
    CMOStatus add;
    EXPECT_EQ(Add(AddDevices(2, 8192, 2), kRaid1, add).id, 0u);
    EXPECT_EQ(ErrorText(add), kInvalidated);

    // Listing still works and marks the disks one by one, which lets a caller find the one to
    // delete.
    CMOStatus read;
    const std::vector<VirtualDiskRequest> requests = controller.GetPendingVirtualDisks(read, 0);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].valid, 0u);
    EXPECT_EQ(requests[1].valid, 1u);
    // Deleting the invalid disk makes the rest committable again.
    EXPECT_TRUE(controller.DeletePendingVirtualDisk(1, read));
    EXPECT_TRUE(controller.IsPendingConfigurationValid(read));
}

TEST_F(PendingTest, ADeviceOfferingLessCapacityInvalidatesItsGroup) {
    const PhyDeviceList pair = AddDevices(2, 8192);
    Add(pair, kRaid1);
    // The disk was planned on 8192 blocks per device; with 6144 offered it no longer fits.
    static_cast<FakeDevice*>(pair[0])->fields_.configurableCapacity = 6144;
    controller.ApplyUpdate();
    EXPECT_FALSE(GroupOf(pair[0])->IsValid());
}

TEST_F(PendingTest, AGroupOnAnExistingDriveGroupFollowsItsFreeSpace) {
    controller.fields_.partitioningSupported = 1;
    const PhyDeviceList members = AddDevices(3, 8192);
    FakeGroup* driveGroup = AddGroup(members, 3 * 4096, 8192);
    AddDisk({driveGroup}, kRaid5);
    // A RAID 5 of two units over three devices puts one unit on each: 3 * 2048 = 6144 of the 12288
    // free blocks are taken.
    const VirtualDiskRequest request = Add(members, kRaid5, 1, 2 * kUnit);
    EXPECT_EQ(request.valid, 1u);
    PendingDriveGroup* group = GroupOf(members[0]);
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->IsOnExistingDriveGroup());
    // On an existing drive group the total is the space that was free there, not the size of its
    // devices, and the disks already on it are counted apart from the pending ones.
    EXPECT_EQ(group->GetTotalSpace(), 3 * 4096u);
    EXPECT_EQ(group->GetExistingUserCount(), 1u);
    EXPECT_EQ(group->GetFreeSpace(), 3 * 4096u - 3 * kUnit);

    controller.ApplyUpdate();
    EXPECT_TRUE(group->IsValid());
    // 6144 blocks would just cover the pending disk, but the group was planned on 12288 free, and
    // it goes invalid.
    driveGroup->freeSpace_ = 3 * kUnit;
    controller.ApplyUpdate();
    EXPECT_FALSE(group->IsValid());

    // With its only pending disk deleted the group leaves, though real disks use the drive
    // group: the devices then answer for the drive group again.
    CMOStatus status;
    EXPECT_TRUE(controller.DeletePendingVirtualDisk(1, status));
    EXPECT_EQ(GroupOf(members[0]), nullptr);
    EXPECT_EQ(members[0]->GetDriveGroupFreeSpace(status), 3 * kUnit);
}

TEST_F(PendingTest, PendingGroupConstructionTexts) {
    controller.fields_.partitioningSupported = 1;
    const PhyDeviceList members = AddDevices(3, 8192, 0);
    AddGroup(members, 3 * 4096, 8192);
    const PhyDeviceList free = AddDevices(3, 8192, 1);
    const PhyDeviceList spare = {AddDevice(2, 0, 8192, kDeviceSpare)};
    struct Case {
        const char* name;
        PhyDeviceList devices;
        std::string error;
    };
    // The order of the checks decides the text. Two of the three members fail on the number of
    // devices; two members and a stranger have the right number and fail on membership. The nine
    // entries of the last case, with repeats and a spare among them, still report the width, so
    // that's checked before the others.
    const std::vector<Case> cases = {
        {"whole drive group", members, ""},
        {"free devices", free, ""},
        {"part of a drive group",
         {members[0], members[1]},
         "Number of devices passed are not in the same drive group"},
        {"drive group and a stranger",
         {members[0], members[1], free[0]},
         "Not all devices specified are in the same drive group"},
        {"a spare", {free[0], spare[0]}, "Device is not available"},
        {"no devices", {}, "Unable to create temporary drive group for pending virtual disk"},
        {"wider than the level",
         {free[0], free[1], free[2], spare[0], members[0], members[1], members[2], members[0],
          free[0]},
         "Number of drives specified is greater than maximum stripe width"},
    };
    for (const Case& c : cases) {
        CMOStatus status;
        // A constructor can't return a failure, so the status carries the text and the object
        // remains, marked invalid. A caller has to check one of the two before using the group.
        const PendingDriveGroup group(c.devices, 9, &controller, kRaid5, status);
        EXPECT_EQ(ErrorText(status), c.error) << c.name;
        EXPECT_EQ(group.IsValid(), c.error.empty()) << c.name;
    }
}

TEST_F(PendingTest, SpaceOfAPendingGroup) {
    const PhyDeviceList pair = AddDevices(2, 8192);
    CMOStatus built;
    PendingDriveGroup group(pair, 1, &controller, kRaid1, built);
    ASSERT_TRUE(built.IsOk());
    EXPECT_EQ(group.GetFreeSpace(), 16384u);
    EXPECT_EQ(group.GetDeviceCapacity(), 8192u);
    struct Step {
        bool remove;
        uint64_t blocks;
        std::string error;
        uint32_t freeAfter;
    };
    // The steps build on each other, as they share one group of 2 * 8192 = 16384 blocks. 3 can't
    // be split over two devices; 16386 can, but is more than there is. With 12288 free, adding
    // 8192 would make 20480, above the total. A refused step changes nothing.
    const std::vector<Step> steps = {
        {true, 3, "Space to remove cannot be disturbed evenly among the drives", 16384},
        {true, 16386, "Space to remove is greater than what is left in the group", 16384},
        {true, 4096, "", 12288},
        {false, 3, "Capacity increase cannot be distributed evenly amoung the drives", 12288},
        {false, 8192, "Capacity increase is greater than what this group can provided", 12288},
        {false, 4096, "", 16384},
        {true, 16384, "", 0},
    };
    for (const Step& step : steps) {
        CMOStatus status;
        if (step.remove) {
            group.RemoveSpace(step.blocks, status);
        } else {
            group.AddSpace(step.blocks, status);
        }
        EXPECT_EQ(ErrorText(status), step.error) << step.blocks;
        EXPECT_EQ(group.GetFreeSpace(), step.freeAfter) << step.blocks;
    }
    // Adding and removing space doesn't register users, so a single release is enough to leave
    // none.
    group.Release();
    EXPECT_EQ(group.GetRefCount(), 0u);
}

TEST_F(PendingTest, FreeLogicalArrays) {
    // The limit is 7, and the notes at the line ends say what each item uses: 1 + 1 + 3 + 1 = 6,
    // which leaves 1. Hot spares use an array too, and pending disks count like real ones.
    controller.fields_.maxRaid0PlusStripes = 7;
    controller.fields_.raidCapabilities.push_back({kRaidSingle, 1, 1, 0, 0, 0, 0, 0});
    AddDevice(3, 9, 8192, kDeviceSpare);                           // 1
    AddDisk({AddGroup(AddDevices(3, 8192, 3), 0, 8192)}, kRaid5);  // 1
    AddDisk({AddGroup(AddDevices(2, 8192, 2), 0, 8192),            // 1 + 2 stripes
             AddGroup(AddDevices(2, 8192, 2, 2), 0, 8192)},
            kRaid01);
    AddDisk({AddGroup(AddDevices(1, 8192, 2, 4), 0, 8192)}, kRaidSingle);  // none
    Add(AddDevices(2, 8192, 0), kRaid1);                                   // 1
    CMOStatus status;
    EXPECT_EQ(controller.GetFreeLogicalArrayCount(status), 1u);
    Add(AddDevices(1, 8192, 1), kRaidSingle);  // none
    EXPECT_EQ(controller.GetFreeLogicalArrayCount(status), 1u);
    Add(AddDevices(4, 8192, 1, 1), kRaid01, 2);  // 1 + 2 stripes: more than are left
    // Nine arrays would be in use against a limit of 7; the answer stops at 0 instead of wrapping
    // round.
    EXPECT_EQ(controller.GetFreeLogicalArrayCount(status), 0u);
    EXPECT_TRUE(status.IsOk());
    Spoil(status);
    EXPECT_EQ(controller.GetFreeLogicalArrayCount(status), 0u);
}

TEST_F(PendingTest, PlanningAndUpdatesOnTwoThreadsNeverDeadlock) {
    // Space and the disk limit are generous, so that a failed addition points to the threads and
    // not to a full group: with a clear every 20 rounds, a device gives at most ten of its 64
    // units.
    controller.fields_.partitioningSupported = 1;
    controller.fields_.maxVirtualDisks = 1000;
    const PhyDeviceList pair = AddDevices(2, 64 * kUnit, 0);
    const PhyDeviceList other = AddDevices(2, 64 * kUnit, 1);
    std::atomic<bool> done{false};
    std::thread updater([&] {
        // Updates, listings and device questions run against the planner all the while. Their
        // status isn't checked, since the answers depend on timing; the point is that neither
        // thread gets stuck.
        while (!done) {
            controller.ApplyUpdate();
            CMOStatus status;
            controller.GetPendingVirtualDisks(status, 0);
            controller.FindPendingDriveGroup(other[1]);
            // Device questions read the pending group while the planner deletes it.
            pair[0]->GetFreeSpace(status);
            other[1]->GetDriveGroupName(status);
            controller.ListConfigurationsForLevel(kRaid1, status);
        }
    });
    for (int i = 0; i < 200; ++i) {
        CMOStatus status;
        const VirtualDiskRequest request = Add(i % 2 == 0 ? pair : other, kRaid1, status, 1, kUnit);
        ASSERT_TRUE(status.IsOk()) << ErrorText(status);
        if (i % 3 == 0) {
            controller.DeletePendingVirtualDisk(request.id, status);
        }
        if (i % 20 == 19) {
            controller.ClearPendingConfiguration(status);
        }
    }
    // The thread uses locals by reference, so it has to be told to stop and joined before they go
    // out of scope.
    done = true;
    updater.join();
    CMOStatus status;
    // Round 199 ends with a clear, as 199 % 20 is 19, so the plan is empty here and the second
    // half of the condition holds.
    EXPECT_TRUE(controller.IsPendingConfigurationValid(status) ||
                controller.GetPendingVirtualDisks(status, 0).empty());
}

TEST_F(PendingTest, ADeviceQueryKeepsItsPendingGroupAlive) {
    const PhyDeviceList pair = AddDevices(2, 8192);
    const VirtualDiskRequest request = Add(pair, kRaid1);
    std::atomic<bool> found{false};
    // The hook runs after a pending group has been looked up and before the device reads it. The
    // first caller sleeps there to open a window for the deletion; the exchange lets later
    // lookups, such as GroupOf at the end, pass straight through.
    controller.afterFindPendingGroup = [&] {
        if (!found.exchange(true)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    // Starts at 1 so that the 0 checked at the end proves the reader got its answer from the full
    // group.
    uint32_t free = 1;
    std::thread reader([&] {
        CMOStatus status;
        free = pair[0]->GetFreeSpace(status);
    });
    // Deleting before the reader has found the group would miss the window this test is about.
    while (!found) {
        std::this_thread::yield();
    }
    // The deletion waits until the device has read the group it found.
    CMOStatus status;
    EXPECT_TRUE(controller.DeletePendingVirtualDisk(request.id, status));
    reader.join();
    // Read only after the join, which is what makes a plain variable enough for passing the result
    // between threads.
    EXPECT_EQ(free, 0u);
    EXPECT_EQ(GroupOf(pair[0]), nullptr);
}

// The wizard deletes its pending disk before each Next and plans it again: on a drive group
// that real disks use as well, the second plan must find the same space as the first.
TEST_F(PendingTest, TheWizardCanPlanADiskAgainOnAUsedDriveGroup) {
    controller.fields_.partitioningSupported = 1;
    const PhyDeviceList members = AddDevices(3, 8192);
    AddDisk({AddGroup(members, 3 * 4096, 8192)}, kRaid5);
    // Space lost in a deletion would show up in the second round as a smaller disk.
    for (int round = 0; round < 3; ++round) {
        const VirtualDiskRequest request = Add(members, kRaid5);
        EXPECT_EQ(request.id, 1u);
        // 12288 free blocks over three devices are 4096 on each, and RAID 5 keeps two devices'
        // worth for data: 8192.
        EXPECT_EQ(request.sizeBlocks, 2 * 4096u);
        EXPECT_EQ(GroupOf(members[0])->GetFreeSpace(), 0u);
        CMOStatus status;
        EXPECT_TRUE(controller.DeletePendingVirtualDisk(request.id, status));
    }
}

}  // namespace
