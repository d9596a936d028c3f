/*
 * Checks how a controller with arrays creates, deletes and watches its virtual disks and drive
 * groups. SetUp attaches a configured board, brings the controller up, enables updates, and takes
 * the configuration lock for the requester that the commands are checked against. Commands then
 * run on c_ and are followed by Update where the test looks at what was published or reported,
 * while Pull takes a disk off the board and updates at once. Results are read from the child
 * lists, the status text, the warning list and the agent's events, which pile up over a test, so
 * the checks count on from the events already seen.
 */
#include <gtest/gtest.h>

#include "model/DriveGroup.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"
#include "platform/board/BoardFault.h"
#include "tests/agent/AgentControllerFixture.h"
#include "tests/hardware/ControllerBoard.h"

namespace agent_controller_test {
namespace {

// The controller over a board with a RAID 5 (tag 0x10) over 0:0-0:2 at 0:0:0, a RAID 1 (tag
// 0x11) over 1:0 and 1:1 at 1:0:0, a hot spare on 0:3, and free disks at 1:2 and 1:3, locked by
// the requester.
std::vector<std::string> Names(const LogDriveList& disks) {
    // The names keep the order of the list, so comparing them also checks the order of the
    // children. Each name is read with its own status, which is not looked at.
    std::vector<std::string> names;
    for (CMOLogDrive* disk : disks) {
        CMOStatus status;
        names.push_back(disk->GetName(status));
    }
    return names;
}

std::vector<std::string> Names(const DriveGroupList& groups) {
    std::vector<std::string> names;
    for (CMODriveGroup* group : groups) {
        CMOStatus status;
        names.push_back(group->GetName(status));
    }
    return names;
}

class ArraysController : public AgentControllerTest {
  protected:
    // A derived fixture overrides this to start from another board. SetUp calls it, by which time
    // the object is fully constructed and the override is in effect.
    virtual std::string Config() const { return ArraysBoardConfig(); }
    void SetUp() override {
        AgentControllerTest::SetUp();
        // The board has to be in place before BringGood, because the controller reads its arrays
        // while it is being built.
        AttachBoard(ModelOf(Config()));
        c_ = BringGood();
        ASSERT_NE(c_, nullptr);
        c_->EnableUpdates();
        CMOStatus status;
        // The lock and the requester have to name the same host and user. With another pair in
        // either place the creations and deletions in these tests would be refused.
        ASSERT_EQ(c_->AcquireConfigLock("hostA", "user@A", status), 1u);
        c_->SetRequester("hostA", "user@A");
    }
    // A command as the server runs it: the command, then the update.
    void Update() {
        CMOStatus status;
        c_->ControllerUpdate(status, true, false);
        ASSERT_TRUE(status.IsOk()) << Text(status);
    }
    // A failed ASSERT in here returns from this helper alone. That is why the tests call it inside
    // ASSERT_NO_FATAL_FAILURE, which stops them as well.
    void Pull(uint8_t channel, uint8_t target) {
        std::string error;
        ASSERT_TRUE(board_->SetDevicePresent(channel, target, 0, false, error)) << error;
        CMOStatus status;
        c_->ControllerUpdate(status, false, true);
        ASSERT_TRUE(status.IsOk()) << Text(status);
    }
    // Picks the virtual disk events out of those the agent has gathered so far, oldest first.
    // Nothing is taken away, so a second call returns the earlier events again with the new ones
    // behind them.
    std::vector<ControllerEvent> DiskEvents() {
        std::vector<ControllerEvent> disks;
        for (const ControllerEvent& event : agent_->Events()) {
            if (event.type == EventType::kVirtualDisk) {
                disks.push_back(event);
            }
        }
        return disks;
    }

