/*
 * Creates, deletes, adjusts and reads RAID arrays by exchanging mode pages with the board and then
 * checking the LCT. A create plans and writes a page, searches the freshly read LCT for an array
 * of the expected kind and address, and only then has a TID for the cache policy and the build. A
 * delete gathers TIDs, sends a delete page to each, and rereads the LCT to see whether they are
 * gone. The LCT and device map behind the board context are shared state that these rereads
 * refresh in place, so map pointers taken before a reread must not be used after it.
 */
#include "hardware/ArrayPage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "hardware/ScsiCommands.h"
#include "platform/passthrough/VendorPages.h"

namespace {

using array_page::CPageBuffer;
using array_page::WriteDescriptor;
using array_page::WriteHeader;

// Sends the shortest form of the array page: page code, length byte and action. The length byte
// counts what follows it, here the single action byte, hence 0x01 in a three-byte page.
I2OResult SendCommandPage(const BoardContext& board, uint32_t tid, uint8_t action) {
    uint8_t page[3] = {kPageArray, 0x01, action};
    return ModeSelect10(board, page, sizeof page, tid, false);
}

// Reads the page 0x30 header of `tid`: the page command's result, and in `whole` whether the
// header came back at its full length.
I2OResult ReadHeader(const BoardContext& board, uint32_t tid, uint8_t header[kArrayHeaderBytes],
                     bool& whole) {
    // Zeroing first means a short answer leaves zeros, not stack contents, in the bytes the board
    // did not send.
    std::memset(header, 0, kArrayHeaderBytes);
    // The length goes in as the room available and is compared afterwards as the number of bytes
    // that came back.
    uint32_t length = kArrayHeaderBytes;
    I2OResult rc = ModeSense10(board, kPageArray, header, length, tid);
    whole = rc == I2OResult::kOk && length == kArrayHeaderBytes;
    return rc;
}

// The header; true only when it came back at its full length.
bool ReadWholeHeader(const BoardContext& board, uint32_t tid, uint8_t header[kArrayHeaderBytes]) {
    // The page result is dropped here because `whole` can be true only when that result was kOk.
    bool whole = false;
    ReadHeader(board, tid, header, whole);
    return whole;
}

// Reads the caching page into `page`, which has `room` bytes, and leaves the received length in
// `length`. Callers must check the length themselves, since a short page still answers kOk.
I2OResult ReadCachingPage(const BoardContext& board, uint32_t tid, uint8_t* page, uint32_t room,
                          uint32_t& length) {
    std::memset(page, 0, room);
    length = room;
    return ModeSense10(board, kPageCaching, page, length, tid);
}

// The caching page, true only when it came back at its full length.
bool ReadWholeCachingPage(const BoardContext& board, uint32_t tid,
                          uint8_t page[kCachingPageBytes]) {
    // Unlike ApplyCachePolicy, which accepts a page from three bytes up, this demands the full 12
    // bytes, because SetArrayParameters writes back that fixed size.
    uint32_t length = 0;
    return ReadCachingPage(board, tid, page, kCachingPageBytes, length) == I2OResult::kOk &&
           length == kCachingPageBytes;
}

// Brings the cache bits of the array `tid` to `rcd` and `wce`. Answers true when the page was
// read and, where needed, written.
bool ApplyCachePolicy(const BoardContext& board, uint32_t tid, bool rcd, bool wce, bool setRcd) {
    uint8_t page[kCachingPageBytes];
    uint32_t length = 0;
    // Both cache bits sit in byte 2, so at least three bytes must have arrived. With fewer, the
    // zeroed buffer would read as both bits clear.
    if (ReadCachingPage(board, tid, page, sizeof page, length) != I2OResult::kOk || length < 3) {
        return false;
    }
    bool pageRcd = page[2] & kCachingRcd;
    bool pageWce = page[2] & kCachingWce;
    // Without `setRcd` the read cache bit is neither compared nor a reason to write. For example,
    // with the page at RCD set and WCE clear, a call with rcd false, wce false and setRcd false
    // returns here without writing.
    if ((!setRcd || pageRcd == rcd) && pageWce == wce) {
        return true;
    }
    page[2] = array_page::CachingByte(page[2], rcd, wce, setRcd);
    // Writes back as many bytes as were read, so the page keeps the size the board gave it and
    // only byte 2 can differ.
    return ModeSelect10(board, page, length, tid, false) == I2OResult::kOk;
}

// Starts the build of array `tid` unless the board already builds it.
bool StartBuild(const BoardContext& board, uint32_t tid) {
    uint8_t header[kArrayHeaderBytes];
    // Without a whole header the status in byte 2 cannot be relied on, so this counts as a failed
    // build start and no action is sent.
    if (!ReadWholeHeader(board, tid, header)) {
        return false;
    }
    // On a read, byte 2 holds the status. A build that is already running is what the caller
    // wanted, so it counts as success and no second build is sent.
    if (header[2] == kArrayStatusBuilding) {
        return true;
    }
    return SendCommandPage(board, tid, kArrayActionBuild) == I2OResult::kOk;
}

// Folds two independent failures into one answer. The array exists in all four cases, so even
// kBothFailed does not mean that the create itself failed.
ArrayResult CreateOutcome(bool buildFailed, bool cacheFailed) {
    if (buildFailed && cacheFailed) {
        return ArrayResult::kBothFailed;
    }
    if (buildFailed) {
        return ArrayResult::kBuildFailed;
    }
    return cacheFailed ? ArrayResult::kCacheFailed : ArrayResult::kOk;
}

// Finds the array of `kind` that a create page made at the record's address and puts its TID into
// the record, reading the device states again with `readStates`. Answers kOk, kNotInLct when
// the array did not show, or kPageFailed.
ArrayResult FindCreatedArray(const BoardContext& board, ArrayRecord& record, uint8_t kind,
                             bool readStates) {
    uint32_t tid = 0;
    // The search rereads the LCT, so it has to come before the device states are read and before
    // `record.tid` is used for anything.
    ArrayResult found = FindNewArray(board, kind, record.channel, record.target, record.lun, tid);
    // The states are refreshed even when the array was not found, so the map is brought up to date
    // after a failed create as well.
    if (readStates) {
        ReadDeviceStates(board);
    }
    if (found != ArrayResult::kOk) {
        // Only a missing array keeps its own answer. Other failures of the search, such as a
        // failed LCT read, become kPageFailed.
        return found == ArrayResult::kNotInLct ? ArrayResult::kNotInLct : ArrayResult::kPageFailed;
    }
    record.tid = tid;
    return ArrayResult::kOk;
}

// After a create page: finds the new array, then sets its cache policy and starts its build as
// asked.
ArrayResult FinishCreate(const BoardContext& board, ArrayRecord& record, uint8_t kind,
                         bool readStates, bool setCache, bool startBuild) {
    // The cache and build steps both address the array by `record.tid`, which is set only when
    // this search succeeds.
    if (ArrayResult rc = FindCreatedArray(board, record, kind, readStates);
        rc != ArrayResult::kOk) {
        return rc;
    }
    // A cache failure does not stop the build from being started. Both steps are tried and
    // CreateOutcome reports them together.
    bool cacheFailed =
        setCache && !ApplyCachePolicy(board, record.tid, record.flags & kArrayFlagReadCacheDisabled,
                                      record.flags & kArrayFlagWriteCache, true);
    bool buildFailed = startBuild && !StartBuild(board, record.tid);
    return CreateOutcome(buildFailed, cacheFailed);
}

// Page size and per-component capacity of a create; kRefused when the request does not fit the
// page.
ArrayResult PlanCreate(const ArrayRecord& record, size_t& pageSize, uint32_t& componentCapacity) {
    uint32_t n = record.componentCount;
    // Requiring more components than redundant members keeps the divisor below at 1 or more. The
    // capacity limit ensures that the quotient fits the 32-bit field.
    if (n == 0 || n <= record.redundantMembers || record.capacity > kMaxArrayCapacity) {
        return ArrayResult::kRefused;
    }
    pageSize = array_page::PageBytes(n);
    // Only the non-redundant members carry capacity: 3000 blocks over 4 components with 1
    // redundant gives 3000 / 3 = 1000 each. The division rounds down, so 1000 blocks over the same
    // set gives 333 each.
    componentCapacity = static_cast<uint32_t>(record.capacity / (n - record.redundantMembers));
    return ArrayResult::kOk;
}

// Writes the create page of `record`: its header, then one descriptor a component, which
// `describe(i, descriptor, componentCapacity)` fills or refuses (with a non-zero result) before
// anything is sent. The board's answer to the write is not what counts: the LCT afterwards is.
template <typename Describe>
ArrayResult SendCreatePage(const BoardContext& board, const ArrayRecord& record, bool logicalLevel,
                           Describe describe) {
    size_t pageSize = 0;
    uint32_t componentCapacity = 0;
    if (ArrayResult rc = PlanCreate(record, pageSize, componentCapacity); rc != ArrayResult::kOk) {
        return rc;
    }
    // The page size depends on the component count, so the buffer is allocated at run time and a
    // null data pointer is the sign that this failed.
    CPageBuffer page(pageSize);
    if (page.data() == nullptr) {
        return ArrayResult::kNoMemory;
    }
    WriteHeader(page.data(), record, kArrayActionCreate,
                array_page::OptionBitsFromFlags(record.flags));
    for (uint32_t i = 0; i < record.componentCount; ++i) {
        // Descriptors follow the header without gaps, so component 2 starts two descriptor lengths
        // past the header's end.
        uint8_t* descriptor = page.data() + kArrayHeaderBytes + i * kArrayDescriptorBytes;
        // A refusal leaves the function before the write below, so one unsuitable component means
        // the board sees nothing of the request.
        if (ArrayResult rc = describe(i, descriptor, componentCapacity); rc != ArrayResult::kOk) {
            return rc;
        }
    }
    // The page goes to TID 0, as the new array has no TID until the LCT lists it. A kOk from this
    // function therefore means only that the page was sent, and callers must go on to look for the
    // array.
    ModeSelect10(board, page.data(), static_cast<uint32_t>(page.size()), 0, logicalLevel);
    return ArrayResult::kOk;
}

// Writes a single-device array (hot spare or JBOD) over `entry` and finds it again.
ArrayResult CreateSingleDeviceArray(const BoardContext& board, const PhysicalDeviceRecord& device,
                                    const DeviceMapEntry& entry, ArrayRecord& record,
                                    uint8_t kind) {
    // This path does not go through PlanCreate, so it checks the 32-bit capacity limit itself
    // before the cast below.
    if (record.capacity > kMaxArrayCapacity) {
        return ArrayResult::kRefused;
    }
    // One header and one descriptor have a fixed size, so the page fits on the stack and no
    // allocation can fail here.
    uint8_t page[kArrayHeaderBytes + kArrayDescriptorBytes] = {};
    WriteHeader(page, record, kArrayActionCreate, 0);
    // The single component carries the whole capacity and a stripe size of 0, since there is
    // nothing to stripe across.
    WriteDescriptor(page + kArrayHeaderBytes, device.channel, device.target, device.lun,
                    entry.memberTag, static_cast<uint32_t>(record.capacity), 0);
    ModeSelect10(board, page, sizeof page, 0, false);
    // Cleared so that a record whose array is not found carries 0 instead of an older TID.
    record.tid = 0;
    return FindCreatedArray(board, record, kind, true);
}

// The single-device array record both creates start from.
ArrayRecord SingleDeviceRecord(const PhysicalDeviceRecord& device, uint8_t type, uint32_t tag,
                               const ArrayComponent* address) {
    ArrayRecord record;
    record.tag = tag;
    record.raidType = type;
    record.componentCount = 1;
    record.capacity = device.configurableCapacity;
    // The record holds the block size in 16 bits. Clamping turns 70000 into 65535, where a bare
    // cast would wrap it to 4464.
    record.blockSize = static_cast<uint16_t>(std::min<uint32_t>(device.blockSize, 0xFFFF));
    // The given address counts only when its valid flag is set. Otherwise channel, target and LUN
    // all come from the device, and the two sources are never mixed.
    bool given = address != nullptr && (address->flags & kComponentAddressValid);
    record.channel = given ? address->channel : device.channel;
    record.target = given ? address->target : device.target;
    record.lun = given ? address->lun : device.lun;
    return record;
}

// Builds the caller's copy of a hot spare or JBOD record, with the physical device as its one
// component. A null `out` means the caller does not want it.
void FillSingleDeviceOut(const ArrayRecord& record, const PhysicalDeviceRecord& device,
                         const DeviceMapEntry& entry, bool writeCache, ArrayRecord* out) {
    if (out == nullptr) {
        return;
    }
    *out = ArrayRecord{};
    out->tid = record.tid;
    out->tag = record.tag;
    out->channel = record.channel;
    out->target = record.target;
    out->lun = record.lun;
    out->raidType = record.raidType;
    out->componentCount = 1;
    out->flags = writeCache ? kArrayFlagWriteCache : 0;
    out->capacity = record.capacity;
    out->blockSize = record.blockSize;
    ArrayComponent& c = out->components[0];
    // Both flags are set because the component gets a tag and an address below. The array's own
    // address above may differ from the component's, which is the device's.
    c.flags = kComponentTagValid | kComponentAddressValid;
    c.channel = device.channel;
    c.target = device.target;
    c.lun = device.lun;
    c.memberTag = entry.memberTag;
}

// Looks the device up by its channel, target and LUN. The result points into the map and is null
// when no entry matches.
DeviceMapEntry* FindDevice(DeviceMap& map, const PhysicalDeviceRecord& device) {
    return FindDeviceInMap(map, device.channel, device.target, device.lun);
}

// `device`'s map entry, which must be in `state`. Answers kOk, kRefused for another state, or
// kNotFound.
ArrayResult FindDeviceInState(DeviceMap& map, const PhysicalDeviceRecord& device, uint8_t state,
                              DeviceMapEntry*& entry) {
    // `entry` is set even when the answer is kRefused, so callers have to go by the result and not
    // by whether the pointer is null.
    entry = FindDevice(map, device);
    if (entry == nullptr) {
        return ArrayResult::kNotFound;
    }
    return entry->mapState == state ? ArrayResult::kOk : ArrayResult::kRefused;
}

// The TID of the array that uses `device`'s wrapper array.
ArrayResult OwnerArrayOf(const DeviceMapEntry& entry, const Lct& lct, uint32_t& tid) {
    uint32_t wrapper = 0;
    // Takes two steps up the tree: the device's user is its wrapper array, and the wrapper's user
    // is the array wanted. If either link is missing there is no owner to act on.
    if (GetUserTid(entry.tid, lct, wrapper) != ArrayResult::kOk ||
        GetUserTid(wrapper, lct, tid) != ArrayResult::kOk) {
        return ArrayResult::kNotInLct;
    }
    return ArrayResult::kOk;
}

// Deletes `tids` in order and reads the LCT and the device states again.
ArrayResult DeleteTids(const BoardContext& board, const std::vector<uint32_t>& tids) {
    for (uint32_t tid : tids) {
        // The answer to each delete is dropped and the remaining TIDs are still sent. The check
        // against the reread LCT below decides the outcome.
        SendCommandPage(board, tid, kArrayActionDelete);
    }
    // If the LCT cannot be read, the old one still lists the arrays and would prove nothing, so
    // the result is a page failure.
    if (ReadLct(board) != I2OResult::kOk) {
        return ArrayResult::kPageFailed;
    }
    ReadDeviceStates(board);
    for (uint32_t tid : tids) {
        // A TID that is still listed was not deleted. The answer for that is kNotInLct, although
        // here the entry is present.
        if (IsTidInLct(tid, board.lct) == ArrayResult::kOk) {
            return ArrayResult::kNotInLct;
        }
    }
    return ArrayResult::kOk;
}

}  // namespace

