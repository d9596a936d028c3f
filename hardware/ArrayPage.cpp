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

int SendCommandPage(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid, uint8_t action) {
    uint8_t page[3] = {kPageArray, 0x01, action};
    return ModeSelect10(handle, i2o, page, sizeof page, tid, false);
}

// Reads the page 0x30 header of `tid`: the page command's result, and in `whole` whether the
// header came back at its full length.
int ReadHeader(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid,
               uint8_t header[kArrayHeaderBytes], bool& whole) {
    std::memset(header, 0, kArrayHeaderBytes);
    uint32_t length = kArrayHeaderBytes;
    int rc = ModeSense10(handle, i2o, kPageArray, header, length, tid);
    whole = rc == kI2OOk && length == kArrayHeaderBytes;
    return rc;
}

// The header; true only when it came back at its full length.
bool ReadWholeHeader(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid,
                     uint8_t header[kArrayHeaderBytes]) {
    bool whole = false;
    ReadHeader(handle, i2o, tid, header, whole);
    return whole;
}

int ReadCachingPage(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid, uint8_t* page,
                    uint32_t room, uint32_t& length) {
    std::memset(page, 0, room);
    length = room;
    return ModeSense10(handle, i2o, kPageCaching, page, length, tid);
}

// The caching page, true only when it came back at its full length.
bool ReadWholeCachingPage(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid,
                          uint8_t page[kCachingPageBytes]) {
    uint32_t length = 0;
    return ReadCachingPage(handle, i2o, tid, page, kCachingPageBytes, length) == kI2OOk &&
           length == kCachingPageBytes;
}

// Brings the cache bits of the array `tid` to `rcd` and `wce`. Answers true when the page was
// read and, where needed, written.
bool ApplyCachePolicy(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid, bool rcd,
                      bool wce, bool setRcd) {
    uint8_t page[kCachingPageBytes];
    uint32_t length = 0;
    if (ReadCachingPage(handle, i2o, tid, page, sizeof page, length) != kI2OOk || length < 3) {
        return false;
    }
    bool pageRcd = page[2] & kCachingRcd;
    bool pageWce = page[2] & kCachingWce;
    if ((!setRcd || pageRcd == rcd) && pageWce == wce) {
        return true;
    }
    page[2] = array_page::CachingByte(page[2], rcd, wce, setRcd);
    return ModeSelect10(handle, i2o, page, length, tid, false) == kI2OOk;
}

// Starts the build of array `tid` unless the board already builds it.
bool StartBuild(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid) {
    uint8_t header[kArrayHeaderBytes];
    if (!ReadWholeHeader(handle, i2o, tid, header)) {
        return false;
    }
    if (header[2] == kArrayStatusBuilding) {
        return true;
    }
    return SendCommandPage(handle, i2o, tid, kArrayActionBuild) == kI2OOk;
}

int CreateOutcome(bool buildFailed, bool cacheFailed) {
    if (buildFailed && cacheFailed) {
        return kArrayBothFailed;
    }
    if (buildFailed) {
        return kArrayBuildFailed;
    }
    return cacheFailed ? kArrayCacheFailed : kArrayOk;
}

// Finds the array of `kind` that a create page made at the record's address and puts its TID into
// the record, reading the device states again when `map` is given. Answers 0, 1 when the array
// did not show, or 3.
int FindCreatedArray(CPassThroughHandle* handle, CI2OInterface& i2o, ArrayRecord& record,
                     uint8_t kind, DeviceMap* map, Lct& lct) {
    uint32_t tid = 0;
    int found =
        FindNewArray(handle, i2o, lct, kind, record.channel, record.target, record.lun, tid);
    if (map != nullptr) {
        ReadDeviceStates(handle, i2o, *map, lct);
    }
    if (found != kArrayOk) {
        return found == kArrayNotInLct ? kArrayNotInLct : kArrayPageFailed;
    }
    record.tid = tid;
    return kArrayOk;
}

