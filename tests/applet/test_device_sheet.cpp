// The modeless sheet base with its owner, and the physical device's property sheet: its
// fields and membership, one sheet per device, the refresh that follows the device or closes
// the sheet, the two buttons and their help.

#include <QLabel>
#include <QPointer>
#include <QTreeWidget>

#include "applet/gui/Ids.h"
#include "applet/gui/PostedMessage.h"
#include "applet/gui/RecordingHelpService.h"
#include "applet/sheets/PhyDevPropDlgUpdate.h"
#include "devview/RackmapIds.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/DeviceViewFixture.h"
#include "tests/applet/LayoutFit.h"

namespace {

using G = CPhyDevGeneralPropPage;

// The host keeps one updater for each open sheet, and the updater leads to its sheet. Tests open a
// sheet by a double click, change the fake device underneath, reload directly or through a posted
// notice, and read the labels by control id.
class DeviceSheet : public DeviceViewFixture {
  protected:
    ~DeviceSheet() override {
        // Sheets still open close as the close box closes them.
        while (!host.Updaters().empty()) {
            // Closing takes the updater off the host's list at once, so the front is a different
            // one on the next round and the loop ends.
            host.Updaters().front()->Sheet()->close();
        }
        // A closed sheet is deleted later through the event queue, so the queue is emptied before
        // the fixture's members go.
        Settle();
    }
    // Opens the properties of the device through a double click on its bay.
    CPhyDevPropDlgUpdate* Open(TestDevice* device) {
        host.Attach(&controller, true);
        Event(rackmap::EVENT_LMOUSEDBLCLICK,
              CPhysicalViewCtrl::ItemId(device->fields_.channel, device->fields_.targetId),
              0x10000);
        // The last updater is taken for the one just opened. Null means that the double click left
        // no sheet at all.
        return host.Updaters().empty() ? nullptr : host.Updaters().back();
    }
    QString Text(CPhyDevPropDlgUpdate* updater, int id) {
        auto* label = gui::FindControlAs<QLabel>(updater->Sheet(), id);
        // The substitute text keeps a control that doesn't exist apart from a label that is empty.
        return label != nullptr ? label->text() : QStringLiteral("<none>");
    }
    static void Settle() {
        // Delivers posted notices, such as refreshes; handling them may close a sheet and so queue
        // its deletion.
        QCoreApplication::sendPostedEvents();
        // Deferred deletions have to be asked for by type, because a plain sendPostedEvents leaves
        // them waiting when no event loop runs. They come second, to catch the sheets closed by
        // the call before.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST_F(DeviceSheet, GeneralAndSupportPagesShowTheDevice) {
    TestDevice* device = Add(0, 3, 4);
    // 71677952 blocks of 512 bytes are exactly 34999 MB, which gives the 34.999 GB expected for
    // control 1233.
    device->fields_.configurableCapacity = 71677952;
    // Rates are divided by 1000000 and shown with two decimals, so 3300000 reads 3.30 MB, unlike
    // capacities with their MB of 1048576 bytes.
    device->fields_.transferRate = 3300000;
    device->fields_.busWidth = 2;
    device->fields_.ansiVersion = 2;
    device->fields_.productId = "ATLAS";
    CPhyDevPropDlgUpdate* updater = Open(device);
    ASSERT_NE(updater, nullptr);
    CPhyDevPropSheet* sheet = updater->Sheet();
    EXPECT_EQ(sheet->windowTitle(), "DISK(0,3,0) Properties");
    const struct {
        int id;
        const char* text;
    } fields[] = {{1062, "DISK(0,3,0)"},
                  {1072, "Good"},
                  {1020, "35.000 GB"},
                  {1021, "512"},
                  {1023, "Disk"},
                  {1025, "No"},
                  {1027, "SCSI-2"},
                  {1029, "hostA"},
                  {1032, "scsi0"},
                  {1033, "0"},
                  {1036, "3"},
                  {1037, "0"},
                  {1233, "34.999 GB"},
                  {1235, "Wide (16 bit)"},
                  {1237, "3.30 MB per second"},
                  {1049, "VENDOR1"},
                  {1050, "ATLAS"},
                  {1051, "<Not Available>"},
                  {1052, "<Not Available>"}};
    for (const auto& f : fields) {
        EXPECT_EQ(Text(updater, f.id), QString::fromLatin1(f.text)) << f.id;
    }
    EXPECT_EQ(sheet->General().Label(G::kRemovable), "Media removable:");
    EXPECT_EQ(Text(updater, 1046), "Serial number:");

    // Block size 0, 2,000,000,000 bytes, a tape and values out of their tables.
    device->fields_.blockSize = 0;
    updater->Load();
    for (const int id : {1020, 1021, 1233}) {
        EXPECT_EQ(Text(updater, id), "<Not Available>") << id;
    }
    device->fields_.blockSize = 512;
    // 3906250 blocks of 512 bytes are 2000000000 bytes or 1907.3 MB, hence 1.907 GB.
    device->fields_.capacity = 3906250;
    device->fields_.deviceType = kDeviceTypeTape;
    device->fields_.busWidth = 7;
    device->fields_.ansiVersion = 0;
    updater->Load();
    EXPECT_EQ(Text(updater, 1020), "1.907 GB");
    EXPECT_EQ(Text(updater, 1023), "Disk") << "a tape leaves the field as it was";
    EXPECT_EQ(Text(updater, 1235), "<Not Available>");
    EXPECT_EQ(Text(updater, 1027), "<Not Available>");
    // The name follows the device type even though the type field doesn't change: the same bay now
    // reads TAPE instead of DISK.
    EXPECT_EQ(Text(updater, 1062), "TAPE(0,3,0)");
}

TEST_F(DeviceSheet, MembershipListsTheVirtualDisks) {
    TestDevice* lone = Add(0, 1, 3);
    TestDevice* member = Add(0, 2, 4);
    FakeGroup* group = AddGroup({member, Add(0, 4, 4)});
    // The three disks have states 2, 1 and 7, listed as Good, Reduced and Unknown in the order
    // they were added.
    FakeDisk* first = AddDisk({group}, 2, kRaid1);
    // A disk's capacity works out at 1024 bytes a unit here, not 512 as for devices: 35838976 /
    // 1024 = 34999 MB, or 34.999 GB.
    first->fields_.capacity = 35838976;
    AddDisk({group}, 1, kRaid5);
    AddDisk({group}, 7, kRaid05);

    CPhyDevPropDlgUpdate* updater = Open(lone);
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(updater->Sheet()->Membership().CaptionText(), "Member of no virtual disks.");
    EXPECT_TRUE(updater->Sheet()->Membership().Rows().empty());
    // A device of new type (not a disk) on a new sheet shows nothing as its type.
    lone->fields_.deviceType = kDeviceTypeTape;
    // A device has one sheet at a time, so the old one must be gone before the double click can
    // give a new one with empty fields.
    updater->Sheet()->close();
    Settle();
    updater = Open(lone);
    // The field was "Disk" in the earlier test because the same sheet had shown a disk before; a
    // tape writes nothing, so a new sheet stays blank.
    EXPECT_EQ(Text(updater, 1023), "");

    updater = Open(member);
    ASSERT_NE(updater, nullptr);
    // Page 1 is the membership page; it is brought to the front before its controls are looked up
    // by id.
    updater->Sheet()->SetActivePage(1);
    EXPECT_EQ(Text(updater, CPhyDevMemberPropPage::IDC_CAPTION), "Member of 3 virtual disks:");
    auto* list = gui::FindControlAs<QTreeWidget>(updater->Sheet(), CPhyDevMemberPropPage::IDC_LIST);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->topLevelItemCount(), 3);
    const QStringList row = {list->topLevelItem(0)->text(0), list->topLevelItem(0)->text(1),
                             list->topLevelItem(0)->text(2), list->topLevelItem(0)->text(3)};
    EXPECT_EQ(row[1], "Good");
    EXPECT_EQ(row[2], "1");
    EXPECT_EQ(row[3], "34.999 GB");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "Reduced");
    EXPECT_EQ(list->topLevelItem(1)->text(2), "5");
    EXPECT_EQ(list->topLevelItem(2)->text(1), "Unknown");
    EXPECT_EQ(list->topLevelItem(2)->text(2), "") << "0+5 has no text of its own";
    EXPECT_EQ(list->headerItem()->text(2), "Raid level");
    EXPECT_GE(list->columnWidth(3), 90);

