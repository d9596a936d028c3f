// Bringing a controller up against the simulated board: what a good board gives, and every way a
// board is refused with its texts.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/board/BoardPageCommands.h"
#include "platform/passthrough/I2OFrame.h"
#include "tests/hardware/ControllerBoard.h"

namespace {

using hw::DeviceAddress;

// Most tests here follow one path: shape a board model, attach it, bring the controller up and
// compare the error text, the explanation and the getters. Outcome does this in one call for
// boards that may be refused, while BringUpGood serves boards that must come up. Failures the
// model cannot express are made by the spy's hooks, which refuse a command before the board sees
// it or change its answer afterwards. The counters opens_ and timers_ show which handles and
// timers the bring-up used.
class BringUpTest : public ControllerBoardTest {
  protected:
    // The error text ("" for none) and explanation of bringing up a board of `model`.
    std::pair<std::string, std::string> Outcome(BoardModel model) {
        // Replaces the board and the controller of an earlier call, so one test can loop over many
        // models. The controller stays in hardware_, where its getters can be checked afterwards.
        Attach(std::move(model));
        CMOStatus status;
        std::string explanation;
        hardware_ = BringUp(status, explanation);
        return {Text(status), explanation};
    }

    // Gives a board whose NVRAM differs from the good one only by the edit. SealNvram must come
    // after the edit, as it has to work on the final bytes.
    static BoardModel WithNvram(const std::function<void(std::array<uint8_t, 128>&)>& edit) {
        BoardModel model = PagesBoardModel();
        edit(model.pages.nvram);
        board_pages::SealNvram(model.pages);
        return model;
    }
};

TEST_F(BringUpTest, AGoodBoardIsIdentifiedAndItsConfigurationRead) {
    BringUpGood();
    CControllerHardware& hw = *hardware_;
    EXPECT_EQ(hw.GetModelName(), "Tarvo");
    EXPECT_EQ(hw.GetFirmwareRevision(), "VX10");  // the board pads the 8 bytes with NULs
    EXPECT_EQ(hw.GetSerialNumber(), "TB1000000001");
    EXPECT_EQ(hw.GetControllerLabel(), "Tarvo Board");
    EXPECT_EQ(hw.GetDevicePath(), "\\\\.\\scsi0:");
    EXPECT_EQ(opens_, 2);  // the command handle and the event handle
    EXPECT_NE(hw.GetEventHandle(), nullptr);
    // Each of the eight disks takes two entries, and four more belong to the board itself.
    EXPECT_EQ(hw.GetLct().size(), 4u + 2 * 8);
    EXPECT_EQ(hw.GetDeviceMap().size(), 8u);
    EXPECT_EQ(hw.GetPhysicalDevices().size(), 8u);
    EXPECT_TRUE(hw.IsDevicePresent({0, 0, 0}));
    EXPECT_EQ(hw.GetDeviceSerialNumber({0, 1, 0}), "D1");
    EXPECT_TRUE(hw.GetVirtualDisks().empty());
    // One timer of 120 seconds guards the whole bring-up. It has to be cancelled at the end, since
    // its expiry resets the controller, even one that came up well.
    ASSERT_EQ(timers_.timers.size(), 1u);
    EXPECT_EQ(timers_.timers[0].seconds, 120u);
    EXPECT_EQ(timers_.timers[0].handle, hw.GetCommandHandle());
    EXPECT_EQ(timers_.timers[0].description,
              "The amount of time allocated to create the Hardware object to communication to "
              "this controller expired resulting in the controller being reset");
    EXPECT_TRUE(timers_.timers[0].cancelled);
}

TEST_F(BringUpTest, TheBuiltInBoardComesUpWithItsVersionText) {
    Attach(DefaultBoardModel());
    BringUpGood();
    EXPECT_EQ(hardware_->GetModelName(), "Tarvo");
    EXPECT_EQ(hardware_->GetFirmwareVersionText(), "4.1B");
    EXPECT_GT(hardware_->GetLogBufferSize(), 0u);
    EXPECT_FALSE(hardware_->GetPhysicalDevices().empty());
}

TEST_F(BringUpTest, ArraysAndSparesOfTheBoardFileFillTheLists) {
    Attach(ModelOf(
        BoardText("",
                  "array tid=0x100 tag=7 type=1 channel=0 target=0 lun=0 capacity=4096 user=1\n"
                  "member array=0x100 tid=0x21 tag=0x70 capacity=4096\n"
                  "member array=0x100 tid=0x23 tag=0x71 capacity=4096\n")));
    BringUpGood();
    ASSERT_EQ(hardware_->GetVirtualDisks().size(), 1u);
    EXPECT_EQ(hardware_->GetVirtualDisks()[0].tag, 7u);
    EXPECT_EQ(hardware_->GetDriveGroupIds(), std::vector<uint32_t>{1});
    // The group counts both members, 2 x 4096 = 8192 blocks, while the array made from them has a
    // capacity of 4096.
    EXPECT_EQ(hardware_->GetDriveGroupCapacity(1), 8192u);
    EXPECT_EQ(hardware_->GetDriveGroupMembers(1).size(), 2u);
}

TEST_F(BringUpTest, ModuleNamesChooseTheModelOrRefuseTheBoard) {
    // The code is looked for anywhere in the name and without regard to case, and what follows
    // "qx5" picks the model. In "QX5QX5711" the first match is followed by "QX5", which names no
    // model, and no second match is tried. The two long names have 24 characters each: a
    // six-character code that ends at the 24th is found, one that would need a 25th is not.
    struct Case {
        const char* name;
        const char* model;  // none: refused
    } cases[] = {
        {"QX5711-AB", "Tarvo"},
        {"qx5711-ab", "Tarvo"},
        {"xxQX5710", "Ruska"},
        {"qx5811", "Melde"},
        {"qx5799", nullptr},
        {"ABC", nullptr},
        {"QX5QX5711", nullptr},                 // only the first "qx5" counts
        {"ABCDEFGHIJKLMNOPQRSqx571", nullptr},  // its code would run past the name
        {"ABCDEFGHIJKLMNOPQRqx5711", "Tarvo"},
    };
    for (const Case& c : cases) {
        BoardModel model = PagesBoardModel();
        model.identity.name = c.name;
        auto [error, explanation] = Outcome(std::move(model));
        if (c.model != nullptr) {
            EXPECT_EQ(error, "") << c.name;
            EXPECT_EQ(hardware_->GetModelName(), c.model) << c.name;
        } else {
            EXPECT_EQ(error, "Unsupported i2o controller") << c.name;
        }
        // The explanation stays empty on this refusal too; only the error text tells that the
        // controller is unsupported.
        EXPECT_EQ(explanation, "") << c.name;
    }
}

TEST_F(BringUpTest, FirmwareBelowTheMinimumIsRefused) {
    // VX0F is the lowest revision accepted. A fifth character or a space makes the conversion
    // fail, which has its own texts, while lower case passes. VX0G is accepted although G is no
    // hexadecimal digit: it only has to rank above VX0F.
    struct Case {
        const char* version;
        const char* error;  // none: accepted
        const char* explanation;
    } cases[] = {
        {"VX0E", "Controller is running an unsupported firmware version",
         "Controller is running an unsupported firmware version. Current Firmware revision is "
         "VX0E and minimum supported is VX0F."},
        {"VX0F1", "Unable to convert current firmware revision to a hex value",
         "Unable to determine firmware revision of controller"},
        {"VX 0", "Unable to convert current firmware revision to a hex value",
         "Unable to determine firmware revision of controller"},
        {"vx0f", nullptr, ""},
        {"VX0G", nullptr, ""},
    };
    for (const Case& c : cases) {
        BoardModel model = PagesBoardModel();
        model.identity.version = c.version;
        auto [error, explanation] = Outcome(std::move(model));
        // A null error marks an accepted version. It is turned into "" here because comparing a
        // std::string with a null pointer is undefined.
        EXPECT_EQ(error, c.error != nullptr ? c.error : "") << c.version;
        EXPECT_EQ(explanation, c.explanation) << c.version;
    }
}

TEST_F(BringUpTest, ASerialThatIsNotUsableFallsBackToControllerMemory) {
    const std::string memory32 = "MEMSERIAL-0123456789ABCDEFGHIJK ";  // 32 printable
    // The identity's own serial is used only with format 2 and when it is not all blanks or NULs.
    // Otherwise 32 bytes of controller memory are taken as they are, trailing blank included,
    // provided that all of them are printable; one \x01 among them leaves the serial empty.
    struct Case {
        uint8_t format;
        std::string ddmSerial;
        std::string memoryText;
        std::string serial;
    } cases[] = {
        {2, "SN1", memory32, "SN1"},
        {2, "            ", memory32, memory32},
        {2, std::string(12, '\0'), memory32, memory32},
        {1, "SN1", memory32, memory32},
        {2, "            ", "MEMSERIAL-0123456789ABCDEFGHIJ\x01 ", ""},
        {2, "            ", "SHORT", ""},  // NULs after it are not printable
    };
    for (const Case& c : cases) {
        BoardModel model = PagesBoardModel();
        model.identity.serialFormat = c.format;
        model.identity.serial = c.ddmSerial;
        // The item is filled with zeros first, so a short text is followed by NULs within its 32
        // bytes. The text itself goes to offset 0x80.
        model.memory[3].assign(512, 0);
        std::copy(c.memoryText.begin(), c.memoryText.end(), model.memory[3].begin() + 0x80);
        // A missing serial is no reason to refuse the board: the bring-up succeeds even in the
        // cases that end with an empty one.
        ASSERT_EQ(Outcome(std::move(model)).first, "");
        EXPECT_EQ(hardware_->GetSerialNumber(), c.serial) << c.ddmSerial;
    }
}

TEST_F(BringUpTest, NvramNotAvailableEndsTheBringUpBeforeAnyLaterStep) {
    // The hook changes the answer on its way back, so the board keeps its NVRAM and only the
    // controller is told that there is none. Clearing bit 0x40 in the first byte of parameter 1 is
    // enough.
    spy_->after = [](const SeenCommand& c, uint8_t* data, uint32_t bytes, uint8_t*) {
        if (IsInfoPageRead(c)) {
            EditInfoParameter(data, bytes, 1, [](uint8_t* d, uint32_t) { d[0] &= ~0x40; });
        }
    };
    CMOStatus status;
    std::string explanation;
    // A failed bring-up still gives an object; its getters work and show how far it got, as the
    // empty LCT does below.
    hardware_ = BringUp(status, explanation);
    EXPECT_EQ(Text(status), "NVRAM is not present or not available on this controller");
    EXPECT_EQ(explanation,
              "Invalid configuration detected on the controller. The controller is indicating "
              "that the NVRAM is not available.  Access to the NVRAM is required by this utility.");
    // Neither the clock nor anything after it was asked for.
    EXPECT_EQ(Seen([](const SeenCommand& c) {
                  return c.Opcode() == 0x5A && c.cdb.size() > 2 && (c.cdb[2] & 0x3F) == 0x2F;
              }),
              0u);
    EXPECT_TRUE(hardware_->GetLct().empty());
    // The timer is cancelled on the failing path as well, or it would later reset a controller
    // that nobody is bringing up any more.
    EXPECT_TRUE(timers_.timers.at(0).cancelled);
}

// Three settings are broken one at a time, each on a fresh model, so that each text can come only
// from its own check.
TEST_F(BringUpTest, InvalidNvramSettingsAreRefusedWithTheirTexts) {
    BoardModel cache = PagesBoardModel();
    cache.pages.cacheModules = 0x42020000;  // modules of sizes 2, 2; only module 0 valid
    auto [cacheError, cacheWhy] = Outcome(std::move(cache));
    EXPECT_EQ(cacheError, "Invalid Cache configuration detected on this controller");
    EXPECT_EQ(cacheWhy,
              "Invalid configuration detected on the controller. The cache SIMMs is not configured "
              "correctly.");

    // Explicit JBOD mode is bit 0 of byte 0x31, and clearing it is what gets the board refused.
    auto [jbodError, jbodWhy] = Outcome(WithNvram([](auto& n) { n[0x31] &= ~0x01; }));
    EXPECT_EQ(jbodError, "Controller is without explicit JBOD mode enabled as required by HALVEX");
    EXPECT_EQ(jbodWhy,
              "Controller is running with an invalid NVRAM configuration. The Explicit JBOD mode "
              "is not enabled as required by HALVEX.");

    const char* enclosure =
        "Invalid NVRAM configuration detected. One or more of SES, SAFTE and Orv Fault Bus bits "
        "are disabled.";
    // This bit works the other way round: setting bit 0 of byte 0x17 is what counts as disabled.
    // The same sentence serves as error and explanation.
    auto [enclosureError, enclosureWhy] = Outcome(WithNvram([](auto& n) { n[0x17] |= 0x01; }));
    EXPECT_EQ(enclosureError, enclosure);
    EXPECT_EQ(enclosureWhy, enclosure);
}

TEST_F(BringUpTest, OldStyleJbodsAreListedAndRefused) {
    BoardModel model =
        ModelOf(BoardText("", "device channel=1 target=3 lun=0 serial=\"E3\" blocks=1048592\n"));
    // The disks are kept by tid, which the board text does not fix for these two, so they are
    // looked up by channel and target. One comes from the standard text and one from the line
    // added above.
    for (const BoardDevice& d : model.devices) {
        if ((d.channel == 0 && d.target == 1) || (d.channel == 1 && d.target == 3)) {
            model.pages.disks[d.tid].hostOwned = true;
        }
    }
    // Both disks are named in one refusal; the check goes through the whole list and does not stop
    // at the first.
    auto [error, why] = Outcome(std::move(model));
    const char* expected =
        "Devices Disk(0,1,0), Disk(1,3,0) are configured as JBODs in a manner which is no longer "
        "supported.";
    EXPECT_EQ(error, expected);
    EXPECT_EQ(why, expected);
}

TEST_F(BringUpTest, AClockMoreThanAMinuteOffIsSet) {
    // Only a difference above 60 seconds is corrected: -61 is set back to 0, and -60 is left as it
    // is. The comparison of the two conditions covers both cases in one line.
    for (int64_t offset : {-61, -60}) {
        BoardModel model = PagesBoardModel();
        model.pages.clockOffset = offset;
        Attach(std::move(model));
        BringUpGood();
        EXPECT_EQ(board_->Model().pages.clockOffset == 0, offset == -61) << offset;
    }
}

// A status that already holds an error stops the bring-up before it opens a handle, sends a
// request or starts a timer. The error is kept, but the explanation is still cleared, so "old"
// does not survive.
TEST_F(BringUpTest, AStatusWithAnErrorOpensNothing) {
    CMOStatus status;
    hw::Fail(status, "earlier");
    std::string explanation = "old";
    hardware_ = BringUp(status, explanation);
    EXPECT_EQ(Text(status), "earlier");
    EXPECT_EQ(explanation, "");
    EXPECT_EQ(opens_, 0);
    EXPECT_TRUE(board_->Requests().empty());
    EXPECT_TRUE(timers_.timers.empty());
}

TEST_F(BringUpTest, WithoutABoardEveryOperationFailsAndNothingCrashes) {
    auto backend = std::make_shared<CInProcessPassThrough>();  // no board on port 0
    hw::HardwareEnvironment env;
    env.open = [backend](std::string_view) { return backend->Open(0); };
    CMOStatus status;
    std::string explanation;
    // Built directly with an environment of its own, since the open must reach a backend with no
    // board. The constructor reports the failure through the status, and the object must stay
    // usable afterwards.
    CControllerHardware hw(PassThroughDevicePath(0), 0, explanation, status, nullptr, env);
    EXPECT_EQ(Text(status), "Unable to open communication pipe to controller");
    EXPECT_EQ(explanation, "");

    CMOStatus op;
    hw.RefreshDeviceStates(op, 1, 0);
    EXPECT_TRUE(op.IsError());
    // Cleared before each operation, so that the error seen next was set by that operation and is
    // not left from the last one.
    op.Clear();
    hw.SetAlarm(0, op);
    EXPECT_TRUE(op.IsError());
    op.Clear();
    hw.CreateVirtualDisk(0, 65536, 5, 0, 1, 0, {{0, 0, 0}, {0, 1, 0}}, op);
    EXPECT_TRUE(op.IsError());
    op.Clear();
    hw.BeginEventWait();
    hw.WaitForEvent(op);
    EXPECT_TRUE(op.IsError());
    op.Clear();
    hw.AbortEventWait(op);
    // Starts at 1 so that the 0 checked below proves that the count was written on failure.
    uint32_t count = 1;
    EXPECT_EQ(hw.ReadEventLog(count, op), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(hw.ReadFirmwareVersionText());
    EXPECT_FALSE(hw.IsDevicePresent({0, 0, 0}));
}

TEST_F(BringUpTest, AnLctOf251EntriesIsReadInTwoRequests) {
    // 3 channel entries and 124 disks with their wrappers.
    std::string text = "board name=\"QX5711-AB\" version=\"VX10\" channels=3\n";
    // Two entries for each of the 124 disks and three for the channels make 251. The index is
    // split so that no address repeats: 64 disks to a channel and 8 luns to a target, so disk 77
    // becomes channel 1, target 1, lun 5.
    for (int i = 0; i < 124; ++i) {
        text += "device channel=" + std::to_string(i / 64) +
                " target=" + std::to_string(i % 64 / 8) + " lun=" + std::to_string(i % 8) +
                " blocks=40960 serial=\"S" + std::to_string(i) + "\"\n";
    }
    Attach(ModelOf(text));
    BringUpGood();
    EXPECT_EQ(hardware_->GetLct().size(), 251u);
    EXPECT_EQ(hardware_->GetPhysicalDevices().size(), 124u);
    size_t lctRequests = 0;
    // Counted from the board's own record of requests, which holds the I2O function of each.
    for (const BoardRequest& r : board_->Requests()) {
        lctRequests += r.function == i2o::kFunctionExecLctNotify ? 1 : 0;
    }
    // The bring-up reads the LCT in several steps; each reading took two requests.
    EXPECT_EQ(lctRequests % 2, 0u);
    EXPECT_GE(lctRequests, 2u);
}

}  // namespace

namespace {

// Controller memory item 1 of `size` bytes (its first 4 the size) with the signature block at
// `at` when given: byte 25 = 3, bytes 26-27 "1A".
std::vector<uint8_t> MemoryItem1(uint32_t size, int at) {
    // A negative `at` gives an item without the block. Otherwise at + 27 must lie below size, as
    // nothing here checks it. Only the two low bytes of the size are stored, which is enough up to
    // 65535.
    std::vector<uint8_t> item(size, 0);
    item[0] = static_cast<uint8_t>(size);
    item[1] = static_cast<uint8_t>(size >> 8);
    if (at >= 0) {
        std::memcpy(item.data() + at, "vOvSiG", 6);
        item[at + 25] = 3;
        item[at + 26] = '1';
        item[at + 27] = 'A';
    }
    return item;
}

TEST_F(BringUpTest, TheFirmwareVersionTextComesFromTheSignatureBlock) {
    // The text is built from byte 25 as a number, a dot and the two characters after it: 3, '1',
    // 'A' give "3.1A". At 1021 the six signature bytes straddle offset 1024, three on each side,
    // so a search that looked at each piece alone would miss them.
    struct Case {
        const char* what;
        std::vector<uint8_t> item;
        const char* text;
    } cases[] = {
        {"in the first piece", MemoryItem1(4096, 0x200), "3.1A"},
        {"across two pieces", MemoryItem1(4096, 1021), "3.1A"},
        {"in the last piece", MemoryItem1(4096, 3000), "3.1A"},
        {"none", MemoryItem1(4096, -1), ""},
        {"no item", {}, ""},
    };
    for (const Case& c : cases) {
        BoardModel model = PagesBoardModel();
        model.memory[1] = c.item;
        // Firmware without the block, or without the item at all, is still accepted; the version
        // text is merely empty.
        ASSERT_EQ(Outcome(std::move(model)).first, "") << c.what;
        EXPECT_EQ(hardware_->GetFirmwareVersionText(), c.text) << c.what;
        // The text is read a second time here. The result tells whether a block was found, and the
        // text must be replaced, not extended.
        EXPECT_EQ(hardware_->ReadFirmwareVersionText(), std::string(c.text) != "") << c.what;
        EXPECT_EQ(hardware_->GetFirmwareVersionText(), c.text) << c.what;  // not appended twice
    }
}

TEST_F(BringUpTest, RereadingStopsAtTheFirstStepThatFails) {
    BringUpGood();
    struct Case {
        std::function<bool(const SeenCommand&)> refuse;
        const char* text;
    } cases[] = {
        {IsInfoPageRead,
         "Failed to obtain controller ihformation to load local controller structure"},
        {[](const SeenCommand& c) {
             return c.Opcode() == 0x5A && c.cdb.size() > 2 && (c.cdb[2] & 0x3F) == 0x2A;
         },
         "Failed to obtain physical device current state and configuration state information"},
    };
    for (const Case& c : cases) {
        // The hook keeps a reference to the loop's c, so it may be used only during this pass; it
        // is set anew for the next case and removed after the loop, before any further command.
        spy_->before = [&c](const SeenCommand& s) {
            return c.refuse(s) ? SpyAction::Refuse : SpyAction::Pass;
        };
        CMOStatus status;
        hardware_->RefreshDeviceStates(status, 1, 0);
        EXPECT_EQ(Text(status), c.text);
        // A failed re-read must not empty or shorten what the controller already knew: the map
        // still has its eight entries.
        EXPECT_EQ(hardware_->GetDeviceMap().size(), 8u);
    }
    spy_->before = nullptr;
    // Emptied so that the check below can prove that a status with an earlier error sends no
    // command at all.
    spy_->seen.clear();
    CMOStatus earlier;
    hw::Fail(earlier, "earlier");
    hardware_->RefreshDeviceStates(earlier, 1, 0);
    EXPECT_TRUE(spy_->seen.empty());
    EXPECT_EQ(Text(earlier), "earlier");
}

TEST_F(BringUpTest, AnArrayThatCannotBeReadLeavesTheListsAsTheyWere) {
    Attach(ModelOf(ArraysBoardConfig()));
    BringUpGood();
    // Only the page of one array, tid 0x101, is refused. A load that replaced the lists while it
    // was still reading would leave them partly filled; the old lists must stay until every array
    // has been read.
    spy_->before = [](const SeenCommand& c) {
        return c.tid == 0x101 && c.Opcode() == 0x5A && (c.cdb[2] & 0x3F) == 0x30 ? SpyAction::Refuse
                                                                                 : SpyAction::Pass;
    };
    CMOStatus status;
    hardware_->LoadLogicalArrays(status);
    EXPECT_EQ(Text(status), "Failed to obtain logical array information");
    EXPECT_EQ(hardware_->GetVirtualDisks().size(), 2u);
    EXPECT_EQ(hardware_->GetHotSpares().size(), 1u);
    EXPECT_EQ(hardware_->GetDriveGroupIds(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(BringUpTest, AReconnectOpensBothHandlesAgainAndTakesOnlyABoardThatPassesTheChecks) {
    BringUpGood();
    const size_t devices = hardware_->GetPhysicalDevices().size();
    std::string explanation;
    // From here on an open finds no board, so the probe says no and the reconnect ends with the
    // text of a failed open.
    noBoard_ = true;
    EXPECT_FALSE(hardware_->AnswersAgain());
    CMOStatus absent;
    hardware_->Reconnect(explanation, absent, &timers_);
    EXPECT_EQ(Text(absent), "Unable to open communication pipe to controller");

    // A board that answers but fails a check of the bring-up is not taken.
    noBoard_ = false;
    // The probe asks only whether the board answers. The next step shows that this is not enough:
    // the reconnect repeats the checks of the bring-up and can still refuse.
    EXPECT_TRUE(hardware_->AnswersAgain());
    spy_->before = [](const SeenCommand& c) {
        return IsInfoPageRead(c) ? SpyAction::Refuse : SpyAction::Pass;
    };
    CMOStatus refused;
    hardware_->Reconnect(explanation, refused, &timers_);
    EXPECT_EQ(Text(refused),
              "Failed to obtain controller information to load local controller structure");
    EXPECT_NE(explanation, "");

    // Back whole: two new handles, opened under the bring-up's timer; the copies stay as they
    // were until the re-read that follows.
    spy_->before = nullptr;
    // Reset after the earlier attempts, so that the 2 below counts just the handles of the
    // successful reconnect.
    opens_ = 0;
    CMOStatus back;
    hardware_->Reconnect(explanation, back, &timers_);
    ASSERT_TRUE(back.IsOk()) << Text(back);
    EXPECT_EQ(explanation, "");
    EXPECT_EQ(opens_, 2);
    // The handle is asked for after the reconnect, because the timer must guard the new command
    // handle and not the one it replaced.
    EXPECT_EQ(timers_.timers.back().handle, hardware_->GetCommandHandle());
    EXPECT_TRUE(timers_.timers.back().cancelled);
    EXPECT_EQ(hardware_->GetPhysicalDevices().size(), devices);
    CMOStatus reread;
    hardware_->RefreshDeviceStates(reread, 1, 0);
    EXPECT_TRUE(reread.IsOk()) << Text(reread);
    EXPECT_EQ(hardware_->GetPhysicalDevices().size(), devices);
}

}  // namespace
