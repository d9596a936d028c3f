// The controller server over the in-process simulated board: its registration, its children's
// references, the records it publishes to a client updater, read as the client receives them, and
// its leaving the registry.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "agent/AgentChildServers.h"
#include "agent/MOSocketControllerServer.h"
#include "framework/MOEventQueue.h"
#include "framework/MOMessageKind.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOSocketUpdaterProxy.h"
#include "model/LogDrive.h"
#include "model/ObjectRecords.h"
#include "model/PhyDevice.h"
#include "tests/agent/AgentControllerFixture.h"
#include "tests/agent/NoticeReceiver.h"
#include "tests/hardware/ControllerBoard.h"

namespace agent_controller_test {
namespace {

using namespace std::chrono_literals;

// Builds a controller server over a simulated board and checks what it registers, publishes and
// writes. The fixture brings up an object manager and the child servers that take it; a test then
// calls BringServer and, where it needs deliveries, RegisterUpdater. Tests change the board or the
// server, run ControllerUpdate themselves where the board has to be read again, and look at the
// bytes through a NoticeReceiver or a CMOWireWriter. TearDown disposes the updater, then the
// server, and leaves the agent to the base fixture.
class ControllerServerTest : public AgentControllerTest {
  protected:
    void SetUp() override {
        AgentControllerTest::SetUp();
        CMOStatus status;
        manager_.Initialize(0, status, "127.0.0.1");
        ASSERT_TRUE(status.IsOk());
        servers_ = std::make_unique<CAgentChildServers>(manager_);
    }
    // The server was given agent_, so it goes before the base fixture's TearDown. GoogleTest runs
    // this even after a fatal failure in SetUp, when both raw pointers are still null.
    void TearDown() override {
        DisposeManagedObject(updater_);
        if (server_ != nullptr) {
            DisposeManagedObject(server_);
        }
        AgentControllerTest::TearDown();
    }

    // The board is attached first because the server is constructed for the path of board 0.
    // ASSERT macros cannot be used in a function that returns a value, so a bad status is only
    // recorded and the pointer is returned regardless.
    CMOSocketControllerServer* BringServer(BoardModel model = DefaultBoardModel()) {
        AttachBoard(std::move(model));
        CMOStatus status;
        server_ = new CMOSocketControllerServer(PassThroughDevicePath(0), agent_.get(), manager_,
                                                *servers_, status);
        EXPECT_TRUE(status.IsOk()) << Text(status);
        return server_;
    }

    // A client updater whose deliveries reach `receiver`.
    void RegisterUpdater(NoticeReceiver& receiver) {
        CMOStatus status;
        auto connection =
            std::make_unique<CMOUpdaterConnection>("127.0.0.1", receiver.GetPort(), status);
        connection->Connect(status);
        const CMOObjectReference reference("CMOSocketUpdaterServer",
                                           "client:127.0.0.1:" + std::to_string(receiver.GetPort()),
                                           "agent");
        updater_ =
            new CMOSocketUpdaterProxy(manager_, reference, std::move(connection), "client", status);
        // One status passes through the connection's construction, Connect and the proxy's
        // construction, and is checked once here. A fatal failure leaves this helper only; the
        // calling test goes on.
        ASSERT_TRUE(status.IsOk());
        ASSERT_TRUE(updater_->Start());
        ASSERT_TRUE(WaitUntilRunning());
    }
    // Polls every 5 ms for up to 20 s, as the queue may still be coming up after Start returns.
    // The steady clock keeps wall-clock changes out of the limit.
    bool WaitUntilRunning() {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!updater_->GetQueue()->IsRunning()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Declared before servers_, which is built on it, and so destroyed after it.
    CMOSocketObjectManager manager_;
    std::unique_ptr<CAgentChildServers> servers_;
    CMOSocketControllerServer* server_ = nullptr;
    CMOSocketUpdaterProxy* updater_ = nullptr;
};

TEST_F(ControllerServerTest, RegistersItselfAndItsChildrenUnderTheirReferences) {
    CMOSocketControllerServer* server = BringServer();
    EXPECT_TRUE(Logged("Subsystem \\\\.\\scsi0: : Supported controller found"));
    // In the last literal the first escaped backslash separates the manager's name from the path;
    // the path itself is \\.\scsi0: with its own leading backslashes.
    EXPECT_EQ(server->GetReferenceString(),
              "CMOSocketControllerServer\\" + manager_.GetName() + "\\\\\\.\\scsi0:");
    EXPECT_EQ(server->CastTo(MOTypeId::kAgentController), server);
    EXPECT_EQ(server->CastTo(MOTypeId::kSocketControllerProxy), nullptr);

    CMOStatus status;
    // The arguments are channel, target and lun, as the name chn0tgt2lun0 below shows.
    CMOPhyDevice* device = server->FindPhysicalDevice(0, 2, 0, status);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetReferenceString(),
              "CMOSocketPhyDeviceServer\\" + manager_.GetName() + "\\\\\\.\\scsi0:\\chn0tgt2lun0");
    CMOObject* found = agent_->FindObject(*device->GetReference());
    EXPECT_EQ(found, static_cast<CMOObject*>(device));
    // The object FindObject returned is given back here although it is the same one as `device`;
    // the pointer from FindPhysicalDevice is not.
    DisposeManagedObject(found);