ArrayResult CreateArray(const BoardContext& board, ArrayRecord& record, bool setCache,
                        bool startBuild) {
    // Components of this function are physical devices from the map. Records flagged as built over
    // arrays belong to CreateArrayOverArrays, which insists on the same flag.
    if (record.flags & kArrayFlagOverArrays) {
        return ArrayResult::kRefused;
    }
    // A record of RAID type 1 is written with stripe size 0 whatever it holds, so one with
    // stripeSize 128 still sends 0.
    uint16_t stripe = record.raidType == 1 ? 0 : record.stripeSize;
    auto describe = [&](uint32_t i, uint8_t* descriptor, uint32_t componentCapacity) {
        const ArrayComponent& c = record.components[i];
        DeviceMapEntry* entry = nullptr;
        // The tag takes precedence over the address. A valid tag that matches no device ends in
        // kNotFound, and the address is not tried as a fallback.
        if (c.flags & kComponentTagValid) {
            entry = FindDeviceByTag(board.map, c.memberTag);
        } else if (c.flags & kComponentAddressValid) {
            entry = FindDeviceInMap(board.map, c.channel, c.target, c.lun);
        }
        if (entry == nullptr) {
            return ArrayResult::kNotFound;
        }
        // Checked for each component before the page is sent, so a device that is already in use
        // stops the whole create.
        if (entry->mapState != kMapStateFree) {
            return ArrayResult::kRefused;
        }
        // The address and tag come from the map entry, not from the request, so the descriptor is
        // complete whichever of the two named the device.
        WriteDescriptor(descriptor, entry->channel, entry->target, entry->lun, entry->memberTag,
                        componentCapacity, stripe);
        return ArrayResult::kOk;
    };
    if (ArrayResult rc = SendCreatePage(board, record, false, describe); rc != ArrayResult::kOk) {
        return rc;
    }
    // Without redundant members there is nothing to build, so the build request is dropped for
    // such arrays instead of being reported as failed.
    return FinishCreate(board, record, kArrayKindVirtualDisk, true, setCache,
                        startBuild && record.redundantMembers != 0);
}