    // The controller and the group both list the disks, so both are cut to the first one to stay
    // in agreement.
    controller.virtualDisks_.resize(1);
    group->virtualDisks_.resize(1);
    updater->Load();
    EXPECT_EQ(Text(updater, CPhyDevMemberPropPage::IDC_CAPTION), "Member of 1 virtual disk:");
}

TEST_F(DeviceSheet, OneSheetPerDeviceThatFollowsItOrCloses) {
    TestDevice* device = Add(0, 1, 4);
    CPhyDevPropDlgUpdate* updater = Open(device);
    ASSERT_NE(updater, nullptr);
    // The guarded pointer turns null when the sheet is destroyed, which lets the end of the test
    // ask about it without touching a dead object.
    QPointer<CPhyDevPropSheet> sheet = updater->Sheet();
    // Works on the device remembered by the double click, whose sheet is already open.
    host.ShowProperties();
    EXPECT_EQ(host.GetUpdaterCount(), 1) << "the open sheet is brought forward";
    EXPECT_TRUE(host.HasOpenSheets());

    // Buttons: OK and Help only, OK in Cancel's place.
    EXPECT_TRUE(sheet->Button(gui::IDOK)->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->Button(gui::IDHELP)->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->Button(gui::IDCANCEL)->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->Button(gui::ID_APPLY_NOW)->isVisibleTo(sheet));
    gui::RecordingHelpService help;
    // The Apply button and the tab control decline help and record no request. So the two requests
    // counted below are the one for field 1062 and the one from the Help button.
    EXPECT_FALSE(sheet->OnHelpInfo(gui::ID_APPLY_NOW));
    EXPECT_FALSE(sheet->OnHelpInfo(gui::ID_TAB_CONTROL));
    EXPECT_TRUE(sheet->OnHelpInfo(1062));
    sheet->OnCommand(gui::IDHELP);
    ASSERT_EQ(help.requests.size(), 2);
    EXPECT_EQ(help.requests[0].contextId, 1062);
    EXPECT_EQ(help.requests[1].contextId, CPhyDevPropSheet::PHYDEV_HELP);

    // Each notice reloads once; the device's change shows.
    device->fields_.state = 1;
    host.RefreshUpdaters();
    // The label still holds the old text until the posted notice is delivered; state 4 then
    // becomes state 1, and Good becomes Failed.
    Settle();
    EXPECT_EQ(Text(updater, 1072), "Failed");

    // The device left the controller: the next notice closes the sheet without a box.
    controller.physicalDevices_.erase(controller.physicalDevices_.begin());
    host.RefreshUpdaters();
    host.RefreshUpdaters();  // a second notice finds the sheet closed
    Settle();
    EXPECT_EQ(host.GetUpdaterCount(), 0);
    EXPECT_TRUE(sheet.isNull());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(DeviceSheet, OkAndTheCloseBoxLeaveTheListAndTheSheetGoes) {
    TestDevice* device = Add(0, 1, 4);
    for (const bool closeBox : {false, true}) {
        // The second round opens a sheet for the same device again, which works because the first
        // round took its updater off the list.
        QPointer<CPhyDevPropSheet> sheet = Open(device)->Sheet();
        if (closeBox) {
            sheet->close();
        } else {
            sheet->OnCommand(gui::IDOK);
        }
        // Leaving the list and hiding happen within the call, while the sheet object lives on
        // until the queue is run.
        EXPECT_EQ(host.GetUpdaterCount(), 0) << closeBox;
        EXPECT_FALSE(sheet->isVisible()) << closeBox;
        Settle();
        EXPECT_TRUE(sheet.isNull()) << closeBox;
    }
}

TEST_F(DeviceSheet, AFirstFillThatFailsLeavesNoSheet) {
    TestDevice* device = Add(0, 1, 4);
    // Makes reading the serial number fail while the pages are filled for the first time, with
    // "no" as the message that ends up in the box.
    device->serialFails = true;
    host.Attach(&controller, true);
    Event(rackmap::EVENT_LMOUSEDBLCLICK, CPhysicalViewCtrl::ItemId(0, 1), 0x10000);
    ASSERT_EQ(boxes.shown.size(), 1) << "the double click reports it";
    EXPECT_EQ(boxes.shown[0].text, "no");
    EXPECT_EQ(host.GetUpdaterCount(), 0);
    Settle();
    // Sheets are children of the host, so this search would find one that was built and then left
    // behind, even though the updater list is empty.
    EXPECT_TRUE(host.findChildren<CPhyDevPropSheet*>().isEmpty());
}

namespace {

// An owner that records what its sheet asks of it.
class RecordingOwner : public CPropDlgUpdate {
  public:
    // Posts instead of calling Refresh, so the sheet gets the notice from the event queue and then
    // calls back into its owner.
    void NotifyChanged() override { gui::PostMessageTo(sheet, gui::WM_USER_SHEET_REFRESH); }
    void Refresh() override { calls.push_back("refresh"); }
    int GetObjectKind() override { return kController; }
    void Detach(bool applied) override { calls.push_back(applied ? "detach ok" : "detach"); }
    void Activate() override {}
    void Destroy() override {
        calls.push_back("destroy");
        // The sheet has to lose its owner before it is released: its deletion is deferred, and by
        // then it must not call back.
        sheet->ForgetOwner();
        sheet->Release();
    }

    QPointer<CModelessPropSheet> sheet;
    std::vector<std::string> calls;
};

class FourButtonSheet : public CModelessPropSheet {
  public:
    // This sheet keeps the base's four buttons, where the device sheet hides Cancel and Apply.
    explicit FourButtonSheet(CPropDlgUpdate* owner) : CModelessPropSheet(61213, owner, nullptr) {
        // The page is a member and exists once the base is built, so it can be added in the
        // constructor's body. It is also destroyed before the base, which keeps the base from
        // deleting it as a child widget.
        AddPage(&m_page);
    }
    int GetHelpContext(int) const override { return 7; }

  private:
    CPhyDevSupportPropPage m_page;
};

}  // namespace

TEST(ModelessSheet, RefreshesOncePerNoticeAndClosesThroughItsOwner) {
    for (const bool closeBox : {false, true}) {
        RecordingOwner owner;
        auto* sheet = new FourButtonSheet(&owner);
        // The owner needs the pointer before the first notice and before the closing, since both
        // go through it.
        owner.sheet = sheet;
        ASSERT_TRUE(sheet->Create());
        EXPECT_EQ(sheet->ModifiedCaption(), "Parameter Modified");
        for (const int id : {gui::IDOK, gui::IDCANCEL, gui::ID_APPLY_NOW, gui::IDHELP}) {
            EXPECT_TRUE(sheet->Button(id)->isVisible()) << id;
        }
        EXPECT_FALSE(sheet->Button(gui::ID_APPLY_NOW)->isEnabled());
        owner.NotifyChanged();
        owner.NotifyChanged();
        owner.NotifyChanged();
        EXPECT_TRUE(owner.calls.empty()) << "a notice is handled after the code that posted it";
        QCoreApplication::sendPostedEvents();
        // Notices are not merged: three posts give three refreshes.
        EXPECT_EQ(owner.calls, (std::vector<std::string>{"refresh", "refresh", "refresh"}));
        owner.calls.clear();
        if (closeBox) {
            sheet->close();
        } else {
            sheet->OnCommand(gui::IDCANCEL);
        }
        EXPECT_FALSE(sheet->isVisible());
        // Cancel and the close box take the same path: the owner is told first, with false for
        // applied, and then asked to destroy the sheet.
        EXPECT_EQ(owner.calls, (std::vector<std::string>{"detach", "destroy"}));
        // Deletes the sheet within the round, while the owner on the stack is still there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(owner.sheet.isNull());
    }
}

// Every page at the size the sheet opens at, for a device of three disks whose texts are long.
TEST_F(DeviceSheet, PagesShowTheirTextsWhole) {
    TestDevice* member = Add(0, 2, 4);
    member->fields_.vendorId = "SEAGATE-STORAGE";
    member->fields_.productId = "ST3146807LC-ENTERPRISE";
    member->fields_.firmwareRevision = "D703-2001";
    FakeGroup* group = AddGroup({member, Add(0, 4, 4)});
    FakeDisk* rebuilding = AddDisk({group}, 6, kRaid5);
    // Near the top of the 32-bit range, this gives one of the longest capacity texts: 4294967280 /
    // 1024 is about 4194304 MB, or 4194.304 GB.
    rebuilding->fields_.capacity = 0xFFFFFFF0u;
    AddDisk({group}, 2, kRaid01);
    AddDisk({group}, 7, kRaid05);
    CPhyDevPropDlgUpdate* updater = Open(member);
    ASSERT_NE(updater, nullptr);
    CPhyDevPropSheet* sheet = updater->Sheet();
    for (int page = 0; page < sheet->GetPageCount(); ++page) {
        sheet->SetActivePage(page);
        // Lets the layout of the page just shown settle, so that its final sizes are measured.
        QCoreApplication::processEvents();
        // Comparing the joined list with "" makes a failure print the clipped controls instead of
        // a bare false.
        EXPECT_EQ(ClippedControls(*sheet).join('\n').toStdString(), "") << "page " << page;
    }
}
