/*
 * Plans virtual disks before they are created: each pending disk reserves space in pending drive
 * groups, which count their users and are dropped when a deletion leaves them with none. An
 * addition runs in two phases: PlanDisk builds new objects in a Plan, then ReserveAndJoin books
 * the space and moves them into disks_ and groups_. A commit copies the disks into requests,
 * empties both lists and hands the requests to the controller. RevalidatePendingConfiguration
 * marks groups and their disks invalid when the real devices have changed, and one invalid disk
 * then blocks additions and commits. Calls that change the lists open ControllerAccess before
 * taking the pending lock; keep that order.
 */
#include "model/PendingConfiguration.h"

#include <algorithm>
#include <new>

#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/DriveGroup.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"
#include "model/RaidRules.h"

namespace {

constexpr std::string_view kInvalidatedText =
    "One or more pending virtual disks are no longer valid due to a recent update";
constexpr std::string_view kTooManyDisksText = "Total number of virtual disks exceeded";
constexpr std::string_view kNotValidText = "Configuration specified is not valid";
constexpr std::string_view kWritePolicyText = "Unsupported write policy specified";
constexpr std::string_view kReadPolicyText = "Unsupported Read policy specified";
constexpr std::string_view kRebuildRateText =
    "Rebuild rate specified is not in the acceptable range";
constexpr std::string_view kStripeSizeText = "Unsupported stripe size specified";
constexpr std::string_view kNoGroupMemoryText =
    "Unable to create temporary drive group for pending virtual disk";
constexpr std::string_view kNoDiskMemoryText = "Unable to create pending virtual disk";
constexpr std::string_view kChangedMeanwhileText =
    "Pending configuration information has been invalidated. Unable to create pending virtual "
    "disk";
constexpr std::string_view kNotEnoughSpaceText =
    "Space to remove is greater than what is left in the group";
constexpr std::string_view kIdNotFoundText = "Pending virtual disk for ID specified was not found";

constexpr uint32_t kMaxRebuildRate = 10;

// Validity travels as 1 or 0 in the last value, so an invalidated disk still shows up in a request
// list, marked as such.
VirtualDiskRequest DescribeDisk(const PendingVirtualDisk& disk) {
    return {disk.GetId(),
            disk.GetRaidLevel(),
            disk.GetSize(),
            disk.GetStripeSize(),
            disk.GetWritePolicy(),
            disk.GetReadPolicy(),
            disk.GetDevicesPerStripe(),
            disk.GetStripeCount(),
            disk.GetRebuildRate(),
            disk.GetDevices(),
            disk.IsValid() ? 1u : 0u};
}

}  // namespace

// One shared entry (or exclusive hold: the lock is the same) for a scope.
class PendingConfiguration::Hold {
  public:
    explicit Hold(PendingConfiguration& pending) : pending_(pending) { pending_.EnterPending(); }
    ~Hold() { pending_.LeavePending(); }

    // A copy would call LeavePending a second time for a single EnterPending.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    PendingConfiguration& pending_;
};

// What the first phase of an addition prepares for the second.
struct PendingConfiguration::Plan {
    // Owns the new groups until ReserveAndJoin moves them out, so a failed plan frees them with
    // itself. Declared before `disk`, so the disk that points at them is destroyed first.
    std::vector<std::unique_ptr<PendingDriveGroup>> newGroups;
    std::vector<PendingDriveGroup*> groups;  // stripe order, new and reused
    // Ids rather than pointers, because a reused group may be deleted while the pending lock is
    // free between the phases.
    std::vector<uint32_t> reusedIds;
    std::unique_ptr<PendingVirtualDisk> disk;
    uint32_t devicesPerStripe = 0;
};

PendingConfiguration::PendingConfiguration(CMOController& controller) : controller_(controller) {}

PendingConfiguration::~PendingConfiguration() = default;

// --- The pending lock --------------------------------------------------------------------

void PendingConfiguration::EnterPending() {
    // The holder and the count change only once the lock is held. The count lets the holding
    // thread enter again, each entry needing its own LeavePending.
    lock_.lock();
    holder_ = std::this_thread::get_id();
    ++entries_;
}

void PendingConfiguration::LeavePending() {
    // A call from a thread that is not inside returns without touching the lock. The holder is
    // tested first, so entries_ is read only by the thread that owns it.
    if (holder_.load() != std::this_thread::get_id() || entries_ == 0) {
        return;
    }
    // The holder is cleared on the outermost exit only, and before the unlock; clearing it
    // afterwards could wipe the id of the next thread to enter.
    if (--entries_ == 0) {
        holder_ = std::thread::id();
    }
    lock_.unlock();
}

