// Searches of CControllerHardware's copies by tag, id and address, the drive-group accessors,
// the choice of a new unit's host address, and the result tables the other operations share.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "hardware/ArrayPage.h"
#include "hardware/ControllerHardware.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/VendorPages.h"

using hw::DeviceAddress;
using hw::DeviceAddressList;

namespace {

// Answers questions from the copies that CControllerHardware holds: arrays, JBODs, hot spares,
// drive groups, the device map and the device records. The searches are linear scans that join
// records by tag or by channel, target and lun. A virtual disk flagged kArrayFlagOverArrays needs
// a second step, in which the memberTag of each component leads to the sub-array that holds the
// real addresses. ChooseHostAddress builds on GetBorrowedHostAddresses, LowestAddress and
// FindFreedHostAddress. The searches do not refresh the copies, so these must be loaded first;
// only DeleteUnownedArrays and ReadFirmwareVersionText go to the board.
DeviceAddress HostAddressOf(const ArrayRecord& r) {
    return {r.channel, r.target, r.lun};
}

DeviceAddress AddressOf(const ArrayComponent& c) {
    return {c.channel, c.target, c.lun};
}

// A record with no components has no first component; it matches no address.
bool FirstComponentIs(const ArrayRecord& r, const DeviceAddress& address) {
    return r.componentCount > 0 && AddressOf(r.components[0]) == address;
}

bool HasComponentAt(const ArrayRecord& r, const DeviceAddress& address) {
    for (uint32_t i = 0; i < r.componentCount; ++i) {
        if (AddressOf(r.components[i]) == address) {
            return true;
        }
    }
    return false;
}

DeviceAddressList ComponentAddresses(const ArrayRecord& r) {
    DeviceAddressList list;
    for (uint32_t i = 0; i < r.componentCount; ++i) {
        list.push_back(AddressOf(r.components[i]));
    }
    return list;
}

// A record borrows when its host address is not the address of one of its own components. With
// components (0,1,0) and (0,2,0), a host address of (0,1,0) is its own, while (0,5,0) is borrowed.
// A record without components counts as borrowing.
bool BorrowsHostAddress(const ArrayRecord& r) {
    return !HasComponentAt(r, HostAddressOf(r));
}

// The pointer leads into the vector itself and is good only until that vector changes; null means
// no match. With duplicate tags the first record wins.
const ArrayRecord* FindIn(const std::vector<ArrayRecord>& list, uint32_t tag) {
    auto it = std::find_if(list.begin(), list.end(),
                           [tag](const ArrayRecord& r) { return r.tag == tag; });
    return it == list.end() ? nullptr : &*it;
}

// Channel decides before target, and target before lun: (0,9,0) sorts ahead of (1,0,0).
bool Less(const DeviceAddress& a, const DeviceAddress& b) {
    return std::tie(a.channel, a.target, a.lun) < std::tie(b.channel, b.target, b.lun);
}

// Compares two INQUIRY texts up to their first NUL.
bool SameText(const uint8_t* a, const uint8_t* b, size_t length) {
    // INQUIRY text fields need not end in a NUL, so the scan is bounded by the field length.
    // Padding blanks count as text: "AB" and "AB " differ.
    size_t na = strnlen(reinterpret_cast<const char*>(a), length);
    size_t nb = strnlen(reinterpret_cast<const char*>(b), length);
    return na == nb && std::memcmp(a, b, na) == 0;
}

}  // namespace

// A failed build or cache step gets a class of its own, apart from plain failure. Results not
// listed, such as kNotInLct, become kUndetermined. The int does not affect the answer.
hw::ResultClass hw::CreateResultToStatus(int, const ArrayResult& result) {
    switch (result) {
        case ArrayResult::kOk:
            return ResultClass::kDone;
        case ArrayResult::kRefused:
        case ArrayResult::kNotFound:
        case ArrayResult::kNoMemory:
            return ResultClass::kFailed;
        case ArrayResult::kBuildFailed:
        case ArrayResult::kCacheFailed:
        case ArrayResult::kBothFailed:
            return ResultClass::kSettingsNotApplied;
        default:
            return ResultClass::kUndetermined;
    }
}

