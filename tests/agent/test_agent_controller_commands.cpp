/*
 * Checks how the controller reports voltage conditions found at start-up and how it accepts,
 * refuses or answers commands. The voltage test rebuilds the board and the controller for each
 * reading and compares warnings, state and events. The command tests share a controller that is up
 * but not locked; those that change the configuration call Lock, which takes the configuration
 * lock and names the same requester. A configuration command goes through the checks of requester
 * and lock, then those of the request as a whole, then each request by itself, and
 * IsStructureChanged shows whether it got that far.
 */
#include <gtest/gtest.h>

#include "agent/AgentPhyDevice.h"
#include "framework/MORef.h"
#include "hardware/ControllerHardware.h"
#include "model/ConfigUtilityRecords.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"
#include "tests/agent/AgentControllerFixture.h"

namespace agent_controller_test {
namespace {

constexpr char kHigh[] = "The controller has detected a high controller input voltage condition";
constexpr char kLow[] = "The controller has detected a low controller input voltage condition";

TEST_F(AgentControllerTest, AnInputVoltageOutOfRangeAtStartUpPutsTheControllerInWarning) {
    struct Case {
        uint16_t code;
        const char* text;  // none: no condition
    };
    // 0x14 and 0x15 lie next to each other on the two sides of the upper limit: the first gives no
    // condition and the second a high one. 0x07 gives the low one.
    for (const Case& c : {Case{0x15, kHigh}, Case{0x07, kLow}, Case{0x14, nullptr}}) {
        SCOPED_TRACE(c.code);
        // The lock belongs to the controller, so it is let go before the controller is destroyed.
        // The next BringGood starts afresh on the new board.
        ReleaseLock();
        controller_.reset();
        // Events stay with the agent when the controller goes. Without this the count of 1 below
        // would include those of the case before.
        agent_->ClearEvents();
        BoardModel model = DefaultBoardModel();
        model.pages.battery = c.code;
        AttachBoard(std::move(model));
        CTestController* controller = BringGood();
        ASSERT_NE(controller, nullptr);
        CMOStatus status;
        const std::vector<std::string> warnings = controller->GetWarningList(status);
        const std::vector<ControllerEvent> events = agent_->Events();
        if (c.text == nullptr) {
            EXPECT_TRUE(warnings.empty());
            EXPECT_TRUE(events.empty());
            // State 0 goes with an empty warning list, and state 3 with the warning in the other
            // two cases.
            EXPECT_EQ(controller->GetState(status), 0u);
            continue;
        }
        EXPECT_EQ(warnings, std::vector<std::string>{c.text});
        EXPECT_EQ(controller->GetState(status), 3u) << "the board follows the warning";
        EXPECT_TRUE(Logged(
            std::string("Subsystem \\\\.\\scsi0: : Qolm Warning - Controller Event : ") + c.text));
        // The agent gets one general event for the start-up. Which voltage it was stands in the
        // warning list and in the log.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text,
                  "During initialization of the software for this controller, one or more events "
                  "were detected that place the controller in the Warning State");
        EXPECT_EQ(events[0].subsystemName, "\\\\.\\scsi0:");
        EXPECT_EQ(events[0].warningFlag, 1u);
        EXPECT_EQ(events[0].type, 0u);
        EXPECT_EQ(events[0].severity, 3u);
        EXPECT_EQ(events[0].state, 1u);
    }
}

TEST_F(AgentControllerTest, ABatteryThatCannotBeReadCostsNoUpdate) {
    CTestController* c = BringGood();
    ASSERT_NE(c, nullptr);
    CMOStatus status;
    ASSERT_TRUE(c->IsBatteryPresent(status));
    c->EnableUpdates();
    c->ControllerUpdate(status, false, false);
    EXPECT_TRUE(status.IsOk()) << Text(status);
}

// The controller's commands up to the hardware, with the requester and lock as a server sets
// them.
class ControllerCommands : public AgentControllerTest {
  protected:
    void SetUp() override {
        AgentControllerTest::SetUp();
        c_ = BringGood();
        ASSERT_NE(c_, nullptr);
    }
    // Kept out of SetUp because the first test needs a controller that nobody has locked and that
    // has no requester yet.
    void Lock() {
        CMOStatus status;
        ASSERT_EQ(c_->AcquireConfigLock("hostA", "user@A", status), 1u);
        c_->SetRequester("hostA", "user@A");
    }

