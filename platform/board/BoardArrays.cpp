// The board's arrays: the array page 0x30 and caching page 0x08 of each array, creating
// arrays from a full page at TID 0, the device status table 0x2A and the disks' member tags
// 0x32, and the background operations that run over time.
#include <algorithm>
#include <chrono>
#include <set>

#include "platform/board/BoardPageCommands.h"
#include "platform/board/BoardPages.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/VendorPages.h"

namespace board_pages {

namespace {

using namespace vendor_page;

// Limits both the table that is sent and the entries taken from one that is written.
constexpr uint32_t kMaxStatusEntries = 64;
// As an array's userTid this marks an array the host sees. Zero means nothing uses the array, and
// another array's TID means it is a member of that array.
constexpr uint16_t kHostTid = 1;

constexpr uint8_t kTypeHotSpare = 0xFE;

// These types survive the loss of one member; for the others the first lost member loses the data.
bool IsRedundant(uint8_t type) {
    return type == 1 || type == 5;
}

// Array members hold a disk's wrapper TID, not the disk's own, so going from member to disk passes
// through here. Null means no device carries that wrapper, which also happens when the TID names a
// member array.
const BoardDevice* DiskOfWrapper(const BoardModel& model, uint16_t wrapperTid) {
    for (const BoardDevice& d : model.devices) {
        if (d.wrapperTid == wrapperTid) {
            return &d;
        }
    }
    return nullptr;
}

// The disk table is sparse: a disk without an entry is good. The lookup must not add one, unlike
// DiskState.
uint8_t DiskStatus(const BoardModel& model, uint16_t diskTid) {
    auto it = model.pages.disks.find(diskTid);
    return it == model.pages.disks.end() ? kDiskGood : it->second.status;
}

// Whether the component no longer carries its data.
bool MemberFailed(const BoardModel& model, const BoardArrayMember& m, int64_t now) {
    // Calls itself through ArrayStatus and DataStatus for nested arrays. That ends because Create
    // gives a new array a fresh TID and lets it refer only to arrays that already exist.
    if (const BoardArray* inner = model.pages.FindArray(m.tid)) {
        return ArrayStatus(model, *inner, now) == kStatusFailed;
    }
    const BoardDevice* d = DiskOfWrapper(model, m.tid);
    // A disk that is still rebuilding counts as failed too, so its array stays reduced until the
    // rebuild has ended.
    return d == nullptr || !d->present || DiskStatus(model, d->tid) != kDiskGood;
}

bool MemberReduced(const BoardModel& model, const BoardArrayMember& m, int64_t now) {
    const BoardArray* inner = model.pages.FindArray(m.tid);
    return inner != nullptr && ArrayStatus(model, *inner, now) == kStatusReduced;
}

// The status of the array's data, leaving any running operation aside.
uint8_t DataStatus(const BoardModel& model, const BoardArray& a, int64_t now) {
    // Type 5 with one failed member of three is reduced, with two it is failed. Type 0 fails with
    // its first failed member, but type 0 over two type 1 arrays of which one is reduced is itself
    // only reduced.
    size_t failed = 0;
    bool reduced = false;
    for (const BoardArrayMember& m : a.members) {
        failed += MemberFailed(model, m, now) ? 1 : 0;
        reduced = reduced || MemberReduced(model, m, now);
    }
    if (failed == 0) {
        return reduced ? kStatusReduced : kStatusOptimal;
    }
    return IsRedundant(a.type) && failed == 1 ? kStatusReduced : kStatusFailed;
}

// The blocks the running operation has got through by `now`, at most the array's capacity.
uint64_t BlocksDone(const BoardModel& model, const BoardArray& a, int64_t now) {
    // Times are in milliseconds and the rate is in blocks per second: 500 blocks done before, a
    // rate of 2000 and 250 ms elapsed give 500 + 500 = 1000. A clock that went back counts as no
    // time elapsed, and the 128-bit product cannot wrap after a long gap.
    unsigned __int128 elapsed = static_cast<uint64_t>(std::max<int64_t>(0, now - a.operationStart));
    unsigned __int128 done = a.operationDone + elapsed * model.pages.operationRate / 1000;
    return static_cast<uint64_t>(std::min<unsigned __int128>(done, a.capacity));
}

// The operation has to be tested first, because the progress fields mean nothing while none is
// running.
bool OperationDone(const BoardModel& model, const BoardArray& a, int64_t now) {
    return a.operation != 0 && BlocksDone(model, a, now) >= a.capacity;
}

// The disks that are being rebuilt in the array (directly or in a member array).
void ForEachDisk(BoardModel& model, const BoardArray& a, auto&& visit) {
    // Visits each disk found in the tree whatever its status, so callers filter for the one they
    // want. Members whose device is gone are skipped. The visitor may change disk states but must
    // not add or remove arrays during the walk.
    for (const BoardArrayMember& m : a.members) {
        if (const BoardArray* inner = model.pages.FindArray(m.tid)) {
            ForEachDisk(model, *inner, visit);
        } else if (const BoardDevice* d = DiskOfWrapper(model, m.tid)) {
            visit(*d);
        }
    }
}

// Passing 0 as `except` leaves no array out, since FreeArrayTid uses 0 for "none left" and Create
// refuses it.
BoardArray* ArrayAt(BoardModel& model, uint8_t channel, uint8_t target, uint8_t lun,
                    uint16_t except) {
    for (BoardArray& a : model.pages.arrays) {
        if (a.tid != except && a.channel == channel && a.target == target && a.lun == lun) {
            return &a;
        }
    }
    return nullptr;
}

// Devices, their wrappers and arrays share one number space, so the TIDs of all three are ruled
// out before the lowest free one is picked. The search stops at 0xFFF because an I2O TID has 12
// bits; 0 tells Create that none is left.
uint16_t FreeArrayTid(const BoardModel& model) {
    std::set<uint16_t> used;
    for (const BoardDevice& d : model.devices) {
        used.insert(d.tid);
        used.insert(d.wrapperTid);
    }
    for (const BoardArray& a : model.pages.arrays) {
        used.insert(a.tid);
    }
    for (uint16_t tid = BoardPages::kFirstArrayTid; tid <= 0xFFF; ++tid) {
        if (used.count(tid) == 0) {
            return tid;
        }
    }
    return 0;
}

std::vector<uint8_t> ArrayPage(const BoardModel& model, const BoardArray& a, int64_t now) {
    std::vector<uint8_t> page(kArrayHeaderBytes + a.members.size() * kArrayDescriptorBytes, 0);
    uint8_t* h = page.data();
    h[0] = kArray;
    // Counts the header alone, less its first two bytes; each descriptor that follows carries its
    // own code and length.
    h[1] = kArrayHeaderBytes - 2;
    h[2] = ArrayStatus(model, a, now);
    h[3] = a.type;
    h[4] = a.channel;
    h[5] = static_cast<uint8_t>(a.members.size());
    PutBigEndian32(h + 6, a.tag);
    PutBigEndian32(h + 0x0A, a.capacity);
    PutBigEndian16(h + 0x0E, a.blockSize);
    h[0x10] = a.target;
    h[0x11] = a.options;
    h[0x12] = a.lun;
    h[0x13] = a.rebuildRate;
    PutBigEndian16(h + 0x14, a.parameter);
    // Without an operation the progress field keeps its zero. The narrowing is lossless because
    // BlocksDone stops at the capacity, which is itself sent as 32 bits.
    if (a.operation != 0) {
        PutBigEndian32(h + 0x16, static_cast<uint32_t>(BlocksDone(model, a, now)));
    }
    for (size_t i = 0; i < a.members.size(); ++i) {
        const BoardArrayMember& m = a.members[i];
        uint8_t* d = h + kArrayHeaderBytes + i * kArrayDescriptorBytes;
        d[0] = kArrayDescriptorCode;
        d[1] = kArrayDescriptorBytes - 2;
        // A member array is reported by its host address, a disk by its own. When neither is found
        // the address stays zero, while the tag, capacity and stripe are still reported.
        if (const BoardArray* inner = model.pages.FindArray(m.tid)) {
            d[4] = inner->channel;
            d[5] = inner->lun;
            PutBigEndian32(d + 6, inner->target);
        } else if (const BoardDevice* disk = DiskOfWrapper(model, m.tid)) {
            d[4] = disk->channel;
            d[5] = disk->lun;
            PutBigEndian32(d + 6, disk->target);
        }
        PutBigEndian32(d + 0x0A, m.tag);
        PutBigEndian32(d + 0x0E, m.capacity);
        PutBigEndian16(d + 0x16, m.stripe);
    }
    return page;
}

// The header is filled in last, when the count is known and the vector has stopped growing.
std::vector<uint8_t> StatusTable(const BoardModel& model) {
    std::vector<uint8_t> page(6, 0);
    uint32_t count = 0;
    for (const BoardDevice& d : model.devices) {
        if (d.type != 0 || !d.present || count == kMaxStatusEntries) {
            continue;
        }
        // Channel in the high four bits, LUN in the low four: channel 2, LUN 1 gives 0x21.
        // WriteStatusTable splits the byte the same way.
        page.push_back(static_cast<uint8_t>(d.channel << 4 | (d.lun & 0x0F)));
        page.push_back(d.target);
        page.push_back(DiskStatus(model, d.tid));
        page.push_back(0);
        ++count;
    }
    page[0] = kDeviceStatus;
    // The length byte cannot describe a full table: 62 disks give 252, but 63 would give 256 and
    // are capped at 255. The count in the next four bytes is the one to rely on.
    page[1] = static_cast<uint8_t>(std::min<size_t>(page.size() - 2, 0xFF));
    PutBigEndian32(page.data() + 2, count);
    return page;
}

// The array a descriptor names by its tag and host address: a member for an array over arrays.
BoardArray* MemberArrayAt(BoardModel& model, uint32_t tag, uint8_t channel, uint8_t target,
                          uint8_t lun) {
    if (tag == 0) {
        return nullptr;
    }
    for (BoardArray& a : model.pages.arrays) {
        // The array must belong to the host at present, so one that is already a member, or a
        // spare, is not found and cannot be taken a second time.
        if (a.tag == tag && a.channel == channel && a.target == target && a.lun == lun &&
            a.userTid == kHostTid) {
            return &a;
        }
    }
    return nullptr;
}

// Creating from a full page written to TID 0.
bool Create(BoardModel& model, const uint8_t* p, uint32_t length, int64_t now,
            ScsiOutcome& outcome) {
    // A true result means the request was dealt with, refusals included; the outcome tells which.
    // All checks come before the first change to the model, so a refused request leaves nothing
    // half made.
    if (length < kArrayHeaderBytes) {
        Refuse(outcome, kAscParameterListLength);
        return true;
    }
    uint32_t n = p[5];
    // This bounds the descriptor reads below. The count comes from one byte, so the product cannot
    // overflow.
    if (n == 0 || length < kArrayHeaderBytes + n * kArrayDescriptorBytes) {
        Refuse(outcome, kAscParameterListLength);
        return true;
    }
    BoardArray a;
    a.type = p[3];
    a.channel = p[4];
    a.tag = GetBigEndian32(p + 6);
    a.capacity = GetBigEndian32(p + 0x0A);
    a.blockSize = GetBigEndian16(p + 0x0E);
    a.target = p[0x10];
    a.options = p[0x11];
    a.lun = p[0x12];
    a.rebuildRate = p[0x13];
    a.parameter = GetBigEndian16(p + 0x14);
    // Type 1 takes exactly two members, type 5 at least three, and 0xFE and 0xFF exactly one. A
    // type not listed here is refused.
    bool countFits = (a.type == 0 && n >= 1) || (a.type == 1 && n == 2) ||
                     (a.type == 5 && n >= 3) || ((a.type == 0xFE || a.type == 0xFF) && n == 1);
    // Tags must be unique because MemberArrayAt and the event log identify an array by its tag.
    bool tagTaken = std::any_of(model.pages.arrays.begin(), model.pages.arrays.end(),
                                [&](const BoardArray& o) { return o.tag == a.tag; });
    if (!countFits || a.tag == 0 || tagTaken || a.blockSize == 0 || a.rebuildRate > 100 ||
        a.capacity == 0) {
        Refuse(outcome, kAscInvalidFieldInParameters);
        return true;
    }
    std::vector<BoardArray*> memberArrays;
    std::set<uint16_t> seen;
    uint64_t dataBlocks = 0;
    // A redundant array gives up one member's worth of space, so its last member is left out of
    // the sum: type 5 over four members of 1000 blocks may have a capacity of at most 3000.
    uint32_t dataMembers = n - (IsRedundant(a.type) ? 1 : 0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* d = p + kArrayHeaderBytes + i * kArrayDescriptorBytes;
        uint8_t channel = d[4];
        uint8_t lun = d[5];
        // The low byte of the 32-bit big-endian target that ArrayPage writes at offset 6 of the
        // descriptor.
        uint8_t target = d[9];
        BoardArrayMember m;
        m.tag = GetBigEndian32(d + 0x0A);
        m.capacity = GetBigEndian32(d + 0x0E);
        m.stripe = GetBigEndian16(d + 0x16);
        // A member array sits at the address of its lowest disk, so its tag tells it from that
        // disk.
        BoardArray* inner = MemberArrayAt(model, m.tag, channel, target, lun);
        BoardDevice* disk = inner == nullptr ? model.FindDevice(channel, target, lun) : nullptr;
        bool usable = false;
        // Sixteen blocks of the disk stay outside the member, so a disk of 1000 blocks takes a
        // member of at most 984. The sum is made in 64 bits so that a huge requested capacity
        // cannot wrap and pass. Once a member array has been accepted, a disk is refused.
        if (disk != nullptr) {
            // A disk joins only when it answers, is good and nothing uses it.
            usable = disk->type == 0 && disk->present &&
                     DiskStatus(model, disk->tid) == kDiskGood &&
                     WrapperUserTid(model, disk->tid, disk->wrapperTid) == 0 &&
                     uint64_t{m.capacity} + 16 <= disk->blocks && memberArrays.empty();
            m.tid = disk->wrapperTid;
        } else if (inner != nullptr) {
            // Only type 0 may be built over arrays, and only over redundant ones. An array after
            // the first position needs an array before it, which together with the disk rule keeps
            // disks and arrays from being mixed.
            usable = IsRedundant(inner->type) && a.type == 0 && m.capacity <= inner->capacity &&
                     (i == 0 || !memberArrays.empty());
            m.tid = inner->tid;
        }
        // The set catches a disk or array named twice in one request. The test for other users
        // cannot, because the new array is not in the model yet.
        if (!usable || !seen.insert(m.tid).second) {
            Refuse(outcome, kAscInvalidFieldInParameters);
            return true;
        }
        if (inner != nullptr) {
            memberArrays.push_back(inner);
        }
        a.members.push_back(m);
        if (i < dataMembers) {
            dataBlocks += m.capacity;
        }
    }
    // The host address must be free, but an array over arrays may take one of its own members'.
    const BoardArray* holder = ArrayAt(model, a.channel, a.target, a.lun, 0);
    bool addressFree = holder == nullptr || std::find(memberArrays.begin(), memberArrays.end(),
                                                      holder) != memberArrays.end();
    a.tid = FreeArrayTid(model);
    if (!addressFree || a.capacity > dataBlocks || a.tid == 0) {
        Refuse(outcome, kAscInvalidFieldInParameters);
        return true;
    }
    // A spare belongs to nobody, which keeps it out of the degraded count and the takeover scan.
    // Its creation time starts the stand-by period that UsableSpare observes.
    a.userTid = a.type == 0xFE ? 0 : kHostTid;
    a.madeAt = a.type == 0xFE ? now : 0;
    // These pointers lead into the array list, so they are used before the new array is appended,
    // which may move the elements.
    for (BoardArray* inner : memberArrays) {
        inner->userTid = a.tid;
    }
    // Member arrays have no disk behind their TID and are passed over here.
    for (uint32_t i = 0; i < n; ++i) {
        if (const BoardDevice* disk = DiskOfWrapper(model, a.members[i].tid)) {
            DiskState(model, disk->tid).memberTag = a.members[i].tag;  // the board learns it
        }
    }
    // Creation finishes at once, so its start and end are logged together. A background operation
    // logs its start in StartOperation and its end in EndOperation.
    AppendConfigurationEvent(model.pages.log, a.tag, true, kActionCreate);
    AppendConfigurationEvent(model.pages.log, a.tag, false, kActionCreate);
    model.pages.arrays.push_back(std::move(a));
    outcome.changed = true;
    return true;
}

bool Delete(BoardModel& model, BoardArray& a, ScsiOutcome& outcome) {
    if (a.userTid != kHostTid && a.userTid != 0) {
        Refuse(outcome, kAscCommandSequence);  // still a member of another array
        return true;
    }
    // Copied because `a` lives in the list and is no longer valid after the erase; the events that
    // need its tag are appended before that as well.
    uint16_t tid = a.tid;
    for (BoardArray& inner : model.pages.arrays) {
        if (inner.userTid == tid) {
            inner.userTid = 0;  // the members stay, used by nothing but the IOP
        }
    }
    AppendConfigurationEvent(model.pages.log, a.tag, true, kActionDelete);
    AppendConfigurationEvent(model.pages.log, a.tag, false, kActionDelete);
    std::erase_if(model.pages.arrays, [tid](const BoardArray& o) { return o.tid == tid; });
    outcome.changed = true;
    return true;
}

// Keeps the status and its log entry together. TakeOverOneSpare sets a status directly instead,
// because the rebuild it then starts logs the change.
void SetDiskStatus(BoardModel& model, const BoardDevice& d, uint8_t status) {
    DiskState(model, d.tid).status = status;
    AppendDeviceEvent(model.pages.log, d, status);
}

bool StartOperation(BoardModel& model, BoardArray& a, uint8_t action, int64_t now,
                    ScsiOutcome& outcome) {
    uint8_t data = DataStatus(model, a, now);
    // An array over arrays counts as redundant whatever its own type, since Create accepts only
    // redundant arrays as members.
    bool redundant =
        IsRedundant(a.type) ||
        std::any_of(a.members.begin(), a.members.end(), [&](const BoardArrayMember& m) {
            return model.pages.FindArray(m.tid) != nullptr;
        });
    // One operation at a time. A rebuild needs a reduced array, while build and both kinds of
    // verify need an optimal one.
    bool allowed = a.operation == 0 && redundant &&
                   (action == kActionRebuild ? data == kStatusReduced : data == kStatusOptimal);
    if (!allowed) {
        Refuse(outcome, kAscCommandSequence);
        return true;
    }
    if (action == kActionRebuild) {
        // The failed disk that is present again takes the rebuilt data.
        const BoardDevice* target = nullptr;
        ForEachDisk(model, a, [&](const BoardDevice& d) {
            if (target == nullptr && d.present && DiskStatus(model, d.tid) == kDiskFailed) {
                target = &d;
            }
        });
        // An array can be reduced with nothing to rebuild onto, for example while the failed disk
        // is pulled. The refusal comes before anything has been changed.
        if (target == nullptr) {
            Refuse(outcome, kAscCommandSequence);
            return true;
        }
        SetDiskStatus(model, *target, kDiskRebuilding);
    }
    // Progress is not counted by a timer: BlocksDone derives it from the start time, and
    // SettleOperations ends the operation once that reaches the capacity.
    a.operation = action;
    a.operationStart = now;
    a.operationDone = 0;
    AppendConfigurationEvent(model.pages.log, a.tag, true, action);
    outcome.changed = true;
    return true;
}

// Ends the array's operation: the disks it rebuilt become good when it is done, failed again
// when it is abandoned.
void EndOperation(BoardModel& model, BoardArray& a, bool done) {
    if (a.operation == kActionRebuild) {
        ForEachDisk(model, a, [&](const BoardDevice& d) {
            if (DiskStatus(model, d.tid) == kDiskRebuilding) {
                SetDiskStatus(model, d, done ? kDiskGood : kDiskFailed);
            }
        });
    }
    // The event names the operation, so it has to be appended before the field is cleared.
    AppendConfigurationEvent(model.pages.log, a.tag, false, a.operation);
    a.operation = 0;
    a.operationDone = 0;
}

bool ArrayCommand(BoardModel& model, BoardArray& a, const uint8_t* p, uint32_t length, int64_t now,
                  ScsiOutcome& outcome) {
    uint8_t action = p[2];
    // Modify changes the rebuild rate and ignores the other fields. It needs the whole header
    // because the rate lies at offset 0x13; the other actions need just the action byte, which the
    // caller has checked is there.
    if (action == kActionModify) {
        if (length < kArrayHeaderBytes || p[0x13] > 100) {
            Refuse(outcome, kAscInvalidFieldInParameters);
            return true;
        }
        a.rebuildRate = p[0x13];
        AppendConfigurationEvent(model.pages.log, a.tag, true, kActionModify);
        AppendConfigurationEvent(model.pages.log, a.tag, false, kActionModify);
        outcome.changed = true;
        return true;
    }
    switch (action) {
        case kActionDelete:
            return Delete(model, a, outcome);
        case kActionAbort:
            if (a.operation == 0) {
                Refuse(outcome, kAscCommandSequence);
                return true;
            }
            // Abandoning a rebuild marks its disks failed again, so the array goes back to reduced
            // and a later rebuild starts from block zero.
            EndOperation(model, a, false);
            outcome.changed = true;
            return true;
        case kActionBuild:
        case kActionRebuild:
        case kActionVerify:
        case kActionVerifyFix:
            return StartOperation(model, a, action, now, outcome);
        default:
            Refuse(outcome, kAscInvalidFieldInParameters);
            return true;
    }
}

// The top of the tree the array `tid` belongs to.
BoardArray* TopArray(BoardModel& model, uint16_t tid) {
    // Climbs until userTid names no array, as with the host's TID or 0. The result is null when
    // `tid` is not an array, for instance for a disk that nothing uses.
    BoardArray* a = model.pages.FindArray(tid);
    while (a != nullptr && model.pages.FindArray(a->userTid) != nullptr) {
        a = model.pages.FindArray(a->userTid);
    }
    return a;
}

// Status changes asked for in the device status table (entries with bit 7 set).
bool WriteStatusTable(BoardModel& model, const uint8_t* p, uint32_t length, int64_t now,
                      ScsiOutcome& outcome) {
    if (length < 6) {
        Refuse(outcome, kAscParameterListLength);
        return true;
    }
    // The count in the page is not taken at its word: a page of 14 bytes that claims 10 entries
    // has room for (14 - 6) / 4 = 2, and two are read.
    uint32_t entries = std::min({GetBigEndian32(p + 2), (length - 6) / 4, kMaxStatusEntries});
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = p + 6 + i * 4;
        if (!(e[2] & 0x80)) {
            continue;
        }
        BoardDevice* d = model.FindDevice(e[0] >> 4, e[1], e[0] & 0x0F);
        uint8_t status = e[2] & 0x0F;
        // An entry that names no present disk, or asks for another status, is skipped without
        // failing the rest of the table.
        if (d == nullptr || d->type != 0 || !d->present ||
            (status != kDiskGood && status != kDiskFailed && status != kDiskRebuilding)) {
            continue;
        }
        uint8_t was = DiskStatus(model, d->tid);
        if (status == kDiskRebuilding) {
            // Rebuilding means rebuilding the array the failed disk belongs to.
            BoardArray* a = TopArray(model, WrapperUserTid(model, d->tid, d->wrapperTid));
            if (was != kDiskFailed || a == nullptr) {
                continue;
            }
            // A separate outcome keeps a refused rebuild from turning the whole command into an
            // error.
            ScsiOutcome started;
            StartOperation(model, *a, kActionRebuild, now, started);
            outcome.changed = outcome.changed || started.changed;
            continue;
        }
        // A status the disk already has adds no event and causes no save.
        if (was != status) {
            SetDiskStatus(model, *d, status);
            outcome.changed = true;
        }
    }
    return true;
}

// The first disk of a redundant array in `a`'s tree that no longer carries its data: the array
// that holds it and the member's index.
bool FindFailedMember(const BoardModel& model, const BoardArray& a, uint16_t& holder,
                      size_t& index) {
    // Searches depth first and sets the outputs only when it returns true. Redundancy is judged on
    // the array that directly holds the disk. A rebuilding disk does not match, so a spare never
    // replaces a disk that is already being filled.
    for (size_t i = 0; i < a.members.size(); ++i) {
        const BoardArrayMember& m = a.members[i];
        if (const BoardArray* inner = model.pages.FindArray(m.tid)) {
            if (FindFailedMember(model, *inner, holder, index)) {
                return true;
            }
            continue;
        }
        const BoardDevice* d = DiskOfWrapper(model, m.tid);
        if (IsRedundant(a.type) &&
            (d == nullptr || !d->present || DiskStatus(model, d->tid) == kDiskFailed)) {
            holder = a.tid;
            index = i;
            return true;
        }
    }
    return false;
}

// A hot spare whose disk is good and holds `blocks`, and that is not standing by after the host
// made it: its array's TID, 0 when there is none.
uint16_t UsableSpare(const BoardModel& model, uint32_t blocks, int64_t now) {
    constexpr int64_t kStandByMilliseconds = 2000;
    for (const BoardArray& s : model.pages.arrays) {
        // A spare made at 10000 is passed over until 12000. A clock set back to before its
        // creation ends the wait instead of prolonging it.
        if (s.type != kTypeHotSpare || s.members.size() != 1 ||
            (s.madeAt != 0 && now >= s.madeAt && now - s.madeAt < kStandByMilliseconds)) {
            continue;
        }
        const BoardDevice* d = DiskOfWrapper(model, s.members[0].tid);
        // Leaves the same 16 blocks free that Create demands of a member. The first spare that
        // fits is taken, not the smallest.
        if (d != nullptr && d->present && DiskStatus(model, d->tid) == kDiskGood &&
            d->blocks >= uint64_t{blocks} + 16) {
            return s.tid;
        }
    }
    return 0;
}

// A reduced array with a spare at hand puts the spare's disk in the place of the failed one and
// rebuilds onto it. Answers whether a spare was taken.
bool TakeOverOneSpare(BoardModel& model, int64_t now) {
    for (BoardArray& top : model.pages.arrays) {
        uint16_t holder = 0;
        size_t index = 0;
        // Only arrays of the host are considered, since the rebuild runs on the top of a tree;
        // FindFailedMember then goes down to the member array that holds the failed disk.
        if (top.userTid != kHostTid || top.operation != 0 || top.type == kTypeHotSpare ||
            DataStatus(model, top, now) != kStatusReduced ||
            !FindFailedMember(model, top, holder, index)) {
            continue;
        }
        BoardArrayMember& slot = model.pages.FindArray(holder)->members[index];
        uint16_t spareTid = UsableSpare(model, slot.capacity, now);
        if (spareTid == 0) {
            continue;
        }
        // Kept by TID because erasing the spare's array below may move the others, after which
        // `top` and `slot` must not be used. For the same reason the function returns after one
        // takeover instead of going on with the loop.
        uint16_t topTid = top.tid;
        uint16_t spareWrapper = model.pages.FindArray(spareTid)->members[0].tid;
        if (const BoardDevice* failed = DiskOfWrapper(model, slot.tid)) {
            DiskState(model, failed->tid).memberTag = 0;  // it leaves the array
        }
        slot.tid = spareWrapper;
        const BoardDevice* disk = DiskOfWrapper(model, spareWrapper);
        BoardDiskState& state = DiskState(model, disk->tid);
        // The disk takes over the slot's tag, so the member keeps its identity in the array while
        // the disk behind it changes.
        state.memberTag = slot.tag;
        state.status = kDiskFailed;  // holds no data yet; the rebuild starts on it
        std::erase_if(model.pages.arrays,
                      [spareTid](const BoardArray& a) { return a.tid == spareTid; });
        ScsiOutcome started;
        StartOperation(model, *model.pages.FindArray(topTid), kActionRebuild, now, started);
        return true;
    }
    return false;
}

}  // namespace

