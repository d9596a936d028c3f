// The controller pane over a controller double: the state's image and texts, the clear warning
// by controller name, the configuration lock's questions and answers, the alarm notice, the
// event notice, and the lock dialog itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "applet/ConfigLockDlg.h"
#include "applet/ControllerWnd.h"
#include "applet/GuiException.h"
#include "applet/QUORINView.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "framework/MOErrorInfo.h"
#include "framework/MORef.h"
#include "framework/MOStatus.h"
#include "tests/applet/ModalAnswer.h"
#include "tests/support/InertController.h"

namespace {

// A controller whose answers the test sets and whose lock and alarm requests it records.
class PaneController : public InertController {
  public:
    PaneController() : InertController("scsi0", nullptr) {}

    std::string GetName(CMOStatus&) override { return name; }
    uint32_t GetState(CMOStatus&) override { return state; }
    uint32_t GetControllerType(CMOStatus&) override { return type; }
    std::string GetFirmwareRevision(CMOStatus&) override { return "3.01"; }
    // Reading the flag also clears it, so an event the test sets is reported to the first poll and
    // to no later one.
    bool TestAndClearEventFlag(CMOStatus&) override { return std::exchange(event, false); }
    bool IsAlarmSounding(CMOStatus&) override { return sounding; }
    bool IsAgentShuttingDown(CMOStatus&) override { return false; }
    bool CheckPrivilegeCreateConfiguration(CMOStatus&, uint32_t) override { return mayCreate; }
    void SilenceAlarm(CMOStatus&) override { calls.push_back("silence"); }

    // Every query is logged, so the expected call lists show exactly when the pane looked at the
    // holder. With no holder it returns 0 and leaves both output strings untouched.
    uint32_t GetLockOwner(std::string& system, std::string& identity, CMOStatus&) override {
        calls.push_back("owner");
        if (holder.empty()) {
            return 0;
        }
        system = holderSystem;
        identity = holder;
        return 1;
    }
    // A grant overwrites whatever holder was there and puts it on system "here". A refusal returns
    // 0 without setting an error in the status, so the pane can learn of it only from the return
    // value or the next owner query.
    uint32_t LockConfiguration(CMOStatus&) override {
        calls.push_back("lock");
        if (grant) {
            holder = requester;
            holderSystem = "here";
        }
        return grant ? 1 : 0;
    }
    // Frees the lock whoever holds it, which is what lets an override remove another client's
    // lock. The holder's system keeps its last value.
    void UnlockConfiguration(CMOStatus&) override {
        calls.push_back("unlock");
        holder.clear();
    }
    void ClearConfiguration(CMOStatus& status) override {
        calls.push_back("clear");
        // The failure goes through the status alone; its text "cannot" lets a test tell the
        // agent's message from the pane's own.
        if (clearFails) {
            status.SetError(
                std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0, "cannot"));
        }
    }

    std::string name = "scsi0";
    uint32_t state = 0;
    uint32_t type = 2;
    bool event = false;
    bool sounding = false;
    bool grant = true;
    bool clearFails = false;
    bool mayCreate = true;
    std::string holder;
    // Stays "there" until a granted lock sets it to "here", so a test that only fills in `holder`
    // describes a lock held from another system.
    std::string holderSystem = "there";
    // Must equal the identity the fixture gives the pane, or a granted lock would read back as
    // somebody else's.
    std::string requester = "me@here";
    std::vector<std::string> calls;
};

// Answers Yes to every box after running `onShow`, as another client acting meanwhile.
class BreakingBoxes : public gui::RecordingMessageBoxService {
  public:
    explicit BreakingBoxes(std::function<void()> onShow) : m_onShow(std::move(onShow)) {}
    int Show(const gui::MessageBoxRequest& request) override {
        // Runs before the answer is returned, so the pane goes on with the changed controller
        // state already in place.
        m_onShow();
        RecordingMessageBoxService::Show(request);
        // The base call serves only to record the request; its own answer is dropped.
        return gui::IDYES;
    }

  private:
    std::function<void()> m_onShow;
};

// The pane is declared after the controller and the boxes, so it is destroyed first, while the
// controller it points to still exists.
class ControllerPane : public testing::Test {
  protected:
    ControllerPane() {
        controller->AddRef();  // the test's own count: the pane's never ends it
        pane.SetClientIdentity("me@here");
        pane.SetController(controller.get(), false);
        // Drops whatever SetController logged, so each test's expected list starts with its own
        // first call.
        controller->calls.clear();
    }

