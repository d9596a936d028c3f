// Reading and renewing CControllerHardware's copies of the board's configuration: the device map
// and device records, the arrays sorted by kind, the drive groups with stable ids, and the
// binary-log records of devices that came, went or were replaced.
#include <algorithm>
#include <cstring>
#include <set>

#include "hardware/ArrayPage.h"
#include "hardware/ControllerHardware.h"
#include "hardware/HardwareStatus.h"
#include "platform/passthrough/ByteOrder.h"

using hw::DeviceAddress;
using hw::DeviceAddressList;
using hw::Fail;

namespace {

// The address is a device's place, not its identity. Records of two builds are matched by it, so a
// drive swapped into the same slot is compared with the one that was there before.
DeviceAddress AddressOf(const hw::PhysicalDeviceRecord& r) {
    return {r.channel, r.target, r.lun};
}

// Walks the records in order and returns the first one at the address, or null when there is none.
// The pointer leads into the caller's vector, so it must not be kept past a change to that vector.
const hw::PhysicalDeviceRecord* RecordAt(const std::vector<hw::PhysicalDeviceRecord>& records,
                                         const DeviceAddress& address) {
    for (const hw::PhysicalDeviceRecord& r : records) {
        if (AddressOf(r) == address) {
            return &r;
        }
    }
    return nullptr;
}

// A kind-2 binary-log record: kind, event, address, 0, big-endian data length, data.
std::vector<uint8_t> DeviceLogRecord(uint8_t event, const DeviceAddress& address,
                                     const uint8_t* inquiry) {
    // Without inquiry data the record is the head alone with a length field of 0, which is how
    // removals are written.
    uint32_t length = inquiry != nullptr ? kInquiryBytes : 0;
    // The zero fill matters, because byte 5 is not written below and must be 0.
    std::vector<uint8_t> record(hw::kBinaryLogHeadBytes + length, 0);
    record[0] = hw::kBinaryLogDevice;
    record[1] = event;
    record[2] = address.channel;
    record[3] = address.target;
    record[4] = address.lun;
    PutBigEndian16(record.data() + 6, static_cast<uint16_t>(length));
    if (inquiry != nullptr) {
        std::memcpy(record.data() + hw::kBinaryLogHeadBytes, inquiry, length);
    }
    return record;
}

// Collects the tids belonging to the array and asks each for its progress; one with an operation
// is enough. The answer leans towards "running": if the tids can't be collected, or a progress
// query gives anything but kNoOperation, a read failure included, the result is true.
bool IsOperationRunning(const BoardContext& board, uint32_t tid) {
    std::vector<uint32_t> tids;
    if (CollectArrayTids(tid, tids, kMaxArrayComponents, board.lct) != ArrayResult::kOk) {
        return true;
    }
    for (uint32_t t : tids) {
        // The probe carries nothing but the tid, as no full array record has been read for these
        // tids.
        ArrayRecord probe;
        probe.tid = t;
        ArrayProgress progress;
        if (GetArrayProgressInfo(board, probe, progress) != ArrayResult::kNoOperation) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Finds the array by tag among the virtual disks, then asks the board by tid. A tag that isn't a
// virtual disk's gives false, and so does a controller without an open handle or I2O access,
// because nothing can be asked then.
bool CControllerHardware::IsArrayOperationRunning(uint32_t tag) {
    for (const ArrayRecord& disk : virtualDisks_) {
        if (disk.tag == tag) {
            return commandHandle_ != nullptr && i2o_ != nullptr &&
                   IsOperationRunning(Board(), disk.tid);
        }
    }
    return false;
}

// Rebuilds map_ from the LCT, then reads a record for each mapped device, retrying the busy ones.
// A first build logs the devices as present. A later build compares the new records with the old
// ones to renew deviceChanges_, and logs the differences. Logging takes place only when
// binaryLogging is exactly 1.
void CControllerHardware::BuildDeviceMap(CMOStatus& status, int binaryLogging, int firstBuild) {
    if (status.IsError()) {
        return;
    }
    const char* text = "Unable to allocate memory for device map";
    if (!Reachable(status, text)) {
        return;
    }
    map_.clear();
    if (BuildDeviceMapFromLct(Board()) != ArrayResult::kOk) {
        Fail(status, text);
        return;
    }
    if (map_.empty()) {
        return;
    }
    // The old records must be copied before devices_ is cleared. They seed the new reads and are
    // the "before" side of the comparison. On a first build the list stays empty.
    std::vector<hw::PhysicalDeviceRecord> old;
    if (firstBuild == 0) {
        old = devices_;
    }
    devices_.clear();

    // Reads the devices at `indexes`; answers those still busy.
    auto pass = [&](const std::vector<size_t>& indexes) {
        std::vector<size_t> busy;
        for (size_t i : indexes) {
            DeviceMapEntry& entry = map_[i];
            hw::PhysicalDeviceRecord record;
            // The earlier record is looked up by tid and serves as the starting value, so a field
            // that the read doesn't set keeps what was known before. A device without an earlier
            // record starts from a blank one.
            auto previous = std::find_if(old.begin(), old.end(),
                                         [&](const auto& r) { return r.tid == entry.tid; });
            if (previous != old.end()) {
                record = *previous;
            }
            record.tid = entry.tid;
            // The entry is passed by reference and its map state is tested only after the read, so
            // a state the read changes counts at once. Results other than busy or OK drop the
            // device without a retry.
            ArrayResult rc = ReadPhysicalDeviceRecord(Board(), entry, record);
            if (rc == ArrayResult::kDeviceBusy) {
                busy.push_back(i);
            } else if (rc == ArrayResult::kOk && entry.mapState != kMapStateMissing) {
                devices_.push_back(record);
            }
        }
        return busy;
    };
    std::vector<size_t> all(map_.size());
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = i;
    }
    // The first pass covers the whole map without waiting. Only the busy indexes go into further
    // passes, each after a second's sleep, so one slow device doesn't cause the others to be read
    // again. Devices that answer late are appended late, so devices_ need not be in map order.
    std::vector<size_t> busy = pass(all);
    for (int n = 0; n < hw::kMaxBusyPasses && !busy.empty(); ++n) {
        SleepSeconds(1);
        busy = pass(busy);
    }
    // A device left out here that had a record in the previous build has none in the new list, so
    // the comparison below counts it as removed.
    for (size_t i : busy) {
        const DeviceMapEntry& e = map_[i];
        Log("Device (" + std::to_string(e.channel) + "," + std::to_string(e.target) + "," +
            std::to_string(e.lun) + ") was still busy after " + std::to_string(hw::kMaxBusyPasses) +
            " further attempts and is left out of the physical devices");
    }

    // A first build has nothing to compare with, so it ends here and leaves deviceChanges_ as it
    // was.
    if (firstBuild != 0) {
        if (binaryLogging == 1) {
            for (const hw::PhysicalDeviceRecord& r : devices_) {
                SendToBinaryLog(DeviceLogRecord(hw::kDeviceEventPresent, AddressOf(r), r.inquiry));
            }
        }
        return;
    }
    // The change list is renewed on every later build: without it a drive swapped for one of
    // the same size would keep the old drive's identity.
    DeviceAddressList removed;
    DeviceAddressList added;
    CompareDeviceRecords(old, devices_, removed, added, deviceChanges_);
    if (binaryLogging == 1) {
        std::vector<std::vector<uint8_t>> records;
        BuildDeviceLogRecords(records, devices_, removed, added, deviceChanges_);
        for (const std::vector<uint8_t>& r : records) {
            SendToBinaryLog(r);
        }
    }
}

// Hands the log callback a pointer into the vector and its size. On a first build the vector is a
// temporary that is gone once this call returns.
void CControllerHardware::SendToBinaryLog(const std::vector<uint8_t>& record) const {
    env_.binaryLog(commandHandle_.get(), binaryLogContext_, record.data(),
                   static_cast<uint32_t>(record.size()));
}

// Compares two builds by address in three walks: old addresses missing from the new list, new
// addresses missing from the old one, and addresses in both whose device may differ. The output
// lists are emptied first, so nothing from an earlier comparison remains. Records with no address
// are left out of all three.
void CControllerHardware::CompareDeviceRecords(
    const std::vector<hw::PhysicalDeviceRecord>& oldRecords,
    const std::vector<hw::PhysicalDeviceRecord>& newRecords, DeviceAddressList& removed,
    DeviceAddressList& added, std::vector<hw::DeviceChangeRecord>& changes) {
    removed.clear();
    added.clear();
    changes.clear();
    for (const hw::PhysicalDeviceRecord& o : oldRecords) {
        if (!AddressOf(o).IsNone() && RecordAt(newRecords, AddressOf(o)) == nullptr) {
            removed.push_back(AddressOf(o));
        }
    }
    for (const hw::PhysicalDeviceRecord& n : newRecords) {
        if (!AddressOf(n).IsNone() && RecordAt(oldRecords, AddressOf(n)) == nullptr) {
            added.push_back(AddressOf(n));
        }
    }
    for (const hw::PhysicalDeviceRecord& o : oldRecords) {
        const hw::PhysicalDeviceRecord* n = RecordAt(newRecords, AddressOf(o));
        if (AddressOf(o).IsNone() || n == nullptr) {
            continue;
        }
        // Differing serial numbers mean a replacement, also when just one side has a serial: "A1"
        // against "B2" or against an empty one gives 1. Equal serials that aren't empty give no
        // change record. When both are empty the inquiry data decides, and a record is written
        // either way, with 0 for the same identity and 1 for another.
        uint32_t replaced = 1;
        if (o.serialNumber.empty() && n->serialNumber.empty()) {
            replaced = hw::SameDeviceIdentity(o.inquiry, n->inquiry) ? 0 : 1;
        } else if (o.serialNumber == n->serialNumber) {
            continue;
        }
        changes.push_back({o.channel, o.target, o.lun, replaced});
    }
}

// Turns the three lists into log records in a fixed order: removals, additions, changes. Additions
// and changes take their inquiry data from the new records, and an address without a new record is
// skipped.
void CControllerHardware::BuildDeviceLogRecords(
    std::vector<std::vector<uint8_t>>& records,
    const std::vector<hw::PhysicalDeviceRecord>& newRecords, const DeviceAddressList& removed,
    const DeviceAddressList& added, const std::vector<hw::DeviceChangeRecord>& changes) {
    records.clear();
    for (const DeviceAddress& a : removed) {
        records.push_back(DeviceLogRecord(hw::kDeviceEventRemoved, a, nullptr));
    }
    for (const DeviceAddress& a : added) {
        if (const hw::PhysicalDeviceRecord* r = RecordAt(newRecords, a)) {
            records.push_back(DeviceLogRecord(hw::kDeviceEventAdded, a, r->inquiry));
        }
    }
    for (const hw::DeviceChangeRecord& c : changes) {
        DeviceAddress a{c.channel, c.target, c.lun};
        if (const hw::PhysicalDeviceRecord* r = RecordAt(newRecords, a)) {
            records.push_back(DeviceLogRecord(
                c.replaced == 1 ? hw::kDeviceEventReplaced : hw::kDeviceEventSameAgain, a,
                r->inquiry));
        }
    }
}

// Walks the LCT, reads each array of a known kind and sorts it into one of four local lists. The
// members are replaced together at the end, so an array that can't be read sets the status and
// leaves the previous lists whole.
void CControllerHardware::LoadLogicalArrays(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    const char* text = "Failed to obtain logical array information";
    if (!Reachable(status, text)) {
        return;
    }
    // Read into new lists and replace the old ones only when every array could be read.
    std::vector<ArrayRecord> disks;
    std::vector<ArrayRecord> members;
    std::vector<ArrayRecord> spares;
    std::vector<ArrayRecord> jbods;
    // The arrays are read over a copy of the LCT, which the walk leaves as it is.
    Lct lct = lct_;
    // Ties the reads in this walk to the local LCT copy, while the device map is the shared one.
    const BoardContext board{commandHandle_.get(), *i2o_, lct, map_, env_.tags};
    for (const LctRecord& entry : lct) {
        // Entries that aren't arrays, can't be classified or have a kind outside the known range
        // are passed over without an error. Only a failed read of an accepted array ends the load.
        uint8_t kind = 0;
        if ((entry.classWord & kLctClassMask) != kLctClassArray ||
            ClassifyArrayTid(entry.LocalTID, lct, kind) != ArrayResult::kOk ||
            kind < kArrayKindMemberArray || kind > kArrayKindJbod) {
            continue;
        }
        // A failed array over arrays whose operation still runs has it aborted and is read once
        // more, so that the copy shows what the abort left.
        for (int attempt = 0; attempt < 2; ++attempt) {
            ArrayRecord record;
            if (ReadArrayRecord(board, entry.LocalTID, record, false) != ArrayResult::kOk) {
                Fail(status, text);
                return;
            }
            // Only the first reading can lead to an abort. If the abort succeeds or finds no
            // target, the loop reads the array again and keeps that second reading whatever its
            // status. If the abort fails otherwise, the first reading is kept.
            if (kind == kArrayKindOverArrays && attempt == 0 &&
                record.status == kArrayStatusFailed && IsOperationRunning(board, record.tid)) {
                ArrayResult rc = ArrayCommand(board, record, kArrayActionAbort);
                if (rc == ArrayResult::kOk || rc == ArrayResult::kNoTarget) {
                    continue;
                }
            }
            switch (kind) {
                case kArrayKindMemberArray:
                    members.push_back(record);
                    break;
                case kArrayKindVirtualDisk:
                case kArrayKindOverArrays:
                    disks.push_back(record);
                    break;
                case kArrayKindHotSpare:
                    spares.push_back(record);
                    break;
                default:
                    // The RAID type that was read is overwritten, so every entry in jbods_ carries
                    // the single-device type.
                    record.raidType = kRaidTypeSingleDevice;
                    jbods.push_back(record);
                    break;
            }
            // Leaves the attempt loop once the record is stored; without it the second round would
            // store the array twice.
            break;
        }
    }
    virtualDisks_ = std::move(disks);
    subArrays_ = std::move(members);
    hotSpares_ = std::move(spares);
    jbods_ = std::move(jbods);
    // Must follow the moves above, since the drive groups are derived from the new member lists.
    BuildArrayLists();
}

// Makes a candidate group from each array that sits directly on devices, then merges the
// candidates with the existing groups by array tag. A group whose array is still there keeps its
// id, one whose array is gone is dropped, and the rest get free ids.
void CControllerHardware::BuildArrayLists() {
    std::vector<hw::DriveGroupRecord> candidates;
    auto candidate = [&](const ArrayRecord& r, bool jbod) {
        hw::DriveGroupRecord g;
        g.arrayTag = r.tag;
        // Scales usable capacity up to that of all components. With 4 components, 1 of them
        // redundant, and a capacity of 300, the result is 300 / 3 * 4 = 400. The test keeps the
        // divisor above zero; when it fails, the capacity keeps its initial value.
        if (r.componentCount > r.redundantMembers) {
            g.capacity = r.capacity / (r.componentCount - r.redundantMembers) * r.componentCount;
        }
        // A JBOD's component is its device (the address flag), whatever the tag flag says.
        uint8_t need =
            jbod ? kComponentAddressValid : (kComponentTagValid | kComponentAddressValid);
        for (uint32_t i = 0; i < r.componentCount; ++i) {
            // All needed flags must be set, not just one of them. A component left out of the
            // members still counts in the capacity above, which uses componentCount.
            if ((r.components[i].flags & need) == need) {
                g.members.push_back(r.components[i]);
            }
        }
        candidates.push_back(std::move(g));
    };
    for (const ArrayRecord& r : virtualDisks_) {
        // An array over arrays gives no group of its own, because the arrays beneath it come in
        // through subArrays_.
        if (!(r.flags & kArrayFlagOverArrays)) {
            candidate(r, false);
        }
    }
    for (const ArrayRecord& r : subArrays_) {
        candidate(r, false);
    }
    for (const ArrayRecord& r : jbods_) {
        candidate(r, true);
    }

    std::vector<hw::DriveGroupRecord> groups;
    for (hw::DriveGroupRecord& g : driveGroups_) {
        auto c =
            std::find_if(candidates.begin(), candidates.end(),
                         [&](const hw::DriveGroupRecord& k) { return k.arrayTag == g.arrayTag; });
        if (c == candidates.end()) {
            continue;
        }
        // Only the capacity and members are renewed; the id stays with the group. The candidate
        // must be used before it is erased, and erasing it leaves only new arrays for the
        // numbering below.
        g.capacity = c->capacity;
        g.members = std::move(c->members);
        candidates.erase(c);
        groups.push_back(std::move(g));
    }
    std::set<uint32_t> taken;
    for (const hw::DriveGroupRecord& g : groups) {
        taken.insert(g.id);
    }
    // Ids start at 1, as IsDriveGroupMember takes 0 to mean no group. New groups fill the lowest
    // gaps: if groups 1 and 3 survive, the next two new arrays get 2 and 4.
    uint32_t next = 1;
    for (hw::DriveGroupRecord& c : candidates) {
        while (taken.count(next) != 0) {
            ++next;
        }
        c.id = next;
        taken.insert(next);
        groups.push_back(std::move(c));
    }
    driveGroups_ = std::move(groups);
}

// Brings all local copies up to date, in an order that matters: failed hot spares are cleared away
// first, then the controller information and LCT are read, then the map, the device states and the
// arrays. The first error stops the chain, and copies renewed before it stay renewed.
void CControllerHardware::RefreshDeviceStates(CMOStatus& status, int rebuildMap,
                                              int binaryLogging) {
    if (status.IsError()) {
        return;
    }
    Refresh(status);
    if (status.IsError()) {
        return;
    }
    const char* infoText =
        "Failed to obtain controller ihformation to load local controller structure";
    if (!Reachable(status, infoText)) {
        return;
    }
    if (ReadControllerInfo(Board(), info_) != I2OResult::kOk) {
        Fail(status, infoText);
        return;
    }
    // Refresh worked on its own LCT and may have deleted arrays since, so the member copy has to
    // be read after it.
    if (ReadLct(Board()) != I2OResult::kOk) {
        Fail(status, "Failed to obtain i2o LCT from controller");
        return;
    }
    // The map must be rebuilt before the states are read, since the rebuild empties it. The 0
    // marks a later build, so device changes are worked out.
    if (rebuildMap == 1) {
        BuildDeviceMap(status, binaryLogging, 0);
        if (status.IsError()) {
            return;
        }
    }
    if (ReadDeviceStates(Board()) != ArrayResult::kOk) {
        Fail(status,
             "Failed to obtain physical device current state and configuration state information");
        return;
    }
    LoadLogicalArrays(status);
}

// Deletes hot spare arrays that have failed and marks their devices as failed. It first walks a
// fresh LCT and only collects, so a read error on the way returns before anything on the board has
// been changed.
void CControllerHardware::Refresh(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    const char* lctText = "Failed to obtain LCT from controller";
    if (!Reachable(status, lctText)) {
        return;
    }
    // A fresh reading of the LCT, apart from the copy until the states are read again.
    Lct lct;
    const BoardContext fresh{commandHandle_.get(), *i2o_, lct, map_, env_.tags};
    if (ReadLct(fresh) != I2OResult::kOk) {
        Fail(status, lctText);
        return;
    }
    std::vector<uint32_t> failedSpares;
    DeviceAddressList addresses;
    for (const LctRecord& entry : lct) {
        uint8_t kind = 0;
        if ((entry.classWord & kLctClassMask) != kLctClassArray ||
            ClassifyArrayTid(entry.LocalTID, lct, kind) != ArrayResult::kOk ||
            kind != kArrayKindHotSpare) {
            continue;
        }
        ArrayRecord spare;
        if (ReadArrayRecord(fresh, entry.LocalTID, spare, false) != ArrayResult::kOk) {
            Fail(status, "Failed to obtain logical array information");
            return;
        }
        // The spare's first component gives the address of its device, so a spare without
        // components is passed over.
        if (spare.raidType == kRaidTypeHotSpare && spare.status == kArrayStatusFailed &&
            spare.componentCount > 0) {
            failedSpares.push_back(spare.tid);
            const ArrayComponent& c = spare.components[0];
            addresses.push_back({c.channel, c.target, c.lun});
        }
    }
    if (failedSpares.empty()) {
        return;
    }
    for (uint32_t tid : failedSpares) {
        SendArrayAction(Board(), tid, kArrayActionDelete);
    }
    // The statuses are written in one call for all collected devices, after the delete requests
    // have been sent.
    if (WriteDeviceStatuses(Board(), addresses, kDeviceStatusFailed) != ArrayResult::kOk) {
        Fail(status, "Unable to obtain physical device state information");
    }
}
