// The main view against the tests' fake agent: counters, the controller selector, the refresh
// that a pushed change starts, the shutdown notice, the security mode's enabling, and the
// commands' requests on the wire (Refresh, Silence Alarm, Clear with its lock).

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "applet/ClientIdentity.h"
#include "applet/CommandIds.h"
#include "applet/ConfigLockDlg.h"
#include "applet/ControllerWnd.h"
#include "applet/LegendDlg.h"
#include "applet/MainFrame.h"
#include "applet/MainToolBar.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/Ids.h"
#include "applet/gui/PostedMessage.h"
#include "applet/gui/RecordingHelpService.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "framework/MOSocketObjectManager.h"
#include "model/LogDrive.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/ModalAnswer.h"
#include "tests/applet/StandInPanes.h"
#include "tests/model/FakeAgentProcess.h"
#include "tests/model/FakeAgentProtocol.h"

namespace {

// A box double that, while a box shows, lets two more change notices arrive as a real box's own
// event loop would, and counts the boxes open at once.
class SpinningBoxes : public gui::RecordingMessageBoxService {
  public:
    int Show(const gui::MessageBoxRequest& request) override {
        // The count goes up before events run and down after them. If one of the notices handled
        // in processEvents opened another box, this method would be entered again, open would
        // reach 2 and maxOpen would keep that value.
        maxOpen = std::max(maxOpen, ++open);
        // The QPointer is null once the window is gone, and a box shown after that posts no
        // notices.
        if (frame != nullptr) {
            gui::PostMessageTo(frame, gui::WM_USER_ASYNC_UPDATE);
            gui::PostMessageTo(frame, gui::WM_USER_ASYNC_UPDATE);
        }
        QCoreApplication::processEvents();
        --open;
        // The base class records the request and gives the scripted answer only now, so a box
        // nested in the event run would stand in the list before this one.
        return RecordingMessageBoxService::Show(request);
    }

    QPointer<QObject> frame;
    int open = 0;
    int maxOpen = 0;
};

// A controller sheet as the pane sees it: counts the change notices it gets.
class StubSheet : public CControllerSheetOwner {
  public:
    explicit StubSheet(CControllerWnd* pane) : m_pane(pane) {}
    // Goes before the pane that keeps it: the pane must forget it.
    ~StubSheet() override { Close(); }
    void NotifyChanged() override { ++notices; }
    void Activate() override {}
    void Close() override { m_pane->ClearPropertySheet(0); }
    int notices = 0;

  private:
    CControllerWnd* m_pane;
};

// Each test calls Connect with the agent's options and then works through the frame and its view.
// The agent is a separate process, so the effects of its pushed notices have to be awaited with
// WaitFor, while the effects of a command can be checked as soon as Execute returns.
class MainView : public testing::Test {
  protected:
    // Starts the fake agent with these options and connects a frame for "hostA" to it.
    void Connect(std::vector<std::string> options) {
        // The agent must be running before the settings are filled, since its port is known only
        // then.
        agent = std::make_unique<FakeAgentProcess>(std::move(options));
        document = std::make_unique<CQUORINDoc>(std::make_unique<FixedResolver>());
        document->SetupCommunications(0, "hostA", {}, "hostA", {}, {}, 0, 0, 0, 0);
        ConnectionSettings settings;
        settings.connector = &connector;
        settings.port = agent->Port();
        settings.passwordPrompt = &prompt;
        frame = new CMainFrame(document.get(), settings);
        frame->SetHostInfo(document->GetHostName(), document->GetHostAddress(),
                           document->GetControllerName(), document->GetSystemLabel());
        // The counter still holds its template text here: making the frame does not connect. The
        // connection is made inside the OnUpdate call with the connect hint, and it is there when
        // that call returns.
        EXPECT_EQ(Text(CQUORINView::IDC_DEVICE_COUNT), "(n):");
        View()->OnUpdate(CQUORINDoc::kHintConnect);
        ASSERT_NE(frame->GetConnection(), nullptr);
    }