    // Answers the next configuration lock dialog with `button`, keeping its question.
    void AnswerLockDialog(int button) {
        // Has to be called before the pane call that opens the dialog, because that call does not
        // return until the dialog is answered.
        AnswerNextModal<CConfigLockDlg>(&pane, [this, button](CConfigLockDlg* dialog) {
            // The question is copied before the button is pressed, since the button ends the
            // dialog.
            question = dialog->Question();
            dialog->OnCommand(button);
        });
    }

    gui::RecordingMessageBoxService boxes;
    std::unique_ptr<PaneController> controller = std::make_unique<PaneController>();
    CControllerWnd pane{nullptr};
    QString question;
};

}  // namespace

// The pane's image and the sheet's icon use different numbering: state 1 is image 3 but icon 4.
// The order of the rows matters, because state 7 keeps the image of the row before it, which is
// image 2 from state 3.
TEST_F(ControllerPane, StateChoosesImageTextAndSheetIcon) {
    const struct {
        uint32_t state;
        int image;
        const char* text;
        int sheetIcon;
    } cases[] = {{0, 0, "Good", 0},
                 {1, 3, "Failed", 4},
                 {2, 1, "Not Responding", 1},
                 {3, 2, "Warning", 2},
                 {7, 2, "", 4}};
    for (const auto& c : cases) {
        controller->state = c.state;
        pane.SetController(controller.get(), true);
        // State 7 has no image: the one before it stays.
        EXPECT_EQ(pane.ShownImage(), c.image) << c.state;
        EXPECT_EQ(pane.StatusText(), QStringLiteral("Name:scsi0    State: %1    Type:TARVO    "
                                                    "FW Rev:3.01")
                                         .arg(QString::fromLatin1(c.text)))
            << c.state;
        EXPECT_EQ(ControllerStateIconIndex(c.state), c.sheetIcon) << c.state;
        // Even state 7, which has no text, must give a drawable icon.
        EXPECT_FALSE(GetControllerStateIcon(c.state).isNull()) << c.state;
    }
    // The type changes without another SetController, so the status text has to be built from the
    // controller at the time it is asked for.
    controller->type = 3;
    EXPECT_TRUE(pane.StatusText().contains(QStringLiteral("    Type:Unknown    ")));
}

// The double's flag is cleared by the first SetController, so the second finds no event and the
// count of boxes stays at one.
TEST_F(ControllerPane, PendingEventIsReportedOncePerRun) {
    controller->event = true;
    pane.SetController(controller.get(), true);
    pane.SetController(controller.get(), true);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("An event has occurred on the controller. Please "
                                                  "see the event log on the server for details."));
    EXPECT_EQ(boxes.shown[0].icon, gui::MessageIcon::Stop);
}

// The match is case-sensitive and may lie inside the name: "avmqb" gets the UNIX sentence, "VMQ0"
// does not.
TEST_F(ControllerPane, ClearWarnsOfUnixRebootOnlyForLowerCaseVmq) {
    const struct {
        const char* name;
        bool unix;
    } cases[] = {{"scsi0", false}, {"avmqb", true}, {"VMQ0", false}};
    for (const auto& c : cases) {
        controller->name = c.name;
        boxes.shown.clear();
        // Answering No ends each round with the lock released, so the next name starts with a free
        // lock and no override question.
        boxes.Answer(gui::IDNO);
        pane.ClearConfiguration();
        ASSERT_EQ(boxes.shown.size(), 1) << c.name;
        EXPECT_EQ(boxes.shown[0].text.contains(QStringLiteral("reboot your UNIX system")), c.unix)
            << c.name;
        EXPECT_TRUE(boxes.shown[0].text.startsWith(
            QStringLiteral("Clearing the controller configuration will destroy all of the data")));
        EXPECT_EQ(boxes.shown[0].buttons, gui::MessageButtons::YesNo);
        EXPECT_EQ(boxes.shown[0].defaultButton, gui::IDNO);
    }
}

