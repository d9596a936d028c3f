// Physical device queries and operations of the controller against the simulated board: states,
// identity, the amber LED, state changes, hot spares and making a device available.
#include <gtest/gtest.h>

#include "platform/board/BoardControl.h"
#include "tests/hardware/ControllerBoard.h"

namespace {

using hw::DeviceAddress;

// Checks that device queries answer from what the controller has read and that operations send the
// right commands to the board. The spy between the two keeps the commands in `seen`, can refuse
// one through `before` and rewrite a reply through `after`. Tests clear `seen` ahead of a step
// whose commands they count, and a hook stays in force until it is replaced or reset. Tests that
// need a different board attach one and bring the controller up again.
class DevicesTest : public ControllerBoardTest {
  protected:
    // The model has to be attached first, because the bring-up reads its devices from it.
    void SetUp() override {
        Attach(ModelOf(ArraysBoardConfig()));
        BringUpGood();
    }

    // Gives 0 for an address that is not in the map.
    uint32_t TidOf(const DeviceAddress& a) const {
        for (const DeviceMapEntry& e : hardware_->GetDeviceMap()) {
            if (DeviceAddress{e.channel, e.target, e.lun} == a) {
                return e.tid;
            }
        }
        return 0;
    }

    // Counts the mode selects of page 0x2A since `seen` was last cleared, repeats by the transport
    // included.
    size_t StatusPageWrites() const {
        return Seen([](const SeenCommand& c) { return c.IsModeSelect(0x2A); });
    }
};

TEST_F(DevicesTest, StatusAnswersFromTheMap) {
    // The statuses are set before the model is moved into Attach, so the bring-up already reads
    // them.
    BoardModel model = ModelOf(ArraysBoardConfig());
    model.pages.disks[0x30].status = 0x14;  // 1:2
    model.pages.disks[0x32].status = 0x23;  // 1:3
    Attach(std::move(model));
    BringUpGood();
    std::string error;
    // 3:2 is taken away after the bring-up, so it is a device once known and now gone, unlike 3:9,
    // which the controller never saw.
    ASSERT_TRUE(board_->SetDevicePresent(3, 2, 0, false, error)) << error;
    CMOStatus status;
    hardware_->RefreshDeviceStates(status, 1, 0);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    struct Case {
        DeviceAddress address;
        uint32_t answer;
    } cases[] = {{{3, 9, 0}, 1},    {{3, 2, 0}, 1}, {{2, 5, 0}, 0xFF},
                 {{1, 2, 0}, 0x14}, {{1, 3, 0}, 3}, {{0, 0, 0}, 0}};
    // Both the unknown and the removed address answer 1, and 2:5, which is not a disk, answers
    // 0xFF. Of the two altered disks, 0x14 comes back whole while 0x23 comes back as 3.
    for (const Case& c : cases) {
        EXPECT_EQ(hardware_->GetDeviceStatus(c.address), c.answer)
            << int{c.address.channel} << ":" << int{c.address.target};
    }
}

TEST_F(DevicesTest, IdentityAndCapacityComeFromTheDeviceRecord) {
    CControllerHardware& hw = *hardware_;
    const DeviceAddress d0{0, 0, 0};
    EXPECT_EQ(hw.GetDeviceType(d0), 0u);
    // Vendor and product keep the padding of their fixed INQUIRY fields, 8 and 16 characters; the
    // serial number comes without any.
    EXPECT_EQ(hw.GetDeviceVendor(d0), "HALVEX  ");
    EXPECT_EQ(hw.GetDeviceProduct(d0), "HD-9100         ");
    EXPECT_EQ(hw.GetDeviceRevision(d0), "0001");
    EXPECT_EQ(hw.GetDeviceSerialNumber(d0), "D0");
    EXPECT_EQ(hw.GetDeviceBlockSize(d0), 512u);
    EXPECT_EQ(hw.GetDeviceCapacity(d0), 2000912u - 16);  // the last block address less 16
    // The same figure as the capacity above: 2000912 - 16 = 2000896.
    EXPECT_EQ(hw.GetDeviceConfigurableCapacity(d0), 2000896u);
    EXPECT_EQ(hw.GetDeviceTransferValue(d0), 40000u * 1000);
    EXPECT_EQ(hw.GetDeviceType({2, 5, 0}), 1u);
    EXPECT_EQ(hw.GetDeviceCapacity({2, 5, 0}), 0u);
    // An address without a record gives empty strings, 0 and false. These calls take no status, so
    // the value is the only sign.
    const DeviceAddress none{3, 9, 0};
    EXPECT_EQ(hw.GetDeviceVendor(none), "");
    EXPECT_EQ(hw.GetDeviceCapacity(none), 0u);
    EXPECT_FALSE(hw.SupportsWide16(none));
    EXPECT_FALSE(hw.IsDevicePresent(none));
    EXPECT_FALSE(hw.IsDeviceAvailable(none));
}

TEST_F(DevicesTest, TheAmberLedIsFlashedAndRestored) {
    CControllerHardware& hw = *hardware_;
    const DeviceAddress d{1, 2, 0};
    const uint32_t tid = TidOf(d);
    CMOStatus status;
    // Starts at a value the call does not answer with, so the 0 checked below must have been
    // written by it.
    uint8_t led = 9;
    EXPECT_EQ(hw.FlashAmberLed(d, led, status), 1);
    EXPECT_EQ(led, 0);
    ASSERT_FALSE(spy_->seen.empty());
    EXPECT_TRUE(spy_->seen.back().IsVendor(0x25));
    EXPECT_EQ(spy_->seen.back().tid, tid);

    // A board that drives the LED itself answers 2.
    spy_->after = [](const SeenCommand& c, uint8_t* data, uint32_t, uint8_t*) {
        if (c.IsVendor(0x25)) {
            data[0] = 2;
        }
    };
    EXPECT_EQ(hw.FlashAmberLed(d, led, status), 1);
    // The first byte of the reply is handed on in `led`, while the return value stays 1 for
    // success.
    EXPECT_EQ(led, 2);
    spy_->after = nullptr;

    // State 0 is restored with action 8 and state 1 with action 7, each as a single command with 0
    // in byte 3.
    struct Case {
        uint8_t state;
        uint8_t action;
        uint8_t parameter;
    } cases[] = {{0, 8, 0}, {1, 7, 0}};
    for (const Case& c : cases) {
        spy_->seen.clear();
        EXPECT_EQ(hw.RestoreLed(d, c.state, status), 1);
        ASSERT_EQ(spy_->seen.size(), 1u);
        EXPECT_TRUE(spy_->seen[0].IsVendor(c.action));
        EXPECT_EQ(spy_->seen[0].cdb[3], c.parameter);
    }
    spy_->seen.clear();
    // Sends the same action 7 as restoring state 1 does; 0x80 in byte 3 is what sets the two
    // apart.
    EXPECT_EQ(hw.FlashAmberLedDirect(d, status), 1);
    ASSERT_EQ(spy_->seen.size(), 1u);
    EXPECT_TRUE(spy_->seen[0].IsVendor(7));
    EXPECT_EQ(spy_->seen[0].cdb[3], 0x80);
    EXPECT_TRUE(status.IsOk());

    spy_->seen.clear();
    // State 2 has no restore command. The call returns 0 and sets its error before anything is
    // sent.
    EXPECT_EQ(hw.RestoreLed(d, 2, status), 0);
    EXPECT_EQ(Text(status), "Unsupported led state specified");
    EXPECT_TRUE(spy_->seen.empty());

    spy_->before = [](const SeenCommand& c) {
        return c.Opcode() == 0x0E ? SpyAction::Refuse : SpyAction::Pass;
    };
    // `status` now holds the error of the unsupported state, so each of the following calls gets a
    // fresh one.
    CMOStatus refused;
    EXPECT_EQ(hw.FlashAmberLed(d, led, refused), 0);
    EXPECT_EQ(led, 0xFF);  // nothing stale
    EXPECT_EQ(Text(refused), "Request to flash the Amber LED on the specified device failed");
    CMOStatus restore;
    hw.RestoreLed(d, 0, restore);
    EXPECT_EQ(Text(restore),
              "Request to restore the original state of the Amber LED on the specified device has "
              "failed");
    // The refusal is still in force, yet the error is that of a missing device, not of a failed
    // request.
    CMOStatus absent;
    hw.FlashAmberLed({3, 9, 0}, led, absent);
    EXPECT_EQ(Text(absent), "Device doesn't exist or has been removed");
}

TEST_F(DevicesTest, StateChangesWriteTheStatusTable) {
    CControllerHardware& hw = *hardware_;
    const DeviceAddress d{0, 1, 0};
    // These states are turned down before the board is asked; the count of 0 after the loop shows
    // it.
    for (uint8_t state : {1, 5}) {
        CMOStatus status;
        hw.ChangeDeviceState(d, state, status);
        EXPECT_EQ(Text(status), "Illegal State requested");
    }
    EXPECT_EQ(StatusPageWrites(), 0u);

    spy_->before = [](const SeenCommand& c) {
        return c.IsModeSelect(0x2A) ? SpyAction::Refuse : SpyAction::Pass;
    };
    // Each refused write is one attempt, however often the transport repeats it.
    struct Case {
        // Only state 3 gets a second attempt; 0 and 4 fail after the first.
        uint8_t state;
        size_t attempts;
    } cases[] = {{0, 1}, {3, 2}, {4, 1}};
    size_t perAttempt = 0;
    for (const Case& c : cases) {
        spy_->seen.clear();
        slept_.clear();
        CMOStatus status;
        hw.ChangeDeviceState(d, c.state, status);
        EXPECT_EQ(Text(status), "Request to change the state of the device has failed");
        // The first case has a single attempt, so its count tells how many writes the transport
        // makes for one. State 3 must then show twice that number. Keep a single-attempt case at
        // the head of the table.
        perAttempt = perAttempt == 0 ? StatusPageWrites() : perAttempt;
        EXPECT_EQ(StatusPageWrites(), c.attempts * perAttempt) << int{c.state};
        // One pause of a second lies between two attempts and none follows the last: no pause for
        // one attempt, one for two.
        EXPECT_EQ(slept_,
                  std::vector<std::chrono::milliseconds>(c.attempts - 1, std::chrono::seconds(1)));
    }

    spy_->before = nullptr;
    spy_->seen.clear();
    CMOStatus status;
    // The board accepts the first write this time, so state 3 needs no second attempt.
    hw.ChangeDeviceState(d, 3, status);
    EXPECT_TRUE(status.IsOk()) << Text(status);
    ASSERT_EQ(StatusPageWrites(), 1u);
    for (const SeenCommand& c : spy_->seen) {
        if (c.IsModeSelect(0x2A)) {
            const std::vector<uint8_t> page = c.Page();
            size_t changed = 0;
            // Entries of 4 bytes follow a 6-byte start. The bound skips an incomplete entry at the
            // end.
            for (size_t at = 6; at + 4 <= page.size(); at += 4) {
                changed += page[at + 2] & 0x80 ? 1 : 0;
                if (page[at] == 0x00 && page[at + 1] == 1) {
                    // 0x80 marks the entry as changed and the low bits carry the new state 3.
                    EXPECT_EQ(page[at + 2], 0x83);
                }
            }
            // Just one entry is marked, so the write leaves the other devices in the table as they
            // are.
            EXPECT_EQ(changed, 1u);
        }
    }
    EXPECT_EQ(board_->Model().pages.disks.at(0x22).status, 3);
    // The controller's own answer is up to date without a refresh by the caller.
    EXPECT_EQ(hw.GetDeviceStatus(d), 3u);
}

TEST_F(DevicesTest, HotSparesAreMadeAndGivenBack) {
    CControllerHardware& hw = *hardware_;
    // Three different reasons to refuse: a spare already, a disk in use, and no device at that
    // address.
    struct Refusal {
        DeviceAddress address;
        const char* text;
    } refusals[] = {
        {{0, 3, 0}, "Device is already a hot spare"},
        {{0, 1, 0}, "Device is not available.  Therefore, it can't be made into a hotspare"},
        {{3, 9, 0}, "Device doesn't exist or has been removed"},
    };
    for (const Refusal& r : refusals) {
        CMOStatus status;
        hw.MakeHotSpare(r.address, status);
        EXPECT_EQ(Text(status), r.text);
    }

    const DeviceAddress d{1, 2, 0};
    CMOStatus status;
    hw.MakeHotSpare(d, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    EXPECT_EQ(Seen([](const SeenCommand& c) {
                  return c.IsModeSelect(0x30) && c.Page().size() > 3 && c.Page()[3] == 0xFE;
              }),
              1u);
    hw.RefreshDeviceStates(status, 0, 0);
    // The spare at 0:3 that the board came with, then the new one, which is why index 1 is read
    // below.
    ASSERT_EQ(hw.GetHotSpares().size(), 2u);
    EXPECT_TRUE(hw.IsHotSpare(d));
    EXPECT_EQ(hw.GetDeviceMapState(d), kMapStateHotSpare);
    const hw::ArrayRecord spare = hw.GetHotSpares()[1];
    EXPECT_NE(spare.tag, 0u);
    EXPECT_EQ((DeviceAddress{spare.channel, spare.target, spare.lun}), d);
    hw.MakeHotSpare(d, status);
    EXPECT_EQ(Text(status), "Device is already a hot spare");

    // `status` carries the "already a hot spare" error from the call above, so giving the disk
    // back needs its own.
    CMOStatus available;
    hw.MakeAvailable(d, available);
    ASSERT_TRUE(available.IsOk()) << Text(available);
    hw.RefreshDeviceStates(available, 0, 0);
    EXPECT_EQ(hw.GetDeviceMapState(d), kMapStateFree);
    EXPECT_EQ(hw.GetHotSpares().size(), 1u);

    // 1:2 counts as available here only because it was given back just before.
    struct Case {
        DeviceAddress address;
        const char* text;
    } cases[] = {
        {{1, 2, 0}, "Device is already available"},
        {{0, 1, 0}, "Device is not in state that can be made available"},
        {{3, 9, 0}, "Device doesn't exist or has been removed"},
    };
    for (const Case& c : cases) {
        CMOStatus s;
        hw.MakeAvailable(c.address, s);
        EXPECT_EQ(Text(s), c.text);
    }
}

TEST_F(DevicesTest, ADeviceBusyOnceIsReadASecondLaterAndOneBusyForEverIsDropped) {
    struct Case {
        const char* fault;
        size_t devices;
        size_t pauses;
        size_t logLines;
    } cases[] = {
        // A capacity read is tried again after a start, so two unit attentions make one busy
        // pass.
        {"inject unit-attention,device=0:2:0,opcode=0x25,count=2", 10, 1, 0},
        {"inject unit-attention,device=0:2:0,opcode=0x25,count=always", 9,
         static_cast<size_t>(hw::kMaxBusyPasses), 1},
    };
    for (const Case& c : cases) {
        // A new board for each case, so that the fault of the previous one is gone.
        Attach(ModelOf(ArraysBoardConfig()));
        ASSERT_EQ(ExecuteBoardCommand(*board_, c.fault), "ok\n");
        // Cleared after the attach and before the bring-up, so only pauses and lines of this
        // bring-up are counted.
        slept_.clear();
        log_.clear();
        BringUpGood();
        EXPECT_EQ(hardware_->GetPhysicalDevices().size(), c.devices) << c.fault;
        EXPECT_EQ(slept_.size(), c.pauses) << c.fault;
        EXPECT_EQ(log_.size(), c.logLines) << c.fault;
        // The total alone would not tell which device is left out. 0:2 must be there once among 10
        // and not at all among 9.
        size_t seen = 0;
        for (const hw::PhysicalDeviceRecord& r : hardware_->GetPhysicalDevices()) {
            seen += r.channel == 0 && r.target == 2 ? 1 : 0;
        }
        EXPECT_EQ(seen, c.devices == 10 ? 1u : 0u) << c.fault;
    }
    // `log_` is emptied at the start of a case, so it still holds the line of the second one.
    EXPECT_EQ(log_.at(0),
              "Device (0,2,0) was still busy after 30 further attempts and is left out of the "
              "physical devices");
}

}  // namespace