    void TearDown() override {
        // The frame goes first because it uses the document, the connector, the prompt and the
        // agent. In tests where the window has closed itself the pointer is already null, and
        // deleting null does nothing.
        delete frame.data();
        agent.reset();
    }

    CQUORINView* View() const { return frame->GetView(); }
    QString Text(int id) const {
        auto* label = gui::FindControlAs<QLabel>(View(), id);
        // A missing control gives an empty string, so a comparison fails with a message instead of
        // the test crashing.
        return label != nullptr ? label->text() : QString();
    }
    // The object commands the agent has logged since the last call, without their tokens.
    std::vector<std::string> NewCommands() {
        std::vector<std::string> lines = agent->LogLines("cmd ");
        // LogLines returns the whole log each time, and seen tells how many of its lines were
        // handed out before: with 3 seen and 5 logged, the last 2 are new. The min keeps the start
        // inside the list when a newly started agent's log is still shorter than seen.
        std::vector<std::string> fresh(lines.begin() + std::min(seen, lines.size()), lines.end());
        seen = lines.size();
        for (std::string& line : fresh) {
            // Without " token" in the line, find gives npos and the line stays whole.
            line = line.substr(0, line.find(" token"));
        }
        return fresh;
    }
    bool Enabled(int id) {
        const gui::CommandUI ui = frame->Commands().Query(id);
        // An update handler may leave enabled unset. The command then counts as enabled exactly
        // when it has a handler.
        return ui.enabled.value_or(frame->Commands().HasHandler(id));
    }
    // Answers the next configuration lock dialog with `button`, keeping its question.
    void AnswerLockDialog(int button) {
        // This must be called before the command that opens the dialog, because the command
        // returns only when the dialog has ended. The question is copied out, as the dialog may be
        // gone by the time the test compares it.
        AnswerNextModal<CConfigLockDlg>(frame, [this, button](CConfigLockDlg* dialog) {
            question = dialog->Question();
            dialog->OnCommand(button);
        });
    }

    CMOSocketObjectManager manager;
    // The connector is built from the manager, so the manager has to be declared before it.
    LoopbackConnector connector{manager};
    ScriptedPrompt prompt;
    gui::RecordingMessageBoxService boxes;
    std::unique_ptr<CQUORINDoc> document;
    QPointer<CMainFrame> frame;
    std::unique_ptr<FakeAgentProcess> agent;
    std::size_t seen = 0;
    QString question;
};

}  // namespace

TEST_F(MainView, CountersFollowAChangeTheAgentPushes) {
    Connect({"--records"});
    EXPECT_EQ(Text(CQUORINView::IDC_DEVICE_COUNT), "(4):");
    EXPECT_EQ(Text(CQUORINView::IDC_VIRTUAL_DISK_COUNT), "(1):");
    EXPECT_TRUE(View()->IsListening());
    ASSERT_TRUE(agent->Command("drop-device 3"));
    // The change comes as a notice that the view handles in its own time, so the text is polled.
    // Only the device counter may move; the one virtual disk stays.
    EXPECT_TRUE(WaitFor([&] { return Text(CQUORINView::IDC_DEVICE_COUNT) == "(3):"; }))
        << "refreshes " << View()->RefreshCount() << ", boxes " << boxes.shown.size() << ", "
        << testing::PrintToString(agent->Log());
    EXPECT_EQ(Text(CQUORINView::IDC_VIRTUAL_DISK_COUNT), "(1):");
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.value(0).text.toStdString();
    // Nothing was selected: the refresh leaves the controller pane selected.
    EXPECT_EQ(View()->GetFocusPane(), CQUORINView::kFocusController);
    EXPECT_TRUE(View()->ControllerPane()->IsSelected());
}

