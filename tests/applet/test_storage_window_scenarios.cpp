// The storage window as a user meets it: the real main frame and view with the device view,
// signed on to the agent serving the simulated demonstration board, driven by clicks on the
// panes and bays, menu and toolbar commands through the frame's command registry and the
// confirmations answered through the message-box service. Each row of the table is one user
// sequence, judged by what the board holds afterwards (its control socket's "state" report).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "applet/CommandIds.h"
#include "applet/ControllerWnd.h"
#include "applet/LogDriveList.h"
#include "applet/MainFrame.h"
#include "applet/MainToolBar.h"
#include "applet/PhysicalViewCtrl.h"
#include "applet/QUORINView.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/Ids.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "applet/sheets/AvdSheet.h"
#include "applet/sheets/ContSetPropPg.h"
#include "applet/sheets/ContrPropSheet.h"
#include "applet/sheets/LogDrivePropSheet.h"
#include "applet/sheets/LogDriveSetPropPage.h"
#include "applet/sheets/PhyDevPropSheet.h"
#include "devview/RackmapIds.h"
#include "tests/agent/AgentProcess.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/DemoBoard.h"
#include "tests/applet/ModalAnswer.h"
#include "tests/support/ChildProcess.h"

#if defined(TARVO_AGENT_PROGRAM) && defined(TARVO_BOARD_PROGRAM)

namespace {

// The demonstration board's mirror (RAID 1 at channel 0, target 3) and RAID 5 (target 0) as
// the virtual-disk pane names them.
const QString kMirror = QStringLiteral("Unknown(0,3,0)");
const QString kRaid5 = QStringLiteral("Unknown(0,0,0)");

// What the board reports, line by line, without the lines that move by themselves (the
// battery's calibration clock, the event log).
std::vector<std::string> SteadyLines(const std::string& report) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos) {
            end = report.size();
        }
        std::string line = report.substr(start, end - start);
        if (!line.starts_with("battery ") && !line.starts_with("log ") && !line.empty()) {
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    return lines;
}

// The lines of `after` that `before` does not hold, but for the board's identity line.
std::vector<std::string> Changed(const std::vector<std::string>& before,
                                 const std::vector<std::string>& after) {
    std::vector<std::string> changed;
    for (const std::string& line : after) {
        // The board's change counter counts the agent's writes, however many one setting takes.
        if (line.starts_with("board ")) {
            continue;
        }
        if (std::find(before.begin(), before.end(), line) == before.end()) {
            changed.push_back(line);
        }
    }
    return changed;
}

bool AnyLine(const std::vector<std::string>& lines,
             const std::function<bool(const std::string&)>& match) {
    return std::any_of(lines.begin(), lines.end(), match);
}

class StorageWindow;

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// One user sequence and what the board must hold after it.
struct Scenario {
    friend void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

    const char* name;
    std::function<void(StorageWindow&)> steps;
    // Judges the board's steady lines before and after the steps.
    std::function<void(StorageWindow&, const std::vector<std::string>& before,
                       const std::vector<std::string>& after)>
        oracle;
};

class StorageWindow : public testing::TestWithParam<Scenario> {
  public:
    void SetUp() override {
        StartDemoBoardAndAgent(agent, board);
        if (HasFatalFailure()) {
            return;
        }
        connected = std::make_unique<ConnectedFrame>(agent.Port(), true);
        frame = connected->frame;
        ASSERT_NE(frame->GetConnection(), nullptr) << agent.Log();
        view = frame->GetView();
        controller = view->ControllerPane();
        disks = gui::FindControlAs<CLogDriveList>(view, CLogDriveList::kControlId);
        devices = connected->devices;
        ASSERT_NE(disks, nullptr);
        ASSERT_NE(devices, nullptr);
        ASSERT_EQ(disks->count(), 2);
        // Shown and active, as a user's window: clicks move the keyboard focus.
        frame->show();
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }

