// The main view against the agent serving the simulated demonstration board, both run as the
// demo runs them: what the window shows, a failure on the board reaching it with no user
// action, and the commands that the agent must accept.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractScrollArea>
#include <QLabel>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>

#include "applet/CommandIds.h"
#include "applet/ConfigLockDlg.h"
#include "applet/ControllerWnd.h"
#include "applet/MainFrame.h"
#include "applet/PhysicalViewCtrl.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "framework/MOSocketObjectManager.h"
#include "tests/agent/AgentProcess.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/DemoBoard.h"
#include "tests/applet/LayoutFit.h"
#include "tests/applet/ModalAnswer.h"
#include "tests/applet/ReportText.h"
#include "tests/support/ChildProcess.h"

#if defined(TARVO_AGENT_PROGRAM) && defined(TARVO_BOARD_PROGRAM)

namespace {

class BoardView : public testing::Test {
  protected:
    void SetUp() override {
        StartDemoBoardAndAgent(agent, board);
        if (HasFatalFailure()) {
            return;
        }

        document = std::make_unique<CQUORINDoc>(std::make_unique<FixedResolver>());
        document->SetupCommunications(0, "127.0.0.1", {}, "127.0.0.1", {}, {}, 0, 0, 0, 0);
        ConnectionSettings settings;
        settings.connector = &connector;
        settings.port = agent.Port();
        settings.passwordPrompt = &prompt;
        frame = new CMainFrame(document.get(), settings);
        frame->SetHostInfo(document->GetHostName(), document->GetHostAddress(),
                           document->GetControllerName(), document->GetSystemLabel());
        frame->GetView()->OnUpdate(CQUORINDoc::kHintConnect);
        ASSERT_NE(frame->GetConnection(), nullptr) << agent.Log();
        pane = frame->GetView()->ControllerPane();
    }

    void TearDown() override {
        delete frame.data();
        agent.Stop();
        board.Signal(SIGTERM);
        board.WaitFor(std::chrono::seconds(30));
    }

    QString Text(int id) const {
        auto* label = gui::FindControlAs<QLabel>(frame->GetView(), id);
        return label != nullptr ? label->text() : QString();
    }
    bool Control(const std::string& command) {
        ChildProcess control;
        control.Start({TARVO_BOARD_PROGRAM, "--dir", agent.BoardDirectory(), "--control", command});
        control.WaitFor(std::chrono::seconds(30));
        return control.ExitCode() == 0;
    }
    std::string LockHolder() {
        std::string system;
        std::string holder;
        CMOStatus status;
        pane->GetController()->GetLockOwner(system, holder, status);
        return holder;
    }

    AgentProcess agent;
    ChildProcess board;
    CMOSocketObjectManager manager;
    LoopbackConnector connector{manager};
    ScriptedPrompt prompt;
    gui::RecordingMessageBoxService boxes;
    std::unique_ptr<CQUORINDoc> document;
    QPointer<CMainFrame> frame;
    CControllerWnd* pane = nullptr;
};

}  // namespace

TEST_F(BoardView, ShowsTheBoardAndAFailureOnItWithoutAUserAction) {
    EXPECT_EQ(Text(CQUORINView::IDC_DEVICE_COUNT), "(9):");
    EXPECT_EQ(Text(CQUORINView::IDC_VIRTUAL_DISK_COUNT), "(2):");
    EXPECT_EQ(pane->ShownImage(), 0);
    EXPECT_FALSE(pane->IsAlarmNoticeShown());

    // A member of the mirror fails: the agent's update sounds the alarm in the window.
    ASSERT_TRUE(Control("fail 0:3:0"));
    ASSERT_TRUE(WaitFor([&] { return pane->IsAlarmNoticeShown(); }));
    EXPECT_TRUE(pane->AlarmNotice()->Text().contains(QStringLiteral("the alarm is sounding")));

    frame->Commands().Execute(ID_SILENCE_ALARM);
    EXPECT_FALSE(pane->IsAlarmNoticeShown());
    frame->Commands().Execute(ID_VIEW_REFRESH);
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.value(0).text.toStdString();
}

