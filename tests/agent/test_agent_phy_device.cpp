/*
 * Checks how the agent turns what the hardware reports about a physical device into states, codes
 * and command results. The first tests feed plain facts to the mapping functions; the later ones
 * drive device objects over a simulated board. There a change is made on the board or by a
 * command, Reread brings the hardware data up to date, and Refresh then moves it into the object
 * and tells whether there was something to report. Without the Reread in between, Refresh would
 * work on old data. Refusals are checked by return value and by exact error text, and the board's
 * own model shows what really reached it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "agent/AgentPhyDevice.h"
#include "tests/agent/AgentChildFixture.h"

namespace {

struct StateCase {
    // Printed when a row fails, since the loop over the cases gives no other hint of which row it
    // was.
    const char* what;
    DeviceStateFacts facts;
    uint32_t state;
};

// Facts of a present device with the given flags and device status.
DeviceStateFacts Present(uint32_t deviceStatus, bool available = false, bool hotSpare = false) {
    // Facts not set here, such as missing and driveGroupMember, keep the defaults of
    // DeviceStateFacts, so a row states just what it turns on.
    DeviceStateFacts facts;
    facts.present = true;
    facts.available = available;
    facts.hotSpare = hotSpare;
    facts.deviceStatus = deviceStatus;
    return facts;
}

TEST(AgentPhyDeviceState, FollowsTheHardwareFactsInOrder) {
    // Missing and still in a drive group gives "removed", while missing and free gives "no
    // device": what the configuration still refers to must stay visible.
    DeviceStateFacts missingMember;
    missingMember.missing = true;
    missingMember.driveGroupMember = true;
    DeviceStateFacts missingSpare;
    missingSpare.hotSpare = true;  // not present at all, but still a configured spare
    DeviceStateFacts missingFree;
    missingFree.missing = true;
    // Contradictory on purpose: status 0 alone would read as good, so the expected "no device"
    // proves that missing is tested before present.
    DeviceStateFacts presentButMissing = Present(0);
    presentButMissing.missing = true;

    // The rows fix the precedence. Status 3 beats available, but status 4 does not: Present(4,
    // true) stays available, and Present(4) alone is rebuilding. The hot spare flag beats even
    // status 3. The status is compared whole: 0x14 cut to its low four bits would be 4 and read as
    // rebuilding, yet good is expected. Status 2 and 0xFF have no state of their own and give
    // unknown.
    const std::vector<StateCase> cases = {
        {"missing drive group member", missingMember, kDeviceRemoved},
        {"absent hot spare", missingSpare, kDeviceRemoved},
        {"missing free device", missingFree, kDeviceNoDevice},
        {"missing wins over present", presentButMissing, kDeviceNoDevice},
        {"available and failed", Present(3, true), kDeviceFailed},
        {"available", Present(0, true), kDeviceAvailable},
        {"available, any other status", Present(4, true), kDeviceAvailable},
        {"hot spare before status", Present(3, false, true), kDeviceSpare},
        {"good", Present(0), kDeviceGood},
        {"failed", Present(3), kDeviceFailed},
        {"rebuilding", Present(4), kDeviceReconstructing},
        {"warning", Present(5), kDeviceWarning},
        {"formatting", Present(8), kDeviceFormatting},
        {"status 0x14 kept whole is good", Present(0x14), kDeviceGood},
        {"status 2", Present(2), kDeviceUnknown},
        {"not a disk", Present(0xFF), kDeviceUnknown},
    };
    for (const StateCase& c : cases) {
        EXPECT_EQ(DeviceStateFromFacts(c.facts), c.state) << c.what;
    }
}

TEST(AgentPhyDeviceState, MapsPeripheralTypesAndBusWidths) {
    // Pairs of peripheral type and expected code. 3 and 0x1F stand for the types without a code of
    // their own, which fall to "other".
    const std::vector<std::pair<uint32_t, uint32_t>> types = {{0, kDeviceTypeDisk},
                                                              {1, kDeviceTypeTape},
                                                              {5, kDeviceTypeCdRom},
                                                              {3, kDeviceTypeOther},
                                                              {0x1F, kDeviceTypeOther}};
    for (auto [peripheral, code] : types) {
        EXPECT_EQ(DeviceTypeFromPeripheralType(peripheral), code) << peripheral;
    }
    // Widths of 8, 16 and 32 bits have the codes 1 to 3; any other tested width, 64 included,
    // gives 0.
    const std::vector<std::pair<uint32_t, uint32_t>> widths = {{8, 1}, {16, 2}, {32, 3},
                                                               {0, 0}, {1, 0},  {64, 0}};
    for (auto [bits, code] : widths) {
        EXPECT_EQ(BusWidthCodeFromBits(bits), code) << bits;
    }
}

}  // namespace

// --- Over the simulated board ---------------------------------------------------------------

namespace {

// Runs on the default board; each test builds just the device objects it needs with MakeDevice.
class AgentPhyDeviceTest : public AgentChildTest {
  protected:
    void SetUp() override {
        AgentChildTest::SetUp();
        Start();
    }

    // Reads the board's side of a disk, independent of what the device object believes. It returns
    // a copy, so call it again after each command. The address must name a device of the model at
    // LUN 0, because the result of FindDevice is dereferenced at once.
    BoardDiskState Disk(uint8_t channel, uint8_t target) {
        BoardModel model = board_->Model();
        return model.pages.disks[model.FindDevice(channel, target, 0)->tid];
    }
};

TEST_F(AgentPhyDeviceTest, ReadsTheDeviceFromTheHardware) {
    CMOAgentPhyDevice* disk = MakeDevice(0, 1);
    ASSERT_NE(disk, nullptr);
    // One status goes through all the reads below and is checked after the last of them.
    CMOStatus status;
    EXPECT_EQ(disk->GetName(status), "DISK(0,1,0)");
    EXPECT_EQ(disk->GetVendorId(status), "HALVEX  ") << "INQUIRY texts keep their width";
    EXPECT_EQ(disk->GetProductId(status), "HD-9100         ");
    EXPECT_EQ(disk->GetSerialNumber(status), "D1");
    EXPECT_EQ(disk->GetState(status), kDeviceAvailable);
    // 2000912 - 16 = 2000896 blocks, the same figure the array tests expect for the member at 0:1.
    EXPECT_EQ(disk->GetCapacityBlocks(status), 2000912u - 16) << "last block less the reserved";
    EXPECT_EQ(disk->GetBlockSize(status), 512u);
    EXPECT_GT(disk->GetConfigurableCapacity(status), 0u);
    EXPECT_EQ(disk->GetAuxiliaryText(status), "");
    EXPECT_FALSE(disk->IsLocateActive(status));
    EXPECT_EQ(disk->GetTypeId(), MOTypeId::kAgentPhyDevice);
    EXPECT_EQ(disk->GetFamilyId(), MOTypeId::kPhyDevice);
    // CastTo hands back the same object for a type in its own family and null for an unrelated
    // one.
    EXPECT_EQ(disk->CastTo(MOTypeId::kPhyDevice), disk);
    EXPECT_EQ(disk->CastTo(MOTypeId::kLogDrive), nullptr);
    uint32_t privilege = 0, password = 0;
    // True means the method is restricted, and the two outputs then hold its level and password
    // flag. For the locate below the result is false, so the outputs are not looked at.
    EXPECT_TRUE(disk->FindMethodPrivilege(kMethodSetDeviceState, privilege, password));
    EXPECT_EQ(privilege, kPrivilegeConfiguration);
    EXPECT_EQ(password, 1u);
    EXPECT_FALSE(disk->FindMethodPrivilege(kMethodLocateDevice, privilege, password))
        << "a locate needs no access level";
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);

    CMOAgentPhyDevice* tape = MakeDevice(2, 5);
    ASSERT_NE(tape, nullptr);
    // The prefix of the name follows the device type; the numbers are channel, target and LUN.
    EXPECT_EQ(tape->GetName(status), "TAPE(2,5,0)");

    // An address with no device gives a null object and the reason in the status. It has a status
    // of its own so the expected error does not mix with the reads above.
    CMOStatus nothing;
    EXPECT_EQ(MakeDevice(1, 7, nothing), nullptr);
    EXPECT_EQ(ErrorText(nothing), "Specified Device does not exist on this controller");
}

TEST_F(AgentPhyDeviceTest, RefreshReportsEachChangeOnceAndDropsAPulledFreeDisk) {
    CMOAgentPhyDevice* disk = MakeDevice(0, 1);
    ASSERT_NE(disk, nullptr);
    CMOStatus status;
    // A full read leaves a built mark. The first refresh takes it and reports 1 although nothing
    // changed on the board, so a later 1 stands for a real change.
    EXPECT_EQ(disk->Refresh(status), 1u) << "the first refresh after a full read";
    EXPECT_EQ(disk->Refresh(status), 0u);
    EXPECT_EQ(disk->TakeBuiltMark(), 0u) << "the refresh took it";

    std::string error;
    ASSERT_TRUE(board_->SetDevicePresent(0, 1, 0, false, error)) << error;
    // The pull reaches the object in two steps: Reread renews the hardware data, then Refresh
    // finds the device gone and makes the object invalid, as nothing is configured on it.
    Reread();
    EXPECT_EQ(disk->Refresh(status), 1u);
    EXPECT_FALSE(disk->IsValid());
    EXPECT_EQ(disk->Refresh(status), 0u) << "gone is reported once";
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);

    // Back at the same address, the object is revived by a full read.
    ASSERT_TRUE(board_->SetDevicePresent(0, 1, 0, true, error)) << error;
    Reread();
    // The object is made valid again before the read. The full read then sets the built mark anew,
    // which is why TakeBuiltMark gives 1 below.
    disk->SetValid(true);
    disk->UpdateFromHardware(hardware_.get(), 0, 1, 0, status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(disk->TakeBuiltMark(), 1u);
    EXPECT_EQ(disk->GetState(status), kDeviceAvailable);
}

TEST_F(AgentPhyDeviceTest, LocateFlashesTheLedAndPutsItBack) {
    CMOAgentPhyDevice* disk = MakeDevice(0, 2);
    ASSERT_NE(disk, nullptr);
    CMOStatus status;
    // Locate returns 1 when it was carried out and 0 when it was refused, with the reason in the
    // status.
    EXPECT_EQ(disk->Locate(1, status), 1u);
    EXPECT_TRUE(disk->IsLocateActive(status));
    EXPECT_TRUE(Disk(0, 2).ledFlashing);

    CMOStatus again;
    EXPECT_EQ(disk->Locate(1, again), 0u);
    EXPECT_EQ(ErrorText(again), "A locate is already active on this device");

    // The device's own locate is still active here, yet the refusal names the virtual disk instead
    // of "already active". The virtual disk's flag is therefore tested first, and it blocks
    // stopping as well as starting.
    disk->SetVirtualDiskLocate(true);
    CMOStatus start, stop;
    EXPECT_EQ(disk->Locate(1, start), 0u);
    EXPECT_EQ(ErrorText(start),
              "Locate operation on this physical device cannot be started. Virtual disk "
              "associated with this device is executing a locate operation");
    EXPECT_EQ(disk->Locate(0, stop), 0u);
    EXPECT_EQ(ErrorText(stop),
              "Locate operation on this physical device cannot be stopped. Virtual disk "
              "associated with this device is executing a locate operation.");
    disk->SetVirtualDiskLocate(false);

    EXPECT_EQ(disk->Locate(5, status), 1u) << "any value but 1 stops";
    EXPECT_FALSE(Disk(0, 2).ledFlashing);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
    CMOStatus notActive;
    EXPECT_EQ(disk->Locate(0, notActive), 0u);
    EXPECT_EQ(ErrorText(notActive), "A locate operation is not active on this device");

    // A locate that fails after the probe leaves the LED as it was.
    spy_->before = [](const SeenCommand& command) {
        // Refuses vendor command 7 and lets the others pass, so the locate gets through its
        // earlier commands and fails midway.
        return command.IsVendor(7) ? SpyAction::Refuse : SpyAction::Pass;
    };
    CMOStatus failed;
    EXPECT_EQ(disk->Locate(1, failed), 0u);
    EXPECT_TRUE(failed.IsError());
    EXPECT_FALSE(disk->IsLocateActive(status));
    EXPECT_FALSE(Disk(0, 2).ledFlashing);
    // With the hook still set, the next locate would be refused as well.
    spy_->before = nullptr;

    // A device that leaves its controller while it locates leaves no LED flashing.
    ASSERT_EQ(disk->Locate(1, status), 1u);
    // Retire has to stop the LED itself, because once the object is invalid a later Locate(0)
    // could not do it.
    disk->Retire();
    EXPECT_FALSE(Disk(0, 2).ledFlashing);
    EXPECT_FALSE(disk->IsValid());
    // A command that still reaches it through a held reference touches nothing.
    CMOStatus gone;
    EXPECT_EQ(disk->Locate(1, gone), 0u);
    EXPECT_EQ(ErrorText(gone), "Physical Device Object is no longer valid");
    EXPECT_FALSE(Disk(0, 2).ledFlashing);
}

// The state changes of one free disk, step after step, with what the board then holds.
TEST_F(AgentPhyDeviceTest, StateChangesFollowTheirRules) {
    CMOAgentPhyDevice* disk = MakeDevice(0, 1);
    ASSERT_NE(disk, nullptr);
    // Brings the object in step with the board after a command. An ASSERT inside a lambda leaves
    // just the lambda, so the test goes on after a failure here.
    auto refresh = [&] {
        Reread();
        CMOStatus status;
        disk->Refresh(status);
        ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    };
    CMOStatus status;
    // SetState returns the state the device ends up in. When a rule refuses the change that is the
    // state it already had, as in the spare request below, which returns failed.
    EXPECT_EQ(disk->SetState(kDeviceFailed, status), kDeviceFailed);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    refresh();
    EXPECT_EQ(disk->MapDeviceState(), kDeviceFailed) << "free and failed";

    CMOStatus busyLed;
    EXPECT_EQ(disk->Locate(1, busyLed), 0u);
    EXPECT_EQ(ErrorText(busyLed),
              "The LED on the KRV is being used for some operation.  A locate can't occur on "
              "this device currently");

    CMOStatus toSpare;
    EXPECT_EQ(disk->SetState(kDeviceSpare, toSpare), kDeviceFailed);
    EXPECT_EQ(ErrorText(toSpare), "A failed device is not allowed to be made a hot spare");

    CMOStatus rebuild;
    // Rebuild needs a failed device that is a spare or part of a virtual disk. This one is failed
    // but free, so the membership rule refuses it.
    EXPECT_EQ(disk->Rebuild(rebuild), 0u);
    EXPECT_EQ(ErrorText(rebuild),
              "Device is not a Hot spare or part of a virtual disk. A rebuild cannot occur on "
              "this device");

    // Failed but free: "available" brings it back good.
    EXPECT_EQ(disk->SetState(kDeviceAvailable, status), kDeviceGood);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(Disk(0, 1).status, 0);
    refresh();
    // The command answered "good", the result of the status change; after the refresh the same
    // disk maps to "available" because it is still free.
    EXPECT_EQ(disk->MapDeviceState(), kDeviceAvailable);

    CMOStatus invalid;
    EXPECT_EQ(disk->SetState(7, invalid), kDeviceAvailable);
    EXPECT_EQ(ErrorText(invalid), "Physical Device state specified is invalid");

    EXPECT_EQ(disk->SetState(kDeviceSpare, status), kDeviceSpare);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    // The count is 1 after three state changes and 2 once the spare is released, so not each
    // change raises a notice, but giving up a spare does.
    EXPECT_EQ(host_.notices, 1);
    refresh();
    EXPECT_EQ(disk->MapDeviceState(), kDeviceSpare);

    EXPECT_EQ(disk->SetState(kDeviceAvailable, status), kDeviceAvailable);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(host_.notices, 2);
    refresh();
    EXPECT_EQ(disk->MapDeviceState(), kDeviceAvailable);

    CMOStatus notRebuilding;
    EXPECT_EQ(disk->TerminateRebuild(notRebuilding), 0u);
    EXPECT_EQ(ErrorText(notRebuilding), "Device is not rebuilding");
}

TEST_F(AgentPhyDeviceTest, CommandsThatChangeTheDeviceRespectAnotherClientsLock) {
    CMOAgentPhyDevice* disk = MakeDevice(0, 1);
    ASSERT_NE(disk, nullptr);
    CMOStatus status;
    ASSERT_EQ(host_.lock.Acquire("hostA", "kim@desk", status), 1u);

    CMOStatus unidentified;
    // With no requester set, ownership cannot be decided, and the result is "unknown" rather than
    // the current state that a refusal by the state rules returns.
    EXPECT_EQ(disk->SetState(kDeviceFailed, unidentified), kDeviceUnknown);
    EXPECT_EQ(ErrorText(unidentified),
              "Identification of requesting client has not been made.  Unable to determine if "
              "requestor owns existing configuration lock");

    // Same user on another host: the lock belongs to the pair of system and user, so matching one
    // of the two is not enough.
    host_.lock.SetRequester("hostB", "kim@desk");
    CMOStatus other;
    EXPECT_EQ(disk->Rebuild(other), 0u);
    EXPECT_EQ(ErrorText(other),
              "Configuration is currently locked by System = hostA , User = kim@desk");
    EXPECT_EQ(Disk(0, 1).status, 0) << "nothing reached the board";

    CMOStatus locate;
    EXPECT_EQ(disk->Locate(1, locate), 1u) << "a locate takes no lock";

    host_.lock.SetRequester("hostA", "kim@desk");
    // The holder of the lock may make the very change that was refused before.
    EXPECT_EQ(disk->SetState(kDeviceFailed, status), kDeviceFailed);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
}

}  // namespace

namespace {

// Starts a board with arrays configured and builds all child objects, so that members are linked
// to their drive groups and found through the host.
class AgentPhyDeviceInArraysTest : public AgentChildTest {
  protected:
    void SetUp() override {
        AgentChildTest::SetUp();
        Start(ArraysBoardConfig());
        MakeAllChildren();
    }

    // Null when the host finds nothing at the address or an object of another class, so tests
    // check the pointer before use. The lookup's status is dropped.
    CMOAgentPhyDevice* Device(uint8_t channel, uint8_t target) {
        CMOStatus status;
        return dynamic_cast<CMOAgentPhyDevice*>(
            host_.FindPhysicalDevice(channel, target, 0, status));
    }
    // Frees the hot spare at 0:3, which would otherwise take a failed or pulled member's place.
    void DropSpare() {
        CMOStatus status;
        ASSERT_EQ(Device(0, 3)->SetState(kDeviceAvailable, status), kDeviceAvailable)
            << ErrorText(status);
        // The hardware data now shows the disk as free; the device object of the former spare is
        // not refreshed here.
        Reread();
    }
    // Reread comes first because Refresh compares the object with the last data read. An error in
    // the status fails the test even when the return value looks right.
    uint32_t Refresh(CMOAgentPhyDevice* device) {
        Reread();
        CMOStatus status;
        const uint32_t changed = device->Refresh(status);
        EXPECT_TRUE(status.IsOk()) << ErrorText(status);
        return changed;
    }
};

// A device whose stored capacity a test can make stale, as after the disk was swapped for another.
class StaleDevice : public CMOAgentPhyDevice {
  public:
    using CMOAgentPhyDevice::CMOAgentPhyDevice;
    // A capacity of 1 cannot match the disk's 2000896 blocks, so the next Refresh takes it for
    // another disk.
    void ForgetCapacity() { fields_.capacity = 1; }
};

TEST_F(AgentPhyDeviceInArraysTest, AReadAgainOfAnotherDiskKeepsItsDriveGroup) {
    // The member at 0:1 replaced by a device of the test's own class, linked as the group did.
    CMOStatus status;
    CMODriveGroup* group = host_.FindDriveGroupById(1, status);
    ASSERT_NE(group, nullptr);
    StaleDevice device(hardware_.get(), 0, 1, 0, nullptr, &host_, status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    device.SetDriveGroup(group);
    // Takes the built mark of the constructor's full read, so that the 1 expected below comes from
    // the capacity mismatch.
    device.Refresh(status);

    device.ForgetCapacity();
    EXPECT_EQ(device.Refresh(status), 1u) << "read in full again";
    // The full read renews capacity and the rest, but the link to the drive group was set from
    // outside and has to survive it.
    EXPECT_EQ(device.GetDriveGroupName(status), "DevGrp_1");
    EXPECT_FALSE(device.IsAvailable(status));
    EXPECT_EQ(device.GetCapacityBlocks(status), 2000896u);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
    // The device lives on the stack, so its link to the host's group is taken off before it goes.
    device.SetDriveGroup(nullptr);
}

TEST_F(AgentPhyDeviceInArraysTest, APulledMemberStaysAsRemoved) {
    CMOAgentPhyDevice* member = Device(0, 0);
    ASSERT_NE(member, nullptr);
    DropSpare();
    // Takes the change that is already pending, so the 1 after the pull is due to the pull alone.
    Refresh(member);
    std::string error;
    ASSERT_TRUE(board_->SetDevicePresent(0, 0, 0, false, error)) << error;
    EXPECT_EQ(Refresh(member), 1u);
    CMOStatus status;
    EXPECT_EQ(member->GetState(status), kDeviceRemoved);
    // Unlike a free disk, which becomes invalid when pulled, a member is kept so the array can
    // still show which disk it lacks.
    EXPECT_TRUE(member->IsValid()) << "still configured";
    EXPECT_EQ(Refresh(member), 0u);
}

TEST_F(AgentPhyDeviceInArraysTest, AFailedMemberIsRebuiltAndTheRebuildCanBeStopped) {
    CMOAgentPhyDevice* member = Device(0, 2);
    CMOAgentPhyDevice* spare = Device(0, 3);
    ASSERT_NE(member, nullptr);
    ASSERT_NE(spare, nullptr);
    CMOStatus status;
    EXPECT_EQ(spare->GetState(status), kDeviceSpare);
    CMOStatus notFailed;
    // A good spare passes the membership rule and is stopped by the next one: just a failed device
    // can be rebuilt.
    EXPECT_EQ(spare->Rebuild(notFailed), 0u);
    EXPECT_EQ(ErrorText(notFailed), "Device is not Failed");
    DropSpare();

    // Failing, rebuilding and stopping build on each other, with a refresh after the first two
    // because the rules look at the state held by the object.
    ASSERT_EQ(member->SetState(kDeviceFailed, status), kDeviceFailed) << ErrorText(status);
    Refresh(member);
    ASSERT_EQ(member->GetState(status), kDeviceFailed);
    EXPECT_EQ(member->Rebuild(status), 1u);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    Refresh(member);
    ASSERT_EQ(member->GetState(status), kDeviceReconstructing);

    CMOStatus cannot;
    // During a rebuild the state is locked, and the refused call returns the state the device is
    // still in.
    EXPECT_EQ(member->SetState(kDeviceGood, cannot), kDeviceReconstructing);
    EXPECT_EQ(ErrorText(cannot),
              "Physical Device is in a state that cannot be changed at the moment.");

    EXPECT_EQ(member->TerminateRebuild(status), 1u);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
}

}  // namespace
