// The virtual-disk pane over in-process doubles: its items and pictures, the status bar's
// description with progress, the popup's enabling, the Locate and parity commands, and Delete
// with its question and configuration lock.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "applet/ConfigLockDlg.h"
#include "applet/ControllerWnd.h"
#include "applet/LogDriveList.h"
#include "applet/QUORINView.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"
#include "tests/applet/ModalAnswer.h"
#include "tests/applet/VirtualDiskDoubles.h"

namespace {

// Answers every box with `answer` after running `onShow`, as another client acting meanwhile.
class AnsweringBoxes : public gui::RecordingMessageBoxService {
  public:
    // The request is recorded first, and onShow runs before the answer is returned, so the code
    // that asked finds the world already changed when Show comes back.
    int Show(const gui::MessageBoxRequest& request) override {
        RecordingMessageBoxService::Show(request);
        if (onShow) {
            onShow();
        }
        return answer;
    }
    int answer = gui::IDYES;
    // Empty unless a test sets it; Show checks first, because calling an empty std::function
    // throws.
    std::function<void()> onShow;
};

// Wires the pane to a controller double, a controller pane that carries the client's identity, and
// a highlighter that only writes down disk numbers. Tests add disks first and then call Bind,
// which fills the pane from the controller.
class VirtualDiskPane : public testing::Test {
  protected:
    VirtualDiskPane() {
        // The security mode is static and outlives the fixture, so the destructor puts back
        // view-only; otherwise a test's mode would leak into the next one.
        CQUORINView::SetSecurityMode(CQUORINView::kMakeChanges);
        controllerPane.SetClientIdentity("me@here");
        controllerPane.SetController(&controller, false);
        pane.SetControllerPane(&controllerPane);
        pane.SetMemberHighlighter([this](uint32_t number) { highlighted.push_back(number); });
    }
    ~VirtualDiskPane() override { CQUORINView::SetSecurityMode(CQUORINView::kViewOnly); }

    void Bind() { pane.Init(&controller, true); }

    // The popup's entry of a command id.
    static QAction* Entry(QMenu& menu, int id) {
        // Looks only at the menu's own entries, not into submenus. An action without data reads as
        // 0, so it matches no nonzero id.
        for (QAction* action : menu.actions()) {
            if (action->data().toInt() == id) {
                return action;
            }
        }
        return nullptr;
    }

    PaneController controller;
    AnsweringBoxes boxes;
    CControllerWnd controllerPane{nullptr};
    CLogDriveList pane;
    std::vector<uint32_t> highlighted;
};

}  // namespace

