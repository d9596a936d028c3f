/*
 * Drives a wizard sheet and a tabbed property sheet with pages whose answers the tests supply
 * through callbacks and flags. On a move, the sheet asks the current page whether it may be left,
 * and the next one whether it accepts activation; in the wizard, the page's Next or Back answer
 * also picks the target. Counters on the pages record these calls, and the tests compare them with
 * the active page, the page list and the buttons. Callbacks may add or remove pages while the
 * sheet is moving, which is the case many of the wizard tests are about. Windows are destroyed
 * through deferred deletes, so a test that needs them gone flushes that queue itself.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include "applet/gui/Ids.h"
#include "applet/gui/PropertySheet.h"
#include "applet/gui/RecordingHelpService.h"
#include "applet/gui/WizardSheet.h"

namespace {

// A page whose callbacks a test sets; it counts what the sheet asked of it.
class Page : public gui::PropertyPage {
  public:
    // The id is the page's template id. The wizard accepts it as a jump target, and the label's
    // control id is derived from it.
    Page(int id, QString caption) : gui::PropertyPage(id, std::move(caption)) {}

    bool OnInitDialog() override {
        // Rises once for each window the page gets, so a value of 2 shows that the window was
        // built anew.
        ++inits;
        return gui::PropertyPage::OnInitDialog();
    }
    bool OnSetActive() override {
        // Counted before the answer is known, so refused activations count as well. A callback
        // replaces the base implementation entirely; it is not run in addition.
        ++activations;
        if (onSetActive) {
            return onSetActive();
        }
        return gui::PropertyPage::OnSetActive();
    }
    // A callback, when set, takes precedence over the killActive flag. False keeps the sheet on
    // this page.
    bool OnKillActive() override { return onKillActive ? onKillActive() : killActive; }
    // 0 moves to the neighbouring page, -1 stays, and a template id such as 174 jumps to the page
    // with that id. Without a callback the answer is 0.
    int OnWizardNext() override { return onNext ? onNext() : 0; }
    int OnWizardBack() override { return onBack ? onBack() : 0; }
    bool OnWizardFinish() override { return finish; }
    bool OnApply() override {
        ++applies;
        return true;
    }
    void OnCancel() override { ++cancels; }

    std::function<bool()> onSetActive;
    std::function<bool()> onKillActive;
    std::function<int()> onNext;
    std::function<int()> onBack;
    // By default a page lets itself be left and lets the wizard finish, so a test sets only the
    // refusals it needs.
    bool killActive = true;
    bool finish = true;
    int inits = 0;
    int activations = 0;
    int applies = 0;
    int cancels = 0;

  protected:
    void BuildControls(QWidget* window) override {
        auto* layout = new QVBoxLayout(window);
        // The label's id is the template id plus 1000: page 153 gets control 1153 and page 200
        // gets 1200. Tests look these up to prove that a page's controls were built.
        layout->addWidget(gui::MakeControl<QLabel>(window, TemplateId() + 1000, Caption()));
    }
};

// deleteLater only queues an event, and no event loop runs in these tests to handle it. A null
// receiver flushes the queued deletes of all objects in this thread.
void RunDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A wizard over the flow of the Add Virtual Disk sheet: each page's Next adds the pages that
// follow it and its activation removes what its own Next adds first.
class Wizard : public testing::Test {
  protected:
    Wizard()
        : sheet("", nullptr),
          step1(171, "Step 1"),
          autoStep(200, "Auto"),
          capacity(173, "Capacity"),
          level(172, "Level"),
          devices(174, "Devices"),
          summary(178, "Summary") {
        step1.onSetActive = [this] {
            sheet.SetWizardButtons(gui::PSWIZB_NEXT);
            // Takes out the page that Next adds first, so going back and forward again does not
            // list it twice. The flag is read at activation, so a test that changes `custom` later
            // affects only what Next adds.
            sheet.RemovePage(custom ? &level : &autoStep);
            return true;
        };
        step1.onNext = [this] {
            if (custom) {
                // The check keeps Level from being listed twice if it is still there when Next is
                // pressed.
                if (sheet.GetPageIndex(&level) < 0) {
                    sheet.AddPage(&level);
                }
                // Devices is added this early although Level's activation takes it out again;
                // Level's own Next then puts it back.
                sheet.AddPage(&devices);
            } else {
                sheet.AddPage(&autoStep);
                sheet.AddPage(&capacity);
            }
            return 0;
        };
        // Step 1's Next has just made the list Step 1, Auto, Capacity. Dropping Capacity here
        // leaves Step 1, Auto, so the list ends at the active page until Next is pressed.
        autoStep.onSetActive = [this] {
            sheet.RemovePage(&capacity);
            sheet.SetWizardButtons(gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
            return true;
        };
        // Adds two pages, and Capacity's activation removes Summary again, following the same
        // pattern one step further on.
        autoStep.onNext = [this] {
            sheet.AddPage(&capacity);
            sheet.AddPage(&summary);
            return 0;
        };
        capacity.onSetActive = [this] {
            sheet.RemovePage(&summary);
            return true;
        };
        capacity.onNext = [this] {
            sheet.AddPage(&summary);
            return 0;
        };
        level.onSetActive = [this] {
            sheet.RemovePage(&devices);
            return true;
        };
        level.onNext = [this] {
            sheet.AddPage(&devices);
            return 0;
        };
        devices.onNext = [this] {
            sheet.AddPage(&summary);
            return 0;
        };
        // Summary is the last page, so Finish takes the place of Next. It removes nothing, because
        // no page follows it.
        summary.onSetActive = [this] {
            sheet.SetWizardButtons(gui::PSWIZB_BACK | gui::PSWIZB_FINISH);
            return true;
        };
        // Auto is added here only to be removed again: Create activates Step 1, whose callback
        // takes it out.
        sheet.AddPage(&step1);
        sheet.AddPage(&autoStep);
        sheet.Create();
    }

    // Captions in list order, so a comparison checks the order of the pages as well as which ones
    // are present.
    QStringList Pages() const {
        QStringList names;
        for (int i = 0; i < sheet.GetPageCount(); ++i) {
            names.append(sheet.GetPage(i)->Caption());
        }
        return names;
    }
    QString Active() const { return sheet.GetActivePage()->Caption(); }

    // Declared before the pages, so the pages are destroyed first. The sheet is given their
    // addresses, and the fixture keeps owning them.
    gui::WizardSheet sheet;
    Page step1, autoStep, capacity, level, devices, summary;
    bool custom = false;
};

}  // namespace

TEST_F(Wizard, FirstActivationRemovesThePageAddedAtConstruction) {
    EXPECT_EQ(Pages(), QStringList{"Step 1"});
    EXPECT_EQ(Active(), "Step 1");
    EXPECT_EQ(sheet.windowTitle(), "Step 1");
    EXPECT_FALSE(sheet.Button(gui::ID_WIZBACK)->isEnabled());
    EXPECT_TRUE(sheet.Button(gui::ID_WIZNEXT)->isEnabled());
    // isVisibleTo asks whether the button would show if the sheet did, so the answer does not
    // depend on the sheet being on screen.
    EXPECT_FALSE(sheet.Button(gui::ID_WIZFINISH)->isVisibleTo(&sheet));
}

TEST_F(Wizard, AutomaticPathThenBackToStepOneAndTheCustomPath) {
    sheet.PressNext();
    EXPECT_EQ(Active(), "Auto");
    EXPECT_EQ(sheet.windowTitle(), "Auto");
    EXPECT_EQ(Pages(), (QStringList{"Step 1", "Auto"}));
    sheet.PressNext();
    sheet.PressNext();
    EXPECT_EQ(Active(), "Summary");
    EXPECT_EQ(Pages(), (QStringList{"Step 1", "Auto", "Capacity", "Summary"}));
    EXPECT_TRUE(sheet.Button(gui::ID_WIZFINISH)->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.Button(gui::ID_WIZNEXT)->isVisibleTo(&sheet));

    sheet.PressBack();
    EXPECT_EQ(Active(), "Capacity");
    EXPECT_EQ(Pages(), (QStringList{"Step 1", "Auto", "Capacity"}));
    sheet.PressBack();
    sheet.PressBack();
    EXPECT_EQ(Active(), "Step 1");
    EXPECT_EQ(Pages(), QStringList{"Step 1"});

    // Forward on the other path shows exactly its pages.
    custom = true;
    // Step 1 was activated while `custom` was still false and removed Auto, so the list holds Step
    // 1 alone. Next now adds Level and Devices, and Level's activation drops Devices.
    sheet.PressNext();
    EXPECT_EQ(Active(), "Level");
    EXPECT_EQ(Pages(), (QStringList{"Step 1", "Level"}));
    sheet.PressNext();
    sheet.PressNext();
    EXPECT_EQ(Pages(), (QStringList{"Step 1", "Level", "Devices", "Summary"}));
    EXPECT_EQ(Active(), "Summary");
    sheet.PressFinish();
    EXPECT_TRUE(sheet.Ended());
    EXPECT_EQ(sheet.Result(), gui::ID_WIZFINISH);
}

TEST_F(Wizard, ARemovedPageGetsANewWindowWhenAddedAgain) {
    sheet.PressNext();
    EXPECT_EQ(autoStep.inits, 1);
    // QPointer turns null when its widget is destroyed, which lets the test see when the old
    // window really goes.
    QPointer<QWidget> oldWindow = autoStep.Window();
    sheet.PressBack();
    sheet.PressNext();
    // Step 1 removed it (its first activation removed the page too, before any window).
    EXPECT_EQ(autoStep.inits, 2);
    RunDeferredDeletes();
    EXPECT_TRUE(oldWindow.isNull());
    // 1200 is the label of page 200. Finding it after the flush shows that the new window survived
    // the deletion of the old one.
    EXPECT_NE(sheet.findChild<QWidget*>("1200"), nullptr);
}

TEST_F(Wizard, AnswersOfTheCallbacks) {
    // Replacing this callback also switches off the fixture's adding of pages, so the test appends
    // the ones it needs by hand.
    step1.onNext = [] { return -1; };
    sheet.PressNext();
    EXPECT_EQ(Active(), "Step 1");

    // A template id jumps to that page.
    sheet.AddPage(&level);
    sheet.AddPage(&devices);
    // 174 is Devices, at index 2. The jump skips Level without activating it, so Level's callback
    // does not take Devices off the list.
    step1.onNext = [] { return 174; };
    sheet.PressNext();
    EXPECT_EQ(Active(), "Devices");

    // OnKillActive can keep the page; a page that refuses activation is passed over.
    devices.killActive = false;
    sheet.PressBack();
    EXPECT_EQ(Active(), "Devices");
    devices.killActive = true;
    // Back keeps going in the same direction past a page that refuses, so it lands on Step 1
    // instead of staying on Devices.
    level.onSetActive = [] { return false; };
    sheet.PressBack();
    EXPECT_EQ(Active(), "Step 1");

    // Finish ends the run only when the page agrees.
    sheet.AddPage(&summary);
    step1.onNext = [] { return 178; };
    sheet.PressNext();
    // The Finish checks below mean nothing on any other page, so the test stops here if the jump
    // failed.
    ASSERT_EQ(Active(), "Summary");
    summary.finish = false;
    sheet.PressFinish();
    EXPECT_FALSE(sheet.Ended());
    summary.finish = true;
    sheet.PressFinish();
    EXPECT_EQ(sheet.Result(), gui::ID_WIZFINISH);
}

// Two steps forward give windows to Step 1, Auto and Capacity. Summary was on the list only until
// Capacity's activation removed it, so it has no window and is not told.
TEST_F(Wizard, CancelTellsEveryPageWithAWindow) {
    sheet.PressNext();
    sheet.PressNext();
    sheet.PressCancel();
    EXPECT_EQ(sheet.Result(), gui::IDCANCEL);
    EXPECT_EQ(step1.cancels, 1);
    EXPECT_EQ(autoStep.cancels, 1);
    EXPECT_EQ(capacity.cancels, 1);
    EXPECT_EQ(summary.cancels, 0);
}

TEST_F(Wizard, EscapeIsCancel) {
    // close() goes through the window's close event, and that has to end the run as Cancel does,
    // page notification included.
    sheet.close();
    EXPECT_EQ(sheet.Result(), gui::IDCANCEL);
    EXPECT_EQ(step1.cancels, 1);
}

TEST_F(Wizard, APageThatEndsTheRunStopsTheNavigation) {
    // This replaces the callback that removes Capacity, so Capacity is still on the list. A plain
    // refusal would move on to it; ending the run first must prevent that.
    autoStep.onSetActive = [this] {
        sheet.EndDialog(gui::IDOK);
        return false;
    };
    sheet.PressNext();
    EXPECT_TRUE(sheet.Ended());
    EXPECT_EQ(sheet.Result(), gui::IDOK);
    EXPECT_EQ(capacity.activations, 0);
    sheet.PressNext();  // nothing happens once ended
    EXPECT_EQ(capacity.activations, 0);
}

TEST(WizardSheet, APageThatRemovesItselfWhenActivatedIsPassedOverOnce) {
    gui::WizardSheet sheet("", nullptr);
    Page first(171, "First"), removed(172, "Removed"), last(173, "Last");
    // The page vanishes from the list during its own activation although it answers true. Last
    // moves from index 2 to index 1, and the sheet has to land on it without activating it a
    // second time.
    removed.onSetActive = [&] {
        sheet.RemovePage(&removed);
        return true;
    };
    sheet.AddPage(&first);
    sheet.AddPage(&removed);
    sheet.AddPage(&last);
    sheet.Create();

    sheet.PressNext();
    EXPECT_EQ(sheet.GetActivePage(), &last);
    EXPECT_EQ(sheet.GetPageCount(), 2);
    // Neither neighbour is activated twice.
    EXPECT_EQ(first.activations, 1);
    EXPECT_EQ(last.activations, 1);
    RunDeferredDeletes();
}

TEST(WizardSheet, NextFollowsTheListAsLeavingThePageLeftIt) {
    // The third argument selects the page to open at, here index 1, as the check after Create
    // confirms.
    gui::WizardSheet sheet("", nullptr, 1);
    Page intro(170, "Intro"), first(171, "First"), second(172, "Second");
    sheet.AddPage(&intro);
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    sheet.Create();
    ASSERT_EQ(sheet.GetActivePage(), &first);

    // Leaving the page drops one before it: the page after it is now at another index.
    first.onKillActive = [&] { return sheet.RemovePage(&intro); };
    // Second moves from index 2 to index 1 when Intro goes. A target worked out before First was
    // left, 1 + 1 = 2, would lie past the end of the two remaining pages, so the position has to
    // be looked up afterwards.
    sheet.PressNext();
    EXPECT_EQ(sheet.GetActivePage(), &second);
    RunDeferredDeletes();
}

namespace {

class Sheet : public gui::PropertySheet {
  public:
    Sheet() : gui::PropertySheet("Properties", nullptr) {}
    // Gives context 119 for ID_HELP and 0 for other buttons, so 119 in a recorded request shows
    // that the sheet asked this method.
    int HelpContext(int button) const override { return button == gui::ID_HELP ? 119 : 0; }
};

}  // namespace

TEST(PropertySheet, PagesGetWindowsWhenFirstShownAndCanRefuseToBeLeft) {
    Sheet sheet;
    Page general(152, "General"), settings(153, "Settings");
    sheet.AddPage(&general);
    sheet.AddPage(&settings);
    sheet.Create();
    EXPECT_TRUE(general.HasWindow());
    EXPECT_FALSE(settings.HasWindow());
    // Both pages have a tab from the start, even though only the active one has a window.
    EXPECT_EQ(sheet.Tabs()->count(), 2);

    general.killActive = false;
    EXPECT_FALSE(sheet.SetActivePage(1));
    // The tab control has already switched when the sheet learns of it, so a refusal also has to
    // set the tab back to index 0.
    sheet.Tabs()->setCurrentIndex(1);  // a click on the tab
    EXPECT_EQ(sheet.GetActivePage(), &general);
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 0);

    general.killActive = true;
    sheet.Tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet.GetActivePage(), &settings);
    EXPECT_TRUE(settings.HasWindow());
    EXPECT_NE(settings.Control(1153), nullptr);
}

// Unlike the wizard, a tabbed sheet does not go on to the next page when one refuses; the previous
// page stays active, for a click and for SetActivePage alike.
TEST(PropertySheet, APageThatRefusesActivationKeepsThePreviousOne) {
    Sheet sheet;
    Page general(152, "General"), settings(153, "Settings"), advanced(154, "Advanced");
    sheet.AddPage(&general);
    sheet.AddPage(&settings);
    sheet.AddPage(&advanced);
    sheet.Create();

    settings.onSetActive = [] { return false; };
    sheet.Tabs()->setCurrentIndex(1);  // a click on the tab
    EXPECT_EQ(sheet.GetActivePage(), &general);
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 0);
    // The tab after it is not shown in its place.
    EXPECT_EQ(advanced.activations, 0);
    EXPECT_FALSE(sheet.SetActivePage(1));
    EXPECT_EQ(sheet.GetActivePage(), &general);
}

TEST(PropertySheet, ApplyOkCancelAndHelp) {
    // The recorder is not handed to the sheet, yet the request ends up in it, so it has to exist
    // before the Help command is sent.
    gui::RecordingHelpService help;
    Sheet sheet;
    Page general(152, "General"), settings(153, "Settings");
    sheet.AddPage(&general);
    sheet.AddPage(&settings);
    sheet.Create();
    EXPECT_FALSE(sheet.Button(gui::ID_APPLY_NOW)->isEnabled());
    general.SetModified();
    EXPECT_TRUE(sheet.Button(gui::ID_APPLY_NOW)->isEnabled());
    sheet.OnCommand(gui::ID_APPLY_NOW);
    EXPECT_EQ(general.applies, 1);
    EXPECT_EQ(settings.applies, 0);  // no window yet
    EXPECT_FALSE(sheet.Button(gui::ID_APPLY_NOW)->isEnabled());

    sheet.OnCommand(gui::IDHELP);
    ASSERT_EQ(help.requests.size(), 1);
    EXPECT_EQ(help.requests.front().command, gui::HelpCommand::ContextPopup);
    EXPECT_EQ(help.requests.front().contextId, 119);

    // OK applies the page again although nothing changed since Apply, hence the count of 2.
    sheet.OnCommand(gui::IDOK);
    EXPECT_EQ(general.applies, 2);
    EXPECT_EQ(sheet.Result(), gui::IDOK);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(PropertySheet, TwoButtonLayoutShowsOkAndHelpOnly) {
    Sheet sheet;
    Page general(152, "General");
    sheet.AddPage(&general);
    sheet.SetButtonLayout(2);
    sheet.Create();
    EXPECT_TRUE(sheet.Button(gui::IDOK)->isVisible());
    EXPECT_TRUE(sheet.Button(gui::IDHELP)->isVisible());
    EXPECT_FALSE(sheet.Button(gui::IDCANCEL)->isVisible());
    EXPECT_FALSE(sheet.Button(gui::ID_APPLY_NOW)->isVisible());
    QApplication::processEvents();
    // OK stands where Cancel stands in the four-button row; Help keeps its place.
    Sheet four;
    Page other(152, "General");
    four.AddPage(&other);
    four.Create();
    // Both sheets need the same size, or the button positions could not be compared. The events
    // processed next let the layout settle.
    four.resize(sheet.size());
    QApplication::processEvents();
    // Guards the comparison below: two buttons that were never laid out could match with empty
    // rectangles.
    EXPECT_FALSE(sheet.Button(gui::IDOK)->geometry().isEmpty());
    EXPECT_EQ(sheet.Button(gui::IDOK)->geometry(), four.Button(gui::IDCANCEL)->geometry());
    EXPECT_EQ(sheet.Button(gui::IDHELP)->geometry(), four.Button(gui::IDHELP)->geometry());
}

TEST(PropertySheet, CloseBoxIsCancel) {
    Sheet sheet;
    Page general(152, "General");
    sheet.AddPage(&general);
    sheet.Create();
    sheet.close();
    EXPECT_EQ(sheet.Result(), gui::IDCANCEL);
    EXPECT_EQ(general.cancels, 1);
}

TEST(PropertySheet, ReleasedSheetGoesAfterItsHandlerAndDropsLaterMessages) {
    // On the heap, because Release has the sheet deleted later. The page is a local that outlives
    // it, which the last check relies on.
    auto* sheet = new Sheet;
    Page general(152, "General");
    sheet->AddPage(&general);
    int refreshes = 0;
    sheet->Messages().On(gui::WM_USER_SHEET_REFRESH,
                         [&](std::uintptr_t, std::intptr_t) { ++refreshes; });
    sheet->Create();
    QPointer<Sheet> guard(sheet);

    gui::PostMessageTo(sheet, gui::WM_USER_SHEET_REFRESH);
    // Limited to this receiver and this event type, so a queued deferred delete is left waiting.
    // That keeps message delivery and destruction apart.
    QCoreApplication::sendPostedEvents(sheet, gui::PostedMessage::EventType());
    EXPECT_EQ(refreshes, 1);

    // Released from inside its own handler: still there until the handler returns.
    sheet->Messages().On(gui::WM_USER + 9, [&](std::uintptr_t, std::intptr_t) {
        guard->Release();
        EXPECT_FALSE(guard.isNull());
    });
    gui::PostMessageTo(sheet, gui::WM_USER + 9);
    // Queued behind the message whose handler releases the sheet, so it is still pending at that
    // moment. It must be dropped, which leaves the count at 1.
    gui::PostMessageTo(sheet, gui::WM_USER_SHEET_REFRESH);
    QCoreApplication::sendPostedEvents(sheet, gui::PostedMessage::EventType());
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(guard.isNull());
    RunDeferredDeletes();
    EXPECT_TRUE(guard.isNull());
    // The page object still exists, but its window went with the sheet and the page must know
    // that.
    EXPECT_FALSE(general.HasWindow());
}
