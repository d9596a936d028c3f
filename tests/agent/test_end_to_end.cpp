// The system end to end: the board daemon and the agent program as processes of their own, and
// in this process the client library as the applet uses it (connector, agent proxy, controller
// proxy, update receiver), all on loopback with ports the system chose.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/MORef.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/MOAgentConnector.h"
#include "model/MOSocketAgentProxy.h"
#include "model/ObjectRecords.h"
#include "model/PhyDevice.h"
#include "model/StorageTypes.h"
#include "tests/agent/AgentProcess.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/agent/EndToEndClient.h"
#include "tests/agent/SystemFixture.h"
#include "tests/platform/board/BoardDaemon.h"

namespace {

using namespace std::chrono_literals;

// Each test takes one or two clients from the fixture, changes the configuration through a
// client's controller proxy or the board's control commands, and checks what comes back. A result
// reaches the client's model as an update after the call has returned, so the tests poll with
// WaitUntil instead of asserting at once. A change needs the configuration lock first, and raw
// pointers into the model are used inside a ControllerAccess bracket or kept alive through a
// CMORef. One test goes below the proxies and reads the agent's reply field by field.
constexpr char kAlice[] = "alice@pc1";
constexpr char kBob[] = "bob@pc2";

class EndToEnd : public SystemFixture {
  protected:
    // Creates a RAID 5 over the whole of the three disks of channel 0; the caller holds the lock.
    static std::uint32_t CreateRaid5(CMOController& controller, CMOStatus& status) {
        PhyDeviceList devices;
        // Targets 0, 1 and 2 at lun 0, the same numbering as in the device name chn0tgt0lun0.
        for (std::uint8_t target = 0; target < 3; ++target) {
            devices.push_back(controller.FindPhysicalDevice(0, target, 0, status));
        }
        const std::uint32_t stripe = controller.GetDefaultStripeSize(kRaid5, status);
        // Success or refusal is left in `status`, which the callers check; the lock test calls
        // this without the lock just to see the refusal.
        return controller.CreateVirtualDisk(devices, kRaid5, kWriteBack, stripe, status, 0, 0, 0,
                                            kReadCacheEnabled);
    }
};

// Alice's RAID 5 is made first so that the record has a virtual disk and a drive group to carry; a
// second, raw session then fetches the controller list.
TEST_F(EndToEnd, TheControllerRecordCarriesEveryChildInItsOrder) {
    Client& alice = Connect(kAlice);
    CMOStatus status;
    ASSERT_EQ(alice.Controller().LockConfiguration(status), 1u) << FieldsOf(status);
    CreateRaid5(alice.Controller(), status);
    ASSERT_TRUE(status.IsOk()) << FieldsOf(status);

    // The controller list as the agent writes it, read at the byte level.
    AgentTestClient raw(agent_.Port(), kBob);
    ASSERT_EQ(raw.OpenSession(21, 12), ErrorFields{});
    std::unique_ptr<CMOMessage> request = raw.NewRequest(MOMessageKind::AgentGetControllers);
    request->OutStream().WriteU32(0);
    std::unique_ptr<CMOMessage> reply = raw.Exchange(*request, status);
    // A fatal assertion, because the reply is dereferenced below.
    ASSERT_NE(reply, nullptr);
    ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
    CMOWireReader& in = reply->InStream();
    // The reads must follow the order on the wire: the number of controllers, the reference, then
    // the body. The reference is not part of what ReadBody reads.
    ASSERT_EQ(in.ReadU32(), 1u);
    ControllerRecord record;
    record.reference = in.ReadString();
    ASSERT_TRUE(record.ReadBody(in, FamilyInRecordLists));

    // The manager name is taken from the reference under test, so this pins the class, the
    // separators and the instance name but not the manager name itself. Unescaped, the last
    // literal is one separating backslash followed by \\.\scsi0:.
    EXPECT_EQ(record.reference, "CMOSocketControllerServer\\" +
                                    CMOObjectReference(record.reference).GetManagerName() +
                                    "\\\\\\.\\scsi0:");
    EXPECT_EQ(record.recordChanged, 1);
    EXPECT_EQ(record.name, "\\\\.\\scsi0:");
    EXPECT_EQ(record.boards.size(), 1u);
    EXPECT_EQ(record.physicalDevices.size(), 7u);
    EXPECT_EQ(record.virtualDisks.size(), 1u);
    EXPECT_EQ(record.driveGroups.size(), 1u);
    EXPECT_EQ(CMOObjectReference(record.physicalDevices[0]).GetInstanceName(),
              "\\\\.\\scsi0:\\chn0tgt0lun0");
    // Every child's record once, boards, devices, drive groups, then virtual disks.
    std::vector<std::string> expected = record.boards;
    // `expected` already holds the boards. With the counts checked above it grows to 1 + 7 + 1 + 1
    // = 10 references, and comparing whole vectors catches a missing, repeated or misplaced child.
    expected.insert(expected.end(), record.physicalDevices.begin(), record.physicalDevices.end());
    expected.insert(expected.end(), record.driveGroups.begin(), record.driveGroups.end());
    expected.insert(expected.end(), record.virtualDisks.begin(), record.virtualDisks.end());
    std::vector<std::string> written;
    for (const ChildRecord& child : record.changedObjects) {
        written.push_back(ChildRecordReference(child));
    }
    EXPECT_EQ(written, expected);
    // Equal references do not show which kind of record was written, so the variant's type is
    // checked as well.
    EXPECT_TRUE(std::holds_alternative<LogDriveRecord>(record.changedObjects.back()));
}

TEST_F(EndToEnd, ARaid5IsPushedInitialisingThenOptimalAndGoesAgainWithDeleteAndClear) {
    Client& alice = Connect(kAlice);
    CMOController& controller = alice.Controller();
    // Slow enough that the build is seen under way.
    ASSERT_EQ(board_.Command("set controller rate=2000"), "ok\n");

    CMOStatus status;
    ASSERT_EQ(controller.LockConfiguration(status), 1u) << FieldsOf(status);
    CreateRaid5(controller, status);
    ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
    // Comparing the whole list also requires that there is exactly one virtual disk.
    ASSERT_TRUE(WaitUntil([&] {
        return alice.DiskStates() == std::vector<std::uint32_t>{kDiskInitializing};
    })) << "states: "
        << alice.DiskStates().size();
    CMOStatus read;
    {
        // The pointer from GetVirtualDisks is borrowed from the model, so it is used only while
        // the bracket is held; an update on the receiver's thread could otherwise free the disk.
        const ControllerAccess access(&controller);
        EXPECT_EQ(controller.GetVirtualDisks(read).at(0)->GetRaidLevel(read), kRaid5);
    }

    // 50,000 times the earlier rate, so the build that was held back can finish within the wait.
    ASSERT_EQ(board_.Command("set controller rate=100000000"), "ok\n");
    EXPECT_TRUE(
        WaitUntil([&] { return alice.DiskStates() == std::vector<std::uint32_t>{kDiskGood}; }));

    // Declared outside the block so that the reference outlives the bracket. The count is taken
    // while the bracket still protects the disk, and it keeps the proxy valid through the delete
    // even if an update drops it from the model.
    CMORef<CMOLogDrive> created;
    {
        const ControllerAccess access(&controller);
        created = CMORef<CMOLogDrive>::Share(controller.GetVirtualDisks(read).at(0));
    }
    controller.DeleteVirtualDisk(created.Get(), status);
    EXPECT_TRUE(status.IsOk()) << FieldsOf(status);
    // Waiting here also matters for the next creation, which uses the same three disks: the client
    // checks a change against the model it has been shown.
    EXPECT_TRUE(WaitUntil([&] { return alice.DiskStates().empty(); }));

    CreateRaid5(controller, status);
    // Only the count matters here; the new disk may be in any state when the configuration is
    // cleared.
    ASSERT_TRUE(WaitUntil([&] { return alice.DiskStates().size() == 1; }));
    controller.ClearConfiguration(status);
    EXPECT_TRUE(status.IsOk()) << FieldsOf(status);
    EXPECT_TRUE(WaitUntil([&] { return alice.DiskStates().empty(); }));
}

TEST_F(EndToEnd, TheLockBelongsToItsHolderUntilTheHolderGoes) {
    Client& alice = Connect(kAlice);
    Client& bob = Connect(kBob);
    CMOStatus status;

    // Without the lock no configuration is changed, and the text says why.
    CreateRaid5(alice.Controller(), status);
    // The refusal arrives as a category, a code of 0 and the text.
    EXPECT_EQ(FieldsOf(status),
              (ErrorFields{MOCategory::kManagedObject, 0,
                           "Operation requires a configuration lock.  Configuration lock currently "
                           "does not exist"}));
    // Cleared so that the expected error is not taken for the outcome of the next call.
    status.Clear();

    ASSERT_EQ(alice.Controller().LockConfiguration(status), 1u) << FieldsOf(status);
    std::string system;
    std::string user;
    ASSERT_EQ(bob.Controller().GetLockOwner(system, user, status), 1u) << FieldsOf(status);
    EXPECT_EQ(user, kAlice);
    EXPECT_FALSE(system.empty());

    // LockConfiguration returns 1 when the lock is taken and 0 when it is refused, with the reason
    // in the status.
    EXPECT_EQ(bob.Controller().LockConfiguration(status), 0u);
    ASSERT_NE(status.GetError(), nullptr);
    const std::string refusal = status.GetError()->GetMessage();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the user's name may stand anywhere after it.
    EXPECT_EQ(refusal.rfind("Controller configuration is already locked by System = " + system, 0),
              0u)
        << refusal;
    EXPECT_NE(refusal.find(std::string("User = ") + kAlice), std::string::npos) << refusal;
    status.Clear();

    // The holder's last connection ends: the lock goes with it.
    alice.SignOff();
    // An owner count of 0 is accepted only with a good status, so a failed query does not pass for
    // a released lock.
    EXPECT_TRUE(WaitUntil([&] {
        CMOStatus asked;
        std::string s;
        std::string u;
        return bob.Controller().GetLockOwner(s, u, asked) == 0 && asked.IsOk();
    }));
    EXPECT_EQ(bob.Controller().LockConfiguration(status), 1u) << FieldsOf(status);
}

TEST_F(EndToEnd, ADeviceFailedOnTheBoardReachesTheClientAsAnUpdate) {
    Client& alice = Connect(kAlice);
    // Held by a count of the test's own: an update may drop the proxy from the model.
    const CMORef<CMOPhyDevice> device = CMORef<CMOPhyDevice>::Share(alice.Device(1, 0));
    ASSERT_TRUE(device);
    CMOStatus status;
    ASSERT_EQ(alice.Controller().LockConfiguration(status), 1u);
    PhyDeviceList mirror = {alice.Device(1, 0), alice.Device(1, 1)};
    alice.Controller().CreateVirtualDisk(mirror, kRaid1, kWriteBack, 0, status, 0, 0, 0,
                                         kReadCacheEnabled);
    ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
    // The device must be seen good first, so that the failed state below is a change brought by an
    // update. Each poll has a status of its own, which keeps an error from one try out of the
    // next.
    ASSERT_TRUE(WaitUntil([&] {
        CMOStatus read;
        return device->GetState(read) == kDeviceGood;
    }));

    // Channel, target and lun: the same disk as Device(1, 0).
    ASSERT_EQ(board_.Command("fail 1:0:0"), "ok\n");
    EXPECT_TRUE(WaitUntil([&] {
        CMOStatus read;
        return device->GetState(read) == kDeviceFailed;
    }));
}

TEST_F(EndToEnd, AClientLearnsThatTheAgentShutsDown) {
    Client& alice = Connect(kAlice);
    // Without this check the wait at the end could pass at once, with no notice received.
    ASSERT_TRUE(alice.Agent().IsDeliveryEnabled());
    EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
    // The shutdown notice reached the client's update receiver.
    EXPECT_TRUE(WaitUntil([&] { return !alice.Agent().IsDeliveryEnabled(); }));
}

}  // namespace
