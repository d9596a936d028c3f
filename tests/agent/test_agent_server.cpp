// The agent server inside the test process, with controllers of the test's own, and a client over
// loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "agent/AgentControllerHooks.h"
#include "agent/AgentServerFactory.h"
#include "agent/MOSocketAgentServer.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOWireWriter.h"
#include "tests/agent/AgentServerFixture.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/agent/FakeAgentController.h"
#include "tests/model/StorageFixture.h"
#include "tests/support/TestClock.h"

namespace {

// Checks requests both by what the client gets back, the status fields and the reply's records,
// and by what the server reports of itself: its state, its count of active requests and which
// controllers are busy. In the list tests an object is registered first, a client signs on, and
// ListControllers sends references that the server resolves to those objects. ListedController
// notes the calls made on it and sends the outcome back inside its own record. The controller's
// lock is shared between the test and the server, which is how a test makes a controller busy.
const ErrorFields kOk{};

// A controller as the agent server sees one: it marks whether its record was written with every
// child.
class ListedController : public HookedController {
  public:
    using HookedController::HookedController;

    // The flag records an order of calls: publishing counts only between SetSessionSave and
    // ClearSessionSave. Clearing leaves complete_ alone, so the record may be written before or
    // after the save ends.
    void SetSessionSave() override { saving_ = true; }
    void PublishAllChildren() override { complete_ = saving_; }
    void ClearSessionSave() override { saving_ = false; }

    // The reference and whether the record was complete.
    void WriteTo(CMOWireWriter& writer) override {
        // Calls CMOObject's writer by name, so nothing that HookedController might add gets in.
        // ListControllers reads exactly one string and one number for each record; anything more
        // would shift every read after it.
        CMOObject::WriteTo(writer);
        writer.WriteU32(complete_ ? 1 : 0);
        // Used up by the write, so a second record without a new publishing pass would carry 0.
        complete_ = false;
    }

  private:
    bool saving_ = false;
    bool complete_ = false;
};

// Not a controller, whatever its reference says.
class NotAController : public CMOObject {};

// Asks for the listed controllers; the reply's records as (reference, complete) pairs.
ErrorFields ListControllers(AgentTestClient& client, const std::vector<std::string>& references,
                            std::vector<std::pair<std::string, std::uint32_t>>& records) {
    std::unique_ptr<CMOMessage> request = client.NewRequest(MOMessageKind::AgentGetControllers);
    // The count goes ahead of the strings; the malformed request further down sends this number
    // and nothing after it.
    request->OutStream().WriteU32(static_cast<std::uint32_t>(references.size()));
    for (const std::string& reference : references) {
        request->OutStream().WriteString(reference);
    }
    CMOStatus status;
    std::unique_ptr<CMOMessage> reply = client.Exchange(*request, status);
    if (reply == nullptr) {
        // Without a reply there is no status to report, so the text has to tell this case from an
        // answer.
        return {0, 0, "no reply"};
    }
    // On a refusal the records stay as the caller passed them, which lets the test of the busy
    // controller expect an empty list.
    if (status.IsOk()) {
        const std::uint32_t count = reply->InStream().ReadU32();
        for (std::uint32_t i = 0; i < count; ++i) {
            // Read in a statement of its own: C++ leaves the order of evaluating function
            // arguments open, so with both reads inside the call the number could be taken before
            // the string.
            std::string reference = reply->InStream().ReadString();
            records.emplace_back(reference, reply->InStream().ReadU32());
        }
    }
    return FieldsOf(status);
}

TEST_F(AgentServer, ControllerListSkipsWhatIsNotAControllerOfThisAgent) {
    auto* controller = new ListedController(agent_.get(), "\\\\.\\scsi0:");
    const std::string reference =
        Register(controller, "CMOSocketControllerServer", "\\\\.\\scsi0:");
    // Registered under a controller's class name, so only the object's real type can rule it out.
    const std::string plain =
        Register(new NotAController, "CMOSocketControllerServer", "\\\\.\\scsi1:");
    // The reverse case: the object is a controller, but its reference names a device class.
    const std::string device = Register(new ListedController(agent_.get(), "dev"),
                                        "CMOSocketPhyDeviceServer", "\\\\.\\scsi0:\\chn0tgt0lun0");

    AgentTestClient client(port_);
    ASSERT_EQ(client.OpenSession(21, 12), kOk);
    std::vector<std::pair<std::string, std::uint32_t>> records;
    // Class name, address and instance joined by backslashes, with an address and an instance that
    // belong to nothing registered here.
    const std::string unknown = "CMOSocketControllerServer\\nowhere:1.2.3.4:1\\\\\\.\\scsi9:";
    // The good reference stands third, behind two that are skipped, so skipping must neither fail
    // the request nor end the list: four references in, one record out.
    EXPECT_EQ(ListControllers(client, {unknown, plain, reference, device}, records), kOk);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, reference);
    EXPECT_EQ(records[0].second, 1u) << "written with every child";
}

