/*
 * Builds and refreshes the controller's map of physical devices, and reads the full record of a
 * single device. BuildDeviceMapFromLct makes an entry for each peripheral in the LCT, then has
 * tags assigned and states read. An LCT entry's UserTID names what uses it, and the classifying
 * functions follow these links from device to wrapper to array to tell what an array is and what a
 * disk serves. The functions share `board.lct` and `board.map`, so the LCT must be current before
 * states are derived; SetDeviceStatus rereads it after its change for that reason.
 * ReadPhysicalDeviceRecord asks a device for its identity again only when its serial number does
 * not match the stored one.
 */
#include "hardware/DeviceMap.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "hardware/ArrayPage.h"
#include "hardware/ScsiCommands.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/VendorPages.h"

namespace {

uint32_t ClassOf(const LctRecord& entry) {
    return entry.classWord & kLctClassMask;
}

// The upper half of the class word. The checks here accept only organization 0, so an entry with
// 0x0001 in the upper half is passed over whatever its class bits say.
uint32_t OrganizationOf(const LctRecord& entry) {
    return entry.classWord >> 16;
}

bool IsPeripheral(const LctRecord& entry) {
    return OrganizationOf(entry) == 0 && ClassOf(entry) == kLctClassScsiPeripheral;
}

// The first entry (LCT order) used by `tid`, and how many there are.
const LctRecord* FirstComponent(uint32_t tid, const Lct& lct, uint32_t& count) {
    const LctRecord* first = nullptr;
    count = 0;
    for (const LctRecord& entry : lct) {
        // Keeps the first match and goes on counting, because callers need both: the first
        // component's class and whether there is more than one. With no match the answer is null
        // and the count 0.
        if (entry.UserTID == tid) {
            if (first == nullptr) {
                first = &entry;
            }
            ++count;
        }
    }
    return first;
}

bool IsHostUser(uint32_t userTid) {
    return userTid == kUserTidHost || userTid == kUserTidNone;
}

// One entry of the device status table: byte 0 channel (bits 4-7) and LUN (bits 0-3), byte 1
// target, byte 2 status.
struct StatusTable {
    uint8_t page[kDeviceStatusPageBytes] = {};
    uint32_t length = 0;   // bytes the board returned
    uint32_t entries = 0;  // entries that lie inside them