TEST_F(MainView, SelectorListsSortedNamesWithTheCurrentOneChosen) {
    Connect({"--records", "--controllers", "2"});
    EXPECT_EQ(Text(CQUORINView::IDC_CONTROLLER_NAME), "Controllers  (2):");
    auto* selector = gui::FindControlAs<QComboBox>(View(), CQUORINView::IDC_CONTROLLER_SELECTOR);
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->count(), 2);
    EXPECT_EQ(selector->itemText(0), "scsi0");
    EXPECT_EQ(selector->itemText(1), "scsi1");
    EXPECT_EQ(selector->currentText(), "scsi0");
    EXPECT_EQ(frame->windowTitle(), "Storage Window for localhost scsi0");

    // The fake has no record for scsi1, so the switch cannot find it: the old one stays.
    selector->setCurrentIndex(1);
    View()->OnSwitchController(1);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              "An error occurred while attempting to switch to the new controller. Unable to "
              "switch to the selected controller.");
    EXPECT_EQ(selector->currentIndex(), 0);
    EXPECT_TRUE(View()->IsListening());
}

TEST_F(MainView, OneControllerShowsItsNameAlone) {
    Connect({"--records"});
    EXPECT_EQ(Text(CQUORINView::IDC_CONTROLLER_NAME), "scsi0");
    // With a single controller the selector does not exist at all, and the label gives the name
    // instead of a count.
    EXPECT_EQ(gui::FindControl(View(), CQUORINView::IDC_CONTROLLER_SELECTOR), nullptr);
}

TEST_F(MainView, ShutdownNoticeShowsOneBoxAndClosesTheWindow) {
    Connect({"--records"});
    ASSERT_TRUE(agent->Command("shutdown"));
    // The window deletes itself once the box is answered, which the QPointer shows. The box count
    // is read after that, so a second box on the way out would be noticed.
    EXPECT_TRUE(WaitFor([&] { return frame == nullptr; }));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              "The agent is in the process of shutting down.\nThe Applet will close after "
              "pressing the OK button.");
    EXPECT_EQ(boxes.shown[0].icon, gui::MessageIcon::Stop);
}

TEST_F(MainView, SecurityModeEnablesConfigurationCommandsOnlyWithFullAccess) {
    const int configuration[] = {ID_ADD_VIRTUAL_DISK, ID_TOOLBAR_ADD_VIRTUAL_DISK,
                                 ID_CLEAR_CONFIGURATION};
    // Level 1 may only view and level 2 may also change. Both go through the same steps, so the
    // checks compare with level == 2: at level 1 the Make changes command is disabled, and
    // executing it has to leave the mode at view only.
    for (const int level : {1, 2}) {
        SCOPED_TRACE(level);
        Connect({"--records", "--access-level", std::to_string(level)});
        EXPECT_EQ(CQUORINView::GetSecurityMode(), CQUORINView::kViewOnly);
        for (const int id : configuration) {
            EXPECT_FALSE(Enabled(id)) << id;
        }
        EXPECT_EQ(Enabled(ID_SECURITY_MAKE_CHANGES), level == 2);
        EXPECT_TRUE(*frame->Commands().Query(ID_SECURITY_VIEW_ONLY).checked);

        frame->Commands().Execute(ID_SECURITY_MAKE_CHANGES);
        for (const int id : configuration) {
            EXPECT_EQ(Enabled(id), level == 2) << id;
        }
        EXPECT_EQ(*frame->Commands().Query(ID_SECURITY_VIEW_ONLY).checked, level != 2);
        if (level == 2) {
            EXPECT_TRUE(*frame->Commands().Query(ID_SECURITY_MAKE_CHANGES).checked);
            frame->Commands().Execute(ID_SECURITY_VIEW_ONLY);
            EXPECT_FALSE(Enabled(ID_CLEAR_CONFIGURATION));
            EXPECT_TRUE(*frame->Commands().Query(ID_SECURITY_VIEW_ONLY).checked);
        }
        // Commands of the panes that need a selected disk or device stay disabled.
        for (const int id : {ID_VIRTUAL_DISK_DELETE, ID_DEVICE_MAKE_GOOD, ID_DEVICE_LOCATE}) {
            EXPECT_FALSE(Enabled(id)) << id;
        }
        // The second round connects anew, so the first frame and agent have to go here. When the
        // framework calls TearDown again after the test, both pointers are empty and nothing
        // happens.
        TearDown();
    }
}

