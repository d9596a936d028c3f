// The device view against the agent serving the simulated demonstration board, as the demo runs
// them: failing a mirror member from the device popup reaches the board and turns its bay red in
// the window. Keeps a picture of the storage window with its device view.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <filesystem>
#include <memory>

#include "applet/CommandIds.h"
#include "applet/MainFrame.h"
#include "applet/PhysicalViewCtrl.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "applet/gui/Ids.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "devview/RackmapIds.h"
#include "framework/MOSocketObjectManager.h"
#include "tests/agent/AgentProcess.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/support/ChildProcess.h"

#if defined(TARVO_AGENT_PROGRAM) && defined(TARVO_BOARD_PROGRAM)

TEST(DeviceViewOnBoard, FailingAMirrorMemberFromThePopupTurnsItsBayRed) {
    // Declared ahead of the board because the board's paths lie in the agent's directories, and so
    // destroyed after it.
    AgentProcess agent;
    ChildProcess board;
    ::chmod(agent.BoardDirectory().c_str(), 0700);
    ASSERT_TRUE(
        board.Start({TARVO_BOARD_PROGRAM, "--dir", agent.BoardDirectory(), "--port", "0",
                     "--config", TARVO_DEMO_BOARD, "--state", agent.Directory() + "/scsi0.state"},
                    ChildProcess::Options::ErrorTo(agent.Directory() + "/board.log")));
    // The board's socket has to exist before the agent starts, so that the agent finds a board to
    // serve.
    ASSERT_TRUE(
        WaitFor([&] { return std::filesystem::exists(agent.BoardDirectory() + "/scsi0.sock"); }));
    ASSERT_TRUE(agent.Start({})) << agent.Log();

    gui::RecordingMessageBoxService boxes;
    CMOSocketObjectManager manager;
    LoopbackConnector connector{manager};
    ScriptedPrompt prompt;
    auto document = std::make_unique<CQUORINDoc>(std::make_unique<FixedResolver>());
    document->SetupCommunications(0, "127.0.0.1", {}, "127.0.0.1", {}, {}, 0, 0, 0, 0);
    ConnectionSettings settings;
    settings.connector = &connector;
    settings.port = agent.Port();
    settings.passwordPrompt = &prompt;
    QPointer<CMainFrame> frame = new CMainFrame(document.get(), settings);
    frame->SetHostInfo(document->GetHostName(), document->GetHostAddress(),
                       document->GetControllerName(), document->GetSystemLabel());
    // As with any first bind, the view must be installed before the connect hint makes the
    // connection.
    CPhysicalViewCtrl* devices = InstallDeviceView(frame->GetView());
    frame->GetView()->OnUpdate(CQUORINDoc::kHintConnect);
    ASSERT_NE(frame->GetConnection(), nullptr) << agent.Log();
    ASSERT_TRUE(devices->IsCreated());
    // The board has three channels, so the count has travelled from the board through the agent to
    // the choice of picture.
    EXPECT_TRUE(devices->MainPicturePath().ends_with("/d3chsmal.bpv"));

    const std::int32_t bay = CPhysicalViewCtrl::ItemId(0, 3);
    EXPECT_EQ(devices->GetItemStatus(bay), 0x10000) << "a good disk";
    // One argument list serves both the click and the pointer move, because both events begin with
    // the item and its component.
    std::vector<component::CVariant> args = {
        component::CVariant::I4(bay), component::CVariant::I4(0x10000), component::CVariant::I4(0),
        component::CVariant::I4(1),   component::CVariant::I4(1),       component::CVariant::I2(0)};
    devices->OnControlEvent(rackmap::EVENT_LMOUSEBUTTON, args);
    devices->OnControlEvent(rackmap::EVENT_MMOVE, args);
    EXPECT_TRUE(frame->MessageText().startsWith("Name:DISK(0,3,0)  State:Good  Capacity:"))
        << frame->MessageText().toStdString();

    // The mode is switched through the window's own command, and before the popup is built, since
    // the menu's items are checked as they were built.
    frame->Commands().Execute(ID_SECURITY_MAKE_CHANGES);
    QMenu menu;
    ASSERT_TRUE(devices->BuildContextMenu(menu, bay));
    // Stays false if the entry is missing as well as if it is disabled, so one check covers both.
    bool failEnabled = false;
    for (QAction* action : menu.actions()) {
        if (action->data().toInt() == CPhysicalViewCtrl::kMenuMakeFailed) {
            failEnabled = action->isEnabled();
        }
    }
    EXPECT_TRUE(failEnabled);
    // The answer has to be lined up first, because the confirmation box opens and closes within
    // Execute.
    boxes.Answer(gui::IDYES);
    frame->Commands().Execute(CPhysicalViewCtrl::kMenuMakeFailed);
    ASSERT_GE(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("The selected device is a member of one or more"));
    // Nothing here sets the new state by hand: it has to go through the agent to the board and
    // come back as an update.
    ASSERT_TRUE(WaitFor([&] { return devices->GetItemStatus(bay) == 0x10002; })) << agent.Log();
    // The cast to a signed type makes an answer of -1, no such item, fail the comparison instead
    // of passing as a huge number.
    EXPECT_GE(static_cast<int>(devices->GetItemState(bay)), 1) << "still selected";

    frame->resize(760, 560);
    frame->show();
    devices->GetStatusText(bay);
    // Lets the pending show, resize and paint events run, so that the grabbed picture holds the
    // finished window.
    QApplication::processEvents();
    const QDir dir(QStringLiteral(TARVO_SCREENSHOT_DIR));
    ASSERT_TRUE(dir.mkpath("."));
    EXPECT_TRUE(frame->grab().save(dir.filePath("storage-window-device-failed.png")));

    // Taken down from the user's end: the window while its agent still answers, then the agent,
    // then the board it serves.
    delete frame.data();
    agent.Stop();
    board.Signal(SIGTERM);
    // The wait is bounded, so a board that ignores the signal cannot hang the test here.
    board.WaitFor(std::chrono::seconds(30));
}

#endif
