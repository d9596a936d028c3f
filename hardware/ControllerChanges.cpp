// The configuration changes of CControllerHardware: create a virtual disk over devices or over
// member arrays, make and delete JBODs, delete virtual disks, clear the whole configuration and
// abort the operation of a failed array over arrays. Every request is checked against the copies
// before anything is sent, and what a failed step made is removed again.
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>

#include "hardware/ArrayPage.h"
#include "hardware/ControllerHardware.h"
#include "hardware/HardwareStatus.h"

using hw::DeviceAddress;
using hw::DeviceAddressList;
using hw::Fail;

namespace {

constexpr uint16_t kBlockBytes = 512;
// Divides stripe sizes given in bytes, while kBlockBytes is what new records carry as blockSize.
// The two must stay equal for stripeSize to count the record's own blocks.
constexpr uint32_t kBytesPerStripeBlock = 512;
constexpr const char* kNotPresentText = "Physical device is not present";
constexpr const char* kNotAvailableText = "A physical device specified is not available";
constexpr const char* kInvalidPriorityText = "Invalid rebuild priority specified";

// A disabled read cache wins: RCD is returned alone, whatever writeBack says. Otherwise writeBack
// 1 gives WCE, and other values leave both bits clear.
uint8_t CacheFlags(int writeBack, int readCache) {
    if (readCache == 0) {
        return kArrayFlagReadCacheDisabled;
    }
    return writeBack == 1 ? kArrayFlagWriteCache : 0;
}

// Checks every member address and gives the smallest configurable capacity among them.
bool CheckMembers(const CControllerHardware& hw, const DeviceAddressList& members,
                  uint64_t& smallest, CMOStatus& status) {
    // Starts at the largest value so that the first device replaces it. An empty list would leave
    // it there and spoil the capacity computed from it, so both callers refuse one beforehand.
    smallest = UINT64_MAX;
    for (const DeviceAddress& a : members) {
        // Presence is asked first, so an absent device is reported with that text whatever its
        // availability.
        if (!hw.IsDevicePresent(a)) {
            Fail(status, kNotPresentText);
            return false;
        }
        if (!hw.IsDeviceAvailable(a)) {
            Fail(status, kNotAvailableText);
            return false;
        }
        smallest = std::min(smallest, hw.GetDeviceConfigurableCapacity(a));
    }
    return true;
}

// Puts `addresses` into the components of `record`, each named by its address.
void SetComponents(ArrayRecord& record, const DeviceAddressList& addresses) {
    // The list must not be longer than kMaxArrayComponents, as nothing is checked here. The
    // tag-valid flag is left out because memberTag is not filled in.
    for (size_t i = 0; i < addresses.size(); ++i) {
        ArrayComponent& c = record.components[i];
        c.flags = kComponentAddressValid;
        c.channel = addresses[i].channel;
        c.target = addresses[i].target;
        c.lun = addresses[i].lun;
    }
}

void SetHostAddress(ArrayRecord& record, const DeviceAddress& host) {
    record.channel = host.channel;
    record.target = host.target;
    record.lun = host.lun;
}

// A tag that no device, no array and none of `made` carries.
uint32_t UnusedTagBesides(const CControllerHardware& hw, const std::vector<ArrayRecord>& made) {
    // The member arrays just made are compared here, and the draw is repeated until none of them
    // has the tag. With an empty `made` the first draw stands.
    uint32_t tag = 0;
    do {
        tag = hw.GenerateUnusedTag();
    } while (std::any_of(made.begin(), made.end(),
                         [tag](const ArrayRecord& m) { return m.tag == tag; }));
    return tag;
}

// Where an array over `members` is seen: at the lowest of their host addresses.
DeviceAddress LowestHostOf(const std::vector<ArrayRecord>& members) {
    // `made` holds at least two members when the caller gets here, so the list of hosts is not
    // empty.
    DeviceAddressList hosts;
    std::transform(members.begin(), members.end(), std::back_inserter(hosts),
                   [](const ArrayRecord& m) {
                       return DeviceAddress{m.channel, m.target, m.lun};
                   });
    DeviceAddress lowest;
    CControllerHardware::LowestAddress(lowest, hosts);
    return lowest;
}

// The record every member array of a disk over arrays starts from: RAID 1 or 5 over `per`
// devices of at least `smallest` blocks.
ArrayRecord MemberPattern(uint32_t raidLevel, uint32_t option, uint32_t stripeBytes, uint32_t per,
                          uint64_t smallest) {
    // Tag, components and host address are left for MakeMemberArrays, which sets them for each
    // copy. The rebuild rate stays 0 here, as the request's rate goes into the top array.
    ArrayRecord pattern;
    pattern.raidType = static_cast<uint8_t>(raidLevel);
    pattern.redundantMembers = 1;
    pattern.componentCount = static_cast<uint8_t>(per);
    if (raidLevel == 1) {
        // The low two bits of `option` land in flag bits 3-4, which the page's option byte carries
        // as bits 4-5. Option 2 becomes flag 0x10 and then 0x20 in the page.
        pattern.flags |= static_cast<uint8_t>((option & 0x03) << 3);
    }
    // The stripe is kept in blocks: 65536 bytes give 128. The caller has already refused counts
    // above 0xFFFF, so the cast loses nothing.
    pattern.stripeSize =
        raidLevel == 1 ? 0 : static_cast<uint16_t>(stripeBytes / kBytesPerStripeBlock);
    // One device's worth of blocks goes to redundancy: four devices of at least 1000 blocks give
    // 3000, two give 1000. A `per` of 0 would wrap, which the caller rules out by asking for at
    // least 2.
    pattern.capacity = (per - 1) * smallest;
    pattern.blockSize = kBlockBytes;
    return pattern;
}

// Makes `count` member arrays like `pattern`, each over the next `per` of `members` and seen at
// the host address chosen for them, into `made`; stops at the first the board does not make.
// False when no host address is found for one.
bool MakeMemberArrays(const CControllerHardware& hw, const BoardContext& board,
                      const ArrayRecord& pattern, const DeviceAddressList& members, uint32_t count,
                      uint32_t per, std::vector<ArrayRecord>& made) {
    for (uint32_t s = 0; s < count; ++s) {
        ArrayRecord member = pattern;
        member.tid = 0;
        member.tag = UnusedTagBesides(hw, made);
        // Takes the next slice of the list: with `per` 2, member 0 gets addresses 0 and 1, member
        // 1 gets 2 and 3. `members` must hold at least count * per addresses.
        DeviceAddressList addresses(members.begin() + s * per, members.begin() + (s + 1) * per);
        SetComponents(member, addresses);
        DeviceAddress host;
        if (!hw.ChooseHostAddress(host, addresses)) {
            // The members made before this one stay in `made`, and the caller has to remove them.
            return false;
        }
        SetHostAddress(member, host);
        if (CreateArray(board, member, false, false) != ArrayResult::kOk) {
            // True with `made` shorter than `count` is how the caller learns that a create did not
            // succeed; false is kept for a missing host address, which has its own text.
            return true;
        }
        // Recorded at once, so that the next tag is checked against this member and a later
        // failure can remove it.
        made.push_back(member);
    }
    return true;
}

// What a create reports in each of its outcomes.
struct CreateTexts {
    std::string failed;        // nothing was made
    std::string undetermined;  // whether anything was made cannot be told
    // Made, but without its settings; then removed again, not removed, or not known to be.
    std::string removed;
    std::string notRemoved;
    std::string removalUndetermined;
};

// Judges the result `rc` of a create: what was made is read back; what was made without its
// settings is removed again with `undo` (a delete's result); before a failure is reported
// `discard` removes what the request made besides (none: nothing to remove).
void JudgeCreate(CControllerHardware& hw, ArrayResult rc, const CreateTexts& texts,
                 const std::function<ArrayResult()>& undo, const std::function<void()>& discard,
                 CMOStatus& status) {
    // On success neither `undo` nor `discard` is called; the copies are read again, so that they
    // show the new array.
    if (rc == ArrayResult::kOk) {
        hw.RefreshDeviceStates(status, 0, 0);
        return;
    }
    switch (hw::CreateResultToStatus(0, rc)) {
        // The array itself was not made, so there is nothing to undo; just the parts made besides
        // it are discarded, and that before the failure is reported.
        case hw::ResultClass::kFailed:
            if (discard) {
                discard();
            }
            Fail(status, texts.failed);
            return;
        // The removal has to run first, as its result picks one of the three texts. Even a removal
        // that works ends in an error, because the requested disk does not exist. `discard` is not
        // called here: `undo` has to cover everything the request made.
        case hw::ResultClass::kSettingsNotApplied: {
            hw::ResultClass removed = hw::VerifyResultToStatus(0, undo());
            Fail(status, removed == hw::ResultClass::kDone     ? texts.removed
                         : removed == hw::ResultClass::kFailed ? texts.notRemoved
                                                               : texts.removalUndetermined);
            return;
        }
        default:
            // Nothing is removed here. The array may exist after all, and discarding its members
            // would then take them from under it.
            Fail(status, texts.undetermined);
            return;
    }
}

}  // namespace

