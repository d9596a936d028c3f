// The controller proxy and the device proxies against the fake agent's full records
// (--records): reading a controller with its children, incremental and full updates, malformed
// records, every object command with its token, and the password step.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "framework/MOClientSocket.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOObjectRegistry.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "framework/MOWireWriter.h"
#include "model/DriveGroup.h"
#include "model/LogDrive.h"
#include "model/MOAgentConnector.h"
#include "model/MOSocketControllerBoardProxy.h"
#include "model/MOSocketControllerProxy.h"
#include "model/MOSocketDriveGroupProxy.h"
#include "model/MOSocketLogDriveProxy.h"
#include "model/MOSocketPhyDeviceProxy.h"
#include "model/PhyDevice.h"
#include "tests/model/ClientFixture.h"
#include "tests/model/FakeAgentProcess.h"
#include "tests/model/FakeAgentProtocol.h"
#include "tests/model/RecordAgent.h"
#include "tests/model/StatusText.h"

namespace {

// Runs the proxy classes against a separate fake agent process, whose records fill the model and
// whose command log shows what was really sent. Most tests follow the same path: Open starts the
// agent, connects and reads scsi0, then the test calls a proxy and compares the cached values, the
// status and the logged lines. Updates arrive asynchronously, so a test starts a listener, orders
// the change from the agent and waits for the wake before reading. Two tests feed hand-written
// records straight to the controller, one feeds a device, and the last checks request bytes with
// no agent at all.
constexpr char kIdentity[] = "login@computer";
constexpr char kLoopback[] = "127.0.0.1";

class ProxyTest : public ::testing::Test {
  protected:
    // The manager has to be running before Open uses the connector, which is built on it.
    void SetUp() override {
        CMOStatus status;
        StartLocalManager(manager, status);
        ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    }

    // Starts the agent with `options`, connects to it and reads controller "scsi0".
    void Open(std::vector<std::string> options,
              CMOSocketAgentProxy::PasswordCallback callback = {}) {
        // The options differ from test to test, so the agent is started here and not in SetUp. Its
        // port is known from then on.
        process = std::make_unique<FakeAgentProcess>(std::move(options));
        FakeAgentProcess& agent = *process;
        data = std::make_unique<RecordAgent>(agent.Name());
        CMOStatus status;
        proxy = connector.ConnectAgent(kLoopback, kIdentity, agent.Port(), status, false,
                                       std::move(callback), 0);
        // A fatal assertion in a helper returns from the helper alone. The tests therefore wrap
        // Open in ASSERT_NO_FATAL_FAILURE, or they would go on with a null controller.
        ASSERT_NE(proxy, nullptr) << ErrorText(status);
        // The result is not needed: the call makes the controller appear in the proxy's list, from
        // which it is taken below.
        proxy->GetController("scsi0", status);
        ASSERT_TRUE(status.IsOk()) << ErrorText(status);
        ASSERT_EQ(proxy->GetControllerCount(), 1u);
        controller = dynamic_cast<CMOSocketControllerProxy*>(proxy->GetControllerList().front());
        ASSERT_NE(controller, nullptr);
    }

    // Looks the device up afresh in the controller's present list, so after a drop the same index
    // can mean another device. An index outside the list gives null: with four devices, 4 fails
    // the comparison, and -1 turns into a huge unsigned value and fails too. The status is local,
    // so an error while reading the list shows up just as null.
    CMOPhyDevice* Device(int i) {
        CMOStatus status;
        const PhyDeviceList devices = controller->GetPhysicalDevices(status);
        return static_cast<std::size_t>(i) < devices.size() ? devices[i] : nullptr;
    }