// Differs from CreateResultToStatus: kNotInLct is a definite failure here, while kNoMemory and the
// build and cache failures fall through to kUndetermined.
hw::ResultClass hw::VerifyResultToStatus(int, const ArrayResult& result) {
    switch (result) {
        case ArrayResult::kOk:
            return ResultClass::kDone;
        case ArrayResult::kNotInLct:
        case ArrayResult::kRefused:
        case ArrayResult::kNotFound:
            return ResultClass::kFailed;
        default:
            return ResultClass::kUndetermined;
    }
}

// Both buffers must hold at least 36 bytes of standard INQUIRY data. Bits 4 and 5 of byte 3 and
// bit 2 of byte 7 are masked out, so a byte 3 of 0x12 equals one of 0x32. Bytes 5 and 6 are not
// compared. The texts at 8, 16 and 32 are vendor, product and revision.
bool hw::SameDeviceIdentity(const uint8_t* a, const uint8_t* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[4] == b[4] &&
           (a[3] & ~0x30) == (b[3] & ~0x30) && (a[7] & ~0x04) == (b[7] & ~0x04) &&
           SameText(a + 8, b + 8, 8) && SameText(a + 16, b + 16, 16) && SameText(a + 32, b + 32, 4);
}

uint32_t hw::ForEachLogEntry(const uint8_t* entries, uint32_t count,
                             const std::function<bool(uint16_t, const uint8_t*, uint32_t)>& take) {
    uint32_t at = 0;
    // `at` never passes `count`, because an entry is accepted only if it fits in the rest; the
    // unsigned subtraction therefore cannot wrap. Fewer than 4 bytes cannot hold an entry header.
    while (count - at >= 4) {
        uint16_t code = GetBigEndian16(entries + at);
        // Byte 3 counts the data after the 4-byte header, so a value of 6 makes an entry of 10
        // bytes.
        uint32_t length = 4u + entries[at + 3];
        // Leaves `at` on the rejected entry. With 20 bytes, a first entry of 10 and a second
        // claiming 12, the answer is 10.
        if (code == 0 || length > count - at) {
            break;
        }
        bool more = take(code, entries + at, length);
        // Advancing before `more` is tested counts the entry on which `take` stopped as consumed.
        at += length;
        if (!more) {
            break;
        }
    }
    return at;
}

void hw::CountConfigurationEntries(const uint8_t* entries, uint32_t count, uint32_t& first,
                                   uint32_t& second) {
    first = 0;
    second = 0;
    ForEachLogEntry(entries, count, [&](uint16_t code, const uint8_t* entry, uint32_t length) {
        // The length test guarantees that byte 8 exists before its low bit picks the counter.
        if (code == kLogEntryConfiguration && length > 8) {
            ++((entry[8] & 1) ? first : second);
        }
        return true;
    });
}

// Virtual disks are searched before JBODs, so a tag found in both yields the virtual disk.
// `record` receives a copy and is left alone when the answer is false.
bool CControllerHardware::FindArrayOrJbod(uint32_t tag, hw::ArrayRecord& record) const {
    const ArrayRecord* r = FindIn(virtualDisks_, tag);
    r = r != nullptr ? r : FindIn(jbods_, tag);
    if (r != nullptr) {
        record = *r;
    }
    return r != nullptr;
}

// Resolves the memberTag of a component: a tag that is not a virtual disk is looked up among the
// sub-arrays.
bool CControllerHardware::FindArrayOrSubArray(uint32_t tag, hw::ArrayRecord& record) const {
    const ArrayRecord* r = FindIn(virtualDisks_, tag);
    r = r != nullptr ? r : FindIn(subArrays_, tag);
    if (r != nullptr) {
        record = *r;
    }
    return r != nullptr;
}

bool CControllerHardware::FindSubArrayIndex(uint32_t tag, size_t& index) const {
    const ArrayRecord* r = FindIn(subArrays_, tag);
    if (r != nullptr) {
        // FindIn returns a pointer into subArrays_, so the distance from its start is the index.
        // It holds only while the vector stays unchanged.
        index = static_cast<size_t>(r - subArrays_.data());
    }
    return r != nullptr;
}

