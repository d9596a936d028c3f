// A virtual disk's property sheet opened from the pane over the doubles: its General page's
// texts, the progress line and its timer, the members by stripe, the cache settings with the
// battery warning, the rebuild priority's enabling, Apply sending only what changed, and the
// sheet closing when its disk goes.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "applet/DeviceList.h"
#include "applet/LogDriveList.h"
#include "applet/QUORINView.h"
#include "applet/gui/Ids.h"
#include "applet/gui/RecordingHelpService.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "applet/sheets/LogDrivePropDlgUpdate.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/LayoutFit.h"
#include "tests/applet/VirtualDiskDoubles.h"

namespace {

// A missing label yields a marker text, so the comparison fails with a readable message instead of
// a null dereference.
QString Text(gui::PropertyPage& page, int id) {
    auto* label = page.ControlAs<QLabel>(id);
    return label != nullptr ? label->text() : QStringLiteral("<no control>");
}

// Opens real property sheets on one disk of the controller double. Tests set the disk's fields
// before Open, because the pages are filled while the sheet opens; later changes show after a
// timer tick or a refresh.
class VirtualDiskSheet : public testing::Test {
  protected:
    VirtualDiskSheet() {
        CQUORINView::SetSecurityMode(CQUORINView::kMakeChanges);
        disk = controller.AddDisk("VirtualDisk0");
        // The outer list holds stripes and the inner ones their devices, so this is a single
        // stripe of two members.
        disk->stripes = {{controller.AddDevice("Disk 0"), controller.AddDevice("Disk 1")}};
        // The pane gets its sheets from this factory, so every sheet in these tests belongs to a
        // CLogDrivePropDlgUpdate. The cast in Open relies on that.
        pane.SetSheetFactory([](CMOLogDrive* shown, CLogDriveList* owner) {
            return CLogDrivePropDlgUpdate::Open(shown, owner);
        });
    }
    ~VirtualDiskSheet() override {
        // The sheet may already have closed itself, leaving updater pointing at nothing usable, so
        // the pane's count is asked before the pointer is used.
        if (updater != nullptr && pane.OpenSheetCount() > 0) {
            updater->Close();
        }
        WaitFor([] { return true; });
        CQUORINView::SetSecurityMode(CQUORINView::kViewOnly);
    }

    // Binds, selects the first disk and opens its sheet, then finds the sheet among the pane's
    // children to reach its owner. It expects exactly one open sheet, so a test that calls it
    // repeatedly must close the previous one first.
    CLogDrivePropSheet& Open() {
        pane.Init(&controller, true);
        pane.SelectItem(0);
        pane.OpenProperties();
        EXPECT_EQ(pane.OpenSheetCount(), 1);
        // Forgets the owner of any earlier sheet, so that a failed search cannot pass off the old
        // pointer as the new one.
        updater = nullptr;
        // The pane's only owner is the one just opened.
        for (QObject* child : pane.children()) {
            if (auto* sheet = qobject_cast<CLogDrivePropSheet*>(child)) {
                updater = static_cast<CLogDrivePropDlgUpdate*>(sheet->Owner());
            }
        }
        return *updater->Sheet();
    }

    // Members are destroyed in reverse order, so the pane goes while the boxes and the controller
    // it works with still exist.
    PaneController controller;
    PaneDisk* disk = nullptr;
    gui::RecordingMessageBoxService boxes;
    CLogDriveList pane;
    CLogDrivePropDlgUpdate* updater = nullptr;
};

}  // namespace

TEST_F(VirtualDiskSheet, GeneralPageShowsTheDiskAndItsMembersAreListed) {
    CLogDrivePropSheet& sheet = Open();
    EXPECT_EQ(sheet.windowTitle(), "VirtualDisk0 Properties");
    EXPECT_EQ(Text(sheet.general, 1176), "Virtual disk name: ");
    EXPECT_EQ(Text(sheet.general, 1271), "Strip size");
    EXPECT_EQ(Text(sheet.general, 1058), "VirtualDisk0");
    EXPECT_EQ(Text(sheet.general, 1064), "1 (Mirrored Device Group)");
    EXPECT_EQ(Text(sheet.general, 1060), "Good");
    EXPECT_EQ(Text(sheet.general, 1070), "scsi0");
    EXPECT_EQ(Text(sheet.general, 1066), "34.999 GB");
    EXPECT_EQ(Text(sheet.general, 1067), "0 KB");
    EXPECT_FALSE(sheet.general.ControlAs<QLabel>(1054)->pixmap().isNull());
    // Plain text keeps a disk name that contains markup from being rendered as rich text.
    EXPECT_EQ(sheet.general.ControlAs<QLabel>(1058)->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet.membership.RowCount(), 2);
    EXPECT_EQ(Text(sheet.membership, CLogDriveMemberPropPage::IDC_CAPTION), "Member devices (2):");
    // The member's capacity checked below works out as 71,679,984 / 2 = 35,839,992 KB, / 1024 =
    // 34,999.99 MB, / 1000 = 35.000 GB after rounding.
    QTreeWidgetItem* first = sheet.membership.List()->topLevelItem(0);
    EXPECT_EQ(first->text(CLogDriveMemberPropPage::kName), "Disk 0");
    EXPECT_EQ(first->text(CLogDriveMemberPropPage::kState), "Good");
    // 71,679,984 blocks of 512 bytes, without a 32-bit overflow.
    EXPECT_EQ(first->text(CLogDriveMemberPropPage::kCapacity), "35.000 GB");
    // With a single stripe the stripe column would say the same in every row, so it is hidden.
    EXPECT_TRUE(sheet.membership.List()->isColumnHidden(CLogDriveMemberPropPage::kStripe));

    gui::RecordingHelpService help;
    QWidget* name = sheet.general.Control(1058);
    // The hit test returns -1 but also sends a help request that carries the control's own id,
    // which the recorder picks up without being handed to the sheet.
    EXPECT_EQ(sheet.general.OnHelpHitTest(name->geometry().center()), -1);
    ASSERT_EQ(help.requests.size(), 1);
    EXPECT_EQ(help.requests[0].contextId, 1058);
}