void CControllerHardware::CreateVirtualDisk(uint32_t raidLevel, uint32_t stripeBytes,
                                            uint32_t rebuildPriority, int writeBack, int readCache,
                                            uint32_t option, const DeviceAddressList& members,
                                            CMOStatus& status) {
    // A status that already carries an error ends the request before it starts, so several
    // requests can share one status and the first error is kept.
    if (status.IsError()) {
        return;
    }
    // CacheFlags would silently drop the write cache for this combination, so it is refused while
    // the caller can still be told.
    if (readCache == 0 && writeBack == 1) {
        Fail(status, "Illegal request.  Write cache can't be enabled when read cache is disabled");
        return;
    }
    if (raidLevel != 0 && raidLevel != 1 && raidLevel != 5) {
        Fail(status, "Illegal request.  Raid level specified is not valid");
        return;
    }
    // More addresses than the record holds, or fewer than its redundancy needs (which would wrap
    // the capacity), are refused before anything is looked at.
    uint32_t redundant = raidLevel == 0 ? 0 : 1;
    // RAID 0 needs one device, RAID 1 and 5 need two. The upper limit of 255 also keeps the count
    // within the 8 bits of componentCount.
    if (members.size() < redundant + 1 || members.size() > kMaxArrayComponents) {
        Fail(status,
             "Illegal request.  The number of physical devices is not valid for the raid "
             "level specified");
        return;
    }
    // stripeSize has 16 bits, so a larger count would be cut by the cast below. RAID 1 is exempt
    // because its stripe is recorded as 0 whatever the caller passes.
    if (raidLevel != 1 && stripeBytes / kBytesPerStripeBlock > 0xFFFF) {
        Fail(status, "Illegal request.  The stripe size specified is not valid");
        return;
    }
    ArrayRecord record;
    record.raidType = static_cast<uint8_t>(raidLevel);
    record.componentCount = static_cast<uint8_t>(members.size());
    record.redundantMembers = static_cast<uint8_t>(redundant);
    if (raidLevel == 1) {
        record.flags |= static_cast<uint8_t>((option & 0x03) << 3);
    }
    // For RAID 0 the priority is neither checked nor used, and the rate stays 0: without
    // redundancy there is nothing to rebuild.
    if (redundant != 0 && !RebuildPriorityToRate(rebuildPriority, record.rebuildRate)) {
        Fail(status, kInvalidPriorityText);
        return;
    }
    record.flags |= CacheFlags(writeBack, readCache);
    record.stripeSize =
        raidLevel == 1 ? 0 : static_cast<uint16_t>(stripeBytes / kBytesPerStripeBlock);
    uint64_t smallest = 0;
    if (!CheckMembers(*this, members, smallest, status)) {
        return;
    }
    SetComponents(record, members);
    DeviceAddress host;
    if (!ChooseHostAddress(host, members)) {
        Fail(status, "Unable to determine a scsi id for the virtual disk.");
        return;
    }
    SetHostAddress(record, host);
    // Each device contributes as much as the smallest one. Four devices with a smallest capacity
    // of 1000 blocks give 4000 for RAID 0 and 3000 for RAID 5.
    record.capacity = (members.size() - redundant) * smallest;
    record.blockSize = kBlockBytes;
    // Tested on the 64-bit value before anything is sent, because WriteHeader cuts the capacity to
    // 32 bits without a word and would announce a much smaller disk.
    if (record.capacity > kMaxArrayCapacity) {
        Fail(status, kArrayTooLargeText);
        return;
    }
    const char* failed = "Request to make the virtual disk has failed";
    // Asked after the checks above, so that an invalid request gets its own text whether or not
    // the board can be reached.
    if (!Reachable(status, failed)) {
        return;
    }
    record.tag = GenerateUnusedTag();
    ArrayResult rc = CreateArray(Board(), record, true, true);
    const std::string settings =
        "Create virtual disk request has failed due to a failure in obtaining the desired "
        "settings";
    // `discard` is null because a plain disk is a single array, with no other parts to clean up
    // after a failed create.
    JudgeCreate(
        *this, rc,
        {failed, "Unable to determine if request to make the virtual disk was successful", settings,
         settings + ". The agent was unable to remove the incorrectly created virtual disk.",
         settings +
             ". The agent was unable to determine if the incorrectly created virtual disk was "
             "removed."},
        [&] { return DeleteArray(Board(), record); }, nullptr, status);
}