    // Answers a pointer into `page`, so a caller can change the status byte in place and then send
    // the same page back. Null when no entry has the address.
    uint8_t* Find(uint8_t channel, uint8_t target, uint8_t lun) {
        for (uint32_t i = 0; i < entries; ++i) {
            // Entries of 4 bytes follow a 6-byte header, so entry 2 starts at byte 14.
            uint8_t* e = page + 6 + i * 4;
            // Channel and LUN have only 4 bits each in the table, so an address holding 0xFF for
            // either can match no entry.
            if ((e[0] >> 4) == channel && (e[0] & 0x0F) == lun && e[1] == target) {
                return e;
            }
        }
        return nullptr;
    }
};

ArrayResult ReadStatusTable(const BoardContext& board, StatusTable& table) {
    // Cleared first because SetDeviceStatus reads into the same table twice; nothing of the first
    // reading may remain.
    table = StatusTable{};
    uint32_t length = kDeviceStatusPageBytes;
    if (ModeSense10(board, kPageDeviceStatus, table.page, length, 0) != I2OResult::kOk) {
        return ArrayResult::kPageFailed;
    }
    table.length = length;
    // A count larger than the bytes returned, or than the table holds, is not believed.
    uint32_t count = length >= 6 ? GetBigEndian32(table.page + 2) : 0;
    uint32_t room = length >= 6 ? (length - 6) / 4 : 0;
    // With 22 bytes returned there is room for (22 - 6) / 4 = 4 entries, so a page that claims 9
    // is searched only as far as 4.
    table.entries = std::min({count, room, kDeviceStatusMaxEntries});
    return ArrayResult::kOk;
}

// Failure classes of the commands that read one device.
enum class CommandStep { kInquiry, kSerial, kCapacity };

// Turns a failed command into the class the callers act on. The order matters: a device that is
// gone or timed out is recognized first, then a busy one, and only what remains is judged by the
// step that failed.
ArrayResult DeviceReadResult(I2OResult rc, uint32_t adapterCode, uint8_t scsiStatus,
                             const uint8_t* sense, uint32_t senseLength, CommandStep step) {
    if (adapterCode == kAdapterSelectionTimeout || rc == I2OResult::kNoTarget) {
        return ArrayResult::kDeviceGone;
    }
    if (adapterCode == kAdapterCommandTimeout) {
        return ArrayResult::kDeviceTimedOut;
    }
    if (rc == I2OResult::kTimeout) {
        return ArrayResult::kDeviceFailed;
    }
    // SCSI status 0x02 is CHECK CONDITION, and sense key 6 is UNIT ATTENTION, which a device
    // raises after events such as a reset. It counts as busy only for the capacity step; for the
    // other steps it falls through to the switch.
    bool unitAttention = scsiStatus == 0x02 && senseLength > 2 && sense[2] == 0x06;
    if (scsiStatus == 0x08 || (step == CommandStep::kCapacity && unitAttention)) {
        return ArrayResult::kDeviceBusy;
    }
    switch (step) {
        case CommandStep::kInquiry:
            return ArrayResult::kPageFailed;
        case CommandStep::kSerial:
            // A device need not offer a serial number page, so a failure that is none of the above
            // is no error; the reading goes on with an empty serial.
            return ArrayResult::kOk;
        case CommandStep::kCapacity:
            return ArrayResult::kDeviceNoCapacity;
    }
    return ArrayResult::kPageFailed;
}

constexpr uint32_t kSenseBytes = 18;
// The length travels in a single byte of the CDB, and this is the largest value it holds.
constexpr uint32_t kSerialPageBytes = 0xFF;
// What fits of the serial text after the page's 4-byte header.
constexpr uint32_t kMaxSerialPageText = kSerialPageBytes - 4;

// Runs one command of the device reading with its sense buffer. Answers the command's result.
I2OResult RunDeviceCommand(const BoardContext& board, uint32_t tid, const uint8_t* cdb,
                           uint32_t cdbLength, int direction, uint8_t* data, uint32_t length,
                           uint32_t& transferred, uint32_t& adapterCode, uint8_t& scsiStatus,
                           uint8_t* sense, uint32_t& senseLength) {
    // `senseLength` carries the buffer size in and the received length out. The other outputs get
    // neutral values first, so that DeviceReadResult cannot judge this command by what an earlier
    // one left behind.
    senseLength = kSenseBytes;
    scsiStatus = 0;
    transferred = 0;
    adapterCode = kAdapterOther;
    return ScsiCommandWithSense(board, cdb, cdbLength, direction, data, length, tid, scsiStatus,
                                adapterCode, transferred, sense, &senseLength);
}

// INQUIRY page 0x80. Answers the command's result, the serial text in `serial` (empty on
// failure), and the device-read class of a failure in `failure`.
I2OResult ReadSerialPage(const BoardContext& board, uint32_t tid, std::string& serial,
                         ArrayResult& failure) {
    serial.clear();
    uint8_t cdb[6] = {0x12, 0x01, 0x80, 0x00, kSerialPageBytes, 0x00};
    uint8_t page[kSerialPageBytes] = {};
    uint8_t sense[kSenseBytes] = {};
    uint32_t transferred, adapterCode, senseLength;
    uint8_t scsiStatus;
    I2OResult rc = RunDeviceCommand(board, tid, cdb, sizeof cdb, kScsiDataIn, page, sizeof page,
                                    transferred, adapterCode, scsiStatus, sense, senseLength);
    // The raw result is returned beside the class because the two can differ: `failure` may be kOk
    // for a command that failed, and ReadPhysicalDeviceRecord looks for kNoTarget in the raw one.
    if (rc != I2OResult::kOk) {
        failure =
            DeviceReadResult(rc, adapterCode, scsiStatus, sense, senseLength, CommandStep::kSerial);
        return rc;
    }
    failure = ArrayResult::kOk;
    // The page's length byte is believed only as far as the board sent bytes.
    uint32_t available = transferred > 4 ? std::min(transferred, kSerialPageBytes) - 4 : 0;
    // If the board sent 24 bytes and the length byte says 32, 20 are used, so no zero filling from
    // the buffer ends up in the text.
    uint32_t length = std::min<uint32_t>({page[3], available, kMaxSerialPageText});
    serial.assign(reinterpret_cast<const char*>(page + 4), length);
    return rc;
}

}  // namespace

