// Creating, changing and deleting arrays through the array page, against the simulated board:
// the exact pages written, what the LCT shows afterwards, and that arrays outlive the board.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "hardware/ArrayPage.h"
#include "tests/hardware/PagesBoard.h"

namespace {

// The largest multiple of 2048 blocks that fits on a disk of 2,000,913 blocks; 17 blocks are left
// over.
constexpr uint32_t kDiskCapacity = 2000896;  // 977 x 2048

// Starts each test with the table and map loaded, since the array calls find members and TIDs in
// those copies.
class ArrayPageTest : public PagesBoardTest {
  protected:
    void SetUp() override {
        PagesBoardTest::SetUp();
        LoadMap();
    }

    PhysicalDeviceRecord Device(uint8_t channel, uint8_t target) {
        // Copies the entry, so the record read does not depend on a reference into the map it is
        // given through Board().
        DeviceMapEntry entry = MapEntry(channel, target);
        PhysicalDeviceRecord record;
        record.tid = entry.tid;
        EXPECT_EQ(ReadPhysicalDeviceRecord(Board(), entry, record), ArrayResult::kOk);
        return record;
    }

    // A record as the configuration operations fill it, over the disks at `targets` of
    // `channel`.
    static ArrayRecord NewArray(uint8_t type, uint8_t channel, std::vector<uint8_t> targets,
                                uint32_t memberCapacity, uint8_t hostTarget) {
        ArrayRecord r;
        // The host target makes the tag unique within a test: target 8 gives 0x1008 and target 9
        // gives 0x1009.
        r.tag = 0x1000 + hostTarget;
        r.raidType = type;
        r.componentCount = static_cast<uint8_t>(targets.size());
        // The comparison binds tighter than the conditional, so this is one redundant member for
        // RAID 1 or RAID 5 and none for other types.
        r.redundantMembers = type == 1 || type == 5 ? 1 : 0;
        r.rebuildRate = 90;
        r.flags = kArrayFlagWriteCache;
        // In blocks: 65536 / 512 = 128. A mirror has no stripe and gets 0.
        r.stripeSize = type == 1 ? 0 : 65536 / 512;
        // Widened to 64 bits before multiplying. Four RAID 5 members give 2,000,896 x 3 =
        // 6,002,688 blocks, and two RAID 0 members give 4,001,792.
        r.capacity = uint64_t{memberCapacity} * (targets.size() - r.redundantMembers);
        r.blockSize = 512;
        r.channel = 0;
        r.target = hostTarget;
        r.lun = 0;
        for (size_t i = 0; i < targets.size(); ++i) {
            // Members are named by address only. The tag is 0 and not flagged valid, so creating
            // the array has to look the real tag up.
            r.components[i] = {kComponentAddressValid, channel, targets[i], 0, 0};
        }
        return r;
    }

    // Keeps the order of sending and covers every TID, so a test can check both the sequence and
    // the target of the writes since the last clear.
    std::vector<SeenCommand> Writes(uint8_t page) const {
        std::vector<SeenCommand> out;
        for (const SeenCommand& c : spy_->seen) {
            if (c.IsModeSelect(page)) {
                out.push_back(c);
            }
        }
        return out;
    }