TEST_F(VirtualDiskSheet, CapacityAndStripSizeTexts) {
    const struct {
        uint32_t kilobytes;
        const char* text;
    } cases[] = {{1024000, "1.000 GB"}, {1022976, "999.000 MB"}, {0, "0.000 MB"}};
    // Strip size is held in bytes and shown in KB: 65536 / 1024 = 64.
    disk->stripSize = 65536;
    for (const auto& c : cases) {
        disk->capacity = c.kilobytes;
        CLogDrivePropSheet& sheet = Open();
        EXPECT_EQ(Text(sheet.general, 1066), c.text) << c.kilobytes;
        EXPECT_EQ(Text(sheet.general, 1067), "64 KB");
        updater->Close();
    }
}

TEST_F(VirtualDiskSheet, ProgressLineIsReadAgainUntilTheOperationEnds) {
    disk->state = 3;
    // A percentage above 100 is shown as 100.
    disk->percent = 255;
    CLogDrivePropSheet& sheet = Open();
    EXPECT_EQ(Text(sheet.general, 1060), "Reconstructing ( 100 % completed )");
    EXPECT_TRUE(sheet.IsProgressTimerActive());
    disk->percent = 42;
    // Calling the handler directly takes one timer step without waiting for the real interval.
    sheet.OnTimer();
    EXPECT_EQ(Text(sheet.general, 1060), "Reconstructing ( 42 % completed )");
    // Leaving the reconstructing state drops the percentage from the text and stops the timer, so
    // a finished operation is not polled any longer.
    disk->state = 2;
    sheet.OnTimer();
    EXPECT_EQ(Text(sheet.general, 1060), "Good");
    EXPECT_FALSE(sheet.IsProgressTimerActive());
}

TEST_F(VirtualDiskSheet, MultiStripeDiskListsItsMembersStripeByStripe) {
    disk->level = 0x105;
    disk->stripes = {{controller.AddDevice("A0"), controller.AddDevice("A1")},
                     {controller.AddDevice("B0"), controller.AddDevice("B1")}};
    CLogDrivePropSheet& sheet = Open();
    EXPECT_EQ(Text(sheet.general, 1064), "0+5 (Striped RAID 5)");
    QTreeWidget* list = sheet.membership.List();
    EXPECT_FALSE(list->isColumnHidden(CLogDriveMemberPropPage::kStripe));
    ASSERT_EQ(list->topLevelItemCount(), 4);
    // The stripes are laid end to end as A0, A1, B0, B1 and numbered from 1, so row 1 is still in
    // stripe 1 and row 2 opens stripe 2.
    EXPECT_EQ(list->topLevelItem(1)->text(CLogDriveMemberPropPage::kStripe), "1");
    EXPECT_EQ(list->topLevelItem(2)->text(CLogDriveMemberPropPage::kName), "B0");
    EXPECT_EQ(list->topLevelItem(2)->text(CLogDriveMemberPropPage::kStripe), "2");
    EXPECT_EQ(Text(sheet.membership, CLogDriveMemberPropPage::IDC_CAPTION), "Member devices (4):");
}

TEST_F(VirtualDiskSheet, WriteBackOnALowBatteryShowsTheWarning) {
    disk->writePolicy = 1;
    controller.batteryBackup = 2;
    CLogDrivePropSheet& sheet = Open();
    // A widget on a page that is not current counts as invisible, so the settings page must be in
    // front before isVisible means anything.
    sheet.SetActivePage(1);
    QWidget* warning = sheet.settings.Control(CLogDriveSetPropPage::IDC_WARNING_TEXT);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(Text(sheet.settings, CLogDriveSetPropPage::IDC_WARNING_TEXT),
              "The controller is currently forcing write-through operatoins due to "
              "below-minimum battery charge.");
    EXPECT_FALSE(sheet.settings.ControlAs<QLabel>(CLogDriveSetPropPage::IDC_WARNING_ICON)
                     ->pixmap()
                     .isNull());
    EXPECT_TRUE(sheet.settings.ControlAs<QAbstractButton>(1258)->isChecked());

    // The warning goes with the battery alone: the write policy is still 1 when the refresh hides
    // it.
    controller.batteryBackup = 1;
    updater->Refresh();
    EXPECT_FALSE(warning->isVisible());
}