void CControllerHardware::CreateArrayVirtualDisk(uint32_t memberRaidLevel, uint32_t stripeBytes,
                                                 uint32_t rebuildPriority, int writeBack,
                                                 int readCache, uint32_t option,
                                                 uint32_t stripeCount,
                                                 const DeviceAddressList& members,
                                                 CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    if (readCache == 0 && writeBack == 1) {
        Fail(status, "Illegal request.  Write cache cannot be enabled when read cache is disabled");
        return;
    }
    if (memberRaidLevel != 1 && memberRaidLevel != 5) {
        Fail(status,
             "Illegal request.  Raid level specified is not valid for a raid0-plus configuration");
        return;
    }
    // Refused before anything is sent: more addresses than a record holds, a count of 0 (which
    // would divide by zero), and members with fewer devices than their redundancy needs (which
    // would wrap the capacity).
    uint32_t perMember = stripeCount >= 2 && members.size() <= kMaxArrayComponents
                             ? static_cast<uint32_t>(members.size()) / stripeCount
                             : 0;
    // perMember is 0 when the first test already failed, so the division never sees a count of 0.
    // Eight devices over four stripes give two each and pass; eight over five give one each and
    // are refused.
    if (stripeCount < 2 || stripeCount > kMaxArrayComponents || perMember < 2) {
        Fail(status,
             "Illegal request.  The number of physical devices or stripes is not valid "
             "for the raid level specified");
        return;
    }
    if (memberRaidLevel != 1 && stripeBytes / kBytesPerStripeBlock > 0xFFFF) {
        Fail(status, "Illegal request.  The stripe size specified is not valid");
        return;
    }
    uint64_t smallest = 0;
    if (!CheckMembers(*this, members, smallest, status)) {
        return;
    }
    uint8_t rate = 0;
    if (!RebuildPriorityToRate(rebuildPriority, rate)) {
        Fail(status, kInvalidPriorityText);
        return;
    }
    const ArrayRecord memberTemplate =
        MemberPattern(memberRaidLevel, option, stripeBytes, perMember, smallest);

    // The top array is a RAID 0 over the members, so their capacities add up: three members of
    // 2000 blocks give 6000. Its tag and host address are missing here on purpose, as both depend
    // on the members made below.
    ArrayRecord top{
        .raidType = 0,
        .componentCount = static_cast<uint8_t>(stripeCount),
        .rebuildRate = rate,
        .flags = static_cast<uint8_t>(kArrayFlagOverArrays | CacheFlags(writeBack, readCache)),
        .blockSize = kBlockBytes,
        .capacity = stripeCount * memberTemplate.capacity};
    // Testing the sum covers the members as well, since none of them is larger than the whole.
    if (top.capacity > kMaxArrayCapacity) {
        Fail(status, kArrayTooLargeText);
        return;
    }
    const char* includeText =
        "Unable to include all the desired physical devices into the logical drive. Request to "
        "create virtual disk failed.";
    if (!Reachable(status, includeText)) {
        return;
    }

    std::vector<ArrayRecord> made;
    // Removes the member arrays made so far, so that none is left on the board.
    auto removeMembers = [&] {
        // `made` is captured by reference, so the walk covers the members present at the time of
        // the call. The results of the deletes are dropped, and the caller reports the failure
        // that led here.
        for (const ArrayRecord& m : made) {
            DeleteArray(Board(), m);
        }
    };
    if (!MakeMemberArrays(*this, Board(), memberTemplate, members, stripeCount, perMember, made)) {
        removeMembers();
        Fail(status, "Unable to determine a scsi id for the logical array.");
        return;
    }
    // At least one member create did not succeed. The top array needs every member, so the ones
    // that were made are removed and the request ends.
    if (made.size() < stripeCount) {
        removeMembers();
        Fail(status, includeText);
        return;
    }
    // Drawn after the members exist, so that the top array cannot get the tag of one of them.
    top.tag = UnusedTagBesides(*this, made);
    SetHostAddress(top, LowestHostOf(made));
    ArrayResult rc = CreateArrayOverArrays(Board(), top, made, true);
    const std::string settings =
        "Request to make the virtual disk has failed due to a failure in obtaining the desired "
        "settings for the virtual disk.";
    // Deleting the top array removes its member arrays with it.
    JudgeCreate(
        *this, rc,
        {"Request to create the virtual disk has failed",
         "Unable to determine if request to make a virtual disk was successful.",
         "Request to create virtual disk has failed due to a failure in obtaining the desired "
         "settings for the virtual disk",
         settings + " The agent was unable to remove the incorrectly created virtual disk.",
         settings +
             " The agent was unable to determine if the incorrectly created virtual disk was "
             "removed."},
        [&] { return DeleteArray(Board(), top); }, removeMembers, status);
}