    uint8_t Kind(uint32_t tid) {
        // A filler value, so that a classification which sets nothing cannot pass for a real kind.
        uint8_t kind = 0xEE;
        EXPECT_EQ(ClassifyArrayTid(tid, lct_, kind), ArrayResult::kOk);
        return kind;
    }
};

// Follows one create from the bytes on the wire, through the LCT and the map, to the record and
// progress read back from the board.
TEST_F(ArrayPageTest, CreatesARaid5ArrayWithTheExactPage) {
    ArrayRecord r = NewArray(5, 0, {0, 1, 2, 3}, kDiskCapacity, 8);
    r.rebuildRate = 50;
    // Drops the commands sent by LoadMap and by earlier steps, so that the counts below cover the
    // create alone.
    spy_->seen.clear();
    ASSERT_EQ(CreateArray(Board(), r, true, true), ArrayResult::kOk);

    std::vector<SeenCommand> arrayWrites = Writes(kPageArray);
    // One write creates the array and the other starts the build. The cache policy travels in a
    // different page and is counted separately.
    ASSERT_EQ(arrayWrites.size(), 2u);
    const SeenCommand& create = arrayWrites[0];
    EXPECT_EQ(create.tid, 0);
    std::vector<uint8_t> page = create.Page();
    // A header of 0x1E bytes and four descriptors of 0x1A bytes: 30 + 104 = 134.
    ASSERT_EQ(page.size(), 0x1Eu + 4 * 0x1Au);
    EXPECT_EQ(page[0], 0x30);
    // The length byte leaves out itself and the page code: 0x1E - 2 = 0x1C. The descriptors follow
    // the same rule with 0x1A - 2 = 0x18.
    EXPECT_EQ(page[1], 0x1C);
    EXPECT_EQ(page[2], 0x80);
    EXPECT_EQ(page[3], 5);
    EXPECT_EQ(page[5], 4);
    EXPECT_EQ(GetBigEndian32(&page[6]), r.tag);
    // Usable capacity, that is three data members of 2,000,896 blocks. The parity member is not
    // counted.
    EXPECT_EQ(GetBigEndian32(&page[0x0A]), 6002688u);
    EXPECT_EQ(GetBigEndian16(&page[0x0E]), 512);
    EXPECT_EQ(page[0x10], 8);
    EXPECT_EQ(page[0x13], 50);
    for (uint8_t i = 0; i < 4; ++i) {
        // Descriptors follow the header without gaps, so the one for i = 3 starts at 30 + 3 x 26 =
        // 108.
        const uint8_t* d = &page[0x1E + i * 0x1A];
        EXPECT_EQ(d[0], 0x31);
        EXPECT_EQ(d[1], 0x18);
        EXPECT_EQ(d[4], 0);                             // channel
        EXPECT_EQ(GetBigEndian32(d + 6), uint32_t{i});  // target
        // The record gave only addresses, so a matching tag shows that it was taken from the
        // device map.
        EXPECT_EQ(GetBigEndian32(d + 0x0A), MapEntry(0, i).memberTag);
        EXPECT_EQ(GetBigEndian32(d + 0x0E), kDiskCapacity);  // 6,002,688 / 3
        EXPECT_EQ(GetBigEndian16(d + 0x16), 128);
    }
    // Then the cache policy (write back: WCE 1, RCD 0) and the build, both to the new array.
    std::vector<SeenCommand> caching = Writes(kPageCaching);
    ASSERT_EQ(caching.size(), 1u);
    // CreateArray stored the new TID in r.tid, and later pages go there instead of to TID 0.
    EXPECT_EQ(caching[0].tid, r.tid);
    EXPECT_EQ(caching[0].Page()[2] & (kCachingWce | kCachingRcd), kCachingWce);
    EXPECT_EQ(arrayWrites[1].tid, r.tid);
    // An action without parameters is a page of three bytes: the code, a length of 1 and the
    // action.
    EXPECT_EQ(arrayWrites[1].Page(), (std::vector<uint8_t>{0x30, 0x01, 0x88}));

    EXPECT_EQ(Kind(r.tid), kArrayKindVirtualDisk);
    // There is no LoadMap between the create and this check, so CreateArray itself has to bring
    // the map up to date.
    for (uint8_t t = 0; t < 4; ++t) {
        EXPECT_EQ(MapEntry(0, t).mapState, kMapStateArrayMember);
    }
    ArrayRecord back;
    ASSERT_EQ(ReadArrayRecord(Board(), r.tid, back, false), ArrayResult::kOk);
    EXPECT_EQ(back.status, kArrayStatusBuilding);
    EXPECT_EQ(back.capacity, 6002688u);
    EXPECT_EQ(back.stripeSize, 128);
    EXPECT_EQ(back.componentCount, 4);
    EXPECT_EQ(back.flags & (kArrayFlagWriteCache | kArrayFlagReadCacheDisabled),
              kArrayFlagWriteCache);
    ArrayProgress progress;
    ASSERT_EQ(GetArrayProgressInfo(Board(), back, progress), ArrayResult::kOk);
    EXPECT_EQ(progress.operations, kProgressBuild);
    // Progress is measured against the capacity of the array, not that of a member.
    EXPECT_EQ(progress.total, 6002688u);
}

// The hook makes each array page read back as building. CreateArray is still asked to build, and
// must notice the state and send no build action.
TEST_F(ArrayPageTest, DoesNotStartABuildTheBoardAlreadyRuns) {
    spy_->after = [](const SeenCommand& c, uint8_t* data, uint32_t, uint8_t*) {
        if (c.Opcode() == 0x5A && (c.cdb[2] & 0x3F) == kPageArray) {
            // The page starts after the 8-byte mode header, and byte 2 of a page that was read
            // holds the status. In a written page the same byte holds the action.
            data[8 + 2] = kArrayStatusBuilding;
        }
    };
    ArrayRecord r = NewArray(5, 0, {0, 1, 2}, kDiskCapacity, 8);
    ASSERT_EQ(CreateArray(Board(), r, false, true), ArrayResult::kOk);
    EXPECT_EQ(Writes(kPageArray).size(), 1u);  // the create alone
    // The first flag was false, so no cache policy is sent.
    EXPECT_EQ(Writes(kPageCaching).size(), 0u);
}

// For a mirror the member capacity equals the array capacity, and the stripe field has to be zero
// whatever the record says.
TEST_F(ArrayPageTest, ARaid1ArrayHasNoStripeInItsDescriptors) {
    PhysicalDeviceRecord e0 = Device(1, 0);
    // Two members less one redundant leave a single data member, so r.capacity is exactly the
    // configurable capacity of 1:0.
    ArrayRecord r = NewArray(1, 1, {0, 1}, static_cast<uint32_t>(e0.configurableCapacity), 9);
    r.stripeSize = 128;  // not written for RAID 1
    ASSERT_EQ(CreateArray(Board(), r, true, true), ArrayResult::kOk);
    std::vector<uint8_t> page = Writes(kPageArray).at(0).Page();
    ASSERT_EQ(page.size(), 0x1Eu + 2 * 0x1Au);
    for (int i = 0; i < 2; ++i) {
        const uint8_t* d = &page[0x1E + i * 0x1A];
        EXPECT_EQ(d[0x16], 0);
        EXPECT_EQ(d[0x17], 0);
        EXPECT_EQ(GetBigEndian32(d + 0x0E), e0.configurableCapacity);  // capacity / 1
    }
}

// Each record fails for a different reason. The empty command list shows that the refusal rests on
// the record and the copies in memory, not on an answer from the board.
TEST_F(ArrayPageTest, RefusesWhatThePageCannotCarryBeforeSendingAnything) {
    struct Case {
        ArrayRecord record;
        ArrayResult result;
    };
    ArrayRecord huge = NewArray(0, 0, {0, 1}, kDiskCapacity, 8);
    // This is 2^32, one more than the page's 32-bit capacity field can hold.
    huge.capacity = 0x100000000ull;
    // A mirror needs two members; this one has a single disk.
    ArrayRecord tooFew = NewArray(1, 0, {0}, kDiskCapacity, 8);
    ArrayRecord unknownTag = NewArray(0, 0, {0, 1}, kDiskCapacity, 8);
    // Names the second member by tag alone. No disk carries 0x7777, hence kNotFound and not
    // kRefused.
    unknownTag.components[1] = {kComponentTagValid, 0, 0, 0, 0x7777};
    ArrayRecord overArrays = NewArray(0, 0, {0, 1}, kDiskCapacity, 8);
    // Arrays over arrays are created with CreateArrayOverArrays, so the flag is refused here.
    overArrays.flags |= kArrayFlagOverArrays;
    // Takes each case by value, because CreateArray writes to the record it is given.
    for (Case c :
         {Case{huge, ArrayResult::kRefused}, Case{tooFew, ArrayResult::kRefused},
          Case{unknownTag, ArrayResult::kNotFound}, Case{overArrays, ArrayResult::kRefused}}) {
        spy_->seen.clear();
        EXPECT_EQ(CreateArray(Board(), c.record, true, true), c.result);
        EXPECT_TRUE(spy_->seen.empty());
    }
}

// Covers the conversion from priority to rate as well as the page that sets it. The array starts
// at 90, so changing to 50 is a real change that must be written.
TEST_F(ArrayPageTest, SetsTheRebuildRateOfAPriority) {
    ArrayRecord r = NewArray(5, 0, {0, 1, 2}, kDiskCapacity, 8);
    ASSERT_EQ(CreateArray(Board(), r, false, false), ArrayResult::kOk);

    spy_->seen.clear();
    ASSERT_TRUE(RebuildPriorityToRate(5, r.rebuildRate));
    EXPECT_EQ(r.rebuildRate, 50);
    ASSERT_EQ(SetArrayParameters(Board(), kArrayParameterRebuildRate, r), ArrayResult::kOk);
    std::vector<SeenCommand> writes = Writes(kPageArray);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].tid, r.tid);
    // Only the header is sent, since changing a parameter does not describe the members again.
    ASSERT_EQ(writes[0].Page().size(), 0x1Eu);
    EXPECT_EQ(writes[0].Page()[2], 0x82);
    EXPECT_EQ(writes[0].Page()[0x13], 50);

    // The same rate again writes nothing; priority 11 has no rate.
    spy_->seen.clear();
    EXPECT_EQ(SetArrayParameters(Board(), kArrayParameterRebuildRate, r), ArrayResult::kOk);
    // Looks at page writes only. Reads are allowed, because finding out that the rate is unchanged
    // may need one.
    EXPECT_TRUE(Writes(kPageArray).empty());
    uint8_t rate = 77;
    EXPECT_FALSE(RebuildPriorityToRate(11, rate));
    EXPECT_FALSE(RebuildPriorityToRate(0, rate));
    // A refused priority must leave the output as it was, so 77 has to survive both calls.
    EXPECT_EQ(rate, 77);
    EXPECT_TRUE(RebuildPriorityToRate(10, rate));
    EXPECT_EQ(rate, 0);
}