// The pointer leads into `lct`, so it must not be kept across a new reading of the LCT. Null when
// no entry has the TID.
const LctRecord* FindLctEntry(uint32_t tid, const Lct& lct) {
    for (const LctRecord& entry : lct) {
        if (entry.LocalTID == tid) {
            return &entry;
        }
    }
    return nullptr;
}

ArrayResult GetUserTid(uint32_t tid, const Lct& lct, uint32_t& userTid) {
    const LctRecord* entry = FindLctEntry(tid, lct);
    if (entry == nullptr) {
        return ArrayResult::kNotInLct;
    }
    // Only the low 12 bits are the TID. `userTid` is left as it was when the entry is not found.
    userTid = entry->UserTID & 0xFFF;
    return ArrayResult::kOk;
}

// Tells an array's kind from what lies beneath it, up to two levels down, and from who uses it. A
// device directly below makes it a wrapper or device set; arrays that themselves hold arrays make
// it an array over arrays; arrays that hold devices leave the choice to the user. `kind` is
// written only on success.
ArrayResult ClassifyArrayTid(uint32_t tid, const Lct& lct, uint8_t& kind) {
    const LctRecord* self = FindLctEntry(tid, lct);
    if (self == nullptr || OrganizationOf(*self) != 0 || ClassOf(*self) != kLctClassArray) {
        return ArrayResult::kBadTree;
    }
    uint32_t n = 0;
    const LctRecord* first = FirstComponent(tid, lct, n);
    if (first == nullptr) {
        return ArrayResult::kNotInLct;
    }
    if (ClassOf(*first) == kLctClassScsiPeripheral) {
        kind = n == 1 ? kArrayKindWrapper : kArrayKindDeviceSet;
        return ArrayResult::kOk;
    }
    if (ClassOf(*first) != kLctClassArray) {
        return ArrayResult::kBadTree;
    }
    uint32_t middleCount = 0;
    // Only the first component is followed down and stands for the others; its own component count
    // is not used.
    const LctRecord* inner = FirstComponent(first->LocalTID, lct, middleCount);
    if (inner == nullptr) {
        return ArrayResult::kBadTree;
    }
    if (ClassOf(*inner) == kLctClassArray) {
        kind = kArrayKindOverArrays;
        return ArrayResult::kOk;
    }
    if (ClassOf(*inner) != kLctClassScsiPeripheral) {
        return ArrayResult::kBadTree;
    }
    uint32_t user = 0;
    if (GetUserTid(tid, lct, user) != ArrayResult::kOk) {
        return ArrayResult::kNotInLct;
    }
    // The user and the component count decide together. An array of three wrappers used by the
    // host is a virtual disk, with one wrapper it is a JBOD. Under the IOP, one wrapper makes a
    // hot spare. An array used by another TID is a member array.
    if (user == kUserTidIop) {
        kind = n == 1 ? kArrayKindHotSpare : kArrayKindUnowned;
    } else if (IsHostUser(user)) {
        kind = n == 1 ? kArrayKindJbod : kArrayKindVirtualDisk;
    } else {
        kind = kArrayKindMemberArray;
    }
    return ArrayResult::kOk;
}

