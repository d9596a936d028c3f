// Configuration changes through the controller on the simulated board: creating virtual disks
// over devices and over arrays, JBODs, deletes, clearing, and turning failed spares into failed
// devices; refusals before anything is sent, and roll-back of what a failed step made.
#include <gtest/gtest.h>

#include <functional>

#include "hardware/ArrayPage.h"
#include "platform/passthrough/ByteOrder.h"
#include "tests/hardware/ControllerBoard.h"

namespace {

using hw::DeviceAddress;
using hw::DeviceAddressList;

// Addresses are channel, target, lun. These are targets 0 to 3 on channel 0, and tests that need
// other disks spell out their own lists.
const DeviceAddressList kFourDisks{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}};

// Fixture whose tests start with a simulated board already brought up. A test drives hardware_,
// then checks three views of the outcome: the commands recorded in spy_->seen, the controller's
// own records, and the board's model. A test that needs another board calls Attach and must then
// bring the controller up again before using it.
class ChangesTest : public ControllerBoardTest {
  protected:
    // The base set-up has to run first, since bringing the controller up needs the board it
    // prepares.
    void SetUp() override {
        ControllerBoardTest::SetUp();
        BringUpGood();
    }

    // The page 0x30 writes of creates (action 0x80), each page after its 8-byte header.
    std::vector<std::vector<uint8_t>> Creates() const {
        std::vector<std::vector<uint8_t>> out;
        for (const SeenCommand& c : spy_->seen) {
            // The size test comes before the index, so a short page is skipped and not read past
            // its end. It also lets callers read header fields of a returned page without checking
            // its length again.
            if (c.IsModeSelect(0x30) && c.Page().size() >= kArrayHeaderBytes &&
                c.Page()[2] == kArrayActionCreate) {
                out.push_back(c.Page());
            }
        }
        return out;
    }

    // Counts the short form of page 0x30: exactly three bytes, with the action code in the last.
    // Creates are longer and so are not counted here. A command that the spy answers itself,
    // without passing it to the board, still counts.
    size_t Actions(uint8_t action) const {
        return Seen([action](const SeenCommand& c) {
            return c.IsModeSelect(0x30) && c.Page().size() == 3 && c.Page()[2] == action;
        });
    }

    // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
    // The test therefore runs on after a failure, and the empty check keeps it from indexing an
    // empty list; the caller then gets a blank record.
    hw::ArrayRecord OnlyDisk() {
        EXPECT_EQ(hardware_->GetVirtualDisks().size(), 1u);
        return hardware_->GetVirtualDisks().empty() ? hw::ArrayRecord{}
                                                    : hardware_->GetVirtualDisks()[0];
    }
};

