// The device list control: its columns, one row per device name with every addition listed,
// the capacity texts, the stripe cell, and removal, also of a device that is no longer valid.

#include <QApplication>

#include "applet/DeviceList.h"
#include "applet/GuiException.h"
#include "tests/applet/DeviceViewFixture.h"

namespace {

class DeviceListTest : public DeviceViewFixture {
  protected:
    // The devices sit on channel 0 and have state 3, which the list shows as Available. Capacity
    // is blocks times blockSize, so a test picks both to reach a given size.
    TestDevice* Device(uint8_t target, uint32_t blocks, uint32_t blockSize = 512) {
        TestDevice* device = Add(0, target, 3, blocks);
        device->fields_.blockSize = blockSize;
        return device;
    }
    QStringList Row(int row) const {
        QStringList cells;
        for (int c = 0; c < list.columnCount(); ++c) {
            cells << list.topLevelItem(row)->text(c);
        }
        return cells;
    }
    QStringList Headers() const {
        QStringList headers;
        for (int c = 0; c < list.columnCount(); ++c) {
            headers << list.headerItem()->text(c);
            EXPECT_GE(list.columnWidth(c), 90) << "wider only where a caption needs it";
        }
        return headers;
    }

    CDeviceList list;
};

}  // namespace

TEST_F(DeviceListTest, ColumnsFollowTheFlags) {
    list.InitColumns(false, false);
    EXPECT_EQ(Headers(), (QStringList{"Name", "State", "Channel", "Target", "Capacity"}));
    CDeviceList full;
    // Both flags together add Stripe and Drive Group, 5 + 2 = 7 columns. Stripe goes in at column
    // 1 and moves State to column 2; Drive Group comes last.
    full.InitColumns(true, true);
    EXPECT_EQ(full.columnCount(), 7);
    EXPECT_EQ(full.headerItem()->text(1), "Stripe");
    EXPECT_EQ(full.headerItem()->text(6), "Drive Group");

    TestDevice* grouped = Device(1, 2048000);
    TestDevice* alone = Device(2, 0);
    AddGroup({grouped});
    full.AddDevice(grouped, 2);
    full.AddDevice(alone, 0);
    ASSERT_EQ(full.topLevelItemCount(), 2);
    EXPECT_EQ(full.topLevelItem(0)->text(6), "DevGrp_0");
    EXPECT_EQ(full.topLevelItem(1)->text(6), "") << "outside any drive group";
    full.SetStripeNumber(1, 3);
    EXPECT_EQ(full.topLevelItem(1)->text(1), "3");
    // There is no row -1; the call has to leave the list as it is.
    full.SetStripeNumber(-1, 4);
    list.AddDevice(grouped, 5);
    // This list has no Stripe column, so the 4 must not land in column 1, which is State here; the
    // row compared next still reads Available.
    list.SetStripeNumber(0, 4);
    EXPECT_EQ(Row(0), (QStringList{"DISK(0,1,0)", "Available", "0", "1", "1.000 GB"}));
    EXPECT_EQ(full.topLevelItem(0)->text(2), "Available");
}

TEST_F(DeviceListTest, CapacityTexts) {
    list.InitColumns(false, false);
    // An MB is 1048576 bytes and a GB is 1000 of these MB. So 2048000 blocks of 512 bytes are 1000
    // MB, shown as 1.000 GB, while 999 MB stays in MB. 2047 blocks of 524288 bytes are 1023.5 MB,
    // shown as 1.024 GB.
    const struct {
        uint32_t blocks;
        uint32_t blockSize;
        const char* text;
    } cases[] = {{0, 512, "<Not Available>"},
                 {2048000, 512, "1.000 GB"},
                 {999, 1048576, "999.000 MB"},
                 {2047, 524288, "1.024 GB"},
                 {71679984, 512, "35.000 GB"}};
    uint8_t target = 0;
    for (const auto& c : cases) {
        list.AddDevice(Device(target, c.blocks, c.blockSize), 0);
        // The target number doubles as the row index: a new target means a new name and so a new
        // row at the end. Column 4 is Capacity while Stripe is absent.
        EXPECT_EQ(Row(target)[4], QString::fromLatin1(c.text)) << c.blocks;
        ++target;
    }
}

TEST_F(DeviceListTest, ADeviceAddedTwiceHasOneRowAndTwoEntries) {
    list.InitColumns(false, false);
    TestDevice* device = Device(1, 1000);
    list.AddDevice(device, 0);
    list.AddDevice(device, 0);
    EXPECT_EQ(list.topLevelItemCount(), 1);
    EXPECT_EQ(list.GetDevices(), (PhyDeviceList{device, device}));
    EXPECT_TRUE(list.FindByName("DISK(0,1,0)"));
    // The lookup by name is case-sensitive.
    EXPECT_FALSE(list.FindByName("disk(0,1,0)"));
    list.RemoveAllDevices();
    EXPECT_EQ(list.topLevelItemCount(), 0);
    EXPECT_TRUE(list.GetDevices().empty());
}

TEST_F(DeviceListTest, ADroppedDeviceLeavesTheListWithItsError) {
    list.InitColumns(false, false);
    TestDevice* device = Device(1, 1000);
    list.AddDevice(device, 0);
    device->SetValid(false);
    // The error comes after the removal has taken effect, so a caller that catches it doesn't have
    // to remove the device again.
    EXPECT_THROW(list.RemoveDevice(device), CGuiException);
    EXPECT_TRUE(list.GetDevices().empty());
}