// `userTid` is the user of the device, its wrapper; the state depends on who uses that wrapper in
// turn. The state is set to unknown first, so every failure leaves it unknown.
ArrayResult MapStateFromLct(uint32_t /*tid*/, uint32_t userTid, const Lct& lct, uint8_t& state) {
    state = kMapStateUnknown;
    uint32_t owner = 0;
    ArrayResult rc = GetUserTid(userTid, lct, owner);
    if (rc != ArrayResult::kOk) {
        return rc;
    }
    if (owner == kUserTidIop) {
        state = kMapStateFree;
        return ArrayResult::kOk;
    }
    if (IsHostUser(owner)) {
        state = kMapStateHostOwned;
        return ArrayResult::kOk;
    }
    uint8_t kind = 0;
    // Neither the IOP nor the host owns the wrapper, so the owner should be an array, and its kind
    // gives the state of the disk.
    rc = ClassifyArrayTid(owner, lct, kind);
    if (rc != ArrayResult::kOk) {
        return rc;
    }
    switch (kind) {
        case kArrayKindHotSpare:
            state = kMapStateHotSpare;
            return ArrayResult::kOk;
        case kArrayKindJbod:
            state = kMapStateJbodMember;
            return ArrayResult::kOk;
        case kArrayKindMemberArray:
        case kArrayKindVirtualDisk:
            state = kMapStateArrayMember;
            return ArrayResult::kOk;
        // A disk's wrapper is not expected directly below the other kinds, so the state stays
        // unknown.
        default:
            return ArrayResult::kNotInLct;
    }
}

// Goes the opposite way to GetUserTid: from a wrapper down to the first device that names it as
// its user.
ArrayResult FindDeviceOfWrapper(uint32_t arrayTid, const Lct& lct, uint32_t& deviceTid) {
    for (const LctRecord& entry : lct) {
        if (entry.UserTID == arrayTid && ClassOf(entry) == kLctClassScsiPeripheral) {
            deviceTid = entry.LocalTID;
            return ArrayResult::kOk;
        }
    }
    return ArrayResult::kNotInLct;
}

ArrayResult BuildDeviceMapFromLct(const BoardContext& board) {
    // The old entries go first, so an LCT without peripherals gives success and an empty map.
    board.map.clear();
    size_t count = std::count_if(board.lct.begin(), board.lct.end(), IsPeripheral);
    if (count == 0) {
        return ArrayResult::kOk;
    }
    try {
        // All the room is taken here, so the push_back calls below do not reallocate and running
        // out of memory is answered before any device is asked.
        board.map.reserve(count);
    } catch (const std::bad_alloc&) {
        return ArrayResult::kNoMemory;
    }
    for (const LctRecord& lctEntry : board.lct) {
        if (!IsPeripheral(lctEntry)) {
            continue;
        }
        DeviceMapEntry entry;
        entry.tid = lctEntry.LocalTID;
        uint8_t address[kDeviceAddressBytes] = {};
        // When the address cannot be read, the entry keeps its default type and address but still
        // goes into the map.
        if (GetDeviceAddressGroup(board, entry.tid, address) == I2OResult::kOk) {
            entry.deviceType = address[0];
            entry.channel = address[2];
            entry.target = address[4];
            entry.lun = address[9];
        }
        if (entry.deviceType == kPeripheralTypeDisk) {
            uint8_t page[6] = {};
            uint32_t length = sizeof page;
            I2OResult rc = ModeSense10(board, vendor_page::kMemberTag, page, length, entry.tid);
            if (rc == I2OResult::kOk && length == sizeof page) {
                entry.memberTag = GetBigEndian32(page + 2);
            } else if (rc == I2OResult::kPageNoTarget) {
                entry.deviceType = kDeviceTypeUnread;
                entry.memberTag = kNoMemberTag;
                entry.mapState = kMapStateMissing;
            }
        } else if (entry.deviceType != kDeviceTypeUnread) {
            entry.mapState = kMapStateNotDisk;
        }
        board.map.push_back(entry);
    }
    // The tags come before the states, though ReadDeviceStates may clear some and call this again.
    // Neither result is passed on, so the map is answered even if the status page cannot be read.
    AssignMemberTags(board);
    ReadDeviceStates(board);
    return ArrayResult::kOk;
}