// The members are described straight from their records, without a device map lookup or a state
// check. The page is sent at the logical level, the cache policy is set in every case, and the
// device states are not read again.
ArrayResult CreateArrayOverArrays(const BoardContext& board, ArrayRecord& record,
                                  const std::vector<ArrayRecord>& members, bool startBuild) {
    // There must be at least as many members as components, because the lambda below indexes
    // `members` by component number. Extra members are ignored.
    if (!(record.flags & kArrayFlagOverArrays) || members.size() < record.componentCount) {
        return ArrayResult::kRefused;
    }
    auto describe = [&](uint32_t i, uint8_t* descriptor, uint32_t componentCapacity) {
        const ArrayRecord& m = members[i];
        WriteDescriptor(descriptor, m.channel, m.target, m.lun, m.tag, componentCapacity,
                        record.stripeSize);
        return ArrayResult::kOk;
    };
    if (ArrayResult rc = SendCreatePage(board, record, true, describe); rc != ArrayResult::kOk) {
        return rc;
    }
    return FinishCreate(board, record, kArrayKindOverArrays, false, true, startBuild);
}

// The device must be free in the map. A null `address` is allowed and means the spare appears at
// the device's own address.
ArrayResult CreateHotSpare(const BoardContext& board, const PhysicalDeviceRecord& device,
                           uint32_t tag, const ArrayComponent* address, ArrayRecord* out) {
    DeviceMapEntry* entry = nullptr;
    if (ArrayResult rc = FindDeviceInState(board.map, device, kMapStateFree, entry);
        rc != ArrayResult::kOk) {
        return rc;
    }
    const DeviceMapEntry member = *entry;  // the map is read again below
    ArrayRecord record = SingleDeviceRecord(device, kRaidTypeHotSpare, tag, address);
    ArrayResult rc = CreateSingleDeviceArray(board, device, member, record, kArrayKindHotSpare);
    // `out` is filled before the result is judged, so it is written even when the create failed.
    // Callers must go by the returned result.
    FillSingleDeviceOut(record, device, member, true, out);
    return rc;
}

