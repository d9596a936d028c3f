// The LCT classification, the device map and the device records, against hand-made tables and
// against the simulated board.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "hardware/ArrayPage.h"
#include "hardware/DeviceMap.h"
#include "tests/hardware/PagesBoard.h"

namespace {

LctRecord Entry(uint16_t tid, uint16_t user, uint32_t classWord) {
    return LctRecord{tid, user, 0, classWord};
}

constexpr uint32_t kDisk = 0x51;
constexpr uint32_t kArray = 0x10;

// Disks 0x20-0x2B, each wrapped by the array at tid + 0x40. Over them: a virtual disk 0x100
// (two wrappers, used by the host), a JBOD 0x101, a hot spare 0x102, an unowned array 0x103, an
// array over arrays 0x104 with members 0x105 and 0x106, a device set 0x107, a host-owned disk, a
// free disk, an array 0x108 used by nothing, and an entry of organization 0x1B.
Lct TreeLct() {
    Lct lct;
    auto disk = [&](uint16_t tid, uint16_t wrapperUser) {
        lct.push_back(Entry(tid, tid + 0x40, kDisk));
        lct.push_back(Entry(tid + 0x40, wrapperUser, kArray));
    };
    disk(0x20, 0x100);
    disk(0x21, 0x100);
    disk(0x22, 0x101);
    disk(0x23, 0x102);
    disk(0x24, 0x103);
    disk(0x25, 0x103);
    disk(0x26, 0x105);
    disk(0x27, 0x105);
    disk(0x28, 0x106);
    disk(0x29, 0x106);
    disk(0x2A, 0xFFF);  // owned by the host
    disk(0x2B, 0);      // free
    lct.push_back(Entry(0x100, 1, kArray));
    lct.push_back(Entry(0x101, 0xFFF, kArray));
    lct.push_back(Entry(0x102, 0, kArray));
    lct.push_back(Entry(0x103, 0, kArray));
    lct.push_back(Entry(0x104, 1, kArray));
    lct.push_back(Entry(0x105, 0x104, kArray));
    lct.push_back(Entry(0x106, 0x104, kArray));
    lct.push_back(Entry(0x2C, 0x107, kDisk));
    lct.push_back(Entry(0x2D, 0x107, kDisk));
    lct.push_back(Entry(0x107, 1, kArray));
    lct.push_back(Entry(0x108, 1, kArray));
    lct.push_back(Entry(0x109, 1, 0x1B0010));
    lct.push_back(Entry(0x10A, 1, kArray));  // its component is of another class
    lct.push_back(Entry(0x2E, 0x10A, 0x80));
    return lct;
}

TEST(DeviceMapTable, ClassifiesEveryArrayKind) {
    const Lct lct = TreeLct();
    struct Case {
        uint16_t tid;
        ArrayResult result;
        uint8_t kind;
    } cases[] = {
        {0x100, ArrayResult::kOk, kArrayKindVirtualDisk},
        {0x101, ArrayResult::kOk, kArrayKindJbod},
        {0x102, ArrayResult::kOk, kArrayKindHotSpare},
        {0x103, ArrayResult::kOk, kArrayKindUnowned},
        {0x104, ArrayResult::kOk, kArrayKindOverArrays},
        {0x105, ArrayResult::kOk, kArrayKindMemberArray},
        {0x107, ArrayResult::kOk, kArrayKindDeviceSet},
        {0x60, ArrayResult::kOk, kArrayKindWrapper},
        {0x108, ArrayResult::kNotInLct, 0},
        {0x109, ArrayResult::kBadTree, 0},
        {0x20, ArrayResult::kBadTree, 0},
        {0x999, ArrayResult::kBadTree, 0},
        {0x10A, ArrayResult::kBadTree, 0},
    };
    for (const Case& c : cases) {
        uint8_t kind = 0xEE;
        EXPECT_EQ(ClassifyArrayTid(c.tid, lct, kind), c.result) << std::hex << c.tid;
        if (c.result == ArrayResult::kOk) {
            EXPECT_EQ(kind, c.kind) << std::hex << c.tid;
        }
    }
}

TEST(DeviceMapTable, MapsEachDeviceStateFromTheTree) {
    const Lct lct = TreeLct();
    struct Case {
        uint16_t disk;
        ArrayResult result;
        uint8_t state;
    } cases[] = {
        {0x20, ArrayResult::kOk, kMapStateArrayMember},
        {0x22, ArrayResult::kOk, kMapStateJbodMember},
        {0x23, ArrayResult::kOk, kMapStateHotSpare},
        {0x26, ArrayResult::kOk, kMapStateArrayMember},
        {0x2A, ArrayResult::kOk, kMapStateHostOwned},
        {0x2B, ArrayResult::kOk, kMapStateFree},
        {0x24, ArrayResult::kNotInLct, kMapStateUnknown},  // used by an unowned array: no state
    };
    for (const Case& c : cases) {
        uint32_t wrapper = 0;
        ASSERT_EQ(GetUserTid(c.disk, lct, wrapper), ArrayResult::kOk);
        uint8_t state = 0;
        EXPECT_EQ(MapStateFromLct(c.disk, wrapper, lct, state), c.result) << std::hex << c.disk;
        EXPECT_EQ(state, c.state) << std::hex << c.disk;
    }
    uint8_t state = 0;
    EXPECT_EQ(MapStateFromLct(0x20, 0x777, lct, state),
              ArrayResult::kNotInLct);  // a wrapper not in the LCT
    EXPECT_EQ(state, kMapStateUnknown);
}

// A source that hands out `words` in turn, and fails the test once they run out.
TagSource Sequence(std::vector<uint32_t> words) {
    return [words = std::move(words), next = size_t{0}]() mutable -> uint32_t {
        if (next == words.size()) {
            ADD_FAILURE() << "the tag source ran out";
            return 1;
        }
        return words[next++];
    };
}

TEST(DeviceMapTable, TagsAreTheLowBitsOfTheSourcesWords) {
    const TagSource system = MakeSystemTagSource();
    std::set<uint32_t> tags;
    for (int i = 0; i < 1000; ++i) {
        uint32_t tag = RandomTag(system);
        EXPECT_NE(tag, 0u);
        EXPECT_EQ(tag & 0x80000000u, 0u);
        tags.insert(tag);
    }
    EXPECT_GT(tags.size(), 990u);
    // Each system source has a seed of its own.
    EXPECT_NE(RandomTag(MakeSystemTagSource()), RandomTag(MakeSystemTagSource()));
    // Words without any of the low 31 bits are drawn again.
    EXPECT_EQ(RandomTag(Sequence({0, 0x80000000u, 0xFFFFFFFFu})), 0x7FFFFFFFu);
}

using DeviceMapBoardTest = PagesBoardTest;

// The board's source decides the new tags; a tag another entry already carries, or one just
// given, is drawn again.
TEST_F(DeviceMapBoardTest, NewTagsComeFromTheBoardsSourceAndSkipTagsInUse) {
    DeviceMapEntry carried;
    carried.memberTag = 5;
    DeviceMapEntry untagged;
    untagged.memberTag = 0;
    DeviceMapEntry notMember;  // kNoMemberTag: gets none
    map_ = {carried, untagged, notMember, untagged};
    tags_ = Sequence({5, 0x80000005u, 9, 9, 12});
    ASSERT_EQ(AssignMemberTags(Board()), ArrayResult::kOk);
    EXPECT_EQ(map_[0].memberTag, 5u);
    EXPECT_EQ(map_[1].memberTag, 9u);
    EXPECT_EQ(map_[2].memberTag, kNoMemberTag);
    EXPECT_EQ(map_[3].memberTag, 12u);
}

TEST_F(DeviceMapBoardTest, BuildsTheMapWithStatesAndDistinctTags) {
    LoadMap();
    ASSERT_EQ(map_.size(), 8u);
    std::set<uint32_t> tags;
    for (uint8_t t = 0; t < 4; ++t) {
        const DeviceMapEntry& e = MapEntry(0, t);
        EXPECT_EQ(e.deviceType, 0);
        EXPECT_EQ(e.mapState, kMapStateFree);
        EXPECT_EQ(e.status, kDeviceStatusGood);
        EXPECT_NE(e.memberTag, 0u);
        EXPECT_NE(e.memberTag, kNoMemberTag);
        tags.insert(e.memberTag);
    }
    EXPECT_EQ(tags.size(), 4u);
    EXPECT_EQ(MapEntry(2, 5).mapState, kMapStateNotDisk);
    EXPECT_EQ(MapEntry(2, 5).deviceType, 1);
}

TEST_F(DeviceMapBoardTest, APulledDiskIsMissing) {
    std::string error;
    ASSERT_TRUE(board_->SetDevicePresent(0, 2, 0, false, error)) << error;
    LoadMap();
    EXPECT_EQ(MapEntry(0, 2).mapState, kMapStateMissing);
    EXPECT_EQ(MapEntry(0, 2).memberTag, kNoMemberTag);
    EXPECT_EQ(MapEntry(0, 1).mapState, kMapStateFree);
}

TEST_F(DeviceMapBoardTest, ReadsTheDeviceRecord) {
    LoadMap();
    DeviceMapEntry entry = MapEntry(0, 0);
    PhysicalDeviceRecord record;
    record.tid = entry.tid;
    ASSERT_EQ(ReadPhysicalDeviceRecord(Board(), entry, record), ArrayResult::kOk);
    EXPECT_EQ(record.serialNumber, "D0");
    EXPECT_EQ(record.blockSize, 512u);
    EXPECT_EQ(record.capacity, 2000896u);  // last LBA 2,000,912 less 16
    EXPECT_EQ(record.configurableCapacity, 2000896u);
    EXPECT_EQ(record.transferValue, 40000u * 1000u);
    EXPECT_EQ(record.transferValueValid, 16);
    EXPECT_EQ(record.deviceType, 0);
    EXPECT_EQ(record.channel, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.inquiry + 8), 6), "HALVEX");

    // The same serial number again: nothing but the serial page is read.
    spy_->seen.clear();
    ASSERT_EQ(ReadPhysicalDeviceRecord(Board(), entry, record), ArrayResult::kOk);
    EXPECT_EQ(spy_->seen.size(), 1u);
    EXPECT_EQ(record.capacity, 2000896u);
}