// Write back with the read cache disabled is refused before anything is sent; write through with
// the read cache disabled is accepted.
TEST_F(ArrayPageTest, ChangesTheCachePolicyButNeverWriteBackWithoutReadCache) {
    ArrayRecord r = NewArray(0, 0, {0, 1}, kDiskCapacity, 8);
    ASSERT_EQ(CreateArray(Board(), r, false, false), ArrayResult::kOk);
    r.flags = kArrayFlagWriteCache | kArrayFlagReadCacheDisabled;
    spy_->seen.clear();
    EXPECT_EQ(SetArrayParameters(Board(), kArrayParameterCache, r), ArrayResult::kRefused);
    EXPECT_TRUE(spy_->seen.empty());
    r.flags = kArrayFlagReadCacheDisabled;
    EXPECT_EQ(SetArrayParameters(Board(), kArrayParameterCache, r), ArrayResult::kOk);
    ArrayRecord back;
    ASSERT_EQ(ReadArrayRecord(Board(), r.tid, back, false), ArrayResult::kOk);
    // Compares both bits together, so the write cache must have been switched off as well as the
    // read cache.
    EXPECT_EQ(back.flags & (kArrayFlagWriteCache | kArrayFlagReadCacheDisabled),
              kArrayFlagReadCacheDisabled);
    // A selector that is neither the rebuild rate nor the cache is refused.
    EXPECT_EQ(SetArrayParameters(Board(), 3, r), ArrayResult::kRefused);
}