// The descriptor supplies the array's tag and, if its address flag is set, its address. The device
// only has to be in the map, and its state there is not examined.
ArrayResult CreateJbodArray(const BoardContext& board, const PhysicalDeviceRecord& device,
                            const ArrayComponent& descriptor, bool writeCache, ArrayRecord* out) {
    DeviceMapEntry* entry = FindDevice(board.map, device);
    if (entry == nullptr) {
        return ArrayResult::kNotFound;
    }
    // Copied for the same reason as in CreateHotSpare: the create refreshes the map before the
    // entry's tag is used for `out`.
    const DeviceMapEntry member = *entry;
    ArrayRecord record =
        SingleDeviceRecord(device, kRaidTypeJbod, descriptor.memberTag, &descriptor);
    ArrayResult rc = CreateSingleDeviceArray(board, device, member, record, kArrayKindJbod);
    FillSingleDeviceOut(record, device, member, writeCache, out);
    if (rc != ArrayResult::kOk) {
        return rc;
    }
    // The last argument leaves the read cache bit as the board set it, so the false for `rcd` has
    // no effect and only the write cache is brought into line.
    return ApplyCachePolicy(board, record.tid, false, writeCache, false)
               ? ArrayResult::kOk
               : ArrayResult::kCacheFailed;
}