// --- Lookups -----------------------------------------------------------------------------

bool PendingConfiguration::AllPendingValid() const {
    // True for an empty list, which lets the first disk be added; a caller that needs at least one
    // disk must test for that itself.
    return std::all_of(disks_.begin(), disks_.end(), [](const auto& d) { return d->IsValid(); });
}

PendingDriveGroup* PendingConfiguration::FindGroupById(uint32_t id) const {
    for (const auto& group : groups_) {
        if (group->GetId() == id) {
            return group.get();
        }
    }
    return nullptr;
}

// Skips invalidated groups, so that a new disk is not planned onto one. The caller must already
// hold the controller bracket and the pending lock, because devices are compared here.
PendingDriveGroup* PendingConfiguration::FindValidGroupOf(CMOPhyDevice* device) {
    for (const auto& group : groups_) {
        if (group->IsValid() && group->ContainsDevice(device)) {
            return group.get();
        }
    }
    return nullptr;
}

// Unlike FindValidGroupOf, this also answers an invalidated group. The pointer outlives the
// pending lock taken here, so the caller must keep its own controller bracket open while using it.
PendingDriveGroup* PendingConfiguration::FindPendingDriveGroup(CMOPhyDevice* device) {
    if (device == nullptr) {
        return nullptr;
    }
    // Comparing devices asks them for their addresses, which takes the controller's bracket:
    // take it before the pending lock.
    ControllerAccess access(&controller_);
    Hold hold(*this);
    for (const auto& group : groups_) {
        if (group->ContainsDevice(device)) {
            return group.get();
        }
    }
    return nullptr;
}

// The caller must hold the pending lock. Id 0 asks for all disks, which works because disk ids
// start at 1; with no disks that gives an empty list and no error, while an unknown id sets one.
std::vector<VirtualDiskRequest> PendingConfiguration::BuildVirtualDiskRequests(CMOStatus& status,
                                                                               uint32_t id) {
    std::vector<VirtualDiskRequest> requests;
    if (status.IsError()) {
        return requests;
    }
    for (const auto& disk : disks_) {
        if (id == 0 || disk->GetId() == id) {
            requests.push_back(DescribeDisk(*disk));
            if (id != 0) {
                return requests;
            }
        }
    }
    if (id != 0) {
        SetObjectError(status, kIdNotFoundText);
    }
    return requests;
}

std::vector<VirtualDiskRequest> PendingConfiguration::GetPendingVirtualDisks(CMOStatus& status,
                                                                             uint32_t id) {
    Hold hold(*this);
    return BuildVirtualDiskRequests(status, id);
}

bool PendingConfiguration::IsPendingConfigurationValid(CMOStatus& status) {
    if (status.IsError()) {
        return false;
    }
    Hold hold(*this);
    // Nothing pending answers false but leaves the status good, so the result has to be looked at
    // as well as the status.
    if (disks_.empty()) {
        return false;
    }
    if (!AllPendingValid()) {
        SetObjectError(status, kInvalidatedText);
        return false;
    }
    return true;
}

// --- Adding ------------------------------------------------------------------------------