    CMOSocketObjectManager manager;
    CMOAgentConnector connector{manager};
    // The agent outlives the connection to it.
    std::unique_ptr<FakeAgentProcess> process;
    std::unique_ptr<RecordAgent> data;
    std::unique_ptr<CMOSocketAgentProxy> proxy;
    // A borrowed pointer, null until Open has succeeded. It is taken from the list of the agent
    // proxy and must not be used once that proxy is gone.
    CMOSocketControllerProxy* controller = nullptr;
};

TEST_F(ProxyTest, ReadsTheControllerWithEveryChildLinked) {
    ASSERT_NO_FATAL_FAILURE(Open({"--records"}));
    CMOStatus status;
    EXPECT_EQ(controller->GetName(status), "scsi0");
    EXPECT_EQ(controller->GetChannelCount(status), 2u);
    // The largest 32-bit unsigned value, which would not survive being read into a signed 32-bit
    // field and limited to its range.
    EXPECT_EQ(controller->GetMaxVirtualDiskSize(status), 0xFFFFFFFFu);
    EXPECT_EQ(controller->GetModel(status), "RC-4000");
    // A cast gives the same object for its own type and for the general controller type, and null
    // for a controller type it does not implement.
    EXPECT_EQ(controller->CastTo(MOTypeId::kSocketControllerProxy), controller);
    EXPECT_EQ(controller->CastTo(MOTypeId::kController), controller);
    EXPECT_EQ(controller->CastTo(MOTypeId::kClientController), nullptr);

    const PhyDeviceList devices = controller->GetPhysicalDevices(status);
    ASSERT_EQ(devices.size(), 4u);
    // The fake agent numbers its devices so that list index and target id agree, which lets the
    // other tests address a device by its index.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(devices[i]->GetReferenceString(), data->Device(i));
        EXPECT_EQ(devices[i]->GetTargetId(status), i);
        EXPECT_NE(devices[i]->IsA(MOTypeId::kSocketPhyDeviceProxy), nullptr);
    }
    const LogDriveList disks = controller->GetVirtualDisks(status);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0]->GetName(status), "VirtualDisk0");
    const PhyDeviceList members = disks[0]->GetMemberDevices(status);
    // Pointers are compared here, so the disk must link to the very proxies in the controller's
    // list and not to equal copies.
    EXPECT_EQ(members, (PhyDeviceList{devices[0], devices[1]}));
    EXPECT_TRUE(devices[0]->IsInDriveGroup(status));
    EXPECT_EQ(devices[0]->GetDriveGroupName(status), "DevGrp_0");
    EXPECT_FALSE(devices[3]->IsInDriveGroup(status));
    EXPECT_TRUE(devices[3]->IsAvailable(status));
    // One check serves the whole run of reads, because an error left by an earlier call stays in
    // the status until it is cleared.
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);

    // Every child is registered with the agent proxy under its agent-side reference.
    CMOObject* found = proxy->FindProxy(CMOObjectReference(data->Group()));
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found->IsA(MOTypeId::kSocketDriveGroupProxy), nullptr);
    // FindProxy hands out a counted reference, which the caller has to give back.
    found->Release();
}

TEST_F(ProxyTest, AnIncrementalUpdateChangesOnlyThatDevice) {
    ASSERT_NO_FATAL_FAILURE(Open({"--records"}));
    CMOStatus status;
    const PhyDeviceList before = controller->GetPhysicalDevices(status);
    TestListener listener(*controller);
    // The change is ordered only once the listener is up. Otherwise the update could arrive before
    // anyone waits for it, and the wait for a wake would time out.
    ASSERT_TRUE(WaitUntil([&] { return listener.started.load(); }));

    // The arguments are the device index and the new state as a number: device 2 goes to state 1,
    // which is kDeviceFailed below.
    ASSERT_TRUE(process->Command("device-state 2 1"));
    ASSERT_TRUE(WaitUntil([&] { return listener.wakes == 1; }));
    listener.Stop();
    EXPECT_EQ(controller->GetPhysicalDevices(status), before);  // the same proxies
    // Device 2 has the new state while its neighbours keep theirs, so a record with one changed
    // object must not reset the objects it leaves out.
    EXPECT_EQ(before[2]->GetState(status), kDeviceFailed);
    EXPECT_EQ(before[3]->GetState(status), kDeviceAvailable);
    EXPECT_EQ(before[0]->GetState(status), kDeviceGood);
    EXPECT_EQ(controller->GetName(status), "scsi0");
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
}

