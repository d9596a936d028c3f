// The main view's rules for the commands of the virtual-disk pane and the device view, over
// stand-in panes holding storage object doubles: enabling by security mode, privilege, allowed
// states and focus, the texts that follow a running locate or parity check, and the Device
// submenu that holds the start or the stop item of reconstruction.

#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <memory>
#include <string>
#include <vector>

#include "applet/CommandIds.h"
#include "applet/ControllerWnd.h"
#include "applet/MainFrame.h"
#include "applet/QUORINView.h"
#include "applet/ViewPane.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "tests/applet/StandInPanes.h"
#include "tests/model/StorageFixture.h"

namespace {

// Its answers are fixed or come from mayDelete, whatever the second argument asks for. As it never
// reports an agent that is shutting down, that can't be the reason when a test finds a command
// disabled.
class RuleController : public InertController {
  public:
    RuleController() : InertController("scsi0", nullptr) {}
    bool IsAgentShuttingDown(CMOStatus&) override { return false; }
    bool CheckPrivilegeDeleteVirtualDisks(CMOStatus&, uint32_t) override { return mayDelete; }
    bool mayDelete = true;
};

// The overrides read the public fields at the moment of the call, so a test can change one
// condition and query the command again at once, with no refresh between.
class RuleDevice : public FakeDevice {
  public:
    explicit RuleDevice(CMOController* controller) : FakeDevice(nullptr, controller) {}
    uint32_t GetState(CMOStatus&) override { return state; }
    StateCodeList GetAllowedStates(CMOStatus&) override { return allowed; }
    bool CheckPrivilegeSetState(CMOStatus& status, uint32_t) override {
        // The error goes into the status while the return value still says yes, because the test
        // that sets gone leaves allowedByAgent true. A caller that looked only at the returned
        // bool would wrongly enable the command.
        if (gone) {
            status.SetError(std::make_unique<CMOErrorInfo>(
                MOCategory::kManagedObject, 0, "Physical Device Object is no longer valid"));
        }
        return allowedByAgent;
    }
    bool CheckPrivilegeRebuild(CMOStatus&, uint32_t) override { return allowedByAgent; }
    bool CheckPrivilegeTerminateRebuild(CMOStatus&, uint32_t) override { return allowedByAgent; }
    uint32_t state = 4;
    StateCodeList allowed;
    bool allowedByAgent = true;
    bool gone = false;
};

// Starting a parity check is always permitted here, so the enabling of that command depends on the
// running kind and the allowed states alone.
class RuleDisk : public FakeDisk {
  public:
    explicit RuleDisk(CMOController* controller) : FakeDisk(nullptr, controller) {}
    uint32_t GetParityCheckKind(CMOStatus&) override { return kind; }
    StateCodeList GetAllowedStates(CMOStatus&) override { return allowed; }
    bool CheckPrivilegeStartParityCheck(CMOStatus&, uint32_t) override { return true; }
    uint32_t kind = 0;
    StateCodeList allowed;
};

class PaneCommands : public testing::Test {
  protected:
    PaneCommands() {
        // The fixture's own reference, taken before the pane gets the controller. The controller
        // is a plain member, so its lifetime must not end through reference counting.
        controller.AddRef();
        frame.GetView()->ControllerPane()->SetController(&controller, false);
        frame.GetView()->InstallVirtualDiskPane(&disks);
        frame.GetView()->InstallDeviceView(&devices);
    }
    ~PaneCommands() override {
        frame.GetView()->InstallVirtualDiskPane(nullptr);
        frame.GetView()->InstallDeviceView(nullptr);
        // The mode is static and outlives the fixture. Without this reset the next test would
        // start in Make Changes, and the checks made before a mode is set would fail.
        CQUORINView::SetSecurityMode(CQUORINView::kViewOnly);
    }
    // A query may leave the enabled state open. The command then counts as enabled exactly when a
    // handler is registered for it.
    bool Enabled(int id) {
        return frame.Commands().Query(id).enabled.value_or(frame.Commands().HasHandler(id));
    }
    QString Text(int id) { return frame.Commands().Query(id).text.value_or(QString()); }
    // Returns the ids in menu order, so a test can compare positions as well as presence.
    QList<int> SubmenuIds() {
        QList<int> ids;
        for (QAction* action : frame.GetView()->DeviceSubmenu()->actions()) {
            ids.append(gui::CommandRegistry::CommandId(action));
        }
        return ids;
    }

