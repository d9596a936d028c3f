// Drive groups as the controller builds them from its arrays: their capacity, their members and
// ids that stay with their arrays across re-reads.
#include <gtest/gtest.h>

#include "tests/hardware/ControllerBoard.h"

namespace {

using hw::DeviceAddress;
using hw::DeviceAddressList;

// Checks the drive groups that the controller derives from its arrays. Each test attaches a board
// described by text lines for disks, arrays and members, brings the controller up, and asks for
// groups by array tag or by group id. One test deletes and creates arrays on the running
// controller to see which ids survive; the other reads a fixed layout.
class DriveGroupTest : public ControllerBoardTest {};

// Two RAID 1 disks, tags 7 (on 0:0, 0:1) and 9 (on 0:2, 0:3).
std::string TwoMirrors() {
    // A member line names its disk by tag, and its own tid is one above the disk's: tag 0x501
    // joins disk 0x20 to member 0x21. Change the two together.
    return PagesBoardConfig() +
           "disk tid=0x20 tag=0x501\ndisk tid=0x22 tag=0x502\n"
           "disk tid=0x24 tag=0x503\ndisk tid=0x26 tag=0x504\n"
           "array tid=0x100 tag=7 type=1 channel=0 target=0 lun=0 capacity=2000896 user=1 rate=50\n"
           "member array=0x100 tid=0x21 tag=0x501 capacity=2000896\n"
           "member array=0x100 tid=0x23 tag=0x502 capacity=2000896\n"
           "array tid=0x101 tag=9 type=1 channel=0 target=2 lun=0 capacity=2000896 user=1 rate=50\n"
           "member array=0x101 tid=0x25 tag=0x503 capacity=2000896\n"
           "member array=0x101 tid=0x27 tag=0x504 capacity=2000896\n";
}

TEST_F(DriveGroupTest, IdsStayWithTheirArraysAndNewGroupsTakeTheLowestFreeId) {
    Attach(ModelOf(TwoMirrors()));
    BringUpGood();
    CControllerHardware& hw = *hardware_;
    uint32_t id = 0;
    // Finds the group through the array's tag, here 7; the result says whether there is one.
    ASSERT_TRUE(hw.GetStripeDriveGroup(7, 1, id));
    EXPECT_EQ(id, 1u);
    ASSERT_TRUE(hw.GetStripeDriveGroup(9, 1, id));
    EXPECT_EQ(id, 2u);

    CMOStatus status;
    hw.DeleteVirtualDisk(7, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    // The remaining group keeps id 2 and does not move down to 1.
    EXPECT_EQ(hw.GetDriveGroupIds(), std::vector<uint32_t>{2});
    EXPECT_TRUE(hw.IsDeviceAvailable({0, 0, 0}));

    // Uses two other disks. The new group must get the freed id 1, not 3.
    hw.CreateVirtualDisk(1, 0, 5, 0, 1, 0, {{1, 0, 0}, {1, 1, 0}}, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    ASSERT_EQ(hw.GetVirtualDisks().size(), 2u);
    ASSERT_TRUE(hw.GetStripeDriveGroup(9, 1, id));
    EXPECT_EQ(id, 2u);
    uint32_t newTag = 0;
    // The new array's tag is not known beforehand, so it is taken from the array that is not 9.
    for (const hw::ArrayRecord& r : hw.GetVirtualDisks()) {
        newTag = r.tag != 9 ? r.tag : newTag;
    }
    ASSERT_TRUE(hw.GetStripeDriveGroup(newTag, 1, id));
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(hw.GetDriveGroupMembers(1), (DeviceAddressList{{1, 0, 0}, {1, 1, 0}}));
    EXPECT_EQ(hw.GetDriveGroupArrays(1), std::vector<uint32_t>{newTag});
}

TEST_F(DriveGroupTest, CapacityIsPerDataMemberTimesMembersIn64Bits) {
    Attach(ModelOf(PagesBoardConfig() +
                   "array tid=0x100 tag=1 type=5 channel=0 target=0 lun=0 capacity=3000 user=1\n"
                   "member array=0x100 tid=0x21 tag=0x501 capacity=1000\n"
                   "member array=0x100 tid=0x23 tag=0x502 capacity=1000\n"
                   "member array=0x100 tid=0x25 tag=0x503 capacity=1000\n"
                   "member array=0x100 tid=0x27 tag=0x504 capacity=1000\n"
                   "array tid=0x101 tag=2 type=1 channel=1 target=0 lun=0 capacity=1000 user=1\n"
                   "member array=0x101 tid=0x29 tag=0x505 capacity=1000\n"
                   "member array=0x101 tid=0x2b tag=0x506 capacity=1000\n"
                   "array tid=0x102 tag=3 type=0xff channel=3 target=2 lun=0 capacity=10 user=1\n"
                   "member array=0x102 tid=0x2f tag=0x507 capacity=10\n"));
    BringUpGood();
    CControllerHardware& hw = *hardware_;
    ASSERT_EQ(hw.GetDriveGroupIds(), (std::vector<uint32_t>{1, 2, 3}));
    // The array offers 3000 over three data members, so 1000 each, and four members make 4000: the
    // share used for parity counts too.
    EXPECT_EQ(hw.GetDriveGroupCapacity(1), 4000u);
    // A mirror offers the capacity of one member, 1000, and its two members make 2000.
    EXPECT_EQ(hw.GetDriveGroupCapacity(2), 2000u);
    // A JBOD's group holds its device.
    EXPECT_EQ(hw.GetDriveGroupMembers(3), (DeviceAddressList{{3, 2, 0}}));
    EXPECT_EQ(hw.GetDriveGroupArrays(3), std::vector<uint32_t>{3});
    // An unknown id gives 0.
    EXPECT_EQ(hw.GetDriveGroupCapacity(99), 0u);
}

}  // namespace
