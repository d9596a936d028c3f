// Virtual disk queries and operations of the controller against the simulated board: progress,
// caching, rebuild rate and priority, build, parity check and abort.
#include <gtest/gtest.h>

#include "hardware/ArrayPage.h"
#include "platform/passthrough/ByteOrder.h"
#include "tests/hardware/ControllerBoard.h"

namespace {

// Runs the controller's virtual disk calls against a simulated board holding a RAID 5, a RAID 1
// and a hot spare, named here by their tags. Queries answer from records loaded at bring-up, so a
// test that changes what the board reports must reload them or use a call that reads the board.
// Operations are judged by the commands the spy recorded, by the board's model and by the status
// text. The spy's hooks can also rewrite a reply or refuse a command.
constexpr uint32_t kRaid5 = 0x10;
constexpr uint32_t kRaid1 = 0x11;

// Opcode 0x5A is MODE SENSE(10). The low six bits of CDB byte 2 are the page code and the top two
// select which values are wanted, so the mask matches page 0x30 for each kind of value. The size
// test comes first because it guards the index.
bool IsArrayPageRead(const SeenCommand& c) {
    return c.Opcode() == 0x5A && c.cdb.size() > 2 && (c.cdb[2] & 0x3F) == 0x30;
}

class VirtualDisksTest : public ControllerBoardTest {
  protected:
    void SetUp() override {
        Attach(ModelOf(ArraysBoardConfig()));
        BringUpGood();
    }

    // The spy and the board's model know arrays by TID, while the controller's calls take tags. An
    // unknown tag gives 0.
    uint32_t TidOf(uint32_t tag) const {
        hw::ArrayRecord r;
        return hardware_->FindArrayOrJbod(tag, r) ? r.tid : 0;
    }

