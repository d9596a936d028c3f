// The main frame's own behaviour (menus, help, bars, notices without a connection), the About
// box, the connection dialog's lights and the single-pass filling of string-table patterns.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "applet/AboutDlg.h"
#include "applet/CommandIds.h"
#include "applet/ConnectionProgressDlg.h"
#include "applet/MainFrame.h"
#include "applet/MainToolBar.h"
#include "applet/QUORINDoc.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/RecordingHelpService.h"
#include "applet/gui/StringTable.h"
#include "tests/applet/ConnectionFixture.h"

namespace {

// The command ids of a menu and its sub-menus.
QList<int> CommandIds(QMenu* menu) {
    QList<int> ids;
    for (QAction* action : menu->actions()) {
        // The ids of a sub-menu are put in at the place where it stands, so a caller's contains()
        // finds a command at any depth. An action whose id comes back as 0 counts as no command
        // and is left out.
        if (action->menu() != nullptr) {
            ids += CommandIds(action->menu());
        } else if (const int id = gui::CommandRegistry::CommandId(action)) {
            ids.append(id);
        }
    }
    return ids;
}

// The title must equal the action's text exactly, the mnemonic's ampersand included; a title that
// no top-level action has gives nullptr.
QMenu* TopMenu(CMainFrame& frame, const QString& title) {
    for (QAction* action : frame.menuBar()->actions()) {
        if (action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

}  // namespace

TEST(MainFrame, OpeningTheStorageMenuRemovesThreeItemsEachTime) {
    CMainFrame frame(nullptr);
    QMenu* storage = TopMenu(frame, "&Storage");
    ASSERT_NE(storage, nullptr);
    EXPECT_TRUE(CommandIds(storage).contains(ID_VIRTUAL_DISK_INITIALIZE));
    // Opening is imitated by emitting the menu's own signal. The second round runs with the three
    // items already gone: a removal that went by position would now take others, which the checks
    // for Delete and About would notice.
    for (int opening = 0; opening < 2; ++opening) {
        emit storage->aboutToShow();
        const QList<int> ids = CommandIds(storage);
        EXPECT_FALSE(ids.contains(ID_VIRTUAL_DISK_INITIALIZE));
        EXPECT_FALSE(ids.contains(ID_ADD_CAPACITY));
        EXPECT_FALSE(ids.contains(ID_CONVERT_RAID_LEVEL));
        EXPECT_TRUE(ids.contains(ID_VIRTUAL_DISK_DELETE));
        EXPECT_TRUE(ids.contains(ID_APP_ABOUT_TARVO));
    }
}

TEST(MainFrame, BarsHaveTheirButtonsAndPanes) {
    CMainFrame frame(nullptr);
    QList<int> buttons;
    for (QAction* action : frame.ToolBar()->actions()) {
        // A separator goes into the list as 0, so the one comparison below checks the order of the
        // buttons and the place of the gap as well as the ids.
        buttons.append(action->isSeparator() ? 0 : gui::CommandRegistry::CommandId(action));
    }
    EXPECT_EQ(buttons,
              (QList<int>{ID_TOOLBAR_PROPERTIES, ID_TOOLBAR_ADD_VIRTUAL_DISK, 0, ID_WHATS_THIS}));
    EXPECT_EQ(gui::ControlId(frame.ToolBar()), AFX_IDW_TOOLBAR);
    EXPECT_EQ(frame.ToolBar()->actions()[1]->toolTip(), QStringLiteral("Add Virtual Disk"));
    EXPECT_EQ(frame.MessageText(), QStringLiteral("For Help, press F1"));
    const struct {
        int id;
        const char* text;
    } indicators[] = {
        {ID_INDICATOR_CAPS, "CAP"}, {ID_INDICATOR_NUM, "NUM"}, {ID_INDICATOR_SCRL, "SCRL"}};
    for (const auto& indicator : indicators) {
        auto* pane = gui::FindControlAs<QLabel>(frame.statusBar(), indicator.id);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->text(), QString::fromLatin1(indicator.text));
    }
}

// The glossary's name replaces what follows the last slash, but only so far back. The second path
// has 26 characters and a 23-character name; its first 7, "/x/abcd", stay and the last 19 give
// way. A path without a slash is replaced whole when it is as short as "short", and one that ends
// in a slash is kept whole.
TEST(MainFrame, GlossarySitsBesideTheHelpFile) {
    const struct {
        const char* help;
        const char* glossary;
    } cases[] = {
        {"/opt/t/tarvo.HLP", "/opt/t/HCGLOSS.HLP"},
        {"/x/abcdefghijklmnopqrstuvw", "/x/abcdHCGLOSS.HLP"},
        {"short", "HCGLOSS.HLP"},
        {"/opt/help/", "/opt/help/HCGLOSS.HLP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CMainFrame::GlossaryPath(c.help), QString::fromLatin1(c.glossary)) << c.help;
    }

    // The recorder is never handed to the frame: while it exists, the help requests land in it.
    gui::RecordingHelpService help;
    const QString previous = gui::DefaultHelpFile();
    gui::SetDefaultHelpFile("/opt/t/tarvo.html");
    CMainFrame frame(nullptr);
    frame.Commands().Execute(ID_GLOSSARY);
    // The default help file is shared by the whole process. It is put back before the first
    // ASSERT, because a failing ASSERT leaves the test at once and would let the changed path leak
    // into later tests.
    gui::SetDefaultHelpFile(previous);
    ASSERT_EQ(help.requests.size(), 1);
    EXPECT_EQ(help.requests[0].command, gui::HelpCommand::Contents);
    EXPECT_EQ(help.requests[0].helpFile, QStringLiteral("/opt/t/HCGLOSS.HLP"));
    EXPECT_EQ(help.requests[0].contextId, ID_GLOSSARY);
}

TEST(MainFrame, CommandHelpOnlyWithoutAContext) {
    gui::RecordingHelpService help;
    CMainFrame frame(nullptr);
    QMenu* storage = TopMenu(frame, "&Storage");
    // Emitting the signal stands for the mouse resting on the item. The frame keeps that command
    // as the tracked one, and OnCommandHelp(0) below takes its context id from there.
    emit storage->hovered(frame.Commands().Action(ID_ADD_VIRTUAL_DISK));
    EXPECT_EQ(frame.TrackedCommand(), ID_ADD_VIRTUAL_DISK);
    // A context other than 0 is turned down: the call returns false and asks for no help, although
    // a command is being tracked.
    EXPECT_FALSE(frame.OnCommandHelp(1));
    EXPECT_TRUE(help.requests.isEmpty());
    EXPECT_TRUE(frame.OnCommandHelp(0));
    ASSERT_EQ(help.requests.size(), 1);
    EXPECT_EQ(help.requests[0].command, gui::HelpCommand::ContextPopup);
    EXPECT_EQ(help.requests[0].contextId, ID_ADD_VIRTUAL_DISK);
}

TEST(MainFrame, F1OutsideAMenuOpensHelpTopics) {
    gui::RecordingHelpService help;
    CMainFrame frame(nullptr);
    // No menu item has been hovered in this frame, so there is no tracked command to explain and
    // the help command opens the contents instead of a popup.
    EXPECT_TRUE(frame.Commands().Execute(gui::ID_HELP));
    ASSERT_EQ(help.requests.size(), 1);
    EXPECT_EQ(help.requests[0].command, gui::HelpCommand::Contents);
}

TEST(MainFrame, ToolbarHelpHitTestNamesTheButtonsCommand) {
    CMainFrame frame(nullptr);
    // The frame is shown first so that the tool bar has laid out its buttons; the hit test below
    // depends on their real geometry.
    frame.show();
    QAction* action = frame.ToolBar()->actions()[0];
    const QWidget* button = frame.ToolBar()->widgetForAction(action);
    ASSERT_NE(button, nullptr);
    // A widget's geometry is given in its parent's coordinates, so the button's centre can go to
    // the tool bar's hit test as it is. A point outside every button gives 0.
    EXPECT_EQ(frame.ToolBar()->OnHelpHitTest(button->geometry().center()), ID_TOOLBAR_PROPERTIES);
    EXPECT_EQ(frame.ToolBar()->OnHelpHitTest(QPoint(-5, -5)), 0);
}

TEST(MainFrame, NoticesWithoutAConnectionDoNothing) {
    CMainFrame frame(nullptr);
    EXPECT_EQ(frame.OnAsyncUpdate(), 0);
    // The notice is tried both ways, by a direct call and through the event queue. The posted one
    // is delivered only when processEvents runs, so without that line the second half would test
    // nothing.
    gui::PostMessageTo(&frame, gui::WM_USER_ASYNC_UPDATE);
    QCoreApplication::processEvents();
    EXPECT_EQ(frame.GetConnection(), nullptr);
}

TEST(MainFrame, CloseInsideAModalRunWaitsUntilItHasEnded) {
    // The frame is not deleted here: closing it must lead to its deletion, and the QPointer turns
    // null when that happens.
    QPointer<CMainFrame> frame = new CMainFrame(nullptr);
    frame->show();
    bool aliveAfterModalRun = false;
    QEventLoop applet;  // stands for the applet's main loop
    QTimer::singleShot(0, &applet, [&] {
        // A box's modal run, inside which an error report asks the window to close.
        QEventLoop modal;
        // The call is queued so that the close arrives from inside modal.exec() and not before
        // that loop has started.
        QMetaObject::invokeMethod(frame, &QWidget::close, Qt::QueuedConnection);
        int turns = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &modal, [&] {
            // Ticks count only once the frame is closing. The eleventh one ends the modal loop, so
            // at 5 ms a tick the frame has had some 55 ms of running events in which a deletion
            // that came too early would show.
            if (frame->IsClosing() && ++turns > 10) {
                modal.quit();
            }
        });
        poll.start(5);
        modal.exec();
        aliveAfterModalRun = !frame.isNull() && !frame->isVisible();
        // The wait for the deletion is posted to the applet's loop, so it starts only after this
        // handler, and the modal run within it, has returned. It uses just the frame pointer and
        // the outer loop, which both outlive the handler.
        QTimer::singleShot(0, &applet, [&] {
            WaitFor([&] { return frame.isNull(); });
            applet.quit();
        });
    });
    applet.exec();
    EXPECT_TRUE(aliveAfterModalRun);
    EXPECT_TRUE(frame.isNull());
}

TEST(AboutBox, ShowsTheVersion) {
    CAboutDlg dialog(nullptr);
    // InitOnce alone is enough to fill the caption and the version label; the box is never shown
    // or run.
    dialog.InitOnce();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About Tarvo"));
    EXPECT_EQ(dialog.ControlAs<QLabel>(CAboutDlg::IDC_VERSION)->text(),
              QStringLiteral("Strandex Tarvo Applet V2_2-016"));
}

TEST(ConnectionLights, OneLightWalksWhileTheSpinnerTurns) {
    using Draw = CConnectionLights::Draw;
    CConnectionLights lights;
    const auto& L = CConnectionLights::kLights;
    // The first step paints everything: the left picture, every light with image 1, then the first
    // light and the spinner. Later steps give only what changes. Comparing whole vectors checks
    // the order of drawing too.
    std::vector<Draw> first = {{CConnectionLights::IDC_LEFT_PICTURE, 0}};
    for (int light : L) {
        first.push_back({light, 1});
    }
    first.push_back({L[0], 2});
    first.push_back({CConnectionLights::IDC_SPIN_PICTURE, 6});
    EXPECT_EQ(lights.Step(), first);
    EXPECT_EQ(lights.Step(),
              (std::vector<Draw>{{L[0], 3}, {CConnectionLights::IDC_SPIN_PICTURE, 7}}));
    EXPECT_EQ(lights.Step(),
              (std::vector<Draw>{{L[0], 4}, {CConnectionLights::IDC_SPIN_PICTURE, 8}}));
    // The fourth step moves on and turns the first light off.
    EXPECT_EQ(lights.Step(),
              (std::vector<Draw>{{L[0], 1}, {L[1], 2}, {CConnectionLights::IDC_SPIN_PICTURE, 9}}));
    // A light stays on for three steps, with images 2, 3 and 4, so light L[k] begins at step 3k +
    // 1. L[5] therefore covers steps 16 to 18, and step 19 below comes back to L[0]. The spinner
    // starts at 6; counting on by one, it reaches 12 at step 7 and starts over with 5 at step 8.
    for (int step = 5; step <= 18; ++step) {
        const std::vector<Draw> draws = lights.Step();
        if (step == 8) {
            EXPECT_EQ(draws.back().image, 5);  // the spinner's eighth frame wraps to its first
        }
        if (step == 18) {
            // The spinner is drawn last in each step, so the light that is on is the last draw but
            // one.
            EXPECT_EQ(draws[draws.size() - 2].control, L[5]);
        }
    }
    // Back to the first light.
    const std::vector<Draw> again = lights.Step();
    EXPECT_EQ(again[0], (Draw{L[5], 1}));
    EXPECT_EQ(again[1].control, L[0]);
}

TEST(ConnectionDialog, CaptionAndOnlyTheFirstShowingConnects) {
    CConnectionProgressDlg dialog(nullptr);
    dialog.SetInfo("hostA", "scsi0", nullptr);
    EXPECT_EQ(dialog.CaptionText(), QStringLiteral("scsi0 on hostA"));
    dialog.SetInfo("hostA", "", nullptr);
    EXPECT_EQ(dialog.CaptionText(), QStringLiteral("hostA"));

    // The pending mark belongs to the class and not to one dialog, so it carries over from one
    // dialog to the next and has to be set before the dialog it is meant for is shown.
    CConnectionProgressDlg::SetFirstShowPending(true);
    {
        // Escape or the close box while the connection is due changes nothing.
        CConnectionProgressDlg due(nullptr);
        due.Create();
        due.OnCancel();
        due.close();
        EXPECT_TRUE(due.isVisible());
        EXPECT_EQ(due.Result(), 0);
    }
    // Set once more, so that the run below counts as the first showing whatever the block above
    // has left.
    CConnectionProgressDlg::SetFirstShowPending(true);
    // Without a document the first run connects nothing and ends itself.
    dialog.DoModal();
    EXPECT_EQ(dialog.Result(), 0);
    EXPECT_FALSE(CConnectionProgressDlg::FirstShowPending());
    EXPECT_EQ(dialog.ControlAs<QLabel>(CConnectionProgressDlg::IDC_CAPTION_TEXT)->text(),
              QStringLiteral("hostA"));
    // The lights were drawn from their bitmap.
    for (int id : {CConnectionLights::IDC_LEFT_PICTURE, CConnectionLights::kLights[0],
                   CConnectionLights::IDC_SPIN_PICTURE}) {
        EXPECT_FALSE(dialog.ControlAs<QLabel>(id)->pixmap().isNull()) << id;
    }

    // A second dialog in the process waits; Escape ends it now that nothing is due.
    CConnectionProgressDlg second(nullptr);
    second.Create();
    // Running the events gives anything that showing the dialog has queued its turn, so that still
    // being visible means the dialog really waits.
    QCoreApplication::processEvents();
    EXPECT_TRUE(second.isVisible());
    second.OnCancel();
    EXPECT_EQ(second.Result(), gui::IDCANCEL);
}

// An argument's own marks must not be filled again: with a second pass, the "%s" in "h%s" would
// swallow the next argument. Marks without an argument stay as they are, "%%" gives one percent
// sign, and numbered marks choose by position. In "% completed" the blank is a flag in printf
// syntax, so "% c" could pass for a conversion; it has to stay plain text.
TEST(FormatText, FillsInOnePass) {
    const struct {
        const char* pattern;
        QStringList arguments;
        const char* text;
    } cases[] = {
        {"Storage Window for %s %s", {"h%s", "c%1"}, "Storage Window for h%s c%1"},
        {"on %1, sounding", {"a%1b"}, "on a%1b, sounding"},
        {"100%% and %d and %s", {}, "100% and %d and %s"},
        {"%2 then %1", {"a", "b"}, "b then a"},
        {"% completed )", {"x"}, "% completed )"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gui::FormatText(c.pattern, c.arguments), QString::fromLatin1(c.text));
    }
}