TEST_F(ChangesTest, ARaid5OverFourDisksIsCreatedAsAsked) {
    CMOStatus status;
    // The arguments are RAID level, stripe size in bytes, rebuild priority, write cache, read
    // cache, a value that is 0 throughout these tests, the devices and the status.
    hardware_->CreateVirtualDisk(5, 65536, 5, 1, 1, 0, kFourDisks, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    const std::vector<std::vector<uint8_t>> creates = Creates();
    ASSERT_EQ(creates.size(), 1u);
    const std::vector<uint8_t>& page = creates[0];
    EXPECT_EQ(page[3], 5);
    ASSERT_EQ(page[5], 4);
    // RAID 5 gives one disk's worth of space to parity: (4 - 1) x 2,000,896 blocks per member =
    // 6,002,688.
    EXPECT_EQ(GetBigEndian32(page.data() + 0x0A), 6002688u);
    for (int i = 0; i < 4; ++i) {
        // Member descriptors follow the header back to back, so descriptor i starts at header size
        // + i x descriptor size. In each, offset 0x0E holds the blocks used and 0x16 the stripe
        // size in blocks: 65,536 bytes / 512 = 128.
        const uint8_t* d = page.data() + kArrayHeaderBytes + i * kArrayDescriptorBytes;
        EXPECT_EQ(GetBigEndian32(d + 0x0E), 2000896u);
        EXPECT_EQ(GetBigEndian16(d + 0x16), 128);
    }
    const hw::ArrayRecord disk = OnlyDisk();
    // The virtual disk takes the address of its first member, 0:0:0.
    EXPECT_EQ((DeviceAddress{disk.channel, disk.target, disk.lun}), (DeviceAddress{0, 0, 0}));
    EXPECT_EQ(disk.redundantMembers, 1);
    EXPECT_EQ(disk.capacity, 6002688u);
    EXPECT_EQ(disk.stripeSize, 128);
    EXPECT_NE(disk.tag, 0u);
    EXPECT_TRUE(hardware_->IsArrayWriteCacheEnabled(disk.tag));
    // Drive group ids start at 1, not 0.
    EXPECT_EQ(hardware_->GetDriveGroupIds(), std::vector<uint32_t>{1});
}

TEST_F(ChangesTest, ARaid1HasNoStripe) {
    CMOStatus status;
    // A stripe size of 65536 is passed on purpose: a mirror has no stripes, so the value must be
    // dropped and 0 sent in each descriptor, without the request being refused.
    hardware_->CreateVirtualDisk(1, 65536, 5, 0, 1, 0, {{0, 0, 0}, {0, 1, 0}}, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    ASSERT_EQ(Creates().size(), 1u);
    const std::vector<uint8_t> page = Creates()[0];
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            GetBigEndian16(page.data() + kArrayHeaderBytes + i * kArrayDescriptorBytes + 0x16), 0);
    }
    EXPECT_EQ(OnlyDisk().stripeSize, 0);
    EXPECT_FALSE(hardware_->IsArrayWriteCacheEnabled(OnlyDisk().tag));
}

TEST_F(ChangesTest, BadRequestsAreRefusedBeforeAnythingIsSent) {
    CControllerHardware& hw = *hardware_;
    // One more than a byte can count, and the page carries its member count in a single byte
    // (page[5] in the RAID 5 test). All entries are the same free disk, so the expected text shows
    // that the count is judged before the addresses are.
    DeviceAddressList many(256, DeviceAddress{0, 0, 0});
    // Make 0:1 an array member to ask for it.
    CMOStatus setup;
    // This also uses up 0:2, so from here on kFourDisks holds two disks that are not available.
    // The cases below that pass it must be refused for their own reason before availability is
    // looked at.
    hw.CreateVirtualDisk(1, 0, 5, 0, 1, 0, {{0, 1, 0}, {0, 2, 0}}, setup);
    ASSERT_TRUE(setup.IsOk()) << Text(setup);
    // Drops the create just sent for the set-up, which would otherwise be counted by the final
    // check that no page 0x30 was written.
    spy_->seen.clear();
    const char* countText =
        "Illegal request.  The number of physical devices is not valid for the raid level "
        "specified";
    const char* stripesText =
        "Illegal request.  The number of physical devices or stripes is not valid for the raid "
        "level specified";
    // One refused request and its exact text. The wording differs between plain disks and disks
    // over arrays ("can't" against "cannot", "devices" against "devices or stripes"), so the texts
    // can't be merged. The field what only names the case in a failure message.
    struct Case {
        const char* what;
        std::function<void(CMOStatus&)> run;
        const char* text;
    } cases[] = {
        {"write back without read cache",
         [&](CMOStatus& s) { hw.CreateVirtualDisk(0, 65536, 5, 1, 0, 0, kFourDisks, s); },
         "Illegal request.  Write cache can't be enabled when read cache is disabled"},
        {"write back without read cache, over arrays",
         [&](CMOStatus& s) { hw.CreateArrayVirtualDisk(1, 0, 5, 1, 0, 0, 2, kFourDisks, s); },
         "Illegal request.  Write cache cannot be enabled when read cache is disabled"},
        {"member level 0",
         [&](CMOStatus& s) { hw.CreateArrayVirtualDisk(0, 0, 5, 0, 1, 0, 2, kFourDisks, s); },
         "Illegal request.  Raid level specified is not valid for a raid0-plus configuration"},
        {"256 addresses",
         [&](CMOStatus& s) { hw.CreateVirtualDisk(0, 65536, 5, 0, 1, 0, many, s); }, countText},
        {"no addresses", [&](CMOStatus& s) { hw.CreateVirtualDisk(0, 65536, 5, 0, 1, 0, {}, s); },
         countText},
        {"RAID 1 of one",
         [&](CMOStatus& s) {
             // 0:0 is present and free, so the number of devices is the one thing wrong with this
             // request.
             hw.CreateVirtualDisk(1, 0, 5, 0, 1, 0, {{0, 0, 0}}, s);
         },
         countText},
        {"stripe count 0",
         [&](CMOStatus& s) { hw.CreateArrayVirtualDisk(1, 0, 5, 0, 1, 0, 0, kFourDisks, s); },
         stripesText},
        {"more stripes than devices",
         [&](CMOStatus& s) { hw.CreateArrayVirtualDisk(1, 0, 5, 0, 1, 0, 5, kFourDisks, s); },
         stripesText},
        {"absent device",
         [&](CMOStatus& s) {
             // The first address is good and the second is not on the board: a single absent
             // device refuses the whole request.
             hw.CreateVirtualDisk(0, 65536, 5, 0, 1, 0, {{0, 0, 0}, {3, 9, 0}}, s);
         },
         "Physical device is not present"},
        {"array member",
         [&](CMOStatus& s) {
             // 0:0 is free, but 0:1 belongs to the mirror made at the start of the test.
             hw.CreateVirtualDisk(0, 65536, 5, 0, 1, 0, {{0, 0, 0}, {0, 1, 0}}, s);
         },
         "A physical device specified is not available"},
        {"priority 11",
         [&](CMOStatus& s) { hw.CreateVirtualDisk(5, 65536, 11, 0, 1, 0, kFourDisks, s); },
         "Invalid rebuild priority specified"},
    };
    for (const Case& c : cases) {
        // A new status for each case, so that one refusal's text can't show up in the next
        // comparison.
        CMOStatus status;
        c.run(status);
        EXPECT_EQ(Text(status), c.text) << c.what;
    }
    EXPECT_EQ(Seen([](const SeenCommand& c) { return c.IsModeSelect(0x30); }), 0u);
}