// The window at the size it opens at: the whole enclosure picture without scroll bars, from the
// first display on, and the whole hover text of a bay in the status bar.
TEST_F(BoardView, OpensShowingTheWholeDeviceViewAndABaysHoverText) {
    // A window of its own, made, shown and connected in the order the applet does it.
    delete frame.data();
    ConnectionSettings settings;
    settings.connector = &connector;
    settings.port = agent.Port();
    settings.passwordPrompt = &prompt;
    frame = new CMainFrame(document.get(), settings);
    CPhysicalViewCtrl* view = InstallDeviceView(frame->GetView());
    frame->show();
    QCoreApplication::processEvents();
    frame->SetHostInfo(document->GetHostName(), document->GetHostAddress(),
                       document->GetControllerName(), document->GetSystemLabel());
    frame->GetView()->OnUpdate(CQUORINDoc::kHintConnect);
    ASSERT_NE(frame->GetConnection(), nullptr) << agent.Log();
    QCoreApplication::processEvents();
    auto* picture = view->findChild<QAbstractScrollArea*>();
    ASSERT_NE(picture, nullptr);
    const auto noScrollBars = [&] {
        return !picture->horizontalScrollBar()->isVisible() &&
               !picture->verticalScrollBar()->isVisible();
    };
    EXPECT_TRUE(noScrollBars()) << "first display";
    frame->Commands().Execute(ID_VIEW_REFRESH);
    QCoreApplication::processEvents();
    EXPECT_TRUE(noScrollBars()) << "after a refresh";

    // The hover text of the tape's bay, whose product name is the longest on the board.
    view->GetStatusText(CPhysicalViewCtrl::ItemId(2, 6));
    EXPECT_TRUE(frame->statusBar()->findChild<QLabel*>()->text().contains("FWRev:0100"));
    EXPECT_EQ(ClippedControls(*frame).join('\n').toStdString(), "");
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.value(0).text.toStdString();
}

TEST_F(BoardView, ClearAsksAboutAHeldLockAndReleasesItsOwn) {
    frame->Commands().Execute(ID_SECURITY_MAKE_CHANGES);
    ASSERT_TRUE(frame->Commands().Query(ID_CLEAR_CONFIGURATION).enabled.value_or(false));

    // No holder: the lock is taken without a question, and given back after No.
    boxes.Answer(gui::IDNO);
    frame->Commands().Execute(ID_CLEAR_CONFIGURATION);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith(
        QStringLiteral("Clearing the controller configuration will destroy all of the data")));
    EXPECT_FALSE(boxes.shown[0].text.contains(QStringLiteral("UNIX")));
    EXPECT_EQ(LockHolder(), "");

    // A lock left held (here this client's own) is asked about; Cancel leaves it and clears
    // nothing.
    ASSERT_TRUE(pane->AcquireConfigurationLock());
    const std::string holder = LockHolder();
    ASSERT_FALSE(holder.empty());
    QString question;
    AnswerNextModal<CConfigLockDlg>(frame, [&](CConfigLockDlg* dialog) {
        question = dialog->Question();
        dialog->OnCommand(CConfigLockDlg::IDC_CANCEL);
    });
    frame->Commands().Execute(ID_CLEAR_CONFIGURATION);
    EXPECT_EQ(question, QStringLiteral("Controller \\\\.\\scsi0:  ::  %1  Override configuration "
                                       "lock?")
                            .arg(QString::fromStdString(holder)));
    EXPECT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(LockHolder(), holder);
    EXPECT_EQ(Text(CQUORINView::IDC_VIRTUAL_DISK_COUNT), "(2):");
    pane->ReleaseConfigurationLock();
}

TEST_F(BoardView, PrintConfigurationPrintsTheShownControllerOnThePrinterChosen) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString target = directory.filePath(QStringLiteral("report.pdf"));
    AnswerNextModal<QPrintDialog>(frame, [&](QPrintDialog* dialog) {
        dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog->printer()->setOutputFileName(target);
        dialog->done(QDialog::Accepted);
    });
    ASSERT_TRUE(frame->Commands().Execute(ID_PRINT_CONFIGURATION));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.value(0).text.toStdString();
    QPrinter printer(QPrinter::HighResolution);
    const auto pages = PdfPages(printer, target.toStdString());
    CMOStatus status;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].at(4), "BEGIN Controller configuration for " +
                                  pane->GetController()->GetName(status) + " on " +
                                  pane->GetHostName() + ".");
    EXPECT_EQ(pages[1].back(), "                                 Page 2");
}

#endif