    gui::RecordingMessageBoxService boxes;
    RuleController controller;
    RuleDevice device{&controller};
    RuleDisk disk{&controller};
    StandInDisks disks;
    StandInDevices devices;
    CMainFrame frame{nullptr};
};

}  // namespace

TEST_F(PaneCommands, DeviceStateCommandsNeedMakeChangesFocusPrivilegeAndTheAllowedState) {
    // Code 4, the good state, is the one left out, so only Make Good is expected to stay disabled.
    // Codes 1, 3, 5 and 6 serve failed, available, spare and reconstruct.
    device.allowed = {1, 3, 5, 6};
    devices.selected = &device;
    const struct {
        int id;
        bool allowedState;
    } commands[] = {{ID_DEVICE_MAKE_AVAILABLE, true},
                    {ID_DEVICE_MAKE_GOOD, false},
                    {ID_DEVICE_MAKE_SPARE, true},
                    {ID_DEVICE_MAKE_FAILED, true},
                    {ID_DEVICE_START_RECONSTRUCT, true}};
    for (const auto& c : commands) {
        EXPECT_FALSE(Enabled(c.id)) << c.id;  // View Only
    }
    CQUORINView::SetSecurityMode(CQUORINView::kMakeChanges);
    for (const auto& c : commands) {
        EXPECT_EQ(Enabled(c.id), c.allowedState) << c.id;
    }
    // From here one condition at a time is broken and then restored, so that each disabled result
    // has a single cause.
    devices.focused = false;
    EXPECT_FALSE(Enabled(ID_DEVICE_MAKE_SPARE));
    devices.focused = true;
    device.allowedByAgent = false;
    EXPECT_FALSE(Enabled(ID_DEVICE_MAKE_SPARE));
    EXPECT_FALSE(Enabled(ID_DEVICE_START_RECONSTRUCT));

    // A device that went away: the item is disabled and no box is shown.
    device.allowedByAgent = true;
    device.gone = true;
    EXPECT_FALSE(Enabled(ID_DEVICE_MAKE_SPARE));
    EXPECT_TRUE(boxes.shown.isEmpty());

    device.gone = false;
    EXPECT_TRUE(frame.Commands().Execute(ID_DEVICE_MAKE_SPARE));
    EXPECT_TRUE(frame.Commands().Execute(ID_DEVICE_START_RECONSTRUCT));
    // Exactly two entries, in the order of execution: the many queries above must not have run an
    // operation on the pane.
    EXPECT_EQ(devices.calls, (std::vector<std::string>{"spare", "start"}));
}