bool PendingConfiguration::PlanDisk(const PhyDeviceList& devices, uint32_t level,
                                    uint32_t writePolicy, uint32_t stripeSizeBytes,
                                    CMOStatus& status, uint32_t stripes, uint32_t sizeBlocks,
                                    uint32_t rebuildRate, uint32_t readPolicy, Plan& plan) {
    // Keeps an error that a controller call has already set, and adds the given text only when the
    // status is still good.
    auto fail = [&](std::string_view text) {
        if (status.IsOk()) {
            SetObjectError(status, text);
        }
        return false;
    };
    if (!AllPendingValid()) {
        return fail(kInvalidatedText);
    }
    // Existing and pending disks count together, in 64 bits so that the sum cannot wrap. With a
    // limit of 8, 6 existing disks and 2 pending ones, another is refused because 8 <= 8.
    const uint64_t maxDisks = controller_.GetMaxVirtualDisks(status);
    const uint64_t disks = uint64_t{controller_.GetVirtualDiskCount(status)} + disks_.size();
    if (status.IsError()) {
        return false;
    }
    if (maxDisks <= disks) {
        return fail(kTooManyDisksText);
    }
    if (!controller_.ValidateRaidParameters(devices, level, status, stripes, sizeBlocks)) {
        return fail(kNotValidText);
    }
    // A single device has no cache, rebuild or stripe settings of its own.
    if (level != kRaidSingle) {
        if (!controller_.IsWritePolicySupported(writePolicy, status)) {
            return fail(kWritePolicyText);
        }
        // A read policy or rebuild rate of 0 passes unchecked and is stored as 0; the write policy
        // has no such exemption.
        if (readPolicy != 0 && !controller_.IsReadPolicySupported(readPolicy, status)) {
            return fail(kReadPolicyText);
        }
        if (rebuildRate != 0 && rebuildRate > kMaxRebuildRate) {
            return fail(kRebuildRateText);
        }
        if (!controller_.IsStripeSizeSupported(level, stripeSizeBytes, status)) {
            return fail(kStripeSizeText);
        }
    }

    plan.devicesPerStripe = DevicesPerStripe(SaturateToU32(devices.size()), stripes);
    // Cuts the device list into consecutive stripes: with 3 devices per stripe, 6 devices give 0-2
    // and 3-5. A width of 0 would never advance, so it skips the loop, and ReserveAndJoin then
    // rejects the plan for having no groups.
    for (size_t first = 0; plan.devicesPerStripe != 0 && first < devices.size();
         first += plan.devicesPerStripe) {
        const PhyDeviceList stripe(devices.begin() + first,
                                   devices.begin() + first + plan.devicesPerStripe);
        if (PendingDriveGroup* reused = FindValidGroupOf(stripe.front())) {
            plan.groups.push_back(reused);
            plan.reusedIds.push_back(reused->GetId());
            continue;
        }
        // The id is used up even if the plan fails later, so an abandoned group's number is not
        // handed to the next one. The constructor can report through the status, hence the second
        // test below.
        std::unique_ptr<PendingDriveGroup> group(new (std::nothrow) PendingDriveGroup(
            stripe, ++nextDriveGroupId_, &controller_, level, status));
        if (group == nullptr) {
            return fail(kNoGroupMemoryText);
        }
        if (status.IsError()) {
            return false;
        }
        plan.groups.push_back(group.get());
        plan.newGroups.push_back(std::move(group));
    }

    // Ids run from 1 without gaps, which DeletePendingVirtualDisk maintains by renumbering.
    const auto id = static_cast<uint32_t>(disks_.size() + 1);
    // Size 0 leaves the choice to the controller: ComputeCapacity fills in sizeBlocks, and the
    // disk is then built with that size.
    if (sizeBlocks == 0) {
        uint32_t minimum = 0;
        uint32_t granularity = 0;
        controller_.ComputeCapacity(devices, level, minimum, sizeBlocks, granularity, status,
                                    stripes);
        if (status.IsError()) {
            return false;
        }
    }
    plan.disk.reset(new (std::nothrow)
                        PendingVirtualDisk(plan.groups, id, stripeSizeBytes, level, rebuildRate,
                                           sizeBlocks, writePolicy, readPolicy, &controller_));
    return plan.disk != nullptr || fail(kNoDiskMemoryText);
}

// Runs under the controller bracket and the pending lock. The checks come before any booking, and
// the lists change only after every booking has succeeded.
bool PendingConfiguration::ReserveAndJoin(Plan& plan, CMOStatus& status) {
    // The pending lock was free for a moment: the groups this disk reuses must still be there.
    for (uint32_t id : plan.reusedIds) {
        const PendingDriveGroup* group = FindGroupById(id);
        if (group == nullptr || !group->IsValid()) {
            SetObjectError(status, kChangedMeanwhileText);
            return false;
        }
    }
    RaidCapability record;
    // The last two tests also protect the divisions below: no groups would divide by zero, and a
    // stripe with no data device would give a zero or wrapped divisor.
    if (!controller_.FindRaidCapability(plan.disk->GetRaidLevel(), &record, status) ||
        plan.groups.empty() || plan.devicesPerStripe <= record.redundantDevices) {
        if (status.IsOk()) {
            SetObjectError(status, kNotValidText);
        }
        return false;
    }
    // Each group holds an equal share of the size on its data devices, and as much again on
    // its redundant ones.
    const uint64_t perGroup = plan.disk->GetSize() / plan.groups.size();
    // With 2 groups of 4 devices, one of them redundant, and a size of 6000 blocks, each group
    // gets 3000, each device 1000, and 4000 are booked per group. Divisions round down.
    const uint64_t perDevice = perGroup / (plan.devicesPerStripe - record.redundantDevices);
    const uint64_t amount = perDevice * plan.devicesPerStripe;
    for (uint32_t id : plan.reusedIds) {
        // The lookup cannot answer null here: the ids were checked above and the lock has been
        // held since.
        if (FindGroupById(id)->GetFreeSpace() < amount) {
            SetObjectError(status, kNotEnoughSpaceText);
            return false;
        }
    }

    // New groups first, then the reused ones; a reused group that took its share gives it back
    // when a later one fails, so a failed addition changes nothing.
    std::vector<PendingDriveGroup*> order;
    for (const auto& group : plan.newGroups) {
        order.push_back(group.get());
    }
    for (uint32_t id : plan.reusedIds) {
        order.push_back(FindGroupById(id));
    }
    for (size_t i = 0; i < order.size(); ++i) {
        order[i]->RemoveSpace(amount, status);
        if (status.IsError()) {
            // A separate status, so that the caller still sees the error that stopped the booking.
            // Only groups before `i` are undone, since the failing one has not been counted yet.
            CMOStatus undo;
            for (size_t j = 0; j < i; ++j) {
                order[j]->AddSpace(amount, undo);
                order[j]->Release();
            }
            return false;
        }
        // One reference for each stripe the disk has in the group; DeletePendingVirtualDisk
        // releases them in the same way.
        order[i]->AddRef();
    }

    // The amount is per group, not for the whole disk, and is what a deletion later returns to
    // each group.
    plan.disk->SetReservedSpace(amount);
    // Moving the owning pointers leaves the groups where they are, so the pointers the disk holds
    // stay good.
    for (auto& group : plan.newGroups) {
        groups_.push_back(std::move(group));
    }
    disks_.push_back(std::move(plan.disk));
    return true;
}

