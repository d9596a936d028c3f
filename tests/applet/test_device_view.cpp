// The storage window's device view over in-process devices: the bays' pictures by device state,
// the picture files by channel count, the status-bar text over a bay, selection by clicks, the
// wizard's loading, and the control missing from the registry.

#include <QFocusEvent>
#include <QMenu>

#include "devview/RackmapIds.h"
#include "tests/applet/DeviceViewFixture.h"

namespace {

using DeviceView = DeviceViewFixture;

// The component a bay reports while no device draws it; it differs from -1, the answer for an item
// that the picture does not have.
constexpr std::int32_t kEmpty = CPhysicalViewCtrl::kEmptyBay;

}  // namespace

// Counts from 1 to 4 name their own file, and counts outside that range fall back to the
// four-channel pictures: 5 gives d4chsmal.bpv and d4chwiz.bpv, and so does 0.
TEST_F(DeviceView, PictureFilesFollowTheChannelCount) {
    const struct {
        uint32_t channels;
        const char* main;
        const char* wizard;
    } cases[] = {{0, "d4chsmal.bpv", "d4chwiz.bpv"}, {1, "d1chsmal.bpv", "d1chwiz.bpv"},
                 {2, "d2chsmal.bpv", "d2chwiz.bpv"}, {3, "d3chsmal.bpv", "d3chwiz.bpv"},
                 {4, "d4chsmal.bpv", "d4chwiz.bpv"}, {5, "d4chsmal.bpv", "d4chwiz.bpv"}};
    for (const auto& c : cases) {
        controller.channelCount_ = static_cast<uint8_t>(c.channels);
        host.Attach(&controller, true);
        // The slash in front of the expected name makes the whole file name match, not just its
        // tail.
        EXPECT_TRUE(host.MainPicturePath().ends_with(std::string("/") + c.main)) << c.channels;
        EXPECT_TRUE(host.WizardPicturePath().ends_with(std::string("/") + c.wizard)) << c.channels;
        EXPECT_EQ(host.GetConfigurationFile(), host.MainPicturePath()) << c.channels;
    }
    // A picture that cannot be found raises a box at Attach, so an empty list shows that each of
    // these files was located.
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(DeviceView, BaysShowThePictureOfTheirDeviceState) {
    // State -> component, as the control reports it back.
    const std::int32_t expected[] = {0x10001, 0x10002, 0x10006, 0x10003, 0x10000, 0x10005,
                                     0x10004, 0x10007, 0x10008, 0x10009, 0x10002};
    // The state doubles as the target number, so one index serves the bay and the expected
    // component: the device in state 4 sits at target 4 and must show expected[4], 0x10000. States
    // 1 and 10 share 0x10002.
    for (uint8_t state = 0; state <= 10; ++state) {
        Add(0, state, state);
    }
    // Attach draws the bays from the controller's devices, so they have to be added before it.
    host.Attach(&controller, false);
    for (uint8_t state = 0; state <= 10; ++state) {
        EXPECT_EQ(Shown(0, state), expected[state]) << int(state);
        EXPECT_EQ(Mark(0, state), 0) << int(state);
    }
    EXPECT_EQ(Shown(0, 11), kEmpty) << "a bay without a device keeps its default";
    EXPECT_EQ(Shown(1, 15), kEmpty);
    // -1 means that the picture has no such item, whereas an existing bay without a device answers
    // kEmpty.
    EXPECT_EQ(Shown(2, 0), -1) << "a two-channel picture has no third row";
    // A state outside the table passes through unchanged instead of being turned into some default
    // component.
    EXPECT_EQ(CPhysicalViewCtrl::MapDeviceStateToViewStatus(42), 42u);
}

TEST_F(DeviceView, StatusTextDescribesTheDeviceUnderThePointer) {
    TestDevice* device = Add(0, 3, 4);
    device->fields_.productId = "ATLAS";
    device->fields_.firmwareRevision = "0100";
    host.Attach(&controller, false);
    // The event carries the item under the pointer and the component it shows. The capacity works
    // out as 71,679,984 * 512 = 36,700,151,808 bytes, or 34,999.99 MB of 1,048,576 bytes; the text
    // counts 1000 of those to a GB, hence 35.000.
    Event(rackmap::EVENT_MMOVE, CPhysicalViewCtrl::ItemId(0, 3), 0x10000);
    // 71,679,984 blocks of 512 bytes: the product does not fit 32 bits.
    EXPECT_EQ(site.status, QStringLiteral("Name:DISK(0,3,0)  State:Good  Capacity:35.000 GB  "
                                          "VendorID:VENDOR1 ProdID:ATLAS  FWRev:0100"));
    // 2048 blocks of 512 bytes are exactly 1,048,576 bytes, which drops the unit to MB. The text
    // is built from the device at the call, so no new Attach is needed.
    device->fields_.capacity = 2048;
    EXPECT_TRUE(host.StatusText(CPhysicalViewCtrl::ItemId(0, 3)).contains("Capacity:1.000 MB  "));
    // Moving on to an empty bay must bring back the idle text, or the last device's description
    // would linger.
    Event(rackmap::EVENT_MMOVE, CPhysicalViewCtrl::ItemId(0, 4), kEmpty);
    EXPECT_EQ(site.status, QStringLiteral("For Help, press F1"));
}

TEST_F(DeviceView, ClicksSelectADeviceAndNeverAnEmptyBay) {
    Add(0, 1, 4);
    Add(0, 2, 3);
    host.Attach(&controller, false);
    const std::int32_t two = CPhysicalViewCtrl::ItemId(0, 2);
    Event(rackmap::EVENT_LMOUSEBUTTON, CPhysicalViewCtrl::ItemId(0, 1), 0x10000);
    // The second click moves the selection: the mark leaves target 1, and the site hears of the
    // new device as channel and target, "disks 0,2".
    Event(rackmap::EVENT_LMOUSEBUTTON, two, 0x10003);
    EXPECT_EQ(Mark(0, 1), 0);
    EXPECT_EQ(Mark(0, 2), 1);
    EXPECT_EQ(host.GetSelectedItem(), two);
    EXPECT_EQ(site.calls.back(), "disks 0,2");

    // An empty bay: no mark, no remembered device, no menu, no sheet.
    site.calls.clear();
    for (const int id : {rackmap::EVENT_LMOUSEBUTTON, rackmap::EVENT_LMOUSEDBLCLICK,
                         rackmap::EVENT_RMOUSEBUTTON}) {
        Event(id, CPhysicalViewCtrl::ItemId(0, 7), kEmpty);
    }
    EXPECT_EQ(Mark(0, 2), 1);
    EXPECT_EQ(Mark(0, 7), 0);
    EXPECT_EQ(host.GetSelectedItem(), two);
    EXPECT_TRUE(site.calls.empty());
    EXPECT_EQ(host.GetUpdaterCount(), 0);

    // A refresh draws the devices unmarked and marks the remembered one again.
    host.Attach(&controller, true);
    // Passing true to Attach keeps the remembered item but redraws without marks, so Reselect has
    // to follow it; passing false drops the remembered item as well.
    EXPECT_EQ(Mark(0, 2), 0);
    EXPECT_TRUE(host.Reselect());
    EXPECT_EQ(Mark(0, 2), 1);
    // Another pane cleared the mark: the device is forgotten once asked for.
    host.ForgetSelection();
    // Item 0 stands for no device, and with nothing remembered Reselect has nothing to mark and
    // returns false.
    EXPECT_EQ(host.GetSelectedItem(), 0);
    EXPECT_FALSE(host.Reselect());
    // The first bind after connecting forgets it too.
    Event(rackmap::EVENT_LMOUSEBUTTON, two, 0x10003);
    host.Attach(&controller, false);
    EXPECT_EQ(host.GetRememberedItem(), 0);
}

TEST_F(DeviceView, ARememberedDeviceThatLeftIsMarkedButNotActedOn) {
    TestDevice* device = Add(0, 2, 3);
    host.Attach(&controller, false);
    Event(rackmap::EVENT_LMOUSEBUTTON, CPhysicalViewCtrl::ItemId(0, 2), 0x10003);
    // The selection is remembered as a bay, not as a device, so it outlives the device and
    // Reselect can still mark the bay.
    controller.physicalDevices_.clear();
    host.Attach(&controller, true);
    EXPECT_TRUE(host.Reselect());
    EXPECT_EQ(Mark(0, 2), 1);
    // The commands are called directly, without a menu to disable them. Each must find no device
    // in the remembered bay and return before it opens a box or calls the device.
    host.MakeFailed();
    host.ToggleLocate();
    host.ShowProperties();
    QMenu menu;
    EXPECT_FALSE(host.BuildContextMenu(menu, CPhysicalViewCtrl::ItemId(0, 2)));
    EXPECT_TRUE(menu.actions().isEmpty());
    EXPECT_TRUE(device->calls.empty());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(DeviceView, LunsShareTheirBayAndTheFirstDeviceAnswers) {
    // Both devices have channel 0 and target 4 and differ only in their last argument, the LUN. An
    // item id is made from channel and target alone, so the two share one.
    TestDevice* first = Add(0, 4, 4, 71679984, 0);
    Add(0, 4, 1, 71679984, 1);
    host.Attach(&controller, false);
    EXPECT_EQ(Shown(0, 4), 0x10002) << "the device listed last draws the bay";
    // The lookup stops at the first match while drawing lets later devices overwrite earlier ones,
    // so picture and answer can come from different devices.
    EXPECT_EQ(host.FindDevice(CPhysicalViewCtrl::ItemId(0, 4)).Get(), first);
}

TEST_F(DeviceView, MissingPicturesAreReportedAtEveryLoad) {
    const QString empty = QString::fromStdString(registered.Dir());
    // This directory holds no pictures. Each Attach then reports the main and the wizard file, so
    // two calls give four boxes.
    host.SetPictureDirectories({empty});
    host.Attach(&controller, false);
    host.Attach(&controller, true);
    ASSERT_EQ(boxes.shown.size(), 4);
    EXPECT_EQ(boxes.shown[0].text,
              "Unable to locate the Config file, d2chsmal.bpv, within the "
              "search path " +
                  empty);
    EXPECT_EQ(boxes.shown[1].text,
              "Unable to locate the Config file, d2chwiz.bpv, within the "
              "search path " +
                  empty);
    EXPECT_EQ(boxes.shown[0].buttons, gui::MessageButtons::Ok);
    EXPECT_EQ(host.GetConfigurationFile(), "");
    EXPECT_EQ(Shown(0, 0), -1) << "no picture, no items";
}

TEST_F(DeviceView, NoChannelsVisitNoBay) {
    controller.channelCount_ = 0;
    host.Attach(&controller, false);
    // The four-channel picture is loaded here, yet the loops over bays follow the controller's
    // count of 0 and must cope with having no bay to visit.
    host.DeselectAll();
    host.ShowAllSlotsEmpty();
    EXPECT_TRUE(host.MainPicturePath().ends_with("/d4chsmal.bpv"));
    // 255 targets a channel still ends.
    controller.channelCount_ = 1;
    // 255 is the largest value of an 8-bit counter; one that had to pass it would wrap to 0 and
    // loop forever. Reaching the check below is the proof.
    controller.fields_.maxPhysicalDevices = 255;
    host.Attach(&controller, true);
    host.ShowAllSlotsEmpty();
    EXPECT_EQ(Shown(0, 0), kEmpty);
}

TEST_F(DeviceView, WizardShowsAvailableDevicesAndKeepsItsMarks) {
    CPhysicalViewCtrl wizard;
    ASSERT_TRUE(wizard.Create(QStringLiteral("wizard"), QRect(0, 0, 600, 200), &parent, 1140));
    wizard.SetPictureDirectories({QCoreApplication::applicationDirPath()});
    std::vector<std::pair<int, std::int32_t>> clicks;
    wizard.SetEventHandler([&](int id, const CPhysicalViewCtrl::MouseEvent& event) {
        clicks.emplace_back(id, event.item);
    });
    Add(0, 0, 3);
    Add(0, 1, 3);
    AddGroup({Add(0, 2, 4)});
    Add(0, 3, 1);  // failed devices are never offered
    wizard.SetWizardController(&controller);
    // The argument is the least number of available devices: asking for 4 leaves the bays empty,
    // while asking for 2 below shows them.
    wizard.LoadWizardConfiguration(4);
    EXPECT_TRUE(wizard.GetConfigurationFile().ends_with("/d2chwiz.bpv"));
    EXPECT_EQ(wizard.GetItemStatus(CPhysicalViewCtrl::ItemId(0, 0)), kEmpty)
        << "three available devices are fewer than four";

    wizard.LoadWizardConfiguration(2);
    EXPECT_EQ(wizard.GetItemStatus(CPhysicalViewCtrl::ItemId(0, 0)), 0x10003);
    EXPECT_EQ(wizard.GetItemStatus(CPhysicalViewCtrl::ItemId(0, 2)), kEmpty) << "in use";
    EXPECT_EQ(wizard.GetItemStatus(CPhysicalViewCtrl::ItemId(0, 3)), kEmpty) << "failed";
    // The toggles return the mark as it stands afterwards: true once set, false for an empty bay,
    // and false again when a second toggle clears it.
    EXPECT_TRUE(wizard.ToggleItem(CPhysicalViewCtrl::ItemId(0, 1), 0x10003));
    EXPECT_FALSE(wizard.ToggleItem(CPhysicalViewCtrl::ItemId(0, 0), kEmpty));
    wizard.LoadWizardConfiguration(2);
    EXPECT_EQ(wizard.GetItemState(CPhysicalViewCtrl::ItemId(0, 1)), 1) << "marks survive";
    EXPECT_FALSE(wizard.ToggleItemOnClick({CPhysicalViewCtrl::ItemId(0, 1), 0x10003, 1}));
    EXPECT_EQ(wizard.GetItemState(CPhysicalViewCtrl::ItemId(0, 1)), 0);

    // The page handles its own clicks; the main view's handlers stay out of it.
    std::vector<component::CVariant> args = {
        component::CVariant::I4(0x10001), component::CVariant::I4(0x10003),
        component::CVariant::I4(0),       component::CVariant::I4(1),
        component::CVariant::I4(1),       component::CVariant::I2(0)};
    wizard.OnControlEvent(rackmap::EVENT_LMOUSEBUTTON, args);
    EXPECT_EQ(clicks, (std::vector<std::pair<int, std::int32_t>>{{1, 0x10001}}));
    // The click reached the handler, but the view itself set no mark; toggling is left to the
    // handler's owner.
    EXPECT_EQ(wizard.GetItemState(0x10001), 0);
    wizard.ShowAllSlotsEmpty();
    EXPECT_EQ(wizard.GetItemStatus(CPhysicalViewCtrl::ItemId(0, 0)), kEmpty);
}

TEST_F(DeviceView, WithoutTheControlTheViewSaysSoOnceAndDoesNothing) {
    // The registry must point to a file without the control before Create runs, since Create is
    // what looks the control up.
    setenv("TARVO_COMPONENT_REGISTRY", (registered.Dir() + "/none.conf").c_str(), 1);
    CPhysicalViewCtrl orphan;
    EXPECT_FALSE(orphan.Create(QStringLiteral("x"), QRect(0, 0, 10, 10), &parent, 1004));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("The device view cannot be shown"));
    orphan.SetSite(&site);
    orphan.SetPictureDirectories({QCoreApplication::applicationDirPath()});
    Add(0, 0, 4);
    orphan.Attach(&controller, false);
    // The qualified call goes straight to the base class, which answers -1 when there is no
    // control behind it.
    EXPECT_EQ(orphan.CRackmap::GetItemState(CPhysicalViewCtrl::ItemId(0, 0)), -1);
    EXPECT_EQ(orphan.GetSelectedItem(), 0);
    EXPECT_EQ(boxes.shown.size(), 1);
}

TEST_F(DeviceView, FocusClearsTheMarksOnlyWithoutARememberedDevice) {
    Add(0, 1, 4);
    host.Attach(&controller, false);
    QWidget* window = host.ControlWindow();
    ASSERT_NE(window, nullptr);
    QFocusEvent focusIn(QEvent::FocusIn);
    host.SetItemState(CPhysicalViewCtrl::ItemId(0, 1), 2u);  // a member of the selected disk
    // sendEvent delivers before it returns, so the mark can be checked at once without running the
    // event loop.
    QCoreApplication::sendEvent(window, &focusIn);
    EXPECT_EQ(Mark(0, 1), 0);

    Event(rackmap::EVENT_LMOUSEBUTTON, CPhysicalViewCtrl::ItemId(0, 1), 0x10000);
    QCoreApplication::sendEvent(window, &focusIn);
    EXPECT_EQ(Mark(0, 1), 1) << "the remembered device keeps its mark";
}
