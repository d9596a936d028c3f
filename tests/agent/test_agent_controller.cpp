/*
 * Brings an agent controller up over the test board and checks its start values, its children and
 * what it publishes as devices come and go. A change goes in through board_->SetDevicePresent, and
 * ControllerUpdate or Refresh then brings the controller's lists into line with the board. What
 * went out is read from published, one list of children per publication, with
 * recordChangedAtPublish telling whether the controller's own record had changed. EnableUpdates
 * has to come before an update that should publish. The fixture keeps the controller's lock for
 * the test thread, so the two tests that let another thread in call ReleaseLock first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "framework/MORef.h"

#include "agent/AgentPhyDevice.h"
#include "hardware/ControllerHardware.h"
#include "model/ControllerBoard.h"
#include "model/DriveGroup.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"
#include "tests/agent/AgentControllerFixture.h"

namespace agent_controller_test {
namespace {

TEST_F(AgentControllerTest, InitialisesEveryFieldFromTheDefaultBoard) {
    CTestController* c = BringGood();
    ASSERT_NE(c, nullptr);
    CMOStatus s;
    EXPECT_EQ(c->GetName(s), "\\\\.\\scsi0:");
    EXPECT_EQ(c->GetTypeId(), 2u);
    EXPECT_EQ(c->IsInitialized(s), 1u);
    EXPECT_TRUE(c->IsConfigurationChangeAllowed());
    EXPECT_EQ(c->GetWritePolicies(s), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(c->GetReadPolicies(s), (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(c->GetMaxVirtualDisks(s), 32u);
    EXPECT_EQ(c->GetMaxPhysicalDevices(s), 60u);
    EXPECT_EQ(c->GetChannelCount(s), 4u);
    EXPECT_EQ(c->GetMaxVirtualDiskSize(s), 0xFFFFFFFFu);
    EXPECT_EQ(c->GetMaxRaid0PlusStripes(s), 31u);
    EXPECT_EQ(c->GetFeatureFlag1(s), 1u);
    EXPECT_EQ(c->GetFeatureFlag2(s), 1u);
    // The three flags are added so that one check covers them: a sum of 0 means that none of them
    // is set.
    EXPECT_EQ(c->GetFeatureFlag3(s) + c->GetFeatureFlag4(s) + c->GetFeatureFlag5(s), 0u);
    // 64u << 20 is 67108864. The summary of the same controller gives this cache as 64, in
    // megabytes, so the two must not be compared without converting.
    EXPECT_EQ(c->GetCacheSize(s), 64u << 20) << "bytes, as the applet reads them";
    // One status went through the getters above, so this check also shows that reading the values
    // left no error in it.
    EXPECT_TRUE(s.IsOk()) << Text(s);

    // Rows are compared field by field and in order, so a level that is added, dropped or moved
    // fails here. In the row for 0x105, for example, 3 and 16 are followed by 1, 31, 8, 128 and
    // 64.
    const std::vector<RaidCapability> expected = {
        {0, 2, 16, 0, 0, 8, 128, 64},      {1, 2, 2, 1, 0, 0, 0, 0},
        {5, 3, 16, 1, 0, 8, 128, 64},      {0x101, 2, 2, 1, 31, 0, 0, 0},
        {0x105, 3, 16, 1, 31, 8, 128, 64}, {0xF000, 1, 1, 0, 0, 0, 0, 0}};
    EXPECT_EQ(c->GetRaidCapabilities(s), expected);

    std::vector<uint32_t> methods;
    for (const MethodPrivilege& entry : c->Privileges()) {
        EXPECT_EQ(entry.privilege, 2u);
        EXPECT_EQ(entry.passwordRequired, 1u);
        methods.push_back(entry.methodId);
    }
    // The ids are collected in the order of the table, so the check fixes the order as well as the
    // set, and the size with it: ten entries.
    EXPECT_EQ(methods, (std::vector<uint32_t>{205, 206, 212, 213, 214, 215, 222, 223, 224, 225}));

    // Six disks and the tape of the default board, one board, nothing configured.
    EXPECT_EQ(c->Devices().size(), 7u);
    EXPECT_EQ(c->Boards().size(), 1u);
    EXPECT_TRUE(c->Disks().empty());
    EXPECT_TRUE(c->Groups().empty());
    CMOPhyDevice* tape = c->FindPhysicalDevice(3, 5, 0, s);
    ASSERT_NE(tape, nullptr);
}

TEST_F(AgentControllerTest, AFailedDeviceBuildFailsTheConstructionAndLeavesNothingBehind) {
    factory_.failDevices = 2;  // the first device is made, the second fails
    CMOStatus status;
    // Bring is used and not BringGood because the construction is meant to fail. It still hands
    // back the controller, whose lists are examined below.
    CTestController* c = Bring(status);
    ASSERT_TRUE(status.IsError());
    EXPECT_EQ(Text(status), "Injected device failure");
    EXPECT_TRUE(c->Privileges().empty());
    EXPECT_TRUE(
        Logged("Subsystem \\\\.\\scsi0: : Unable to create a structure to represent this "
               "controller due to the following error : Injected device failure"));
    // The device made before the failure is in the list, and goes with the controller (the leak
    // checker sees any object left behind).
    EXPECT_EQ(c->Devices().size(), 1u);
}

TEST_F(AgentControllerTest, AnUpdatePublishesNothingBeforeTheServerExists) {
    CTestController* c = BringGood();
    ASSERT_NE(c, nullptr);
    std::string error;
    ASSERT_TRUE(board_->SetDevicePresent(0, 1, 0, false, error)) << error;
    CMOStatus status;
    // Updates were never enabled here, so the call has to succeed and do nothing: the pulled disk
    // stays among the 7 devices and published stays empty.
    c->ControllerUpdate(status, false, true);
    EXPECT_TRUE(status.IsOk()) << Text(status);
    EXPECT_TRUE(c->published.empty());
    EXPECT_EQ(c->Devices().size(), 7u) << "nothing is reconciled either";
}

TEST_F(AgentControllerTest, APulledDeviceIsDroppedAndPublishedAsARecordChangeThenComesBack) {
    CTestController* c = BringGood();
    ASSERT_NE(c, nullptr);
    c->EnableUpdates();
    std::string error;
    ASSERT_TRUE(board_->SetDevicePresent(0, 1, 0, false, error)) << error;
    CMOStatus status;
    c->ControllerUpdate(status, false, true);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    EXPECT_EQ(c->FindPhysicalDevice(0, 1, 0, status), nullptr);
    // Of the 7 devices at the start one is gone. The count also shows that the update dropped no
    // neighbour of the pulled disk.
    EXPECT_EQ(c->Devices().size(), 6u);
    ASSERT_EQ(c->published.size(), 1u);
    EXPECT_TRUE(c->recordChangedAtPublish.back());
    for (CMOObject* child : c->published.back()) {
        EXPECT_TRUE(child->IsValid()) << "a child that went is never published";
    }

    ASSERT_TRUE(board_->SetDevicePresent(0, 1, 0, true, error)) << error;
    c->ControllerUpdate(status, false, true);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    CMOPhyDevice* back = c->FindPhysicalDevice(0, 1, 0, status);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(c->published.size(), 2u);
    const std::vector<CMOObject*>& last = c->published.back();
    // The device that came back has to be in the second publication itself. Finding it in the
    // controller's list alone would not show that clients are told of it.
    EXPECT_NE(std::find(last.begin(), last.end(), back), last.end());
}

// The update compares the board as it is now with the children it has, so an absence that began
// and ended between two updates leaves no trace. Pointers held to the device stay good.
TEST_F(AgentControllerTest, ADevicePulledAndPutBackBetweenTwoUpdatesKeepsItsObject) {
    CTestController* c = BringGood();
    ASSERT_NE(c, nullptr);
    c->EnableUpdates();
    CMOStatus status;
    CMOPhyDevice* before = c->FindPhysicalDevice(0, 1, 0, status);
    ASSERT_NE(before, nullptr);
    std::string error;
    ASSERT_TRUE(board_->SetDevicePresent(0, 1, 0, false, error)) << error;
    ASSERT_TRUE(board_->SetDevicePresent(0, 1, 0, true, error)) << error;
    c->ControllerUpdate(status, false, true);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    // Comparing the pointers tells a kept object from one that was dropped and built again at the
    // same address 0:1, which a look at the fields could not.
    EXPECT_EQ(c->FindPhysicalDevice(0, 1, 0, status), before);
    EXPECT_TRUE(before->IsValid());
}

TEST_F(AgentControllerTest, RefreshWithModeOnePublishesEveryChildOnceInRecordOrder) {
    CTestController* c = BringGood();
    ASSERT_NE(c, nullptr);
    c->EnableUpdates();
    CMOStatus status;
    c->Refresh(1, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    ASSERT_EQ(c->published.size(), 1u);
    // The expected order is boards first, then devices. The default board has no virtual disks and
    // no drive groups, so these two lists make up the whole publication.
    std::vector<CMOObject*> expected;
    for (CMOObject* board : c->Boards()) {
        expected.push_back(board);
    }
    for (CMOObject* device : c->Devices()) {
        expected.push_back(device);
    }
    EXPECT_EQ(c->published[0], expected);
    EXPECT_FALSE(c->IsSessionSave());

    // Mode 0 with nothing changed publishes nothing.
    c->Refresh(0, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    EXPECT_EQ(c->published.size(), 1u);
}

TEST_F(AgentControllerTest, AFailedDeviceBuildInAnUpdateIsMadeGoodByTheNextOne) {
    CTestController* c = BringGood();
    ASSERT_NE(c, nullptr);
    c->EnableUpdates();
    std::string error;
    // The device is first taken away and its object dropped by an update. Without that the
    // controller would still have the object when the device returns, and the update below would
    // have nothing to build.
    ASSERT_TRUE(board_->SetDevicePresent(1, 0, 0, false, error)) << error;
    CMOStatus status;
    c->ControllerUpdate(status, false, true);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    ASSERT_TRUE(board_->SetDevicePresent(1, 0, 0, true, error)) << error;

    // The count names the build that fails: 1 is the next one, which is the device at 1:0 coming
    // back.
    factory_.failDevices = 1;
    c->ControllerUpdate(status, false, true);
    EXPECT_EQ(Text(status), "Injected device failure");
    EXPECT_EQ(c->FindPhysicalDevice(1, 0, 0, status), nullptr);
    // The injected error has been checked. It is cleared so that the checks further down see just
    // what the later update reports.
    status.Clear();
    // The failed update gave back the lock it took.
    ReleaseLock();
    // Another thread gets it (the event poller may hold it for a moment meanwhile).
    EXPECT_TRUE(std::async(std::launch::async, [c] {
                    const auto deadline =
                        std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    // The attempts end after 60 seconds, so a lock that was never given back makes
                    // the test fail instead of hang.
                    while (std::chrono::steady_clock::now() < deadline) {
                        if (c->TryLock()) {
                            c->Unlock();
                            return true;
                        }
                        std::this_thread::yield();
                    }
                    return false;
                }).get());
    // The test thread takes the lock again before it updates the controller, as it held it for the
    // earlier updates.
    held_.emplace(*c);

    c->ControllerUpdate(status, false, true);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    EXPECT_NE(c->FindPhysicalDevice(1, 0, 0, status), nullptr);
}

TEST_F(AgentControllerTest, CommandsOnAPulledDeviceSeeItGoneAndNeverReadFreedMemory) {
    CTestController* c = BringGood();
    ASSERT_NE(c, nullptr);
    c->EnableUpdates();
    // The request thread below takes the controller's lock for itself and could never get it while
    // the fixture held it.
    ReleaseLock();
    std::atomic<bool> stop{false};
    std::atomic<int> served{0};
    std::atomic<int> gone{0};
    // A request thread: finds the device and keeps a count on it, then works on it under the
    // controller's lock, as a server handler does.
    std::thread requests([&] {
        while (!stop.load()) {
            // Declared outside the inner block so that the count outlives the first hold of the
            // lock. It keeps the object's memory in place when an update drops the device in
            // between.
            CMORef<CMOPhyDevice> held;
            {
                // The lock is let go between finding the device and using it. That gap is the
                // point of the test: an update can run there and retire the device.
                ControllerLockGuard hold(*c);
                CMOStatus status;
                held = CMORef<CMOPhyDevice>::Share(c->FindPhysicalDevice(0, 2, 0, status));
            }
            if (!held) {
                continue;
            }
            ControllerLockGuard hold(*c);
            CMOStatus status;
            // Holding a count keeps the memory but not the device, so validity is asked again
            // under the second hold. No update can change the answer before the two getters below
            // have run.
            if (!held->IsValid()) {
                ++gone;
                continue;
            }
            held->GetState(status);
            held->GetVendorId(status);
            ++served;
        }
    });
    std::string error;
    bool servedEveryTime = true;
    for (int round = 0; round < 10; ++round) {
        // Even rounds pull the device and odd ones insert it. Round 0 pulls it and round 9 inserts
        // it, so it is there at the end.
        const bool present = round % 2 == 1;
        // EXPECT and not ASSERT while the thread runs: a fatal failure would return from the test,
        // and destroying a std::thread that has not been joined ends the process.
        EXPECT_TRUE(board_->SetDevicePresent(0, 2, 0, present, error)) << error;
        // Read before the update, so that a serving which follows directly after it counts for
        // this round.
        const int before = served.load();
        CMOStatus status;
        c->ControllerUpdate(status, false, true);
        EXPECT_TRUE(status.IsOk()) << Text(status);
        // On a loaded machine the request thread may not get a turn by itself: while the device
        // is there, the next round waits until it has been served at least once more.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (present && served.load() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Rounds without the device pass by definition. A round with it that ran into the 60
        // seconds turns the flag false for good, and the check follows after the join.
        servedEveryTime = servedEveryTime && (!present || served.load() > before);
    }
    // The flag has to be set before the join, since the request thread loops until it sees it.
    stop = true;
    requests.join();
    CMOStatus status;
    EXPECT_NE(c->FindPhysicalDevice(0, 2, 0, status), nullptr) << "inserted again at the end";
    EXPECT_TRUE(servedEveryTime) << "the device was worked on while it was there";
}

TEST_F(AgentControllerTest, TheAgentsDiscoveryBringsEachBoardUpIntoAnAgentController) {
    // The agent finds this board by itself during its construction, so the board has to be
    // attached before the agent is made. No controller is brought up through the fixture here.
    AttachBoard(DefaultBoardModel());
    AgentServiceSettings services = WithBoards(backend_);
    services.controllerFactory = PlainControllerFactory(std::make_shared<CAgentObjectFactory>());
    CMOStatus status;
    CMOAgentImpl agent(AgentLogMode::kSink, 0, nullptr, status, std::move(services));
    ASSERT_TRUE(status.IsOk()) << Text(status);
    const std::vector<CMOController*> controllers = agent.GetControllerList();
    ASSERT_EQ(controllers.size(), 1u);
    // The list hands out the base type. The cast shows that the factory in the settings was used
    // and made an agent controller.
    auto* controller = dynamic_cast<CMOAgentController*>(controllers[0]);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetName(status), "\\\\.\\scsi0:");
    EXPECT_TRUE(Logged("Found 1 supported controller(s)."));
}

}  // namespace
}  // namespace agent_controller_test