VirtualDiskRequest PendingConfiguration::AddPendingVirtualDisk(
    const PhyDeviceList& devices, uint32_t level, uint32_t writePolicy, uint32_t stripeSizeBytes,
    CMOStatus& status, uint32_t stripes, uint32_t sizeBlocks, uint32_t rebuildRate,
    uint32_t readPolicy) {
    if (status.IsError()) {
        return {};
    }
    // Stays open across both phases, while the pending lock is released between them.
    ControllerAccess access(&controller_);
    Plan plan;
    {
        Hold shared(*this);
        if (!PlanDisk(devices, level, writePolicy, stripeSizeBytes, status, stripes, sizeBlocks,
                      rebuildRate, readPolicy, plan)) {
            return {};
        }
    }
    Hold exclusive(*this);
    // Read now, because ReserveAndJoin moves the disk out of the plan when it succeeds.
    const uint32_t id = plan.disk->GetId();
    if (!ReserveAndJoin(plan, status)) {
        return {};
    }
    std::vector<VirtualDiskRequest> answer = BuildVirtualDiskRequests(status, id);
    return answer.empty() ? VirtualDiskRequest() : std::move(answer.front());
}

// --- Removing and committing -------------------------------------------------------------

bool PendingConfiguration::DeletePendingVirtualDisk(uint32_t id, CMOStatus& status) {
    if (status.IsError()) {
        return false;
    }
    // Device questions read the groups FindPendingDriveGroup answered inside their bracket:
    // none may be open while a group is deleted.
    ControllerAccess access(&controller_);
    Hold exclusive(*this);
    const auto found = std::find_if(disks_.begin(), disks_.end(),
                                    [&](const auto& disk) { return disk->GetId() == id; });
    // An unknown id answers false without setting an error.
    if (found == disks_.end()) {
        return false;
    }
    // Taken out before the erase, which would otherwise destroy the disk while its groups and
    // reserved space are still needed.
    const std::unique_ptr<PendingVirtualDisk> removed = std::move(*found);
    disks_.erase(found);
    // Closes the gap in the numbering: after deleting 2 from 1, 2, 3, the old disk 3 becomes 2.
    // Ids a caller kept from before may now name another disk.
    for (size_t i = 0; i < disks_.size(); ++i) {
        disks_[i]->SetId(static_cast<uint32_t>(i + 1));
    }
    // The space goes back, so that the disk can be planned again in the same groups.
    CMOStatus giveBack;
    // The status is cleared on each turn so that an error from one group does not carry over to
    // the next.
    for (PendingDriveGroup* group : removed->GetDriveGroups()) {
        group->AddSpace(removed->GetReservedSpace(), giveBack);
        giveBack.Clear();
        group->Release();
    }
    // Only groups no remaining disk uses are destroyed; this must follow the releases above.
    std::erase_if(groups_, [](const auto& group) { return group->GetRefCount() == 0; });
    return true;
}

void PendingConfiguration::ClearPendingConfiguration(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    ControllerAccess access(&controller_);
    Hold exclusive(*this);
    // Disks go before the groups they point at.
    disks_.clear();
    groups_.clear();
}

