// The controller's copies of the board's arrays and the drive groups built from them, and the
// searches and host-address choices over them.
#include <gtest/gtest.h>

#include "tests/hardware/ControllerBoard.h"

namespace {

using hw::DeviceAddress;
using hw::DeviceAddressList;

// Each test starts from a controller already brought up on the board that ArraysBoardConfig
// describes, so the test bodies only query the lists the bring-up built through hardware_.
class ControllerArraysTest : public ControllerBoardTest {
  protected:
    void SetUp() override {
        Attach(ModelOf(ArraysBoardConfig()));
        BringUpGood();
    }
};

TEST_F(ControllerArraysTest, TheBoardsArraysAreSortedIntoTheirLists) {
    CControllerHardware& hw = *hardware_;
    ASSERT_EQ(hw.GetVirtualDisks().size(), 2u);
    ASSERT_EQ(hw.GetHotSpares().size(), 1u);
    EXPECT_TRUE(hw.GetJbods().empty());
    EXPECT_EQ(hw.GetUsedLogicalIds(), (std::vector<uint32_t>{0x10, 0x11}));
    hw::ArrayRecord raid5;
    ASSERT_TRUE(hw.FindArrayOrJbod(0x10, raid5));
    EXPECT_EQ(raid5.raidType, 5);
    EXPECT_EQ(raid5.componentCount, 3);
    EXPECT_EQ(raid5.redundantMembers, 1);
    // The array offers its data share only: three members less one redundant leaves 2 x 2000896 =
    // 4001792 blocks. The drive group below counts all three, giving 6002688.
    EXPECT_EQ(raid5.capacity, 4001792u);
    EXPECT_TRUE(hw.IsHotSpare({0, 3, 0}));
    EXPECT_FALSE(hw.IsHotSpare({0, 0, 0}));
    EXPECT_EQ(hw.GetDeviceMapState({0, 3, 0}), kMapStateHotSpare);
    EXPECT_EQ(hw.GetDeviceMapState({0, 1, 0}), kMapStateArrayMember);
    EXPECT_TRUE(hw.IsDeviceAvailable({1, 2, 0}));
    EXPECT_FALSE(hw.IsDeviceAvailable({0, 1, 0}));

    // Groups in list order, capacity per data member times members.
    EXPECT_EQ(hw.GetDriveGroupIds(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(hw.GetDriveGroupCapacity(1), 3u * 2000896);
    EXPECT_EQ(hw.GetDriveGroupCapacity(2), 2u * 1048576);
    EXPECT_EQ(hw.GetDriveGroupMembers(1), (DeviceAddressList{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}));
    EXPECT_EQ(hw.FindDriveGroupOfDevice({1, 1, 0}), 2u);
    EXPECT_TRUE(hw.IsDriveGroupMember({0, 2, 0}));
    EXPECT_FALSE(hw.IsDriveGroupMember({0, 3, 0}));
    EXPECT_EQ(hw.GetDriveGroupArrays(2), std::vector<uint32_t>{0x11});
    // A group id that does not exist gives an empty list, not a failure.
    EXPECT_TRUE(hw.GetDriveGroupArrays(3).empty());
    uint32_t id = 0;
    // Array 0x11 has a stripe 1, which lies in group 2. Asking for stripe 2 is refused through the
    // return value, so callers must test that before using id.
    EXPECT_TRUE(hw.GetStripeDriveGroup(0x11, 1, id));
    EXPECT_EQ(id, 2u);
    EXPECT_FALSE(hw.GetStripeDriveGroup(0x11, 2, id));

    uint32_t tag = 0;
    EXPECT_TRUE(hw.FindArrayOfDevice({1, 0, 0}, tag));
    EXPECT_EQ(tag, 0x11u);
    // Neither 0x12 nor 0x501 is among the used logical ids checked above, yet both count as taken,
    // so a free tag must be sought with IsTagUnused and not from that list.
    EXPECT_FALSE(hw.IsTagUnused(0x12));
    EXPECT_FALSE(hw.IsTagUnused(0x501));
    EXPECT_TRUE(hw.IsTagUnused(0x777));
}

}  // namespace