// After a create page: finds the new array, then sets its cache policy and starts its build as
// asked.
int FinishCreate(CPassThroughHandle* handle, CI2OInterface& i2o, ArrayRecord& record, uint8_t kind,
                 DeviceMap* map, Lct& lct, bool setCache, bool startBuild) {
    if (int rc = FindCreatedArray(handle, i2o, record, kind, map, lct); rc != kArrayOk) {
        return rc;
    }
    bool cacheFailed = setCache && !ApplyCachePolicy(handle, i2o, record.tid,
                                                     record.flags & kArrayFlagReadCacheDisabled,
                                                     record.flags & kArrayFlagWriteCache, true);
    bool buildFailed = startBuild && !StartBuild(handle, i2o, record.tid);
    return CreateOutcome(buildFailed, cacheFailed);
}

// Page size and per-component capacity of a create; 5 when the request does not fit the page.
int PlanCreate(const ArrayRecord& record, size_t& pageSize, uint32_t& componentCapacity) {
    uint32_t n = record.componentCount;
    if (n == 0 || n <= record.redundantMembers || record.capacity > kMaxArrayCapacity) {
        return kArrayRefused;
    }
    pageSize = array_page::PageBytes(n);
    componentCapacity = static_cast<uint32_t>(record.capacity / (n - record.redundantMembers));
    return kArrayOk;
}

// Writes the create page of `record`: its header, then one descriptor a component, which
// `describe(i, descriptor, componentCapacity)` fills or refuses (with a non-zero result) before
// anything is sent. The board's answer to the write is not what counts: the LCT afterwards is.
template <typename Describe>
int SendCreatePage(CPassThroughHandle* handle, CI2OInterface& i2o, const ArrayRecord& record,
                   bool logicalLevel, Describe describe) {
    size_t pageSize = 0;
    uint32_t componentCapacity = 0;
    if (int rc = PlanCreate(record, pageSize, componentCapacity); rc != kArrayOk) {
        return rc;
    }
    CPageBuffer page(pageSize);
    if (page.data() == nullptr) {
        return kArrayNoMemory;
    }
    WriteHeader(page.data(), record, kArrayActionCreate,
                array_page::OptionBitsFromFlags(record.flags));
    for (uint32_t i = 0; i < record.componentCount; ++i) {
        uint8_t* descriptor = page.data() + kArrayHeaderBytes + i * kArrayDescriptorBytes;
        if (int rc = describe(i, descriptor, componentCapacity); rc != kArrayOk) {
            return rc;
        }
    }
    ModeSelect10(handle, i2o, page.data(), static_cast<uint32_t>(page.size()), 0, logicalLevel);
    return kArrayOk;
}

// Writes a single-device array (hot spare or JBOD) over `entry` and finds it again.
int CreateSingleDeviceArray(CPassThroughHandle* handle, CI2OInterface& i2o,
                            const PhysicalDeviceRecord& device, const DeviceMapEntry& entry,
                            ArrayRecord& record, uint8_t kind, DeviceMap& map, Lct& lct) {
    if (record.capacity > kMaxArrayCapacity) {
        return kArrayRefused;
    }
    uint8_t page[kArrayHeaderBytes + kArrayDescriptorBytes] = {};
    WriteHeader(page, record, kArrayActionCreate, 0);
    WriteDescriptor(page + kArrayHeaderBytes, device.channel, device.target, device.lun,
                    entry.memberTag, static_cast<uint32_t>(record.capacity), 0);
    ModeSelect10(handle, i2o, page, sizeof page, 0, false);
    record.tid = 0;
    return FindCreatedArray(handle, i2o, record, kind, &map, lct);
}

// The single-device array record both creates start from.
ArrayRecord SingleDeviceRecord(const PhysicalDeviceRecord& device, uint8_t type, uint32_t tag,
                               const ArrayComponent* address) {
    ArrayRecord record;
    record.tag = tag;
    record.raidType = type;
    record.componentCount = 1;
    record.capacity = device.configurableCapacity;
    record.blockSize = static_cast<uint16_t>(std::min<uint32_t>(device.blockSize, 0xFFFF));
    bool given = address != nullptr && (address->flags & kComponentAddressValid);
    record.channel = given ? address->channel : device.channel;
    record.target = given ? address->target : device.target;
    record.lun = given ? address->lun : device.lun;
    return record;
}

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
    c.flags = kComponentTagValid | kComponentAddressValid;
    c.channel = device.channel;
    c.target = device.target;
    c.lun = device.lun;
    c.memberTag = entry.memberTag;
}

DeviceMapEntry* FindDevice(DeviceMap& map, const PhysicalDeviceRecord& device) {
    return FindDeviceInMap(map, device.channel, device.target, device.lun);
}