TEST_F(ChangesTest, ACapacityBeyondThePageIsRefusedWithItsText) {
    std::string text = "board name=\"QX5711-AB\" version=\"VX10\" channels=1\n";
    for (int t = 0; t < 3; ++t) {
        // 3,000,000,000 blocks fit in the page's 32-bit capacity field, whose largest value is
        // 4,294,967,295. Two such disks in RAID 0 give 6,000,000,000, which does not.
        text += "device channel=0 target=" + std::to_string(t) +
                " lun=0 blocks=3000000000 serial=\"B" + std::to_string(t) + "\"\n";
    }
    Attach(ModelOf(text));
    BringUpGood();
    CMOStatus status;
    hardware_->CreateVirtualDisk(0, 65536, 5, 0, 1, 0, {{0, 0, 0}, {0, 1, 0}}, status);
    EXPECT_EQ(Text(status), kArrayTooLargeText);
    EXPECT_TRUE(Creates().empty());
}

TEST_F(ChangesTest, ARaid01OverSevenDisksMakesThreeMirrorsAndLeavesTheSeventh) {
    Attach(ModelOf(ArraysBoardConfig()));
    BringUpGood();
    CMOStatus clear;
    // This board comes with arrays and a spare already configured, so they are cleared to free the
    // disks that the new array needs.
    hardware_->ClearConfiguration(clear);
    ASSERT_TRUE(clear.IsOk()) << Text(clear);
    spy_->seen.clear();
    // Seven disks over three stripes give 7 / 3 = 2 disks per mirror with one left over. Disks are
    // taken in list order, so the one left out is the last, 1:2.
    const DeviceAddressList seven{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0},
                                  {1, 0, 0}, {1, 1, 0}, {1, 2, 0}};
    CMOStatus status;
    hardware_->CreateArrayVirtualDisk(1, 0, 5, 0, 1, 0, 3, seven, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    // Three member mirrors and the top array over them.
    EXPECT_EQ(Creates().size(), 4u);
    ASSERT_EQ(hardware_->GetSubArrays().size(), 3u);
    const hw::ArrayRecord top = OnlyDisk();
    EXPECT_TRUE(hardware_->IsArrayOverArrays(top.tag));
    EXPECT_EQ((DeviceAddress{top.channel, top.target, top.lun}), (DeviceAddress{0, 0, 0}));
    uint32_t stripes = 0;
    ASSERT_TRUE(hardware_->GetArrayStripeCount(top.tag, stripes));
    EXPECT_EQ(stripes, 3u);
    uint8_t type = 0;
    // For an array over arrays the type reported is that of its members, here RAID 1.
    ASSERT_TRUE(hardware_->GetArrayRaidType(top.tag, type));
    EXPECT_EQ(type, 1);
    for (const hw::ArrayRecord& m : hardware_->GetSubArrays()) {
        EXPECT_EQ(m.componentCount, 2);
    }
    EXPECT_TRUE(hardware_->IsDeviceAvailable({1, 2, 0}));
    EXPECT_EQ(hardware_->GetDriveGroupIds().size(), 3u);
    for (uint32_t stripe = 1; stripe <= 3; ++stripe) {
        uint32_t id = 0;
        EXPECT_TRUE(hardware_->GetStripeDriveGroup(top.tag, stripe, id)) << stripe;
        // The drive groups of the member mirrors are reported as belonging to the top array's tag.
        EXPECT_EQ(hardware_->GetDriveGroupArrays(id), std::vector<uint32_t>{top.tag});
    }
    uint32_t id = 0;
    // Stripes are numbered from 1, so with three of them both 0 and 4 are out of range and must be
    // refused.
    EXPECT_FALSE(hardware_->GetStripeDriveGroup(top.tag, 0, id));
    EXPECT_FALSE(hardware_->GetStripeDriveGroup(top.tag, 4, id));

    // The rebuild rate goes to the top array and each member array.
    spy_->seen.clear();
    hardware_->SetRebuildRate(top.tag, 2, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    // Rate 2 is sent as 80 in byte 0x13 of the page. The size test keeps the three-byte action
    // pages from being read past their end.
    EXPECT_EQ(Seen([](const SeenCommand& c) {
                  return c.IsModeSelect(0x30) && c.Page().size() > 0x13 && c.Page()[0x13] == 80;
              }),
              4u);

    CMOStatus deleted;
    // Only the top array is named. Its member arrays must go with it and their disks become free
    // again.
    hardware_->DeleteVirtualDisk(top.tag, deleted);
    ASSERT_TRUE(deleted.IsOk()) << Text(deleted);
    EXPECT_TRUE(hardware_->GetVirtualDisks().empty());
    EXPECT_TRUE(hardware_->GetSubArrays().empty());
    EXPECT_TRUE(hardware_->IsDeviceAvailable({0, 0, 0}));
}

TEST_F(ChangesTest, ARaid05IsMadeOfRaid5MemberArrays) {
    const DeviceAddressList six{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {1, 0, 0}, {1, 1, 0}};
    CMOStatus status;
    // Six disks over two stripes give two RAID 5 members of three disks each.
    hardware_->CreateArrayVirtualDisk(5, 65536, 3, 1, 1, 0, 2, six, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    const hw::ArrayRecord top = OnlyDisk();
    ASSERT_EQ(hardware_->GetSubArrays().size(), 2u);
    for (const hw::ArrayRecord& m : hardware_->GetSubArrays()) {
        EXPECT_EQ(m.raidType, 5);
        EXPECT_EQ(m.componentCount, 3);
    }
    uint8_t type = 0;
    ASSERT_TRUE(hardware_->GetArrayRaidType(top.tag, type));
    EXPECT_EQ(type, 5);
    // Starts at a value that can't be the answer, so the 0 expected below must have been written
    // by the call. The top array has no stripe size of its own; the 64 KB asked for shows up as
    // 128 blocks on the members.
    uint32_t stripe = 9;
    uint32_t memberStripe = 0;
    ASSERT_TRUE(hardware_->GetArrayStripeSize(top.tag, stripe, &memberStripe));
    EXPECT_EQ(stripe, 0u);
    EXPECT_EQ(memberStripe, 128u);
    // Two members of (3 - 1) x the smallest disk's configurable 1,046,528 blocks.
    EXPECT_EQ(top.capacity, 2u * 2 * 1046528);
    EXPECT_TRUE(hardware_->IsArrayWriteCacheEnabled(top.tag));
    uint32_t priority = 0;
    ASSERT_TRUE(hardware_->GetArrayRebuildPriority(top.tag, priority));
    EXPECT_EQ(priority, 3u);
    hardware_->DeleteVirtualDisk(top.tag, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    // Checked on the board's model and not on the controller's records, so a member array left
    // behind on the board would be seen.
    EXPECT_TRUE(board_->Model().pages.arrays.empty());
}

TEST_F(ChangesTest, AMemberArrayThatCannotBeMadeTakesTheOthersWithIt) {
    int creates = 0;
    spy_->before = [&creates](const SeenCommand& c) {
        bool create =
            c.IsModeSelect(0x30) && c.Page().size() > 2 && c.Page()[2] == kArrayActionCreate;
        // The counter moves only for creates, because && stops early for other commands. The first
        // two member arrays are made and the third is refused; the deletes that undo the first two
        // pass through.
        return create && ++creates >= 3 ? SpyAction::Refuse : SpyAction::Pass;
    };
    const DeviceAddressList six{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {1, 0, 0}, {1, 1, 0}};
    CMOStatus status;
    hardware_->CreateArrayVirtualDisk(1, 0, 5, 0, 1, 0, 3, six, status);
    EXPECT_EQ(Text(status),
              "Unable to include all the desired physical devices into the logical drive. Request "
              "to create virtual disk failed.");
    EXPECT_TRUE(board_->Model().pages.arrays.empty());
    CMOStatus reread;
    // Reads the states again from the board, so that the checks below don't rest on what the
    // controller remembered from the failed request.
    hardware_->RefreshDeviceStates(reread, 0, 0);
    EXPECT_TRUE(hardware_->GetVirtualDisks().empty());
    for (const DeviceAddress& a : six) {
        EXPECT_TRUE(hardware_->IsDeviceAvailable(a));
    }
}

// Each unit is created with write cache on, and the write of page 0x08 that sets the cache is
// refused. The unit then exists without its settings and must be deleted. Each kind of unit runs
// twice, with that delete accepted and refused.
TEST_F(ChangesTest, AUnitWhoseSettingsDoNotTakeIsRemovedAgain) {
    using Create = std::function<void(CControllerHardware&, CMOStatus&)>;
    const Create disk = [](CControllerHardware& hw, CMOStatus& status) {
        hw.CreateVirtualDisk(0, 65536, 5, 1, 1, 0, {{0, 0, 0}, {0, 1, 0}}, status);
    };
    // Two RAID 1 members and a top array make three arrays on the board, which is the number left
    // when the delete is refused.
    const Create overArrays = [](CControllerHardware& hw, CMOStatus& status) {
        hw.CreateArrayVirtualDisk(1, 0, 5, 1, 1, 0, 2, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}},
                                  status);
    };
    const Create jbod = [](CControllerHardware& hw, CMOStatus& status) {
        hw.MakeJbod({0, 0, 0}, 1, status);
    };
    // The two outcomes of one kind of unit share a create function through the pointer. arraysLeft
    // counts arrays on the board, member arrays included.
    struct Case {
        const char* name;
        const Create* create;
        bool refuseDelete;
        const char* text;
        size_t arraysLeft;
    } cases[] = {
        {"disk", &disk, false,
         "Create virtual disk request has failed due to a failure in obtaining the desired "
         "settings",
         0},
        {"disk", &disk, true,
         "Create virtual disk request has failed due to a failure in obtaining the desired "
         "settings. The agent was unable to remove the incorrectly created virtual disk.",
         1},
        // Deleting the top array takes its member arrays with it.
        {"over arrays", &overArrays, false,
         "Request to create virtual disk has failed due to a failure in obtaining the desired "
         "settings for the virtual disk",
         0},
        {"over arrays", &overArrays, true,
         "Request to make the virtual disk has failed due to a failure in obtaining the desired "
         "settings for the virtual disk. The agent was unable to remove the incorrectly created "
         "virtual disk.",
         3},
        {"jbod", &jbod, false,
         "Request to make the device a JBOD has failed due to a failure in obtaining the desired "
         "settings. The JBOD was not created.",
         0},
        {"jbod", &jbod, true,
         "Request to make the device a JBOD has failed due to a failure in obtaining the desired "
         "settings. The agent was unable to remove the incorrectly created JBOD.",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.refuseDelete ? ", delete refused" : ""));
        // A new board for each case, since the cases with a refused delete leave arrays behind
        // that would occupy the disks.
        Attach(PagesBoardModel());
        BringUpGood();
        bool refuseDelete = c.refuseDelete;
        // Set after the bring-up, so that only the create and its roll-back meet the refusals.
        spy_->before = [refuseDelete](const SeenCommand& s) {
            if (s.IsModeSelect(0x08)) {
                return SpyAction::Refuse;
            }
            bool del =
                s.IsModeSelect(0x30) && s.Page().size() == 3 && s.Page()[2] == kArrayActionDelete;
            return del && refuseDelete ? SpyAction::Refuse : SpyAction::Pass;
        };
        CMOStatus status;
        (*c.create)(*hardware_, status);
        EXPECT_EQ(Text(status), c.text);
        EXPECT_EQ(board_->Model().pages.arrays.size(), c.arraysLeft);
    }
}