TEST(VirtualDiskPicture, StateRowAndLevelColumn) {
    // The expected numbers fit row * 8 + column. State 3 is row 1 and level 1 is column 1, giving
    // 9; state 1 is row 6 and level 0x105 is column 7, giving 55. States 0, 6 and 7 share row 3. A
    // level without a column, such as 2 or 99, gives -1 even when the state has a row.
    const struct {
        uint32_t state, level;
        int image;
    } cases[] = {{2, 0, 0},       {3, 1, 9},      {0, 0x101, 26}, {5, 5, 35},
                 {4, 0xF000, 44}, {1, 0x105, 55}, {7, 1, 25},     {6, 0x103, 29},
                 {2, 3, 6},       {2, 2, -1},     {2, 0x106, -1}, {2, 99, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(CLogDriveList::ImageIndex(c.state, c.level), c.image)
            << c.state << "," << c.level;
    }
}

TEST(VirtualDiskTexts, EveryCodeAndOneBeyond) {
    // The string starts as ">" to show that the functions append to what the caller passes in, and
    // that an unknown level leaves it untouched instead of clearing it.
    const auto text = [](void (*function)(uint32_t, QString&), uint32_t code) {
        QString out = QStringLiteral(">");
        function(code, out);
        return out;
    };
    EXPECT_EQ(text(GetVirtualDiskStateText, 3), ">Reconstructing");
    EXPECT_EQ(text(GetVirtualDiskStateText, 4), ">Parity Check");
    EXPECT_EQ(text(GetVirtualDiskStateText, 7), ">Unknown");
    EXPECT_EQ(text(GetRaidLevelText, 0x105), ">0+5");
    EXPECT_EQ(text(GetRaidLevelText, 0xF000), ">JBOD");
    EXPECT_EQ(text(GetRaidLevelText, 0xFFFF), ">None");
    // A level from the wire is never taken for a string id.
    EXPECT_EQ(text(GetRaidLevelText, 61289), ">");
    EXPECT_EQ(text(GetRaidLevelText, 57345), ">");
    EXPECT_EQ(text(GetWritePolicyText, 1), ">Write Back");
    EXPECT_EQ(text(GetWritePolicyText, 7), ">Other");
    EXPECT_EQ(text(GetPhysicalDeviceStateText, 5), ">Spare");
    // Device states are numbered apart from virtual-disk states: reconstructing is 6 here but 3
    // for a virtual disk.
    EXPECT_EQ(text(GetPhysicalDeviceStateText, 6), ">Reconstructing");
    EXPECT_EQ(text(GetPhysicalDeviceStateText, 9), ">Unknown");
}

TEST_F(VirtualDiskPane, OneItemPerDiskEvenWhenNamesDifferOnlyInCase) {
    controller.AddDisk("Data");
    controller.AddDisk("DATA");
    controller.AddDisk("Data");
    Bind();
    ASSERT_EQ(pane.count(), 3);
    EXPECT_EQ(pane.item(1)->text(), "DATA");
    // Rows follow the controller's order and lead back to its own objects, so two disks both named
    // "Data" are still told apart by row.
    EXPECT_EQ(pane.DiskAt(2), controller.disks[2].get());
    Bind();  // a rebind empties first
    EXPECT_EQ(pane.count(), 3);
}

TEST_F(VirtualDiskPane, StatusBarDescribesStateProgressLevelAndCapacity) {
    PaneDisk* disk = controller.AddDisk("VirtualDisk0");
    Bind();
    // Changed after Bind on purpose: the description is built from the disk's present values, not
    // from a copy made when the pane was filled.
    disk->state = 3;
    disk->level = 0x105;
    EXPECT_EQ(pane.DescriptionOf(disk),
              "Name:VirtualDisk0    State:Reconstructing(99%complete)    RAID Level: 0+5    "
              "Capacity:34.999 GB");
    // An operation that has just ended, or another one running: no percentage, no error.
    disk->percentError = "A rebuild is not active on this virtual disk";
    EXPECT_EQ(pane.DescriptionOf(disk),
              "Name:VirtualDisk0    State:Reconstructing    RAID Level: 0+5    "
              "Capacity:34.999 GB");
    // The description words state 7 as Uninitialized, while GetVirtualDiskStateText gives Unknown
    // for the same code.
    disk->state = 7;
    disk->level = 0x104;
    disk->capacity = 1022976;  // 999 MB
    EXPECT_EQ(pane.DescriptionOf(disk),
              "Name:VirtualDisk0    State:Uninitialized    RAID Level: 0+4    "
              "Capacity:999.000 MB");
    // Capacity is in KB. 1022976 / 1024 = 999 stays in MB, while 1024000 / 1024 = 1000 switches to
    // GB and is divided by 1000 again, giving 1.000.
    disk->capacity = 1024000;  // 1000 MB
    disk->state = 9;
    disk->level = 0x200;
    EXPECT_EQ(pane.DescriptionOf(disk),
              "Name:VirtualDisk0    State:    RAID Level: Unknown    Capacity:1.000 GB");
}

TEST_F(VirtualDiskPane, SelectionHighlightsMembersAndSurvivesRefreshUntilTheDiskGoes) {
    controller.AddDisk("A");
    PaneDisk* second = controller.AddDisk("B");
    Bind();
    pane.SelectItem(1);
    EXPECT_EQ(pane.SelectedDisk(), second);
    EXPECT_EQ(highlighted, std::vector<uint32_t>{1});
    // Rebinding rebuilds the items, so the selection has to be restored by Reselect, which looks
    // for the remembered disk. Once that disk is gone it answers false and the selection is
    // forgotten.
    Bind();
    EXPECT_TRUE(pane.Reselect());
    EXPECT_TRUE(pane.item(1)->isSelected());
    controller.DropDisk(second);
    Bind();
    EXPECT_FALSE(pane.Reselect());
    EXPECT_EQ(pane.SelectedDisk(), nullptr);
}

TEST_F(VirtualDiskPane, PopupEnablingFollowsSecurityModePrivilegeAndParityKind) {
    PaneDisk* disk = controller.AddDisk("VirtualDisk0");
    Bind();
    pane.SelectItem(0);
    {
        // The caller owns the menu. Texts and enabling are settled while it is built, so each
        // change of state below needs a new one.
        std::unique_ptr<QMenu> menu(pane.BuildPopupMenu());
        EXPECT_TRUE(Entry(*menu, CLogDriveList::ID_PARITY_WITH_REPAIR)->isEnabled());
        EXPECT_EQ(Entry(*menu, CLogDriveList::ID_LOCATE)->text(), "Locate");
        EXPECT_TRUE(Entry(*menu, CLogDriveList::ID_DELETE)->isEnabled());
    }
    disk->parityKind = 2;
    disk->locating = true;
    {
        std::unique_ptr<QMenu> menu(pane.BuildPopupMenu());
        QAction* parity = Entry(*menu, CLogDriveList::ID_PARITY_WITH_REPAIR);
        EXPECT_EQ(parity->text(), "Terminate Parity Check With Repair");
        EXPECT_TRUE(parity->isEnabled());
        EXPECT_EQ(Entry(*menu, CLogDriveList::ID_LOCATE)->text(), "Stop Locating");
    }
    // With kind 2 the entry turned into the command that ends the check; with kind 1 it keeps its
    // starting text but is disabled.
    disk->parityKind = 1;
    {
        std::unique_ptr<QMenu> menu(pane.BuildPopupMenu());
        QAction* parity = Entry(*menu, CLogDriveList::ID_PARITY_WITH_REPAIR);
        EXPECT_EQ(parity->text(), "Parity Check With Repair");
        EXPECT_FALSE(parity->isEnabled());
    }
    disk->parityKind = 0;
    CQUORINView::SetSecurityMode(CQUORINView::kViewOnly);
    {
        std::unique_ptr<QMenu> menu(pane.BuildPopupMenu());
        EXPECT_FALSE(Entry(*menu, CLogDriveList::ID_PARITY_WITH_REPAIR)->isEnabled());
        EXPECT_FALSE(Entry(*menu, CLogDriveList::ID_DELETE)->isEnabled());
        EXPECT_TRUE(Entry(*menu, CLogDriveList::ID_LOCATE)->isEnabled());
    }
}

TEST_F(VirtualDiskPane, LocateAndParityCommandsToggle) {
    PaneDisk* disk = controller.AddDisk("VirtualDisk0");
    Bind();
    pane.SelectItem(0);
    pane.ToggleLocate();
    // The test plays the controller's part here: the toggle picks its direction from the disk's
    // current flag, so the next call sends 414 with 0 instead of 1. Parity works alike: kind 0
    // starts a check with 408, kind 2 ends it with 410.
    disk->locating = true;
    pane.ToggleLocate();
    pane.ToggleParityCheck(true);
    pane.ToggleParityCheck(false);
    disk->parityKind = 2;
    pane.ToggleParityCheck(true);
    EXPECT_EQ(controller.calls,
              (std::vector<std::string>{"414 1", "414 0", "408 1", "408 0", "410"}));
}

TEST_F(VirtualDiskPane, DeleteAskedNoKeepsTheSelectionAndReleasesTheLock) {
    controller.AddDisk("VirtualDisk0");
    Bind();
    pane.SelectItem(0);
    boxes.answer = gui::IDNO;
    // The lock (212) is taken before the question is asked, so even a No must be followed by its
    // release (213).
    pane.DeleteSelected();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith(
        "Deleting the virtual disk will destroy all of the data on that configured virtual "
        "disk.\n\nAre you sure"));
    // No is the default button, so pressing Enter by habit destroys nothing.
    EXPECT_EQ(boxes.shown[0].defaultButton, gui::IDNO);
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"212", "213"}));
    EXPECT_NE(pane.SelectedDisk(), nullptr);
}