// `device`'s map entry, which must be in `state`. Answers 0, 5 for another state, or 6.
int FindDeviceInState(DeviceMap& map, const PhysicalDeviceRecord& device, uint8_t state,
                      DeviceMapEntry*& entry) {
    entry = FindDevice(map, device);
    if (entry == nullptr) {
        return kArrayNotFound;
    }
    return entry->mapState == state ? kArrayOk : kArrayRefused;
}

// The TID of the array that uses `device`'s wrapper array.
int OwnerArrayOf(const DeviceMapEntry& entry, const Lct& lct, uint32_t& tid) {
    uint32_t wrapper = 0;
    if (GetUserTid(entry.tid, lct, wrapper) != kArrayOk ||
        GetUserTid(wrapper, lct, tid) != kArrayOk) {
        return kArrayNotInLct;
    }
    return kArrayOk;
}

// Deletes `tids` in order and reads the LCT and the device states again.
int DeleteTids(CPassThroughHandle* handle, CI2OInterface& i2o, const std::vector<uint32_t>& tids,
               DeviceMap& map, Lct& lct) {
    for (uint32_t tid : tids) {
        SendCommandPage(handle, i2o, tid, kArrayActionDelete);
    }
    if (ReadLct(handle, i2o, lct) != kI2OOk) {
        return kArrayPageFailed;
    }
    ReadDeviceStates(handle, i2o, map, lct);
    for (uint32_t tid : tids) {
        if (IsTidInLct(tid, lct) == kArrayOk) {
            return kArrayNotInLct;
        }
    }
    return kArrayOk;
}

}  // namespace

int CreateArray(CPassThroughHandle* handle, CI2OInterface& i2o, ArrayRecord& record, DeviceMap& map,
                Lct& lct, bool setCache, bool startBuild) {
    if (record.flags & kArrayFlagOverArrays) {
        return kArrayRefused;
    }
    uint16_t stripe = record.raidType == 1 ? 0 : record.stripeSize;
    auto describe = [&](uint32_t i, uint8_t* descriptor, uint32_t componentCapacity) {
        const ArrayComponent& c = record.components[i];
        DeviceMapEntry* entry = nullptr;
        if (c.flags & kComponentTagValid) {
            entry = FindDeviceByTag(map, c.memberTag);
        } else if (c.flags & kComponentAddressValid) {
            entry = FindDeviceInMap(map, c.channel, c.target, c.lun);
        }
        if (entry == nullptr) {
            return kArrayNotFound;
        }
        if (entry->mapState != kMapStateFree) {
            return kArrayRefused;
        }
        WriteDescriptor(descriptor, entry->channel, entry->target, entry->lun, entry->memberTag,
                        componentCapacity, stripe);
        return kArrayOk;
    };
    if (int rc = SendCreatePage(handle, i2o, record, false, describe); rc != kArrayOk) {
        return rc;
    }
    return FinishCreate(handle, i2o, record, kArrayKindVirtualDisk, &map, lct, setCache,
                        startBuild && record.redundantMembers != 0);
}

int CreateArrayOverArrays(CPassThroughHandle* handle, CI2OInterface& i2o, ArrayRecord& record,
                          const std::vector<ArrayRecord>& members, Lct& lct, bool startBuild) {
    if (!(record.flags & kArrayFlagOverArrays) || members.size() < record.componentCount) {
        return kArrayRefused;
    }
    auto describe = [&](uint32_t i, uint8_t* descriptor, uint32_t componentCapacity) {
        const ArrayRecord& m = members[i];
        WriteDescriptor(descriptor, m.channel, m.target, m.lun, m.tag, componentCapacity,
                        record.stripeSize);
        return kArrayOk;
    };
    if (int rc = SendCreatePage(handle, i2o, record, true, describe); rc != kArrayOk) {
        return rc;
    }
    return FinishCreate(handle, i2o, record, kArrayKindOverArrays, nullptr, lct, true, startBuild);
}