TEST_F(MainView, RefreshAndSilenceAlarmSendTheirCommands) {
    Connect({"--records"});
    // The result is dropped on purpose: the call moves seen past what connecting has logged, so
    // that the comparison below holds only the two commands' requests.
    NewCommands();
    frame->Commands().Execute(ID_VIEW_REFRESH);
    frame->Commands().Execute(ID_SILENCE_ALARM);
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"cmd 216 scsi0 1", "cmd 220 scsi0"}));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(MainView, ClearWithAForeignLockAsksAndCancelSendsOnlyTheOwnerQuery) {
    Connect({"--records"});
    frame->Commands().Execute(ID_SECURITY_MAKE_CHANGES);
    NewCommands();
    // The dialog's answer is set up before Execute, which does not return until the dialog has
    // closed.
    AnswerLockDialog(CConfigLockDlg::IDC_CANCEL);
    EXPECT_TRUE(frame->Commands().Execute(ID_CLEAR_CONFIGURATION));
    EXPECT_EQ(question, "Controller scsi0  ::  alice@hostX  Override configuration lock?");
    // The owner query, 217, is needed to learn whose lock it is and to word the question. After
    // Cancel nothing else may be sent, and the box that asks before clearing must not appear.
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"cmd 217 scsi0"}));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(MainView, ClearOverridesTakesClearsAndReleasesItsOwnLock) {
    Connect({"--records"});
    // The agent is told to enter this client's identity as the one who asks for the lock. Once the
    // lock is taken, the owner query then names this client, and the applet knows the lock as its
    // own.
    ASSERT_TRUE(agent->Command("lock-requester hostA " + GetClientIdentity()));
    frame->Commands().Execute(ID_SECURITY_MAKE_CHANGES);
    NewCommands();
    AnswerLockDialog(CConfigLockDlg::IDC_OVERRIDE);
    boxes.Answer(gui::IDYES);
    frame->Commands().Execute(ID_CLEAR_CONFIGURATION);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              "Clearing the controller configuration will destroy all of the data on any "
              "configured virtual disks.\n\nAre you sure that you want to clear the "
              "configuration?");
    // In order: ask for the owner (217), release the foreign lock (213), take it (212), ask again
    // to see that it is now ours (217), clear (215), ask once more (217) and release (213).
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{
                                 "cmd 217 scsi0", "cmd 213 scsi0", "cmd 212 scsi0", "cmd 217 scsi0",
                                 "cmd 215 scsi0", "cmd 217 scsi0", "cmd 213 scsi0"}));

    // Another client holds the lock when the next clear ends: it is not released.
    ASSERT_TRUE(agent->Command("lock-requester hostA nobody@else"));
    ASSERT_TRUE(agent->Command("clear-fails"));
    boxes.Answer(gui::IDYES);
    frame->Commands().Execute(ID_CLEAR_CONFIGURATION);
    // Three boxes in all: the question from the first clear, the question from this one and the
    // failure message.
    ASSERT_EQ(boxes.shown.size(), 3);
    EXPECT_EQ(boxes.shown[2].text, "The TARVO applet failed to clear configuration.");
    const std::vector<std::string> second = NewCommands();
    // The last request is the owner query. It names someone else, so no release, 213, may follow
    // it or stand anywhere in this run.
    EXPECT_EQ(second.back(), "cmd 217 scsi0");
    EXPECT_EQ(std::count(second.begin(), second.end(), "cmd 213 scsi0"), 0);
}

TEST_F(MainView, NoticesDuringARefreshsBoxDoNotStackAnotherRefresh) {
    Connect({"--records"});
    // This double is made after the fixture's own recorder and takes over the boxes for the rest
    // of the test, so the counts are read from it and not from boxes.
    SpinningBoxes spinning;
    spinning.frame = frame.data();
    ASSERT_TRUE(agent->Command("shutdown"));
    EXPECT_TRUE(WaitFor([&] { return frame == nullptr; }));
    EXPECT_EQ(spinning.shown.size(), 1);
    // While the shutdown box was open, two more change notices were handled inside it. Had either
    // begun another refresh, that one would have met the same shutdown and opened a second box.
    EXPECT_EQ(spinning.maxOpen, 1);
}

