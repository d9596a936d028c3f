/*
 * Checks the small window framework beneath the applet: commands bound by id to handlers and menu
 * actions, messages posted to a window, and dialogs with their help requests and modal answers. No
 * event loop runs outside the modal tests, so signals are emitted and posted events delivered by
 * hand, which lets a test look at the state just before and just after delivery.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <thread>

#include "applet/gui/CommandRegistry.h"
#include "applet/gui/Dialog.h"
#include "applet/gui/PostedMessage.h"
#include "applet/gui/RecordingHelpService.h"
#include "applet/gui/WizardSheet.h"

TEST(CommandRegistry, RunsHandlersAndAppliesUpdatesBeforeAMenuShows) {
    gui::CommandRegistry commands;
    // The handlers capture these by reference, so the test changes a command's state by setting a
    // flag and then triggering an update.
    int runs = 0;
    bool locateOn = false;
    bool allowed = false;
    commands.On(32825, [&] { ++runs; });
    commands.OnUpdate(32825, [&](gui::CommandUI& ui) {
        ui.Enable(allowed);
        ui.SetCheck(locateOn);
        ui.SetText(locateOn ? "Stop &Locate" : "&Locate");
    });
    commands.On(32826, [&] { runs += 10; });

    QWidget owner;
    QMenu* menu = commands.BuildMenu(
        {
            {32825, "&Locate", {}},
            gui::MenuItem::Separator(),
            gui::MenuItem::Popup("&More", {{32826, "&Add", {}}, {32999, "&Unmapped", {}}}),
        },
        &owner);
    // The separator counts as an action, so the popup is at index 2.
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_TRUE(menu->actions()[1]->isSeparator());
    QMenu* more = menu->actions()[2]->menu();
    ASSERT_NE(more, nullptr);
    EXPECT_FALSE(more->actions()[1]->isEnabled());  // a command without handler

    QAction* locate = commands.Action(32825);
    EXPECT_FALSE(locate->isEnabled());
    // A disabled command is refused even when executed directly, not just greyed out in the menu,
    // so its handler does not run.
    EXPECT_FALSE(commands.Execute(32825));  // its update disables it
    EXPECT_EQ(runs, 0);

    allowed = true;
    locateOn = true;
    // Changing the flags does not touch the action by itself. Emitting the signal stands in for
    // opening the menu, which is when the update handler is applied again.
    emit menu->aboutToShow();
    EXPECT_TRUE(locate->isEnabled());
    EXPECT_TRUE(locate->isChecked());
    EXPECT_EQ(locate->text(), QStringLiteral("Stop &Locate"));

    locate->trigger();
    EXPECT_EQ(runs, 1);
    commands.Action(32826)->trigger();
    // The first handler added 1 and this one 10. Command 32826 has no update handler and so is
    // enabled from the start.
    EXPECT_EQ(runs, 11);
    EXPECT_EQ(gui::CommandRegistry::CommandId(locate), 32825);
    EXPECT_FALSE(commands.Execute(32999));
}

TEST(CommandRegistry, IdleUpdateReachesTheToolbarActions) {
    gui::CommandRegistry commands;
    bool enabled = false;
    commands.On(1, [] {});
    commands.OnUpdate(1, [&](gui::CommandUI& ui) { ui.Enable(enabled); });
    QAction* action = commands.Action(1, "One");
    enabled = true;
    // No menu shows here, so a toolbar action depends on this call to pick up the new state.
    commands.UpdateActions();
    EXPECT_TRUE(action->isEnabled());
}

TEST(PostedMessage, AWorkerThreadPostsAndTheGuiThreadHandles) {
    gui::Dialog window(1, nullptr);
    std::thread::id handledOn;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    window.Messages().On(gui::WM_USER_ASYNC_UPDATE, [&](std::uintptr_t w, std::intptr_t l) {
        handledOn = std::this_thread::get_id();
        wParam = w;
        lParam = l;
    });
    // Posting merely queues the message, so joining the worker cannot deadlock on a handler. The
    // negative second value checks that the sign survives the trip.
    std::thread worker([&] { gui::PostMessageTo(&window, gui::WM_USER_ASYNC_UPDATE, 7, -3); });
    worker.join();
    // A default thread id stands for no thread, so this shows that the handler has not run, even
    // though the post is complete.
    EXPECT_EQ(handledOn, std::thread::id());  // nothing runs before the loop turns
    // Delivers the queued messages of this one window and type on the calling thread, as the event
    // loop would.
    QCoreApplication::sendPostedEvents(&window, gui::PostedMessage::EventType());
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    EXPECT_EQ(wParam, 7u);
    EXPECT_EQ(lParam, -3);
}

TEST(PostedMessage, AMessageForADestroyedWindowIsDropped) {
    int handled = 0;
    {
        gui::Dialog window(1, nullptr);
        window.Messages().On(gui::WM_USER_SHEET_REFRESH, [&](auto, auto) { ++handled; });
        gui::PostMessageTo(&window, gui::WM_USER_SHEET_REFRESH);
    }
    // Qt discards events still queued for an object when it is destroyed, so this delivery finds
    // nothing for the window. The counter is declared outside the block so the handler's reference
    // could not dangle.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(handled, 0);
}

namespace {
class HelpDialog : public gui::Dialog {
  public:
    HelpDialog() : gui::Dialog(185, nullptr) { MakeButton(1182, "Go"); }
    // Answering true marks the request as handled here.
    bool OnHelpInfo(int controlId) override {
        gui::ShowHelpPopup(controlId, this);
        return true;
    }
};
}  // namespace

TEST(Dialog, ButtonsRunTheirCommandsAndF1AsksHelpForTheFocusedControl) {
    gui::RecordingHelpService help;
    HelpDialog dialog;
    dialog.Create();
    // Focus needs an active window, so the dialog is activated before its button takes the focus.
    // The key goes to the button and climbs to the dialog from there.
    QApplication::setActiveWindow(&dialog);
    dialog.Control(1182)->setFocus();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog.Control(1182), &f1);
    ASSERT_EQ(help.requests.size(), 1);
    EXPECT_EQ(help.requests.front().contextId, 1182);
    EXPECT_EQ(help.requests.front().helpFile, QStringLiteral("tarvo.HLP"));
    EXPECT_EQ(gui::HelpUrl("/opt/help", help.requests.front()).toString(),
              QStringLiteral("file:///opt/help/tarvo.html#ctx1182"));
}

TEST(Dialog, HelpForAPartOfAControlIsTheControlsHelp) {
    gui::RecordingHelpService help;
    HelpDialog dialog;
    auto* host = gui::MakeControl<QComboBox>(&dialog, 1342);
    host->setEditable(true);
    // The layout gives the combo box a real size and place once the dialog is created; the point
    // computed below depends on that.
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(host);
    dialog.resize(300, 100);
    dialog.Create();

    // A click in "What's This?" mode on the edit inside the combo box.
    QWidget* edit = host->lineEdit();
    const QPoint onEdit = edit->mapTo(&dialog, edit->rect().center());
    // Makes sure that the point hits the inner edit and not the combo box around it, or the test
    // would pass without searching upwards for the control.
    ASSERT_EQ(dialog.childAt(onEdit), edit);
    QHelpEvent whatsThis(QEvent::WhatsThis, onEdit, dialog.mapToGlobal(onEdit));
    QCoreApplication::sendEvent(&dialog, &whatsThis);
    // F1 while the edit inside it has the focus.
    QApplication::setActiveWindow(&dialog);
    edit->setFocus();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // Sent to the dialog itself this time, so the control must be found through the focus. Both
    // routes start at the inner edit and must end at the combo box's id, 1342.
    QCoreApplication::sendEvent(&dialog, &f1);

    ASSERT_EQ(help.requests.size(), 2);
    EXPECT_EQ(help.requests[0].contextId, 1342);
    EXPECT_EQ(help.requests[1].contextId, 1342);
}

namespace {
// Decides its answer before it ever shows.
class SelfEndingDialog : public gui::Dialog {
  public:
    SelfEndingDialog() : gui::Dialog(185, nullptr) {}
    // Ends the dialog while it is still being initialized, before DoModal has a loop to leave.
    bool OnInitDialog() override {
        EndDialog(gui::IDOK);
        return true;
    }
};
}  // namespace

TEST(Dialog, EndingInOnInitDialogEndsTheRunBeforeItShows) {
    SelfEndingDialog dialog;
    // Stops a modal loop that would otherwise never end.
    QTimer::singleShot(2000, &dialog, [&] { dialog.done(-1); });
    EXPECT_EQ(dialog.DoModal(), gui::IDOK);
    EXPECT_FALSE(dialog.isVisible());

    SelfEndingDialog modeless;
    // Create still reports success for a dialog that ended during initialization; it just stays
    // hidden.
    EXPECT_TRUE(modeless.Create());
    EXPECT_FALSE(modeless.isVisible());
}

TEST(ModalRun, ADialogOrSheetDeletedDuringItsRunAnswersCancel) {
    // As when the window that owns it goes while it runs.
    auto* dialog = new gui::Dialog(185, nullptr);
    // The zero timer fires once the modal loop turns, so the deletion falls inside the run. The
    // dialog is on the heap because deleteLater frees it, and after DoModal the pointer must not
    // be used again.
    QTimer::singleShot(0, dialog, [dialog] { dialog->deleteLater(); });
    EXPECT_EQ(dialog->DoModal(), gui::IDCANCEL);

    auto* wizard = new gui::WizardSheet("", nullptr);
    // The sheet has its own DoModal and must likewise answer cancel after its object has gone.
    QTimer::singleShot(0, wizard, [wizard] { wizard->deleteLater(); });
    EXPECT_EQ(wizard->DoModal(), gui::IDCANCEL);
}
