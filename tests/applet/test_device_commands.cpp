// The device commands of the device view over in-process devices: the popup's enabling by
// allowed states, device state and security mode, the confirmation each command asks (text,
// icon, default button) with the one call it then makes, and a device that goes while its
// confirmation is open.

#include <QMenu>

#include "applet/GuiException.h"
#include "applet/QUORINView.h"
#include "applet/StringIds.h"
#include "applet/gui/StringTable.h"
#include "tests/applet/DeviceViewFixture.h"

namespace {

class DeviceCommands : public DeviceViewFixture {
  protected:
    // The security mode is set by a static call and outlives the fixture, so the destructor puts
    // view only back for the tests that run later.
    DeviceCommands() { CQUORINView::SetSecurityMode(CQUORINView::kMakeChanges); }
    ~DeviceCommands() override { CQUORINView::SetSecurityMode(CQUORINView::kViewOnly); }

    // Attaches and right-clicks the device's bay, which remembers it.
    void Select(TestDevice* device) {
        host.Attach(&controller, true);
        QMenu menu;
        // The commands take their device from the item remembered here, so a test selects before
        // it calls one. ASSERT_TRUE leaves this function and not the test: after a failed right
        // click the caller still runs on.
        ASSERT_TRUE(host.BuildContextMenu(
            menu, CPhysicalViewCtrl::ItemId(device->fields_.channel, device->fields_.targetId)));
    }
    // Each popup item by id: "" when removed, else "on" or "off" and its text.
    std::map<int, QString> Menu(TestDevice* device) {
        host.Attach(&controller, true);
        QMenu menu;
        // A function that returns a value can't use the ASSERT macros, hence EXPECT_TRUE; a popup
        // that fails to build shows up again as a map that differs.
        EXPECT_TRUE(host.BuildContextMenu(
            menu, CPhysicalViewCtrl::ItemId(device->fields_.channel, device->fields_.targetId)));
        // The map keeps "on" or "off" and no text. A removed item has no entry at all, so
        // comparing whole maps catches a missing or an extra item as well as a wrongly enabled
        // one.
        std::map<int, QString> items;
        for (QAction* action : menu.actions()) {
            // Separators are left out because they stand for no command.
            if (!action->isSeparator()) {
                items[action->data().toInt()] = action->isEnabled() ? "on" : "off";
            }
        }
        return items;
    }
};

using P = CPhysicalViewCtrl;

}  // namespace