bool CControllerHardware::IsTagUnused(uint32_t tag) const {
    // A tag may appear as memberTag in the device map without a record in the four lists below, so
    // the map is tested as well.
    if (std::any_of(map_.begin(), map_.end(),
                    [tag](const DeviceMapEntry& e) { return e.memberTag == tag; })) {
        return false;
    }
    for (const auto* list : {&virtualDisks_, &subArrays_, &hotSpares_, &jbods_}) {
        if (FindIn(*list, tag) != nullptr) {
            return false;
        }
    }
    return true;
}

// Only virtual disks and JBODs are consulted; the address of a hot spare or a sub-array does not
// count here.
bool CControllerHardware::IsHostAddressInUse(const DeviceAddress& address) const {
    for (const auto* list : {&virtualDisks_, &jbods_}) {
        for (const ArrayRecord& r : *list) {
            if (HostAddressOf(r) == address) {
                return true;
            }
        }
    }
    return false;
}

bool CControllerHardware::FindArrayOfDevice(const DeviceAddress& address, uint32_t& tag) const {
    for (const ArrayRecord& disk : virtualDisks_) {
        bool match = false;
        // A plain disk is matched by its own host address. One over arrays is matched by the host
        // addresses of its members, and the answer is still the tag of the outer disk.
        if (!(disk.flags & kArrayFlagOverArrays)) {
            match = HostAddressOf(disk) == address;
        } else {
            for (uint32_t i = 0; i < disk.componentCount && !match; ++i) {
                ArrayRecord member;
                match = FindArrayOrSubArray(disk.components[i].memberTag, member) &&
                        HostAddressOf(member) == address;
            }
        }
        if (match) {
            tag = disk.tag;
            return true;
        }
    }
    return false;
}

std::vector<uint32_t> CControllerHardware::GetVirtualDisksOfLogEntries(const uint8_t* entries,
                                                                       uint32_t count) const {
    std::vector<uint32_t> tags;
    hw::ForEachLogEntry(entries, count, [&](uint16_t code, const uint8_t* entry, uint32_t length) {
        // Returning true for an entry of another kind, or one too short for bytes 8 and 9, skips
        // it and keeps the walk going; false would end it.
        if (code != vendor_page::kEventDeviceState || length < 10) {
            return true;
        }
        // Byte 8 packs the channel in its top three bits and the target in the low five: 0x43
        // gives channel 2, target 3. Byte 9 is the lun.
        DeviceAddress address{static_cast<uint8_t>(entry[8] >> 5),
                              static_cast<uint8_t>(entry[8] & 0x1F), entry[9]};
        uint32_t tag = 0;
        // Several entries may concern one disk; its tag is added once, in the order of first
        // appearance.
        if (FindArrayOfDevice(address, tag) &&
            std::find(tags.begin(), tags.end(), tag) == tags.end()) {
            tags.push_back(tag);
        }
        return true;
    });
    return tags;
}

DeviceAddressList CControllerHardware::GetDriveGroupOfArrayMembers() const {
    DeviceAddressList list;
    for (const DeviceMapEntry& e : map_) {
        // The map state alone decides: each entry whose state is known is listed, whether or not
        // it belongs to a drive group.
        if (e.mapState != kMapStateUnknown) {
            list.push_back({e.channel, e.target, e.lun});
        }
    }
    return list;
}

bool CControllerHardware::DriveGroupExists(uint32_t id) const {
    return std::any_of(driveGroups_.begin(), driveGroups_.end(),
                       [id](const hw::DriveGroupRecord& g) { return g.id == id; });
}

std::vector<uint32_t> CControllerHardware::GetDriveGroupIds() const {
    std::vector<uint32_t> ids;
    for (const hw::DriveGroupRecord& g : driveGroups_) {
        ids.push_back(g.id);
    }
    return ids;
}

uint64_t CControllerHardware::GetDriveGroupCapacity(uint32_t id) const {
    for (const hw::DriveGroupRecord& g : driveGroups_) {
        if (g.id == id) {
            return g.capacity;
        }
    }
    return 0;
}

DeviceAddressList CControllerHardware::GetDriveGroupMembers(uint32_t id) const {
    DeviceAddressList list;
    for (const hw::DriveGroupRecord& g : driveGroups_) {
        if (g.id == id) {
            for (const ArrayComponent& c : g.members) {
                list.push_back(AddressOf(c));
            }
            // Only the first record with this id contributes members.
            break;
        }
    }
    return list;
}