    CTestController* c_ = nullptr;
};

TEST_F(ArraysController, ChildrenAreNamedAfterTheirArraysAndDriveGroups) {
    CMOStatus status;
    EXPECT_EQ(Names(c_->Disks()), (std::vector<std::string>{"Unknown(0,0,0)", "Unknown(1,0,0)"}));
    EXPECT_EQ(Names(c_->Groups()), (std::vector<std::string>{"DevGrp_1", "DevGrp_2"}));
    ASSERT_EQ(c_->Disks().size(), 2u);
    // The number is the array's tag on the board, 0x10, and not its place in the list, which is 0.
    EXPECT_EQ(c_->Disks()[0]->GetNumber(status), 0x10u);
    EXPECT_EQ(c_->Disks()[0]->GetRaidLevel(status), 5u);
    EXPECT_EQ(c_->Disks()[1]->GetRaidLevel(status), 1u);
    // Group ids start at 1 while the list starts at 0, so id 2 is the group at index 1, DevGrp_2.
    EXPECT_EQ(c_->FindDriveGroupById(2, status), c_->Groups()[1]);
    EXPECT_TRUE(status.IsOk()) << Text(status);
}

TEST_F(ArraysController, ACreationAnswersItsNewDisksAndADeletionDropsThemAgain) {
    CMOStatus status;
    ResultPairList made = c_->CreateConfiguration({Request(1, {{1, 2}, {1, 3}})}, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    ASSERT_EQ(made.size(), 1u);
    ASSERT_EQ(c_->Disks().size(), 3u);
    // A new disk goes to the end of the list: with two arrays there before, it has index 2. The
    // result pair is checked against this very object.
    CMOLogDrive* added = c_->Disks()[2];
    EXPECT_EQ(made[0].virtualDiskNumber, added->GetNumber(status));
    EXPECT_EQ(made[0].virtualDiskState, added->GetState(status));
    EXPECT_EQ(Names(c_->Groups()).back(), "DevGrp_3");
    Update();
    ASSERT_FALSE(c_->published.empty());
    EXPECT_TRUE(c_->recordChangedAtPublish.back()) << "a creation publishes the record";

    // The deletion takes the object from the controller's own list. After the Update that follows
    // it must not be used any more, and the test does not touch added again.
    c_->DeleteVirtualDisks({added}, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    Update();
    EXPECT_EQ(Names(c_->Disks()), (std::vector<std::string>{"Unknown(0,0,0)", "Unknown(1,0,0)"}));
    EXPECT_EQ(Names(c_->Groups()), (std::vector<std::string>{"DevGrp_1", "DevGrp_2"}));

    // The group id is free again.
    c_->CreateConfiguration({Request(1, {{1, 2}, {1, 3}})}, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    EXPECT_EQ(Names(c_->Groups()).back(), "DevGrp_3");
}

TEST_F(ArraysController, APartlyFailedCreationSaysHowManyWereMade) {
    CMOStatus status;
    // The second request differs from the first by its write policy 3, where the board supports 1
    // and 2. Both name the same disks, yet the reason given is the policy. The failure does not
    // undo the first request, so one result comes back beside the error.
    const ResultPairList made = c_->CreateConfiguration(
        {Request(1, {{1, 2}, {1, 3}}), Request(1, {{1, 2}, {1, 3}}, 3)}, status);
    EXPECT_EQ(Text(status),
              "Creation error for RAID 1 specified - Unsupported write policy specified. However, "
              "1 out of the 2 specified virtual disks were created");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(c_->Disks().size(), 3u);
}

TEST_F(ArraysController, ASizeOtherThanTheLargestIsRefused) {
    VirtualDiskRequest request = Request(1, {{1, 2}, {1, 3}});
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t granularity = 0;
    CMOStatus status;
    // Fills in the limits for a RAID 1 over these two disks. They are asked for and not written
    // down as numbers, so the test holds for other disk sizes.
    c_->ComputeCapacity(request.devices, 1, minimum, maximum, granularity, status, 0);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    // A size the rules allow, but not the largest.
    request.sizeBlocks = maximum - (granularity != 0 ? granularity : 2048);
    c_->CreateConfiguration({request}, status);
    EXPECT_EQ(Text(status),
              "Creation error for RAID 1 specified - The specified size for the virtual disk is "
              "not valid");
    status.Clear();
    request.sizeBlocks = maximum;
    // The request is the same but for its size, which shows that the size alone caused the refusal
    // above.
    c_->CreateConfiguration({request}, status);
    EXPECT_TRUE(status.IsOk()) << Text(status);
}

// The same board without its hot spare, so that a pulled member leaves its disk reduced.
class ArraysWithoutSpare : public ArraysController {
  protected:
    std::string Config() const override {
        std::string config = ArraysBoardConfig();
        // Cuts the text off where the entry for 0x102 begins, so that entry and whatever follows
        // it are left out. If the entry were not found, find would give npos and the whole text
        // would stay.
        return config.substr(0, config.find("array tid=0x102"));
    }
};

TEST_F(ArraysWithoutSpare, TheMembersOfAGroupThatWentArePublishedWithIt) {
    CMOStatus status;
    // Both pointers are taken while the RAID 1 exists and are looked for in the publication at the
    // end. The devices outlive their group, so the pointers stay good.
    CMOPhyDevice* first = c_->FindPhysicalDevice(1, 0, 0, status);
    CMOPhyDevice* second = c_->FindPhysicalDevice(1, 1, 0, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    // A failed member stays failed whether it belongs to a group or not: its own refresh finds
    // nothing new when the group goes (the other member's finds it free).
    std::string why;
    ASSERT_TRUE(board_->FailDisk(1, 1, 0, why)) << why;
    // Takes in the failed disk first. Otherwise its own change would fall into the update after
    // the deletion and would account for its being published there.
    Update();
    // Deleted behind the agent's back, as another tool would: the next update finds it gone.
    c_->GetHardware()->DeleteVirtualDisk(0x11, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    // Drops what was published for the failed disk, so that the last list is sure to come from the
    // deletion.
    c_->published.clear();
    Update();
    ASSERT_EQ(Names(c_->Groups()), std::vector<std::string>{"DevGrp_1"});
    // Their own records say they belong to no group now: the clients must read them again.
    ASSERT_FALSE(c_->published.empty());
    const std::vector<CMOObject*>& sent = c_->published.back();
    EXPECT_NE(std::find(sent.begin(), sent.end(), first), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), second), sent.end());
}

TEST_F(ArraysWithoutSpare, ADiskGoingReducedThenFailedMakesItsEventsAndWarning) {
    // The RAID 5 over 0:0-0:2 can do without one member. Losing 0:1 leaves it reduced, and losing
    // 0:2 as well, further down, makes it fail.
    ASSERT_NO_FATAL_FAILURE(Pull(0, 1));
    std::vector<ControllerEvent> events = DiskEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Virtual disk Unknown(0,0,0) has become REDUCED");
    EXPECT_EQ(events[0].severity, 2u);
    EXPECT_EQ(events[0].state, 1u);
    EXPECT_EQ(events[0].addressValidity, EventAddress::kAll);

    ASSERT_NO_FATAL_FAILURE(Pull(0, 2));
    events = DiskEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].text, "Virtual disk Unknown(0,0,0) has FAILED");
    EXPECT_EQ(events[1].severity, 3u);
    EXPECT_EQ(events[1].state, 1u);
    EXPECT_EQ(events[1].warningFlag, 1u);
    CMOStatus status;
    // The list holds the failure alone: the step to reduced made an event but left no warning
    // behind.
    EXPECT_EQ(c_->GetWarningList(status),
              std::vector<std::string>{"Virtual disk Unknown(0,0,0) has FAILED"});
    EXPECT_TRUE(
        Logged("Subsystem \\\\.\\scsi0: : Qolm Warning - Controller Event : Virtual disk "
               "Unknown(0,0,0) has FAILED"));

    // Deleting the failed disk clears the warning with its own event.
    c_->DeleteVirtualDisks({c_->Disks()[0]}, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    Update();
    events = DiskEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].text, "A failed virtual disk has been deleted");
    EXPECT_EQ(events[2].severity, 1u);
    EXPECT_EQ(events[2].state, 2u);
    EXPECT_TRUE(c_->GetWarningList(status).empty());
}

TEST_F(ArraysWithoutSpare, AnAlarmThatStartsIsNewsOnceAndIsKept) {
    CMOStatus status;
    EXPECT_FALSE(c_->IsAlarmSounding(status));
    ASSERT_NO_FATAL_FAILURE(Pull(0, 1));
    EXPECT_TRUE(c_->IsAlarmSounding(status)) << "a reduced disk sounds the alarm";
    EXPECT_TRUE(c_->recordChangedAtPublish.back());
    // Nothing new the next time: the record is not news again.
    const size_t before = c_->published.size();
    Update();
    EXPECT_TRUE(c_->IsAlarmSounding(status));
    EXPECT_EQ(c_->published.size(), before);
}

TEST_F(ArraysWithoutSpare, TwoFailedDisksDeletedTogetherAreToldOfInOneEvent) {
    // The first two pulls take two of the three RAID 5 members and the last two take both halves
    // of the mirror, so both disks end up failed. The type is spelled out for the first pair, and
    // the other braces convert to it.
    for (auto [channel, target] : {std::pair<uint8_t, uint8_t>{0, 1}, {0, 2}, {1, 0}, {1, 1}}) {
        ASSERT_NO_FATAL_FAILURE(Pull(channel, target));
    }
    CMOStatus status;
    ASSERT_EQ(c_->GetWarningList(status).size(), 2u);
    c_->DeleteVirtualDisks(c_->Disks(), status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    Update();
    // The pulls made events of their own before this, so the one about the deletion is looked for
    // at the end.
    const std::vector<ControllerEvent> events = DiskEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().text, "2 failed drives have been deleted");
    EXPECT_EQ(events.back().severity, 1u);
    EXPECT_TRUE(c_->GetWarningList(status).empty());
    EXPECT_TRUE(
        Logged("Subsystem \\\\.\\scsi0: : Qolm Informational - Controller Event : 2 failed "
               "drives have been deleted"));
}

TEST_F(ArraysWithoutSpare, ArraysAreDeletedBeforeSingleDevicesAndEachFailureNamesItsDisk) {
    CMOStatus status;
    // Level 0xF000 takes exactly one device. 0:3 is free for it because this board has no hot
    // spare.
    c_->CreateConfiguration({Request(0xF000, {{0, 3}})}, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    ASSERT_EQ(c_->Disks().size(), 3u);
    CMOLogDrive* single = c_->Disks()[2];
    ASSERT_EQ(single->GetRaidLevel(status), 0xF000u);
    CMOLogDrive* mirror = c_->Disks()[1];
    // The names are copied before the deletions, since the texts checked further down also name a
    // disk that is gone by then.
    const std::string mirrorName = mirror->GetName(status);

    const std::string singleName = single->GetName(status);

    // With every request refused both deletions fail, and the texts tell their order: the
    // array's first, though it is named second.
    BoardFault fault;
    fault.kind = BoardFault::Kind::FailCall;
    // The fault stays on for call after call until ClearFaults. If it struck once, the second
    // deletion would succeed and the text would end with a count.
    fault.always = true;
    std::string error;
    ASSERT_TRUE(board_->InjectFault(fault, error)) << error;
    c_->DeleteVirtualDisks({single, mirror}, status);
    board_->ClearFaults();
    const std::string text = Text(status);
    const size_t first = text.find("Error deleting virtual device " + mirrorName + " - ");
    const size_t second = text.find(", Error deleting virtual device " + singleName + " - ");
    // Position 0 means that the text starts with the mirror. The search for the single device
    // includes the comma before it, so it matches only as a later entry.
    EXPECT_EQ(first, 0u) << text;
    EXPECT_NE(second, std::string::npos) << text;
    EXPECT_EQ(text.find("However"), std::string::npos) << "none was deleted";

    // The array already deleted behind the agent's back: the single device goes all the same,
    // and the text says how many did.
    status.Clear();
    // No Update follows, so the mirror's object is handed to the next deletion although its array
    // no longer exists on the board.
    c_->GetHardware()->DeleteVirtualDisk(0x11, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    c_->DeleteVirtualDisks({single, mirror}, status);
    const std::string partly = Text(status);
    EXPECT_EQ(partly.find("Error deleting virtual device " + mirrorName + " - "), 0u) << partly;
    const std::string tail = ".  However, 1 out of 2 specified virtual disks were deleted.\n";
    // Without this check a text shorter than the tail would make the subtraction below wrap
    // around, and substr would throw.
    ASSERT_GE(partly.size(), tail.size()) << partly;
    EXPECT_EQ(partly.substr(partly.size() - tail.size()), tail) << partly;
}

}  // namespace
}  // namespace agent_controller_test
