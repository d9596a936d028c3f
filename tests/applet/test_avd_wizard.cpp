/*
 * Drives the wizard that adds a virtual disk by pressing its buttons and clicking its controls,
 * then checks the pages, the controller's pending disks, the requests sent and the message boxes
 * shown. On the automatic path, entering the summary turns the choices into a record and a pending
 * disk; on the custom path this already happens on entering the Cache settings page. Finish
 * commits what is pending, while Cancel or a broken lock discards it. The fixtures hold one sheet
 * over a shared controller, so pending disks and call counts outlast a replaced sheet. Two
 * separate tests cover the capacity edit field and the exact wording of stored texts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include "applet/GuiException.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/Ids.h"
#include "applet/gui/RecordingHelpService.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "applet/gui/StringTable.h"
#include "applet/sheets/AvdAutoStep2.h"
#include "applet/sheets/AvdAutoStep3.h"
#include "applet/sheets/AvdCommonStep1.h"
#include "applet/sheets/AvdCustomStep2.h"
#include "applet/sheets/AvdCustomStep3.h"
#include "applet/sheets/AvdCustomStep3A.h"
#include "applet/sheets/AvdCustomStep5.h"
#include "applet/sheets/AvdCustomStep6.h"
#include "applet/sheets/AvdSheet.h"
#include "applet/sheets/AvdSummaryStep.h"
#include "applet/sheets/CapacityEdit.h"
#include "applet/sheets/WizardDeviceView.h"
#include "tests/applet/DeviceViewFixture.h"
#include "tests/model/RaidFixture.h"

namespace {

// With 512-byte blocks a megabyte is 2048 blocks, which is why the tests divide block counts by
// 2048 to get the number shown.
constexpr uint32_t kDeviceBlocks = 2048 * 1000;  // 1000 MB each

// The wizard over an in-process controller with three available devices and a real pending
// configuration; the lock probe answers `lockBroken`.
class AvdWizard : public RaidFixture {
  protected:
    AvdWizard() {
        // The fixture owns its objects; its reference keeps the wizard's from freeing them.
        controller.AddRef();
        devices = AddDevices(3, kDeviceBlocks);
        // The devices are added before the sheet exists, so its pages find them from the start.
        // The probe reads the member at the time of the call, so a test can break the lock under
        // an open sheet.
        sheet = std::make_unique<CAvdSheet>(QString(), nullptr, &controller,
                                            [this] { return lockBroken; });
        sheet->Create();
    }
    ~AvdWizard() override {
        // The sheet must go while the base fixture's controller and devices still exist. Qt runs
        // deferred deletions from an event loop, so they are flushed by hand afterwards.
        sheet.reset();
        // Removed pages' windows go later; they hold references on the fixture's devices.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Asks the controller rather than the sheet, so a disk the sheet has forgotten but not deleted
    // still counts. Tests compare it with Records() to see that both sides agree.
    size_t Pending() {
        CMOStatus status;
        return controller.GetPendingVirtualDisks(status, 0).size();
    }
    QString Title() const { return sheet->windowTitle(); }
    PhyDeviceList AddDevices(size_t count, uint32_t blocks, uint8_t channel = 0,
                             uint8_t firstTarget = 0) {
        // Hides the base method in order to take an extra reference on each new device. When the
        // wizard's lists release theirs, the count cannot reach zero, and the fixture remains the
        // owner.
        PhyDeviceList added = RaidFixture::AddDevices(count, blocks, channel, firstTarget);
        for (CMOPhyDevice* device : added) {
            device->AddRef();
        }
        return added;
    }
    template <class T>
    T* Control(int id) const {
        // The search covers the page that is active at the time of the call. After a page change a
        // control has to be looked up again, because the same id then refers to the new page's
        // window.
        return gui::FindControlAs<T>(sheet->GetActivePage()->Window(), id);
    }
    // Qt also reports a widget as disabled when one of its parents is, so this tells whether the
    // user could operate the control.
    bool Enabled(int id) const { return Control<QWidget>(id)->isEnabled(); }
    // Step 1 -> Characteristics -> (level) -> Capacity; then Next goes to the summary.
    void ToCapacity(int characteristic = CAvdAutoStep2::IDC_RAID5) {
        sheet->PressNext();
        // click() behaves like a user's click and emits clicked, which setChecked() would not do.
        // The second PressNext depends on a level having been chosen, since Next is not offered
        // before that.
        Control<QRadioButton>(characteristic)->click();
        sheet->PressNext();
    }

    // The pages' plain device list, which the test clicks row by row.
    RegisteredControl withoutControl{false};
    gui::RecordingMessageBoxService boxes;
    PhyDeviceList devices;
    // Read through the sheet's lock probe; setting it to true makes the next button press that
    // consults the probe close the wizard.
    bool lockBroken = false;
    std::unique_ptr<CAvdSheet> sheet;
};

TEST_F(AvdWizard, AutomaticRaid5CommitsOneRequestAndReportsInitialization) {
    EXPECT_EQ(Title(), "Add Virtual Disk: Step 1");
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_NEXT);
    sheet->PressNext();
    EXPECT_EQ(Title(), "Add Virtual Disk: Step 2 of 3");
    // Next is withheld until a level is chosen; the click on RAID 5 below brings it back.
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK);
    // Three available devices: RAID 0, 1 and 5; the striped levels need more, JBOD is hidden.
    EXPECT_TRUE(Enabled(CAvdAutoStep2::IDC_RAID0));
    EXPECT_TRUE(Enabled(CAvdAutoStep2::IDC_RAID1));
    EXPECT_TRUE(Enabled(CAvdAutoStep2::IDC_RAID5));
    EXPECT_FALSE(Enabled(CAvdAutoStep2::IDC_RAID01));
    // The sheet has not been shown in this test, so isVisible() would be false for hidden and
    // visible controls alike. isVisibleTo() asks whether the control would appear once the sheet
    // does.
    EXPECT_FALSE(Control<QWidget>(CAvdAutoStep2::IDC_JBOD)->isVisibleTo(sheet.get()));

    Control<QRadioButton>(CAvdAutoStep2::IDC_RAID5)->click();
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
    EXPECT_TRUE(Control<QLabel>(CAvdAutoStep2::IDC_DESCRIPTION)
                    ->text()
                    .endsWith("RAID 5, striped device group with distributed parity."));
    sheet->PressNext();
    EXPECT_EQ(Title(), "Add Virtual Disk: Step 3 of 3");
    auto* capacity = static_cast<CAvdAutoStep3*>(sheet->WizardPage(CAvdSheet::kCapacity));
    ASSERT_FALSE(capacity->Options().empty());
    // Integer division drops any part of a megabyte. A layout of 4097 blocks would show as 2 MB,
    // and the request would then carry 4096 blocks, which is why the size sent is compared with mb
    // * 2048 and not with the layout's own capacity.
    const uint32_t mb = capacity->Options()[0].capacity / 2048;
    EXPECT_EQ(Control<CCapacityEdit>(CAvdAutoStep3::IDC_CAPACITY)->text(), QString::number(mb));

    sheet->PressNext();
    EXPECT_EQ(Title(), "Add Virtual Disk: Summary Step");
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK | gui::PSWIZB_FINISH);
    // Entering the summary has already created the pending disk; Finish only has to commit it.
    EXPECT_EQ(Pending(), 1u);
    EXPECT_EQ(Control<QLabel>(CAvdSummaryStep::IDC_RAID_LEVEL)->text(),
              "5 (Striped Parity Device Group)");
    EXPECT_EQ(Control<QLabel>(CAvdSummaryStep::IDC_STRIPES)->text(), "1");
    EXPECT_EQ(Control<QLabel>(CAvdSummaryStep::IDC_TOTAL)->text(), QString("%1 MB").arg(mb));
    EXPECT_EQ(Control<QGroupBox>(CAvdSummaryStep::IDC_CAPTION)->title(),
              "Summary: Virtual Disks to be created on ctl0");
    EXPECT_EQ(Control<QTreeWidget>(CAvdSummaryStep::IDC_MEMBERS)->topLevelItemCount(), 3);

    sheet->PressFinish();
    EXPECT_TRUE(sheet->Ended());
    ASSERT_EQ(controller.createCalls, 1);
    ASSERT_EQ(controller.sent.size(), 1u);
    const VirtualDiskRequest& sent = controller.sent[0];
    EXPECT_EQ(sent.level, kRaid5);
    EXPECT_EQ(sent.sizeBlocks, mb * 2048);
    // The test chooses nothing but the level, so the strip size of 64 KB, the two cache policies
    // and the rebuild rate of 1 are what the automatic path fills in itself.
    EXPECT_EQ(sent.stripeSizeBytes, 65536u);
    EXPECT_EQ(sent.writePolicy, kWriteThrough);
    EXPECT_EQ(sent.readPolicy, kReadCacheEnabled);
    EXPECT_EQ(sent.rebuildRate, 1u);
    EXPECT_EQ(sent.devices.size(), 3u);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              "A new virtual disk has been created, and is being initialized.");
    EXPECT_EQ(boxes.shown[0].icon, gui::MessageIcon::Information);
    // A successful commit has to clear both sides, the controller's pending list and the sheet's
    // records.
    EXPECT_EQ(Pending(), 0u);
    EXPECT_TRUE(sheet->Records().empty());
}

TEST_F(AvdWizard, HelpShowsItsPopupAndTheCapacitiesPageIsNeverAdded) {
    gui::RecordingHelpService help;
    sheet->OnHelp();
    ASSERT_EQ(help.requests.size(), 1);
    EXPECT_EQ(help.requests[0].contextId, CAvdSheet::kHelpContext);
    // The page object exists and WizardPage returns it, but adding it has no effect: its index
    // stays -1, the value for a page that is not in the sheet.
    sheet->AddWizardPage(CAvdSheet::kCapacities);
    EXPECT_EQ(sheet->GetPageIndex(sheet->WizardPage(CAvdSheet::kCapacities)), -1);
}

TEST_F(AvdWizard, Raid0SaysCreatedWithoutInitialization) {
    ToCapacity(CAvdAutoStep2::IDC_RAID0);
    sheet->PressNext();
    sheet->PressFinish();
    ASSERT_EQ(boxes.shown.size(), 1);
    // The comparison includes the leading blank and the trailing newline. RAID 5 gets the other
    // text, which mentions initialization.
    EXPECT_EQ(boxes.shown[0].text, " A new virtual disk was created \n");
}

TEST_F(AvdWizard, CancelOnEveryPageSendsNothingAndLeavesNothingPending) {
    // The number of Next presses selects the page to cancel on: 0 is Step 1, 1 the
    // characteristics, 2 the capacity and 3 the summary. Only the last has a pending disk to
    // remove.
    for (int nexts = 0; nexts <= 3; ++nexts) {
        SCOPED_TRACE(nexts);
        // The new sheet is constructed before the assignment destroys the old one, so two sheets
        // briefly share the controller.
        sheet = std::make_unique<CAvdSheet>(QString(), nullptr, &controller,
                                            [this] { return lockBroken; });
        sheet->Create();
        if (nexts >= 1) {
            sheet->PressNext();
        }
        if (nexts >= 2) {
            Control<QRadioButton>(CAvdAutoStep2::IDC_RAID5)->click();
            sheet->PressNext();
        }
        if (nexts >= 3) {
            sheet->PressNext();
            ASSERT_EQ(Pending(), 1u);
        }
        sheet->PressCancel();
        EXPECT_TRUE(sheet->Ended());
        EXPECT_EQ(Pending(), 0u);
        EXPECT_TRUE(sheet->Records().empty());
    }
    // The controller outlives the sheets of the loop, so this total covers all four passes.
    EXPECT_EQ(controller.createCalls, 0);
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(AvdWizard, BackFromSummaryDeletesThePendingDiskAndCapacityFreesTheRecord) {
    ToCapacity();
    sheet->PressNext();
    ASSERT_EQ(Pending(), 1u);
    sheet->PressBack();
    EXPECT_EQ(Title(), "Add Virtual Disk: Step 3 of 3");
    EXPECT_EQ(Pending(), 0u);
    EXPECT_TRUE(sheet->Records().empty());
    // The device selection has to be emptied along with the record. Otherwise the next visit to
    // the summary would start with devices left over from the deleted disk.
    EXPECT_TRUE(sheet->GetSelectedDevices().Empty());
    // The summary page is gone from the list until Next adds it again.
    EXPECT_EQ(sheet->GetPageIndex(sheet->WizardPage(CAvdSheet::kSummary)), -1);
    sheet->PressNext();
    EXPECT_EQ(Pending(), 1u);
    // Going forward again builds one new record, not a second beside an old one.
    EXPECT_EQ(sheet->Records().size(), 1u);
}

TEST_F(AvdWizard, BrokenLockClosesWithItsTextAndLeavesNothingPending) {
    const QString text =
        "Cannot proceed with configuration.\n Lock has been broken by another "
        "client\n";
    struct Case {
        const char* where;
        void (gui::WizardSheet::*press)();
    };
    const Case cases[] = {
        {"next", &gui::WizardSheet::PressNext},
        {"finish", &gui::WizardSheet::PressFinish},
        {"back", &gui::WizardSheet::PressBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        lockBroken = false;
        boxes.shown.clear();
        sheet = std::make_unique<CAvdSheet>(QString(), nullptr, &controller,
                                            [this] { return lockBroken; });
        sheet->Create();
        // Next is tried from the capacity page, where nothing is pending yet. Finish and Back are
        // tried from the summary, where a pending disk exists and must be removed as the sheet
        // closes.
        if (std::string(c.where) == "next") {
            ToCapacity();
        } else {
            ToCapacity();
            sheet->PressNext();
            ASSERT_EQ(Pending(), 1u);
        }
        // Set only after the navigation, because a broken lock would already have closed the sheet
        // on the way to the page under test.
        lockBroken = true;
        (sheet.get()->*c.press)();
        EXPECT_TRUE(sheet->Ended());
        // The sheet ends with IDOK although nothing was committed, so the result alone does not
        // tell a caller that a disk was created.
        EXPECT_EQ(sheet->Result(), gui::IDOK);
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].text, text);
        EXPECT_EQ(boxes.shown[0].icon, gui::MessageIcon::None);
        EXPECT_EQ(boxes.shown[0].buttons, gui::MessageButtons::Ok);
        EXPECT_EQ(Pending(), 0u);
    }
    EXPECT_EQ(controller.createCalls, 0);
}

TEST_F(AvdWizard, ARefusedRecordShowsTheModelsTextAndFinishNeverReportsSuccess) {
    ToCapacity();
    // The controller's limits change before the summary creates the pending disk.
    ASSERT_EQ(controller.fields_.raidCapabilities[2].level, kRaid5);
    // The layout was worked out for three devices under the old limit. Lowering the maximum to 2
    // makes the controller refuse the record at the moment the summary tries to create it.
    controller.fields_.raidCapabilities[2].maxDevices = 2;
    sheet->PressNext();
    EXPECT_EQ(Title(), "Add Virtual Disk: Summary Step");
    EXPECT_EQ(Pending(), 0u);
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("Invalid configuration : "));
    EXPECT_EQ(boxes.shown[0].icon, gui::MessageIcon::Exclamation);
    // The prefix "Invalid configuration : " is 24 characters long, so mid(24) leaves the model's
    // own text, which the second box repeats without the prefix.
    EXPECT_EQ(boxes.shown[1].text, boxes.shown[0].text.mid(24));

    boxes.shown.clear();
    // With nothing pending, Finish tries to create the disk again and meets the same refusal. The
    // sheet stays open, no request is sent, and the same pair of boxes appears.
    sheet->PressFinish();
    EXPECT_FALSE(sheet->Ended());
    EXPECT_EQ(controller.createCalls, 0);
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("Invalid configuration : "));
}

TEST_F(AvdWizard, ACommitAnsweringTooFewPairsIsAFailure) {
    // An empty answer stands for a controller that accepts the call but reports no result for the
    // requested disk.
    controller.createAnswer = ResultPairList{};
    ToCapacity();
    sheet->PressNext();
    sheet->PressFinish();
    // Unlike a refused record, a failed commit ends the wizard: the request has already gone out,
    // and the single Stop box tells the user about it.
    EXPECT_TRUE(sheet->Ended());
    EXPECT_EQ(controller.createCalls, 1);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, "Could not create new configuration ");
    EXPECT_EQ(boxes.shown[0].icon, gui::MessageIcon::Stop);
}

TEST_F(AvdWizard, AStaleAnswerIdNeverDeletesAnotherPendingDisk) {
    // The sheet owns the record, and this reference holds until DeletePendingVirtualDisks()
    // empties the list at the end of the test.
    WizardVirtualDisk& record = sheet->AddRecord(std::make_unique<WizardVirtualDisk>());
    record.members.Append({devices[0], devices[1]});
    record.raidLevel = kRaid1;
    record.stripSize = 0;
    sheet->CreatePendingVirtualDisk(record);
    ASSERT_EQ(record.answer.id, 1u);
    // Another pending disk, which the model numbers after the record's.
    CMOStatus status;
    // The second disk uses new devices on channel 1 and bypasses the sheet, so no record refers to
    // it. It gets id 2 while the record's disk has id 1.
    controller.AddPendingVirtualDisk(AddDevices(2, kDeviceBlocks, 1), kRaid1, kWriteThrough, 0,
                                     status, 0, 0, 1, kReadCacheEnabled);
    ASSERT_FALSE(status.IsError());
    ASSERT_EQ(Pending(), 2u);
    ASSERT_TRUE(sheet->DeletePendingVirtualDisk(record));
    // Zero means that the record has no pending disk. It must be reset on deletion because ids are
    // positions that shift: once disk 1 is gone, the former disk 2 answers to 1.
    EXPECT_EQ(record.answer.id, 0u);
    // The model renumbered the other disk to 1; a create that fails must not leave 1 behind.
    record.raidLevel = 0x77;
    // The create fails before a new id is stored, so the record must still say 0. If it said 1,
    // the clean-up below would delete the other disk, and the count would be 0 instead of 1.
    EXPECT_THROW(sheet->CreatePendingVirtualDisk(record), CGuiException);
    sheet->DeletePendingVirtualDisks();
    EXPECT_EQ(Pending(), 1u);
    EXPECT_TRUE(sheet->Records().empty());
}

TEST_F(AvdWizard, CapacityStepsThroughLayoutsLargestFirstAndSwitchesUnits) {
    AddDevices(1, kDeviceBlocks / 2, 1, 0);  // a smaller device makes a smaller layout
    ToCapacity(CAvdAutoStep2::IDC_RAID0);
    auto* page = static_cast<CAvdAutoStep3*>(sheet->WizardPage(CAvdSheet::kCapacity));
    const auto& options = page->Options();
    ASSERT_GE(options.size(), 2u);
    for (size_t i = 1; i < options.size(); ++i) {
        // Neighbours may be equal, since different layouts can give the same capacity; the order
        // just must not rise.
        EXPECT_GE(options[i - 1].capacity, options[i].capacity);
    }
    auto* edit = Control<CCapacityEdit>(CAvdAutoStep3::IDC_CAPACITY);
    const QString first = edit->text();
    // Already at the first layout, so stepping up must stay at 0 and not wrap to the last.
    page->LineUp();
    EXPECT_EQ(page->CurrentIndex(), 0);
    // Reaching the last layout takes size - 1 steps, so size + 1 steps press twice beyond the end.
    // With three layouts, two presses arrive at index 2 and the other two must leave it there.
    for (size_t i = 0; i < options.size() + 1; ++i) {
        page->LineDown();
    }
    EXPECT_EQ(page->CurrentIndex(), static_cast<int>(options.size()) - 1);
    EXPECT_EQ(edit->text(), QString::number(options.back().capacity / 2048));
    while (page->CurrentIndex() > 0) {
        page->LineUp();
    }
    EXPECT_EQ(edit->text(), first);

    const uint32_t mb = page->ShownCapacity();
    Control<QRadioButton>(CAvdAutoStep3::IDC_GB)->click();
    // The display counts 1000 MB to the GB and prints three decimals, so no megabyte is lost: 1998
    // MB reads "1.998". That is what lets the switch back to MB restore the same number.
    EXPECT_EQ(edit->text(), QString::asprintf("%1.3f", mb * 0.001));
    // A value in GB needs a decimal point, so the field has to stop refusing it when the unit
    // changes.
    EXPECT_FALSE(edit->IntegersOnly());
    Control<QRadioButton>(CAvdAutoStep3::IDC_MB)->click();
    EXPECT_EQ(edit->text(), QString::number(mb));
    EXPECT_EQ(page->ShownCapacity(), mb);

    // Back and the same level keeps the position; another level starts from the largest.
    page->LineDown();
    // One step down has put the position at index 1. Returning with RAID 0 still selected keeps
    // it, whereas the later switch to RAID 5 resets it to 0.
    sheet->PressBack();
    sheet->PressNext();
    EXPECT_EQ(page->CurrentIndex(), 1);
    sheet->PressBack();
    Control<QRadioButton>(CAvdAutoStep2::IDC_RAID5)->click();
    sheet->PressNext();
    EXPECT_EQ(page->CurrentIndex(), 0);
}

TEST_F(AvdWizard, NoLayoutOffersBackOnly) {
    // The limits are replaced before the first Next, so the characteristics page sees a controller
    // that knows nothing but RAID 1.
    controller.fields_.raidCapabilities = {{kRaid1, 2, 2, 1, 0, 0, 0, 0}};
    sheet->PressNext();
    EXPECT_TRUE(Enabled(CAvdAutoStep2::IDC_RAID1));
    EXPECT_FALSE(Enabled(CAvdAutoStep2::IDC_RAID5));  // no record: not possible, no error box
    EXPECT_TRUE(boxes.shown.isEmpty());
    Control<QRadioButton>(CAvdAutoStep2::IDC_RAID1)->click();
    // The level now needs more devices than there are before the page asks for layouts.
    controller.fields_.raidCapabilities[0].minDevices = 4;
    controller.fields_.raidCapabilities[0].maxDevices = 4;
    sheet->PressNext();
    EXPECT_EQ(Title(), "Add Virtual Disk: Step 3 of 3");
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK);
    // Called directly although Next is not offered: the page itself must refuse to go on, whatever
    // the button shows.
    sheet->PressNext();
    EXPECT_EQ(Title(), "Add Virtual Disk: Step 3 of 3");
}

// The custom path up to the Cache settings page with `picked` devices of the level.
class AvdCustomWizard : public AvdWizard {
  protected:
    // Leaves the wizard on the page that creates the record and the pending disk. A failed ASSERT
    // here returns from this helper only, so the calling test carries on and may fail again
    // further down.
    void ToCacheSettings(int levelRadio, size_t picked) {
        Control<QRadioButton>(CAvdCommonStep1::IDC_CUSTOM)->click();
        sheet->PressNext();
        ASSERT_EQ(Title(), "Add Virtual Disk: Step 2 of 5");
        Control<QRadioButton>(levelRadio)->click();
        sheet->PressNext();
        ASSERT_EQ(Title(), "Add Virtual Disk: Step 3 of 5");
        Pick(picked);
        sheet->PressNext();
    }
    void Pick(size_t count) {
        auto* view = Control<CWizardDeviceList>(CAvdCustomStep3::IDC_DEVICE_VIEW);
        for (size_t i = 0; i < count; ++i) {
            // A click toggles a device, so this selects only devices that are not selected yet.
            // The item is addressed by channel and target: Pick(2) clicks targets 0 and 1 on
            // channel 0.
            view->ClickItem(IWizardDeviceView::ItemId(0, static_cast<uint32_t>(i)));
        }
    }
    // Requires a record to exist, which holds from Cache settings onwards. The reference becomes
    // invalid once Back from that page discards the record.
    WizardVirtualDisk& Record() { return *sheet->Records().front(); }
};

TEST_F(AvdCustomWizard, Raid1TakesExactlyTwoDevicesAndOffersNoStripSize) {
    Control<QRadioButton>(CAvdCommonStep1::IDC_CUSTOM)->click();
    sheet->PressNext();
    // RAID 0+1 and 0+5 need more devices than there are.
    EXPECT_TRUE(Enabled(CAvdCustomStep2::IDC_RAID1));
    EXPECT_FALSE(Enabled(CAvdCustomStep2::IDC_RAID01));
    Control<QRadioButton>(CAvdCustomStep2::IDC_RAID1)->click();
    sheet->PressNext();
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK);
    Pick(2);
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
    auto* view = Control<CWizardDeviceList>(CAvdCustomStep3::IDC_DEVICE_VIEW);
    // A third device breaks the exact count of two, so Next is withdrawn even though enough
    // devices are selected.
    view->ClickItem(IWizardDeviceView::ItemId(0, 2));
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK);
    view->ClickItem(IWizardDeviceView::ItemId(0, 2));  // deselects it again
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK | gui::PSWIZB_NEXT);

    // Back and forward again restores the picked devices.
    sheet->PressNext();
    EXPECT_EQ(Title(), "Add Virtual Disk: Step 4 of 5");
    sheet->PressBack();
    EXPECT_EQ(Title(), "Add Virtual Disk: Step 3 of 5");
    EXPECT_EQ(Control<QTreeWidget>(CAvdCustomStep3::IDC_DEVICE_LIST)->topLevelItemCount(), 2);
    EXPECT_TRUE(view->IsSelected(IWizardDeviceView::ItemId(0, 1)));

    sheet->PressNext();
    ASSERT_EQ(Pending(), 1u);
    EXPECT_EQ(Record().name, "Unknown");
    // RAID 1 does not stripe, so its strip size is 0. The same rule shows up later as "Not
    // Applicable" in the list, an empty and disabled combo box, and "0" stripes on the summary.
    EXPECT_EQ(Record().stripSize, 0u);
    sheet->PressNext();
    EXPECT_EQ(Title(), "Add Virtual Disk: Step 5 of 5");
    auto* list = Control<QListWidget>(CAvdCustomStep6::IDC_LIST);
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().endsWith("Not Applicable"));
    EXPECT_EQ(Control<QComboBox>(CAvdCustomStep6::IDC_STRIP_SIZE)->count(), 0);
    EXPECT_FALSE(Enabled(CAvdCustomStep6::IDC_STRIP_SIZE));
    // Strip size and rebuild priority are switched separately: RAID 1 has no strips, but it can be
    // rebuilt, so its slider stays usable.
    EXPECT_TRUE(Enabled(CAvdCustomStep6::IDC_SLIDER));
    sheet->PressNext();
    EXPECT_EQ(Control<QLabel>(CAvdSummaryStep::IDC_STRIPES)->text(), "0");
    sheet->PressFinish();
    ASSERT_EQ(controller.sent.size(), 1u);
    EXPECT_EQ(controller.sent[0].level, kRaid1);
    EXPECT_EQ(controller.sent[0].devices.size(), 2u);
}

TEST_F(AvdCustomWizard, SettingsReachTheModelAndSurviveBackFromAdvancedOptions) {
    ToCacheSettings(CAvdCustomStep2::IDC_RAID5, 3);
    ASSERT_EQ(Title(), "Add Virtual Disk: Step 4 of 5");
    auto* rows = Control<QListWidget>(CAvdCustomStep5::IDC_LIST);
    ASSERT_EQ(rows->count(), 1);
    EXPECT_TRUE(rows->item(0)->text().startsWith("Unknown   "));
    EXPECT_TRUE(rows->item(0)->text().endsWith("Enabled         Write Through"));
    Control<QRadioButton>(CAvdCustomStep5::IDC_WRITE_BACK)->click();
    // The click rewrites the row's text at once, and the row must remain current, because the
    // settings act on the selected row.
    EXPECT_TRUE(rows->item(0)->text().endsWith("Write Back"));
    EXPECT_EQ(rows->currentRow(), 0);
    sheet->PressNext();
    ASSERT_EQ(Title(), "Add Virtual Disk: Step 5 of 5");

    auto* combo = Control<QComboBox>(CAvdCustomStep6::IDC_STRIP_SIZE);
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(0), " 8 K");
    EXPECT_EQ(combo->itemText(3), " 64 K");
    EXPECT_EQ(combo->currentIndex(), 3);  // the level's default, 64 KB
    EXPECT_TRUE(Control<QListWidget>(CAvdCustomStep6::IDC_LIST)->item(0)->text().endsWith("64"));
    EXPECT_EQ(Control<QLabel>(CAvdCustomStep6::IDC_STRIP_LABEL)->text(), "Strip size for Unknown:");
    combo->setCurrentIndex(1);
    // Qt emits activated for a choice made by the user but not for setCurrentIndex(), so the
    // signal is sent by hand. Index 1 is the second size, 16 K, which the record stores as 16384
    // bytes. The slider needs no such help, as setValue() emits valueChanged.
    emit combo->activated(1);
    Control<QSlider>(CAvdCustomStep6::IDC_SLIDER)->setValue(7);
    EXPECT_EQ(Record().stripSize, 16384u);
    EXPECT_EQ(Record().rebuildPriority, 7u);

    // Back keeps the record and its settings; the pending disk goes.
    sheet->PressBack();
    EXPECT_EQ(Pending(), 1u);  // Cache settings holds it again
    sheet->PressNext();
    EXPECT_EQ(Control<QSlider>(CAvdCustomStep6::IDC_SLIDER)->value(), 7);
    sheet->PressNext();
    ASSERT_EQ(Title(), "Add Virtual Disk: Summary Step");
    CMOStatus status;
    // Read from the controller, because the record alone would not show that the pending disk was
    // created again with the changed settings.
    const auto pending = controller.GetPendingVirtualDisks(status, 0);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].writePolicy, kWriteBack);
    EXPECT_EQ(pending[0].stripeSizeBytes, 16384u);
    EXPECT_EQ(pending[0].rebuildRate, 7u);
    EXPECT_EQ(gui::FindControlAs<QTreeWidget>(sheet->GetActivePage()->Window(),
                                              CAvdSummaryStep::IDC_DISKS)
                  ->topLevelItem(0)
                  ->text(2),
              "16384");
}

// A click that takes the selection off the record's row leaves its settings nothing to act
// on, and choosing the row again gives them back; RAID 0 has no rebuild priority.
TEST_F(AvdCustomWizard, SettingsFollowTheSelectedRow) {
    // A click with Ctrl held toggles one row without selecting another, which is how a list ends
    // up with no selection. Item rectangles are in viewport coordinates, so the event goes to the
    // viewport.
    const auto ctrlClick = [](QListWidget* list, int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualItemRect(list->item(row)).center());
    };
    ToCacheSettings(CAvdCustomStep2::IDC_RAID0, 2);
    sheet->show();
    // Real mouse events need a window that has been laid out and exposed; before that, the row's
    // rectangle could not be relied on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    EXPECT_TRUE(Enabled(CAvdCustomStep5::IDC_WRITE_BACK));
    // The row starts out selected, so the first Ctrl+click removes the selection and the second
    // restores it.
    ctrlClick(Control<QListWidget>(CAvdCustomStep5::IDC_LIST), 0);
    EXPECT_FALSE(Enabled(CAvdCustomStep5::IDC_WRITE_BACK));
    EXPECT_FALSE(Enabled(CAvdCustomStep5::IDC_WRITE_THROUGH));
    ctrlClick(Control<QListWidget>(CAvdCustomStep5::IDC_LIST), 0);
    EXPECT_TRUE(Enabled(CAvdCustomStep5::IDC_WRITE_THROUGH));

    sheet->PressNext();
    ASSERT_EQ(Title(), "Add Virtual Disk: Step 5 of 5");
    for (const int id : {CAvdCustomStep6::IDC_SLIDER, CAvdCustomStep6::IDC_PRIORITY_LABEL,
                         CAvdCustomStep6::IDC_LOW, CAvdCustomStep6::IDC_HIGH}) {
        EXPECT_FALSE(Enabled(id)) << id << " for RAID 0";
    }
    // The reverse of RAID 1: RAID 0 has strips to size but no redundancy to rebuild from, so the
    // strip size is enabled while the priority controls are not.
    EXPECT_TRUE(Enabled(CAvdCustomStep6::IDC_STRIP_SIZE));
    ctrlClick(Control<QListWidget>(CAvdCustomStep6::IDC_LIST), 0);
    EXPECT_FALSE(Enabled(CAvdCustomStep6::IDC_STRIP_SIZE));

    sheet->PressCancel();
}

TEST_F(AvdCustomWizard, BackFromCacheSettingsBuildsAFreshRecord) {
    ToCacheSettings(CAvdCustomStep2::IDC_RAID0, 2);
    Control<QRadioButton>(CAvdCustomStep5::IDC_WRITE_BACK)->click();
    // Going back past the page that built the record discards it together with its settings,
    // whereas Back from the advanced options keeps them. The Write Back choice is therefore gone
    // and the new record starts with Write Through.
    sheet->PressBack();
    EXPECT_EQ(Pending(), 0u);
    EXPECT_TRUE(sheet->Records().empty());
    // The third device joins the two restored ones.
    Control<CWizardDeviceList>(CAvdCustomStep3::IDC_DEVICE_VIEW)
        ->ClickItem(IWizardDeviceView::ItemId(0, 2));
    sheet->PressNext();
    EXPECT_EQ(Record().writePolicy, kWriteThrough);
    // The two devices picked earlier were restored by the page, so the one click above makes
    // three.
    EXPECT_EQ(Record().members.Size(), 3u);
    sheet->PressCancel();
    EXPECT_EQ(Pending(), 0u);
}

// Every device list of the wizard is the applet's device list: name, (stripe,) state, channel,
// target and capacity as the device list formats them.
TEST_F(AvdCustomWizard, DeviceListsShowEachDevicesStateAddressAndCapacity) {
    // Together with the three devices on channel 0 this gives five, enough for two stripes of two.
    AddDevices(2, kDeviceBlocks, 1);
    for (CMOPhyDevice* device : controller.physicalDevices_) {
        // 71,679,984 blocks of 512 bytes: 34,999.992 MB, which the list shows in GB.
        static_cast<FakeDevice*>(device)->fields_.capacity = 71679984;
        static_cast<FakeDevice*>(device)->fields_.blockSize = 512;
    }
    const auto cells = [](const QTreeWidget* list, int row) {
        QStringList texts;
        for (int column = 0; column < list->columnCount(); ++column) {
            // Pairing the heading with the value makes the comparison fail when a column is
            // misplaced, even if its values look right.
            texts << list->headerItem()->text(column) + "=" + list->topLevelItem(row)->text(column);
        }
        return texts;
    };
    const auto name = [](CMOPhyDevice* device) {
        CMOStatus status;
        return "Name=" + QString::fromStdString(device->GetName(status));
    };
    Control<QRadioButton>(CAvdCommonStep1::IDC_CUSTOM)->click();
    sheet->PressNext();
    Control<QRadioButton>(CAvdCustomStep2::IDC_RAID01)->click();
    sheet->PressNext();
    Pick(2);
    QStringList row = cells(Control<QTreeWidget>(CAvdCustomStep3::IDC_DEVICE_LIST), 1);
    ASSERT_EQ(row.size(), 5) << row.join(' ').toStdString();
    EXPECT_EQ(row, (QStringList{name(devices[1]), "State=Available", "Channel=0", "Target=1",
                                "Capacity=35.000 GB"}));

    sheet->PressNext();
    Control<CWizardDeviceList>(CAvdCustomStep3A::IDC_DEVICE_VIEW)
        ->ClickItem(IWizardDeviceView::ItemId(1, 0));
    Control<CWizardDeviceList>(CAvdCustomStep3A::IDC_DEVICE_VIEW)
        ->ClickItem(IWizardDeviceView::ItemId(1, 1));
    row = cells(Control<QTreeWidget>(CAvdCustomStep3A::IDC_DEVICE_LIST), 1);
    // This list has one column more than the previous one, the stripe number. The first stripe was
    // picked on the page before, so numbering here begins at 2.
    ASSERT_EQ(row.size(), 6) << row.join(' ').toStdString();
    EXPECT_EQ(row.mid(1, 4), (QStringList{"Stripe=2", "State=Available", "Channel=1", "Target=1"}));

    // Walks over the remaining settings pages without naming them. The check for Next ends the
    // loop if a page refuses to go on, so a failure is reported instead of looping forever.
    while (sheet->GetActivePage() != sheet->WizardPage(CAvdSheet::kSummary) &&
           (sheet->WizardButtons() & gui::PSWIZB_NEXT) != 0) {
        sheet->PressNext();
    }
    auto* members = Control<QTreeWidget>(CAvdSummaryStep::IDC_MEMBERS);
    ASSERT_NE(members, nullptr) << Title().toStdString();
    ASSERT_EQ(members->topLevelItemCount(), 4);
    // Members come in stripe order, two from each stripe, so row 3 is the last device picked,
    // channel 1 target 1.
    row = cells(members, 3);
    ASSERT_EQ(row.size(), 5) << row.join(' ').toStdString();
    EXPECT_EQ(row.mid(1),
              (QStringList{"State=Available", "Channel=1", "Target=1", "Capacity=35.000 GB"}));
    sheet->PressCancel();
}

TEST_F(AvdCustomWizard, Raid01FurtherStripesMatchTheFirstAndRenumber) {
    // Adds to the three devices on channel 0 for a total of seven: two form the first stripe and
    // five remain for further ones.
    AddDevices(4, kDeviceBlocks, 1);
    Control<QRadioButton>(CAvdCommonStep1::IDC_CUSTOM)->click();
    sheet->PressNext();
    Control<QRadioButton>(CAvdCustomStep2::IDC_RAID01)->click();
    sheet->PressNext();
    Pick(2);
    sheet->PressNext();
    ASSERT_EQ(Title(), "Add Virtual Disk: Step 3-a of 5 ");
    EXPECT_EQ(Control<QLabel>(CAvdCustomStep3A::IDC_PER_STRIPE)->text(),
              "Select 2 devices for each stripe by clicking the devices below. To deselect a "
              "device, click it again.");
    auto* view = Control<CWizardDeviceList>(CAvdCustomStep3A::IDC_DEVICE_VIEW);
    auto* rows = Control<QTreeWidget>(CAvdCustomStep3A::IDC_DEVICE_LIST);
    const auto stripeText = [&] { return Control<QLabel>(CAvdCustomStep3A::IDC_STRIPE)->text(); };
    const auto numbers = [&] {
        QStringList n;
        for (int i = 0; i < rows->topLevelItemCount(); ++i) {
            // Column 1 holds the stripe number. The lambda reads the rows afresh at each call, so
            // it reflects the renumbering after a click.
            n << rows->topLevelItem(i)->text(1);
        }
        return n;
    };
    // The first stripe's bays show empty and ignore clicks.
    view->ClickItem(IWizardDeviceView::ItemId(0, 0));
    EXPECT_EQ(rows->topLevelItemCount(), 0);

    view->ClickItem(IWizardDeviceView::ItemId(0, 2));
    // One device is only half a stripe. Next is offered when the further devices form whole
    // stripes of the first stripe's size, here 2 or 4 devices.
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK);
    view->ClickItem(IWizardDeviceView::ItemId(1, 0));
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
    // The number counts the first stripe too: one further stripe gives 2, two give 3.
    EXPECT_EQ(stripeText(), "Stripe Width : 2");
    view->ClickItem(IWizardDeviceView::ItemId(1, 1));
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK);
    view->ClickItem(IWizardDeviceView::ItemId(1, 2));
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK | gui::PSWIZB_NEXT);
    EXPECT_EQ(stripeText(), "Stripe Width : 3");
    EXPECT_EQ(numbers(), (QStringList{"2", "2", "3", "3"}));
    view->ClickItem(IWizardDeviceView::ItemId(0, 2));  // the first further device goes
    // Numbers follow the position in the list, not the device. With the first entry gone, the
    // remaining three move up and become 2, 2, 3; the device clicked again joins at the end and
    // completes stripe 3.
    EXPECT_EQ(numbers(), (QStringList{"2", "2", "3"}));
    view->ClickItem(IWizardDeviceView::ItemId(0, 2));
    EXPECT_EQ(numbers(), (QStringList{"2", "2", "3", "3"}));

    // Three stripes where the controller allows two: the model's refusal, and the page stays.
    controller.fields_.maxRaid0PlusStripes = 2;
    sheet->PressNext();
    EXPECT_EQ(sheet->stripeCount, 3u);
    // The wizard has moved on to Cache settings although the record was refused, so this page can
    // be active with nothing pending. Back still works from here.
    EXPECT_EQ(Title(), "Add Virtual Disk: Step 4 of 5");
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("Invalid configuration : "));
    EXPECT_EQ(Pending(), 0u);
    sheet->PressBack();
    ASSERT_EQ(Title(), "Add Virtual Disk: Step 3-a of 5 ");
    EXPECT_EQ(numbers(), (QStringList{"2", "2", "3", "3"}));  // restored from the sheet
    // Raising the limit is the only change. The restored selection then passes, which shows that
    // the refusal did not damage it.
    controller.fields_.maxRaid0PlusStripes = 4;
    sheet->PressNext();
    EXPECT_EQ(Pending(), 1u);
    EXPECT_EQ(Record().stripeCount, 3u);
    // Three stripes of two devices, the first stripe included.
    EXPECT_EQ(Record().members.Size(), 6u);
    sheet->PressCancel();
    EXPECT_EQ(Pending(), 0u);
}

TEST(CapacityEdit, FiltersCharactersAndLimitsDecimals) {
    gui::RecordingMessageBoxService boxes;
    CCapacityEdit edit;
    int beeps = 0;
    // The audible signal is replaced by a counter, so a refused character can be told apart from
    // one that was merely ignored.
    edit.beep = [&] { ++beeps; };
    const auto type = [&](const QString& keys) {
        for (QChar c : keys) {
            // The key code is 0, so the field can judge a press only by its text. Characters are
            // sent one at a time, as the filter would see them from a keyboard.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(&edit, &press);
        }
    };
    type("1.2");
    EXPECT_EQ(edit.text(), "12");  // integers only: the point beeps
    EXPECT_EQ(beeps, 1);
    edit.clear();
    edit.SetIntegersOnly(false);
    // The digits 2, 3 and 4 fill the three decimals, so the 5 is dropped. This refusal shows a
    // message box and does not beep, which is why the count after "x" is 2 and not 3.
    type("1.2345");
    EXPECT_EQ(edit.text(), "1.234");
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, "Please limit the precision to three decimal places.");
    type("x");
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(edit.text(), "1.234");
}

}  // namespace

namespace {

// Texts whose blanks an editor might trim.
TEST(AvdWizardStrings, KeepTheirBlanks) {
    const gui::StringTable& table = gui::StringTable::Application();
    // Leading, trailing and double blanks are part of these texts, and so is their spelling. The
    // comparison is exact, so changing a stored text means changing its copy here as well.
    const std::pair<int, const char*> texts[] = {
        {61357, "Invalid configuration : "},
        {61359, " A new virtual disk was created \n"},
        {61360, " %d new virtual disks were created \n "},
        {61361, "Could not create new configuration "},
        {61349,
         "Select the devices in the first stripe of  the new virtual disk to be created by "
         "clicking on the devices below. To deselct a device, click on it again."},
    };
    for (const auto& [id, text] : texts) {
        // The id is added to the failure message because the loop checks several texts on the same
        // line.
        EXPECT_EQ(table.Text(id), QString::fromUtf8(text)) << id;
    }
    // Only the ending is compared; it has a blank after the closing quotation mark that must
    // survive.
    EXPECT_TRUE(table.Text(61401).endsWith("JBOD, \"just a bunch of disks.\" "));
}

}  // namespace