TEST_F(ProxyTest, AFullRecordWithoutADeviceReleasesItsProxyAndUnlinksIt) {
    ASSERT_NO_FATAL_FAILURE(Open({"--records"}));
    CMOStatus status;
    // A holder outside the model keeps the device it points at.
    CMOObject* held = proxy->FindProxy(CMOObjectReference(data->Device(1)));
    ASSERT_NE(held, nullptr);
    // The counted reference in held keeps this pointer usable after the model has let the device
    // go.
    auto* dropped = dynamic_cast<CMOPhyDevice*>(held);
    const PhyDeviceList before = controller->GetPhysicalDevices(status);
    TestListener listener(*controller);
    ASSERT_TRUE(WaitUntil([&] { return listener.started.load(); }));

    ASSERT_TRUE(process->Command("drop-device 1"));
    ASSERT_TRUE(WaitUntil([&] { return listener.wakes == 1; }));
    listener.Stop();

    // The remaining proxies are the same objects in the same order. before[1] is left out, as
    // device 1 is the one dropped.
    EXPECT_EQ(controller->GetPhysicalDevices(status),
              (PhyDeviceList{before[0], before[2], before[3]}));
    // The lookup entry goes with the record, although the object itself still exists through held.
    EXPECT_EQ(proxy->FindProxy(CMOObjectReference(data->Device(1))), nullptr);
    // The drive group and the virtual disk no longer reach it.
    const LogDriveList disks = controller->GetVirtualDisks(status);
    ASSERT_EQ(disks.size(), 1u);
    // The disk had devices 0 and 1 as members. With 1 gone, 0 is the sole member and has no peers
    // left in its group.
    EXPECT_EQ(disks[0]->GetMemberDevices(status), PhyDeviceList{before[0]});
    EXPECT_EQ(before[0]->GetDriveGroupPeers(status), PhyDeviceList{});
    // Checked before the dropped device is touched, since reading that one puts an error into the
    // same status.
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);

    // The holder finds it invalid and unlinked, and its release ends it.
    EXPECT_FALSE(dropped->IsValid());
    EXPECT_EQ(dropped->GetState(status), kDeviceUnknown);
    EXPECT_EQ(ErrorText(status), "Physical Device Object is no longer valid");
    // A count of zero shows that the model had already given up its own reference and that this
    // was the last one.
    EXPECT_EQ(held->Release(), 0u);
}

// A command is addressed by the device's reference, which the update that drops the device frees
// on the callback thread: the command must read it under the controller's bracket.
TEST_F(ProxyTest, CommandsOnADeviceThatAnUpdateDropsStaySafe) {
    ASSERT_NO_FATAL_FAILURE(Open({"--records"}));
    CMOObject* held = proxy->FindProxy(CMOObjectReference(data->Device(1)));
    ASSERT_NE(held, nullptr);
    auto* device = dynamic_cast<CMOPhyDevice*>(held);
    // Shared by two threads without a lock, hence atomic.
    std::atomic<bool> stop{false};
    std::thread commander([&] {
        while (!stop.load()) {
            CMOStatus status;
            device->Locate(0, status);
        }
    });
    ASSERT_TRUE(process->Command("drop-device 1"));
    // Locate keeps running on the other thread while the update arrives, so calls fall before,
    // during and after the drop. Their results are ignored because both success and an error are
    // possible.
    EXPECT_TRUE(WaitUntil([&] { return !device->IsValid(); }));
    stop = true;
    // The thread must have finished before the release below, which destroys the device it is
    // calling.
    commander.join();
    EXPECT_EQ(held->Release(), 0u);
}