void CControllerHardware::MakeJbod(const DeviceAddress& address, int writeBack, CMOStatus& status) {
    DeviceMapEntry entry;
    hw::PhysicalDeviceRecord record;
    // The status is tested first, so an earlier error skips the lookup. LookUpDevice is handed the
    // status, and nothing is added to it here when the lookup fails.
    if (status.IsError() || !LookUpDevice(address, entry, &record, status)) {
        return;
    }
    if (entry.mapState != kMapStateFree) {
        Fail(status, "Device is not available.  Therefore, it can't be made into a JBOD");
        return;
    }
    DeviceAddress host = address;
    // The host sees the JBOD at the device's own address unless that address is on the borrowed
    // list. The search for another runs just in that case and writes its find into `host`.
    if (IsAddressInList(address, GetBorrowedHostAddresses()) &&
        !FindFreedHostAddress(host, address)) {
        Fail(status, "Unable to obtain an id to be used for the JBOD");
        return;
    }
    const char* failed = "Request to make the device a JBOD has failed";
    if (!Reachable(status, failed)) {
        return;
    }
    // Carries the address for the host, which can differ from `address`, and a new member tag.
    // Both are filled in, hence both valid flags, unlike in SetComponents.
    ArrayComponent descriptor;
    descriptor.flags = kComponentTagValid | kComponentAddressValid;
    descriptor.channel = host.channel;
    descriptor.target = host.target;
    descriptor.lun = host.lun;
    descriptor.memberTag = GenerateUnusedTag();
    ArrayResult rc = CreateJbodArray(Board(), record, descriptor, writeBack == 1, nullptr);
    const std::string settings =
        "Request to make the device a JBOD has failed due to a failure in obtaining the desired "
        "settings.";
    JudgeCreate(
        *this, rc,
        {failed, "Unable to determine if request to make the device a JBOD was successful",
         settings + " The JBOD was not created.",
         settings + " The agent was unable to remove the incorrectly created JBOD.",
         settings +
             " The agent was unable to determine if the incorrectly created JBOD was removed."},
        [&] { return DeleteJbodArray(Board(), record); }, nullptr, status);
}