TEST_F(VirtualDiskPane, DeleteAskedYesDeletesAndForgetsTheDisk) {
    controller.AddDisk("A");
    controller.AddDisk("B");
    Bind();
    pane.SelectItem(1);
    pane.DeleteSelected();
    // The delete command carries the disk's number, 1 for the second disk, and is sent between
    // taking and releasing the lock.
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"212", "206 1", "213"}));
    EXPECT_EQ(pane.SelectedDisk(), nullptr);
}

TEST_F(VirtualDiskPane, DeleteAfterAnotherClientTookTheLockAsksForItAgain) {
    controller.AddDisk("VirtualDisk0");
    Bind();
    pane.SelectItem(0);
    boxes.onShow = [this] { controller.holder = "other@there"; };
    bool askedAgain = false;
    // Arranged before DeleteSelected, because the lock dialog opens and has to be answered inside
    // that call.
    AnswerNextModal<CConfigLockDlg>(&pane, [&](CConfigLockDlg* dialog) {
        askedAgain = true;
        dialog->OnCommand(gui::IDOK);
    });
    pane.DeleteSelected();
    EXPECT_TRUE(askedAgain);
    // The first 212 and 213 belong to the lock lost during the question; after the dialog is
    // accepted, a new 212 and 213 enclose the delete.
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"212", "213", "212", "206 0", "213"}));
}

TEST_F(VirtualDiskPane, DiskDroppedDuringTheQuestionIsNotDeleted) {
    PaneDisk* disk = controller.AddDisk("VirtualDisk0");
    Bind();
    pane.SelectItem(0);
    // The disk vanishes while the question is open, so the Yes comes too late: no 206 is sent, the
    // lock is still released, and the row goes without another Bind by the test.
    boxes.onShow = [&] { controller.DropDisk(disk); };
    pane.DeleteSelected();
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"212", "213"}));
    EXPECT_EQ(pane.count(), 0);
}