// A record that does not parse is a malformed message and leaves the model as it was. (Read
// here in-process: the agent stops delivering to a client that answered an update with an error.)
TEST_F(ProxyTest, MalformedRecordsAreRefusedAndChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(Open({"--records"}));
    CMOStatus status;
    const PhyDeviceList before = controller->GetPhysicalDevices(status);
    const LogDriveList disks = controller->GetVirtualDisks(status);

    // A record naming an object it does not list, and one changing an object's family.
    ControllerRecord stranger = data->DeviceStateUpdate(0, kDeviceFailed);
    // The update for device 0 now carries a reference that matches no listed object, so it must
    // not be applied to device 0 by its position or prefix.
    std::get<PhyDeviceRecord>(stranger.changedObjects[0]).reference = data->Device(0) + "\\other";
    ControllerRecord renamed = data->Full();
    // The references stay known, but boards are listed as drive groups and drive groups as boards.
    std::swap(renamed.boards, renamed.driveGroups);
    ControllerRecord badLink = data->DeviceStateUpdate(3, kDeviceFailed);
    // The link names an object that exists but is a virtual disk, so finding the reference is not
    // enough: its kind has to fit as well.
    std::get<PhyDeviceRecord>(badLink.changedObjects[0]).driveGroup = data->Disk();
    std::vector<std::string> cases = {data->Malformed("channels"), data->Malformed("count"),
                                      data->Malformed("truncated")};
    // These three can be built as records and then written out. The cases from Malformed come as
    // finished bytes.
    for (const ControllerRecord* record : {&stranger, &renamed, &badLink}) {
        CMOWireWriter out;
        record->Write(out);
        cases.push_back(out.Data());
    }
    for (const std::string& bytes : cases) {
        CMOWireReader in(bytes);
        // ReadControllerRecord expects the reader to be past the record's leading string, so that
        // string is consumed here.
        in.ReadString();
        controller->ReadControllerRecord(in, status);
        EXPECT_EQ(status.GetCategory(), MOCategory::kCommunication) << bytes;
        // Without this, the error of one case would still be there for the next and could hide a
        // record that was wrongly accepted.
        status.Clear();
    }
    EXPECT_EQ(controller->GetPhysicalDevices(status), before);
    EXPECT_EQ(controller->GetVirtualDisks(status), disks);
    EXPECT_EQ(controller->GetChannelCount(status), 2u);
    // Two of the refused records carried kDeviceFailed, one meant for device 0 and one for device
    // 3, and the latter also a group link. Old states and no link mean that nothing was applied
    // before the refusal.
    EXPECT_EQ(before[0]->GetState(status), kDeviceGood);
    EXPECT_EQ(before[3]->GetState(status), kDeviceAvailable);
    EXPECT_FALSE(before[3]->IsInDriveGroup(status));
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);

    // The connection still carries updates afterwards.
    TestListener listener(*controller);
    ASSERT_TRUE(WaitUntil([&] { return listener.started.load(); }));
    // State 5 is kDeviceSpare, different from what device 3 had, so the read below can succeed
    // only through this update.
    ASSERT_TRUE(process->Command("device-state 3 5"));
    ASSERT_TRUE(WaitUntil([&] { return listener.wakes == 1; }));
    listener.Stop();
    EXPECT_EQ(before[3]->GetState(status), kDeviceSpare);
}