TEST_F(ChangesTest, JbodsAreMadeOnFreeDisksAndDeletedOnlyAsJbods) {
    CControllerHardware& hw = *hardware_;
    CMOStatus status;
    hw.CreateVirtualDisk(1, 0, 5, 0, 1, 0, {{0, 2, 0}, {0, 3, 0}}, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    hw.MakeJbod({0, 2, 0}, 1, status);
    EXPECT_EQ(Text(status), "Device is not available.  Therefore, it can't be made into a JBOD");
    // The same status serves several calls, so it is cleared after each expected failure; the next
    // comparison then sees one text alone.
    status.Clear();
    // 0:2 exists but belongs to a mirror, so it gets a different text from the absent device that
    // follows.
    hw.DeleteJbod({0, 2, 0}, status);
    EXPECT_EQ(Text(status), "This is not a JBOD");
    status.Clear();
    hw.DeleteJbod({3, 9, 0}, status);
    EXPECT_EQ(Text(status), "Device doesn't exist");
    status.Clear();

    hw.MakeJbod({0, 0, 0}, 1, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    ASSERT_EQ(hw.GetJbods().size(), 1u);
    const hw::ArrayRecord jbod = hw.GetJbods()[0];
    EXPECT_EQ(jbod.raidType, kRaidTypeSingleDevice);
    EXPECT_TRUE(hw.IsJbod({0, 0, 0}));
    EXPECT_TRUE(hw.IsArrayWriteCacheEnabled(jbod.tag));
    // JBODs and virtual disks draw their tags from one set of ids, so a JBOD must not reuse a
    // virtual disk's tag. The list of used ids holds both.
    EXPECT_NE(jbod.tag, OnlyDisk().tag);
    EXPECT_EQ(hw.GetUsedLogicalIds(), (std::vector<uint32_t>{OnlyDisk().tag, jbod.tag}));

    hw.DeleteJbod({0, 0, 0}, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    EXPECT_TRUE(hw.GetJbods().empty());
    EXPECT_TRUE(hw.IsDeviceAvailable({0, 0, 0}));
}

TEST_F(ChangesTest, DeletingADiskThatBuildsAbortsTheBuildFirst) {
    CMOStatus status;
    hardware_->CreateVirtualDisk(5, 65536, 5, 0, 1, 0, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    const uint32_t tag = OnlyDisk().tag;
    // Makes sure that the build started by the create is still running. Without it there would be
    // nothing to abort, and the order checked below would prove nothing.
    ASSERT_TRUE(hardware_->IsArrayOperationRunning(tag));
    spy_->seen.clear();
    hardware_->DeleteVirtualDisk(tag, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    std::vector<uint8_t> actions;
    // Collects the three-byte actions in the order sent, because the order matters here: the abort
    // has to come before the delete.
    for (const SeenCommand& c : spy_->seen) {
        if (c.IsModeSelect(0x30) && c.Page().size() == 3) {
            actions.push_back(c.Page()[2]);
        }
    }
    EXPECT_EQ(actions, (std::vector<uint8_t>{kArrayActionAbort, kArrayActionDelete}));
    EXPECT_TRUE(hardware_->GetVirtualDisks().empty());
    // The tag is no longer known after the delete, so a second delete is refused with its own
    // text.
    hardware_->DeleteVirtualDisk(tag, status);
    EXPECT_EQ(Text(status), "Virtual disk specified was not found");
}

TEST_F(ChangesTest, ClearingGoesOnPastAUnitThatWillNotGo) {
    Attach(ModelOf(ArraysBoardConfig()));
    BringUpGood();
    CControllerHardware& hw = *hardware_;
    CMOStatus status;
    // Adds a JBOD on a free disk, so that clearing has an array, a spare and a JBOD to deal with.
    hw.MakeJbod({1, 2, 0}, 0, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    hw::ArrayRecord raid1;
    ASSERT_TRUE(hw.FindArrayOrJbod(0x11, raid1));
    // The spy sees the tid that a command is sent to, while the controller's callers use tags, so
    // the unit with tag 0x11 has to be looked up first.
    const uint32_t stuck = raid1.tid;
    spy_->before = [stuck](const SeenCommand& c) {
        bool del =
            c.IsModeSelect(0x30) && c.Page().size() == 3 && c.Page()[2] == kArrayActionDelete;
        return del && c.tid == stuck ? SpyAction::Refuse : SpyAction::Pass;
    };
    hw.ClearConfiguration(status);
    EXPECT_EQ(Text(status), "One or more created devices failed to clear");
    // Clearing reports the failure but does not stop at it: the unit that refused keeps its id,
    // and everything else is gone.
    EXPECT_EQ(hw.GetUsedLogicalIds(), std::vector<uint32_t>{0x11});
    EXPECT_TRUE(hw.GetHotSpares().empty());
    EXPECT_TRUE(hw.GetJbods().empty());
    EXPECT_TRUE(hw.IsDeviceAvailable({0, 0, 0}));
    EXPECT_TRUE(hw.IsDeviceAvailable({0, 3, 0}));

    // With the refusal lifted, a second clear removes what the first one left.
    spy_->before = nullptr;
    CMOStatus again;
    hw.ClearConfiguration(again);
    EXPECT_TRUE(again.IsOk()) << Text(again);
    EXPECT_TRUE(board_->Model().pages.arrays.empty());
}

TEST_F(ChangesTest, AFailedSpareBecomesAFailedDevice) {
    // Only prepared here. The checks that follow still run on the fixture's own board, until this
    // model is attached further down.
    BoardModel model = ModelOf(ArraysBoardConfig());
    CMOStatus status;
    // No failed spare: only the LCT is read.
    spy_->seen.clear();
    hardware_->Refresh(status);
    EXPECT_TRUE(status.IsOk());
    EXPECT_EQ(Actions(kArrayActionDelete), 0u);
    EXPECT_EQ(Seen([](const SeenCommand& c) { return c.IsModeSelect(0x2A); }), 0u);

    model.pages.disks[0x26].status = 3;  // the spare's disk, 0:3
    // The model is moved into the board, so the disk's status has to be changed before this line.
    Attach(std::move(model));
    CMOStatus up;
    std::string explanation;
    // Calls BringUp directly because the test needs to look at what the bring-up itself sent.
    hardware_ = BringUp(up, explanation);  // its refresh turns the spare into a failed device
    ASSERT_TRUE(up.IsOk()) << Text(up);
    EXPECT_EQ(Seen([](const SeenCommand& c) {
                  return c.tid == 0x102 && c.IsModeSelect(0x30) && c.Page().size() == 3 &&
                         c.Page()[2] == kArrayActionDelete;
              }),
              1u);
    size_t marked = 0;
    for (const SeenCommand& c : spy_->seen) {
        // Other commands give an empty page, so the loop below does nothing for them.
        const std::vector<uint8_t> page = c.IsModeSelect(0x2A) ? c.Page() : std::vector<uint8_t>{};
        // Entries are four bytes each and start at offset 6: channel, target, state and one more
        // byte. A 14-byte page has entries at 6 and 10, and the bound skips an incomplete one at
        // the end.
        for (size_t at = 6; at + 4 <= page.size(); at += 4) {
            bool spare = page[at] == 0x00 && page[at + 1] == 3;
            // 0x83 is state 3 with the top bit set, and the top bit marks an entry to be changed.
            // The other entries must therefore stay below 0x80.
            marked += spare && page[at + 2] == 0x83 ? 1 : 0;
            EXPECT_TRUE(spare || page[at + 2] < 0x80) << at;  // no other entry is changed
        }
    }
    EXPECT_EQ(marked, 1u);
    EXPECT_TRUE(hardware_->GetHotSpares().empty());
    // The disk is free in the device map and no longer a spare, yet it still reports status 3, so
    // the failure stays visible.
    EXPECT_EQ(hardware_->GetDeviceMapState({0, 3, 0}), kMapStateFree);
    EXPECT_EQ(hardware_->GetDeviceStatus({0, 3, 0}), 3u);
}

}  // namespace

namespace {

TEST_F(ChangesTest, AFailedArrayOverArraysStillBusyHasItsOperationAbortedOnce) {
    const DeviceAddressList four{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}};
    CMOStatus status;
    hardware_->CreateArrayVirtualDisk(1, 0, 5, 0, 1, 0, 2, four, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    const uint32_t top = OnlyDisk().tid;
    // at() throws if there are no member arrays, so the test fails there without reading past the
    // end of the list.
    const uint32_t member = hardware_->GetSubArrays().at(0).tid;
    // The top reads as failed, a member as building, and aborts are taken without effect: the
    // record is examined once more, not for ever.
    spy_->after = [top, member](const SeenCommand& c, uint8_t* data, uint32_t bytes, uint8_t*) {
        // 0x5A is the SCSI MODE SENSE(10) command, and the low six bits of its byte 2 are the page
        // code. The answer has an 8-byte header before the page, so the status in page byte 2 is
        // data[10], which needs more than 10 bytes.
        bool header = c.Opcode() == 0x5A && (c.cdb[2] & 0x3F) == 0x30 && bytes > 10;
        if (header && c.tid == top) {
            data[8 + 2] = kArrayStatusFailed;
        } else if (header && c.tid == member) {
            data[8 + 2] = kArrayStatusBuilding;
        }
    };
    spy_->before = [](const SeenCommand& c) {
        bool abort =
            c.IsModeSelect(0x30) && c.Page().size() == 3 && c.Page()[2] == kArrayActionAbort;
        // AnswerGood reports success without the board seeing the abort, so the member goes on
        // reading as building however often it is asked.
        return abort ? SpyAction::AnswerGood : SpyAction::Pass;
    };
    spy_->seen.clear();
    hardware_->LoadLogicalArrays(status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    // The reload finds the top failed and a member busy, sends one abort and looks again. The
    // member still reads as busy, and a second abort here would mean that the loop depends on the
    // abort taking effect.
    EXPECT_EQ(Actions(kArrayActionAbort), 1u);
    ASSERT_EQ(hardware_->GetVirtualDisks().size(), 1u);
    EXPECT_EQ(hardware_->GetVirtualDisks()[0].status, kArrayStatusFailed);
    // The call reports true for the abort being accepted, even though the member still reads as
    // building.
    EXPECT_TRUE(hardware_->AbortFailedArrayOperation(hardware_->GetVirtualDisks()[0].tag));
}

}  // namespace