TEST_F(DeviceMapBoardTest, ADiskSmallerThanTheReservedBlocksHasNoCapacity) {
    LoadMap();
    DeviceMapEntry entry = MapEntry(3, 2);
    PhysicalDeviceRecord record;
    record.tid = entry.tid;
    ASSERT_EQ(ReadPhysicalDeviceRecord(Board(), entry, record), ArrayResult::kOk);
    EXPECT_EQ(record.capacity, 0u);
    EXPECT_EQ(record.configurableCapacity, 0u);
}

TEST_F(DeviceMapBoardTest, TheSerialLengthByteIsBoundedByWhatCameBack) {
    LoadMap();
    // The page says 200 characters follow, but only the two of "D0" came.
    spy_->after = [](const SeenCommand& c, uint8_t* data, uint32_t, uint8_t*) {
        if (c.Opcode() == 0x12 && c.cdb.size() > 2 && c.cdb[1] == 0x01 && c.cdb[2] == 0x80) {
            data[3] = 200;
        }
    };
    DeviceMapEntry entry = MapEntry(0, 1);
    PhysicalDeviceRecord record;
    record.tid = entry.tid;
    ASSERT_EQ(ReadPhysicalDeviceRecord(Board(), entry, record), ArrayResult::kOk);
    EXPECT_EQ(record.serialNumber, "D1");
}