TEST_F(DeviceCommands, PopupEnablesWhatTheDeviceAllowsInMakeChangesOnly) {
    TestDevice* device = Add(0, 1, 4);
    const std::map<int, QString> none = {
        {P::kMenuMakeAvailable, "off"},    {P::kMenuMakeGood, "off"},   {P::kMenuMakeSpare, "off"},
        {P::kMenuStartReconstruct, "off"}, {P::kMenuMakeFailed, "off"}, {P::kMenuLocate, "on"},
        {P::kMenuWhatsThis, "on"},         {P::kMenuProperties, "on"}};
    EXPECT_EQ(Menu(device), none) << "no allowed state";

    // Allowed states are the states the device may be changed to: 1 goes with Make Failed and 5
    // with Make Spare, the same numbers the commands send further down. Locate, What's This and
    // Properties change no state and stay on throughout.
    device->allowed = {1, 5};
    std::map<int, QString> some = none;
    some[P::kMenuMakeFailed] = "on";
    some[P::kMenuMakeSpare] = "on";
    EXPECT_EQ(Menu(device), some);
    device->privileged = false;
    EXPECT_EQ(Menu(device), none) << "the client's access level forbids it";
    device->privileged = true;
    CQUORINView::SetSecurityMode(CQUORINView::kViewOnly);
    EXPECT_EQ(Menu(device), none) << "view only";
    CQUORINView::SetSecurityMode(CQUORINView::kMakeChanges);

    // A state the popup has no item for grays everything again and drops Stop Reconstructing.
    device->allowed = {1, 9, 3};
    // The order of the list matters: 1 turns Make Failed on, 9 grays it again, and 3 then turns
    // Make Available on, so that is the one state command left.
    std::map<int, QString> after = none;
    after[P::kMenuMakeAvailable] = "on";
    EXPECT_EQ(Menu(device), after);

    // A reconstructing device offers Stop in place of Start; View Only grays it.
    device->fields_.state = 6;
    device->allowed = {6, 1};
    // Changes the caption of the locate item and not its enabling, so it shows in the list of
    // texts below and not in the maps.
    device->locating = true;
    std::map<int, QString> rebuilding = none;
    // Start is erased rather than set to "off", because the popup holds one of the two reconstruct
    // items at a time.
    rebuilding.erase(P::kMenuStartReconstruct);
    rebuilding[P::kMenuStopReconstruct] = "on";
    rebuilding[P::kMenuMakeFailed] = "on";
    EXPECT_EQ(Menu(device), rebuilding);
    CQUORINView::SetSecurityMode(CQUORINView::kViewOnly);
    rebuilding[P::kMenuStopReconstruct] = "off";
    rebuilding[P::kMenuMakeFailed] = "off";
    EXPECT_EQ(Menu(device), rebuilding);

    QMenu menu;
    // Built directly, since Menu() drops the captions. Separators have an empty text and appear as
    // "" in the list, which pins their places too.
    ASSERT_TRUE(host.BuildContextMenu(menu, P::ItemId(0, 1)));
    const QStringList texts = [&] {
        QStringList all;
        for (QAction* action : menu.actions()) {
            all << action->text();
        }
        return all;
    }();
    EXPECT_EQ(texts, (QStringList{"Make &Available", "Make &Good", "Make &Spare",
                                  "Stop Re&constructing", "Make &Failed", "Stop Locating", "",
                                  "&What's This?", "", "P&roperties"}));
    // Building the popup is enough to remember the bay; no item has to be chosen.
    EXPECT_EQ(host.GetRememberedItem(), P::ItemId(0, 1));
}