void CControllerHardware::DeleteVirtualDisk(uint32_t tag, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    auto it = std::find_if(virtualDisks_.begin(), virtualDisks_.end(),
                           [tag](const ArrayRecord& r) { return r.tag == tag; });
    if (it == virtualDisks_.end()) {
        Fail(status, "Virtual disk specified was not found");
        return;
    }
    const ArrayRecord disk = *it;  // the lists are read again below
    const char* failed = "Request to delete virtual disk failed";
    if (!Reachable(status, failed)) {
        return;
    }
    if (IsArrayOperationRunning(tag)) {
        // The abort's result is not looked at: the delete follows either way, and its result alone
        // decides what is reported.
        ArrayCommand(Board(), disk, kArrayActionAbort);
    }
    ArrayResult rc = DeleteArray(Board(), disk);
    if (rc == ArrayResult::kOk) {
        LoadLogicalArrays(status);
        return;
    }
    // A delete that failed is told apart from one whose outcome is unknown; each class other than
    // kFailed gets the second text.
    Fail(status, hw::VerifyResultToStatus(0, rc) == hw::ResultClass::kFailed
                     ? failed
                     : "Unable to determine if request to delete virtual disk was successful");
}

void CControllerHardware::DeleteJbod(const DeviceAddress& address, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    DeviceMapEntry entry;
    if (!FindMapEntry(address, entry)) {
        Fail(status, "Device doesn't exist");
        return;
    }
    const char* verifyText = "Unable to verify this is truly a JBOD";
    uint32_t wrapper = 0;
    // First of two steps along the LCT's user links: the device's user is `wrapper`, and the user
    // of `wrapper` is `owner`, the array whose record tells whether this is a JBOD.
    if (GetUserTid(entry.tid, lct_, wrapper) != ArrayResult::kOk) {
        Fail(status, "Unable to obtain information needed to attempt to delete the JBOD");
        return;
    }
    uint32_t owner = 0;
    ArrayRecord jbod;
    // The order matters: `owner` is set by the first call, and the board must be reachable before
    // the record is read from it.
    if (GetUserTid(wrapper, lct_, owner) != ArrayResult::kOk || !Reachable(status, verifyText) ||
        ReadArrayRecord(Board(), owner, jbod, true) != ArrayResult::kOk) {
        // An error already placed in the status is kept, as it says more than the general text.
        if (!status.IsError()) {
            Fail(status, verifyText);
        }
        return;
    }
    // Decided on the record just read from the board, before anything is deleted, so that a device
    // belonging to another kind of array is turned away.
    if (jbod.raidType != kRaidTypeJbod) {
        Fail(status, "This is not a JBOD");
        return;
    }
    // Filled with the device's TID, the wrapper found above and the address; the other fields keep
    // their defaults.
    hw::PhysicalDeviceRecord scratch;
    scratch.tid = entry.tid;
    scratch.userTid = wrapper;
    scratch.channel = address.channel;
    scratch.target = address.target;
    scratch.lun = address.lun;
    ArrayResult rc = DeleteJbodArray(Board(), scratch);
    if (rc == ArrayResult::kOk) {
        RefreshDeviceStates(status, 0, 0);
        return;
    }
    Fail(status, hw::VerifyResultToStatus(0, rc) == hw::ResultClass::kFailed
                     ? "Attempt to delete JBOD has failed"
                     : "Unable to determine if attempt to delete JBOD was successful");
}

