/*
 * Checks that a drive group object matches what the board reports: members, capacity and disks
 * when it is built, validity when it is refreshed. Building follows an order: device objects
 * first, because the group links to existing ones, then the group and its disk objects, and last
 * BuildVirtualDiskList, which links those disks. A built group marks its devices as taken, so the
 * tests also read its state back through the devices. When the group has gone from the board, or
 * its disks differ, a refresh turns the object invalid and frees the devices.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/MOSocketDriveGroupServer.h"
#include "model/ObjectRecords.h"
#include "tests/agent/AgentChildFixture.h"

namespace {

class AgentDriveGroupTest : public AgentChildTest {
  protected:
    void SetUp() override {
        AgentChildTest::SetUp();
        Start(ArraysBoardConfig());
    }

    // The lookup's status is dropped, and the cast gives null for anything that is not an agent
    // device. The tests dereference the result unchecked, so the devices must have been made
    // first.
    CMOAgentPhyDevice* Device(uint8_t channel, uint8_t target) {
        CMOStatus status;
        return dynamic_cast<CMOAgentPhyDevice*>(
            host_.FindPhysicalDevice(channel, target, 0, status));
    }
    // A failed ASSERT in here leaves only this helper: the calling test carries on with the
    // devices made so far.
    void MakeDevices() {
        for (uint8_t target : {0, 1, 2, 3}) {
            ASSERT_NE(MakeDevice(0, target), nullptr);
        }
        ASSERT_NE(MakeDevice(1, 0), nullptr);
        ASSERT_NE(MakeDevice(1, 1), nullptr);
    }
    TestRegistry registry_;
};

TEST_F(AgentDriveGroupTest, BuildsItsMembersAndSpaceFromTheHardware) {
    MakeDevices();
    CMOStatus status;
    auto* group = new CMOSocketDriveGroupServer(1, "DevGrp_1", registry_, "mgr", &host_,
                                                hardware_.get(), status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    CMORef<CMOSocketDriveGroupServer> held = CMORef<CMOSocketDriveGroupServer>::Adopt(group);
    host_.Add(group);
    // The disk object has to exist before BuildVirtualDiskList, which links disks and does not
    // make them.
    CMOAgentLogDrive* disk = MakeDisk(0x10);
    ASSERT_NE(disk, nullptr);
    group->BuildVirtualDiskList(status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);

    // Six devices exist, but only targets 0 to 2 of channel 0 belong to group 1.
    const PhyDeviceList members{Device(0, 0), Device(0, 1), Device(0, 2)};
    EXPECT_EQ(group->GetMemberDevices(status), members);
    const uint32_t smallest = Device(0, 0)->GetConfigurableCapacity(status);
    EXPECT_EQ(group->GetDeviceCapacity(status), smallest);
    EXPECT_EQ(smallest, 2000896u);
    EXPECT_EQ(group->GetFreeSpace(status), 0u) << "the RAID 5 takes all three members give";
    EXPECT_EQ(group->GetMaxDevices(status), hardware_->GetMaxDrivesForLevel(5));
    EXPECT_EQ(Device(0, 1)->GetDriveGroupName(status), "DevGrp_1");
    EXPECT_FALSE(Device(0, 1)->IsAvailable(status));
    EXPECT_TRUE(Device(0, 1)->IsDriveGroupChanged()) << "the next refresh reports it";
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);

    const DriveGroupRecord record = group->MakeRecord();
    // Unescaped, three backslashes follow "mgr": one separator, then the two that open the
    // controller's path \\.\scsi0:.
    EXPECT_EQ(record.reference, "CMOSocketDriveGroupServer\\mgr\\\\\\.\\scsi0:\\DevGrp_1");
    EXPECT_EQ(record.name, "DevGrp_1");
    EXPECT_EQ(record.number, 1u);
    ASSERT_EQ(record.members.size(), 3u);
    EXPECT_EQ(record.virtualDisks.size(), 1u);

    // A second object of the same group finds its devices taken.
    CMOStatus taken;
    CMOAgentDriveGroup other(1, "DevGrp_1", nullptr, &host_, hardware_.get(), taken);
    EXPECT_EQ(ErrorText(taken),
              "Physical device specified can not be used in the drive group since it is either a "
              "hotspare or part of another drive group");
}

TEST_F(AgentDriveGroupTest, AOneDeviceGroupTakesTheFullCapacityALargerOneTheConfigurable) {
    // Replaces the arrays board that SetUp started, so the group numbers below are those of the
    // JBOD configuration.
    Start(JbodBoardConfig());
    MakeAllChildren();
    CMOStatus status;
    CMODriveGroup* single = host_.FindDriveGroupById(3, status);
    CMODriveGroup* mirror = host_.FindDriveGroupById(2, status);
    ASSERT_NE(single, nullptr);
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(single->GetMaxDevices(status), 1u);
    EXPECT_EQ(single->GetDeviceCapacity(status), 1048575u);
    // 1046528 is 511 * 2048, the largest multiple of 2048 that fits in the 1048575 of the single
    // device.
    EXPECT_EQ(mirror->GetDeviceCapacity(status), 1046528u);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
}

TEST_F(AgentDriveGroupTest, FailedBuildsSayWhatIsMissing) {
    CMOStatus status;
    EXPECT_EQ(MakeGroup(7, status), nullptr);
    EXPECT_EQ(ErrorText(status), "Drive Group specified not found");

    // Each stage gets a fresh status, so an error left by the one before cannot pass for its own.
    // Group 1 is on the board, but no device object has been made yet.
    CMOStatus noDevices;
    EXPECT_EQ(MakeGroup(1, noDevices), nullptr);
    EXPECT_EQ(ErrorText(noDevices),
              "A physical device object doesn't exist for a physical device which is part of "
              "this drive group");
    // The failed build leaves no device linked.
    MakeDevices();
    CMOStatus fresh;
    EXPECT_TRUE(Device(0, 0)->IsAvailable(fresh));

    // Linking disks needs the disk objects.
    CMOAgentDriveGroup* group = MakeGroup(1);
    ASSERT_NE(group, nullptr);
    CMOStatus noDisk;
    group->BuildVirtualDiskList(noDisk);
    EXPECT_EQ(ErrorText(noDisk), "Expected logical drive object does not exist");
}

TEST_F(AgentDriveGroupTest, RefreshReportsChangesAndTurnsInvalidWhenTheGroupGoes) {
    MakeAllChildren();
    CMOStatus status;
    CMODriveGroup* found = host_.FindDriveGroupById(2, status);
    auto* mirror = dynamic_cast<CMOAgentDriveGroup*>(found);
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(mirror->Refresh(status), 1u) << "the first refresh after a build";
    EXPECT_EQ(mirror->Refresh(status), 0u);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);

    // The disk goes on the board only; the group object learns of it at the next refresh, which
    // counts as a change and not as an error.
    DeleteOnBoard(0x11);
    EXPECT_EQ(mirror->Refresh(status), 1u);
    EXPECT_FALSE(mirror->IsValid());
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_TRUE(Device(1, 0)->IsAvailable(status)) << "its members are free again";
    EXPECT_TRUE(Device(1, 1)->IsAvailable(status));
}

TEST_F(AgentDriveGroupTest, AGroupWhoseDisksDifferIsMadeAnewNotPatched) {
    MakeDevices();
    // Built, but its disk list never filled: the hardware's disks differ from the group's.
    CMOAgentDriveGroup* group = MakeGroup(1);
    ASSERT_NE(group, nullptr);
    CMOStatus status;
    // The board still has this group, yet the result is the same 1 as for a deleted one or a first
    // refresh: only IsValid tells whether the object can still be used.
    EXPECT_EQ(group->Refresh(status), 1u);
    EXPECT_FALSE(group->IsValid());
    EXPECT_TRUE(status.IsOk()) << ErrorText(status) << " (the comparison's error is dropped)";
    EXPECT_TRUE(Device(0, 0)->IsAvailable(status)) << "its members are released for the new one";
}

}  // namespace
