// The storage window's device view against the tests' fake agent: the bays of the served
// controller, a device command sent on Yes and its change coming back as an update, and a
// device that an update drops while its confirmation box is open.

#include <QCoreApplication>
#include <QPointer>

#include "applet/MainFrame.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "devview/RackmapIds.h"
#include "framework/MOSocketObjectManager.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/DeviceViewFixture.h"
#include "tests/model/FakeAgentProcess.h"

namespace {

using P = CPhysicalViewCtrl;

// Runs `onShow` before each box, then answers Yes.
class ActingBoxes : public gui::RecordingMessageBoxService {
  public:
    std::function<void()> onShow;
    int Show(const gui::MessageBoxRequest& request) override {
        if (onShow) {
            std::exchange(onShow, nullptr)();
        }
        RecordingMessageBoxService::Show(request);
        return gui::IDYES;
    }
};

class DeviceViewOnAgent : public testing::Test {
  protected:
    void SetUp() override {
        CQUORINView::SetSecurityMode(CQUORINView::kMakeChanges);
        agent = std::make_unique<FakeAgentProcess>(std::vector<std::string>{"--records"});
        document = std::make_unique<CQUORINDoc>(std::make_unique<FixedResolver>());
        document->SetupCommunications(0, "hostA", {}, "hostA", {}, {}, 0, 0, 0, 0);
        ConnectionSettings settings;
        settings.connector = &connector;
        settings.port = agent->Port();
        settings.passwordPrompt = &prompt;
        frame = new CMainFrame(document.get(), settings);
        frame->SetHostInfo(document->GetHostName(), document->GetHostAddress(),
                           document->GetControllerName(), document->GetSystemLabel());
        devices = InstallDeviceView(frame->GetView());
        frame->GetView()->OnUpdate(CQUORINDoc::kHintConnect);
        ASSERT_NE(frame->GetConnection(), nullptr);
    }
    void TearDown() override {
        delete frame.data();
        agent.reset();
        CQUORINView::SetSecurityMode(CQUORINView::kViewOnly);
    }
    void Click(std::int32_t item) {
        std::vector<component::CVariant> args = {
            component::CVariant::I4(item), component::CVariant::I4(0x10000),
            component::CVariant::I4(0),    component::CVariant::I4(1),
            component::CVariant::I4(1),    component::CVariant::I2(0)};
        devices->OnControlEvent(rackmap::EVENT_LMOUSEBUTTON, args);
    }
    std::vector<std::string> Commands() { return agent->LogLines("cmd "); }

    RegisteredControl registered;
    CMOSocketObjectManager manager;
    LoopbackConnector connector{manager};
    ScriptedPrompt prompt;
    ActingBoxes boxes;
    std::unique_ptr<CQUORINDoc> document;
    QPointer<CMainFrame> frame;
    std::unique_ptr<FakeAgentProcess> agent;
    CPhysicalViewCtrl* devices = nullptr;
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
    const std::size_t before = Commands().size();
    EXPECT_TRUE(devices->RunCommand(P::kMenuMakeFailed));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(
        boxes.shown[0].text.startsWith("The selected device is a member of one or more "
                                       "redundant virtual disks."));
    const std::vector<std::string> sent = Commands();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_TRUE(sent.back().starts_with("cmd 301 ")) << sent.back();
    EXPECT_NE(sent.back().find("tgt1lun0 1 token"), std::string::npos) << sent.back();

    ASSERT_TRUE(agent->Command("device-state 1 1"));
    EXPECT_TRUE(WaitFor([&] { return devices->GetItemStatus(P::ItemId(0, 1)) == 0x10002; }));
    EXPECT_EQ(devices->GetItemState(P::ItemId(0, 1)), 1) << "still the selected device";
}

TEST_F(DeviceViewOnAgent, ADeviceDroppedWhileItsBoxIsOpenIsNoLongerValid) {
    Click(P::ItemId(0, 3));
    CMORef<CMOPhyDevice> watched = devices->FindDevice(P::ItemId(0, 3));
    ASSERT_TRUE(watched);
    boxes.onShow = [&] {
        ASSERT_TRUE(agent->Command("drop-device 3"));
        EXPECT_TRUE(WaitFor([&] { return !watched->IsValid(); }));
    };
    const std::size_t before = Commands().size();
    devices->RunCommand(P::kMenuMakeAvailable);
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(boxes.shown[1].text, "Physical Device Object is no longer valid");
    EXPECT_EQ(Commands().size(), before) << "nothing was sent";
    watched.Reset();
    // The bay that the device left shows its default again after the refresh.
    EXPECT_TRUE(WaitFor([&] { return devices->GetItemStatus(P::ItemId(0, 3)) == 0x10001; }));
}