TEST_F(MainView, OpenSheetIsToldOfChangesAndBlocksASwitch) {
    Connect({"--records", "--controllers", "2"});
    CControllerWnd* pane = View()->ControllerPane();
    StubSheet sheet(pane);
    // The factory hands out a sheet that lives in this test, so the pane only borrows it. The
    // sheet leaves the pane again in its destructor, before the frame is deleted.
    pane->SetSheetFactory([&](CMOController*, CControllerWnd*) { return &sheet; });
    frame->Commands().Execute(ID_FILE_PROPERTIES);
    ASSERT_TRUE(pane->HasPropertySheet());

    ASSERT_TRUE(agent->Command("drop-device 3"));
    EXPECT_TRUE(WaitFor([&] { return sheet.notices > 0; }));

    auto* selector = gui::FindControlAs<QComboBox>(View(), CQUORINView::IDC_CONTROLLER_SELECTOR);
    ASSERT_NE(selector, nullptr);
    selector->setCurrentIndex(1);
    // With a sheet open the switch is refused before it begins: one box, and both the selector and
    // the view's own index stay at 0.
    View()->OnSwitchController(1);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, "Close all property pages before switching controllers.");
    EXPECT_EQ(selector->currentIndex(), 0);
    EXPECT_EQ(View()->GetSelectorIndex(), 0);
}

TEST_F(MainView, AddVirtualDiskRunsTheWizardUnderTheLockOrSaysNothingIsPossible) {
    Connect({"--records"});
    ASSERT_TRUE(agent->Command("lock-requester hostA " + GetClientIdentity()));
    // Without a name this leaves the lock with no holder, so the wizard's command finds nobody to
    // override and no lock dialog has to be answered.
    ASSERT_TRUE(agent->Command("lock-holder"));
    frame->Commands().Execute(ID_SECURITY_MAKE_CHANGES);
    int wizards = 0;
    View()->SetWizardRunner([&](CQUORINView* parent) {
        EXPECT_EQ(parent, View());
        ++wizards;
    });
    NewCommands();
    frame->Commands().Execute(ID_TOOLBAR_ADD_VIRTUAL_DISK);
    EXPECT_EQ(wizards, 1);
    // The lock is queried, taken and queried again to confirm it; the last query and the release
    // give it back. No 213 comes before the 212, because there was no foreign lock to remove.
    EXPECT_EQ(NewCommands(),
              (std::vector<std::string>{"cmd 217 scsi0", "cmd 212 scsi0", "cmd 217 scsi0",
                                        "cmd 217 scsi0", "cmd 213 scsi0"}));

    // Without available devices no level can be built: an OK box, and no lock is asked for.
    ASSERT_TRUE(agent->Command("drop-device 2"));
    ASSERT_TRUE(agent->Command("drop-device 3"));
    // The command decides from what the view knows, so the test waits until both dropped devices
    // are gone from the counter. The two that are left belong to the existing virtual disk.
    ASSERT_TRUE(WaitFor([&] { return Text(CQUORINView::IDC_DEVICE_COUNT) == "(2):"; }));
    frame->Commands().Execute(ID_ADD_VIRTUAL_DISK);
    EXPECT_EQ(wizards, 1);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, "No New Configuration possible. \n");
    EXPECT_EQ(boxes.shown[0].buttons, gui::MessageButtons::Ok);
    // No lock query has gone out, so the check for possible levels comes before the lock. The
    // refreshes in between have not logged a command either.
    EXPECT_TRUE(NewCommands().empty());
}