TEST_F(VirtualDiskSheet, RebuildPriorityOnlyForRedundantDisksInMakeChanges) {
    const struct {
        uint32_t level;
        uint8_t mode;
        bool enabled;
    } cases[] = {{1, CQUORINView::kMakeChanges, true},
                 {1, CQUORINView::kViewOnly, false},
                 {0, CQUORINView::kMakeChanges, false},
                 // No capability record: not redundant, and the sheet still fills.
                 {0xF000, CQUORINView::kMakeChanges, false}};
    for (const auto& c : cases) {
        disk->level = c.level;
        CQUORINView::SetSecurityMode(c.mode);
        CLogDrivePropSheet& sheet = Open();
        EXPECT_TRUE(boxes.shown.isEmpty()) << c.level;
        // The slider and the controls around it are enabled or disabled together, and only when
        // the level is redundant and the mode allows changes.
        for (const int id : {CLogDriveSetPropPage::IDC_REBUILD_SLIDER, 1270, 1390, 1391}) {
            EXPECT_EQ(sheet.settings.Control(id)->isEnabled(), c.enabled) << c.level << " " << id;
        }
        // The rate is filled in even where it cannot be changed.
        EXPECT_EQ(
            sheet.settings.ControlAs<QSlider>(CLogDriveSetPropPage::IDC_REBUILD_SLIDER)->value(),
            5);
        updater->Close();
    }
}

TEST_F(VirtualDiskSheet, ApplySendsOnlyTheChangedSettingsRateFirst) {
    CLogDrivePropSheet& sheet = Open();
    sheet.SetActivePage(1);
    sheet.settings.ControlAs<QAbstractButton>(CLogDriveSetPropPage::IDC_WRITE_BACK)->click();
    EXPECT_TRUE(sheet.Button(gui::ID_APPLY_NOW)->isEnabled());
    sheet.OnCommand(gui::ID_APPLY_NOW);
    // The rebuild rate was not touched, so no 415 is sent along with the new write policy.
    EXPECT_EQ(controller.calls, std::vector<std::string>{"412 1"});
    EXPECT_FALSE(sheet.Button(gui::ID_APPLY_NOW)->isEnabled());

    // A failed rate keeps its flag, sends nothing after it, and keeps the sheet open.
    controller.calls.clear();
    // Makes the double fail the command with this number, here the one that sets the rebuild rate.
    disk->failing = "415";
    auto* slider = sheet.settings.ControlAs<QSlider>(CLogDriveSetPropPage::IDC_REBUILD_SLIDER);
    // Moves the slider one step as a user would, from 5 to 6, which also emits actionTriggered;
    // setValue would not.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    sheet.settings.ControlAs<QAbstractButton>(CLogDriveSetPropPage::IDC_WRITE_THROUGH)->click();
    sheet.OnCommand(gui::IDOK);
    EXPECT_EQ(controller.calls, std::vector<std::string>{"415 6"});
    EXPECT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(sheet.settings.rebuildPriorityChanged);
    EXPECT_TRUE(sheet.Button(gui::ID_APPLY_NOW)->isEnabled());
    EXPECT_EQ(pane.OpenSheetCount(), 1);

    controller.calls.clear();
    disk->failing.clear();
    // The second OK repeats the rate, because its change flag survived the failure, then sends the
    // write policy held back before, and closes the sheet now that both succeed.
    sheet.OnCommand(gui::IDOK);
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"415 6", "412 2"}));
    EXPECT_EQ(pane.OpenSheetCount(), 0);
}

TEST_F(VirtualDiskSheet, SheetClosesWhenItsDiskGoesAndOpensOncePerDisk) {
    Open();
    // Asking again for a disk whose sheet is open adds no second sheet.
    pane.OpenProperties();
    EXPECT_EQ(pane.OpenSheetCount(), 1);
    controller.DropDisk(disk);
    pane.Init(&controller, true);
    // The pane is rebound first, so that the sheet looks for its disk in the new contents, finds
    // it gone and closes without a message box.
    pane.NotifyAllSheets();
    EXPECT_TRUE(WaitFor([&] { return pane.OpenSheetCount() == 0; }));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// Every page at the size the sheet opens at.
TEST_F(VirtualDiskSheet, PagesShowTheirTextsWhole) {
    CLogDrivePropSheet& sheet = Open();
    for (int page = 0; page < sheet.GetPageCount(); ++page) {
        sheet.SetActivePage(page);
        // The page just switched to gets its final geometry through events, so they run before
        // clipping is measured.
        QCoreApplication::processEvents();
        // Joined into one string, so a failure prints the clipped controls and not just a count.
        EXPECT_EQ(ClippedControls(sheet).join('\n').toStdString(), "") << "page " << page;
    }
}