    void TearDown() override {
        connected.reset();
        CQUORINView::SetSecurityMode(CQUORINView::kViewOnly);
        agent.Stop();
        board.Signal(SIGTERM);
        board.WaitFor(std::chrono::seconds(30));
    }

    // --- What the user does ------------------------------------------------------------------

    QListWidgetItem* Disk(const QString& name) const {
        const QList<QListWidgetItem*> found = disks->findItems(name, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }
    void ClickDisk(const QString& name, bool twice = false) {
        QListWidgetItem* item = Disk(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        const QPoint point = disks->visualItemRect(item).center();
        if (twice) {
            QTest::mouseDClick(disks->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        } else {
            QTest::mouseClick(disks->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        }
    }
    // A click on a bay reaches the device view as the control delivers it: the keyboard focus
    // moves into the control, then its button event names the bay and what it shows.
    void ClickBay(int channel, int target, bool twice = false) {
        const std::int32_t bay = CPhysicalViewCtrl::ItemId(static_cast<std::uint8_t>(channel),
                                                           static_cast<std::uint8_t>(target));
        ASSERT_NE(devices->ControlWindow(), nullptr);
        devices->ControlWindow()->setFocus(Qt::MouseFocusReason);
        std::vector<component::CVariant> args = {
            component::CVariant::I4(bay),
            component::CVariant::I4(devices->GetItemStatus(bay)),
            component::CVariant::I4(static_cast<std::int32_t>(devices->GetItemState(bay))),
            component::CVariant::I4(1),
            component::CVariant::I4(1),
            component::CVariant::I2(0)};
        devices->OnControlEvent(twice ? rackmap::EVENT_LMOUSEDBLCLICK : rackmap::EVENT_LMOUSEBUTTON,
                                args);
    }
    void ClickController(bool twice = false) {
        const QPoint point = controller->rect().center();
        if (twice) {
            QTest::mouseDClick(controller, Qt::LeftButton, Qt::NoModifier, point);
        } else {
            QTest::mouseClick(controller, Qt::LeftButton, Qt::NoModifier, point);
        }
    }
    // A menu item: runs when its update leaves it enabled, as a menu lets it be chosen.
    bool Menu(int id) { return frame->Commands().Execute(id); }
    // A toolbar button, once the toolbar's idle update has given it the state that the menu
    // twin's update gives; a click on a disabled button does nothing.
    bool MenuEnabled(int id) const {
        return frame->Commands().Query(id).enabled.value_or(frame->Commands().HasHandler(id));
    }
    QToolButton* ToolbarButton(int id) const {
        return qobject_cast<QToolButton*>(
            frame->ToolBar()->widgetForAction(frame->Commands().Action(id)));
    }
    bool ToolbarEnabledAsMenu(int toolbarId, int menuId) {
        QToolButton* button = ToolbarButton(toolbarId);
        return button != nullptr &&
               WaitFor([&] { return button->isEnabled() == MenuEnabled(menuId); });
    }
    void ClickToolbar(int id) {
        QToolButton* button = ToolbarButton(id);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void MakeChanges() { ASSERT_TRUE(Menu(ID_SECURITY_MAKE_CHANGES)); }
    // View/Refresh, then the refresh that the agent's change notice brings.
    void Refresh() {
        const int refreshes = view->RefreshCount();
        ASSERT_TRUE(Menu(ID_VIEW_REFRESH));
        ASSERT_TRUE(WaitFor([&] { return view->RefreshCount() > refreshes; }));
    }

    // The open property sheet of a kind, once it shows.
    template <class Sheet>
    Sheet* OpenSheet() const {
        Sheet* found = nullptr;
        WaitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* sheet = qobject_cast<Sheet*>(widget);
                    sheet != nullptr && sheet->isVisible()) {
                    found = sheet;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Presses Apply (a no-op while disabled, as for the user), then OK.
    static void ApplyThenOk(gui::SheetBase* sheet) {
        ASSERT_NE(sheet, nullptr);
        sheet->Button(gui::ID_APPLY_NOW)->click();
        sheet->Button(gui::IDOK)->click();
    }
    // After a sheet's OK: the sheet has gone and nothing is left to report.
    template <class Sheet>
    void ExpectClosed() {
        EXPECT_TRUE(WaitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* sheet = qobject_cast<Sheet*>(widget);
                    sheet != nullptr && sheet->isVisible()) {
                    return false;
                }
            }
            return true;
        }));
    }

    // --- What the board holds -----------------------------------------------------------------

    std::vector<std::string> BoardState() {
        ChildProcess control;
        EXPECT_TRUE(control.Start(
            {TARVO_BOARD_PROGRAM, "--dir", agent.BoardDirectory(), "--control", "state"},
            ChildProcess::Options::Pipes()));
        std::string report;
        for (std::string line = control.ReadLine(); !line.empty(); line = control.ReadLine()) {
            report += line + "\n";
        }
        control.WaitFor(std::chrono::seconds(30));
        EXPECT_TRUE(report.starts_with("ok\n")) << report;
        return SteadyLines(report.substr(std::min<size_t>(3, report.size())));
    }
    static bool HasArrayAt(const std::vector<std::string>& lines, int target) {
        const std::string address = " channel=0 target=" + std::to_string(target) + " ";
        return AnyLine(lines, [&](const std::string& line) {
            return line.starts_with("array ") && line.find(address) != std::string::npos;
        });
    }
    std::string LockHolder() {
        std::string system;
        std::string holder;
        CMOStatus status;
        controller->GetController()->GetLockOwner(system, holder, status);
        return holder;
    }
    // The shown selection: the disks highlighted in the pane and whether a bay is marked.
    int HighlightedDisks() const { return static_cast<int>(disks->selectedItems().size()); }
    bool BayMarked(int channel, int target) {
        return (devices->GetItemState(CPhysicalViewCtrl::ItemId(
                    static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(target))) &
                1) != 0;
    }

    AgentProcess agent;
    ChildProcess board;
    gui::RecordingMessageBoxService boxes;
    std::unique_ptr<ConnectedFrame> connected;
    QPointer<CMainFrame> frame;
    CQUORINView* view = nullptr;
    CControllerWnd* controller = nullptr;
    CLogDriveList* disks = nullptr;
    CPhysicalViewCtrl* devices = nullptr;
};

// The disk commands of the Storage menu, each confirmed should it ask.
void TryDiskCommands(StorageWindow& w) {
    for (const int id :
         {ID_VIRTUAL_DISK_DELETE, ID_VIRTUAL_DISK_LOCATE, ID_PARITY_CHECK_WITH_REPAIR}) {
        w.boxes.Answer(gui::IDYES);
        EXPECT_FALSE(w.Menu(id)) << "command " << id << " has no disk the user sees selected";
    }
}

void Unchanged(StorageWindow&, const std::vector<std::string>& before,
               const std::vector<std::string>& after) {
    EXPECT_EQ(after, before);
}

const Scenario kScenarios[] = {
    {"DiskThenDeviceLeavesTheDiskCommandsNothingToActOn",
     [](StorageWindow& w) {
         w.MakeChanges();
         w.ClickDisk(kMirror);
         ASSERT_TRUE(w.MenuEnabled(ID_VIRTUAL_DISK_DELETE));
         w.ClickBay(2, 0);
         EXPECT_EQ(w.HighlightedDisks(), 0);
         TryDiskCommands(w);
     },
     Unchanged},
    {"DiskThenEmptyBayLeavesTheDiskCommandsNothingToActOn",
     [](StorageWindow& w) {
         w.MakeChanges();
         w.ClickDisk(kMirror);
         w.ClickBay(2, 1);
         EXPECT_EQ(w.HighlightedDisks(), 0);
         TryDiskCommands(w);
     },
     Unchanged},
    {"DiskThenControllerLeavesTheDiskCommandsNothingToActOn",
     [](StorageWindow& w) {
         w.MakeChanges();
         w.ClickDisk(kMirror);
         w.ClickController();
         EXPECT_TRUE(w.controller->IsSelected());
         TryDiskCommands(w);
     },
     Unchanged},
    {"DiskThenDeviceThenRefreshShowsTheDevice",
     [](StorageWindow& w) {
         w.MakeChanges();
         w.ClickDisk(kMirror);
         w.ClickBay(2, 0);
         w.Refresh();
         EXPECT_EQ(w.HighlightedDisks(), 0);
         EXPECT_TRUE(w.BayMarked(2, 0));
         TryDiskCommands(w);
     },
     Unchanged},
    {"DiskThenRefreshKeepsTheDiskAndLocatesIt",
     [](StorageWindow& w) {
         w.ClickDisk(kMirror);
         w.Refresh();
         EXPECT_EQ(w.HighlightedDisks(), 1);
         ASSERT_NE(w.disks->SelectedDisk(), nullptr);
         EXPECT_TRUE(w.Menu(ID_VIRTUAL_DISK_LOCATE));
     },
     [](StorageWindow&, const std::vector<std::string>& before,
        const std::vector<std::string>& after) {
         // The mirror's two members (0:3 and 1:1) flash; nothing else changes.
         const std::vector<std::string> changed = Changed(before, after);
         ASSERT_EQ(changed.size(), 2u) << Lines(changed);
         for (const std::string& line : changed) {
             EXPECT_TRUE(line.starts_with("disk tid=0x26 ") || line.starts_with("disk tid=0x2a "))
                 << line;
             EXPECT_NE(line.find(" flashing=yes"), std::string::npos) << line;
         }
     }},
    {"DeviceThenControllerThenRefreshShowsTheController",
     [](StorageWindow& w) {
         w.ClickBay(0, 3);
         w.ClickController();
         w.Refresh();
         EXPECT_FALSE(w.BayMarked(0, 3));
         EXPECT_EQ(w.HighlightedDisks(), 0);
         EXPECT_TRUE(w.controller->IsSelected());
         EXPECT_EQ(w.view->GetFocusPane(), CQUORINView::kFocusController);
     },
     Unchanged},
    {"DeleteOfTheSelectedDiskRemovesItAndSelectsTheController",
     [](StorageWindow& w) {
         w.MakeChanges();
         w.ClickDisk(kMirror);
         w.boxes.Answer(gui::IDYES);
         ASSERT_TRUE(w.Menu(ID_VIRTUAL_DISK_DELETE));
         ASSERT_TRUE(WaitFor([&] { return w.disks->count() == 1; }));
         // The confirmation's window hands the keyboard focus back to the pane as it closes.
         w.disks->setFocus(Qt::ActiveWindowFocusReason);
         QApplication::processEvents();
         EXPECT_EQ(w.HighlightedDisks(), 0);
         EXPECT_EQ(w.disks->SelectedDisk(), nullptr);
         EXPECT_TRUE(w.controller->IsSelected());
         EXPECT_EQ(w.view->GetFocusPane(), CQUORINView::kFocusController);
         EXPECT_FALSE(w.MenuEnabled(ID_VIRTUAL_DISK_DELETE));
         EXPECT_EQ(w.LockHolder(), "");
     },
     [](StorageWindow&, const std::vector<std::string>& before,
        const std::vector<std::string>& after) {
         EXPECT_TRUE(StorageWindow::HasArrayAt(before, 3));
         EXPECT_FALSE(StorageWindow::HasArrayAt(after, 3)) << "the mirror is gone";
         EXPECT_TRUE(StorageWindow::HasArrayAt(after, 0)) << "the RAID 5 stays";
     }},
    {"ControllerSheetApplyAndOkWithoutAChangeChangeNothing",
     [](StorageWindow& w) {
         w.ClickController(true);
         auto* sheet = w.OpenSheet<CContrPropSheet>();
         ASSERT_NE(sheet, nullptr);
         StorageWindow::ApplyThenOk(sheet);
         w.ExpectClosed<CContrPropSheet>();
     },
     Unchanged},
    {"ControllerSheetSendsTheAlarmChoiceAndOnlyIt",
     [](StorageWindow& w) {
         w.ClickController(true);
         auto* sheet = w.OpenSheet<CContrPropSheet>();
         ASSERT_NE(sheet, nullptr);
         sheet->SetActivePage(1);
         auto* enabled = sheet->settings.ControlAs<QRadioButton>(CContSetPropPg::IDC_ALARM_ENABLED);
         ASSERT_TRUE(enabled->isChecked()) << "the board's alarm is enabled";
         sheet->settings.ControlAs<QRadioButton>(CContSetPropPg::IDC_ALARM_DISABLED)->click();
         sheet->Button(gui::ID_APPLY_NOW)->click();
         sheet->Button(gui::IDOK)->click();
         w.ExpectClosed<CContrPropSheet>();
     },
     [](StorageWindow& w, const std::vector<std::string>& before,
        const std::vector<std::string>& after) {
         const std::vector<std::string> changed = Changed(before, after);
         ASSERT_EQ(changed.size(), 1u) << Lines(changed);
         EXPECT_TRUE(changed[0].starts_with("controller ")) << changed[0];
         CMOStatus status;
         EXPECT_FALSE(w.controller->GetController()->IsAlarmEnabled(status));
     }},
    {"VirtualDiskSheetApplyAndOkWithoutAChangeChangeNothing",
     [](StorageWindow& w) {
         w.ClickDisk(kMirror, true);
         StorageWindow::ApplyThenOk(w.OpenSheet<CLogDrivePropSheet>());
         w.ExpectClosed<CLogDrivePropSheet>();
     },
     Unchanged},
    {"VirtualDiskSheetSendsTheCachePolicyAndOnlyIt",
     [](StorageWindow& w) {
         w.MakeChanges();
         w.ClickDisk(kMirror, true);
         auto* sheet = w.OpenSheet<CLogDrivePropSheet>();
         ASSERT_NE(sheet, nullptr);
         sheet->SetActivePage(2);
         auto* through =
             sheet->settings.ControlAs<QRadioButton>(CLogDriveSetPropPage::IDC_WRITE_THROUGH);
         ASSERT_TRUE(through->isEnabled());
         through->click();
         sheet->Button(gui::IDOK)->click();
         w.ExpectClosed<CLogDrivePropSheet>();
     },
     [](StorageWindow&, const std::vector<std::string>& before,
        const std::vector<std::string>& after) {
         const std::vector<std::string> changed = Changed(before, after);
         ASSERT_EQ(changed.size(), 1u) << Lines(changed);
         EXPECT_TRUE(changed[0].starts_with("array ") &&
                     changed[0].find(" target=3 ") != std::string::npos &&
                     changed[0].find(" wce=no ") != std::string::npos)
             << changed[0];
     }},
    {"DeviceSheetOkWithoutAChangeChangesNothing",
     [](StorageWindow& w) {
         w.ClickBay(0, 3, true);
         auto* sheet = w.OpenSheet<CPhyDevPropSheet>();
         ASSERT_NE(sheet, nullptr);
         sheet->Button(gui::IDOK)->click();
         w.ExpectClosed<CPhyDevPropSheet>();
     },
     Unchanged},
    {"ToolbarPropertiesOpensWhatFilePropertiesOpens",
     [](StorageWindow& w) {
         ASSERT_TRUE(w.ToolbarEnabledAsMenu(ID_TOOLBAR_PROPERTIES, ID_FILE_PROPERTIES));
         w.ClickController();
         w.ClickToolbar(ID_TOOLBAR_PROPERTIES);
         auto* controllerSheet = w.OpenSheet<CContrPropSheet>();
         ASSERT_NE(controllerSheet, nullptr);
         controllerSheet->Button(gui::IDCANCEL)->click();
         w.ExpectClosed<CContrPropSheet>();

         w.ClickDisk(kRaid5);
         w.ClickToolbar(ID_TOOLBAR_PROPERTIES);
         auto* diskSheet = w.OpenSheet<CLogDrivePropSheet>();
         ASSERT_NE(diskSheet, nullptr);
         EXPECT_TRUE(diskSheet->windowTitle().contains(kRaid5));
         diskSheet->Button(gui::IDCANCEL)->click();
         w.ExpectClosed<CLogDrivePropSheet>();
     },
     Unchanged},
    {"ToolbarAddVirtualDiskFollowsMakeChangesAndRunsTheWizard",
     [](StorageWindow& w) {
         ASSERT_TRUE(w.ToolbarEnabledAsMenu(ID_TOOLBAR_ADD_VIRTUAL_DISK, ID_ADD_VIRTUAL_DISK));
         EXPECT_FALSE(w.ToolbarButton(ID_TOOLBAR_ADD_VIRTUAL_DISK)->isEnabled()) << "View Only";
         w.MakeChanges();
         ASSERT_TRUE(w.ToolbarEnabledAsMenu(ID_TOOLBAR_ADD_VIRTUAL_DISK, ID_ADD_VIRTUAL_DISK));
         EXPECT_TRUE(w.ToolbarButton(ID_TOOLBAR_ADD_VIRTUAL_DISK)->isEnabled());
         QString title;
         AnswerNextModal<CAvdSheet>(w.frame, [&](CAvdSheet* sheet) {
             title = sheet->windowTitle();
             sheet->PressCancel();
         });
         w.ClickToolbar(ID_TOOLBAR_ADD_VIRTUAL_DISK);
         EXPECT_EQ(title, "Add Virtual Disk: Step 1");
         EXPECT_EQ(w.LockHolder(), "") << "the wizard's lock is given back";
     },
     Unchanged},
    {"HoverOnTheControllerShowsItsDescription",
     [](StorageWindow& w) {
         // The pointer's move over the picture, delivered as the application delivers it: to
         // the picture first, then to its parents while none takes it. (Sent, not synthesised
         // through the platform, whose idea of the pointer's last place other tests move.)
         const QPointF point = QRectF(w.controller->rect()).center();
         QMouseEvent move(QEvent::MouseMove, point, w.controller->mapToGlobal(point), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
         QApplication::sendEvent(w.controller, &move);
         EXPECT_TRUE(WaitFor([&] {
             return w.frame->MessageText().startsWith(QStringLiteral("Name:"));
         })) << w.frame->MessageText().toStdString();
         EXPECT_TRUE(w.frame->MessageText().contains(QStringLiteral("    State: Good    Type:")))
             << w.frame->MessageText().toStdString();
         // A picture of the description in the status bar, for docs/.
         const QDir dir(QStringLiteral(TARVO_SCREENSHOT_DIR));
         ASSERT_TRUE(dir.mkpath("."));
         EXPECT_TRUE(w.frame->grab().save(dir.filePath("storage-window-controller-hover.png")));
     },
     Unchanged},
};

}  // namespace

TEST_P(StorageWindow, UserSequenceLeavesTheBoardAsExpected) {
    const Scenario& scenario = GetParam();
    const std::vector<std::string> before = BoardState();
    ASSERT_FALSE(before.empty());
    scenario.steps(*this);
    // The agent has sent what it will send once its change notice has been refreshed.
    QApplication::processEvents();
    scenario.oracle(*this, before, BoardState());
    EXPECT_EQ(LockHolder(), "");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, StorageWindow, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

#endif