TEST_F(DeviceCommands, EachCommandAsksWhatItsChangeDoesAndSendsOneCall) {
    // Places for the device: in no drive group, in a RAID 1 disk, in a RAID 0 disk, in a RAID 1
    // disk of state 1 instead of 2, in a group shared by a RAID 1 and a kRaidSingle disk, or in a
    // RAID 1 disk over two groups.
    enum Setup { kAlone, kMirror, kStriped, kReduced, kBoth, kMultiStripe };
    // One row is one command on one device. In "fail raid 0" a device of state 4 sits in a RAID 0
    // disk: box 61379 appears with No as default, and after Yes the device gets "state 1". Some
    // conditions outrank others: a device of state 6 in a mirror asks 61382 where state 4 asks
    // 61380, and a forced initialize asks 61431 in place of 61386. Yes is the default just for the
    // rebuild question 61383.
    const struct {
        const char* name;
        void (CPhysicalViewCtrl::*command)();
        uint32_t state;
        Setup setup;
        bool forcesInitialize;
        int text;  // 0: no box
        gui::MessageIcon icon;
        int defaultButton;
        const char* call;
    } cases[] = {
        {"fail rebuilding", &P::MakeFailed, 6, kMirror, false, 61382, gui::MessageIcon::Exclamation,
         gui::IDNO, "state 1"},
        {"fail raid 0", &P::MakeFailed, 4, kStriped, false, 61379, gui::MessageIcon::Exclamation,
         gui::IDNO, "state 1"},
        {"fail reduced", &P::MakeFailed, 4, kReduced, false, 61379, gui::MessageIcon::Exclamation,
         gui::IDNO, "state 1"},
        {"fail redundant", &P::MakeFailed, 4, kMirror, false, 61380, gui::MessageIcon::Exclamation,
         gui::IDNO, "state 1"},
        {"good initializes", &P::MakeGood, 1, kMirror, true, 61431, gui::MessageIcon::Exclamation,
         gui::IDNO, "state 4"},
        {"good redundant", &P::MakeGood, 1, kMirror, false, 61386, gui::MessageIcon::Exclamation,
         gui::IDNO, "state 4"},
        {"good both", &P::MakeGood, 1, kBoth, false, 61387, gui::MessageIcon::Exclamation,
         gui::IDNO, "state 4"},
        {"good raid 0", &P::MakeGood, 1, kStriped, false, 61388, gui::MessageIcon::Exclamation,
         gui::IDNO, "state 4"},
        {"good alone", &P::MakeGood, 1, kAlone, false, 0, {}, 0, "state 4"},
        {"available", &P::MakeAvailable, 4, kAlone, false, 61389, gui::MessageIcon::Question,
         gui::IDNO, "state 3"},
        {"only spare", &P::MakeAvailable, 5, kAlone, false, 61378, gui::MessageIcon::Exclamation,
         gui::IDNO, "state 3"},
        {"rebuild raid 0", &P::StartReconstruct, 1, kStriped, false, 61384,
         gui::MessageIcon::Exclamation, gui::IDNO, "rebuild"},
        {"rebuild", &P::StartReconstruct, 1, kMirror, false, 61383, gui::MessageIcon::Question,
         gui::IDYES, "rebuild"},
        {"rebuild multi-stripe alone", &P::StartReconstruct, 1, kMultiStripe, false, 61383,
         gui::MessageIcon::Question, gui::IDYES, "rebuild"},
        {"stop", &P::StopReconstruct, 6, kMirror, false, 61390, gui::MessageIcon::Exclamation,
         gui::IDNO, "terminate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows must not see each other's devices: both bays are filled anew each time, and the
        // answer can depend on what the other devices are, as for the only spare.
        StorageFixture::controller.physicalDevices_.clear();
        owned.clear();
        TestDevice* device = Add(0, 1, c.state);
        // The peer has state 4 in all rows, so in "only spare" the device of state 5 has no second
        // spare beside it.
        TestDevice* peer = Add(0, 2, 4);
        device->forcesInitialize = c.forcesInitialize;
        if (c.setup != kAlone) {
            FakeGroup* group = AddGroup({device, peer});
            const uint32_t level = c.setup == kStriped ? kRaid0 : kRaid1;
            // The second group of the multi-stripe disk is empty and the device gets no
            // companions, so the rebuild asks the plain question 61383 and not the one that lists
            // devices.
            AddDisk(c.setup == kMultiStripe ? std::vector<FakeGroup*>{group, AddGroup({})}
                                            : std::vector<FakeGroup*>{group},
                    c.setup == kReduced ? 1 : 2, level);
            // The same group now serves a second disk of another level, which leads Make Good to
            // text 61387 instead of 61386.
            if (c.setup == kBoth) {
                AddDisk({group}, 2, kRaidSingle);
            }
        }
        Select(device);
        // No: nothing is sent.
        boxes.shown.clear();
        if (c.text != 0) {
            boxes.Answer(gui::IDNO);
        }
        (host.*c.command)();
        // Without a box the first run has already sent the call. The row ends here, because the
        // second run would send it again.
        if (c.text == 0) {
            EXPECT_TRUE(boxes.shown.isEmpty());
            EXPECT_EQ(device->calls, std::vector<std::string>{c.call});
            continue;
        }
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].text, gui::LoadString(c.text));
        EXPECT_EQ(boxes.shown[0].buttons, gui::MessageButtons::YesNo);
        EXPECT_EQ(boxes.shown[0].icon, c.icon);
        EXPECT_EQ(boxes.shown[0].defaultButton, c.defaultButton);
        // After No the list must still be empty; it isn't cleared before the second run, so its
        // single entry afterwards is the one that Yes caused.
        EXPECT_TRUE(device->calls.empty());
        // Yes: exactly one call.
        boxes.Answer(gui::IDYES);
        (host.*c.command)();
        EXPECT_EQ(device->calls, std::vector<std::string>{c.call});
    }
}

