/*
 * Keeps a drive group in step with the controller's hardware. Build reads the group from the
 * hardware object and links each member device back to the group; BuildVirtualDiskList runs later,
 * once the disk objects exist. Refresh then compares the stored members and disks with the
 * hardware and relinks, invalidates or recomputes free space. Members are linked in AddMembers and
 * unlinked in DropMembers, so the member list and the devices' back pointers change together.
 */
#include "agent/AgentDriveGroup.h"

#include <string_view>
#include <vector>

#include "agent/AgentChildHost.h"
#include "agent/AgentPhyDevice.h"
#include "agent/ChildMarks.h"
#include "framework/MOStatus.h"
#include "hardware/ControllerHardware.h"
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"

namespace {

constexpr std::string_view kNotFoundText = "Drive Group specified not found";
constexpr std::string_view kNoMaxDevicesText =
    "Unable to determine the maximum number of physical devices for this drive group";
constexpr std::string_view kBuildMissingDeviceText =
    "A physical device object doesn't exist for a physical device which is part of this drive "
    "group";
constexpr std::string_view kRefreshMissingDeviceText =
    "Physical device object for a physical device which is part of this drive group was not "
    "found";
constexpr std::string_view kDeviceInUseText =
    "Physical device specified can not be used in the drive group since it is either a hotspare "
    "or part of another drive group";
constexpr std::string_view kMissingDiskText = "Expected logical drive object does not exist";

// The largest 32-bit value, so the first member's capacity replaces it in std::min.
constexpr uint32_t kNoCapacityYet = 0xFFFFFFFFu;

// Links or unlinks a member; the agent's setter also marks the device changed.
void LinkDevice(CMOPhyDevice* device, CMODriveGroup* group) {
    // A null device would land in the else branch and be dereferenced, so callers pass only
    // devices they have already checked or listed.
    if (auto* agentDevice = dynamic_cast<CMOAgentPhyDevice*>(device)) {
        agentDevice->SetDriveGroup(group);
    } else {
        device->SetDriveGroup(group);
    }
}

std::vector<DeviceAddress> ModelAddresses(const hw::DeviceAddressList& addresses) {
    std::vector<DeviceAddress> converted;
    converted.reserve(addresses.size());
    for (const hw::DeviceAddress& address : addresses) {
        converted.push_back(DeviceAddress{address.channel, address.target, address.lun});
    }
    return converted;
}

}  // namespace

CMOAgentDriveGroup::CMOAgentDriveGroup(uint32_t groupNumber, const std::string& name,
                                       CMOObject* owner, CAgentChildHost* controller,
                                       CControllerHardware* hardware, CMOStatus& status)
    : CMODriveGroup(owner, controller->AsController()) {
    Build(groupNumber, name, hardware, status);
}

CMOAgentDriveGroup::~CMOAgentDriveGroup() {
    virtualDisks_.clear();
    // DropMembers returns at once on a status that holds an error, so a fresh one makes sure the
    // unlinking runs. After Retire the member list is already empty and this does nothing.
    CMOStatus scratch;
    DropMembers(scratch);
}

CMOObject* CMOAgentDriveGroup::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMODriveGroup::CastTo(typeId);
}

void CMOAgentDriveGroup::Build(uint32_t groupNumber, const std::string& name,
                               CControllerHardware* hardware, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    refreshTime_ = CMODateTime::Now();
    name_ = name;
    hardware_ = hardware;
    number_ = groupNumber;
    virtualDisks_.clear();
    // The number must be stored before this point, because the hardware queries from here on use
    // it.
    if (!hardware_->DriveGroupExists(number_)) {
        SetObjectError(status, kNotFoundText);
        return;
    }
    // On a rebuild the group may still hold members. Their links go first, so that AddMembers asks
    // about availability without this group's own old links in place.
    DropMembers(status);
    if (status.IsError()) {
        return;
    }
    const auto arrays = hardware_->GetDriveGroupArrays(number_);
    uint8_t raidType = 0;
    // The first array's RAID type stands for the whole group. The empty test comes first because
    // front() on an empty list is undefined.
    if (arrays.empty() || !hardware_->GetArrayRaidType(arrays.front(), raidType)) {
        SetObjectError(status, kNoMaxDevicesText);
        return;
    }
    maxDevices_ = hardware_->GetMaxDrivesForLevel(raidType);
    const hw::DeviceAddressList addresses = hardware_->GetDriveGroupMembers(number_);
    // A group limited to one device counts that device's full capacity; other groups count the
    // configurable capacity.
    AddMembers(addresses, true, maxDevices_ == 1, kBuildMissingDeviceText, status);
    if (status.IsError()) {
        return;
    }
    freeSpace_ = ComputeFreeSpace();
    // Set only after every step succeeded. Refresh and TakeBuiltMark both clear the mark, so
    // whichever runs first consumes it.
    built_ = true;
}