TEST(MainViewWithoutAgent, LegendShowsHidesAndNamesEveryState) {
    CMainFrame frame(nullptr);
    gui::CommandRegistry& commands = frame.Commands();
    EXPECT_FALSE(*commands.Query(ID_VIEW_LEGEND).checked);
    commands.Execute(ID_VIEW_LEGEND);
    CLegendDlg* legend = frame.GetView()->Legend();
    ASSERT_NE(legend, nullptr);
    EXPECT_TRUE(legend->isVisible());
    EXPECT_TRUE(*commands.Query(ID_VIEW_LEGEND).checked);
    commands.Execute(ID_VIEW_LEGEND);
    EXPECT_FALSE(legend->isVisible());
    EXPECT_FALSE(*commands.Query(ID_VIEW_LEGEND).checked);
    commands.Execute(ID_VIEW_LEGEND);
    EXPECT_TRUE(legend->isVisible());
    // Hiding keeps the dialog: the third Execute shows the same object again instead of making a
    // new one.
    EXPECT_EQ(frame.GetView()->Legend(), legend);

    const struct {
        int icon;
        int text;
        const char* expected;
    } rows[] = {{1194, 1200, "Good"},    {1105, 1106, "Uninitialized"},  {1207, 1220, "Warning"},
                {1206, 1219, "Removed"}, {1226, 1230, "Not Responding"}, {1227, 1231, "Warning"}};
    for (const auto& row : rows) {
        EXPECT_EQ(legend->ControlAs<QLabel>(row.text)->text(), row.expected) << row.text;
        EXPECT_FALSE(legend->ControlAs<QLabel>(row.icon)->pixmap().isNull()) << row.icon;
    }
}

TEST(MainViewWithoutAgent, ToolbarCommandTogglesItsCheckAndTheBar) {
    CMainFrame frame(nullptr);
    frame.show();
    gui::CommandRegistry& commands = frame.Commands();
    EXPECT_TRUE(*commands.Query(ID_VIEW_TOOLBAR_TOGGLE).checked);
    commands.Execute(ID_VIEW_TOOLBAR_TOGGLE);
    EXPECT_FALSE(*commands.Query(ID_VIEW_TOOLBAR_TOGGLE).checked);
    // The check mark changes at once, but the bar itself may follow only when events run, so its
    // state is polled.
    EXPECT_TRUE(WaitFor([&] { return frame.ToolBar()->isHidden(); }));
    // Without a connection the configuration commands and Make changes are off.
    EXPECT_FALSE(*commands.Query(ID_CLEAR_CONFIGURATION).enabled);
    // Here enabled is unset rather than false, so no update handler has decided about the command.
    EXPECT_FALSE(commands.Query(ID_SECURITY_MAKE_CHANGES).enabled.has_value());
}

TEST(MainViewWithoutAgent, WhatsThisOnTheFormGivesTheControlsHelp) {
    CMainFrame frame(nullptr);
    gui::RecordingHelpService help;
    CQUORINView* view = frame.GetView();
    QWidget* counter = gui::FindControl(view, CQUORINView::IDC_DEVICE_COUNT);
    ASSERT_NE(counter, nullptr);
    // The centre is given in the coordinates of the counter's parent, which have to be those of
    // the view for the hit to land on it.
    EXPECT_TRUE(view->OnHelpHitTest(counter->geometry().center()));
    // The form itself has no help of its own.
    EXPECT_FALSE(view->OnHelpHitTest(QPoint(1, view->height() - 2)));
    // Two points were tried and one request was recorded: the miss on the bare form asked for no
    // help.
    ASSERT_EQ(help.requests.size(), 1);
    EXPECT_EQ(help.requests[0].command, gui::HelpCommand::ContextPopup);
    EXPECT_EQ(help.requests[0].contextId, CQUORINView::IDC_DEVICE_COUNT);
}