TEST_F(DeviceCommands, RebuildNamesItsCompanions) {
    TestDevice* device = Add(0, 1, 1);
    TestDevice* second = Add(0, 2, 1);
    TestDevice* third = Add(1, 0, 1);
    // The disk spans two groups, with the device and its second in one and the third in the other,
    // so the companions come from both sides.
    AddDisk({AddGroup({device, second}), AddGroup({third})}, 0, kRaid1);
    device->companions = {second, third};
    Select(device);
    boxes.Answer(gui::IDYES);
    host.StartReconstruct();
    ASSERT_EQ(boxes.shown.size(), 1);
    // The names are joined with a comma and a blank and take the place of %1 in text 61430. A name
    // starts with channel and target: Add(1, 0, 1) appears as DISK(1,0,0), its state 1 being no
    // part of it.
    EXPECT_EQ(boxes.shown[0].text,
              "Reconstructing this device will also cause the following device(s) to be "
              "reconstructed:\n\n\t DISK(0,2,0), DISK(1,0,0) .\n\nAre you sure you want to start "
              "reconstructing these devices?\n");
    EXPECT_EQ(boxes.shown[0].defaultButton, gui::IDYES);
    // One call on the selected device starts the whole rebuild; the companions are named in the
    // box.
    EXPECT_EQ(device->calls, std::vector<std::string>{"rebuild"});
}

TEST_F(DeviceCommands, SpareAndAvailableLookAtTheOtherDevices) {
    TestDevice* device = Add(0, 1, 3, 1000);
    // An equal size of 1000 blocks doesn't count as larger, so the first MakeSpare goes through
    // without a warning.
    Add(0, 2, 3, 1000);
    Select(device);
    host.MakeSpare();
    EXPECT_TRUE(boxes.shown.isEmpty()) << "no device is larger";
    EXPECT_EQ(device->calls, std::vector<std::string>{"state 5"});

    Add(0, 3, 3, 2000);
    Add(0, 4, 3, 3000);
    boxes.Answer(gui::IDNO);
    // The bay remembered by Select still holds after devices were added, so no new right click is
    // needed. Two devices, of 2000 and 3000 blocks, are now larger than the 1000 of this one.
    host.MakeSpare();
    ASSERT_EQ(boxes.shown.size(), 1) << "one warning however many are larger";
    EXPECT_EQ(boxes.shown[0].text, gui::LoadString(IDS_SPARE_SMALLER_THAN_MEMBER));
    EXPECT_EQ(boxes.shown[0].icon, gui::MessageIcon::Exclamation);

    // Of two spares neither is the only one.
    device->fields_.state = 5;
    // This is the device at target 2. With a single spare the command would show the stronger
    // warning 61378, as the table above has it.
    owned[1]->fields_.state = 5;
    boxes.shown.clear();
    host.MakeAvailable();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, gui::LoadString(IDS_CONFIRM_MAKE_AVAILABLE));
    EXPECT_EQ(boxes.shown[0].icon, gui::MessageIcon::Question);
}

