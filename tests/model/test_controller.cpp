/*
 * Pins down what a storage controller and the objects hanging from it answer, in good order and in
 * failure. The tests fill the fixture's fakes by writing fields directly, then ask through a
 * CMOStatus that carries errors in and out. A controller query that meets an already failed status
 * gives its default and leaves the first text standing, so a check for a new error needs a fresh
 * status. Defaults also occur without an error, which is why both answer and status are checked.
 */
#include "tests/model/StorageFixture.h"

namespace {

using ControllerTest = StorageFixture;

// A board and an available device are present, so the defaults can only come from the failed
// status: read normally, the state would be 0 rather than 2, and the device would be listed and
// found.
TEST_F(ControllerTest, AnEarlierErrorMakesAccessorsAnswerTheirDefaults) {
    AddBoard()->fields_.state = 0;
    AddDevice(0, 0, kDeviceAvailable);
    CMOStatus status;
    Spoil(status);
    EXPECT_EQ(controller.GetName(status), "Unknown");
    EXPECT_EQ(controller.GetState(status), 2u);
    EXPECT_EQ(controller.GetHostBusType(status), 4u);
    EXPECT_EQ(controller.GetControllerType(status), 2u);
    EXPECT_TRUE(controller.GetPhysicalDevices(status).empty());
    EXPECT_TRUE(controller.GetAvailablePhysicalDevices(status).empty());
    EXPECT_TRUE(controller.GetVirtualDisks(status).empty());
    EXPECT_EQ(controller.FindPhysicalDevice(0, 0, 0, status), nullptr);
    // The battery query fills a caller's structure instead of returning a value. The 9 is a marker
    // that must survive, since a failed status leaves the structure untouched.
    BatteryInfo info;
    info.batteryState = 9;
    controller.GetBatteryInfo(info, status);
    EXPECT_EQ(info.batteryState, 9u);
    EXPECT_EQ(ErrorText(status), "earlier");
}

// Having no board isn't an error for the forms that take no index: the status stays OK. Asking by
// an index past the last board does report one.
TEST_F(ControllerTest, WithoutBoardsTheFirstBoardFormsAnswerTheirDefaults) {
    CMOStatus status;
    EXPECT_EQ(controller.GetModel(status), "Unknown");
    EXPECT_EQ(controller.GetVendorId(status), "Unknown");
    EXPECT_EQ(controller.GetSerialNumber(status), "Unknown");
    EXPECT_EQ(controller.GetState(status), 2u);
    EXPECT_EQ(controller.GetHostBusType(status), 4u);
    EXPECT_EQ(controller.GetPciBusNumber(status), 0u);
    EXPECT_EQ(controller.GetPciTransferRate(status), 0u);
    EXPECT_TRUE(status.IsOk());
}

TEST_F(ControllerTest, BoardQuestionsByIndex) {
    FakeBoard* main = AddBoard();
    main->fields_.model = "RX-4";
    main->fields_.state = 3;
    main->fields_.pciTransferRate = 132000;
    FakeBoard* second = AddBoard();
    second->fields_.model = "RX-4 daughter";

    CMOStatus status;
    EXPECT_EQ(controller.GetModel(status), "RX-4");
    EXPECT_EQ(controller.GetBoardModel(1, status), "RX-4 daughter");
    EXPECT_EQ(controller.GetState(status), 3u);
    EXPECT_EQ(controller.GetHostBusType(status), 0u);
    EXPECT_EQ(controller.GetPciTransferRate(status) / 1000, 132u);
    EXPECT_TRUE(status.IsOk());

    // The accessors word the same failure differently, down to capital letters, so the table keeps
    // an exact text for each. Index 2 is the first one past the two boards.
    struct Case {
        const char* what;
        std::function<void(CMOStatus&)> ask;
        const char* text;
    };
    const Case cases[] = {
        {"model", [&](CMOStatus& s) { EXPECT_EQ(controller.GetBoardModel(2, s), "Unknown"); },
         "Invalid index specified"},
        {"host bus", [&](CMOStatus& s) { EXPECT_EQ(controller.GetBoardHostBusType(2, s), 4u); },
         "Invalid index specified"},
        {"state", [&](CMOStatus& s) { EXPECT_EQ(controller.GetBoardState(2, s), 2u); },
         "Invalid Index Specified"},
        {"PCI device",
         [&](CMOStatus& s) { EXPECT_EQ(controller.GetBoardPciDeviceNumber(2, s), 0u); },
         "Invalid index"},
    };
    for (const Case& c : cases) {
        CMOStatus bad;
        c.ask(bad);
        EXPECT_EQ(ErrorText(bad), c.text) << c.what;
    }
}

// A board's accessors don't consult the status, unlike the controller's. Untouched fields also
// read as zero or empty, so values are then set and read back through the same failed status.
TEST_F(ControllerTest, ABoardReadsItsFieldsWhateverTheStatus) {
    FakeBoard* board = AddBoard();
    CMOStatus status;
    Spoil(status);
    EXPECT_EQ(board->GetState(status), 0u);
    EXPECT_EQ(board->GetPciTransferRate(status), 0u);
    EXPECT_EQ(board->GetModel(status), "");
    EXPECT_EQ(board->GetController(status), &controller);
    board->fields_.pciTransferRate = 132000;
    board->fields_.model = "RX-4";
    EXPECT_EQ(board->GetPciTransferRate(status), 132000u);
    EXPECT_EQ(board->GetModel(status), "RX-4");
    EXPECT_EQ(ErrorText(status), "earlier");
}

TEST_F(ControllerTest, MaxStripeWidthByLevelAndOverride) {
    controller.fields_.maxStripeWidthRaid0 = 16;
    controller.fields_.maxStripeWidthRaid1 = 2;
    controller.fields_.maxStripeWidthRaid5 = 8;
    // The combined levels borrow the width of the level inside their stripes: kRaid01 gets the 2
    // of RAID 1 and kRaid05 the 8 of RAID 5. A single device gets 1, though no field was set for
    // it.
    struct Case {
        uint32_t level;
        uint32_t width;
    };
    const Case cases[] = {{kRaid0, 16}, {kRaid1, 2},  {kRaid01, 2},
                          {kRaid5, 8},  {kRaid05, 8}, {kRaidSingle, 1}};
    for (const Case& c : cases) {
        CMOStatus status;
        EXPECT_EQ(controller.GetMaxStripeWidth(c.level, status), c.width) << c.level;
        EXPECT_TRUE(status.IsOk());
    }
    CMOStatus status;
    EXPECT_EQ(controller.GetMaxStripeWidth(3, status), 0u);
    EXPECT_EQ(ErrorText(status), "Invalid raid level specified");

    // A nonzero override wins before the level is judged, so even level 3, refused just above, now
    // gets 8 and no error.
    controller.fields_.stripeWidthOverride = 8;
    for (uint32_t level : {0u, 1u, 5u, 0x101u, 0x105u, 0xF000u, 3u}) {
        CMOStatus s;
        EXPECT_EQ(controller.GetMaxStripeWidth(level, s), 8u) << level;
        EXPECT_TRUE(s.IsOk());
    }
}

TEST_F(ControllerTest, ChannelsAndTargets) {
    struct Case {
        uint8_t channels;
        uint8_t maxDevices;
        uint32_t targetsPerChannel;
    };
    // The result is the device limit divided by the channels, rounded down: 31 / 3 gives 10. No
    // channels gives 0 instead of a division by zero.
    const Case cases[] = {{2, 30, 15}, {4, 60, 15}, {3, 31, 10}, {0, 30, 0}};
    for (const Case& c : cases) {
        controller.channelCount_ = c.channels;
        controller.fields_.maxPhysicalDevices = c.maxDevices;
        CMOStatus status;
        EXPECT_EQ(controller.GetMaxTargetsPerChannel(status), c.targetsPerChannel)
            << int{c.channels};
    }

    controller.channelCount_ = 2;
    controller.fields_.maxPhysicalDevices = 30;
    CMOStatus status;
    // Targets are checked against the whole device limit of 30, not the 15 per channel, so 20
    // passes and 30 is the first refused.
    EXPECT_TRUE(controller.IsValidTarget(20, status));
    EXPECT_FALSE(controller.IsValidTarget(30, status));
    EXPECT_TRUE(controller.IsValidChannel(1, status));
    EXPECT_FALSE(controller.IsValidChannel(2, status));
    controller.channelCount_ = 6;  // more than the channel tables hold
    // The tables' size caps the channel count: with 6 channels claimed, 3 is still the last valid
    // index, which keeps lookups inside the arrays.
    EXPECT_TRUE(controller.IsValidChannel(3, status));
    EXPECT_FALSE(controller.IsValidChannel(4, status));
    EXPECT_FALSE(controller.IsValidChannel(5, status));
    EXPECT_TRUE(status.IsOk());
}

TEST_F(ControllerTest, ChannelTable) {
    controller.channelMaxTransferRate_[1] = 80;
    controller.channelBusType_[1] = 2;
    CMOStatus status;
    EXPECT_EQ(controller.GetChannelMaxTransferRate(1, status), 80u);
    EXPECT_EQ(controller.GetChannelBusType(1, status), 2u);
    EXPECT_TRUE(status.IsOk());

    // Channel 2 has a slot in the tables but lies past the channels in use, so it's refused. The
    // bus width words the same refusal its own way.
    EXPECT_EQ(controller.GetChannelMaxTransferRate(2, status), 0u);
    EXPECT_EQ(ErrorText(status), "Channel specified is not valid");
    CMOStatus other;
    EXPECT_EQ(controller.GetChannelBusWidth(200, other), 0u);
    EXPECT_EQ(ErrorText(other), "Channel not Valid");
}

TEST_F(ControllerTest, FindPhysicalDevice) {
    FakeDevice* device = AddDevice(0, 3, kDeviceGood);
    CMOStatus status;
    EXPECT_EQ(controller.FindPhysicalDevice(0, 3, 0, status), device);
    // An address in range with no device at it is an ordinary outcome: null with the status still
    // OK. Null alone therefore doesn't tell a caller that something failed.
    EXPECT_EQ(controller.FindPhysicalDevice(0, 3, 7, status), nullptr);
    EXPECT_TRUE(status.IsOk());

    // Both the channel and the target are out of range here, and the text shows that the channel
    // is checked first.
    EXPECT_EQ(controller.FindPhysicalDevice(5, 40, 0, status), nullptr);
    EXPECT_EQ(ErrorText(status), "Channel specified is not valid");
    CMOStatus target;
    EXPECT_EQ(controller.FindPhysicalDevice(1, 30, 0, target), nullptr);
    EXPECT_EQ(ErrorText(target), "Target specified is not valid");
}

TEST_F(ControllerTest, DeviceFilters) {
    FakeDevice* free0 = AddDevice(0, 0, kDeviceAvailable);
    FakeDevice* spare1 = AddDevice(1, 1, kDeviceSpare);
    FakeDevice* member0 = AddDevice(0, 2, kDeviceGood);
    FakeDevice* free1 = AddDevice(1, 3, kDeviceAvailable);
    // Its own state says available, yet membership of a pending group takes it out of the
    // available list and puts it among the drive group devices. The digit in each name is the
    // device's channel.
    FakeDevice* pending1 = AddDevice(1, 4, kDeviceAvailable);
    AddGroup({member0});
    AddPendingGroup({pending1}, 0);

    CMOStatus status;
    EXPECT_EQ(controller.GetAvailablePhysicalDevices(status), (PhyDeviceList{free0, free1}));
    EXPECT_EQ(controller.GetAvailablePhysicalDevicesOnChannel(1, status), PhyDeviceList{free1});
    EXPECT_EQ(controller.GetDriveGroupDevices(status), (PhyDeviceList{member0, pending1}));
    EXPECT_EQ(controller.GetDriveGroupDevicesOnChannel(0, status), PhyDeviceList{member0});
    EXPECT_EQ(controller.GetHotSpareDevices(status), PhyDeviceList{spare1});
    EXPECT_EQ(controller.GetHotSpareDevicesOnChannel(0, status), PhyDeviceList{});
    EXPECT_TRUE(status.IsOk());

    struct Case {
        std::function<PhyDeviceList(CMOStatus&)> ask;
        const char* text;
    };
    const Case cases[] = {
        {[&](CMOStatus& s) { return controller.GetAvailablePhysicalDevicesOnChannel(4, s); },
         "Invalid channel specified"},
        {[&](CMOStatus& s) { return controller.GetDriveGroupDevicesOnChannel(2, s); },
         "Channel specified is not valid"},
        {[&](CMOStatus& s) { return controller.GetHotSpareDevicesOnChannel(9, s); },
         "Channel specified is not valid"},
    };
    for (const Case& c : cases) {
        CMOStatus bad;
        EXPECT_TRUE(c.ask(bad).empty());
        EXPECT_EQ(ErrorText(bad), c.text);
    }
}

// The filter returns what it gathered before the failure: the first device is kept, and the third,
// though available, is left out. A caller has to look at the status before taking the list as
// complete.
TEST_F(ControllerTest, AFilterStopsAtTheFirstDeviceThatCannotAnswer) {
    FakeDevice* first = AddDevice(0, 0, kDeviceAvailable);
    AddDevice(0, 1, kDeviceAvailable)->SetValid(false);
    AddDevice(0, 2, kDeviceAvailable);
    CMOStatus status;
    EXPECT_EQ(controller.GetAvailablePhysicalDevices(status), PhyDeviceList{first});
    EXPECT_EQ(ErrorText(status), "Physical Device Object is no longer valid");
}

TEST_F(ControllerTest, FindVirtualDiskByNumber) {
    AddDisk({}, kDiskGood);
    FakeDisk* second = AddDisk({}, kDiskGood);
    CMOStatus status;
    EXPECT_EQ(controller.FindVirtualDisk(second->fields_.number, status), second);
    EXPECT_EQ(controller.FindVirtualDisk(9, status), nullptr);
    EXPECT_TRUE(status.IsOk());
}

TEST_F(ControllerTest, EventFlagIsTakenOnce) {
    // Two events are waiting, but one call clears the whole count rather than taking one off, so
    // the second call answers false.
    controller.pendingEventCount_ = 2;
    CMOStatus status;
    EXPECT_TRUE(controller.TestAndClearEventFlag(status));
    EXPECT_FALSE(controller.TestAndClearEventFlag(status));
}

TEST_F(ControllerTest, OperationsOnlyASubclassImplements) {
    // The expectations sit inside run so that each entry can be executed twice, once with a good
    // status and once with a failed one; the answer has to be the same both times.
    struct Case {
        const char* what;
        std::function<void(CMOStatus&)> run;
    };
    const Case cases[] = {
        {"GetFreeLogicalArrayCount",
         [&](CMOStatus& s) { EXPECT_EQ(controller.GetFreeLogicalArrayCount(s), 0u); }},
        {"IsPendingConfigurationValid",
         [&](CMOStatus& s) { EXPECT_FALSE(controller.IsPendingConfigurationValid(s)); }},
        {"CreateVirtualDisk",
         [&](CMOStatus& s) {
             EXPECT_EQ(controller.CreateVirtualDisk({}, kRaid1, 1, 65536, s, 1, 0, 0, 0), 8u);
         }},
        {"DeleteVirtualDisk", [&](CMOStatus& s) { controller.DeleteVirtualDisk(nullptr, s); }},
        {"AddPendingVirtualDisk",
         [&](CMOStatus& s) {
             const VirtualDiskRequest r =
                 controller.AddPendingVirtualDisk({}, kRaid1, 1, 65536, s, 1, 0, 0, 0);
             EXPECT_EQ(r.level, 0u);
             EXPECT_EQ(r.valid, 0u);
             EXPECT_TRUE(r.devices.empty());
         }},
        {"GetPendingVirtualDisks",
         [&](CMOStatus& s) { EXPECT_TRUE(controller.GetPendingVirtualDisks(s, 0).empty()); }},
        {"DeletePendingVirtualDisk",
         [&](CMOStatus& s) { EXPECT_FALSE(controller.DeletePendingVirtualDisk(1, s)); }},
        {"ClearPendingConfiguration",
         [&](CMOStatus& s) { controller.ClearPendingConfiguration(s); }},
        {"CommitPendingConfiguration",
         [&](CMOStatus& s) { EXPECT_TRUE(controller.CommitPendingConfiguration(s).empty()); }},
        {"LockConfiguration",
         [&](CMOStatus& s) { EXPECT_EQ(controller.LockConfiguration(s), 0u); }},
        {"UnlockConfiguration", [&](CMOStatus& s) { controller.UnlockConfiguration(s); }},
        {"IsAgentShuttingDown",
         [&](CMOStatus& s) { EXPECT_FALSE(controller.IsAgentShuttingDown(s)); }},
        {"GetNextAgentMessage",
         [&](CMOStatus& s) {
             std::string text = "kept";
             EXPECT_FALSE(controller.GetNextAgentMessage(text, s));
             EXPECT_EQ(text, "kept");
         }},
    };
    for (const Case& c : cases) {
        CMOStatus status;
        c.run(status);
        EXPECT_EQ(status.GetCategory(), MOCategory::kManagedObject) << c.what;
        EXPECT_EQ(ErrorText(status), "Function not supported by this class") << c.what;

        CMOStatus spoilt;
        Spoil(spoilt);
        c.run(spoilt);
        EXPECT_EQ(ErrorText(spoilt), "earlier") << c.what;
    }
    // The qualified names call the base class versions directly, bypassing any override in the
    // fixture's controller.
    EXPECT_EQ(controller.CMOController::GetAccessLevel(), 0u);
    EXPECT_FALSE(controller.CMOController::IsLockHeld());
}

// The lock counts its holds, TryLock included: three acquisitions need three releases. After two,
// one hold is left and another thread is still kept out. The probe has to run on another thread,
// because the owner would simply get the lock again.
TEST_F(ControllerTest, ControllerLockIsRecursive) {
    EXPECT_TRUE(controller.Lock());
    EXPECT_TRUE(controller.Lock());
    EXPECT_TRUE(controller.TryLock());
    EXPECT_TRUE(controller.Unlock());
    EXPECT_TRUE(controller.Unlock());
    EXPECT_FALSE(OtherThreadCanLock(controller));
    EXPECT_TRUE(controller.Unlock());
    EXPECT_TRUE(OtherThreadCanLock(controller));
    {
        ControllerLockGuard guard(controller);
        EXPECT_FALSE(OtherThreadCanLock(controller));
    }
    EXPECT_TRUE(OtherThreadCanLock(controller));
}

// CastTo gives the object itself when the type fits and null otherwise, so a plain controller
// doesn't pass as a client controller.
TEST_F(ControllerTest, CastToAnswersForItsOwnFamilyOnly) {
    EXPECT_EQ(controller.CastTo(MOTypeId::kObject), &controller);
    EXPECT_EQ(controller.CastTo(MOTypeId::kController), &controller);
    EXPECT_EQ(controller.CastTo(MOTypeId::kClientController), nullptr);
    EXPECT_EQ(controller.GetTypeId(), 1u);
    FakeDevice* device = AddDevice(0, 0, kDeviceGood);
    EXPECT_EQ(device->CastTo(MOTypeId::kPhyDevice), device);
    EXPECT_EQ(device->CastTo(MOTypeId::kController), nullptr);
    EXPECT_EQ(device->GetFamilyId(), 14u);
}

}  // namespace