uint32_t CControllerHardware::FindDriveGroupOfDevice(const DeviceAddress& address) const {
    for (const hw::DriveGroupRecord& g : driveGroups_) {
        for (const ArrayComponent& c : g.members) {
            if (AddressOf(c) == address) {
                return g.id;
            }
        }
    }
    return 0;
}

std::vector<uint32_t> CControllerHardware::GetDriveGroupArrays(uint32_t id) const {
    auto group = std::find_if(driveGroups_.begin(), driveGroups_.end(),
                              [id](const hw::DriveGroupRecord& g) { return g.id == id; });
    if (group == driveGroups_.end()) {
        return {};
    }
    ArrayRecord record;
    // A group whose tag names a virtual disk or JBOD belongs to that unit directly. Otherwise the
    // tag may be that of a sub-array, and the disk above it is sought below.
    if (FindArrayOrJbod(group->arrayTag, record)) {
        return {group->arrayTag};
    }
    // Starts as the group's own tag, which is the answer when no disk lists it. If the group has
    // tag 7 and disk 20 has components with tags 7 and 8, the result is 20.
    uint32_t owner = group->arrayTag;
    for (const ArrayRecord& disk : virtualDisks_) {
        if (!(disk.flags & kArrayFlagOverArrays)) {
            continue;
        }
        for (uint32_t i = 0; i < disk.componentCount; ++i) {
            if (disk.components[i].memberTag == group->arrayTag) {
                owner = disk.tag;
            }
        }
    }
    return {owner};
}

bool CControllerHardware::GetStripeDriveGroup(uint32_t tag, uint32_t stripe, uint32_t& id) const {
    ArrayRecord record;
    if (!FindArrayOrJbod(tag, record)) {
        return false;
    }
    uint32_t groupTag = 0;
    if (!(record.flags & kArrayFlagOverArrays)) {
        // A disk that is not built over arrays has exactly one stripe, number 1.
        if (stripe != 1) {
            return false;
        }
        groupTag = tag;
    } else {
        size_t index = 0;
        // Stripes count from 1, so stripe 2 is components[1]. The range is tested first because
        // stripe 0 would wrap to a huge index.
        if (stripe < 1 || stripe > record.componentCount ||
            !FindSubArrayIndex(record.components[stripe - 1].memberTag, index)) {
            return false;
        }
        groupTag = subArrays_[index].tag;
    }
    for (const hw::DriveGroupRecord& g : driveGroups_) {
        if (g.arrayTag == groupTag) {
            id = g.id;
            return true;
        }
    }
    return false;
}

DeviceAddressList CControllerHardware::GetBorrowedHostAddresses() const {
    DeviceAddressList list;
    for (const auto* singles : {&jbods_, &hotSpares_}) {
        for (const ArrayRecord& r : *singles) {
            // For JBODs and hot spares only the first component is compared, whereas a virtual
            // disk may use the address of any of its components.
            if (!FirstComponentIs(r, HostAddressOf(r))) {
                list.push_back(HostAddressOf(r));
            }
        }
    }
    for (const ArrayRecord& disk : virtualDisks_) {
        if (!(disk.flags & kArrayFlagOverArrays) && BorrowsHostAddress(disk)) {
            list.push_back(HostAddressOf(disk));
        }
    }
    for (const ArrayRecord& disk : virtualDisks_) {
        if (!(disk.flags & kArrayFlagOverArrays)) {
            continue;
        }
        for (uint32_t i = 0; i < disk.componentCount; ++i) {
            ArrayRecord member;
            // For a disk over arrays the members are judged, not the disk itself. A member whose
            // record cannot be found is passed over.
            if (FindArrayOrSubArray(disk.components[i].memberTag, member) &&
                BorrowsHostAddress(member)) {
                list.push_back(HostAddressOf(member));
            }
        }
    }
    return list;
}

bool CControllerHardware::IsAddressInList(const DeviceAddress& address,
                                          const DeviceAddressList& list) {
    return std::find(list.begin(), list.end(), address) != list.end();
}

// An empty list gives a default address, and the answer is true regardless, so callers can return
// this call's result directly.
bool CControllerHardware::LowestAddress(DeviceAddress& out, const DeviceAddressList& list) {
    out = list.empty() ? DeviceAddress{} : *std::min_element(list.begin(), list.end(), Less);
    return true;
}