TEST_F(AgentServer, ControllerListWaitsForABusyController) {
    auto* controller = new ListedController(agent_.get(), "\\\\.\\scsi0:");
    const std::string reference =
        Register(controller, "CMOSocketControllerServer", "\\\\.\\scsi0:");
    AgentTestClient client(port_);
    ASSERT_EQ(client.OpenSession(21, 12), kOk);

    // Taken before the request is sent, so that the server is sure to find the controller held.
    controller->Lock();
    std::vector<std::pair<std::string, std::uint32_t>> records;
    // The exchange needs a thread of its own, because its reply waits for the Unlock further down.
    // The records belong to that thread until get() returns.
    std::future<ErrorFields> listed = std::async(
        std::launch::async, [&] { return ListControllers(client, {reference}, records); });
    // Waits for the request to reach the controller, at most 400 times 10 ms, or 4 seconds;
    // unlocking sooner might let the request through without any wait.
    for (int i = 0; i < 400 && !server_->IsControllerBusy(controller->GetInstanceName()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An EXPECT, so that a failure still goes on to the Unlock. Returning here would leave the
    // lock held while the future's destructor waits for the request to finish.
    EXPECT_TRUE(server_->IsControllerBusy(controller->GetInstanceName()));
    controller->Unlock();

    EXPECT_EQ(listed.get(), kOk);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, reference);
    EXPECT_FALSE(server_->IsControllerBusy(controller->GetInstanceName()));
}

TEST_F(AgentServer, ControllerListGivesUpOnAControllerThatStaysBusy) {
    auto* controller = new ListedController(agent_.get(), "\\\\.\\scsi0:");
    const std::string reference =
        Register(controller, "CMOSocketControllerServer", "\\\\.\\scsi0:");
    AgentTestClient client(port_);
    ASSERT_EQ(client.OpenSession(21, 12), kOk);

    // Held for the whole request: 31 passes, 30 seconds apart in all.
    controller->Lock();
    std::vector<std::pair<std::string, std::uint32_t>> records;
    // Runs on the test's own thread although that thread holds the lock, since the server's pauses
    // go to the test's clock and the refusal comes without an Unlock.
    EXPECT_EQ(ListControllers(client, {reference}, records),
              (ErrorFields{12, 1, "Controller is busy.  Try connecting later"}));
    // 31 passes have 30 gaps between them, so there is no pause after the last one.
    EXPECT_EQ(clock_.Sleeps(), 30);
    controller->Unlock();
    EXPECT_TRUE(records.empty());
    // Giving up must take the busy mark away too, or the controller would look busy for good.
    EXPECT_FALSE(server_->IsControllerBusy(controller->GetInstanceName()));
}

TEST_F(AgentServer, AfterShutdownOnlyUnregisteringIsServed) {
    AgentTestClient client(port_);
    ASSERT_EQ(client.OpenSession(21, 12), kOk);
    CMOStatus status;
    // The client signed on before this, so the requests below travel over a connection that was
    // open when the shutdown came.
    EXPECT_EQ(server_->Shutdown(status, false, false), 0u);
    EXPECT_EQ(server_->GetState(), AgentState::kShutdown);
    EXPECT_EQ(server_->Shutdown(status, false, false), 1u) << "a shutdown happens once";

    std::uint32_t level = 0;
    // The refusal arrives as a proper status on a live connection, and not as "no reply".
    EXPECT_EQ(client.GetAccessLevel(level), (ErrorFields{9, 2, "The agent has been shutdown"}));
    EXPECT_EQ(client.OpenSession(21, 12), (ErrorFields{9, 2, "The agent has been shutdown"}));
    // Unregistering is answered, and the agent then ends the connection.
    EXPECT_EQ(client.Simple(MOMessageKind::AgentUnregisterUpdater), kOk);
    EXPECT_EQ(client.Simple(MOMessageKind::AgentGetAccessLevel).text, "no reply");
    // The refused requests and the one that was served have all been counted out again.
    EXPECT_EQ(server_->GetActiveRequests(), 0u);
}

TEST_F(AgentServer, ConfigurationUtilityMarkerIsASetting) {
    server_->SetConfigurationUtilityMarker("OurOwnUtility");
    AgentTestClient utility(port_, "OurOwnUtility");
    // Uses the message kind for configuration sessions, where the other tests sign on with the
    // ordinary one.
    EXPECT_EQ(utility.OpenSession(4, 4, nullptr, MOMessageKind::AgentOpenConfigSession), kOk);

    // The built-in marker now names an ordinary client.
    AgentTestClient former(port_, CMOSocketObjectManager::kConfigUtilityMarker);
    EXPECT_EQ(former.OpenSession(21, 12), kOk);
    std::uint32_t level = 0;
    EXPECT_EQ(former.GetAccessLevel(level), kOk);
    EXPECT_EQ(level, 2u);
}

TEST_F(AgentServer, MalformedRequestsAreRefused) {
    AgentTestClient client(port_);
    // A revision that is not two numbers.
    std::unique_ptr<CMOMessage> request = client.NewRequest(MOMessageKind::AgentOpenSession);
    request->OutStream().WriteString("21");
    CMOStatus status;
    // A reply must come even to a body that cannot be read, and the connection must outlive it:
    // the same client signs on over it next.
    ASSERT_NE(client.Exchange(*request, status), nullptr);
    EXPECT_EQ(status.GetCategory(), MOCategory::kCommunication);

    // A controller list that announces more references than its body can hold.
    ASSERT_EQ(client.OpenSession(21, 12), kOk);
    request = client.NewRequest(MOMessageKind::AgentGetControllers);
    // Fits in 32 bits, so the number itself reads well; it is the empty rest of the body that
    // contradicts it.
    request->OutStream().WriteU32(4000000000u);
    // The status still holds the first refusal, of the same category, and would satisfy the check
    // below without a new one.
    status.Clear();
    ASSERT_NE(client.Exchange(*request, status), nullptr);
    EXPECT_EQ(status.GetCategory(), MOCategory::kCommunication);
    EXPECT_EQ(server_->GetActiveRequests(), 0u);
}

}  // namespace