TEST_F(ControllerPane, ClearAnsweredNoReleasesTheLockStillHeldButNeverABrokenOne) {
    boxes.Answer(gui::IDNO);
    pane.ClearConfiguration();
    // The first query finds no holder, the lock is granted, and the second query confirms it.
    // After the No a third query finds the lock still this client's, and only then is it released.
    EXPECT_EQ(controller->calls,
              (std::vector<std::string>{"owner", "lock", "owner", "owner", "unlock"}));

    // Another client takes the lock while the warning is open: it stays theirs.
    controller->calls.clear();
    // The holder changes while the warning is open, and the Yes that follows carries the pane on
    // to the clear.
    BreakingBoxes breaking([this] { controller->holder = "bob@h2"; });
    pane.ClearConfiguration();
    // The query after the clear finds bob@h2 as the holder, so no "unlock" follows; releasing here
    // would free the other client's lock.
    EXPECT_EQ(controller->calls,
              (std::vector<std::string>{"owner", "lock", "owner", "clear", "owner"}));
    controller->calls.clear();
    controller->holder = "bob@h2";
    // Broken covers both ways of losing the lock: someone else holds it, or, as checked next,
    // nobody does.
    EXPECT_TRUE(pane.IsConfigurationLockBroken());
    controller->holder.clear();
    EXPECT_TRUE(pane.IsConfigurationLockBroken());
}

// The first box is the warning and the second the failure. The agent's "cannot" gets no box of its
// own, and the lock is still released after the failed clear.
TEST_F(ControllerPane, FailedClearShowsOnlyItsOwnBox) {
    controller->clearFails = true;
    boxes.Answer(gui::IDYES);
    pane.ClearConfiguration();
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(boxes.shown[1].text,
              QStringLiteral("The TARVO applet failed to clear configuration."));
    EXPECT_EQ(boxes.shown[1].icon, gui::MessageIcon::Stop);
    EXPECT_EQ(controller->calls.back(), "unlock");
}

// Cancel stops after the one query and leaves the holder alone. Override first unlocks the present
// holder, then locks and asks for the owner again to confirm the result.
TEST_F(ControllerPane, LockHeldAsksToOverrideNamingControllerAndHolder) {
    const struct {
        const char* holder;
        int button;
        bool acquired;
        std::vector<std::string> calls;
    } cases[] = {
        {"bob@h2", CConfigLockDlg::IDC_CANCEL, false, {"owner"}},
        {"bob@h2", CConfigLockDlg::IDC_OVERRIDE, true, {"owner", "unlock", "lock", "owner"}},
        // This client's own lock, left by an earlier run, is asked about too.
        {"me@here", CConfigLockDlg::IDC_OVERRIDE, true, {"owner", "unlock", "lock", "owner"}},
    };
    for (const auto& c : cases) {
        controller->holder = c.holder;
        controller->calls.clear();
        AnswerLockDialog(c.button);
        EXPECT_EQ(pane.AcquireConfigurationLock(), c.acquired) << c.holder;
        EXPECT_EQ(controller->calls, c.calls) << c.holder;
        // The question names the controller and the holder's identity, but not the holder's
        // system.
        EXPECT_EQ(question, QStringLiteral("Controller scsi0  ::  %1  Override configuration lock?")
                                .arg(QString::fromLatin1(c.holder)));
    }
    // The last override left me@here on "here" as the holder, which is the pane's own lock.
    EXPECT_FALSE(pane.IsConfigurationLockBroken());
}

TEST_F(ControllerPane, FreeLockIsTakenWithoutAQuestionAndARefusalIsNoLock) {
    EXPECT_TRUE(pane.AcquireConfigurationLock());
    // The second query checks the grant by reading the holder back, rather than trusting the
    // return value alone.
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"owner", "lock", "owner"}));
    EXPECT_FALSE(pane.IsConfigurationLockBroken());

    // The same identity on another system holds it now: that is not this client's lock.
    controller->holderSystem = "elsewhere";
    EXPECT_TRUE(pane.IsConfigurationLockBroken());

    controller->holder.clear();
    // With a free lock and a refusing controller the pane throws, so a caller cannot carry on
    // without the lock by ignoring a result.
    controller->grant = false;
    EXPECT_THROW(pane.AcquireConfigurationLock(), CGuiException);
    controller->calls.clear();
    boxes.Answer(gui::IDYES);
    // GuardHandler keeps the exception from leaving the handler; otherwise it would end the test
    // here.
    GuardHandler(__LINE__, "test", [&] { pane.ClearConfiguration(); });
    // Although a Yes is queued, no "clear" appears: the refusal ends the command before the
    // configuration is touched.
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"owner", "lock"}));
}

