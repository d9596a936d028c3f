// The result tables, the device identity comparison and the choice of host addresses.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/hardware/ControllerBoard.h"

namespace {

using hw::DeviceAddress;
using hw::DeviceAddressList;

// Checks how the controller picks addresses, sorts array results into status classes and compares
// inquiry data. These first tests call the functions directly and need no board. The last one runs
// on a simulated board that its fixture attaches and brings up first, then follows a borrowed
// address from the controller's list, through the choice for a new unit, to the unit that is
// created.
TEST(ControllerTables, LowestAddressComparesChannelTargetLun) {
    DeviceAddress out;
    EXPECT_TRUE(CControllerHardware::LowestAddress(out, {{1, 0, 0}, {0, 5, 0}, {0, 2, 3}}));
    EXPECT_EQ(out, (DeviceAddress{0, 2, 3}));
    EXPECT_TRUE(CControllerHardware::LowestAddress(out, {}));
    EXPECT_TRUE(out.IsNone());
}

// The two tables differ, so each row carries both answers. For example, kNoMemory is a plain
// failure on create but undetermined on verify, while kNotInLct is the other way round.
TEST(ControllerTables, ResultsFallIntoTheirClasses) {
    using C = hw::ResultClass;
    using R = ArrayResult;
    const struct {
        ArrayResult result;
        hw::ResultClass create, verify;
    } cases[] = {
        {R::kOk, C::kDone, C::kDone},
        {R::kNotInLct, C::kUndetermined, C::kFailed},
        {R::kListFull, C::kUndetermined, C::kUndetermined},
        {R::kPageFailed, C::kUndetermined, C::kUndetermined},
        {R::kRefused, C::kFailed, C::kFailed},
        {R::kNotFound, C::kFailed, C::kFailed},
        {R::kBadTree, C::kUndetermined, C::kUndetermined},
        {R::kNoOperation, C::kUndetermined, C::kUndetermined},
        {R::kNoMemory, C::kFailed, C::kUndetermined},
        {R::kNoTarget, C::kUndetermined, C::kUndetermined},
        {R::kBuildFailed, C::kSettingsNotApplied, C::kUndetermined},
        {R::kCacheFailed, C::kSettingsNotApplied, C::kUndetermined},
        {R::kBothFailed, C::kSettingsNotApplied, C::kUndetermined},
        {R::kDeviceGone, C::kUndetermined, C::kUndetermined},
        {R::kDeviceBusy, C::kUndetermined, C::kUndetermined},
        {R::kDeviceNoCapacity, C::kUndetermined, C::kUndetermined},
        {R::kDeviceTimedOut, C::kUndetermined, C::kUndetermined},
        {R::kDeviceFailed, C::kUndetermined, C::kUndetermined},
    };
    for (const auto& c : cases) {
        // The result number is printed on a mismatch, because the loop would otherwise not say
        // which row failed.
        EXPECT_EQ(hw::CreateResultToStatus(0, c.result), c.create) << int(c.result);
        EXPECT_EQ(hw::VerifyResultToStatus(0, c.result), c.verify) << int(c.result);
    }
}

TEST(ControllerTables, DeviceIdentityIgnoresOnlyItsLooseBits) {
    uint8_t base[36] = {0, 0x80, 3, 0x02, 31, 0, 0, 0x32};
    // The 28 characters are the 8-byte vendor, 16-byte product and 4-byte revision fields. They
    // fill bytes 8 to 35 exactly, with no terminating NUL.
    std::memcpy(base + 8, "HALVEX  HD-9100         0001", 28);
    // The lambda holds base by reference and changes a fresh copy on each call, so changes don't
    // add up, yet a later edit of base itself is seen.
    auto differs = [&](const std::function<void(uint8_t*)>& change) {
        uint8_t other[36];
        std::memcpy(other, base, sizeof other);
        change(other);
        return !hw::SameDeviceIdentity(base, other);
    };
    EXPECT_FALSE(differs([](uint8_t* b) { b[3] ^= 0x10; }));
    EXPECT_FALSE(differs([](uint8_t* b) { b[3] ^= 0x20; }));
    EXPECT_FALSE(differs([](uint8_t* b) { b[7] ^= 0x04; }));
    EXPECT_FALSE(differs([](uint8_t* b) { b[5] ^= 0xFF; }));
    EXPECT_TRUE(differs([](uint8_t* b) { b[0] ^= 0x01; }));
    EXPECT_TRUE(differs([](uint8_t* b) { b[3] ^= 0x01; }));
    EXPECT_TRUE(differs([](uint8_t* b) { b[7] ^= 0x01; }));
    EXPECT_TRUE(differs([](uint8_t* b) { b[20] = 'X'; }));
    // Text after a NUL is not compared.
    base[14] = 0;
    EXPECT_FALSE(differs([](uint8_t* b) { b[15] = 'Q'; }));
}

// A JBOD on 1:0 seen by the host at 0:0:0, where a free disk sits.
class BorrowedAddressTest : public ControllerBoardTest {
  protected:
    void SetUp() override {
        Attach(ModelOf(PagesBoardConfig() +
                       "disk tid=0x28 tag=0x505\n"
                       "array tid=0x100 tag=0x20 type=0xff channel=0 target=0 lun=0 "
                       "capacity=1048576 user=1\n"
                       "member array=0x100 tid=0x29 tag=0x505 capacity=1048576\n"));
        BringUpGood();
    }
};

TEST_F(BorrowedAddressTest, ANewUnitTakesAnAddressNoOtherUnitBorrows) {
    CControllerHardware& hw = *hardware_;
    ASSERT_EQ(hw.GetJbods().size(), 1u);
    EXPECT_TRUE(hw.IsJbod({1, 0, 0}));
    EXPECT_EQ(hw.GetBorrowedHostAddresses(), (DeviceAddressList{{0, 0, 0}}));
    EXPECT_TRUE(hw.IsHostAddressInUse({0, 0, 0}));

    DeviceAddress out;
    // 0:0:0 is the lowest member but the JBOD already answers there, so the choice moves on to
    // 0:1:0.
    ASSERT_TRUE(hw.ChooseHostAddress(out, {{0, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(out, (DeviceAddress{0, 1, 0}));
    // Every member borrowed: the address the borrower gives back, its own device's.
    ASSERT_TRUE(hw.ChooseHostAddress(out, {{0, 0, 0}}));
    EXPECT_EQ(out, (DeviceAddress{1, 0, 0}));
    EXPECT_FALSE(hw.FindFreedHostAddress(out, {1, 0, 0}));  // not a free disk

    CMOStatus status;
    hw.CreateVirtualDisk(1, 0, 5, 0, 1, 0, {{0, 0, 0}, {0, 1, 0}}, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    // The JBOD is not counted among the virtual disks, so index 0 is the unit just created.
    ASSERT_EQ(hw.GetVirtualDisks().size(), 1u);
    DeviceAddress host;
    ASSERT_TRUE(hw.GetArrayAddress(hw.GetVirtualDisks()[0].tag, host));
    EXPECT_EQ(host, (DeviceAddress{0, 1, 0}));
}

}  // namespace
