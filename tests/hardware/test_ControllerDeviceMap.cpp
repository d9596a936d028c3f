// The device map and device records across re-reads: devices that go, come back or are
// replaced, and what the binary log is told of them.
#include <gtest/gtest.h>

#include "platform/passthrough/ByteOrder.h"
#include "tests/hardware/ControllerBoard.h"

namespace {

using hw::DeviceAddress;

// Runs the controller's re-read against a board whose devices are removed, returned or given
// another serial, and checks the answers for each address and the binary log. Most steps change
// the board or the spy's replies, re-read, then compare. Taking the records also empties the
// shared log, so a check sees just what came since the last one. The comparison test needs no
// board: it passes hand-made lists to the static functions.
class DeviceMapTest : public ControllerBoardTest {
  protected:
    // The kind-2 records logged since the last call: (event, address, data length).
    std::vector<std::tuple<int, DeviceAddress, int>> TakeDeviceRecords() {
        // A record has an 8-byte head: kind, event, channel, target and lun in bytes 0 to 4, the
        // big-endian data length at 6, then the data. A removal is 8 bytes long, a record with 36
        // data bytes 44.
        std::vector<std::tuple<int, DeviceAddress, int>> out;
        for (const std::vector<uint8_t>& r : binaryLog_) {
            EXPECT_EQ(r[0], hw::kBinaryLogDevice);
            out.emplace_back(r[1], DeviceAddress{r[2], r[3], r[4]}, GetBigEndian16(r.data() + 6));
            EXPECT_EQ(r.size(), 8u + GetBigEndian16(r.data() + 6));
        }
        binaryLog_.clear();
        return out;
    }

    // A failed assertion here leaves only this helper; the calling test goes on.
    void Reread(int binaryLogging) {
        CMOStatus status;
        hardware_->RefreshDeviceStates(status, 1, binaryLogging);
        ASSERT_TRUE(status.IsOk()) << Text(status);
    }

