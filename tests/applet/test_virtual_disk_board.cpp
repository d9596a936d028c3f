// The virtual-disk pane against the agent serving the simulated demonstration board: its disks,
// and a rebuild onto the hot spare after a mirror member fails, whose progress the pane's
// description shows advancing to its end. Keeps a picture of the window for docs/.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "applet/LogDriveList.h"
#include "applet/MainFrame.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "framework/MOSocketObjectManager.h"
#include "tests/agent/AgentProcess.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/DemoBoard.h"
#include "tests/support/ChildProcess.h"

#if defined(TARVO_AGENT_PROGRAM) && defined(TARVO_BOARD_PROGRAM)

namespace {

// The demonstration board, with operations ten times as fast so that a rebuild ends within a
// test's deadline; answers the copy's path.
std::string FastDemoBoard(const std::string& directory) {
    std::ifstream in(TARVO_DEMO_BOARD);
    const std::string path = directory + "/fast.board";
    std::ofstream out(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("controller ", 0) == 0) {
            const size_t rate = line.find(" rate=");
            if (rate != std::string::npos) {
                const size_t end = line.find_first_not_of("0123456789", rate + 6);
                line.insert(end == std::string::npos ? line.size() : end, "0");
            }
        }
        out << line << "\n";
    }
    return path;
}

// The percentage of a reconstructing disk's description; -1 without one.
int Percent(const QString& description) {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Reconstructing\\((\\d+)%complete\\)"))
            .match(description);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

}  // namespace

TEST(VirtualDiskBoard, RebuildProgressAdvancesInThePane) {
    AgentProcess agent;
    ChildProcess board;
    ASSERT_NO_FATAL_FAILURE(StartBoardAndAgent(agent, board, FastDemoBoard(agent.Directory())));

    gui::RecordingMessageBoxService boxes;
    ConnectedFrame connected(agent.Port());
    QPointer<CMainFrame>& frame = connected.frame;
    ASSERT_NE(frame->GetConnection(), nullptr) << agent.Log();
    auto* pane = gui::FindControlAs<CLogDriveList>(frame->GetView(), CLogDriveList::kControlId);
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->count(), 2);

    // The mirror's member fails; the controller rebuilds onto the hot spare.
    ChildProcess control;
    control.Start(
        {TARVO_BOARD_PROGRAM, "--dir", agent.BoardDirectory(), "--control", "fail 0:3:0"});
    control.WaitFor(std::chrono::seconds(30));
    ASSERT_EQ(control.ExitCode(), 0);
    int mirror = -1;
    int first = -1;
    ASSERT_TRUE(WaitFor([&] {
        for (int row = 0; row < pane->count(); ++row) {
            if (CMOLogDrive* disk = pane->DiskAt(row); disk != nullptr && disk->IsValid()) {
                first = Percent(pane->DescriptionOf(disk));
                if (first >= 0) {
                    mirror = row;
                    return true;
                }
            }
        }
        return false;
    })) << agent.Log();
    // The agent's update redraws the disk in the wrench row of RAID 1.
    EXPECT_TRUE(WaitFor([&] { return pane->item(mirror)->data(Qt::UserRole).toInt() == 9; }));
    ASSERT_TRUE(WaitFor([&] {
        CMOLogDrive* disk = pane->DiskAt(mirror);
        return disk != nullptr && Percent(pane->DescriptionOf(disk)) > first;
    }));

    frame->resize(640, 480);
    frame->show();
    pane->SelectItem(mirror);
    frame->SetMessageText(pane->DescriptionOf(pane->DiskAt(mirror)));
    QApplication::processEvents();
    const QDir dir(QStringLiteral(TARVO_SCREENSHOT_DIR));
    ASSERT_TRUE(dir.mkpath("."));
    EXPECT_TRUE(frame->grab().save(dir.filePath("virtual-disk-pane-rebuild.png")));

    // The rebuild runs to its end: the disk is good again.
    EXPECT_TRUE(WaitFor([&] {
        CMOLogDrive* disk = pane->DiskAt(mirror);
        return disk != nullptr && pane->DescriptionOf(disk).contains("State:Good");
    }));
    EXPECT_TRUE(WaitFor([&] { return pane->item(mirror)->data(Qt::UserRole).toInt() == 1; }));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.value(0).text.toStdString();

    delete frame.data();
    agent.Stop();
    board.Signal(SIGTERM);
    board.WaitFor(std::chrono::seconds(30));
}

#endif
