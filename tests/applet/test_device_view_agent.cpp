// The storage window's device view against the tests' fake agent: the bays of the served
// controller, a device command sent on Yes and its change coming back as an update, and a
// device that an update drops while its confirmation box is open.

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include "applet/CommandIds.h"
#include "applet/MainFrame.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "applet/StringIds.h"
#include "applet/gui/StringTable.h"
#include "devview/RackmapIds.h"
#include "framework/MOMutex.h"
#include "framework/MOSocketObjectManager.h"
#include "model/MOSocketAgentProxy.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/DeviceViewFixture.h"
#include "tests/model/FakeAgentProcess.h"

namespace {

using P = CPhysicalViewCtrl;

// Runs `onShow` before each box, then answers Yes.
class ActingBoxes : public gui::RecordingMessageBoxService {
  public:
    // Lets a test change the world while a box counts as open; it runs for one box only.
    std::function<void()> onShow;
    int Show(const gui::MessageBoxRequest& request) override {
        if (onShow) {
            // The member is emptied before the call, so neither a box opened by the callback nor a
            // later one runs it again.
            std::exchange(onShow, nullptr)();
        }
        // The base class records the request for the tests' checks; its own answer is dropped in
        // favour of Yes.
        RecordingMessageBoxService::Show(request);
        return gui::IDYES;
    }
};

class DeviceViewOnAgent : public testing::Test {
  protected:
    void SetUp() override {
        // The mode is static and outlives the test, so TearDown puts view-only back for whatever
        // runs next.
        CQUORINView::SetSecurityMode(CQUORINView::kMakeChanges);
        // The options are read here, which is why a derived fixture must set them in its
        // constructor: that runs before SetUp.
        agent = std::make_unique<FakeAgentProcess>(agentOptions);
        document = std::make_unique<CQUORINDoc>(std::make_unique<FixedResolver>());
        document->SetupCommunications(0, "hostA", {}, "hostA", {}, {}, 0, 0, 0, 0);
        ConnectionSettings settings;
        settings.connector = &connector;
        settings.port = agent->Port();
        settings.passwordPrompt = &prompt;
        frame = new CMainFrame(document.get(), settings);
        frame->SetHostInfo(document->GetHostName(), document->GetHostAddress(),
                           document->GetControllerName(), document->GetSystemLabel());
        // The device view goes in before the connect hint, so that it is already there when the
        // connection is made.
        devices = InstallDeviceView(frame->GetView());
        frame->GetView()->OnUpdate(CQUORINDoc::kHintConnect);
        ASSERT_NE(frame->GetConnection(), nullptr);
    }
    void TearDown() override {
        // QPointer does not own the frame, so it is deleted by hand, and while the agent still
        // runs. The connector, prompt and document it was given are members and outlive it.
        delete frame.data();
        agent.reset();
        CQUORINView::SetSecurityMode(CQUORINView::kViewOnly);
    }
    // Feeds a left click in as the control would report it. The component is fixed at 0x10000,
    // whatever the bay shows, so use it for bays that hold a device.
    void Click(std::int32_t item) {
        std::vector<component::CVariant> args = {
            component::CVariant::I4(item), component::CVariant::I4(0x10000),
            component::CVariant::I4(0),    component::CVariant::I4(1),
            component::CVariant::I4(1),    component::CVariant::I2(0)};
        devices->OnControlEvent(rackmap::EVENT_LMOUSEBUTTON, args);
    }
    // Tests compare the number of these log lines before and after an action to learn whether a
    // command went out.
    std::vector<std::string> Commands() { return agent->LogLines("cmd "); }

    std::vector<std::string> agentOptions{"--records"};
    RegisteredControl registered;
    // Declared before the connector, which keeps hold of it: members are built in this order and
    // destroyed in reverse.
    CMOSocketObjectManager manager;
    LoopbackConnector connector{manager};
    ScriptedPrompt prompt;
    ActingBoxes boxes;
    std::unique_ptr<CQUORINDoc> document;
    QPointer<CMainFrame> frame;
    std::unique_ptr<FakeAgentProcess> agent;
    CPhysicalViewCtrl* devices = nullptr;
};

// The agent lets a receiver go that leaves a delivery unanswered for 300 ms.
class DeviceViewOnImpatientAgent : public DeviceViewOnAgent {
  protected:
    DeviceViewOnImpatientAgent() {
        agentOptions = {"--records", "--delivery-timeout", "300", "--refuse-second-updater"};
    }
};

}  // namespace

TEST_F(DeviceViewOnAgent, FailingADiskSendsTheCommandAndTheUpdateTurnsItsBayRed) {
    EXPECT_EQ(devices->GetItemStatus(P::ItemId(0, 0)), 0x10000);  // good
    EXPECT_EQ(devices->GetItemStatus(P::ItemId(0, 2)), 0x10003);  // available
    EXPECT_EQ(devices->StatusText(P::ItemId(0, 2)),
              "Name:DISK(0,2,0)  State:Available  Capacity:35.000 GB  VendorID:VENDOR1 ProdID:  "
              "FWRev:");
    Click(P::ItemId(0, 1));
    EXPECT_EQ(frame->GetView()->GetFocusPane(), CQUORINView::kFocusDevice);
    // Commands may have been logged while connecting, so only the growth from here counts.
    const std::size_t before = Commands().size();
    // The box is answered Yes inside this call, so the command has been logged by the time it
    // returns.
    EXPECT_TRUE(devices->RunCommand(P::kMenuMakeFailed));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(
        boxes.shown[0].text.startsWith("The selected device is a member of one or more "
                                       "redundant virtual disks."));
    const std::vector<std::string> sent = Commands();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_TRUE(sent.back().starts_with("cmd 301 ")) << sent.back();
    EXPECT_NE(sent.back().find("tgt1lun0 1 token"), std::string::npos) << sent.back();

    // The command alone does not change the bay. The test has the agent put device 1 into state 1,
    // and the update that follows turns the component into 0x10002.
    ASSERT_TRUE(agent->Command("device-state 1 1"));
    EXPECT_TRUE(WaitFor([&] { return devices->GetItemStatus(P::ItemId(0, 1)) == 0x10002; }));
    // The redraw after an update must mark the remembered device again.
    EXPECT_EQ(devices->GetItemState(P::ItemId(0, 1)), 1) << "still the selected device";
}