bool CControllerHardware::FindFreedHostAddress(DeviceAddress& out,
                                               const DeviceAddress& address) const {
    DeviceMapEntry entry;
    // Only an address that the map lists as free can be traded; an address absent from the map
    // ends the search too.
    if (!FindMapEntry(address, entry) || entry.mapState != kMapStateFree) {
        return false;
    }
    for (const auto* singles : {&jbods_, &hotSpares_}) {
        for (const ArrayRecord& r : *singles) {
            // The unit presents itself at `address` while its drive may sit elsewhere, so the
            // drive's own address is offered in exchange.
            if (HostAddressOf(r) == address && r.componentCount > 0) {
                out = AddressOf(r.components[0]);
                return true;
            }
        }
    }
    for (const ArrayRecord& disk : virtualDisks_) {
        if (!(disk.flags & kArrayFlagOverArrays)) {
            if (HostAddressOf(disk) == address) {
                // If a disk has host address (0,1,0) and components (0,3,0) and (0,2,0), asking
                // for (0,1,0) yields (0,2,0).
                return LowestAddress(out, ComponentAddresses(disk));
            }
            continue;
        }
        for (uint32_t i = 0; i < disk.componentCount; ++i) {
            if (AddressOf(disk.components[i]) != address) {
                continue;
            }
            ArrayRecord member;
            // The first component at this address settles the matter: without a record for its
            // sub-array the answer is false, and later disks are not tried.
            if (!FindArrayOrSubArray(disk.components[i].memberTag, member)) {
                return false;
            }
            return LowestAddress(out, ComponentAddresses(member));
        }
    }
    return false;
}

bool CControllerHardware::ChooseHostAddress(DeviceAddress& out,
                                            const DeviceAddressList& members) const {
    DeviceAddressList borrowed = GetBorrowedHostAddresses();
    // With nothing borrowed, no member address can clash and the lowest one is taken.
    if (borrowed.empty()) {
        return LowestAddress(out, members);
    }
    DeviceAddressList candidates;
    for (const DeviceAddress& a : members) {
        // A member whose address already serves another unit is left out. With members (0,1,0) and
        // (0,2,0) and (0,1,0) borrowed, the choice is (0,2,0).
        if (!IsAddressInList(a, borrowed)) {
            candidates.push_back(a);
        }
    }
    if (!candidates.empty()) {
        return LowestAddress(out, candidates);
    }
    // Every member address is borrowed, so the lowest is exchanged for an address of the unit that
    // borrowed it. This fails unless the map shows that lowest address as free.
    DeviceAddress lowest;
    LowestAddress(lowest, members);
    return FindFreedHostAddress(out, lowest);
}

bool CControllerHardware::FindMapEntry(const DeviceAddress& address, DeviceMapEntry& entry) const {
    for (const DeviceMapEntry& e : map_) {
        if (DeviceAddress{e.channel, e.target, e.lun} == address) {
            entry = e;
            return true;
        }
    }
    return false;
}

bool CControllerHardware::FindDeviceRecord(const DeviceAddress& address,
                                           hw::PhysicalDeviceRecord& record) const {
    for (const hw::PhysicalDeviceRecord& r : devices_) {
        if (DeviceAddress{r.channel, r.target, r.lun} == address) {
            record = r;
            return true;
        }
    }
    return false;
}

// Matches by TID instead of address; the first match is copied, and `record` keeps its old content
// when there is none.
bool CControllerHardware::FindDeviceRecordByTid(uint32_t tid,
                                                hw::PhysicalDeviceRecord& record) const {
    for (const hw::PhysicalDeviceRecord& r : devices_) {
        if (r.tid == tid) {
            record = r;
            return true;
        }
    }
    return false;
}

void CControllerHardware::DeleteUnownedArrays() {
    if (commandHandle_ == nullptr || i2o_ == nullptr) {
        return;
    }
    // Each delete reads the LCT again, so the TIDs are gathered first.
    std::vector<uint32_t> unowned;
    for (const LctRecord& entry : lct_) {
        uint8_t kind = 0;
        // The class is tested first, so ClassifyArrayTid is asked only about array entries. An
        // entry it cannot classify is left alone.
        if ((entry.classWord & kLctClassMask) == kLctClassArray &&
            ClassifyArrayTid(entry.LocalTID, lct_, kind) == ArrayResult::kOk &&
            kind == kArrayKindUnowned) {
            unowned.push_back(entry.LocalTID);
        }
    }
    for (uint32_t tid : unowned) {
        DeleteArrayAndRefresh(Board(), tid);
    }
}

