/*
 * Drives the Change RAID Level wizard directly, without a frame or agent, over two available
 * devices shown in the plain device list. Choosing a level opens the way to the capacity page, and
 * from there the picked devices decide whether a further page for removing devices exists. The
 * first test follows the buttons and the page set through that path, and the second checks that no
 * control's text is cut off along it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QRadioButton>

#include "applet/gui/ControlId.h"
#include "applet/gui/Ids.h"
#include "applet/sheets/ChangeRAIDSheet.h"
#include "applet/sheets/WizardDeviceView.h"
#include "tests/applet/DeviceViewFixture.h"
#include "tests/applet/LayoutFit.h"
#include "tests/model/RaidFixture.h"

namespace {

class ChangeRaid : public RaidFixture {
  protected:
    // References held by the test keep the controller and devices from reaching a count of zero
    // through the sheet's own releases.
    ChangeRaid() {
        controller.AddRef();
        for (CMOPhyDevice* device : AddDevices(2, 2048 * 1000)) {
            device->AddRef();
        }
    }
    ~ChangeRaid() override {
        // Deletes the sheet first, then runs the deletions Qt has queued, which no event loop
        // would do here, while the controller and devices are still alive.
        sheet.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The pages' plain device list, which the test clicks row by row.
    RegisteredControl withoutControl{false};
    std::unique_ptr<CChangeRAIDSheet> sheet;
};

TEST_F(ChangeRaid, LevelNextShowsAddCapacityAndAPickedDeviceDropsTheOtherPage) {
    sheet = std::make_unique<CChangeRAIDSheet>(61323, nullptr, &controller);
    sheet->AddLevelPage();
    sheet->Create();
    EXPECT_EQ(sheet->windowTitle(), "Change RAID Level");
    // No level is chosen yet, so there is neither a Next nor a usable Finish; the radio button
    // click brings Next.
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_DISABLEDFINISH);
    gui::FindControlAs<QRadioButton>(sheet->GetActivePage()->Window(),
                                     CChangeRAIDLevelPropPage::IDC_RAID5)
        ->click();
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_NEXT);
    sheet->PressNext();
    ASSERT_EQ(sheet->GetActivePage(), sheet->CapacityPage());
    EXPECT_EQ(sheet->windowTitle(), "Add Capacity");
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK | gui::PSWIZB_FINISH);

    // An emptied list brings the remove page in; a picked device takes it out again.
    auto* page = sheet->CapacityPage();
    auto* view = gui::FindControlAs<CWizardDeviceList>(
        page->Window(), CChangeRAIDCapacityPropPage::IDC_DEVICE_VIEW);
    const int item = IWizardDeviceView::ItemId(0, 0);
    // A click toggles the row's device, so the same item gives one row, then none, then one again.
    view->ClickItem(item);
    EXPECT_EQ(page->RowCount(), 1);
    view->ClickItem(item);
    EXPECT_EQ(page->RowCount(), 0);
    // The pages count from 0: level, capacity, then the remove page at 2. An index of -1 means the
    // sheet does not hold it.
    EXPECT_EQ(sheet->GetPageIndex(sheet->RemovePageObject()), 2);
    view->ClickItem(item);
    EXPECT_EQ(sheet->GetPageIndex(sheet->RemovePageObject()), -1);
    EXPECT_EQ(sheet->GetPageCount(), 2);
}

// The level page with its description, then the capacity page with a device picked, at the
// size the sheet has.
TEST_F(ChangeRaid, PagesShowTheirTextsWhole) {
    sheet = std::make_unique<CChangeRAIDSheet>(61323, nullptr, &controller);
    sheet->AddLevelPage();
    sheet->Create();
    // The level page is checked once for each choice, since its description follows the level.
    // RAID 5 comes last and is therefore the level in force when Next is pressed below.
    for (int radio : {CChangeRAIDLevelPropPage::IDC_RAID1, CChangeRAIDLevelPropPage::IDC_RAID3,
                      CChangeRAIDLevelPropPage::IDC_RAID5}) {
        gui::FindControlAs<QRadioButton>(sheet->GetActivePage()->Window(), radio)->click();
        // Comparing the joined names with an empty string, rather than testing for emptiness,
        // makes a failure print which controls are clipped.
        EXPECT_EQ(ClippedControls(*sheet).join('\n').toStdString(), "") << "radio " << radio;
    }
    sheet->PressNext();
    gui::FindControlAs<CWizardDeviceList>(sheet->CapacityPage()->Window(),
                                          CChangeRAIDCapacityPropPage::IDC_DEVICE_VIEW)
        ->ClickItem(IWizardDeviceView::ItemId(0, 0));
    EXPECT_EQ(ClippedControls(*sheet).join('\n').toStdString(), "");
}

}  // namespace