// The room is one more than the component limit: one place for the array itself and one for each
// member array it can have. Whatever reason the collection fails for, the answer is kNotInLct and
// nothing is sent.
ArrayResult DeleteArray(const BoardContext& board, const ArrayRecord& record) {
    std::vector<uint32_t> tids;
    if (CollectArrayTids(record.tid, tids, kMaxArrayComponents + 1, board.lct) !=
        ArrayResult::kOk) {
        return ArrayResult::kNotInLct;
    }
    return DeleteTids(board, tids);
}

// The kind is checked first, so a TID of another kind is turned away before a delete page goes
// out.
ArrayResult DeleteArrayAndRefresh(const BoardContext& board, uint32_t tid) {
    uint8_t kind = 0;
    if (ClassifyArrayTid(tid, board.lct, kind) != ArrayResult::kOk || kind != kArrayKindUnowned) {
        return ArrayResult::kNotInLct;
    }
    return DeleteTids(board, {tid});
}

// The map entry describes the physical disk, so the spare's TID has to be found through
// OwnerArrayOf. The delete goes to that array and not to the device.
ArrayResult RemoveHotSpare(const BoardContext& board, const PhysicalDeviceRecord& device) {
    DeviceMapEntry* entry = nullptr;
    if (ArrayResult rc = FindDeviceInState(board.map, device, kMapStateHotSpare, entry);
        rc != ArrayResult::kOk) {
        return rc;
    }
    uint32_t tid = 0;
    if (OwnerArrayOf(*entry, board.lct, tid) != ArrayResult::kOk) {
        return ArrayResult::kNotInLct;
    }
    return DeleteTids(board, {tid});
}