TEST_F(MainView, SwitchRebindsTitlesAndListensToTheNewController) {
    // With named controllers the agent can answer for scsi1 as well, so here the switch can
    // succeed.
    Connect({"--records", "--controllers", "2", "--named-controllers"});
    auto* selector = gui::FindControlAs<QComboBox>(View(), CQUORINView::IDC_CONTROLLER_SELECTOR);
    ASSERT_NE(selector, nullptr);
    selector->setCurrentIndex(1);
    View()->OnSwitchController(1);
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(frame->windowTitle(), "Storage Window for localhost scsi1");
    EXPECT_EQ(document->GetControllerName(), "scsi1");
    EXPECT_EQ(View()->GetSelectorIndex(), 1);
    EXPECT_EQ(Text(CQUORINView::IDC_DEVICE_COUNT), "(0):");
    EXPECT_TRUE(View()->IsListening());
    CMOController* current = frame->GetConnection()->GetCurrentController();
    // The pane has to hold the very object that the connection now calls current. Once the switch
    // is complete, no previous controller is kept.
    EXPECT_EQ(View()->ControllerPane()->GetController(), current);
    EXPECT_EQ(frame->GetConnection()->GetPreviousController(), nullptr);

    // The new listener waits on the new controller: its update reaches the window.
    const int before = View()->RefreshCount();
    ASSERT_TRUE(agent->Command("update scsi1"));
    EXPECT_TRUE(WaitFor([&] { return View()->RefreshCount() > before; }));
}

TEST_F(MainView, ViewOnlyForgetsThePasswordSoTheNextChangeAsksAgain) {
    Connect({"--records", "--password"});
    ASSERT_TRUE(agent->Command("lock-requester hostA " + GetClientIdentity()));
    ASSERT_TRUE(agent->Command("lock-holder"));
    prompt.Answer(std::string(FakeAgentProtocol::kPassword));
    // Two answers are queued because two prompts are expected: one for the first clear and one
    // after the return from view only.
    prompt.Answer(std::string(FakeAgentProtocol::kPassword));
    frame->Commands().Execute(ID_SECURITY_MAKE_CHANGES);
    // Answering No stops before anything is cleared, yet the password has been asked for by then.
    // That lets the test repeat the command three times without changing the configuration.
    boxes.Answer(gui::IDNO);
    frame->Commands().Execute(ID_CLEAR_CONFIGURATION);
    EXPECT_EQ(prompt.asked.size(), 1u);
    boxes.Answer(gui::IDNO);
    frame->Commands().Execute(ID_CLEAR_CONFIGURATION);
    EXPECT_EQ(prompt.asked.size(), 1u);  // the typed password still holds

    frame->Commands().Execute(ID_SECURITY_VIEW_ONLY);
    frame->Commands().Execute(ID_SECURITY_MAKE_CHANGES);
    boxes.Answer(gui::IDNO);
    frame->Commands().Execute(ID_CLEAR_CONFIGURATION);
    EXPECT_EQ(prompt.asked.size(), 2u);
    EXPECT_EQ(boxes.shown.size(), 3);
}

TEST_F(MainView, HighlightsLinkADiskToItsMembersAndADeviceToItsDisks) {
    Connect({"--records"});
    StandInDisks disks;
    StandInDevices devices;
    View()->InstallVirtualDiskPane(&disks);
    View()->InstallDeviceView(&devices);
    // The first member starts with state 1. Highlighting adds 2 and keeps what was there, so it
    // ends at 3, while the other member goes from nothing to 2. Devices outside the virtual disk
    // get no entry.
    devices.itemStates[0x10000] = 1;
    View()->HighlightMembersOfVirtualDisk(0);
    EXPECT_EQ(devices.itemStates, (std::map<int32_t, uint32_t>{{0x10000, 3}, {0x10001, 2}}));

    View()->HighlightVirtualDisksOfDevice(1, 0);
    ASSERT_EQ(disks.highlighted.size(), 1u);
    CMOStatus status;
    EXPECT_EQ(disks.highlighted[0]->GetName(status), "VirtualDisk0");
    View()->HighlightVirtualDisksOfDevice(3, 0);  // an available disk: no virtual disk
    // The count is still 1 from the call before, so the available disk has added nothing.
    EXPECT_EQ(disks.highlighted.size(), 1u);
    View()->InstallVirtualDiskPane(nullptr);
    View()->InstallDeviceView(nullptr);
}