TEST_F(DeviceViewOnAgent, ADeviceDroppedWhileItsBoxIsOpenIsNoLongerValid) {
    Click(P::ItemId(0, 3));
    // This reference keeps the object alive after the model drops it, so that IsValid can still be
    // asked.
    CMORef<CMOPhyDevice> watched = devices->FindDevice(P::ItemId(0, 3));
    ASSERT_TRUE(watched);
    boxes.onShow = [&] {
        ASSERT_TRUE(agent->Command("drop-device 3"));
        // Waiting here holds the first box open until the drop has reached the model; the command
        // then resumes with a device that has become invalid.
        EXPECT_TRUE(WaitFor([&] { return !watched->IsValid(); }));
    };
    const std::size_t before = Commands().size();
    devices->RunCommand(P::kMenuMakeAvailable);
    // The first box is the confirmation and the second the complaint. Despite the Yes, the device
    // has to be checked again before anything is sent.
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(boxes.shown[1].text, "Physical Device Object is no longer valid");
    EXPECT_EQ(Commands().size(), before) << "nothing was sent";
    watched.Reset();
    // The bay that the device left shows its default again after the refresh.
    EXPECT_TRUE(WaitFor([&] { return devices->GetItemStatus(P::ItemId(0, 3)) == 0x10001; }));
}

TEST_F(DeviceViewOnImpatientAgent,
       AModalDialogOpenLongerThanTheDeliveryTimeOutLeavesTheWindowCurrent) {
    const CMORef<CMOPhyDevice> device = devices->FindDevice(P::ItemId(0, 1));
    ASSERT_TRUE(device);
    QDialog dialog(frame);
    dialog.setModal(true);
    // exec blocks, so the work is queued first and runs from the dialog's own event loop.
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_TRUE(agent->Command("device-state 1 1"));
        QElapsedTimer open;
        open.start();
        // Open for three delivery time-outs and until the change has reached the model.
        EXPECT_TRUE(WaitFor([&] {
            CMOStatus status;
            // Both conditions are needed: 900 ms is three times the 300 ms time-out, and the state
            // shows that the delivery got through while the dialog was open.
            return open.elapsed() > 900 && device->GetState(status) == 1;
        }));
        // Ends the exec call below.
        dialog.accept();
    });
    dialog.exec();
    EXPECT_TRUE(WaitFor([&] { return devices->GetItemStatus(P::ItemId(0, 1)) == 0x10002; }));
    EXPECT_TRUE(agent->LogLines("receiver gone").empty());
    // One registration, the one made on connecting, shows that the receiver was never dropped and
    // replaced.
    EXPECT_EQ(agent->LogLines("AgentRegisterUpdater").size(), 1u);
    // Still delivered to: the next change shows too.
    ASSERT_TRUE(agent->Command("device-state 2 1"));
    EXPECT_TRUE(WaitFor([&] { return devices->GetItemStatus(P::ItemId(0, 2)) == 0x10002; }));
}

TEST_F(DeviceViewOnImpatientAgent, UpdatesThatStopAreShownAndRefreshAsksForThemAgain) {
    CMOSocketAgentProxy* proxy = frame->GetConnection()->GetAgent();
    ASSERT_NE(proxy, nullptr);
    {
        // A delivery left unanswered past the agent's time-out: it lets the receiver go, and
        // refuses the registration that follows.
        CMOMutexLock stall(proxy->GetLock());
        ASSERT_TRUE(agent->Command("device-state 1 1"));
        ASSERT_TRUE(WaitFor([&] { return !agent->LogLines("receiver gone").empty(); }));
    }
    const QString stopped = gui::LoadString(IDS_UPDATES_STOPPED);
    // An empty string would let a blank status bar pass for the notice.
    ASSERT_FALSE(stopped.isEmpty());
    ASSERT_TRUE(WaitFor([&] { return frame->MessageText() == stopped; }));
    // The first registration came from connecting; the second is the one that the agent refuses.
    EXPECT_EQ(agent->LogLines("AgentRegisterUpdater").size(), 2u);

    // Refresh registers again; updates flow and the status bar says so no more.
    frame->Commands().Execute(ID_VIEW_REFRESH);
    EXPECT_FALSE(proxy->UpdatesStopped());
    EXPECT_EQ(agent->LogLines("AgentRegisterUpdater").size(), 3u);
    EXPECT_TRUE(WaitFor([&] { return frame->MessageText() != stopped; }));
    ASSERT_TRUE(agent->Command("device-state 2 1"));
    EXPECT_TRUE(WaitFor([&] { return devices->GetItemStatus(P::ItemId(0, 2)) == 0x10002; }));
}