    // Changes the board alone. The controller's answers follow at the next Reread.
    void SetPresent(uint8_t channel, uint8_t target, bool present) {
        std::string error;
        ASSERT_TRUE(board_->SetDevicePresent(channel, target, 0, present, error)) << error;
    }
};

TEST_F(DeviceMapTest, TheBinaryLogHearsOfDevicesPresentGoneAndBack) {
    BringUpGood(1);
    auto first = TakeDeviceRecords();
    ASSERT_EQ(first.size(), hardware_->GetPhysicalDevices().size());
    for (const auto& [event, address, length] : first) {
        EXPECT_EQ(event, hw::kDeviceEventPresent);
        EXPECT_EQ(length, 36);
    }

    SetPresent(0, 1, false);
    Reread(1);
    using Record = std::tuple<int, DeviceAddress, int>;
    // One record in all: devices that did not change are not logged again.
    EXPECT_EQ(TakeDeviceRecords(),
              (std::vector<Record>{{hw::kDeviceEventRemoved, DeviceAddress{0, 1, 0}, 0}}));
    // Read, but not among the records.
    EXPECT_TRUE(hardware_->IsDeviceMissing({0, 1, 0}));
    EXPECT_FALSE(hardware_->IsDevicePresent({0, 1, 0}));
    EXPECT_EQ(hardware_->GetDeviceStatus({0, 1, 0}), 1u);
    EXPECT_EQ(hardware_->GetDeviceSerialNumber({0, 1, 0}), "");

    SetPresent(0, 1, true);
    Reread(1);
    // A device that returns is logged as added, not as present, and carries its data again.
    EXPECT_EQ(TakeDeviceRecords(),
              (std::vector<Record>{{hw::kDeviceEventAdded, DeviceAddress{0, 1, 0}, 36}}));
    EXPECT_EQ(hardware_->GetDeviceSerialNumber({0, 1, 0}), "D1");

    Reread(0);
    EXPECT_TRUE(TakeDeviceRecords().empty());
}

TEST_F(DeviceMapTest, ADriveSwappedAtItsAddressIsSeenWhateverTheLoggingSetting) {
    BringUpGood(0);
    uint32_t tid = 0;
    // Keeps the tid of the entry for 0:0; it stays 0 if the map has none.
    for (const DeviceMapEntry& e : hardware_->GetDeviceMap()) {
        tid = e.channel == 0 && e.target == 0 ? e.tid : tid;
    }
    // From now on the disk at 0:0 reports another serial number.
    spy_->after = [tid](const SeenCommand& c, uint8_t* data, uint32_t bytes, uint8_t*) {
        // Picks the INQUIRY for the serial number page (EVPD bit set, page 0x80). Its text starts
        // after a 4-byte header, so byte 4 turns "D0" into "X0"; the length test keeps that access
        // inside the buffer.
        if (c.tid == tid && c.Opcode() == 0x12 && (c.cdb[1] & 1) && c.cdb[2] == 0x80 && bytes > 4 &&
            data[4] == 'D') {
            data[4] = 'X';
        }
    };
    // The bring-up ran before the hook was set, so the stored serial is still "D0".
    EXPECT_FALSE(hardware_->IsDeviceChanged({0, 0, 0}));
    Reread(0);
    EXPECT_TRUE(hardware_->IsDeviceChanged({0, 0, 0}));
    EXPECT_FALSE(hardware_->IsDeviceChanged({0, 1, 0}));
    EXPECT_EQ(hardware_->GetDeviceSerialNumber({0, 0, 0}), "X0");
    EXPECT_TRUE(binaryLog_.empty());
    // Seen again unchanged, it is no longer a change.
    Reread(0);
    // The comparison is with the previous read, which already held "X0".
    EXPECT_FALSE(hardware_->IsDeviceChanged({0, 0, 0}));
}

TEST(DeviceRecords, ComparingTellsRemovedAddedReplacedAndTheSameDevice) {
    auto record = [](uint8_t target, const char* serial, uint8_t type) {
        hw::PhysicalDeviceRecord r;
        r.channel = 0;
        r.target = target;
        r.lun = 0;
        r.serialNumber = serial;
        r.inquiry[0] = type;
        return r;
    };
    hw::PhysicalDeviceRecord none = record(0, "", 0);
    // A record with 0xFF in all three address fields stands in both lists and must come out as
    // neither removed, added nor changed.
    none.channel = none.target = none.lun = 0xFF;
    std::vector<hw::PhysicalDeviceRecord> before{record(1, "A", 0), record(2, "B", 0),
                                                 record(3, "", 0), record(4, "", 0), none};
    std::vector<hw::PhysicalDeviceRecord> after{record(2, "C", 0), record(3, "", 0),
                                                record(4, "", 1), record(5, "E", 0), none};
    hw::DeviceAddressList removed;
    hw::DeviceAddressList added;
    std::vector<hw::DeviceChangeRecord> changes;
    // Target 1 is only in the first list and 5 only in the second. Targets 2, 3 and 4 are in both,
    // and each gets a change entry even when nothing differs; `replaced` tells the cases apart.
    CControllerHardware::CompareDeviceRecords(before, after, removed, added, changes);
    EXPECT_EQ(removed, (hw::DeviceAddressList{{0, 1, 0}}));
    EXPECT_EQ(added, (hw::DeviceAddressList{{0, 5, 0}}));
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].target, 2);
    EXPECT_EQ(changes[0].replaced, 1u);  // another serial
    EXPECT_EQ(changes[1].target, 3);
    EXPECT_EQ(changes[1].replaced, 0u);  // no serials, the same identity
    EXPECT_EQ(changes[2].target, 4);
    EXPECT_EQ(changes[2].replaced, 1u);  // no serials, another identity

    std::vector<std::vector<uint8_t>> records;
    CControllerHardware::BuildDeviceLogRecords(records, after, removed, added, changes);
    std::vector<int> events;
    for (const auto& r : records) {
        events.push_back(r[1]);
    }
    // One removal, one addition and three changes make five records. The last three follow the
    // order of the changes: replaced gives 4, the same device 5, replaced 4.
    EXPECT_EQ(events, (std::vector<int>{3, 2, 4, 5, 4}));
}

}  // namespace
