// Arrays over arrays as the hardware object makes them (member arrays at their lowest disk's
// address, the top at the lowest member's), and arrays that are whole after a kill -9 at any
// moment of making and deleting them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <map>

#include "hardware/ArrayPage.h"
#include "hardware/DeviceMap.h"
#include "hardware/I2ORequests.h"
#include "platform/board/StateFile.h"
#include "platform/passthrough/SocketPassThrough.h"
#include "tests/platform/board/BoardDaemon.h"
#include "tests/platform/board/BoardFixture.h"
#include "tests/platform/board/BoardStateChecks.h"

namespace {

constexpr uint32_t kDiskCapacity = 2000896;  // what 2,000,913 blocks configure to

// Makes a RAID 0 over `stripes` member arrays of `level` (1 or 5), each over the next disks of
// `disks` and seen at its lowest disk's address, the top at the lowest member's. Answers the
// first failing result, kOk when all was made; `top` receives the top array. A `topTarget` of 0 or
// more puts the top at that target of channel 0 instead.
ArrayResult MakeArrayOverArrays(CPassThroughHandle* handle, CI2OInterface& i2o, uint8_t level,
                                const std::vector<std::pair<uint8_t, uint8_t>>& disks,
                                size_t stripes, uint32_t firstTag, ArrayRecord& top,
                                int topTarget = -1) {
    CBareBoard bare(handle, i2o);
    const BoardContext& board = bare.Context();
    if (I2OResult rc = ReadLct(board); rc != I2OResult::kOk) {
        return ToArrayResult(rc);
    }
    if (ArrayResult rc = BuildDeviceMapFromLct(board); rc != ArrayResult::kOk) {
        return rc;
    }
    size_t per = disks.size() / stripes;
    std::vector<ArrayRecord> members;
    for (size_t s = 0; s < stripes; ++s) {
        ArrayRecord m;
        m.tag = firstTag + static_cast<uint32_t>(s) + 1;
        m.raidType = level;
        m.componentCount = static_cast<uint8_t>(per);
        m.redundantMembers = 1;
        m.stripeSize = level == 1 ? 0 : 128;
        m.capacity = uint64_t{kDiskCapacity} * (per - 1);
        m.blockSize = 512;
        for (size_t i = 0; i < per; ++i) {
            auto [channel, target] = disks[s * per + i];
            m.components[i] = {kComponentAddressValid, channel, target, 0, 0};
        }
        m.channel = disks[s * per].first;
        m.target = disks[s * per].second;
        if (ArrayResult rc = CreateArray(board, m, false, false); rc != ArrayResult::kOk) {
            return rc;
        }
        members.push_back(m);
    }
    top = ArrayRecord{};
    top.tag = firstTag;
    top.componentCount = static_cast<uint8_t>(stripes);
    top.flags = kArrayFlagOverArrays;
    top.capacity = members[0].capacity * stripes;
    top.blockSize = 512;
    top.channel = topTarget < 0 ? members[0].channel : 0;
    top.target = topTarget < 0 ? members[0].target : static_cast<uint8_t>(topTarget);
    top.rebuildRate = 50;
    return CreateArrayOverArrays(board, top, members, false);
}

class ArraysOverArraysTest : public BoardOnClockTest {
  protected:
    uint8_t Kind(uint32_t tid) {
        Lct lct;
        EXPECT_EQ(ReadLct({handle_.get(), i2o_, lct, map_, tags_}), I2OResult::kOk);
        uint8_t kind = 0xEE;
        EXPECT_EQ(ClassifyArrayTid(tid, lct, kind), ArrayResult::kOk);
        return kind;
    }
};

TEST_F(ArraysOverArraysTest, TakesTheTopAtItsLowestMembersAddress) {
    struct Case {
        uint8_t level;
        std::vector<std::pair<uint8_t, uint8_t>> disks;
    };
    const Case cases[] = {
        {1, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
        {5, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        Attach(kSmallBoard);
        ArrayRecord top;
        ASSERT_EQ(MakeArrayOverArrays(handle_.get(), i2o_, c.level, c.disks, 2, 0x500, top),
                  ArrayResult::kOk)
            << "RAID 0+" << int{c.level};
        EXPECT_EQ(Kind(top.tid), kArrayKindOverArrays);
        BoardModel model = board_->Model();
        const BoardArray* made = model.pages.FindArray(static_cast<uint16_t>(top.tid));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->target, 0);
        ASSERT_EQ(made->members.size(), 2u);
        for (const BoardArrayMember& m : made->members) {
            EXPECT_EQ(Kind(m.tid), kArrayKindMemberArray);
            EXPECT_EQ(model.pages.FindArray(m.tid)->type, c.level);
        }
    }
    // An array that is not one of the top's own members may not take its address.
    Attach(kSmallBoard);
    ArrayRecord top;
    ASSERT_EQ(MakeArrayOverArrays(handle_.get(), i2o_, 1, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, 2,
                                  0x500, top),
              ArrayResult::kOk);
    ArrayRecord other;
    MakeArrayOverArrays(handle_.get(), i2o_, 1, {{1, 0}, {1, 1}}, 1, 0x600, other, 0);
    BoardModel model = board_->Model();
    EXPECT_EQ(model.pages.arrays.size(), 4u);  // its member array was made, the top was not
    EXPECT_FALSE(std::any_of(model.pages.arrays.begin(), model.pages.arrays.end(),
                             [](const BoardArray& a) { return a.tag == 0x600; }));
}

TEST(BoardStateFile, ArraysAreWholeAfterAKillAtAnyMoment) {
    CTempDirectory dir;
    std::string config = dir.Path() + "/board.conf";
    std::string state = dir.Path() + "/board.state";
    std::ofstream(config) << kSmallBoard;
    CBoardDaemon daemon;
    std::string error;
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(daemon.Start(dir.Path(), 5, {"--config", config, "--state", state}, error))
            << error;
        std::atomic<int> made{0};
        std::future<void> worker = std::async(std::launch::async, [&] {
            CSocketPassThrough backend(dir.Path());
            auto handle = backend.Open(5);
            CI2OInterface i2o;
            for (uint32_t tag = 0x1000 + round * 0x100;; tag += 8) {
                ArrayRecord top;
                if (MakeArrayOverArrays(handle.get(), i2o, 1, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, 2,
                                        tag, top) != ArrayResult::kOk) {
                    return;  // killed
                }
                ++made;
                CBareBoard bare(handle.get(), i2o);
                const BoardContext& board = bare.Context();
                if (ReadLct(board) != I2OResult::kOk ||
                    DeleteArray(board, top) != ArrayResult::kOk) {
                    return;
                }
            }
        });
        // A later round kills it a little later in its work.
        ASSERT_TRUE(Eventually([&] { return made.load() > round; }));
        ASSERT_TRUE(WIFSIGNALED(daemon.Stop(SIGKILL)));
        worker.get();

        BoardModel model;
        ASSERT_TRUE(LoadBoardState(state, model, error)) << error;
        EXPECT_EQ(FirstBrokenArray(model), "");
        // Clean up for the next round through the same file.
        ASSERT_TRUE(
            daemon.Start(dir.Path(), 5, {"--config", config, "--state", state, "--reset"}, error))
            << error;
        daemon.Stop(SIGTERM);
    }
}

// The demonstration board is a controller the hardware object takes as it is: two virtual
// disks, a spare, one free disk and a battery.
TEST_F(ArraysOverArraysTest, TheDemonstrationBoardIsARealisticController) {
    std::string text;
    bool exists = false;
    std::string error;
    ASSERT_TRUE(ReadTextFile(TARVO_DEMO_BOARD, CBoard::kMaxStateBytes, text, exists, error))
        << error;
    Attach(text);
    BoardModel model = board_->Model();
    size_t disks = std::count_if(model.devices.begin(), model.devices.end(),
                                 [](const BoardDevice& d) { return d.type == 0; });
    EXPECT_GE(disks, 8u);
    EXPECT_TRUE(model.pages.backupBattery.present);
    EXPECT_NE(model.pages.cacheMegabytes, 0u);
    CBareBoard bare(handle_.get(), i2o_);
    const BoardContext& board = bare.Context();
    ASSERT_EQ(ReadLct(board), I2OResult::kOk);
    ASSERT_EQ(BuildDeviceMapFromLct(board), ArrayResult::kOk);
    ASSERT_EQ(ReadDeviceStates(board), ArrayResult::kOk);
    std::map<uint8_t, int> states;
    for (const DeviceMapEntry& e : board.map) {
        ++states[e.mapState];
    }
    EXPECT_EQ(states[kMapStateFree], 1);
    EXPECT_EQ(states[kMapStateHotSpare], 1);
    EXPECT_EQ(states[kMapStateArrayMember], 6);
    std::map<uint8_t, int> levels;
    for (const BoardArray& a : model.pages.arrays) {
        EXPECT_EQ(Kind(a.tid), a.type == 0xFE ? kArrayKindHotSpare : kArrayKindVirtualDisk);
        ArrayRecord record;
        ASSERT_EQ(ReadArrayRecord(board, a.tid, record, true), ArrayResult::kOk);
        EXPECT_EQ(record.status, kArrayStatusOptimal);
        ++levels[record.raidType];
    }
    EXPECT_EQ(levels[5], 1);
    EXPECT_EQ(levels[1], 1);
}

}  // namespace