// The map state is not used to recognise a JBOD. The owner array's page is read instead, and its
// RAID type must be JBOD, which keeps a member of another array type from being deleted here.
ArrayResult DeleteJbodArray(const BoardContext& board, const PhysicalDeviceRecord& device) {
    DeviceMapEntry* entry = FindDevice(board.map, device);
    if (entry == nullptr) {
        return ArrayResult::kNotFound;
    }
    uint32_t tid = 0;
    ArrayRecord jbod;
    if (OwnerArrayOf(*entry, board.lct, tid) != ArrayResult::kOk ||
        ReadArrayRecord(board, tid, jbod, true) != ArrayResult::kOk ||
        jbod.raidType != kRaidTypeJbod) {
        return ArrayResult::kNotInLct;
    }
    return DeleteTids(board, {tid});
}

ArrayResult ReleaseHostDevice(const BoardContext& board, const PhysicalDeviceRecord& device) {
    DeviceMapEntry* entry = nullptr;
    if (ArrayResult rc = FindDeviceInState(board.map, device, kMapStateHostOwned, entry);
        rc != ArrayResult::kOk) {
        return rc;
    }
    // The entry's TID is used here, before the rereads below refresh the map it points into.
    I2OResult rc =
        VendorCommand(board, vendor_page::kVendorReleaseDevice, 0, entry->tid, nullptr, nullptr);
    // The refresh happens even when the command failed, and the command's result is judged last. A
    // failed LCT read therefore hides the command's own answer.
    if (ReadLct(board) != I2OResult::kOk) {
        return ArrayResult::kPageFailed;
    }
    ReadDeviceStates(board);
    return rc == I2OResult::kOk ? ArrayResult::kOk : ArrayResult::kNotInLct;
}

// The action is passed on unchecked, whereas ArrayCommand accepts only a fixed set of actions.
ArrayResult SendArrayAction(const BoardContext& board, uint32_t tid, uint8_t action) {
    return ToArrayResult(SendCommandPage(board, tid, action));
}

ArrayResult ArrayCommand(const BoardContext& board, const ArrayRecord& record, uint8_t action) {
    // The range test relies on build, rebuild, verify and verify-and-fix having consecutive codes.
    // Create, delete and modify fall outside it and are refused before anything is sent.
    if (action != kArrayActionAbort &&
        (action < kArrayActionBuild || action > kArrayActionVerifyFix)) {
        return ArrayResult::kRefused;
    }
    I2OResult rc = SendCommandPage(board, record.tid, action);
    if (rc == I2OResult::kOk) {
        return ArrayResult::kOk;
    }
    return rc == I2OResult::kPageNoTarget ? ArrayResult::kNoTarget : ArrayResult::kPageFailed;
}

ArrayResult SetArrayParameters(const BoardContext& board, int which, const ArrayRecord& record) {
    if (which == kArrayParameterCache) {
        bool rcd = record.flags & kArrayFlagReadCacheDisabled;
        bool wce = record.flags & kArrayFlagWriteCache;
        if (rcd && wce) {
            return ArrayResult::kRefused;  // a write cache needs the read cache
        }
        uint8_t page[kCachingPageBytes];
        if (!ReadWholeCachingPage(board, record.tid, page)) {
            return ArrayResult::kPageFailed;
        }
        // The page is written only when a bit differs. The bool conversions matter, because a
        // masked bit is its mask value and not 1.
        if (bool(page[2] & kCachingRcd) != rcd || bool(page[2] & kCachingWce) != wce) {
            page[2] = array_page::CachingByte(page[2], rcd, wce, true);
            if (ModeSelect10(board, page, kCachingPageBytes, record.tid, false) != I2OResult::kOk) {
                return ArrayResult::kPageFailed;
            }
        }
        // Read again even when nothing was written. An accepted write does not prove that the
        // policy took, so the answer rests on the bits the board now reports.
        if (!ReadWholeCachingPage(board, record.tid, page)) {
            return ArrayResult::kPageFailed;
        }
        bool taken = bool(page[2] & kCachingRcd) == rcd && bool(page[2] & kCachingWce) == wce;
        return taken ? ArrayResult::kOk : ArrayResult::kNotInLct;
    }
    if (which == kArrayParameterRebuildRate) {
        uint8_t header[kArrayHeaderBytes];
        if (!ReadWholeHeader(board, record.tid, header)) {
            return ArrayResult::kPageFailed;
        }
        if (header[0x13] == record.rebuildRate) {
            return ArrayResult::kOk;
        }
        // The header just read is reused as the write, so the other fields go back as the board
        // gave them. Byte 2 held the status and must become the action, or the board would get a
        // status code there.
        header[2] = kArrayActionModify;
        header[0x13] = record.rebuildRate;
        if (ModeSelect10(board, header, kArrayHeaderBytes, record.tid, false) != I2OResult::kOk) {
            return ArrayResult::kPageFailed;
        }
        // Here a rate that did not take gives kPageFailed, while a cache policy that did not take
        // gives kNotInLct.
        if (!ReadWholeHeader(board, record.tid, header) || header[0x13] != record.rebuildRate) {
            return ArrayResult::kPageFailed;
        }
        return ArrayResult::kOk;
    }
    return ArrayResult::kRefused;
}

