// The client controller layer on its own: asynchronous updates, the agent's flags and texts,
// its type answers and the commands only the proxy sends.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "tests/model/ClientFixture.h"
#include "tests/model/StorageFixture.h"

namespace {

// The error text a call to AsyncUpdates leaves when an abort ends it. It tells an aborted call
// from one that returned because of an update.
constexpr char kAborted[] = "AsyncUpdates function aborted by AbortAsyncUpdates";

// Each test gets a fresh controller, so signals, queued texts and the abort state do not carry
// over from one test to the next.
class ClientControllerTest : public ::testing::Test {
  protected:
    TestControllerProxy controller{nullptr, CMOObjectReference()};
};

TEST_F(ClientControllerTest, UpdatesArrivingWhileTheListenerIsBusyAreReportedOnce) {
    CMOStatus status;
    // Both signals come before anyone listens, and the single AsyncUpdates call below takes them
    // together.
    controller.SignalAsyncUpdate(CMOClientController::kWakeUpdate, status);
    controller.SignalAsyncUpdate(CMOClientController::kWakeUpdate, status);
    controller.AsyncUpdates(status);  // returns at once
    ASSERT_TRUE(status.IsOk());

    // The next call waits: only the abort below ends it.
    TestListener listener(controller);
    ASSERT_TRUE(WaitUntil([&] { return listener.started.load(); }));
    listener.Stop();
    // Had the second signal been kept as an update of its own, the listener would have counted a
    // wake before the abort.
    EXPECT_EQ(listener.wakes, 0);
    EXPECT_EQ(listener.lastError, kAborted);
}

TEST_F(ClientControllerTest, AnAbortHoldsUntilClearedAndKeepsTheUpdateThatCameMeanwhile) {
    CMOStatus status;
    // The last argument 0 sets the abort and 1 clears it. It is set here before any call waits, so
    // it has to be remembered as a state.
    controller.AbortAsyncUpdates(status, 0);
    controller.SignalAsyncUpdate(CMOClientController::kWakeUpdate, status);
    // The second pass shows that the first aborted call does not use the abort up. Each pass has
    // its own status, so the error checked is from that call.
    for (int i = 0; i < 2; ++i) {
        CMOStatus call;
        controller.AsyncUpdates(call);
        EXPECT_EQ(ErrorText(call), kAborted);
        EXPECT_EQ(call.GetCategory(), MOCategory::kManagedObject);
    }
    controller.AbortAsyncUpdates(status, 1);
    // This returns without error because the update signalled during the abort is still waiting.
    // Had it been lost, the call would block and the test would hang.
    controller.AsyncUpdates(status);
    EXPECT_TRUE(status.IsOk());
}

TEST_F(ClientControllerTest, TheAgentsShutdownWakesAWaitingListenerWithoutError) {
    TestListener listener(controller);
    ASSERT_TRUE(WaitUntil([&] { return listener.started.load(); }));
    CMOStatus status;
    EXPECT_FALSE(controller.IsAgentShuttingDown(status));
    controller.SetAgentShuttingDown();
    // No update is signalled here, so setting the shutdown flag must itself wake the listener.
    ASSERT_TRUE(WaitUntil([&] { return listener.wakes == 1; }));
    EXPECT_TRUE(controller.IsAgentShuttingDown(status));
    listener.Stop();
    // Still 1 after Stop: the shutdown is reported once, and the abort that ends the listener is
    // not counted as a wake.
    EXPECT_EQ(listener.wakes, 1);
}

TEST_F(ClientControllerTest, TextsFromTheAgentAreKeptOnlyWhileEnabled) {
    CMOStatus status;
    std::string text;
    // A text queued while texts are disabled is dropped, not held back: once they are enabled, the
    // first text read is "first" and not this one.
    controller.QueueAgentMessage("ignored");
    EXPECT_FALSE(controller.GetNextAgentMessage(text, status));

    controller.SetAgentMessagesEnabled(true);
    controller.QueueAgentMessage("first");
    controller.QueueAgentMessage("second");
    controller.AsyncUpdates(status);  // a waiting text is something to report
    ASSERT_TRUE(status.IsOk());
    ASSERT_TRUE(controller.GetNextAgentMessage(text, status));
    EXPECT_EQ(text, "first");
    ASSERT_TRUE(controller.GetNextAgentMessage(text, status));
    EXPECT_EQ(text, "second");
    EXPECT_FALSE(controller.GetNextAgentMessage(text, status));
}

TEST_F(ClientControllerTest, CastsOnlyToItsOwnTypeAndTheRoot) {
    EXPECT_EQ(controller.CastTo(MOTypeId::kClientController), &controller);
    EXPECT_EQ(controller.CastTo(MOTypeId::kObject), &controller);
    // A caller that asks for kController gets nullptr here and has to check for it before using
    // the result.
    EXPECT_EQ(controller.CastTo(MOTypeId::kController), nullptr);
    EXPECT_EQ(controller.GetTypeId(), MOTypeId::kClientController);
}

TEST_F(ClientControllerTest, CommandsOnlyTheProxySendsAreNotSupported) {
    // Commands that return a value must also give an empty one, such as an empty list, "" or 0, so
    // each entry checks that next to the call.
    const std::vector<std::function<void(CMOStatus&)>> commands = {
        [&](CMOStatus& s) { controller.StartBatteryCalibration(s); },
        [&](CMOStatus& s) { controller.Refresh(1, s); },
        [&](CMOStatus& s) { EXPECT_TRUE(controller.GetWarningList(s).empty()); },
        [&](CMOStatus& s) { EXPECT_EQ(controller.GetNextVirtualDiskName(s), ""); },
        [&](CMOStatus& s) { controller.DeleteVirtualDisks({}, s); },
        [&](CMOStatus& s) { controller.ClearConfiguration(s); },
        [&](CMOStatus& s) { EXPECT_TRUE(controller.CreateConfiguration({}, s).empty()); },
        [&](CMOStatus& s) { EXPECT_EQ(controller.ReservedNamedOperation1("x", s), 0u); },
        [&](CMOStatus& s) { EXPECT_EQ(controller.ReservedNamedOperation2("x", s), 0u); },
    };
    for (const auto& command : commands) {
        // A fresh status for each command, so an error left by the previous one cannot pass for
        // this one's.
        CMOStatus status;
        command(status);
        EXPECT_EQ(status.GetCategory(), MOCategory::kManagedObject);
        EXPECT_EQ(ErrorText(status), "Function not supported by this class");
    }
}

TEST_F(ClientControllerTest, AnUpdateForAControllerThatIsGoneReadsNothing) {
    // Validity has to be checked before the update is fetched: the error is set and recordsRead
    // stays at 0.
    controller.SetValid(false);
    CMOMessage update(CMOObjectReference("CMOSocketUpdaterServer", "m", "i"),
                      CMOObjectReference("CMOSocketControllerServer", "m", "scsi0"),
                      MOMessageKind::UpdaterObjectUpdate);
    CMOStatus status;
    controller.ApplyUpdate(update, status);
    EXPECT_EQ(status.GetCategory(), MOCategory::kObjectInvalid);
    EXPECT_EQ(ErrorText(status), "Object is invalid.");
    EXPECT_EQ(controller.recordsRead, 0);
}

TEST_F(ClientControllerTest, DeletingWithoutAVirtualDiskSaysSo) {
    CMOStatus status;
    // The null pointer is answered with an error text instead of being followed.
    controller.DeleteVirtualDisk(nullptr, status);
    EXPECT_EQ(ErrorText(status), "Virtual disk object was not specified (pointer passed was NULL)");
}

TEST_F(ClientControllerTest, TheLockHeldFlagFollowsTheLastReply) {
    EXPECT_FALSE(controller.IsLockHeld());
    controller.SetLockHeld(true);
    EXPECT_TRUE(controller.IsLockHeld());
}

// A client controller with a typical board's RAID rules and four available devices.
class RuleController : public TestControllerProxy {
  public:
    RuleController() : TestControllerProxy(nullptr, CMOObjectReference()) {
        channelCount_ = 4;
        fields_.maxPhysicalDevices = 60;
        fields_.maxStripeWidthRaid0 = 8;
        fields_.maxStripeWidthRaid1 = 2;
        fields_.maxStripeWidthRaid5 = 8;
        fields_.maxVirtualDisks = 8;
        fields_.maxVirtualDiskSize = 0xFFFFFFFFu;
        fields_.allocationUnit = kAllocationUnitBlocks;
        // Just these three levels have a row. The refusal test counts on level 7 having none, so
        // adding rows can change which error it gets.
        fields_.raidCapabilities = {{kRaid0, 2, 8, 0, 0, 8, 64, 64},
                                    {kRaid1, 2, 2, 1, 0, 0, 0, 0},
                                    {kRaidSingle, 1, 1, 0, 0, 0, 0, 0}};
        // The tests use 9 as a policy that neither list contains.
        fields_.writePolicies = {kWriteBack, kWriteThrough};
        fields_.readPolicies = {kReadCacheEnabled, kReadCacheDisabled};
        for (uint8_t target = 0; target < 4; ++target) {
            auto device = std::make_unique<FakeDevice>(nullptr, this);
            device->fields_.targetId = target;
            device->fields_.state = kDeviceAvailable;
            device->fields_.deviceType = kDeviceTypeDisk;
            device->fields_.configurableCapacity = 8192;
            // The raw pointer is taken before the move on the next line; afterwards device is
            // empty and get() would give null.
            physicalDevices_.push_back(device.get());
            devices_.push_back(std::move(device));
        }
    }