int CreateHotSpare(CPassThroughHandle* handle, CI2OInterface& i2o,
                   const PhysicalDeviceRecord& device, DeviceMap& map, uint32_t tag, Lct& lct,
                   const ArrayComponent* address, ArrayRecord* out) {
    DeviceMapEntry* entry = nullptr;
    if (int rc = FindDeviceInState(map, device, kMapStateFree, entry); rc != kArrayOk) {
        return rc;
    }
    const DeviceMapEntry member = *entry;  // the map is read again below
    ArrayRecord record = SingleDeviceRecord(device, kRaidTypeHotSpare, tag, address);
    int rc =
        CreateSingleDeviceArray(handle, i2o, device, member, record, kArrayKindHotSpare, map, lct);
    FillSingleDeviceOut(record, device, member, true, out);
    return rc;
}

int CreateJbodArray(CPassThroughHandle* handle, CI2OInterface& i2o,
                    const PhysicalDeviceRecord& device, const ArrayComponent& descriptor,
                    DeviceMap& map, Lct& lct, bool writeCache, ArrayRecord* out) {
    DeviceMapEntry* entry = FindDevice(map, device);
    if (entry == nullptr) {
        return kArrayNotFound;
    }
    const DeviceMapEntry member = *entry;
    ArrayRecord record =
        SingleDeviceRecord(device, kRaidTypeJbod, descriptor.memberTag, &descriptor);
    int rc = CreateSingleDeviceArray(handle, i2o, device, member, record, kArrayKindJbod, map, lct);
    FillSingleDeviceOut(record, device, member, writeCache, out);
    if (rc != kArrayOk) {
        return rc;
    }
    return ApplyCachePolicy(handle, i2o, record.tid, false, writeCache, false) ? kArrayOk
                                                                               : kArrayCacheFailed;
}

int DeleteArray(CPassThroughHandle* handle, CI2OInterface& i2o, const ArrayRecord& record,
                DeviceMap& map, Lct& lct) {
    std::vector<uint32_t> tids;
    if (CollectArrayTids(record.tid, tids, kMaxArrayComponents + 1, lct) != kArrayOk) {
        return kArrayNotInLct;
    }
    return DeleteTids(handle, i2o, tids, map, lct);
}

int DeleteArrayAndRefresh(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid,
                          DeviceMap& map, Lct& lct) {
    uint8_t kind = 0;
    if (ClassifyArrayTid(tid, lct, kind) != kArrayOk || kind != kArrayKindUnowned) {
        return kArrayNotInLct;
    }
    return DeleteTids(handle, i2o, {tid}, map, lct);
}

int RemoveHotSpare(CPassThroughHandle* handle, CI2OInterface& i2o,
                   const PhysicalDeviceRecord& device, DeviceMap& map, Lct& lct) {
    DeviceMapEntry* entry = nullptr;
    if (int rc = FindDeviceInState(map, device, kMapStateHotSpare, entry); rc != kArrayOk) {
        return rc;
    }
    uint32_t tid = 0;
    if (OwnerArrayOf(*entry, lct, tid) != kArrayOk) {
        return kArrayNotInLct;
    }
    return DeleteTids(handle, i2o, {tid}, map, lct);
}

int DeleteJbodArray(CPassThroughHandle* handle, CI2OInterface& i2o,
                    const PhysicalDeviceRecord& device, DeviceMap& map, Lct& lct) {
    DeviceMapEntry* entry = FindDevice(map, device);
    if (entry == nullptr) {
        return kArrayNotFound;
    }
    uint32_t tid = 0;
    ArrayRecord jbod;
    if (OwnerArrayOf(*entry, lct, tid) != kArrayOk ||
        ReadArrayRecord(handle, i2o, tid, jbod, lct, true) != kArrayOk ||
        jbod.raidType != kRaidTypeJbod) {
        return kArrayNotInLct;
    }
    return DeleteTids(handle, i2o, {tid}, map, lct);
}

int ReleaseHostDevice(CPassThroughHandle* handle, CI2OInterface& i2o,
                      const PhysicalDeviceRecord& device, DeviceMap& map, Lct& lct) {
    DeviceMapEntry* entry = nullptr;
    if (int rc = FindDeviceInState(map, device, kMapStateHostOwned, entry); rc != kArrayOk) {
        return rc;
    }
    int rc = VendorCommand(handle, i2o, vendor_page::kVendorReleaseDevice, 0, entry->tid, nullptr,
                           nullptr);
    if (ReadLct(handle, i2o, lct) != kI2OOk) {
        return kArrayPageFailed;
    }
    ReadDeviceStates(handle, i2o, map, lct);
    return rc == kI2OOk ? kArrayOk : kArrayNotInLct;
}