TEST_F(ControllerPane, AlarmNoticeFollowsTheAlarm) {
    controller->sounding = true;
    pane.SetController(controller.get(), true);
    ASSERT_TRUE(pane.IsAlarmNoticeShown());
    // A QPointer turns null when the notice is deleted, so the last check can accept either a
    // deleted notice or a hidden one.
    QPointer<CSilenceAlarmDlg> notice = pane.AlarmNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->Text().contains(QStringLiteral("the alarm is sounding")));

    // Silenced elsewhere: the same notice says so and stays.
    controller->sounding = false;
    pane.SetController(controller.get(), true);
    EXPECT_TRUE(pane.IsAlarmNoticeShown());
    EXPECT_EQ(pane.AlarmNotice(), notice.data());
    EXPECT_TRUE(notice->Text().contains(QStringLiteral("silenced by another application")));

    // The request goes to the controller although the alarm is already quiet, and the notice goes
    // away with it.
    pane.SilenceAlarm();
    EXPECT_EQ(controller->calls.back(), "silence");
    EXPECT_FALSE(pane.IsAlarmNoticeShown());
    EXPECT_TRUE(notice == nullptr || notice->isHidden());
}

TEST(ConfigLockDialog, ButtonsAndAQuestionThatNeverActsAsAFormat) {
    // The holder carries both a "%1", which a later arg() would replace, and a "<b>", which a
    // QLabel would take for rich text unless told otherwise. Both must appear as typed.
    CConfigLockDlg dialog(nullptr, "scsi0", "x%1<b>@h");
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Configuration Lock Dialog"));
    EXPECT_EQ(dialog.ControlAs<QLabel>(CConfigLockDlg::IDC_QUESTION)->text(),
              QStringLiteral("Controller scsi0  ::  x%1<b>@h  Override configuration lock?"));
    EXPECT_EQ(dialog.ControlAs<QLabel>(CConfigLockDlg::IDC_QUESTION)->textFormat(), Qt::PlainText);
    // Help is handled, yet the dialog keeps running: its result is still 0.
    EXPECT_TRUE(dialog.OnCommand(CConfigLockDlg::IDC_HELP));
    EXPECT_EQ(dialog.Result(), 0);
    for (const auto& [button, result] : {std::pair{CConfigLockDlg::IDC_OVERRIDE, gui::IDOK},
                                         std::pair{CConfigLockDlg::IDC_CANCEL, gui::IDCANCEL}}) {
        CConfigLockDlg run(nullptr, "scsi0", "bob@h2");
        // A copy: clang before 16 cannot capture a structured binding.
        const int command = button;
        // The press is queued beforehand because DoModal blocks; the timer fires once the dialog's
        // own event loop turns.
        QTimer::singleShot(0, &run, [&run, command] { run.OnCommand(command); });
        EXPECT_EQ(run.DoModal(), result);
    }
}

// Adding a disk needs both the make-changes mode and the agent's consent: either one missing
// disables the item. The other two items stay enabled in each case.
TEST_F(ControllerPane, PopupOffersAddVirtualDiskOnlyToChangesTheAgentAllows) {
    const struct {
        std::uint8_t mode;
        bool mayCreate;
        bool enabled;
    } cases[] = {{CQUORINView::kViewOnly, true, false},
                 {CQUORINView::kMakeChanges, false, false},
                 {CQUORINView::kMakeChanges, true, true}};
    for (const auto& c : cases) {
        CQUORINView::SetSecurityMode(c.mode);
        controller->mayCreate = c.mayCreate;
        // The caller owns the menu that BuildPopupMenu returns, so each round deletes its own.
        std::unique_ptr<QMenu> menu(pane.BuildPopupMenu());
        const QList<QAction*> items = menu->actions();
        ASSERT_EQ(items.size(), 3);
        EXPECT_EQ(items[0]->text(), QStringLiteral("&Add Virtual Disk"));
        // The mode is a one-byte integer, which a stream would print as a character; the cast
        // shows its number in a failure.
        EXPECT_EQ(items[0]->isEnabled(), c.enabled) << int(c.mode) << c.mayCreate;
        EXPECT_TRUE(items[1]->isEnabled());
        EXPECT_TRUE(items[2]->isEnabled());
    }
    // The mode is static and outlives the test, so view-only is put back for the tests after it.
    CQUORINView::SetSecurityMode(CQUORINView::kViewOnly);
}