// Builds two mirrors and a stripe over them, then checks that one delete call takes down all three
// and frees the four disks.
TEST_F(ArrayPageTest, DeletesAnArrayOverArraysTopFirst) {
    ArrayRecord m1 = NewArray(1, 0, {0, 1}, kDiskCapacity, 8);
    ArrayRecord m2 = NewArray(1, 0, {2, 3}, kDiskCapacity, 9);
    ASSERT_EQ(CreateArray(Board(), m1, false, false), ArrayResult::kOk);
    ASSERT_EQ(CreateArray(Board(), m2, false, false), ArrayResult::kOk);
    // Filled by hand because NewArray can only describe disks as members.
    ArrayRecord top;
    top.tag = 0x2000;
    top.raidType = 0;
    top.componentCount = 2;
    top.flags = kArrayFlagOverArrays;
    top.stripeSize = 128;
    // Each mirror contributes the capacity of one disk: 2 x 2,000,896 = 4,001,792 blocks.
    top.capacity = 2ull * kDiskCapacity;
    top.blockSize = 512;
    top.target = 10;
    // The mirrors are passed after their own creation, when their records already hold the TIDs
    // the new array refers to.
    ASSERT_EQ(CreateArrayOverArrays(Board(), top, {m1, m2}, false), ArrayResult::kOk);
    EXPECT_EQ(Kind(top.tid), kArrayKindOverArrays);
    EXPECT_EQ(Kind(m1.tid), kArrayKindMemberArray);
    // Refreshes the states in the map before a disk two levels below the top array is checked.
    ASSERT_EQ(ReadDeviceStates(Board()), ArrayResult::kOk);
    EXPECT_EQ(MapEntry(0, 3).mapState, kMapStateArrayMember);

    spy_->seen.clear();
    ASSERT_EQ(DeleteArray(Board(), top), ArrayResult::kOk);
    std::vector<SeenCommand> writes = Writes(kPageArray);
    // The order is part of the contract: the top array goes first, then its members in the order
    // they were given.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].tid, top.tid);
    EXPECT_EQ(writes[1].tid, m1.tid);
    EXPECT_EQ(writes[2].tid, m2.tid);
    for (const SeenCommand& w : writes) {
        EXPECT_EQ(w.Page(), (std::vector<uint8_t>{0x30, 0x01, 0x81}));
    }
    EXPECT_EQ(IsTidInLct(top.tid, lct_), ArrayResult::kNotInLct);
    EXPECT_EQ(IsTidInLct(m2.tid, lct_), ArrayResult::kNotInLct);
    for (uint8_t t = 0; t < 4; ++t) {
        // Checked without reloading, so DeleteArray has to leave the map current.
        EXPECT_EQ(MapEntry(0, t).mapState, kMapStateFree);
    }
}