// The length field counts what follows its own two bytes, so a 12-byte page gives 18. Data already
// in the outcome is replaced.
void ModeSenseData(ScsiOutcome& outcome, const std::vector<uint8_t>& page) {
    outcome.data.assign(kModeHeaderBytes, 0);
    PutBigEndian16(outcome.data.data(),
                   static_cast<uint16_t>(std::min<size_t>(page.size() + 6, 0xFFFF)));
    outcome.data.insert(outcome.data.end(), page.begin(), page.end());
}

void Refuse(ScsiOutcome& outcome, uint8_t asc) {
    SetCheckCondition(outcome, kSenseIllegalRequest, asc, 0);
}

// Adds an entry when the disk has none, so this is for writing; reads go through a lookup that
// leaves the table alone.
BoardDiskState& DiskState(BoardModel& model, uint16_t diskTid) {
    return model.pages.disks[diskTid];
}

// A running operation hides the state of the data. Once its time is up the data status shows
// again, and after a rebuild that is still reduced until SettleOperations has marked the disk
// good.
uint8_t ArrayStatus(const BoardModel& model, const BoardArray& a, int64_t now) {
    if (a.operation != 0 && !OperationDone(model, a, now)) {
        switch (a.operation) {
            case kActionBuild:
                return kStatusBuilding;
            case kActionRebuild:
                return kStatusRebuilding;
            case kActionVerify:
                return kStatusVerifying;
            case kActionVerifyFix:
                return kStatusVerifyingFixing;
            default:
                break;
        }
    }
    return DataStatus(model, a, now);
}