ResultPairList PendingConfiguration::CommitPendingConfiguration(CMOStatus& status) {
    if (status.IsError()) {
        return {};
    }
    // The requests are copies, so they survive the clearing of the pending disks. The lock is
    // dropped before ClearPendingConfiguration, which opens the controller bracket first and must
    // not do so inside the pending lock.
    std::vector<VirtualDiskRequest> requests;
    {
        Hold shared(*this);
        if (!AllPendingValid()) {
            SetObjectError(status, kInvalidatedText);
            return {};
        }
        requests = BuildVirtualDiskRequests(status, 0);
    }
    if (status.IsError()) {
        return {};
    }
    // The pending lists are emptied before the controller starts, so a failed creation does not
    // bring them back; the disks would have to be added again.
    ClearPendingConfiguration(status);
    if (status.IsError()) {
        return {};
    }
    return controller_.CreateConfiguration(requests, status);
}

// --- Updates -----------------------------------------------------------------------------

bool PendingConfiguration::StillHolds(PendingDriveGroup& group, const DriveGroupList& driveGroups) {
    // A local status: a question that fails counts as "still holds", so a read error alone does
    // not invalidate a plan.
    CMOStatus status;
    const PhyDeviceList devices = group.GetDevices();
    if (group.IsOnExistingDriveGroup()) {
        for (CMODriveGroup* driveGroup : driveGroups) {
            const bool matches = driveGroup->MatchesDevices(devices, status);
            if (status.IsError()) {
                return true;
            }
            if (matches) {
                // The free space must match exactly, so space gained invalidates the plan just as
                // space lost does.
                const uint32_t free = driveGroup->GetFreeSpace(status);
                return status.IsError() || free == group.GetTotalSpace();
            }
        }
        // No listed drive group has these devices, and the pending group is left as it was.
        return true;
    }
    for (CMOPhyDevice* device : devices) {
        const uint32_t state = device->GetState(status);
        const uint32_t capacity = device->GetConfigurableCapacity(status);
        if (status.IsError()) {
            return true;
        }
        // A group on unused devices needs each of them still available and at least as large as
        // planned; a larger capacity is accepted.
        if (state != kDeviceAvailable || capacity < group.GetDeviceCapacity()) {
            return false;
        }
    }
    return true;
}

void PendingConfiguration::RevalidatePendingConfiguration(const DriveGroupList& driveGroups) {
    ControllerAccess access(&controller_);
    Hold hold(*this);
    for (const auto& group : groups_) {
        // Invalidation is one-way here: a group already marked is skipped, even if its devices
        // have since returned to their former state.
        if (!group->IsValid() || StillHolds(*group, driveGroups)) {
            continue;
        }
        group->Invalidate();
        // A group can serve several disks, and a disk with several stripes falls when any one of
        // its groups does.
        for (const auto& disk : disks_) {
            if (disk->HasDriveGroup(group.get())) {
                disk->Invalidate();
            }
        }
    }
}

uint32_t PendingConfiguration::GetFreeLogicalArrayCount(CMOStatus& status) {
    if (status.IsError()) {
        return 0;
    }
    // Each hot spare takes one array. A disk takes one, plus one per stripe when it has several,
    // and a single-device disk none. With 40 arrays, 2 spares, a three-stripe disk (4) and a
    // pending one-stripe disk (1), 33 are free.
    uint64_t inUse = controller_.GetHotSpareDevices(status).size();
    for (CMOLogDrive* disk : controller_.GetVirtualDisks(status)) {
        const uint32_t level = disk->GetRaidLevel(status);
        const bool multiStripe = disk->IsMultiStripe(status);
        const uint32_t stripes = disk->GetStripeCount(status);
        // Leaving the loop is enough: the pending list comes back empty on a failed status, and
        // the test at the end answers 0.
        if (status.IsError()) {
            break;
        }
        if (level != kRaidSingle) {
            inUse += 1 + (multiStripe ? stripes : 0);
        }
    }
    for (const VirtualDiskRequest& request : GetPendingVirtualDisks(status, 0)) {
        if (request.level != kRaidSingle) {
            inUse += 1 + (request.stripeCount > 1 ? request.stripeCount : 0);
        }
    }
    const uint64_t arrays = controller_.GetMaxRaid0PlusStripes(status);
    if (status.IsError()) {
        return 0;
    }
    // Use above the limit answers 0 instead of wrapping the unsigned difference.
    return arrays > inUse ? static_cast<uint32_t>(arrays - inUse) : 0;
}