// Every command the proxies send, with what the agent read and what the proxy answered.
TEST_F(ProxyTest, EveryCommandCarriesItsFieldsAndATokenWithoutPassword) {
    ASSERT_NO_FATAL_FAILURE(Open({"--records"}));
    CMOStatus status;
    const PhyDeviceList devices = controller->GetPhysicalDevices(status);
    CMOPhyDevice& device = *devices[2];
    CMOLogDrive& disk = *controller->GetVirtualDisks(status).at(0);

    // The calls from here on are made in the order of the expected log below. Moving one means
    // moving its line too.
    EXPECT_EQ(device.TerminateRebuild(status), 1u);
    EXPECT_EQ(device.SetState(kDeviceSpare, status), kDeviceSpare);
    EXPECT_EQ(device.Rebuild(status), 1u);
    EXPECT_EQ(device.Locate(1, status), 1u);
    // The agent answered 1, so the proxy noted the new state. This read comes from that cached
    // flag and leaves no line in the log.
    EXPECT_TRUE(device.IsLocateActive(status));
    EXPECT_EQ(disk.GetReconstructPercent(status), 99);
    EXPECT_EQ(disk.GetParityCheckPercent(status), 50);
    EXPECT_EQ(disk.GetInitializePercent(status), 25);
    EXPECT_EQ(disk.StartParityCheck(status, 1), 1u);
    EXPECT_EQ(disk.StopParityCheck(status), 1u);
    EXPECT_EQ(disk.SetWriteCachePolicy(kWriteThrough, status), kWriteThrough);
    EXPECT_EQ(disk.Locate(1, status), 0u);  // refused: the cached flag stays
    EXPECT_FALSE(disk.IsLocateActive(status));
    disk.SetRebuildRate(7, status);
    EXPECT_EQ(disk.GetParityCheckErrors(status), 7u);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);

    VirtualDiskRequest request;
    request.level = kRaid1;
    request.sizeBlocks = 2048;
    request.stripeSizeBytes = 65536;
    request.writePolicy = kWriteBack;
    request.readPolicy = kReadCacheEnabled;
    request.devicesPerStripe = 2;
    request.devices = {devices[2], devices[3]};
    // The answer is a list of pairs, one for the single request sent.
    EXPECT_EQ(controller->CreateConfiguration({request}, status),
              (ResultPairList{{RecordAgent::kCreatedDisk, RecordAgent::kCreatedState}}));
    EXPECT_EQ(controller->LockConfiguration(status), 1u);
    // The flag follows the answers to the lock and unlock commands. Asking for it sends nothing.
    EXPECT_TRUE(controller->IsLockHeld());
    controller->UnlockConfiguration(status);
    EXPECT_FALSE(controller->IsLockHeld());
    controller->Refresh(1, status);
    // Filled beforehand so that an output the proxy failed to write would be noticed.
    std::string system = "untouched";
    std::string user = "untouched";
    EXPECT_EQ(controller->GetLockOwner(system, user, status), 1u);
    EXPECT_EQ(system, "hostX");
    EXPECT_EQ(user, "alice@hostX");
    controller->SetAlarmEnabled(false, status);
    controller->SilenceAlarm(status);
    controller->StartBatteryCalibration(status);
    EXPECT_EQ(controller->GetWarningList(status),
              (std::vector<std::string>{"Battery low", "Fan failed"}));
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    // This call comes last because it leaves an error in the status. The command is still sent, as
    // the final line of the expected log shows: the refusal follows the exchange.
    EXPECT_EQ(controller->GetNextVirtualDiskName(status), "");
    EXPECT_EQ(ErrorText(status), "Operation not supported for this controller");

    const std::string d2 = "scsi0\\chn0tgt2lun0";
    // A line holds the command number, the target's reference, the arguments and the token. In the
    // 205 line, 1 is the number of requests, then come level 1, 2048 blocks, 65536 bytes per
    // stripe, write policy 1, read policy 4 and 2 devices per stripe, then two zeros, the device
    // count 2 and the two references.
    const std::vector<std::string> expected = {
        "cmd 300 " + d2 + " token 1",
        "cmd 301 " + d2 + " 5 token 1",
        "cmd 302 " + d2 + " token 1",
        "cmd 303 " + d2 + " 1 token 1",
        "cmd 400 scsi0\\0 token 1",
        "cmd 401 scsi0\\0 token 1",
        "cmd 402 scsi0\\0 token 1",
        "cmd 408 scsi0\\0 1 token 1",
        "cmd 410 scsi0\\0 token 1",
        "cmd 412 scsi0\\0 2 token 1",
        "cmd 414 scsi0\\0 1 token 1",
        "cmd 415 scsi0\\0 7 token 1",
        "cmd 417 scsi0\\0 token 1",
        "cmd 205 scsi0 1 1 2048 65536 1 4 2 0 0 2 " + d2 + " scsi0\\chn0tgt3lun0 token 1",
        "cmd 212 scsi0 token 1",
        "cmd 213 scsi0 token 1",
        "cmd 216 scsi0 1 token 1",
        "cmd 217 scsi0 token 1",
        "cmd 219 scsi0 0 token 1",
        "cmd 220 scsi0 token 1",
        "cmd 223 scsi0 token 1",
        "cmd 226 scsi0 token 1",
        "cmd 214 scsi0 token 1",
    };
    EXPECT_EQ(process->LogLines("cmd "), expected);
}