uint32_t DegradedArrays(const BoardModel& model, int64_t now) {
    uint32_t degraded = 0;
    for (const BoardArray& a : model.pages.arrays) {
        // Uses the data status so that an array under rebuild still counts as degraded. A reduced
        // member array is counted once, through the host's array above it.
        uint8_t s = DataStatus(model, a, now);
        degraded += a.userTid == kHostTid && (s == kStatusReduced || s == kStatusFailed) ? 1 : 0;
    }
    return degraded;
}

bool BoardUsesLed(const BoardModel& model, uint16_t diskTid) {
    uint8_t s = DiskStatus(model, diskTid);
    return s == kDiskFailed || s == kDiskRebuilding;
}

// The order matters: missing disks are marked first, then finished operations end, because a spare
// takes over only in an array with no operation running. The alarms come last, when the number of
// degraded arrays is settled. The result tells whether the model changed.
bool SettleOperations(BoardModel& model, int64_t now) {
    bool changed = false;
    // A member that has gone stays failed when it comes back, until it is rebuilt.
    for (const BoardArray& a : model.pages.arrays) {
        ForEachDisk(model, a, [&](const BoardDevice& d) {
            if (!d.present && DiskStatus(model, d.tid) == kDiskGood) {
                SetDiskStatus(model, d, kDiskFailed);
                changed = true;
            }
        });
    }
    for (BoardArray& a : model.pages.arrays) {
        if (OperationDone(model, a, now)) {
            EndOperation(model, a, true);
            changed = true;
        }
    }
    // Each takeover uses up a spare, so this ends.
    while (TakeOverOneSpare(model, now)) {
        changed = true;
    }
    uint32_t degraded = DegradedArrays(model, now);
    // With two alarms silenced and one array repaired the number drops to 1, so the next failure
    // makes 2 degraded arrays against 1 silenced.
    if (model.pages.silencedAlarms > degraded) {
        model.pages.silencedAlarms = degraded;  // a later failure sounds the alarm again
        changed = true;
    }
    return changed;
}