ArrayResult ReadDeviceStates(const BoardContext& board) {
    StatusTable table;
    // Read before the map is touched, so a failure here leaves all entries as they were.
    if (ReadStatusTable(board, table) != ArrayResult::kOk) {
        return ArrayResult::kPageFailed;
    }
    for (DeviceMapEntry& entry : board.map) {
        // Missing and no-capacity come from asking the device itself. The LCT cannot show either,
        // so deriving the state again would lose them.
        if (entry.deviceType != kPeripheralTypeDisk || entry.mapState == kMapStateMissing ||
            entry.mapState == kMapStateNoCapacity) {
            continue;
        }
        uint32_t user = 0;
        if (GetUserTid(entry.tid, board.lct, user) != ArrayResult::kOk) {
            continue;
        }
        if (MapStateFromLct(entry.tid, user, board.lct, entry.mapState) != ArrayResult::kOk) {
            continue;
        }
        // A disk that no array uses can be given a tag, so its "none" marker becomes 0, the value
        // that asks for one.
        if ((entry.mapState == kMapStateFree || entry.mapState == kMapStateHostOwned) &&
            entry.memberTag == kNoMemberTag) {
            entry.memberTag = 0;  // AssignMemberTags gives it one
        }
        // A disk without a table entry keeps the status it had.
        if (const uint8_t* e = table.Find(entry.channel, entry.target, entry.lun)) {
            entry.status = e[2];
        }
    }
    // Has to follow the loop, which may have set tags to 0.
    AssignMemberTags(board);
    return ArrayResult::kOk;
}

// Changes one device's status through the status page, then rereads the LCT, the map states and
// the page to see that the change took hold. Statuses other than the three listed are refused
// before anything is sent.
ArrayResult SetDeviceStatus(const BoardContext& board, const PhysicalDeviceRecord& device,
                            uint8_t status) {
    if (status != kDeviceStatusGood && status != kDeviceStatusFailed &&
        status != kDeviceStatusRebuilding) {
        return ArrayResult::kRefused;
    }
    StatusTable table;
    if (ReadStatusTable(board, table) != ArrayResult::kOk) {
        return ArrayResult::kPageFailed;
    }
    // The device must be in the map as well as in the table; the two cases have different results,
    // kNotFound and kNotInLct.
    if (FindDeviceInMap(board.map, device.channel, device.target, device.lun) == nullptr) {
        return ArrayResult::kNotFound;
    }
    uint8_t* e = table.Find(device.channel, device.target, device.lun);
    if (e == nullptr) {
        return ArrayResult::kNotInLct;
    }
    // The change bit marks this entry; the others go back as they were read.
    e[2] = status | kDeviceStatusChange;
    if (ModeSelect10(board, table.page, table.length, 0, false) != I2OResult::kOk) {
        return ArrayResult::kPageFailed;
    }
    // ReadDeviceStates derives its states from the LCT, so a fresh one has to be in place first.
    if (ReadLct(board) != I2OResult::kOk) {
        return ArrayResult::kPageFailed;
    }
    ArrayResult rc = ReadDeviceStates(board);
    if (rc != ArrayResult::kOk) {
        return rc;
    }
    if (ReadStatusTable(board, table) != ArrayResult::kOk) {
        return ArrayResult::kPageFailed;
    }
    e = table.Find(device.channel, device.target, device.lun);
    // The entry is looked up afresh in the new page. Only the code bits are compared, as the
    // change bit was added for the request. A device that has left the table counts as success.
    if (e != nullptr && (e[2] & kDeviceStatusCodeMask) != status) {
        return ArrayResult::kNotInLct;
    }
    return ArrayResult::kOk;
}

// Sets many devices to one status with a single page write. Neither the LCT nor the map is read
// again here, so the map shows the old statuses until ReadDeviceStates runs.
ArrayResult WriteDeviceStatuses(const BoardContext& board, const hw::DeviceAddressList& addresses,
                                uint8_t status) {
    StatusTable table;
    if (ReadStatusTable(board, table) != ArrayResult::kOk) {
        return ArrayResult::kPageFailed;
    }
    // A working copy from which each address found is removed, so the loop can stop once all are
    // done. Addresses without a table entry are passed over without an error.
    hw::DeviceAddressList left = addresses;
    for (uint32_t i = 0; i < table.entries && !left.empty(); ++i) {
        uint8_t* e = table.page + 6 + i * 4;
        hw::DeviceAddress at{static_cast<uint8_t>(e[0] >> 4), e[1],
                             static_cast<uint8_t>(e[0] & 0x0F)};
        auto it = std::find(left.begin(), left.end(), at);
        if (it != left.end()) {
            e[2] = status | kDeviceStatusChange;
            left.erase(it);
        }
    }
    ModeSelect10(board, table.page, table.length, 0, false);
    return ArrayResult::kOk;
}

