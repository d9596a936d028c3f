// The Add Virtual Disk wizard against the agent serving a simulated board with three free disks:
// the automatic RAID 5 is committed, and the virtual-disk pane lists the new disk, initializing,
// once the agent's update arrives.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QPointer>
#include <QRadioButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "applet/CommandIds.h"
#include "applet/ControllerWnd.h"
#include "applet/LogDriveList.h"
#include "applet/MainFrame.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "applet/sheets/AvdAutoStep2.h"
#include "applet/sheets/AvdSheet.h"
#include "framework/MOSocketObjectManager.h"
#include "tests/agent/AgentProcess.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/DemoBoard.h"
#include "tests/support/ChildProcess.h"

#if defined(TARVO_AGENT_PROGRAM) && defined(TARVO_BOARD_PROGRAM)

namespace {

// One channel of three free 36 GB disks and nothing configured; answers the file's path.
std::string FreeDisksBoard(const std::string& directory) {
    const std::string path = directory + "/free.board";
    // The stream's destructor closes the file on return, so the text is written out before the
    // caller passes the path on.
    std::ofstream out(path);
    out << "board name=\"QX5711-AB\" version=\"VX10\" serial-format=2 serial=\"TB2000000418\" "
           "vendor=\"HALVEX\" product=\"Tarvo RAID\" revision=\"VX10\" channels=1\n";
    for (int target = 0; target < 3; ++target) {
        // Steps of two leave room for the wrapper's id beside the device's own: target 0 gets 32
        // and 33, target 1 gets 34 and 35, target 2 gets 36 and 37. The stream prints them in
        // decimal.
        const int tid = 0x20 + 2 * target;
        out << "device channel=0 target=" << target
            << " lun=0 vendor=\"HALVEX\" product=\"HD-36400\" revision=\"0302\" "
               "serial=\"HX36A710020"
            << target << "\" blocks=71679984 tid=" << tid << " wrapper=" << tid + 1 << "\n";
    }
    out << "memory item=1 offset=0 hex=00100000\n"
           "memory item=1 offset=0x200 "
           "hex=764f7653694700000000000000000000000000000000000000043142\n"
           "memory item=3 offset=0x80 text=\"TB2000000418\"\n"
           "controller cache-size=128 rate=500000 label=\"Tarvo Free Board\"\n";
    return path;
}

}  // namespace

TEST(AvdWizardBoard, AutomaticRaid5AppearsInThePaneInitializing) {
    AgentProcess agent;
    ChildProcess board;
    // A fatal failure inside the helper would merely return from the helper; the macro makes it
    // stop this test too.
    ASSERT_NO_FATAL_FAILURE(StartBoardAndAgent(agent, board, FreeDisksBoard(agent.Directory())));

    gui::RecordingMessageBoxService boxes;
    ConnectedFrame connected(agent.Port());
    // A reference to the QPointer inside `connected`, so deleting the frame at the end clears that
    // pointer as well and `connected` is not left with a dangling one.
    QPointer<CMainFrame>& frame = connected.frame;
    CQUORINView* view = frame->GetView();
    ASSERT_NE(frame->GetConnection(), nullptr) << agent.Log();
    auto* pane = gui::FindControlAs<CLogDriveList>(view, CLogDriveList::kControlId);
    ASSERT_NE(pane, nullptr);
    // The starting point for the wait below: with an empty pane now, a count of 1 later can only
    // be the new disk.
    ASSERT_EQ(pane->count(), 0);

    // Asks for the right to change the configuration, which has to come before the wizard can
    // commit anything.
    frame->Commands().Execute(ID_SECURITY_MAKE_CHANGES);
    bool ended = false;
    // The runner captures locals by reference. That holds because Execute calls it and returns
    // while they are all still in scope.
    view->SetWizardRunner([&](CQUORINView* runnerView) {
        CControllerWnd* controllerPane = runnerView->ControllerPane();
        CAvdSheet sheet(QString(), runnerView, controllerPane->GetController(),
                        [controllerPane] { return controllerPane->IsConfigurationLockBroken(); });
        sheet.Create();
        // The first page keeps its automatic preset. The two Next presses after the level choice
        // lead to the summary, where Finish commits.
        sheet.PressNext();
        gui::FindControlAs<QRadioButton>(sheet.GetActivePage()->Window(), CAvdAutoStep2::IDC_RAID5)
            ->click();
        sheet.PressNext();
        sheet.PressNext();
        sheet.PressFinish();
        ended = sheet.Ended();
    });
    frame->Commands().Execute(ID_ADD_VIRTUAL_DISK);
    EXPECT_TRUE(ended);
    ASSERT_EQ(boxes.shown.size(), 1) << agent.Log();
    EXPECT_EQ(boxes.shown[0].text,
              "A new virtual disk has been created, and is being initialized.");

    // Nothing re-reads the pane here: only the agent's pushed update brings the disk in.
    QString description;
    // Polls in an order that avoids touching a disk that is not there yet: first the count, then
    // the pointer and its validity, then the text. The description is stored outside the lambda so
    // that a timeout prints the last state seen.
    ASSERT_TRUE(WaitFor([&] {
        if (pane->count() != 1) {
            return false;
        }
        CMOLogDrive* disk = pane->DiskAt(0);
        if (disk == nullptr || !disk->IsValid()) {
            return false;
        }
        description = pane->DescriptionOf(disk);
        return description.contains("State:Initializing");
    })) << description.toStdString()
        << agent.Log();
    // Reads the same text that ended the wait, so level and state come from one description of the
    // disk.
    EXPECT_TRUE(description.contains("RAID Level: 5")) << description.toStdString();

    // Taken down from the client inwards: the frame while its agent still answers, then the agent,
    // then the board beneath it. The wait gives the board up to 30 seconds to exit after the
    // signal.
    delete frame.data();
    agent.Stop();
    board.Signal(SIGTERM);
    board.WaitFor(std::chrono::seconds(30));
}

#endif