    ResultPairList CreateConfiguration(const std::vector<VirtualDiskRequest>& requests,
                                       CMOStatus&) override {
        // Keeps the request for the tests instead of sending it. The kDiskGood in the returned
        // pair is what CreateVirtualDisk is expected to hand back.
        sent = requests;
        return {{0, kDiskGood}};
    }

    void DeleteVirtualDisks(const LogDriveList& virtualDisks, CMOStatus&) override {
        // Notes the disks to be deleted but leaves virtualDisks_ as it is.
        deleted = virtualDisks;
    }

    // Two of the devices, from `first` on.
    PhyDeviceList Pair(size_t first = 0) const {
        // There is no range check: with four devices, first may be 0 to 2. Pair(2) gives targets 2
        // and 3.
        return {physicalDevices_[first], physicalDevices_[first + 1]};
    }

    // A virtual disk of this controller with that number.
    FakeDisk* AddDisk(uint32_t number) {
        // disks_ owns the disk and virtualDisks_ makes it known to the controller. The returned
        // pointer stays valid when disks_ grows, because the disk itself lives on the heap.
        disks_.push_back(std::make_unique<FakeDisk>(nullptr, this));
        disks_.back()->fields_.number = number;
        virtualDisks_.push_back(disks_.back().get());
        return disks_.back().get();
    }