// Call this before changing the operation rate, or the new rate would apply to time already past.
// With a rate of 1000 from time 0, rebasing at 3000 stores 3000 blocks; at a rate of 500 the total
// at 5000 is then 4000, not 2500.
bool RebaseOperations(BoardModel& model, int64_t now) {
    bool changed = false;
    for (BoardArray& a : model.pages.arrays) {
        if (a.operation != 0 && a.operationStart < now) {
            a.operationDone = BlocksDone(model, a, now);
            a.operationStart = now;
            changed = true;
        }
    }
    return changed;
}

bool ModeSenseArrays(const BoardModel& model, uint16_t tid, uint8_t page, int64_t now,
                     ScsiOutcome& outcome) {
    // A false result means the page is not answered here for this TID, and the outcome is left
    // untouched.
    if (const BoardArray* a = model.pages.FindArray(tid)) {
        if (page == kArray) {
            ModeSenseData(outcome, ArrayPage(model, *a, now));
            return true;
        }
        if (page == kCaching) {
            std::vector<uint8_t> caching(12, 0);
            caching[0] = 0x80 | kCaching;  // saveable
            caching[1] = 0x0A;
            // The two bits have opposite senses: RCD set means the read cache is off, WCE set
            // means the write cache is on.
            caching[2] = static_cast<uint8_t>((a->readCacheDisabled ? kCachingRcd : 0) |
                                              (a->writeCache ? kCachingWce : 0));
            ModeSenseData(outcome, caching);
            return true;
        }
        return false;
    }
    if (tid == 0 && page == kDeviceStatus) {
        ModeSenseData(outcome, StatusTable(model));
        return true;
    }
    const BoardDevice* d = model.FindDeviceByTid(tid);
    if (d != nullptr && d->type == 0 && page == kMemberTag) {
        std::vector<uint8_t> tag(6, 0);
        tag[0] = kMemberTag;
        tag[1] = 4;
        auto it = model.pages.disks.find(tid);
        // A disk that has never been given a state reports tag 0, the same as one that has left
        // its array to a spare.
        PutBigEndian32(tag.data() + 2, it == model.pages.disks.end() ? 0 : it->second.memberTag);
        ModeSenseData(outcome, tag);
        return true;
    }
    return false;
}