    // The array actions sent (page 0x30 writes of 3 bytes), with their TIDs.
    std::vector<std::pair<uint32_t, uint8_t>> Actions() const {
        std::vector<std::pair<uint32_t, uint8_t>> out;
        for (const SeenCommand& c : spy_->seen) {
            // Three bytes is a minimum, so longer page 0x30 writes, such as a change of rebuild
            // rate, are listed too. Byte 2 holds the action in both forms.
            if (c.IsModeSelect(0x30) && c.Page().size() >= 3) {
                out.emplace_back(c.tid, c.Page()[2]);
            }
        }
        return out;
    }
};

TEST_F(VirtualDisksTest, QueriesAnswerFromTheRecords) {
    CControllerHardware& hw = *hardware_;
    uint8_t type = 0;
    ASSERT_TRUE(hw.GetArrayRaidType(kRaid5, type));
    EXPECT_EQ(type, 5);
    uint64_t blocks = 0;
    ASSERT_TRUE(hw.GetArraySize(kRaid5, blocks));
    EXPECT_EQ(blocks, 4001792u);
    uint32_t stripe = 0;
    // Starting at 9 shows that the call really stores 0 instead of leaving the variable alone. The
    // 9 in count and the 0xEE in state serve the same end.
    uint32_t memberStripe = 9;
    ASSERT_TRUE(hw.GetArrayStripeSize(kRaid5, stripe, &memberStripe));
    EXPECT_EQ(stripe, 128u);
    EXPECT_EQ(memberStripe, 0u);  // its components are disks, not arrays
    uint32_t count = 9;
    ASSERT_TRUE(hw.GetArrayStripeCount(kRaid5, count));
    EXPECT_EQ(count, 0u);
    uint8_t state = 0xEE;
    ASSERT_TRUE(hw.GetArrayStatus(kRaid5, state));
    EXPECT_EQ(state, 0);
    hw::DeviceAddress address;
    ASSERT_TRUE(hw.GetArrayAddress(kRaid1, address));
    EXPECT_EQ(address, (hw::DeviceAddress{1, 0, 0}));
    EXPECT_FALSE(hw.IsArrayOverArrays(kRaid5));
    EXPECT_TRUE(hw.IsArrayReadCacheEnabled(kRaid5));
    EXPECT_FALSE(hw.ArrayExists(0x12));  // a hot spare is no virtual disk
    EXPECT_FALSE(hw.GetArraySize(0x999, blocks));
}

TEST_F(VirtualDisksTest, ProgressIsTheFirstCounterAsAPercentageOfTheTotal) {
    CControllerHardware& hw = *hardware_;
    const uint32_t tid = TidOf(kRaid5);
    // Rewrites the array page as it comes back, for this one TID. The page starts after the 8-byte
    // mode header, hence the 8 in each offset, and the length test keeps the writes inside the
    // reply buffer.
    spy_->after = [tid](const SeenCommand& c, uint8_t* data, uint32_t bytes, uint8_t*) {
        if (IsArrayPageRead(c) && c.tid == tid && bytes >= 8 + kArrayHeaderBytes) {
            data[8 + 2] = kArrayStatusRebuilding;
            PutBigEndian32(data + 8 + 0x0A, 2000000);
            // The first counter is 1,000,000 of a total of 2,000,000, which gives the 50 expected
            // below.
            PutBigEndian32(data + 8 + 0x16, 1000000);
        }
    };
    CMOStatus status;
    EXPECT_EQ(hw.GetRebuildProgress(kRaid5, status), 50);
    EXPECT_TRUE(status.IsOk()) << Text(status);
    // The board still reports a rebuild, so asking about an initialize gives 0 and an explanation,
    // not the rebuild's 50.
    EXPECT_EQ(hw.GetInitializeProgress(kRaid5, status), 0);
    EXPECT_EQ(Text(status), "An initialize is not active on this virtual disk");
    // With the hook gone the arrays report their own idle state, which the cases below depend on.
    spy_->after = nullptr;

    struct Case {
        uint32_t tag;
        uint8_t (CControllerHardware::*progress)(uint32_t, CMOStatus&);
        const char* text;
    } cases[] = {
        {kRaid1, &CControllerHardware::GetRebuildProgress, "A rebuild is not active"},
        {kRaid1, &CControllerHardware::GetParityCheckProgress, "A verify is not active"},
        {kRaid1, &CControllerHardware::GetInitializeProgress, "An initialize is not active"},
        {0x999, &CControllerHardware::GetRebuildProgress,
         "Specified virtual disk not found for GetRebuildProgress function"},
        {0x999, &CControllerHardware::GetParityCheckProgress,
         "Specified virtual disk not found for GetParityCheckProgress function"},
    };
    for (const Case& c : cases) {
        CMOStatus s;
        // The inner parentheses are needed, because a call binds tighter than the .* operator.
        EXPECT_EQ((hw.*c.progress)(c.tag, s), 0);
        EXPECT_EQ(Text(s), c.text);
    }
}

// Most codes are cut down to their low four bits, so 0x14 becomes 0x04 and 0x21 becomes 0x01.
// Cutting 0x54 the same way would turn a good array into a failed one.
TEST_F(VirtualDisksTest, TwoStatusesAreKeptWholeAndTheOthersLoseTheirHighBits) {
    const uint32_t tid = TidOf(kRaid5);
    struct Case {
        uint8_t onTheBoard;
        uint8_t answered;
    } cases[] = {
        {0x54, 0x54},  // good, alternate form: not the failed 0x04 its low bits say
        {0x1A, 0x1A},  // verifying and fixing
        {0x14, 0x04},
        {0x21, 0x01},
    };
    for (const Case& c : cases) {
        spy_->after = [&](const SeenCommand& seen, uint8_t* data, uint32_t, uint8_t*) {
            if (IsArrayPageRead(seen) && seen.tid == tid) {
                data[8 + 2] = c.onTheBoard;
            }
        };
        CMOStatus status;
        // The status query answers from the loaded records, so the patched byte shows up only
        // after this reload.
        hardware_->LoadLogicalArrays(status);
        ASSERT_TRUE(status.IsOk()) << Text(status);
        uint8_t state = 0xEE;
        ASSERT_TRUE(hardware_->GetArrayStatus(kRaid5, state));
        EXPECT_EQ(state, c.answered) << unsigned{c.onTheBoard};
    }
    // The hook refers to this test's local variables, so it is removed before they go out of
    // scope.
    spy_->after = nullptr;
}

TEST_F(VirtualDisksTest, TheWriteCacheIsWrittenOnlyWhenItChanges) {
    CControllerHardware& hw = *hardware_;
    auto cachingWrites = [this] {
        return Seen([](const SeenCommand& c) { return c.IsModeSelect(0x08); });
    };
    CMOStatus status;
    // The array starts with its write cache off, so this request matches the controller's copy and
    // sends nothing.
    hw.SetWriteCache(kRaid5, 0, status);
    EXPECT_TRUE(status.IsOk());
    EXPECT_EQ(cachingWrites(), 0u);
    hw.SetWriteCache(kRaid5, 1, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    ASSERT_EQ(cachingWrites(), 1u);
    for (const SeenCommand& c : spy_->seen) {
        if (c.IsModeSelect(0x08)) {
            // WCE turns the write cache on and RCD would turn the read cache off. Testing both
            // bits shows that the write sets the first without disturbing read caching.
            EXPECT_EQ(c.Page()[2] & (kCachingWce | kCachingRcd), kCachingWce);
        }
    }
    // The copy knows of the change: the same again writes nothing, and the way back is written.
    hw.SetWriteCache(kRaid5, 1, status);
    EXPECT_EQ(cachingWrites(), 1u);
    hw.SetWriteCache(kRaid5, 0, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    EXPECT_EQ(cachingWrites(), 2u);
    hw.SetWriteCache(0x999, 1, status);
    EXPECT_EQ(Text(status), "Virtual disk specified was not found");
}

TEST_F(VirtualDisksTest, TheRebuildRateFollowsThePriorityTable) {
    CControllerHardware& hw = *hardware_;
    uint32_t priority = 0;
    ASSERT_TRUE(hw.GetArrayRebuildPriority(kRaid5, priority));
    EXPECT_EQ(priority, 5u);
    ASSERT_TRUE(hw.GetArrayRebuildPriority(kRaid1, priority));
    EXPECT_EQ(priority, 1u);

    CMOStatus status;
    // The array is already at priority 5, so neither this call nor the next has anything to write.
    hw.SetRebuildRate(kRaid5, 5, status);
    hw.SetRebuildRate(kRaid5, 0, status);  // the controller's default, 5 too
    EXPECT_TRUE(status.IsOk());
    EXPECT_TRUE(Actions().empty());
    EXPECT_EQ(Seen([](const SeenCommand& c) { return c.IsModeSelect(0x30); }), 0u);

    hw.SetRebuildRate(kRaid5, 3, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    size_t written = 0;
    for (const SeenCommand& c : spy_->seen) {
        // The rate sits at byte 0x13, so a page must be longer than that before it can be read.
        // Priority 3 stands for a rate of 70.
        if (c.IsModeSelect(0x30) && c.Page().size() > 0x13) {
            EXPECT_EQ(c.Page()[2], kArrayActionModify);
            EXPECT_EQ(c.Page()[0x13], 70);
            ++written;
        }
    }
    EXPECT_EQ(written, 1u);
    // Reading the board's model shows that the new rate reached the array, not just the
    // controller's copy.
    EXPECT_EQ(board_->Model().pages.FindArray(static_cast<uint16_t>(TidOf(kRaid5)))->rebuildRate,
              70);
    // 0 is the controller's default: priority 5 again, while 11 is past the table's end.
    hw.SetRebuildRate(kRaid5, 0, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    EXPECT_EQ(board_->Model().pages.FindArray(static_cast<uint16_t>(TidOf(kRaid5)))->rebuildRate,
              50);

    struct Case {
        uint32_t tag;
        uint32_t priority;
        const char* text;
    } cases[] = {
        {kRaid5, 11, "This is not a rebuild priority value for this operation"},
        {0x999, 5, "This is not a valid virtual disk for this operation"},
        {0x12, 5, "This is not a valid virtual disk for this operation"},
    };
    // The earlier rate changes are still on the spy's list and would spoil the count of zero
    // below.
    spy_->seen.clear();
    for (const Case& c : cases) {
        CMOStatus s;
        hw.SetRebuildRate(c.tag, c.priority, s);
        EXPECT_EQ(Text(s), c.text) << c.tag << " " << c.priority;
    }
    EXPECT_EQ(Seen([](const SeenCommand& c) { return c.IsModeSelect(0x30); }), 0u);
}

TEST_F(VirtualDisksTest, APriorityThatMatchesNoRateIsNeverTakenForDone) {
    BoardModel model = ModelOf(ArraysBoardConfig());
    // The rate must be set before Attach, because the model is moved into the board. From then on
    // it is read through board_.
    model.pages.arrays[0].rebuildRate = 55;
    Attach(std::move(model));
    BringUpGood();
    CControllerHardware& hw = *hardware_;
    uint32_t priority = 77;
    EXPECT_FALSE(hw.GetArrayRebuildPriority(kRaid5, priority));
    CMOStatus status;
    // No priority matches a rate of 55, so the request can't be skipped as already done, and the
    // board ends up at 50.
    hw.SetRebuildRate(kRaid5, 5, status);
    ASSERT_TRUE(status.IsOk()) << Text(status);
    EXPECT_EQ(board_->Model().pages.arrays[0].rebuildRate, 50);

    // A RAID 0 has priority 0 and no rebuild rate to set.
    CMOStatus made;
    hw.CreateVirtualDisk(0, 65536, 5, 0, 1, 0, {{1, 2, 0}, {1, 3, 0}}, made);
    ASSERT_TRUE(made.IsOk()) << Text(made);
    uint32_t raid0 = 0;
    // Creating a disk does not hand back its tag, so the new disk is found by its RAID type.
    for (const hw::ArrayRecord& r : hw.GetVirtualDisks()) {
        raid0 = r.raidType == 0 ? r.tag : raid0;
    }
    ASSERT_TRUE(hw.GetArrayRebuildPriority(raid0, priority));
    EXPECT_EQ(priority, 0u);
    CMOStatus refused;
    // 11 is also past the end of the priority table, yet the answer is about redundancy, so that
    // check comes first.
    hw.SetRebuildRate(raid0, 11, refused);
    EXPECT_EQ(Text(refused), "This virtual disk is not redundant so it can't be built or rebuilt");
    hw.StartBuild(raid0, made);
    EXPECT_EQ(Text(made), "This virtual disk is not redundant so it can't be built");
}

// The cases run in order on one array and build on each other: each abort ends the operation
// before it, so the next can start. The last verify is left running for the checks that follow.
TEST_F(VirtualDisksTest, OperationsSendTheirActionsToTheArray) {
    CControllerHardware& hw = *hardware_;
    const uint32_t tid = TidOf(kRaid1);
    struct Case {
        std::function<void(CMOStatus&)> run;
        uint8_t action;
    } cases[] = {
        {[&](CMOStatus& s) { hw.StartBuild(kRaid1, s); }, kArrayActionBuild},
        {[&](CMOStatus& s) { hw.AbortOperation(kRaid1, s); }, kArrayActionAbort},
        {[&](CMOStatus& s) { hw.StartParityCheck(kRaid1, 1, s); }, kArrayActionVerifyFix},
        {[&](CMOStatus& s) { hw.AbortOperation(kRaid1, s); }, kArrayActionAbort},
        {[&](CMOStatus& s) { hw.StartParityCheck(kRaid1, 0, s); }, kArrayActionVerify},
    };
    for (const Case& c : cases) {
        // Clearing the list for each case lets the comparison demand exactly one action, sent to
        // the right TID.
        spy_->seen.clear();
        CMOStatus status;
        c.run(status);
        EXPECT_TRUE(status.IsOk()) << Text(status);
        EXPECT_EQ(Actions(), (std::vector<std::pair<uint32_t, uint8_t>>{{tid, c.action}}));
    }
    EXPECT_TRUE(hw.IsArrayOperationRunning(kRaid1));
    EXPECT_FALSE(hw.IsArrayOperationRunning(kRaid5));

    // From here the board turns down page 0x30 writes, so the first three calls fail when they
    // send their action. The last one names an unknown tag and reports the lookup instead.
    spy_->before = [](const SeenCommand& c) {
        return c.IsModeSelect(0x30) ? SpyAction::Refuse : SpyAction::Pass;
    };
    struct Refusal {
        std::function<void(CMOStatus&)> run;
        const char* text;
    } refusals[] = {
        {[&](CMOStatus& s) { hw.StartBuild(kRaid5, s); },
         "Failed to start build operation on the virtual disk"},
        {[&](CMOStatus& s) { hw.StartParityCheck(kRaid5, 0, s); },
         "Request to start a parity check has failed"},
        {[&](CMOStatus& s) { hw.AbortOperation(kRaid5, s); },
         "Request to abort current virtual disk operation has failed"},
        {[&](CMOStatus& s) { hw.StartParityCheck(0x999, 0, s); },
         "Virtual disk specified was not found"},
    };
    for (const Refusal& r : refusals) {
        CMOStatus status;
        r.run(status);
        EXPECT_EQ(Text(status), r.text);
    }
}

}  // namespace