ArrayResult AssignMemberTags(const BoardContext& board) {
    // A tag of 0 means "needs one". Leaving early when there is none saves reading a record from
    // the controller for each array.
    if (std::none_of(board.map.begin(), board.map.end(),
                     [](const DeviceMapEntry& e) { return e.memberTag == 0; })) {
        return ArrayResult::kOk;
    }
    std::vector<uint32_t> arrayTags;
    for (const LctRecord& entry : board.lct) {
        if (arrayTags.size() >= kMaxArrayComponents) {
            break;
        }
        uint8_t kind = 0;
        // The range test relies on the numeric order of the kind constants, from
        // kArrayKindMemberArray up to kArrayKindJbod. Other kinds, such as wrappers, are not asked
        // for a record.
        if (ClassOf(entry) != kLctClassArray ||
            ClassifyArrayTid(entry.LocalTID, board.lct, kind) != ArrayResult::kOk ||
            kind < kArrayKindMemberArray || kind > kArrayKindJbod) {
            continue;
        }
        ArrayRecord record;
        if (ReadArrayRecord(board, entry.LocalTID, record, true) == ArrayResult::kOk) {
            arrayTags.push_back(record.tag);
        }
    }
    auto taken = [&](uint32_t tag) {
        // Looks at the map as it stands, so tags given earlier in the loop below count too. A
        // drawn 0 is also refused, because the entry being filled still holds 0 itself.
        return std::find(arrayTags.begin(), arrayTags.end(), tag) != arrayTags.end() ||
               std::any_of(board.map.begin(), board.map.end(),
                           [tag](const DeviceMapEntry& e) { return e.memberTag == tag; });
    };
    for (DeviceMapEntry& entry : board.map) {
        if (entry.memberTag != 0) {
            continue;
        }
        uint32_t tag = RandomTag(board.tags);
        while (taken(tag)) {
            tag = RandomTag(board.tags);
        }
        entry.memberTag = tag;
    }
    return ArrayResult::kOk;
}

ArrayResult ReadPhysicalDeviceRecord(const BoardContext& board, DeviceMapEntry& entry,
                                     PhysicalDeviceRecord& record) {
    // The caller sets `record.tid` beforehand; the rest of the record may come from an earlier
    // reading, whose serial number is compared below.
    if (record.tid != entry.tid) {
        return ArrayResult::kNotFound;
    }
    uint32_t user = 0;
    if (GetUserTid(entry.tid, board.lct, user) != ArrayResult::kOk) {
        return ArrayResult::kNotInLct;
    }
    // The user and address are refreshed even when the rest of the record is kept, since the same
    // device can have moved or changed its user.
    record.userTid = user;
    record.channel = entry.channel;
    record.target = entry.target;
    record.lun = entry.lun;

    std::string serial;
    ArrayResult failure = ArrayResult::kOk;
    // A device that is gone answers kOk, with the missing state in `entry` as the sign; callers
    // have to look at both. Any other failure just leaves the serial empty.
    if (ReadSerialPage(board, entry.tid, serial, failure) == I2OResult::kNoTarget) {
        entry.mapState = kMapStateMissing;
        return ArrayResult::kOk;
    }
    // An empty serial never counts as a match, because two devices without one could not be told
    // apart.
    if (!serial.empty() && serial == record.serialNumber) {
        return ArrayResult::kOk;  // the same device as last time
    }
    uint8_t inquiry[kInquiryBytes] = {};
    uint32_t lastBlock = 0;
    uint32_t blockSize = 0;
    // The serial is asked for again only if the first attempt brought none; otherwise the null
    // pointer saves the command.
    ArrayResult rc = ReadDeviceIdentity(board, entry.tid, inquiry, lastBlock, blockSize,
                                        serial.empty() ? &serial : nullptr);
    if (rc == ArrayResult::kDeviceGone) {
        entry.mapState = kMapStateMissing;
        return ArrayResult::kOk;
    }
    // Not fatal: the record is still filled from the inquiry data, and with `lastBlock` and
    // `blockSize` at 0 it shows a disk of no size.
    if (rc == ArrayResult::kDeviceNoCapacity) {
        entry.mapState = kMapStateNoCapacity;
    } else if (rc != ArrayResult::kOk) {
        return rc;
    }
    rc = FillPhysicalDeviceRecord(board, entry.tid, record, lastBlock, blockSize, inquiry, serial);
    if (rc == ArrayResult::kNoTarget) {
        entry.mapState = kMapStateMissing;
        return ArrayResult::kOk;
    }
    return rc;
}