// Both single-disk uses run through create, check and remove, and each must return its disk to the
// free state.
TEST_F(ArrayPageTest, MakesAndRemovesHotSparesAndJbods) {
    PhysicalDeviceRecord spare = Device(1, 0);
    ArrayRecord spareRecord;
    ASSERT_EQ(CreateHotSpare(Board(), spare, 0x3000, nullptr, &spareRecord), ArrayResult::kOk);
    EXPECT_EQ(MapEntry(1, 0).mapState, kMapStateHotSpare);
    EXPECT_EQ(spareRecord.raidType, kRaidTypeHotSpare);
    EXPECT_EQ(spareRecord.capacity, spare.configurableCapacity);
    // A spare is no longer free.
    EXPECT_EQ(CreateHotSpare(Board(), spare, 0x3001, nullptr, nullptr), ArrayResult::kRefused);
    ASSERT_EQ(RemoveHotSpare(Board(), spare), ArrayResult::kOk);
    EXPECT_EQ(MapEntry(1, 0).mapState, kMapStateFree);

    PhysicalDeviceRecord disk = Device(1, 1);
    // Both the address 1:1 and the tag 0x4000 are marked valid; the tag is the one expected in the
    // record read back.
    ArrayComponent descriptor{kComponentTagValid | kComponentAddressValid, 1, 1, 0, 0x4000};
    ASSERT_EQ(CreateJbodArray(Board(), disk, descriptor, true, nullptr), ArrayResult::kOk);
    EXPECT_EQ(MapEntry(1, 1).mapState, kMapStateJbodMember);
    uint32_t wrapper = 0;
    uint32_t jbod = 0;
    // The JBOD lies two links above the disk: the disk's user is its wrapper, and the wrapper's
    // user is the JBOD.
    ASSERT_EQ(GetUserTid(disk.tid, lct_, wrapper), ArrayResult::kOk);
    ASSERT_EQ(GetUserTid(wrapper, lct_, jbod), ArrayResult::kOk);
    ArrayRecord back;
    ASSERT_EQ(ReadArrayRecord(Board(), jbod, back, false), ArrayResult::kOk);
    EXPECT_EQ(back.raidType, kRaidTypeJbod);
    EXPECT_EQ(back.tag, 0x4000u);
    EXPECT_TRUE(back.flags & kArrayFlagWriteCache);
    ASSERT_EQ(DeleteJbodArray(Board(), disk), ArrayResult::kOk);
    EXPECT_EQ(MapEntry(1, 1).mapState, kMapStateFree);
}

// Checks that an error status on the create page does not decide the outcome by itself; the
// array's presence in the LCT does.
TEST_F(ArrayPageTest, ACreateCountsByWhatTheLctShows) {
    // The board reports the page write as failed, yet the array is there.
    spy_->after = [](const SeenCommand& c, uint8_t*, uint32_t, uint8_t* reply) {
        // TID 0 limits the change to the create page; array pages sent to an existing array keep
        // their real status.
        if (c.IsModeSelect(kPageArray) && c.tid == 0) {
            reply[16] = 0x02;  // check condition
            reply[19] = 0x05;
        }
    };
    ArrayRecord r = NewArray(0, 0, {0, 1}, kDiskCapacity, 8);
    ASSERT_EQ(CreateArray(Board(), r, false, false), ArrayResult::kOk);
    EXPECT_EQ(Kind(r.tid), kArrayKindVirtualDisk);
}