void CControllerHardware::ClearConfiguration(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    bool failed = false;
    // DeleteVirtualDisk and DeleteJbod return at once when the status holds an error, so one
    // failure would skip all the deletes after it. The error is therefore noted in `failed` and
    // cleared after each step.
    auto keepGoing = [&] {
        if (status.IsError()) {
            failed = true;
            status.Clear();
        }
    };
    // Each step reads the copies again, so every walk is over a copy taken first.
    DeviceAddressList release;
    for (const DeviceMapEntry& e : map_) {
        // Hot spares and host-owned devices belong to no virtual disk or JBOD deleted below, so
        // they are released on their own.
        if (e.mapState == kMapStateHotSpare || e.mapState == kMapStateHostOwned) {
            release.push_back({e.channel, e.target, e.lun});
        }
    }
    for (const DeviceAddress& a : release) {
        MakeAvailable(a, status);
        keepGoing();
    }
    std::vector<uint32_t> tags;
    for (const ArrayRecord& r : virtualDisks_) {
        tags.push_back(r.tag);
    }
    // A tag that has left the list before its turn counts as a failure, because DeleteVirtualDisk
    // reports it as not found.
    for (uint32_t tag : tags) {
        DeleteVirtualDisk(tag, status);
        keepGoing();
    }
    const std::vector<ArrayRecord> jbods = jbods_;
    for (const ArrayRecord& j : jbods) {
        // A JBOD is deleted by the address of its first component, so a record without components
        // is passed over.
        if (j.componentCount > 0) {
            DeleteJbod({j.components[0].channel, j.components[0].target, j.components[0].lun},
                       status);
            keepGoing();
        }
    }
    // Comes after the deletes by tag and address, so that it deals with what they left behind.
    DeleteUnownedArrays();
    LoadLogicalArrays(status);
    // An error from the last read keeps its own text. Otherwise the general one stands for all the
    // failures cleared on the way.
    if (!status.IsError() && failed) {
        Fail(status, "One or more created devices failed to clear");
    }
}

bool CControllerHardware::AbortFailedArrayOperation(uint32_t tag) {
    ArrayRecord r;
    // FindArrayOrSubArray must come first, since it fills the record that the next two tests read.
    // An array that is not over arrays, has not failed or has no operation running gets no abort.
    if (!FindArrayOrSubArray(tag, r) || !(r.flags & kArrayFlagOverArrays) ||
        r.status != kArrayStatusFailed || !IsArrayOperationRunning(tag)) {
        return false;
    }
    ArrayResult rc = ArrayCommand(Board(), r, kArrayActionAbort);
    // kNoTarget counts as success along with kOk. False can thus mean that the array did not
    // qualify or that the abort did not go through.
    return rc == ArrayResult::kOk || rc == ArrayResult::kNoTarget;
}