// The pending configuration keeps plain pointers to its devices: a device it names that a full
// record drops stays readable, invalid, as long as the controller lives.
TEST_F(ProxyTest, ADroppedDeviceOfThePendingConfigurationOutlivesTheRecord) {
    ASSERT_NO_FATAL_FAILURE(Open({"--records"}));
    CMOStatus status;
    const PhyDeviceList devices = controller->GetPhysicalDevices(status);
    // Nothing here takes a counted reference to the devices, so whatever keeps device 3 readable
    // after the drop has to be the controller.
    controller->AddPendingVirtualDisk({devices[2], devices[3]}, kRaid1, kWriteBack, 0, status, 0, 0,
                                      0, 0);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    TestListener listener(*controller);
    ASSERT_TRUE(WaitUntil([&] { return listener.started.load(); }));
    ASSERT_TRUE(process->Command("drop-device 3"));
    ASSERT_TRUE(WaitUntil([&] { return listener.wakes == 1; }));
    listener.Stop();
    // The device has left the controller's list, yet the next line still dereferences its old
    // pointer.
    EXPECT_EQ(controller->GetPhysicalDevices(status).size(), 3u);
    EXPECT_FALSE(devices[3]->IsValid());
    const std::vector<VirtualDiskRequest> pending = controller->GetPendingVirtualDisks(status, 0);
    ASSERT_EQ(pending.size(), 1u);
    // The request keeps both devices, the invalid one included, instead of shrinking to one.
    EXPECT_EQ(pending[0].devices, (PhyDeviceList{devices[2], devices[3]}));
    // Read last, because asking an invalid device for its state records an error in the status.
    EXPECT_EQ(devices[3]->GetState(status), kDeviceUnknown);
}

// Deleting and clearing never leave a pending configuration behind: an invalidated one fails
// the command before anything is sent, a valid one is cleared first.
TEST_F(ProxyTest, DeletingAndClearingSettleThePendingConfigurationFirst) {
    ASSERT_NO_FATAL_FAILURE(Open({"--records"}));
    CMOStatus status;
    const PhyDeviceList devices = controller->GetPhysicalDevices(status);
    const LogDriveList disks = controller->GetVirtualDisks(status);
    // Neither device belongs to the existing disk, so both can go into a new one.
    const PhyDeviceList free = {devices[2], devices[3]};
    controller->AddPendingVirtualDisk(free, kRaid1, kWriteBack, 0, status, 0, 0, 0, 0);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);

    TestListener listener(*controller);
    ASSERT_TRUE(WaitUntil([&] { return listener.started.load(); }));
    ASSERT_TRUE(process->Command("device-state 2 1"));  // a pending member fails
    ASSERT_TRUE(WaitUntil([&] { return listener.wakes == 1; }));
    listener.Stop();
    // The pending disk contains device 2, which has just failed, so the delete is refused although
    // it concerns another disk.
    controller->DeleteVirtualDisks(disks, status);
    EXPECT_EQ(ErrorText(status),
              "One or more pending virtual disks are no longer valid due to a recent update");
    // The next check must see an error raised by ClearConfiguration, not the one left from the
    // delete.
    status.Clear();
    controller->ClearConfiguration(status);
    EXPECT_EQ(ErrorText(status),
              "One or more pending virtual disks are no longer valid due to a recent update");
    status.Clear();
    EXPECT_TRUE(process->LogLines("cmd ").empty());

    // A new listener starts its count at zero. The first one has been stopped and already stands
    // at one wake.
    TestListener again(*controller);
    ASSERT_TRUE(WaitUntil([&] { return again.started.load(); }));
    ASSERT_TRUE(process->Command("device-state 2 3"));  // available again
    ASSERT_TRUE(WaitUntil([&] { return again.wakes == 1; }));
    again.Stop();
    // The invalidated request is removed explicitly, so that the one added next is the sole
    // pending disk and is valid.
    controller->ClearPendingConfiguration(status);
    controller->AddPendingVirtualDisk(free, kRaid1, kWriteBack, 0, status, 0, 0, 0, 0);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    controller->DeleteVirtualDisks(disks, status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    // The delete has emptied the pending configuration as a side effect, without a command of its
    // own in the log.
    EXPECT_TRUE(controller->GetPendingVirtualDisks(status, 0).empty());
    controller->ClearConfiguration(status);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
    // Two commands in all: 206 with a count of 1 and the disk's reference, then 215. The two
    // refused attempts and the pending changes left no trace at the agent.
    EXPECT_EQ(
        process->LogLines("cmd "),
        (std::vector<std::string>{"cmd 206 scsi0 1 scsi0\\0 token 1", "cmd 215 scsi0 token 1"}));
}