// The header alone is enough for the counters, so no component descriptors are read and the call
// stays cheap to repeat.
ArrayResult GetArrayProgressInfo(const BoardContext& board, const ArrayRecord& record,
                                 ArrayProgress& progress) {
    uint8_t header[kArrayHeaderBytes];
    if (!ReadWholeHeader(board, record.tid, header)) {
        return ArrayResult::kPageFailed;
    }
    if (!array_page::DecodeProgress(header, progress)) {
        return ArrayResult::kNoOperation;
    }
    return ArrayResult::kOk;
}

ArrayResult ReadArrayRecord(const BoardContext& board, uint32_t tid, ArrayRecord& record,
                            bool keepAddress) {
    uint32_t classWord = 0;
    // The low part of the class word must say array and the upper 16 bits must be zero. Otherwise
    // the TID is not treated as an array at all, which gives kNotFound.
    if (GetLctClassWord(tid, board.lct, classWord) != ArrayResult::kOk ||
        (classWord & kLctClassMask) != kLctClassArray || (classWord >> 16) != 0) {
        return ArrayResult::kNotFound;
    }
    uint8_t kind = 0;
    if (ClassifyArrayTid(tid, board.lct, kind) != ArrayResult::kOk ||
        kind < kArrayKindMemberArray || kind > kArrayKindJbod) {
        return ArrayResult::kNotInLct;
    }
    // Up to here a failure leaves the caller's record untouched. Later failures leave it reset or
    // partly filled, so it may be used only after kOk.
    record = ArrayRecord{};
    record.tid = tid;
    if (kind == kArrayKindOverArrays) {
        record.flags |= kArrayFlagOverArrays;
    }
    uint8_t header[kArrayHeaderBytes];
    bool whole = false;
    I2OResult rc = ReadHeader(board, tid, header, whole);
    if (rc != I2OResult::kOk) {
        return ToArrayResult(rc);
    }
    if (!whole) {
        return ArrayResult::kNotInLct;
    }
    // The page is read twice because its size depends on the component count, which is known only
    // from byte 5 of the header.
    uint32_t n = header[5];
    size_t size = array_page::PageBytes(n);
    CPageBuffer page(size);
    if (page.data() == nullptr) {
        return ArrayResult::kNoMemory;
    }
    uint32_t length = static_cast<uint32_t>(size);
    rc = ModeSense10(board, kPageArray, page.data(), length, tid);
    if (rc != I2OResult::kOk) {
        return ToArrayResult(rc);
    }
    // Every component the header counts must have come back.
    if (length != size) {
        return ArrayResult::kNotInLct;
    }
    array_page::DecodePage(page.data(), n, record);
    // An address of 0, 0, 0 may be real or simply not filled in, so the address group is asked.
    // With `keepAddress` that extra request is avoided and the zeros stand.
    if (!keepAddress && record.channel == 0 && record.target == 0 && record.lun == 0) {
        uint8_t address[kDeviceAddressBytes] = {};
        if (GetDeviceAddressGroup(board, tid, address) != I2OResult::kOk) {
            return ArrayResult::kPageFailed;
        }
        record.channel = address[2];
        record.target = address[4];
        record.lun = address[9];
    }
    uint8_t caching[array_page::kFixedBytes];
    uint32_t cachingLength = 0;
    // The cache flags are an extra. If this page fails or is too short, neither flag is added and
    // the record still counts as read.
    if (ReadCachingPage(board, tid, caching, sizeof caching, cachingLength) == I2OResult::kOk &&
        cachingLength >= 3) {
        if (caching[2] & kCachingWce) {
            record.flags |= kArrayFlagWriteCache;
        }
        if (caching[2] & kCachingRcd) {
            record.flags |= kArrayFlagReadCacheDisabled;
        }
    }
    return ArrayResult::kOk;
}

