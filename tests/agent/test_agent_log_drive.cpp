/*
 * Checks the agent's virtual disk object in two stages. Two plain table tests first pin the
 * functions that map a board's array type and status byte to a RAID level and a disk state. The
 * rest run against a simulated board: the fixture starts it and builds the child objects, a test
 * looks a disk up by its tag, calls it, and compares its answer with the board's own model. The
 * disk answers many getters from values taken at its last refresh, so a change on the board shows
 * up there only after a reread and a refresh. The spy sits on the command path and either records
 * what was sent or refuses chosen commands.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "agent/AgentLogDrive.h"
#include "tests/agent/AgentChildFixture.h"

namespace {

// One row of the level table. When level is empty the mapping must give nothing, and redundant is
// then not compared.
struct LevelCase {
    bool overArrays;
    uint32_t raidType;
    std::optional<uint32_t> level;  // none: the type is refused
    bool redundant;
};

TEST(AgentLogDriveMaps, RaidLevelFollowsTypeAndNesting) {
    // The same type gives a different level when the disk is built over other arrays: type 1 is
    // kRaid1 alone but kRaid01 when nested. Types 0 and 0xFD are accepted alone and refused when
    // nested, and type 3 stands for a value with no level.
    const std::vector<LevelCase> cases = {
        {false, 0, kRaid0, false},       {false, 1, kRaid1, true},
        {false, 5, kRaid5, true},        {false, 0xFD, kRaidSingle, false},
        {true, 1, kRaid01, true},        {true, 5, kRaid05, true},
        {true, 0, std::nullopt, false},  {true, 0xFD, std::nullopt, false},
        {false, 3, std::nullopt, false},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "over arrays " << c.overArrays << ", type " << c.raidType);
        const auto mapped = RaidLevelFromType(c.overArrays, c.raidType);
        // This has to be an ASSERT: once both sides agree on having a value, a mapped result
        // guarantees that the expected level can be dereferenced below.
        ASSERT_EQ(mapped.has_value(), c.level.has_value());
        if (mapped) {
            EXPECT_EQ(mapped->level, *c.level);
            EXPECT_EQ(mapped->redundant, c.redundant);
        }
    }
}

TEST(AgentLogDriveMaps, StateAndParityCheckKindFollowTheArrayStatus) {
    struct Case {
        uint32_t arrayStatus;
        uint32_t state;
        uint32_t kind;
    };
    // The low four bits alone do not decide the state: 0x04 is failed while 0x54 is good. 0x0A and
    // 0x1A both mean a running parity check and differ only in the kind, 1 against 2; the other
    // rows expect kind 0.
    const std::vector<Case> cases = {
        {0x00, kDiskGood, 0},        {0x01, kDiskReduced, 0},      {0x02, kDiskReconstructing, 0},
        {0x03, kDiskUnknown, 0},     {0x04, kDiskFailed, 0},       {0x05, kDiskGood, 0},
        {0x0A, kDiskParityCheck, 1}, {0x0B, kDiskInitializing, 0}, {0x1A, kDiskParityCheck, 2},
        {0x54, kDiskGood, 0},        {0x0F, kDiskUnknown, 0},
    };
    for (const Case& c : cases) {
        const VirtualDiskStateOfStatus mapped = VirtualDiskStateFromStatus(c.arrayStatus);
        EXPECT_EQ(mapped.state, c.state) << std::hex << c.arrayStatus;
        EXPECT_EQ(mapped.parityCheckKind, c.kind) << std::hex << c.arrayStatus;
    }
}

}  // namespace

// --- Over the simulated board ---------------------------------------------------------------

namespace {

// Fixture for the tests over the board. The base SetUp must run first, then the board starts, and
// only then are the child objects made that Disk and Device look up.
class AgentLogDriveTest : public AgentChildTest {
  protected:
    void SetUp() override {
        AgentChildTest::SetUp();
        Start(Board());
        MakeAllChildren();
    }
    // Called from SetUp and not from a constructor, so a derived fixture's override takes effect
    // and can swap the board while keeping everything else.
    virtual std::string Board() { return ArraysBoardConfig(); }

    // Gives null both when the lookup finds nothing and when the object is of another class. The
    // lookup status is dropped, so callers check the pointer instead.
    CMOAgentLogDrive* Disk(uint32_t tag) {
        CMOStatus status;
        return dynamic_cast<CMOAgentLogDrive*>(host_.FindVirtualDisk(tag, status));
    }
    CMOAgentPhyDevice* Device(uint8_t channel, uint8_t target) {
        CMOStatus status;
        return dynamic_cast<CMOAgentPhyDevice*>(
            host_.FindPhysicalDevice(channel, target, 0, status));
    }
    // Returns the state by value because the model it is taken from is a local copy. The device's
    // tid is the index into the disk pages, and the channel and target must name a device that the
    // board has.
    BoardDiskState LedOf(uint8_t channel, uint8_t target) {
        BoardModel model = board_->Model();
        return model.pages.disks[model.FindDevice(channel, target, 0)->tid];
    }
    // The result refers into the model passed in, so a caller that passes a temporary has to read
    // it within the same expression, as OperationOf does.
    const BoardArray& ArrayOf(const BoardModel& model, uint32_t tag) {
        for (const BoardArray& array : model.pages.arrays) {
            if (array.tag == tag) {
                return array;
            }
        }
        ADD_FAILURE() << "no array " << tag;
        // ADD_FAILURE marks the test failed but does not leave the function, so something must
        // still be returned. The object is static so that the reference outlives the call.
        static BoardArray none;
        return none;
    }
    uint8_t OperationOf(uint32_t tag) { return ArrayOf(board_->Model(), tag).operation; }
    // Re-reads the hardware and refreshes the disk, which must not fail.
    uint32_t Refresh(CMOAgentLogDrive* disk) {
        // The reread comes before the refresh so that the disk compares itself with the board's
        // present state. The result is 1 when the refresh found a change and 0 when it did not.
        Reread();
        CMOStatus status;
        const uint32_t changed = disk->Refresh(status);
        EXPECT_TRUE(status.IsOk()) << ErrorText(status);
        return changed;
    }
};

TEST_F(AgentLogDriveTest, ReadsLevelSizeStripeAndSettingsFromTheHardware) {
    CMOAgentLogDrive* raid5 = Disk(0x10);
    CMOAgentLogDrive* raid1 = Disk(0x11);
    ASSERT_NE(raid5, nullptr);
    ASSERT_NE(raid1, nullptr);
    CMOStatus status;
    EXPECT_EQ(raid5->GetRaidLevel(status), kRaid5);
    EXPECT_TRUE(raid5->IsRedundant(status));
    // The block count is halved to get KB, as a block is 512 bytes: 4,001,792 / 2 = 2,000,896. The
    // strip size below is in bytes instead, 128 blocks of 512 making 65,536.
    EXPECT_EQ(raid5->GetCapacity(status), 2000896u) << "KB of 4,001,792 blocks";
    EXPECT_EQ(raid5->GetStripSize(status), 128u * 512);
    EXPECT_EQ(raid5->GetState(status), kDiskGood);
    EXPECT_TRUE(raid5->IsInitialized(status));
    EXPECT_EQ(raid5->GetWriteCachePolicy(status), kWriteThrough);
    EXPECT_EQ(raid5->GetReadCachePolicy(status), kReadCacheEnabled);
    EXPECT_TRUE(raid5->IsReadCacheEnabled(status));
    EXPECT_EQ(raid5->GetRebuildRate(status), 5u) << "rate 50 is priority 5";
    EXPECT_TRUE(raid5->HasHostAddress(status));
    EXPECT_EQ(raid5->GetHostChannel(status), 0u);
    EXPECT_EQ(raid1->GetHostChannel(status), 1u);
    EXPECT_EQ(raid5->GetStripeCount(status), 0u) << "one drive group";
    EXPECT_EQ(raid5->GetMemberDevices(status),
              (PhyDeviceList{Device(0, 0), Device(0, 1), Device(0, 2)}));
    EXPECT_EQ(raid1->GetRaidLevel(status), kRaid1);
    EXPECT_EQ(raid1->GetStripSize(status), 0u) << "a mirror has no stripe";
    EXPECT_TRUE(raid1->IsRedundant(status));
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);

    uint32_t privilege = 0, password = 0;
    EXPECT_TRUE(raid5->FindMethodPrivilege(kMethodSetRebuildRate, privilege, password));
    EXPECT_FALSE(raid5->FindMethodPrivilege(kMethodLocateVirtualDisk, privilege, password));
    EXPECT_EQ(raid5->CastTo(MOTypeId::kLogDrive), raid5);

    // A status of its own keeps this expected failure apart from the one checked above. No array
    // on the board has tag 0x77.
    CMOStatus missing;
    EXPECT_EQ(MakeDisk(0x77, missing), nullptr);
    EXPECT_EQ(ErrorText(missing), "Virtual disk specified not found");
}

// Changes only the board; the start-up order and the lookup helpers are inherited.
class AgentJbodDiskTest : public AgentLogDriveTest {
  protected:
    std::string Board() override { return JbodBoardConfig(); }
};

TEST_F(AgentJbodDiskTest, ASingleDeviceDiskIsNotRedundantAndRefusesAParityCheck) {
    CMOAgentLogDrive* jbod = Disk(0x13);
    ASSERT_NE(jbod, nullptr);
    CMOStatus status;
    EXPECT_EQ(jbod->GetRaidLevel(status), kRaidSingle);
    EXPECT_FALSE(jbod->IsRedundant(status));
    EXPECT_EQ(jbod->GetRebuildRate(status), 0u);
    EXPECT_EQ(jbod->GetMemberDevices(status), PhyDeviceList{Device(1, 2)});
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    // The refusal is seen twice, as a return of 0 and as the text in the status.
    CMOStatus refused;
    EXPECT_EQ(jbod->StartParityCheck(refused, 0), 0u);
    EXPECT_EQ(ErrorText(refused), "Parity Check specified for a NON REDUNDANT virtual disk");
}

TEST_F(AgentLogDriveTest, WriteCachePolicyChangesOnlyWhatDiffers) {
    CMOAgentLogDrive* disk = Disk(0x10);
    ASSERT_NE(disk, nullptr);
    // Drops the commands recorded so far, so the emptiness check below covers just the call that
    // follows.
    spy_->seen.clear();
    CMOStatus status;
    EXPECT_EQ(disk->SetWriteCachePolicy(kWriteThrough, status), kWriteThrough);
    EXPECT_TRUE(spy_->seen.empty()) << "the policy it has already: nothing is sent";

    // A refused value leaves the policy alone, and the call returns the one in force, here still
    // write-through.
    CMOStatus unsupported;
    EXPECT_EQ(disk->SetWriteCachePolicy(3, unsupported), kWriteThrough);
    EXPECT_EQ(ErrorText(unsupported), "Unsupported write policy specified");

    // The setter returns the new policy and the board has it at once, while the getter keeps the
    // old one until the refresh.
    EXPECT_EQ(disk->SetWriteCachePolicy(kWriteBack, status), kWriteBack);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_TRUE(ArrayOf(board_->Model(), 0x10).writeCache);
    EXPECT_EQ(disk->GetWriteCachePolicy(status), kWriteThrough) << "until the next refresh";
    Refresh(disk);  // the first refresh after the read
    EXPECT_EQ(disk->GetWriteCachePolicy(status), kWriteBack);
    EXPECT_EQ(Refresh(disk), 0u) << "nothing changed since";

    // Another client's lock stops it; the rebuild rate takes no lock.
    ASSERT_EQ(host_.lock.Acquire("hostA", "kim@desk", status), 1u);
    // The refused call returns write-back, the policy that the earlier change left in force.
    CMOStatus locked;
    EXPECT_EQ(disk->SetWriteCachePolicy(kWriteThrough, locked), kWriteBack);
    EXPECT_FALSE(ErrorText(locked).empty());
    disk->SetRebuildRate(7, status);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(Refresh(disk), 1u);
    EXPECT_EQ(disk->GetRebuildRate(status), 7u);
}

TEST_F(AgentLogDriveTest, ParityCheckStartsOnRedundantDisksAndStops) {
    CMOAgentLogDrive* disk = Disk(0x10);
    ASSERT_NE(disk, nullptr);
    CMOStatus status;
    // Stopping when nothing runs counts as success and returns 1.
    EXPECT_EQ(disk->StopParityCheck(status), 1u) << "none active";

    EXPECT_EQ(disk->StartParityCheck(status, 1), 1u);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(OperationOf(0x10), 0x8B) << "verify and fix";
    // The kind is already 2 before any refresh, whereas the state needs the refresh below to
    // become kDiskParityCheck.
    EXPECT_EQ(disk->GetParityCheckKind(status), 2u);
    Refresh(disk);
    EXPECT_EQ(disk->GetState(status), kDiskParityCheck);

    CMOStatus busy;
    EXPECT_EQ(disk->StartParityCheck(busy, 0), 0u);
    EXPECT_EQ(ErrorText(busy),
              "Unable to start parity check, virtual disk is performing some other operation.");

    EXPECT_LT(disk->GetParityCheckPercent(status), 100u);
    EXPECT_EQ(disk->StopParityCheck(status), 1u);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(OperationOf(0x10), 0) << "aborted";
    EXPECT_EQ(disk->GetParityCheckErrors(status), 0u);

    // Given a status that has already failed, the three percent getters return 255, which lies
    // outside 0 to 100 and so cannot pass for progress.
    CMOStatus failed(4);
    EXPECT_EQ(disk->GetParityCheckPercent(failed), 255u);
    EXPECT_EQ(disk->GetInitializePercent(failed), 255u);
    EXPECT_EQ(disk->GetReconstructPercent(failed), 255u);
}

TEST_F(AgentLogDriveTest, LocateDrivesTheMembersThatHaveNoLocateOfTheirOwn) {
    CMOAgentLogDrive* disk = Disk(0x10);
    CMOAgentPhyDevice* own = Device(0, 1);
    ASSERT_NE(disk, nullptr);
    ASSERT_NE(own, nullptr);
    CMOStatus status;
    // One member starts its own locate before the disk does, so the disk has to leave that LED
    // alone both when it starts and when it stops.
    ASSERT_EQ(own->Locate(1, status), 1u);

    EXPECT_EQ(disk->Locate(1, status), 1u);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_TRUE(LedOf(0, 0).ledFlashing);
    EXPECT_TRUE(LedOf(0, 2).ledFlashing);
    EXPECT_TRUE(own->IsVirtualDiskLocate()) << "every member is marked";
    // While the disk locates, its mark on the member blocks the member's own stop. The same call
    // succeeds further down, once the disk has stopped.
    CMOStatus ownStop;
    EXPECT_EQ(own->Locate(0, ownStop), 0u);
    EXPECT_NE(ErrorText(ownStop).find("cannot be stopped"), std::string::npos);

    CMOStatus again;
    EXPECT_EQ(disk->Locate(1, again), 0u);
    EXPECT_EQ(ErrorText(again), "A locate operation is already active on this virtual disk");

    EXPECT_EQ(disk->Locate(0, status), 1u);
    EXPECT_FALSE(LedOf(0, 0).ledFlashing);
    EXPECT_FALSE(LedOf(0, 2).ledFlashing);
    EXPECT_TRUE(LedOf(0, 1).ledFlashing) << "the member's own locate goes on";
    EXPECT_EQ(own->Locate(0, status), 1u);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);

    CMOStatus notActive;
    EXPECT_EQ(disk->Locate(0, notActive), 0u);
    EXPECT_EQ(ErrorText(notActive), "A locate operation is not active on this virtual disk");
}

TEST_F(AgentLogDriveTest, AStopThatFailsOnOneMemberStillStopsTheOthers) {
    CMOAgentLogDrive* disk = Disk(0x10);
    ASSERT_NE(disk, nullptr);
    CMOStatus status;
    ASSERT_EQ(disk->Locate(1, status), 1u) << ErrorText(status);
    const uint16_t firstMember = board_->Model().FindDevice(0, 0, 0)->tid;
    // Refuses only the commands grouped as restore, and only for the first member, so the stop
    // fails there while commands to the other members still pass.
    spy_->before = [&](const SeenCommand& command) {
        const bool restore = command.IsVendor(7) || command.IsVendor(8);
        return restore && command.tid == firstMember ? SpyAction::Refuse : SpyAction::Pass;
    };
    CMOStatus stop;
    EXPECT_EQ(disk->Locate(0, stop), 0u);
    EXPECT_EQ(ErrorText(stop),
              "Failed to stop the locate operation on one or more members of this virtual disk");
    EXPECT_FALSE(LedOf(0, 2).ledFlashing) << "the last member stopped all the same";
    // A partly failed stop still ends the locate: the disk is no longer active and the member's
    // mark is gone, so neither stays stuck in the locating state.
    EXPECT_FALSE(disk->IsLocateActive(status));
    EXPECT_FALSE(Device(0, 0)->IsVirtualDiskLocate());
    // The callback refers to a local of this test, so it is taken off before that local goes out
    // of scope.
    spy_->before = nullptr;
}

TEST_F(AgentLogDriveTest, ADiskWhoseArrayGoesTurnsInvalidOnce) {
    CMOAgentLogDrive* mirror = Disk(0x11);
    ASSERT_NE(mirror, nullptr);
    // The first refresh reports a change although nothing happened to the array. It is used up
    // here, so that the 1 after the deletion can only come from the deletion.
    EXPECT_EQ(Refresh(mirror), 1u) << "the first refresh after the read";
    EXPECT_EQ(Refresh(mirror), 0u);
    DeleteOnBoard(0x11);
    CMOStatus status;
    EXPECT_EQ(mirror->Refresh(status), 1u);
    EXPECT_FALSE(mirror->IsValid());
    // Losing the array is reported as a change once and not as an error. The object itself stays
    // usable, so a second refresh gives 0 with a good status.
    EXPECT_EQ(mirror->Refresh(status), 0u);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
}

TEST_F(AgentLogDriveTest, ARefusedOrTornDownLocateLeavesNoLedFlashing) {
    CMOAgentLogDrive* disk = Disk(0x10);
    ASSERT_NE(disk, nullptr);
    CMOStatus status;
    // The board drives the LED of a failed member itself.
    ASSERT_EQ(Device(0, 2)->SetState(kDeviceFailed, status), kDeviceFailed) << ErrorText(status);
    Reread();
    CMOStatus refused;
    EXPECT_EQ(disk->Locate(1, refused), 0u);
    EXPECT_EQ(ErrorText(refused),
              "One or more of the LEDS of the members of this virtual disk are busy, unable to "
              "start a locate operation");
    // One busy LED refuses the whole locate. The healthy members must end up dark and unmarked, as
    // if it had never been tried.
    EXPECT_FALSE(LedOf(0, 0).ledFlashing) << "the probe was undone";
    EXPECT_FALSE(LedOf(0, 1).ledFlashing);
    EXPECT_FALSE(Device(0, 0)->IsVirtualDiskLocate());

    // A disk that leaves its controller while it locates stops its members' LEDs.
    CMOAgentLogDrive* mirror = Disk(0x11);
    ASSERT_EQ(mirror->Locate(1, status), 1u) << ErrorText(status);
    EXPECT_TRUE(LedOf(1, 0).ledFlashing);
    // No Locate(0) comes first: retiring alone has to turn off both LEDs and clear the members'
    // marks.
    mirror->Retire();
    EXPECT_FALSE(LedOf(1, 0).ledFlashing);
    EXPECT_FALSE(LedOf(1, 1).ledFlashing);
    EXPECT_FALSE(Device(1, 0)->IsVirtualDiskLocate());
    CMOStatus gone;
    EXPECT_EQ(mirror->StartParityCheck(gone, 0), 0u);
    EXPECT_EQ(ErrorText(gone), "Physical Device Object is no longer valid");
    EXPECT_EQ(OperationOf(0x11), 0) << "nothing reached the board";
}

}  // namespace