// Appends to the member list without clearing it, so callers run DropMembers first or start empty.
// An error part way leaves the earlier members listed and linked.
void CMOAgentDriveGroup::AddMembers(const hw::DeviceAddressList& addresses, bool checkAvailable,
                                    bool fullCapacity, std::string_view missingText,
                                    CMOStatus& status) {
    // A group without members offers no space, rather than the "none yet" marker.
    deviceCapacity_ = addresses.empty() ? 0 : kNoCapacityYet;
    for (const hw::DeviceAddress& address : addresses) {
        CMOPhyDevice* device =
            controller_->FindPhysicalDevice(address.channel, address.target, address.lun, status);
        if (status.IsError()) {
            return;
        }
        if (device == nullptr) {
            SetObjectError(status, missingText);
            return;
        }
        if (checkAvailable) {
            const bool available = device->IsAvailable(status);
            if (status.IsError()) {
                return;
            }
            if (!available) {
                SetObjectError(status, kDeviceInUseText);
                return;
            }
        }
        const uint32_t capacity = fullCapacity ? device->GetCapacityBlocks(status)
                                               : device->GetConfigurableCapacity(status);
        if (status.IsError()) {
            return;
        }
        // The smallest member limits the group: capacities of 500, 300 and 400 leave 300.
        deviceCapacity_ = std::min(deviceCapacity_, capacity);
        memberDevices_.push_back(device);
        LinkDevice(device, this);
    }
}

void CMOAgentDriveGroup::DropMembers(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    PhyDeviceList former;
    // The swap empties the member list before any device is unlinked, so the group no longer lists
    // a device whose link is being cleared.
    former.swap(memberDevices_);
    for (CMOPhyDevice* device : former) {
        LinkDevice(device, nullptr);
    }
}

uint32_t CMOAgentDriveGroup::ComputeFreeSpace() const {
    // Widened before multiplying, since the product can exceed 32 bits. With a device capacity of
    // 1000, three members and 2400 allocated, 600 is free; with 3500 allocated the subtraction
    // would wrap, so the answer is 0.
    const uint64_t total = uint64_t{deviceCapacity_} * memberDevices_.size();
    const uint64_t allocated = hardware_->GetDriveGroupCapacity(number_);
    return SaturateToU32(total > allocated ? total - allocated : 0);
}

void CMOAgentDriveGroup::BuildVirtualDiskList(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    virtualDisks_.clear();
    // The list keeps the hardware's array order. A lookup that fails leaves the disks found so far
    // in the list.
    for (uint32_t number : hardware_->GetDriveGroupArrays(number_)) {
        CMOLogDrive* disk = controller_->FindVirtualDisk(number, status);
        if (status.IsError()) {
            return;
        }
        if (disk == nullptr) {
            SetObjectError(status, kMissingDiskText);
            return;
        }
        virtualDisks_.push_back(disk);
    }
}

bool CMOAgentDriveGroup::ForgetVirtualDisk(CMOLogDrive* virtualDisk) {
    return std::erase(virtualDisks_, virtualDisk) > 0;
}

void CMOAgentDriveGroup::Retire() {
    virtualDisks_.clear();
    Invalidate();
}

// Uses its own status so that the members are unlinked whatever the caller's status holds. The
// virtual disk list is left as it is; Retire empties it beforehand.
void CMOAgentDriveGroup::Invalidate() {
    if (IsValid()) {
        SetValid(false);
    }
    CMOStatus scratch;
    DropMembers(scratch);
}

uint32_t CMOAgentDriveGroup::Refresh(CMOStatus& status) {
    if (status.IsError()) {
        return 0;
    }
    refreshTime_ = CMODateTime::Now();
    // The mark is copied and then cleared, so the first refresh after a build reports a change
    // even if the hardware data is the same.
    const bool first = built_;
    built_ = false;
    const hw::DeviceAddressList addresses = hardware_->GetDriveGroupMembers(number_);
    const std::vector<uint32_t> numbers = hardware_->GetDriveGroupArrays(number_);
    // A group with no devices or no arrays has ceased to exist, which counts as a change to
    // publish and not as an error.
    if (addresses.empty() || numbers.empty()) {
        Invalidate();
        return 1;
    }
    changed_ = false;
    const bool sameMembers = MatchesDeviceAddresses(ModelAddresses(addresses), status);
    if (status.IsError()) {
        return 0;
    }
    if (!sameMembers) {
        changed_ = true;
        DropMembers(status);
        // Availability is not asked here, unlike in Build; the hardware's member list is taken as
        // given.
        AddMembers(addresses, false, addresses.size() == 1, kRefreshMissingDeviceText, status);
        if (status.IsError()) {
            return 0;
        }
    }
    // A separate status keeps a comparison error from the caller: it is treated as a mismatch and
    // invalidates the group.
    CMOStatus comparison;
    if (!MatchesVirtualDiskNumbers(numbers, comparison) || comparison.IsError()) {
        // Other disks on the same devices: the controller makes the group anew.
        Invalidate();
        return 1;
    }
    // The store stands first because || stops at the first true operand; behind changed_ it would
    // be skipped and freeSpace_ would stay old.
    changed_ = StoreIfChanged(freeSpace_, ComputeFreeSpace()) || changed_ || first;
    return changed_ ? 1 : 0;
}

uint32_t CMOAgentDriveGroup::TakeBuiltMark() {
    return TakeMark(built_);
}