// `tid` is written only on kOk. The LCT is read first because a new array cannot appear in the old
// table.
ArrayResult FindNewArray(const BoardContext& board, uint8_t kind, uint8_t channel, uint8_t target,
                         uint8_t lun, uint32_t& tid) {
    I2OResult rc = ReadLct(board);
    if (rc != I2OResult::kOk) {
        return ToArrayResult(rc);
    }
    for (const LctRecord& entry : board.lct) {
        uint8_t entryKind = 0;
        if ((entry.classWord & kLctClassMask) != kLctClassArray ||
            ClassifyArrayTid(entry.LocalTID, board.lct, entryKind) != ArrayResult::kOk ||
            entryKind != kind) {
            // An entry that is no array, cannot be classified or has another kind is passed over,
            // so one odd entry does not end the search.
            continue;
        }
        uint8_t address[kDeviceAddressBytes] = {};
        // An array whose address group cannot be read is treated as no match, and the search goes
        // on with the next entry.
        if (GetDeviceAddressGroup(board, entry.LocalTID, address) == I2OResult::kOk &&
            address[2] == channel && address[4] == target && address[9] == lun) {
            tid = entry.LocalTID;
            return ArrayResult::kOk;
        }
    }
    return ArrayResult::kNotInLct;
}

// The array itself comes first and its member arrays follow in LCT order. For example, array 0x20
// with members 0x21 and 0x22 gives 0x20, 0x21, 0x22.
ArrayResult CollectArrayTids(uint32_t tid, std::vector<uint32_t>& tids, size_t room,
                             const Lct& lct) {
    tids.clear();
    uint8_t kind = 0;
    if (ArrayResult rc = ClassifyArrayTid(tid, lct, kind); rc != ArrayResult::kOk) {
        return rc;
    }
    if (room == 0 || (kind != kArrayKindVirtualDisk && kind != kArrayKindOverArrays)) {
        return ArrayResult::kRefused;
    }
    tids.push_back(tid);
    // A virtual disk has no member arrays to remove, so its own TID is the whole list.
    if (kind == kArrayKindVirtualDisk) {
        return ArrayResult::kOk;
    }
    for (const LctRecord& entry : lct) {
        if (entry.UserTID != tid) {
            continue;
        }
        uint8_t memberKind = 0;
        // An entry that uses this array must itself be a classifiable array. Anything else means
        // the tree is not as expected, and the list built so far must not be used.
        if ((entry.classWord & kLctClassMask) != kLctClassArray ||
            ClassifyArrayTid(entry.LocalTID, lct, memberKind) != ArrayResult::kOk) {
            return ArrayResult::kBadTree;
        }
        if (memberKind != kArrayKindMemberArray) {
            return ArrayResult::kRefused;
        }
        if (tids.size() >= room) {
            return ArrayResult::kListFull;
        }
        tids.push_back(entry.LocalTID);
    }
    return ArrayResult::kOk;
}

// Returns the first entry with the tag, so duplicates further on are not seen. The pointer refers
// into the map and lasts only until the map is read again.
DeviceMapEntry* FindDeviceByTag(DeviceMap& map, uint32_t tag) {
    auto it = std::find_if(map.begin(), map.end(),
                           [tag](const DeviceMapEntry& e) { return e.memberTag == tag; });
    return it == map.end() ? nullptr : &*it;
}

DeviceMapEntry* FindDeviceInMap(DeviceMap& map, uint8_t channel, uint8_t target, uint8_t lun) {
    auto it = std::find_if(map.begin(), map.end(), [&](const DeviceMapEntry& e) {
        return e.channel == channel && e.target == target && e.lun == lun;
    });
    return it == map.end() ? nullptr : &*it;
}

ArrayResult IsTidInLct(uint32_t tid, const Lct& lct) {
    return FindLctEntry(tid, lct) != nullptr ? ArrayResult::kOk : ArrayResult::kNotInLct;
}

// `classWord` is left alone when the TID is not listed.
ArrayResult GetLctClassWord(uint32_t tid, const Lct& lct, uint32_t& classWord) {
    const LctRecord* entry = FindLctEntry(tid, lct);
    if (entry == nullptr) {
        return ArrayResult::kNotInLct;
    }
    classWord = entry->classWord;
    return ArrayResult::kOk;
}

bool RebuildPriorityToRate(uint32_t priority, uint8_t& rate) {
    // The bounds keep the unsigned subtraction from wrapping, as 11 would, and keep 0 from giving
    // a rate of 100. Priority 3 gives 10 * (10 - 3) = 70.
    if (priority < 1 || priority > 10) {
        return false;
    }
    rate = static_cast<uint8_t>(10 * (10 - priority));
    return true;
}
