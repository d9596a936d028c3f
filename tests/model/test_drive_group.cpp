/*
 * Checks a drive group's space arithmetic, first on the bare DriveGroupSpace figures and then
 * through a group's own accessors, and how a group decides whether a list of devices or virtual
 * disks is the one it holds. Matching compares addresses or numbers and ignores order. A mismatch
 * is an answer, not an error, so the status stays OK.
 */
#include "tests/model/StorageFixture.h"

namespace {

using DriveGroupTest = StorageFixture;

TEST(DriveGroupSpaceTest, Figures) {
    struct Case {
        const char* what;
        DriveGroupSpace space;
        uint32_t total;
        uint32_t used;
        uint32_t perDevice;
    };
    // The three figures are blocks per device, device count and free blocks. Results are capped
    // last: 0x80000000 * 3 - 1000 still exceeds 32 bits, so used space reads as the cap itself,
    // not 1000 below it. Free space per device is rounded down, as in 1000 / 3 = 333.
    const Case cases[] = {
        {"three members", {8386560, 3, 4192256}, 25159680, 20967424, 1397418},
        {"all free", {2048, 4, 8192}, 8192, 0, 2048},
        {"no members", {8386560, 0, 0}, 0, 0, 0},
        {"beyond u32 saturates", {0x80000000u, 3, 1000}, 0xFFFFFFFFu, 0xFFFFFFFFu, 333},
        {"free above total uses nothing", {100, 2, 500}, 200, 0, 250},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.space.Total(), c.total) << c.what;
        EXPECT_EQ(c.space.Used(), c.used) << c.what;
        EXPECT_EQ(c.space.FreePerDevice(), c.perDevice) << c.what;
    }
}

TEST_F(DriveGroupTest, GroupAnswersItsSpaceFigures) {
    FakeGroup* group = AddGroup(
        {AddDevice(0, 0, kDeviceGood), AddDevice(0, 1, kDeviceGood), AddDevice(1, 0, kDeviceGood)},
        4192256, 8386560);
    CMOStatus status;
    EXPECT_EQ(group->GetTotalSpace(status), 25159680u);
    EXPECT_EQ(group->GetUsedSpace(status), 20967424u);
    EXPECT_EQ(group->GetFreeSpacePerDevice(status), 1397418u);
    EXPECT_EQ(group->GetFreeSpace(status), 4192256u);
    EXPECT_EQ(group->GetDeviceCount(status), 3u);
    EXPECT_TRUE(status.IsOk());
    // After a failure the group's figures read as 0 and its name as Unknown, though the group
    // itself hasn't changed.
    Spoil(status);
    EXPECT_EQ(group->GetTotalSpace(status), 0u);
    EXPECT_EQ(group->GetName(status), "Unknown");
}

TEST_F(DriveGroupTest, DeviceMatchingComparesSetsByAddress) {
    FakeDevice* a = AddDevice(0, 0, kDeviceGood);
    FakeDevice* b = AddDevice(0, 1, kDeviceGood);
    FakeDevice* c = AddDevice(1, 0, kDeviceGood);
    FakeDevice* stranger = AddDevice(1, 1, kDeviceAvailable);
    FakeGroup* group = AddGroup({a, b, c});

    struct Case {
        const char* what;
        PhyDeviceList devices;
        bool matches;
    };
    // A match takes equal counts and each listed device found in the group: {a, b} fails on the
    // count, {a, b, stranger} on the lookup.
    const Case cases[] = {
        {"same order", {a, b, c}, true},
        {"other order", {c, a, b}, true},
        {"one fewer", {a, b}, false},
        {"a stranger", {a, b, stranger}, false},
        {"a repeat hides an omission", {a, a, b}, true},
    };
    for (const Case& k : cases) {
        CMOStatus status;
        EXPECT_EQ(group->MatchesDevices(k.devices, status), k.matches) << k.what;
        EXPECT_TRUE(status.IsOk()) << k.what;
    }

    CMOStatus status;
    EXPECT_TRUE(group->MatchesDeviceAddresses({{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}, status));
    EXPECT_FALSE(
        group->MatchesDeviceAddresses({{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, status));
    EXPECT_FALSE(group->MatchesDeviceAddresses({{1, 0, 0}, {0, 0, 0}, {1, 1, 0}}, status));
    EXPECT_TRUE(group->ContainsDeviceAt(0, 1, 0, status));
    EXPECT_FALSE(group->ContainsDeviceAt(1, 7, 0, status));
    EXPECT_TRUE(status.IsOk());
}

TEST_F(DriveGroupTest, VirtualDiskMatchingComparesNumbers) {
    FakeGroup* group = AddGroup({AddDevice(0, 0, kDeviceGood), AddDevice(0, 1, kDeviceGood)});
    FakeDisk* first = AddDisk({group}, kDiskGood);
    FakeDisk* second = AddDisk({group}, kDiskGood);
    FakeDisk* elsewhere = AddDisk({}, kDiskGood);

    CMOStatus status;
    EXPECT_TRUE(group->MatchesVirtualDisks({second, first}, status));
    EXPECT_FALSE(group->MatchesVirtualDisks({second, elsewhere}, status));
    EXPECT_FALSE(group->MatchesVirtualDisks({second}, status));
    EXPECT_TRUE(
        group->MatchesVirtualDiskNumbers({first->fields_.number, second->fields_.number}, status));
    EXPECT_FALSE(group->MatchesVirtualDiskNumbers({first->fields_.number, 77}, status));
    EXPECT_TRUE(status.IsOk());

    // A disk that's no longer valid makes the match fail quietly instead of raising an error.
    second->SetValid(false);
    EXPECT_FALSE(group->MatchesVirtualDisks({first, second}, status));
    EXPECT_TRUE(status.IsOk());
}

}  // namespace