// Runs INQUIRY, then the serial page if wanted, then READ CAPACITY, since the inquiry tells
// whether there is a capacity to ask for. `lastBlock` and `blockSize` are written only when a disk
// gives a full answer, so the caller presets them.
ArrayResult ReadDeviceIdentity(const BoardContext& board, uint32_t tid,
                               uint8_t inquiry[kInquiryBytes], uint32_t& lastBlock,
                               uint32_t& blockSize, std::string* serial) {
    uint8_t sense[kSenseBytes] = {};
    uint32_t transferred, adapterCode, senseLength;
    uint8_t scsiStatus;

    std::fill(inquiry, inquiry + kInquiryBytes, 0);
    uint8_t inquiryCdb[6] = {0x12, 0x00, 0x00, 0x00, kInquiryBytes, 0x00};
    I2OResult rc =
        RunDeviceCommand(board, tid, inquiryCdb, sizeof inquiryCdb, kScsiDataIn, inquiry,
                         kInquiryBytes, transferred, adapterCode, scsiStatus, sense, senseLength);
    if (rc != I2OResult::kOk) {
        return DeviceReadResult(rc, adapterCode, scsiStatus, sense, senseLength,
                                CommandStep::kInquiry);
    }
    if (serial != nullptr) {
        ArrayResult failure = ArrayResult::kOk;
        ReadSerialPage(board, tid, *serial, failure);
        // Serial errors that DeviceReadResult lets pass arrive here as kOk; what ends the reading
        // is a device that is gone, timed out, failed or busy.
        if (failure != ArrayResult::kOk) {
            return failure;
        }
    }
    // The low five bits are the device type. For anything but a disk the identity is complete
    // without a capacity.
    if ((inquiry[0] & 0x1F) != kPeripheralTypeDisk) {
        return ArrayResult::kOk;
    }
    uint8_t capacityCdb[10] = {0x25};
    uint8_t capacity[8] = {};
    rc =
        RunDeviceCommand(board, tid, capacityCdb, sizeof capacityCdb, kScsiDataIn, capacity,
                         sizeof capacity, transferred, adapterCode, scsiStatus, sense, senseLength);
    if (rc != I2OResult::kOk) {
        // A disk that has not spun up answers once it is started.
        uint8_t startCdb[6] = {0x1B, 0x00, 0x00, 0x00, 0x01, 0x00};
        // The start command has its own variables because its outcome is not judged; the repeated
        // capacity command decides. The device reports only after the start has finished, as the
        // immediate bit is not set.
        uint32_t t, a, s;
        uint8_t st;
        uint8_t startSense[kSenseBytes] = {};
        RunDeviceCommand(board, tid, startCdb, sizeof startCdb, kScsiNoData, nullptr, 0, t, a, st,
                         startSense, s);
        rc = RunDeviceCommand(board, tid, capacityCdb, sizeof capacityCdb, kScsiDataIn, capacity,
                              sizeof capacity, transferred, adapterCode, scsiStatus, sense,
                              senseLength);
    }
    if (rc != I2OResult::kOk) {
        return DeviceReadResult(rc, adapterCode, scsiStatus, sense, senseLength,
                                CommandStep::kCapacity);
    }
    // A short answer would leave zeros in the buffer that look like a real size.
    if (transferred != sizeof capacity) {
        return ArrayResult::kDeviceNoCapacity;
    }
    // This is the address of the last block, not the number of blocks.
    lastBlock = GetBigEndian32(capacity);
    blockSize = GetBigEndian32(capacity + 4);
    return ArrayResult::kOk;
}