// Each reported event counts once, whatever the records around it say.
TEST_F(ProxyTest, EventsOfSuccessiveRecordsAddUp) {
    ASSERT_NO_FATAL_FAILURE(Open({"--records"}));
    ControllerRecord record = data->Full();
    record.eventDetected = 1;
    CMOWireWriter out;
    record.Write(out);
    CMOStatus status;
    for (int i = 0; i < 2; ++i) {
        // Reading consumes the input, so each round needs a new reader over the same bytes.
        CMOWireReader in(out.Data());
        in.ReadString();
        controller->ReadControllerRecord(in, status);
        ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    }
    // Two records reported one event each. The first call sees them and clears them together, so
    // the second finds nothing.
    EXPECT_TRUE(controller->TestAndClearEventFlag(status));
    EXPECT_FALSE(controller->TestAndClearEventFlag(status));
    // Applying the same full record again must match the existing devices and not add them a
    // second time.
    EXPECT_EQ(controller->GetPhysicalDevices(status).size(), 4u);
}

// A child proxy reading its record alone finds what it names through the agent proxy.
TEST_F(ProxyTest, AChildRecordReadAloneAppliesOnlyWithKnownLinks) {
    ASSERT_NO_FATAL_FAILURE(Open({"--records"}));
    CMOStatus status;
    CMOPhyDevice* device = Device(3);
    ControllerRecord update = data->DeviceStateUpdate(3, kDeviceGood);
    // A copy of the device's part of the update. It carries kDeviceGood, while the device itself
    // is still kDeviceAvailable.
    PhyDeviceRecord record = std::get<PhyDeviceRecord>(update.changedObjects[0]);
    record.driveGroup = data->Device(0);  // not a drive group
    // The first round links to a device, which is registered but of the wrong kind; the second
    // links to the real group.
    for (bool linked : {false, true}) {
        CMOWireWriter out;
        record.Write(out);
        CMOWireReader in(out.Data());
        in.ReadString();
        device->ReadFrom(in);
        // ReadFrom takes no status, so a refusal shows in the state of the reader.
        EXPECT_EQ(in.IsGood(), linked);
        // In the refused round the state must stay as it was, although the state in the record was
        // itself valid: the links decide before anything is applied.
        EXPECT_EQ(device->GetState(status), linked ? kDeviceGood : kDeviceAvailable);
        EXPECT_EQ(device->IsInDriveGroup(status), linked);
        record.driveGroup = data->Group();
    }
}

// The callback counts how often it runs and supplies the right password through the proxy that
// asks. Three commands that need a password then have to manage with one call.
TEST_F(ProxyTest, APasswordIsAskedOnceAndUsedAgainWithinTheHour) {
    int asked = 0;
    ASSERT_NO_FATAL_FAILURE(
        Open({"--records", "--password"}, [&](CMOSocketAgentProxy& asking, CMOStatus& outcome) {
            ++asked;
            asking.ValidatePassword(FakeAgentProtocol::kPassword, outcome);
        }));
    CMOStatus status;
    CMOPhyDevice& device = *Device(3);
    // Locate needs no password: nothing is asked.
    EXPECT_EQ(device.Locate(0, status), 1u);
    EXPECT_EQ(asked, 0);
    // The first command that needs the password triggers the callback. The next two reuse the
    // result.
    EXPECT_EQ(device.SetState(kDeviceSpare, status), kDeviceSpare);
    EXPECT_EQ(device.SetState(kDeviceAvailable, status), kDeviceAvailable);
    EXPECT_EQ(controller->LockConfiguration(status), 1u);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(asked, 1);
    const std::vector<std::string> commands = process->LogLines("cmd ");
    ASSERT_EQ(commands.size(), 4u);
    // Index 0 is the Locate call. Once the password has been accepted, commands carry token 2,
    // where the tests without a password see token 1.
    EXPECT_EQ(commands[1], "cmd 301 scsi0\\chn0tgt3lun0 5 token 2");
    EXPECT_EQ(commands[3], "cmd 212 scsi0 token 2");
}

