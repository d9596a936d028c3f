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
#include "tests/support/InertController.h"

namespace {

class PaneController;

// A virtual disk whose answers the test sets and whose commands it records.
class PaneDisk : public CMOLogDrive {
  public:
    PaneDisk(CMOController* controller, std::vector<std::string>* log, std::string diskName,
             uint32_t diskNumber)
        : CMOLogDrive(nullptr, controller),
          name(std::move(diskName)),
          number(diskNumber),
          calls(log) {
        AddRef();  // the test's own count: the pane's never ends it
    }

    std::string GetName(CMOStatus&) override { return name; }
    uint32_t GetNumber(CMOStatus&) override { return number; }
    uint32_t GetState(CMOStatus&) override { return state; }
    uint32_t GetRaidLevel(CMOStatus&) override { return level; }
    uint32_t GetCapacity(CMOStatus&) override { return capacity; }
    bool IsLocateActive(CMOStatus&) override { return locating; }
    uint32_t GetParityCheckKind(CMOStatus&) override { return parityKind; }
    StateCodeList GetAllowedStates(CMOStatus&) override { return allowed; }
    bool CheckPrivilegeStartParityCheck(CMOStatus&, uint32_t) override { return privileged; }

    uint32_t Locate(uint32_t on, CMOStatus&) override {
        calls->push_back("414 " + std::to_string(on));
        return 0;
    }
    uint32_t StartParityCheck(CMOStatus&, uint32_t repair) override {
        calls->push_back("408 " + std::to_string(repair));
        return 0;
    }
    uint32_t StopParityCheck(CMOStatus&) override {
        calls->push_back("410");
        return 0;
    }
    uint8_t GetReconstructPercent(CMOStatus& status) override { return Percent(status); }
    uint8_t GetParityCheckPercent(CMOStatus& status) override { return Percent(status); }
    uint8_t GetInitializePercent(CMOStatus& status) override { return Percent(status); }
    uint32_t SetWriteCachePolicy(uint32_t policy, CMOStatus&) override { return policy; }
    void SetRebuildRate(uint32_t, CMOStatus&) override {}
    uint32_t GetParityCheckErrors(CMOStatus&) override { return 0; }

    std::string name;
    uint32_t number;
    uint32_t state = 2;
    uint32_t level = 1;
    uint32_t capacity = 35838976;
    uint8_t percent = 99;
    std::string percentError;  // a category 4 error of the percentage requests
    bool locating = false;
    uint32_t parityKind = 0;
    StateCodeList allowed{4};
    bool privileged = true;

  private:
    uint8_t Percent(CMOStatus& status) {
        if (!percentError.empty()) {
            status.SetError(
                std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0, percentError));
            return 0;
        }
        return percent;
    }
    std::vector<std::string>* calls;
};

// A controller with a list of disks, a configuration lock another client may take, and a log.
class PaneController : public InertController {
  public:
    using CMOController::virtualDisks_;
    PaneController() : InertController("scsi0", nullptr) { AddRef(); }

    PaneDisk* AddDisk(const std::string& name) {
        disks.push_back(
            std::make_unique<PaneDisk>(this, &calls, name, static_cast<uint32_t>(disks.size())));
        virtualDisks_.push_back(disks.back().get());
        return disks.back().get();
    }
    void DropDisk(PaneDisk* disk) {
        std::erase(virtualDisks_, disk);
        disk->SetValid(false);
    }

    std::string GetName(CMOStatus&) override { return "scsi0"; }
    uint32_t GetState(CMOStatus&) override { return 0; }
    uint32_t GetControllerType(CMOStatus&) override { return 2; }
    std::string GetFirmwareRevision(CMOStatus&) override { return "3.01"; }
    bool TestAndClearEventFlag(CMOStatus&) override { return false; }
    bool IsAlarmSounding(CMOStatus&) override { return false; }
    bool IsAgentShuttingDown(CMOStatus&) override { return false; }
    bool CheckPrivilegeDeleteVirtualDisks(CMOStatus&, uint32_t) override { return true; }
    void DeleteVirtualDisk(CMOLogDrive* disk, CMOStatus& status) override {
        calls.push_back("206 " + std::to_string(disk->GetNumber(status)));
    }
    uint32_t GetLockOwner(std::string& system, std::string& identity, CMOStatus&) override {
        if (holder.empty()) {
            return 0;
        }
        system = "here";
        identity = holder;
        return 1;
    }
    uint32_t LockConfiguration(CMOStatus&) override {
        calls.push_back("212");
        holder = "me@here";
        return 1;
    }
    void UnlockConfiguration(CMOStatus&) override {
        calls.push_back("213");
        holder.clear();
    }

    std::vector<std::unique_ptr<PaneDisk>> disks;
    std::vector<std::string> calls;
    std::string holder;
};

// Answers every box with `answer` after running `onShow`, as another client acting meanwhile.
class AnsweringBoxes : public gui::RecordingMessageBoxService {
  public:
    int Show(const gui::MessageBoxRequest& request) override {
        RecordingMessageBoxService::Show(request);
        if (onShow) {
            onShow();
        }
        return answer;
    }
    int answer = gui::IDYES;
    std::function<void()> onShow;
};

class VirtualDiskPane : public testing::Test {
  protected:
    VirtualDiskPane() {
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
    EXPECT_EQ(pane.DiskAt(2), controller.disks[2].get());
    Bind();  // a rebind empties first
    EXPECT_EQ(pane.count(), 3);
}

TEST_F(VirtualDiskPane, StatusBarDescribesStateProgressLevelAndCapacity) {
    PaneDisk* disk = controller.AddDisk("VirtualDisk0");
    Bind();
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
    disk->state = 7;
    disk->level = 0x104;
    disk->capacity = 1022976;  // 999 MB
    EXPECT_EQ(pane.DescriptionOf(disk),
              "Name:VirtualDisk0    State:Uninitialized    RAID Level: 0+4    "
              "Capacity:999.000 MB");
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
    pane.DeleteSelected();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith(
        "Deleting the virtual disk will destroy all of the data on that configured virtual "
        "disk.\n\nAre you sure"));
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
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"212", "206 1", "213"}));
    EXPECT_EQ(pane.SelectedDisk(), nullptr);
}

TEST_F(VirtualDiskPane, DeleteAfterAnotherClientTookTheLockAsksForItAgain) {
    controller.AddDisk("VirtualDisk0");
    Bind();
    pane.SelectItem(0);
    boxes.onShow = [this] { controller.holder = "other@there"; };
    bool askedAgain = false;
    AnswerNextModal<CConfigLockDlg>(&pane, [&](CConfigLockDlg* dialog) {
        askedAgain = true;
        dialog->OnCommand(gui::IDOK);
    });
    pane.DeleteSelected();
    EXPECT_TRUE(askedAgain);
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"212", "213", "212", "206 0", "213"}));
}

TEST_F(VirtualDiskPane, DiskDroppedDuringTheQuestionIsNotDeleted) {
    PaneDisk* disk = controller.AddDisk("VirtualDisk0");
    Bind();
    pane.SelectItem(0);
    boxes.onShow = [&] { controller.DropDisk(disk); };
    pane.DeleteSelected();
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"212", "213"}));
    EXPECT_EQ(pane.count(), 0);
}