TEST_F(DeviceCommands, LocateTogglesWithoutAsking) {
    TestDevice* device = Add(0, 1, 4);
    Select(device);
    EXPECT_FALSE(host.IsSelectedLocateActive());
    host.ToggleLocate();
    EXPECT_TRUE(host.IsSelectedLocateActive());
    host.ToggleLocate();
    // The argument is the opposite of the state at the time of the call: locating was off, so 1 is
    // sent first, then 0.
    EXPECT_EQ(device->calls, (std::vector<std::string>{"locate 1", "locate 0"}));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(DeviceCommands, ADeviceThatGoesWhileItsBoxIsOpenIsNotCalled) {
    TestDevice* device = Add(0, 1, 4);
    Select(device);
    // The box stands for the time an update drops the device.
    class DroppingBoxes : public gui::RecordingMessageBoxService {
      public:
        TestDevice* device = nullptr;
        int Show(const gui::MessageBoxRequest& request) override {
            // The device turns invalid before the answer is given. The object itself stays alive,
            // so its call list can still be read at the end.
            device->SetValid(false);
            RecordingMessageBoxService::Show(request);
            // Yes is the answer that matters here: it sends the command on to the device, where
            // the validity has to be looked at again after the box.
            return gui::IDYES;
        }
    } dropping;
    dropping.device = device;
    // The message is compared as well as the type, which EXPECT_THROW would not allow; ADD_FAILURE
    // covers the path on which nothing is thrown.
    try {
        host.MakeFailed();
        ADD_FAILURE() << "no exception";
    } catch (CGuiException& exception) {
        EXPECT_EQ(exception.GetMessage(), "Physical Device Object is no longer valid");
    }
    // The box went to the service built last, although the fixture's own one still exists.
    EXPECT_EQ(dropping.shown.size(), 1);
    EXPECT_TRUE(device->calls.empty());
}

TEST(DeviceCommandTexts, StringTableHoldsThemExactly) {
    const gui::StringTable& table = gui::StringTable::Application();
    // Blanks at the ends and inside are part of the texts.
    EXPECT_TRUE(table.Text(61384).endsWith("selected device?" + QString(16, ' ')));
    EXPECT_TRUE(table.Text(61387).contains("the selected" + QString(13, ' ') + "device good?"));
    EXPECT_TRUE(table.Text(61387).contains("Instead of making it good, should reconstruct"));
    // Pins the spelling letter for letter as the table stores it.
    EXPECT_TRUE(table.Text(61384).contains("successfull") &&
                table.Text(61384).contains("non-redunduct"));
    // The %1 is where the rebuild command puts the names of the companions, so it has to stay in
    // the text exactly once.
    EXPECT_EQ(table.Text(61430),
              "Reconstructing this device will also cause the following device(s) to be "
              "reconstructed:\n\n\t %1 .\n\nAre you sure you want to start reconstructing these "
              "devices?\n");
    EXPECT_EQ(table.Text(61211), "Parameter changes will be discarded, Save changes ?");
    const struct {
        int id;
        const char* text;
    } cases[] = {{57345, "For Help, press F1"},
                 {61213, "Properties"},
                 {61224, "Media removable:"},
                 {61233, "Raid level"},
                 {61250, "Parity Check"},
                 {61254, "0+1"},
                 {61258, "JBOD"},
                 {61283, "Migrating"},
                 {61289, "<Not Available>"},
                 {61297, "%.3f MB"},
                 {61298, "%.3f GB"},
                 {61322, "Drive Group"},
                 {61383, "Are you sure you want to start reconstructing the selected device?"},
                 {61389, "Are you sure you want to make the selected device available?"},
                 {61391, "Stripe"},
                 {61403, "Warning"},
                 {61404, "Stop Locating"},
                 {61411, "Formatting"}};
    for (const auto& c : cases) {
        EXPECT_EQ(table.Text(c.id), QString::fromLatin1(c.text)) << c.id;
    }
    // These confirmations first explain a consequence and then ask after an empty line. 61384
    // can't be in the list, since its trailing blanks would fail the test for a final question
    // mark.
    for (const int id : {61378, 61379, 61380, 61381, 61382, 61386, 61388, 61390, 61431}) {
        EXPECT_TRUE(table.Text(id).endsWith("?")) << id;
        EXPECT_TRUE(table.Text(id).contains("\n\nAre you sure")) << id;
    }
}