int SendArrayAction(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid, uint8_t action) {
    return SendCommandPage(handle, i2o, tid, action);
}

int ArrayCommand(CPassThroughHandle* handle, CI2OInterface& i2o, const ArrayRecord& record,
                 uint8_t action) {
    if (action != kArrayActionAbort &&
        (action < kArrayActionBuild || action > kArrayActionVerifyFix)) {
        return kArrayRefused;
    }
    int rc = SendCommandPage(handle, i2o, record.tid, action);
    if (rc == kI2OOk) {
        return kArrayOk;
    }
    return rc == kI2OPageNoTarget ? kArrayNoTarget : kArrayPageFailed;
}

int SetArrayParameters(CPassThroughHandle* handle, CI2OInterface& i2o, int which,
                       const ArrayRecord& record) {
    if (which == kArrayParameterCache) {
        bool rcd = record.flags & kArrayFlagReadCacheDisabled;
        bool wce = record.flags & kArrayFlagWriteCache;
        if (rcd && wce) {
            return kArrayRefused;  // a write cache needs the read cache
        }
        uint8_t page[kCachingPageBytes];
        if (!ReadWholeCachingPage(handle, i2o, record.tid, page)) {
            return kArrayPageFailed;
        }
        if (bool(page[2] & kCachingRcd) != rcd || bool(page[2] & kCachingWce) != wce) {
            page[2] = array_page::CachingByte(page[2], rcd, wce, true);
            if (ModeSelect10(handle, i2o, page, kCachingPageBytes, record.tid, false) != kI2OOk) {
                return kArrayPageFailed;
            }
        }
        if (!ReadWholeCachingPage(handle, i2o, record.tid, page)) {
            return kArrayPageFailed;
        }
        bool taken = bool(page[2] & kCachingRcd) == rcd && bool(page[2] & kCachingWce) == wce;
        return taken ? kArrayOk : kArrayNotInLct;
    }
    if (which == kArrayParameterRebuildRate) {
        uint8_t header[kArrayHeaderBytes];
        if (!ReadWholeHeader(handle, i2o, record.tid, header)) {
            return kArrayPageFailed;
        }
        if (header[0x13] == record.rebuildRate) {
            return kArrayOk;
        }
        header[2] = kArrayActionModify;
        header[0x13] = record.rebuildRate;
        if (ModeSelect10(handle, i2o, header, kArrayHeaderBytes, record.tid, false) != kI2OOk) {
            return kArrayPageFailed;
        }
        if (!ReadWholeHeader(handle, i2o, record.tid, header) ||
            header[0x13] != record.rebuildRate) {
            return kArrayPageFailed;
        }
        return kArrayOk;
    }
    return kArrayRefused;
}

int GetArrayProgressInfo(CPassThroughHandle* handle, CI2OInterface& i2o, const ArrayRecord& record,
                         ArrayProgress& progress) {
    uint8_t header[kArrayHeaderBytes];
    if (!ReadWholeHeader(handle, i2o, record.tid, header)) {
        return kArrayPageFailed;
    }
    if (!array_page::DecodeProgress(header, progress)) {
        return kArrayNoOperation;
    }
    return kArrayOk;
}