// A page cut off after one descriptor must be rejected as a whole, not returned with fewer
// members.
TEST_F(ArrayPageTest, AnArrayPageThatComesBackShortIsNotRead) {
    ArrayRecord r = NewArray(5, 0, {0, 1, 2}, kDiskCapacity, 8);
    ASSERT_EQ(CreateArray(Board(), r, false, false), ArrayResult::kOk);
    spy_->after = [](const SeenCommand& c, uint8_t* data, uint32_t, uint8_t*) {
        // Only reads with room for more than the header are changed, so a first read of the header
        // alone still gets its true answer.
        if (c.Opcode() == 0x5A && (c.cdb[2] & 0x3F) == kPageArray &&
            GetBigEndian16(&c.cdb[7]) > 8 + kArrayHeaderBytes) {
            // The mode data length leaves out its own two bytes, so the 8-byte header counts as 6.
            PutBigEndian16(data, 6 + kArrayHeaderBytes + kArrayDescriptorBytes);  // one of three
        }
    };
    ArrayRecord back;
    EXPECT_EQ(ReadArrayRecord(Board(), r.tid, back, false), ArrayResult::kNotInLct);
}

// Takes a mirror from optimal through reduced and rebuilding back to optimal, then tries the
// actions that depend on whether something is running.
TEST_F(ArrayPageTest, RebuildsAFailedMemberAndFinishesInTime) {
    PhysicalDeviceRecord e0 = Device(1, 0);
    ArrayRecord r = NewArray(1, 1, {0, 1}, static_cast<uint32_t>(e0.configurableCapacity), 9);
    ASSERT_EQ(CreateArray(Board(), r, false, false), ArrayResult::kOk);
    PhysicalDeviceRecord e1 = Device(1, 1);
    ASSERT_EQ(SetDeviceStatus(Board(), e1, kDeviceStatusFailed), ArrayResult::kOk);
    ArrayRecord back;
    ASSERT_EQ(ReadArrayRecord(Board(), r.tid, back, false), ArrayResult::kOk);
    EXPECT_EQ(back.status, kArrayStatusReduced);
    ArrayProgress progress;
    // A reduced array has no operation in progress, and this is reported differently from a failed
    // read.
    EXPECT_EQ(GetArrayProgressInfo(Board(), back, progress), ArrayResult::kNoOperation);

    ASSERT_EQ(SetDeviceStatus(Board(), e1, kDeviceStatusRebuilding), ArrayResult::kOk);
    ASSERT_EQ(ReadArrayRecord(Board(), r.tid, back, false), ArrayResult::kOk);
    EXPECT_EQ(back.status, kArrayStatusRebuilding);
    ASSERT_EQ(GetArrayProgressInfo(Board(), back, progress), ArrayResult::kOk);
    EXPECT_EQ(progress.operations, kProgressRebuild);
    // How far the rebuild has come depends on the clock, so only the upper bound is fixed.
    EXPECT_LE(progress.first, progress.total);

    // The same board with the rebuild started long ago: it is over and the disk is good.
    BoardModel model = board_->Model();
    // `model` is a copy, so the edit below does not reach the board that is still attached.
    ASSERT_EQ(model.pages.arrays.size(), 1u);
    model.pages.arrays[0].operationStart = 1;
    Attach(model);
    // Needed after every Attach. The copied model carries the array along, so r.tid still names it
    // on the new board.
    LoadMap();
    EXPECT_EQ(MapEntry(1, 1).status, kDeviceStatusGood);
    ASSERT_EQ(ReadArrayRecord(Board(), r.tid, back, false), ArrayResult::kOk);
    EXPECT_EQ(back.status, kArrayStatusOptimal);
    // Nothing runs any more, so the abort is sent and fails. After the verify has started, the
    // same abort succeeds.
    EXPECT_EQ(ArrayCommand(Board(), back, kArrayActionAbort), ArrayResult::kPageFailed);
    EXPECT_EQ(ArrayCommand(Board(), back, kArrayActionVerify), ArrayResult::kOk);
    EXPECT_EQ(ArrayCommand(Board(), back, kArrayActionAbort), ArrayResult::kOk);
    // An action code outside the accepted ones is refused.
    EXPECT_EQ(ArrayCommand(Board(), back, 0x83), ArrayResult::kRefused);
}