// Takes the TID of a device or of the wrapper around it, and fills in both ends of that pair. The
// record is replaced as a whole, so after a later failure it holds neither the old contents nor a
// complete new set.
ArrayResult FillPhysicalDeviceRecord(const BoardContext& board, uint32_t tid,
                                     PhysicalDeviceRecord& record, uint32_t lastBlock,
                                     uint32_t blockSize, const uint8_t inquiry[kInquiryBytes],
                                     const std::string& serial) {
    const LctRecord* self = FindLctEntry(tid, board.lct);
    if (self == nullptr || OrganizationOf(*self) != 0 ||
        (ClassOf(*self) != kLctClassScsiPeripheral && ClassOf(*self) != kLctClassArray)) {
        return ArrayResult::kNotFound;
    }
    record = PhysicalDeviceRecord{};
    if (ClassOf(*self) == kLctClassScsiPeripheral) {
        record.tid = tid;
        if (GetUserTid(tid, board.lct, record.userTid) != ArrayResult::kOk) {
            return ArrayResult::kNotInLct;
        }
    } else {
        uint8_t kind = 0;
        if (ClassifyArrayTid(tid, board.lct, kind) != ArrayResult::kOk ||
            kind != kArrayKindWrapper) {
            return ArrayResult::kNotInLct;
        }
        // The wrapper is the user here, and the device is looked up beneath it.
        record.userTid = tid;
        if (FindDeviceOfWrapper(tid, board.lct, record.tid) != ArrayResult::kOk) {
            return ArrayResult::kNotInLct;
        }
    }
    uint8_t address[kDeviceAddressBytes] = {};
    I2OResult rc = GetDeviceAddressGroup(board, record.tid, address);
    if (rc != I2OResult::kOk) {
        // A device that is gone is told apart from a failed read, so that ReadPhysicalDeviceRecord
        // can mark it as missing.
        return rc == I2OResult::kNoTarget ? ArrayResult::kNoTarget : ArrayResult::kPageFailed;
    }
    record.channel = address[2];
    record.target = address[4];
    record.lun = address[9];
    uint8_t info[kDeviceInfoBytes] = {};
    rc = GetDeviceInfoGroup(board, record.tid, info);
    if (rc != I2OResult::kOk) {
        return rc == I2OResult::kNoTarget ? ArrayResult::kNoTarget : ArrayResult::kPageFailed;
    }
    record.transferValueValid = info[21];
    record.busWidth = info[22];
    // Bytes 27 to 31 must be zero, which limits the value to the three bytes 24 to 26; otherwise
    // the rate is given as 0. Bytes 0x40, 0x9C, 0x00 make 40000 and a rate of 40000000. Values
    // above 4294967 would pass 32 bits after the multiplication and are capped.
    bool rateFits = std::all_of(info + 27, info + 32, [](uint8_t b) { return b == 0; });
    uint64_t rate = rateFits ? uint64_t{GetLittleEndian32(info + 24)} * 1000 : 0;
    record.transferValue = static_cast<uint32_t>(std::min<uint64_t>(rate, UINT32_MAX));

    std::copy(inquiry, inquiry + kInquiryBytes, record.inquiry);
    record.deviceType = inquiry[0] & 0x1F;
    record.serialNumber = serial.substr(0, kMaxSerialNumberLength);
    if (record.deviceType == kPeripheralTypeDisk) {
        record.blockSize = blockSize;
        // The controller keeps the last 16 blocks; a disk smaller than that has no room to use.
        record.capacity = lastBlock >= 16 ? lastBlock - 16 : 0;
        // Rounded down to a multiple of 2048 blocks. A last block of 10000 gives a capacity of
        // 9984 and a configurable capacity of 8192.
        record.configurableCapacity = record.capacity & ~uint64_t{0x7FF};
    }
    return ArrayResult::kOk;
}