TEST_F(PaneCommands, DeviceSubmenuHoldsStartOrStopAsTheSelectedDeviceNeeds) {
    QMenu* submenu = frame.GetView()->DeviceSubmenu();
    ASSERT_NE(submenu, nullptr);
    QMenu* storage = nullptr;
    for (QAction* action : frame.menuBar()->actions()) {
        if (action->text() == QStringLiteral("&Storage")) {
            storage = action->menu();
        }
    }
    ASSERT_NE(storage, nullptr);
    devices.selected = &device;
    device.state = 6;
    // The submenu is refilled when the Storage menu is about to show, not when the device changes.
    // The signal must therefore be sent again after each change of state or selection.
    emit storage->aboutToShow();
    EXPECT_TRUE(SubmenuIds().contains(ID_DEVICE_STOP_RECONSTRUCT));
    EXPECT_FALSE(SubmenuIds().contains(ID_DEVICE_START_RECONSTRUCT));
    // indexOf gives -1 for a missing id, which would also be less; the contains check above rules
    // that out for the stop item.
    EXPECT_LT(SubmenuIds().indexOf(ID_DEVICE_STOP_RECONSTRUCT),
              SubmenuIds().indexOf(ID_DEVICE_MAKE_FAILED));
    CQUORINView::SetSecurityMode(CQUORINView::kMakeChanges);
    // The allowed states are empty in this test, so stopping a reconstruction must not depend on
    // them.
    EXPECT_TRUE(Enabled(ID_DEVICE_STOP_RECONSTRUCT));

    device.state = 4;
    emit storage->aboutToShow();
    EXPECT_TRUE(SubmenuIds().contains(ID_DEVICE_START_RECONSTRUCT));
    EXPECT_FALSE(SubmenuIds().contains(ID_DEVICE_STOP_RECONSTRUCT));
    EXPECT_TRUE(submenu->menuAction()->isEnabled());

    devices.selected = nullptr;
    emit storage->aboutToShow();
    EXPECT_FALSE(submenu->menuAction()->isEnabled());
    EXPECT_FALSE(SubmenuIds().contains(ID_DEVICE_STOP_RECONSTRUCT));
}

TEST_F(PaneCommands, ParityCheckTextAndEnablingFollowTheRunningCheck) {
    disks.selected = &disk;
    CQUORINView::SetSecurityMode(CQUORINView::kMakeChanges);
    // Kind 2 is a running check with repair: the command turns into its terminate form and is
    // enabled even with no allowed state. Kind 1 keeps the start text but disables it. With kind 0
    // the allowed states decide: {4} enables the command and {2} does not.
    const struct {
        uint32_t kind;
        StateCodeList allowed;
        const char* text;
        bool enabled;
    } cases[] = {{2, {}, "Terminate Parity Check With Repair", true},
                 {1, {}, "Parity Check With Repair", false},
                 {0, {4}, "Parity Check With Repair", true},
                 {0, {2}, "Parity Check With Repair", false}};
    for (const auto& c : cases) {
        disk.kind = c.kind;
        disk.allowed = c.allowed;
        EXPECT_EQ(Text(ID_PARITY_CHECK_WITH_REPAIR), c.text) << c.kind;
        EXPECT_EQ(Enabled(ID_PARITY_CHECK_WITH_REPAIR), c.enabled) << c.kind;
    }
    disks.selected = nullptr;
    EXPECT_FALSE(Enabled(ID_PARITY_CHECK_WITH_REPAIR));
    EXPECT_EQ(Text(ID_PARITY_CHECK_WITH_REPAIR), "Parity Check With Repair");
}

TEST_F(PaneCommands, DeleteAndLocateOfTheSelectedDisk) {
    EXPECT_FALSE(Enabled(ID_VIRTUAL_DISK_DELETE));
    EXPECT_FALSE(Enabled(ID_VIRTUAL_DISK_LOCATE));
    disks.selected = &disk;
    EXPECT_FALSE(Enabled(ID_VIRTUAL_DISK_DELETE));  // View Only
    CQUORINView::SetSecurityMode(CQUORINView::kMakeChanges);
    EXPECT_TRUE(Enabled(ID_VIRTUAL_DISK_DELETE));
    controller.mayDelete = false;
    EXPECT_FALSE(Enabled(ID_VIRTUAL_DISK_DELETE));

    // mayDelete is still false here, so locating must not hang on the privilege to delete.
    EXPECT_TRUE(Enabled(ID_VIRTUAL_DISK_LOCATE));
    EXPECT_EQ(Text(ID_VIRTUAL_DISK_LOCATE), "Locate");
    disks.locating = true;
    EXPECT_EQ(Text(ID_VIRTUAL_DISK_LOCATE), "Stop Locating");
    EXPECT_TRUE(frame.Commands().Execute(ID_VIRTUAL_DISK_LOCATE));
    // Although the item reads Stop Locating, the pane receives the same "locate" call and no
    // separate stop call.
    EXPECT_EQ(disks.calls, (std::vector<std::string>{"locate"}));
}