    std::vector<VirtualDiskRequest> sent;
    LogDriveList deleted;

  private:
    // These owners are destroyed before the base class, whose lists still hold the raw pointers,
    // so a base destructor must not follow them.
    std::vector<std::unique_ptr<FakeDevice>> devices_;
    std::vector<std::unique_ptr<FakeDisk>> disks_;
};

TEST(ClientControllerCreate, EveryRuleThatFailsAnswers8AndSendsNothing) {
    struct Case {
        uint32_t level, writePolicy, stripeBytes, rebuildRate, readPolicy;
        const char* text;
    };
    // Each row is meant to fail on one rule and pass those checked before it. A stripe size of
    // 3000 is refused, while 65536 gets past that check, so the fourth row fails on its read
    // policy 9.
    const Case cases[] = {
        {7, kWriteBack, 0, 0, 0, "Unsupported raid level specified"},
        {kRaid1, 9, 0, 0, 0, "Write Policy specified is not supported by the controller"},
        {kRaid0, kWriteBack, 3000, 0, 0,
         "Stripe Size specified is not supported by the controller"},
        {kRaid0, kWriteBack, 65536, 0, 9,
         "Read Policy specified is not supported by the controller"},
        {kRaid1, kWriteBack, 0, 11, 0, "Rebuild rate specified is not in the acceptable range"},
    };
    for (const Case& c : cases) {
        // A new controller per case, so sent and recordsRead start out empty and show what this
        // call did.
        RuleController controller;
        CMOStatus status;
        // The answer is 8 whichever rule fails; the text in the status tells them apart.
        EXPECT_EQ(
            controller.CreateVirtualDisk(controller.Pair(), c.level, c.writePolicy, c.stripeBytes,
                                         status, 1, 0, c.rebuildRate, c.readPolicy),
            8u)
            << c.text;
        EXPECT_EQ(ErrorText(status), c.text);
        EXPECT_TRUE(controller.sent.empty());
        EXPECT_EQ(controller.recordsRead, 0);
    }
}

TEST(ClientControllerCreate, AnAcceptedDiskReplacesThePendingConfigurationAndIsSentAlone) {
    RuleController controller;
    CMOStatus status;
    // The pending disk takes targets 2 and 3 and the new one 0 and 1, so the two do not compete
    // for a device.
    controller.AddPendingVirtualDisk(controller.Pair(2), kRaid1, kWriteBack, 0, status, 1, 0, 0, 0);
    ASSERT_EQ(controller.GetPendingVirtualDisks(status, 0).size(), 1u) << ErrorText(status);

    EXPECT_EQ(controller.CreateVirtualDisk(controller.Pair(), kRaid1, kWriteThrough, 0, status, 1,
                                           0, 5, kReadCacheEnabled),
              kDiskGood)
        << ErrorText(status);
    // The pending disk is dropped rather than merged, which is why a single request goes out.
    EXPECT_TRUE(controller.GetPendingVirtualDisks(status, 0).empty());
    ASSERT_EQ(controller.sent.size(), 1u);
    const VirtualDiskRequest& request = controller.sent.front();
    EXPECT_EQ(request.level, kRaid1);
    EXPECT_EQ(request.writePolicy, kWriteThrough);
    EXPECT_EQ(request.readPolicy, kReadCacheEnabled);
    EXPECT_EQ(request.rebuildRate, 5u);
    // Two devices in one stripe, 2 * 1 = 2, account for the whole of Pair().
    EXPECT_EQ(request.devicesPerStripe, 2u);
    EXPECT_EQ(request.stripeCount, 1u);
    EXPECT_EQ(request.devices, controller.Pair());
    // The id and valid fields stay 0 in a request for a new disk.
    EXPECT_EQ(request.id, 0u);
    EXPECT_EQ(request.valid, 0u);
}

TEST(ClientControllerCreate, ASingleDeviceSkipsThePolicyAndRateChecks) {
    RuleController controller;
    CMOStatus status;
    const PhyDeviceList one{controller.Pair().front()};
    // The values 9, 3000, 11 and 9 are the ones refused for the other levels above; with one
    // device on kRaidSingle they must pass unchecked.
    EXPECT_EQ(controller.CreateVirtualDisk(one, kRaidSingle, 9, 3000, status, 0, 0, 11, 9),
              kDiskGood)
        << ErrorText(status);
    ASSERT_EQ(controller.sent.size(), 1u);
    EXPECT_EQ(controller.sent.front().devicesPerStripe, 1u);
}

TEST(ClientControllerDelete, OnlyAKnownDiskIsDeletedAndThePendingConfigurationGoesFirst) {
    RuleController controller;
    FakeDisk* known = controller.AddDisk(3);
    // The stranger is built with this same controller but is not in virtualDisks_, so naming the
    // controller as its owner is not enough to be known.
    FakeDisk stranger(nullptr, &controller);
    stranger.fields_.number = 4;
    CMOStatus status;
    controller.DeleteVirtualDisk(&stranger, status);
    EXPECT_EQ(ErrorText(status), "Virtual disk Object specified is not known by this controller");
    EXPECT_TRUE(controller.deleted.empty());

    // Clears the refusal, which would otherwise still be in the status when the successful delete
    // is checked.
    status.Clear();
    controller.AddPendingVirtualDisk(controller.Pair(), kRaid1, kWriteBack, 0, status, 1, 0, 0, 0);
    ASSERT_EQ(controller.GetPendingVirtualDisks(status, 0).size(), 1u) << ErrorText(status);
    // The pending disk must be gone after this call, and the known disk reaches DeleteVirtualDisks
    // as a list of one.
    controller.DeleteVirtualDisk(known, status);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_TRUE(controller.GetPendingVirtualDisks(status, 0).empty());
    EXPECT_EQ(controller.deleted, LogDriveList{known});
}

}  // namespace
