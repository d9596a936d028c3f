#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "agent/AgentLogDrive.h"

namespace {

struct LevelCase {
    bool overArrays;
    uint32_t raidType;
    std::optional<uint32_t> level;  // none: the type is refused
    bool redundant;
};

TEST(AgentLogDriveMaps, RaidLevelFollowsTypeAndNesting) {
    const std::vector<LevelCase> cases = {
        {false, 0, kRaid0, false},       {false, 1, kRaid1, true},
        {false, 5, kRaid5, true},        {false, 0xFD, kRaidSingle, false},
        {true, 1, kRaid01, true},        {true, 5, kRaid05, true},
        {true, 0, std::nullopt, false},  {true, 0xFD, std::nullopt, false},
        {false, 3, std::nullopt, false},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "over arrays " << c.overArrays << ", type " << c.raidType);
        const auto mapped = RaidLevelFromType(c.overArrays, c.raidType);
        ASSERT_EQ(mapped.has_value(), c.level.has_value());
        if (mapped) {
            EXPECT_EQ(mapped->level, *c.level);
            EXPECT_EQ(mapped->redundant, c.redundant);
        }
    }
}

TEST(AgentLogDriveMaps, StateAndParityCheckKindFollowTheArrayStatus) {
    struct Case {
        uint32_t arrayStatus;
        uint32_t state;
        uint32_t kind;
    };
    const std::vector<Case> cases = {
        {0x00, kDiskGood, 0},        {0x01, kDiskReduced, 0},      {0x02, kDiskReconstructing, 0},
        {0x03, kDiskUnknown, 0},     {0x04, kDiskFailed, 0},       {0x05, kDiskGood, 0},
        {0x0A, kDiskParityCheck, 1}, {0x0B, kDiskInitializing, 0}, {0x1A, kDiskParityCheck, 2},
        {0x54, kDiskGood, 0},        {0x0F, kDiskUnknown, 0},
    };
    for (const Case& c : cases) {
        const VirtualDiskStateOfStatus mapped = VirtualDiskStateFromStatus(c.arrayStatus);
        EXPECT_EQ(mapped.state, c.state) << std::hex << c.arrayStatus;
        EXPECT_EQ(mapped.parityCheckKind, c.kind) << std::hex << c.arrayStatus;
    }
}

}  // namespace