TEST_F(ProxyTest, ARefusedPasswordSendsNothingAndKeepsTheCachedValues) {
    ASSERT_NO_FATAL_FAILURE(
        Open({"--records", "--password"}, [](CMOSocketAgentProxy& asking, CMOStatus& outcome) {
            asking.ValidatePassword("Wrong123", outcome);
        }));
    CMOStatus status;
    // The return value repeats the requested state even though nothing was sent, so a caller has
    // to look at the status to learn of the failure.
    EXPECT_EQ(Device(0)->SetState(kDeviceFailed, status), kDeviceFailed);  // the requested one
    EXPECT_EQ(status.GetCategory(), MOCategory::kAuthorization);
    status.Clear();
    EXPECT_EQ(controller->LockConfiguration(status), 0u);
    EXPECT_FALSE(controller->IsLockHeld());
    EXPECT_EQ(Device(0)->GetState(status), kDeviceUnknown);  // the status still holds the error
    status.Clear();
    // With the error cleared, the same call returns the cached state, which the refused change did
    // not touch.
    EXPECT_EQ(Device(0)->GetState(status), kDeviceGood);
    EXPECT_TRUE(process->LogLines("cmd ").empty());
}

TEST_F(ProxyTest, APasswordCallbackThatThrowsLeavesNothingHeld) {
    ASSERT_NO_FATAL_FAILURE(Open({"--records", "--password"}, [](CMOSocketAgentProxy&, CMOStatus&) {
        throw std::runtime_error("cancelled");
    }));
    CMOStatus status;
    // The exception passes through SetState to its caller, so everything taken on the way must be
    // released while the stack unwinds.
    EXPECT_THROW(Device(0)->SetState(kDeviceFailed, status), std::runtime_error);
    // No bracket or lock was left behind: another thread can still read the controller.
    std::string name;
    // A separate thread is used because a lock that its owner may take again would not stop the
    // thread that left it held.
    std::thread reader([&] {
        CMOStatus own;
        name = controller->GetName(own);
    });
    // The name is read after the join, so the two threads do not touch it at once. A lock left
    // behind would show as a hang here.
    reader.join();
    EXPECT_EQ(name, "scsi0");
    EXPECT_TRUE(process->LogLines("cmd ").empty());
}

// The create-configuration request of the worked example, byte for byte: RAID 1 on two
// devices, 2048 blocks, 64 KB stripes, write back, read cache, no rebuild rate, one stripe.
TEST(ControllerProxyRequests, CreateConfigurationBodyOfRaid1OnTwoDevices) {
    // Declared before the proxies, so it is destroyed after them.
    CMOObjectRegistry registry;
    CMOSocketPhyDeviceProxy first(nullptr, nullptr, "");
    CMOSocketPhyDeviceProxy second(nullptr, nullptr, "");
    // The reference is built from the three texts joined by backslashes. It has to be set before
    // the request is written, because devices travel as references.
    first.SetReference(registry.Add("CMOSocketPhyDeviceServer", "m", "c\\chn0tgt0lun0", &first));
    second.SetReference(registry.Add("CMOSocketPhyDeviceServer", "m", "c\\chn0tgt1lun0", &second));
    VirtualDiskRequest request;
    request.id = 9;  // neither id nor valid travels
    request.valid = 1;
    request.level = kRaid1;
    request.sizeBlocks = 2048;
    request.stripeSizeBytes = 65536;
    request.writePolicy = kWriteBack;
    request.readPolicy = kReadCacheEnabled;
    request.devicesPerStripe = 2;
    request.devices = {&first, &second};
    CMOWireWriter out;
    // Writes the number of requests first and then the fields of each, which is why the body
    // starts with two ones: one request, then level 1.
    CMOSocketControllerProxy::WriteConfigurationRequests(out, {request});
    // Numbers end with a newline, while a text is its length, a newline and the quoted characters,
    // with nothing after the closing quote. Backslashes are doubled on the wire but counted once:
    // 24 characters of class name, then \m, \c, a backslash and the 12 of chn0tgt0lun0 make 41.
    EXPECT_EQ(out.Data(),
              "1\n1\n2048\n65536\n1\n4\n2\n0\n0\n2\n"
              "41\n\"CMOSocketPhyDeviceServer\\\\m\\\\c\\\\chn0tgt0lun0\""
              "41\n\"CMOSocketPhyDeviceServer\\\\m\\\\c\\\\chn0tgt1lun0\"");
    // The registry was given pointers to the local proxies, so the entries are taken out while
    // both still exist.
    registry.Remove(*first.GetReference());
    registry.Remove(*second.GetReference());
}

}  // namespace