bool CControllerHardware::ReadFirmwareVersionText() {
    constexpr uint32_t kItem = 1;
    constexpr uint32_t kPiece = 1024;
    constexpr uint32_t kMaxItemBytes = 1u << 20;  // far beyond any board's item
    constexpr uint32_t kBlockBytes = 32;
    static constexpr char kSignature[] = "vOvSiG";
    constexpr uint32_t kSignatureBytes = 6;
    // Cleared before anything can fail, so after a false answer the text is empty rather than that
    // of an earlier read.
    firmwareVersionText_.clear();
    if (commandHandle_ == nullptr || i2o_ == nullptr) {
        return false;
    }
    uint8_t sizeBytes[4] = {};
    // This first request fetches the item's size as four little-endian bytes; the 0x101 requests
    // below fetch its content by offset.
    if (PrivateMemoryAccess(Board(), 0x100, kItem, 0, sizeBytes, 4) != I2OResult::kOk) {
        return false;
    }
    // The cap bounds the number of reads whatever size is reported. A size of 0 skips the loop and
    // answers false.
    uint64_t size = std::min<uint64_t>(GetLittleEndian32(sizeBytes), kMaxItemBytes);
    // The last bytes of each piece are kept in front of the next, so a signature that straddles
    // two pieces is found too.
    std::vector<uint8_t> window;
    uint64_t windowStart = 0;
    for (uint64_t offset = 0; offset < size;) {
        // The last piece may be short: 2500 bytes are read as 1024, 1024 and 452.
        uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kPiece, size - offset));
        uint8_t piece[kPiece];
        if (PrivateMemoryAccess(Board(), 0x101, kItem, static_cast<uint32_t>(offset), piece,
                                length) != I2OResult::kOk) {
            return false;
        }
        window.insert(window.end(), piece, piece + length);
        // The search range covers the six letters and leaves out the terminating NUL of
        // kSignature.
        auto match =
            std::search(window.begin(), window.end(), kSignature, kSignature + kSignatureBytes);
        if (match != window.end()) {
            // Turns a window position into an item offset. After one full piece windowStart is
            // 1019, so a match at index 3 lies at 1022.
            uint64_t at = windowStart + static_cast<uint64_t>(match - window.begin());
            // The whole 32-byte block must lie inside the item. A signature too close to the end
            // gives up at once instead of searching on.
            if (at + kBlockBytes > size) {
                return false;
            }
            uint8_t block[kBlockBytes] = {};
            // The block is read afresh from its own offset because it may reach beyond the bytes
            // now in the window.
            if (PrivateMemoryAccess(Board(), 0x101, kItem, static_cast<uint32_t>(at), block,
                                    kBlockBytes) != I2OResult::kOk) {
                return false;
            }
            // Byte 25 is printed as a number, followed by at most two characters from bytes 26 and
            // 27: 3 and "1A" give "3.1A".
            firmwareVersionText_ =
                std::to_string(block[25]) + "." +
                std::string(reinterpret_cast<const char*>(block + 26),
                            strnlen(reinterpret_cast<const char*>(block + 26), 2));
            return true;
        }
        offset += length;
        // Five bytes are one fewer than the signature, enough for any split across pieces yet too
        // few to hold a whole one.
        size_t keep = std::min<size_t>(window.size(), kSignatureBytes - 1);
        // Must run before the erase, since it uses the old window size to move the start past the
        // dropped bytes.
        windowStart += window.size() - keep;
        window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(keep));
    }
    return false;
}

// The tag is not reserved: until the caller's new unit shows up in the map or the lists that
// IsTagUnused searches, another call could return the same one.
uint32_t CControllerHardware::GenerateUnusedTag() const {
    // A few hundred tags are in use at most out of 2^31, so this ends at once.
    uint32_t tag = RandomTag(env_.tags);
    while (!IsTagUnused(tag)) {
        tag = RandomTag(env_.tags);
    }
    return tag;
}