TEST_F(DeviceMapBoardTest, AStatusTableCountBeyondItsBytesIsNotBelieved) {
    spy_->after = [](const SeenCommand& c, uint8_t* data, uint32_t, uint8_t*) {
        if (c.Opcode() == 0x5A && (c.cdb[2] & 0x3F) == kPageDeviceStatus) {
            PutBigEndian32(data + 8 + 2, 0xFFFFFFFF);
        }
    };
    LoadMap();
    EXPECT_EQ(MapEntry(0, 3).status, kDeviceStatusGood);
    EXPECT_EQ(MapEntry(0, 3).mapState, kMapStateFree);
}

TEST_F(DeviceMapBoardTest, SetsAndChecksTheDeviceStatus) {
    LoadMap();
    PhysicalDeviceRecord record;
    record.tid = MapEntry(0, 1).tid;
    record.channel = 0;
    record.target = 1;
    struct Case {
        uint8_t status;
        ArrayResult result;
    } cases[] = {{kDeviceStatusFailed, ArrayResult::kOk},
                 {kDeviceStatusGood, ArrayResult::kOk},
                 {7, ArrayResult::kRefused},
                 {kDeviceStatusWarning, ArrayResult::kRefused}};
    for (const Case& c : cases) {
        EXPECT_EQ(SetDeviceStatus(Board(), record, c.status), c.result) << int{c.status};
        if (c.result == ArrayResult::kOk) {
            EXPECT_EQ(MapEntry(0, 1).status, c.status);
        }
    }
    // A free disk cannot be rebuilt: the board leaves it as it is.
    EXPECT_EQ(SetDeviceStatus(Board(), record, kDeviceStatusRebuilding), ArrayResult::kNotInLct);
    record.target = 9;
    EXPECT_EQ(SetDeviceStatus(Board(), record, kDeviceStatusGood), ArrayResult::kNotFound);
}

}  // namespace