// Removing a member reduces the mirror, and putting it back must not silently make it good: its
// data may be out of date.
TEST_F(ArrayPageTest, ADiskThatWentAwayStaysFailedWhenItComesBack) {
    PhysicalDeviceRecord e0 = Device(1, 0);
    ArrayRecord r = NewArray(1, 1, {0, 1}, static_cast<uint32_t>(e0.configurableCapacity), 9);
    ASSERT_EQ(CreateArray(Board(), r, false, false), ArrayResult::kOk);
    std::string error;
    ASSERT_TRUE(board_->SetDevicePresent(1, 1, 0, false, error)) << error;
    ArrayRecord back;
    ASSERT_EQ(ReadArrayRecord(Board(), r.tid, back, false), ArrayResult::kOk);
    EXPECT_EQ(back.status, kArrayStatusReduced);
    ASSERT_TRUE(board_->SetDevicePresent(1, 1, 0, true, error)) << error;
    // The map is a copy and learns about the disk's status only when it is read again.
    LoadMap();
    EXPECT_EQ(MapEntry(1, 1).status, kDeviceStatusFailed);
    ASSERT_EQ(ReadArrayRecord(Board(), r.tid, back, false), ArrayResult::kOk);
    EXPECT_EQ(back.status, kArrayStatusReduced);
}

// Passes the same disk record twice, once while the disk is free and once while the host owns it,
// so the different results must come from the current state and not from the record.
TEST_F(ArrayPageTest, ReleasesADiskTheHostOwns) {
    PhysicalDeviceRecord disk = Device(1, 0);
    EXPECT_EQ(ReleaseHostDevice(Board(), disk),
              ArrayResult::kRefused);  // free already

    BoardModel model = PagesBoardModel();
    // The model keys its disks by TID. The TID read from the first board fits here because both
    // boards come from the same configuration.
    model.pages.disks[static_cast<uint16_t>(disk.tid)].hostOwned = true;
    Attach(model);
    LoadMap();
    EXPECT_EQ(MapEntry(1, 0).mapState, kMapStateHostOwned);
    spy_->seen.clear();
    ASSERT_EQ(ReleaseHostDevice(Board(), disk), ArrayResult::kOk);
    // One vendor command with action 0x20 does the release; a second one would fail the test.
    EXPECT_EQ(spy_->Count([](const SeenCommand& c) { return c.IsVendor(0x20); }), 1u);
    EXPECT_EQ(MapEntry(1, 0).mapState, kMapStateFree);
}

// Creates an array on a board with a state file, opens a second board from that file and expects
// the same array under the same TID.
TEST_F(ArrayPageTest, ArraysSurviveARestartOfTheBoard) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    std::string dir = ::testing::TempDir() + "pages-state-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::string state = dir + "/board.state";
    // Clears a state file left by an earlier run with the same process id.
    std::filesystem::remove(state);
    Attach(PagesBoardModel(), state);
    std::string error;
    ASSERT_TRUE(board_->Save(error)) << error;
    LoadMap();
    ArrayRecord r = NewArray(5, 0, {0, 1, 2, 3}, kDiskCapacity, 8);
    // Nothing calls Save after this, so the board has to write the new array to its state file by
    // itself.
    ASSERT_EQ(CreateArray(Board(), r, true, false), ArrayResult::kOk);
    handle_.reset();

    std::shared_ptr<CBoard> reopened = CBoard::Open("", state, false, error);
    ASSERT_NE(reopened, nullptr) << error;
    // Until here board_ still holds the old board; what the reopened one knows came from the file.
    AttachBoard(reopened);
    LoadMap();
    EXPECT_EQ(Kind(r.tid), kArrayKindVirtualDisk);
    ArrayRecord back;
    ASSERT_EQ(ReadArrayRecord(Board(), r.tid, back, false), ArrayResult::kOk);
    EXPECT_EQ(back.tag, r.tag);
    EXPECT_EQ(back.capacity, 6002688u);
    EXPECT_EQ(back.rebuildRate, 90);
    EXPECT_TRUE(back.flags & kArrayFlagWriteCache);
    for (uint8_t t = 0; t < 4; ++t) {
        EXPECT_EQ(MapEntry(0, t).mapState, kMapStateArrayMember);
        // Component t was created from target t, so this checks the order of the members as well
        // as their tags.
        EXPECT_EQ(MapEntry(0, t).memberTag, back.components[t].memberTag);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