bool ModeSelectArrays(BoardModel& model, uint16_t tid, const uint8_t* page, uint32_t length,
                      int64_t now, ScsiOutcome& outcome) {
    // Drops the top two bits, which are not part of the page code; a page read back with its
    // saveable bit set is thus still recognised. The caller must supply at least one byte.
    uint8_t code = page[0] & 0x3F;
    if (tid == 0 && code == kArray) {
        // TID 0 takes the array page for creation alone; the other actions go to the TID of an
        // existing array.
        if (length >= 3 && page[2] == kActionCreate) {
            return Create(model, page, length, now, outcome);
        }
        Refuse(outcome, kAscInvalidFieldInParameters);
        return true;
    }
    if (tid == 0 && code == kDeviceStatus) {
        return WriteStatusTable(model, page, length, now, outcome);
    }
    BoardArray* a = model.pages.FindArray(tid);
    if (a == nullptr) {
        return false;
    }
    if (code == kArray) {
        // The action byte at offset 2 is read before ArrayCommand makes any length check of its
        // own.
        if (length < 3) {
            Refuse(outcome, kAscParameterListLength);
            return true;
        }
        return ArrayCommand(model, *a, page, length, now, outcome);
    }
    if (code == kCaching) {
        if (length < 3) {
            Refuse(outcome, kAscParameterListLength);
            return true;
        }
        bool rcd = page[2] & kCachingRcd;
        bool wce = page[2] & kCachingWce;
        if (rcd && wce) {
            Refuse(outcome, kAscInvalidFieldInParameters);  // a write cache needs the read cache
            return true;
        }
        a->readCacheDisabled = rcd;
        a->writeCache = wce;
        outcome.changed = true;
        return true;
    }
    return false;
}

}  // namespace board_pages