    // A second server for the same path finds its reference taken.
    CMOStatus again;
    auto* second = new CMOSocketControllerServer(PassThroughDevicePath(0), agent_.get(), manager_,
                                                 *servers_, again);
    EXPECT_EQ(again.GetCategory(), MOCategory::kRegistration);
    // The second server never got its registration, so it is deleted directly. server_ still names
    // the first one, which TearDown disposes.
    delete second;
}

TEST_F(ControllerServerTest, AnUpdateCarriesTheChangedDevicesAloneWhenTheControllerDidNotChange) {
    CMOSocketControllerServer* server = BringServer();
    // The poller would publish the first failure on its own: only this test's update runs.
    server->DisableEventDetection();
    NoticeReceiver receiver;
    RegisterUpdater(receiver);

    std::string why;
    // Both disks fail before the single update, so both must arrive in one frame.
    ASSERT_TRUE(board_->FailDisk(0, 0, 0, why)) << why;
    ASSERT_TRUE(board_->FailDisk(0, 1, 0, why)) << why;
    CMOStatus status;
    server->ControllerUpdate(status, false, false);
    ASSERT_TRUE(receiver.WaitFrames(1));

    NoticeReceiver::Received& update = receiver.Frame(0);
    EXPECT_EQ(update.kind, MOMessageKind::UpdaterObjectUpdate);
    CMOWireReader& in = update.message->InStream();
    EXPECT_EQ(in.ReadString(), server->GetReferenceString());
    // Date and time vary from run to run, so they are not compared, but they must be read to bring
    // the stream to the next field.
    in.ReadU32();  // the date
    in.ReadU32();  // the time
    EXPECT_EQ(in.ReadI32(), 0);
    // Fatal, because the loop below reads exactly two records and would misread the stream with
    // another count.
    ASSERT_EQ(in.ReadU32(), 2u);
    for (std::uint8_t target : {0, 1}) {
        SCOPED_TRACE(target);
        PhyDeviceRecord record;
        // The reference stands ahead of the body and ReadBody does not take it, so it is read by
        // hand first.
        record.reference = in.ReadString();
        RecordReader reader(in);
        ASSERT_TRUE(record.ReadBody(reader));
        EXPECT_EQ(record.targetId, target);
        EXPECT_EQ(record.state, kDeviceFailed);
        EXPECT_EQ(record.driveGroup, kNoDriveGroupReference);
    }
    // Nothing may follow the two devices; a further record would leave bytes here.
    EXPECT_EQ(update.message->BytesToRead(), 0u);
}

// The record is written as its children's records are made; the bytes must be those of the
// record made whole, every time (the second write starts from the size the first one took).
TEST_F(ControllerServerTest, AFullRecordIsWrittenAsTheRecordMadeWhole) {
    CMOSocketControllerServer* server = BringServer();
    server->DisableEventDetection();
    // Held to the end of the test, so that the record made whole and the streamed ones describe
    // the same state.
    ControllerLockGuard hold(*server);
    server->SetSessionSave();
    server->PublishAllChildren();
    CMOWireWriter whole;
    server->MakeRecord().Write(whole);
    // Makes sure that child records are in the comparison; with an empty list the bytes could
    // match without testing them.
    EXPECT_GT(server->MakeRecord().changedObjects.size(), 3u);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Starting from a writer that already holds text shows that WriteTo appends and does not
        // count on beginning at offset zero.
        CMOWireWriter streamed("prefix");
        server->WriteTo(streamed);
        EXPECT_EQ(streamed.Data(), "prefix" + whole.Data());
    }
    server->ClearSessionSave();
}

// A full read writes unchanged records as the bytes they took before: a record changed after one
// read, by a command that touches nothing else, must show its new value in the next.
TEST_F(ControllerServerTest, AChildChangedAfterAReadIsWrittenWithItsNewValueInTheNext) {
    CMOSocketControllerServer* server = BringServer(ModelOf(ArraysBoardConfig()));
    server->DisableEventDetection();
    ControllerLockGuard hold(*server);
    server->SetSessionSave();
    server->PublishAllChildren();
    CMOStatus status;
    CMOPhyDevice* device = server->FindPhysicalDevice(0, 2, 0, status);
    ASSERT_NE(device, nullptr);
    const LogDriveList disks = server->GetVirtualDisks(status);
    ASSERT_FALSE(disks.empty());
    CMOLogDrive* disk = disks.front();

    // The changes run in this order on one server, each on top of the last. The deletion stays at
    // the end because `disk` is used by an earlier entry.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a device starts locating", [&] { device->Locate(1, status); }},
        {"a virtual disk starts locating", [&] { disk->Locate(1, status); }},
        {"a free disk fails and the update reads it",
         [&] {
             std::string why;
             ASSERT_TRUE(board_->FailDisk(1, 2, 0, why)) << why;
             server->ControllerUpdate(status, true, false);
         }},
        {"the alarm is switched over and the update reads it",
         [&] {
             // Switching from the current setting makes this a real change whatever the board
             // starts with.
             server->SetAlarmEnabled(!server->IsAlarmEnabled(status), status);
             server->ControllerUpdate(status, true, false);
         }},
        // The controller's lists, the disk's drive groups and their members' links all change.
        {"a virtual disk is deleted and the update reads it",
         [&] {
             // The lock is taken for the same host and user that SetRequester then names, and the
             // deletion runs between SetRequester and ClearRequester.
             ASSERT_EQ(server->AcquireConfigLock("hostA", "user@A", status), 1u);
             server->SetRequester("hostA", "user@A");
             server->DeleteVirtualDisks({disk}, status);
             server->ClearRequester();
             server->ControllerUpdate(status, true, false);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        CMOWireWriter before;
        // This read is needed even though its bytes serve only the check below: it gives the
        // server the chance to keep child bytes that the change must then make stale.
        server->WriteTo(before);
        change();
        ASSERT_TRUE(status.IsOk()) << Text(status);
        CMOWireWriter whole;
        server->MakeRecord().Write(whole);
        // Without this check a change that never reached the record would let the last comparison
        // pass. Comparing inside ASSERT_TRUE also keeps the binary data out of the failure
        // message.
        ASSERT_TRUE(whole.Data() != before.Data()) << "the change is not in the record";
        CMOWireWriter after;
        server->WriteTo(after);
        EXPECT_TRUE(after.Data() == whole.Data()) << "the read wrote an old child record";
    }
    server->ClearSessionSave();
}

TEST_F(ControllerServerTest, ADisposedServerLeavesTheAgentsRegistry) {
    CMOSocketControllerServer* server = BringServer();
    // Cleared before the disposal so that TearDown does not dispose the server a second time.
    server_ = nullptr;
    DisposeManagedObject(server);
    // The reference is put together from its parts, since the disposed server can no longer be
    // asked for its own.
    EXPECT_EQ(agent_->FindObject(CMOObjectReference("CMOSocketControllerServer", manager_.GetName(),
                                                    PassThroughDevicePath(0))),
              nullptr);
}

}  // namespace
}  // namespace agent_controller_test