    CTestController* c_ = nullptr;
};

TEST_F(ControllerCommands, ChangesToTheConfigurationNeedTheRequesterToHoldTheLock) {
    CMOStatus status;
    // The three refusals come in a fixed order. With no requester the text is about the client,
    // although the lock is missing too.
    c_->CreateConfiguration({Request(1, {{0, 0}, {0, 1}})}, status);
    EXPECT_EQ(Text(status),
              "Identification of requesting client has not been made.  Operation requires the "
              "requesting client to be present in the server's authentication database.");
    status.Clear();
    c_->SetRequester("hostA", "user@A");
    c_->ClearConfiguration(status);
    EXPECT_EQ(Text(status),
              "Operation requires a configuration lock.  Configuration lock currently does not "
              "exist");
    status.Clear();
    // Another host takes the lock while the requester is still hostA from above, so the refusal
    // names the holder, hostB.
    ASSERT_EQ(c_->AcquireConfigLock("hostB", "user@B", status), 1u);
    // The list is empty, and the call is refused all the same: the lock is checked whether or not
    // there is anything to delete.
    c_->DeleteVirtualDisks({}, status);
    EXPECT_EQ(Text(status), "Configuration is currently locked by System = hostB , User = user@B");
    status.Clear();
    // The alarm takes no lock.
    c_->SilenceAlarm(status);
    // Only the refusal for the lock is ruled out. Whether the board can silence its alarm is left
    // open here.
    EXPECT_NE(Text(status), "Configuration is currently locked by System = hostB , User = user@B");
    EXPECT_FALSE(c_->IsStructureChanged()) << "a refused command changes nothing";
}

TEST_F(ControllerCommands, CreationIsRefusedWholeBeforeAnyDeviceIsUsed) {
    Lock();
    CMOStatus status;
    // RAID 0+1 over three stripes needs three free logical units; the board has 32.
    VirtualDiskRequest tooMany = Request(0x101, {{0, 0}, {0, 1}});
    // 0xFFFFFFFF and the 2 of the other request add up to 1 in 32 bits, which would pass for less
    // than the 32 units there are. The sum has to be made in a wider type.
    tooMany.stripeCount = 0xFFFFFFFF;  // a sum that would wrap in 32 bits
    VirtualDiskRequest other = Request(0, {{1, 0}, {1, 1}});
    other.stripeCount = 2;
    c_->CreateConfiguration({tooMany, other}, status);
    EXPECT_EQ(Text(status), "Insufficient logical arrays are available to process the request");
    status.Clear();

    // A device of another controller counts as gone.
    CFailingFactory otherFactory;
    VirtualDiskRequest foreign = Request(1, {{0, 0}});
    // The device is made by another factory with the address 0:1, which the controller's own list
    // has as well. The refusal therefore shows that the object itself is looked up and not just
    // its address.
    CMORef<CMOAgentPhyDevice> stranger = CMORef<CMOAgentPhyDevice>::Adopt(
        otherFactory.MakePhysicalDevice(*c_, c_->GetHardware(), 0, 1, 0, status));
    ASSERT_TRUE(status.IsOk());
    foreign.devices.push_back(stranger.Get());
    c_->CreateConfiguration({foreign}, status);
    EXPECT_EQ(Text(status),
              "Creation error for RAID 1 specified - Physical device object is no longer valid");
    EXPECT_FALSE(c_->IsStructureChanged());
    stranger->Retire();
}

TEST_F(ControllerCommands, EachRequestThatFailsAddsItsReasonToOneText) {
    Lock();
    CMOStatus status;
    VirtualDiskRequest badStripe = Request(5, {{0, 0}, {0, 1}, {0, 2}});
    // 3 * 65536 is 196608 bytes, which is not a power of two. The device list and the level are
    // those of a good request, so the stripe size is all there is to refuse.
    badStripe.stripeSizeBytes = 3 * 65536;
    VirtualDiskRequest badRead = Request(0, {{1, 0}, {1, 1}});
    // This board's read policies are 4 and 5, so 9 is refused.
    badRead.readPolicy = 9;
    const ResultPairList results = c_->CreateConfiguration(
        {Request(5, {{0, 0}, {0, 1}, {0, 2}}, 3), badStripe, badRead}, status);
    EXPECT_EQ(Text(status),
              "Creation error for RAID 5 specified - Unsupported write policy specified, "
              "Creation error for RAID 5 specified - Unsupported stripe size specified, "
              "Creation error for RAID 0 specified - Unsupported read policy specified");
    // Nothing was made, yet the structure counts as changed. Once the requests are taken one by
    // one the mark is set whatever becomes of them, unlike in the two tests above, where the
    // command was refused as a whole.
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(c_->IsStructureChanged());
}

TEST_F(ControllerCommands, UnsupportedOperationsAnswerTheirTexts) {
    CMOStatus status;
    EXPECT_EQ(c_->GetNextVirtualDiskName(status), "");
    EXPECT_EQ(Text(status), "Operation not supported for this controller");
    // A second status keeps the error of the call above out of the text and category checked here.
    CMOStatus async;
    c_->AsyncUpdates(async);
    EXPECT_EQ(Text(async), "This Function is currently not implemented");
    EXPECT_EQ(async.GetCategory(), 4u);
}

TEST_F(ControllerCommands, TheSummaryListsTheControllerItsChannelsAndDevices) {
    ControllerSummary summary;
    CMOStatus status;
    // Bringing the controller up may have left texts of its own. They are taken away first, so
    // that the list below holds what GetSummary armed and nothing else.
    c_->TakeArmedTexts();
    c_->GetSummary(summary, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    // The text is set ready for the case of a timeout and does not report one: the status is good
    // and the summary is filled in.
    EXPECT_EQ(c_->TakeArmedTexts(),
              std::vector<std::string>{"600 An attempt to obtain the summary information of "
                                       "this controller has timed out. Controller was reset"});
    EXPECT_EQ(summary.controllerName, "\\\\.\\scsi0:");
    EXPECT_EQ(summary.boardModel, "Tarvo");
    EXPECT_EQ(summary.channels.size(), 4u);
    EXPECT_EQ(summary.physicalDevices.size(), 7u);
    EXPECT_EQ(summary.cacheSize, 64u) << "megabytes";
    EXPECT_TRUE(summary.virtualDisks.empty());
}

}  // namespace
}  // namespace agent_controller_test