int ReadArrayRecord(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid,
                    ArrayRecord& record, const Lct& lct, bool keepAddress) {
    uint32_t classWord = 0;
    if (GetLctClassWord(tid, lct, classWord) != kArrayOk ||
        (classWord & kLctClassMask) != kLctClassArray || (classWord >> 16) != 0) {
        return kArrayNotFound;
    }
    uint8_t kind = 0;
    if (ClassifyArrayTid(tid, lct, kind) != kArrayOk || kind < kArrayKindMemberArray ||
        kind > kArrayKindJbod) {
        return kArrayNotInLct;
    }
    record = ArrayRecord{};
    record.tid = tid;
    if (kind == kArrayKindOverArrays) {
        record.flags |= kArrayFlagOverArrays;
    }
    uint8_t header[kArrayHeaderBytes];
    bool whole = false;
    int rc = ReadHeader(handle, i2o, tid, header, whole);
    if (rc != kI2OOk) {
        return rc;
    }
    if (!whole) {
        return kArrayNotInLct;
    }
    uint32_t n = header[5];
    size_t size = array_page::PageBytes(n);
    CPageBuffer page(size);
    if (page.data() == nullptr) {
        return kArrayNoMemory;
    }
    uint32_t length = static_cast<uint32_t>(size);
    rc = ModeSense10(handle, i2o, kPageArray, page.data(), length, tid);
    if (rc != kI2OOk) {
        return rc;
    }
    // Every component the header counts must have come back.
    if (length != size) {
        return kArrayNotInLct;
    }
    array_page::DecodePage(page.data(), n, record);
    if (!keepAddress && record.channel == 0 && record.target == 0 && record.lun == 0) {
        uint8_t address[kDeviceAddressBytes] = {};
        if (GetDeviceAddressGroup(handle, i2o, tid, address) != kI2OOk) {
            return kArrayPageFailed;
        }
        record.channel = address[2];
        record.target = address[4];
        record.lun = address[9];
    }
    uint8_t caching[array_page::kFixedBytes];
    uint32_t cachingLength = 0;
    if (ReadCachingPage(handle, i2o, tid, caching, sizeof caching, cachingLength) == kI2OOk &&
        cachingLength >= 3) {
        if (caching[2] & kCachingWce) {
            record.flags |= kArrayFlagWriteCache;
        }
        if (caching[2] & kCachingRcd) {
            record.flags |= kArrayFlagReadCacheDisabled;
        }
    }
    return kArrayOk;
}

int FindNewArray(CPassThroughHandle* handle, CI2OInterface& i2o, Lct& lct, uint8_t kind,
                 uint8_t channel, uint8_t target, uint8_t lun, uint32_t& tid) {
    int rc = ReadLct(handle, i2o, lct);
    if (rc != kI2OOk) {
        return rc;
    }
    for (const LctRecord& entry : lct) {
        uint8_t entryKind = 0;
        if ((entry.classWord & kLctClassMask) != kLctClassArray ||
            ClassifyArrayTid(entry.LocalTID, lct, entryKind) != kArrayOk || entryKind != kind) {
            continue;
        }
        uint8_t address[kDeviceAddressBytes] = {};
        if (GetDeviceAddressGroup(handle, i2o, entry.LocalTID, address) == kI2OOk &&
            address[2] == channel && address[4] == target && address[9] == lun) {
            tid = entry.LocalTID;
            return kArrayOk;
        }
    }
    return kArrayNotInLct;
}

int CollectArrayTids(uint32_t tid, std::vector<uint32_t>& tids, size_t room, const Lct& lct) {
    tids.clear();
    uint8_t kind = 0;
    if (int rc = ClassifyArrayTid(tid, lct, kind); rc != kArrayOk) {
        return rc;
    }
    if (room == 0 || (kind != kArrayKindVirtualDisk && kind != kArrayKindOverArrays)) {
        return kArrayRefused;
    }
    tids.push_back(tid);
    if (kind == kArrayKindVirtualDisk) {
        return kArrayOk;
    }
    for (const LctRecord& entry : lct) {
        if (entry.UserTID != tid) {
            continue;
        }
        uint8_t memberKind = 0;
        if ((entry.classWord & kLctClassMask) != kLctClassArray ||
            ClassifyArrayTid(entry.LocalTID, lct, memberKind) != kArrayOk) {
            return kArrayBadTree;
        }
        if (memberKind != kArrayKindMemberArray) {
            return kArrayRefused;
        }
        if (tids.size() >= room) {
            return kArrayListFull;
        }
        tids.push_back(entry.LocalTID);
    }
    return kArrayOk;
}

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

int IsTidInLct(uint32_t tid, const Lct& lct) {
    return FindLctEntry(tid, lct) != nullptr ? kArrayOk : kArrayNotInLct;
}

int GetLctClassWord(uint32_t tid, const Lct& lct, uint32_t& classWord) {
    const LctRecord* entry = FindLctEntry(tid, lct);
    if (entry == nullptr) {
        return kArrayNotInLct;
    }
    classWord = entry->classWord;
    return kArrayOk;
}

bool RebuildPriorityToRate(uint32_t priority, uint8_t& rate) {
    if (priority < 1 || priority > 10) {
        return false;
    }
    rate = static_cast<uint8_t>(10 * (10 - priority));
    return true;
}
