/*
 * Answers questions about one drive group: its space figures, its members, and whether a given
 * list describes the same members or virtual disks. Apart from the controller accessors, the
 * public reads go through Guarded, which hands a failure value and a small lambda to
 * ReadChildObject. Space questions build a DriveGroupSpace from the current fields, and device
 * questions end in HasMember. Address and number questions first ask the controller for the
 * object. Some guarded reads call others, so the controller's bracket has to allow nested entry.
 */
#include "model/DriveGroup.h"

#include <algorithm>

#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"

// Widening one factor first makes the product 64-bit. With 3,000,000,000 blocks and 2 members it
// is 6,000,000,000, which saturates to 4,294,967,295; a 32-bit product would wrap to
// 1,705,032,704.
uint32_t DriveGroupSpace::Total() const {
    return SaturateToU32(uint64_t{deviceCapacity} * memberCount);
}

// Subtracts from the exact 64-bit total, not from the saturated Total(). With 3,000,000,000 blocks
// x 2 members and 2,000,000,000 free this gives 4,000,000,000 used, where the saturated total
// would give 2,294,967,295. Comparing first keeps the unsigned subtraction from wrapping.
uint32_t DriveGroupSpace::Used() const {
    const uint64_t total = uint64_t{deviceCapacity} * memberCount;
    return total > freeSpace ? SaturateToU32(total - freeSpace) : 0;
}

// The zero test guards the division. 1000 free blocks over 3 members give 333, and the block left
// over is not reported.
uint32_t DriveGroupSpace::FreePerDevice() const {
    return memberCount == 0 ? 0 : freeSpace / memberCount;
}

CMODriveGroup::CMODriveGroup(CMOObject* owner, CMOController* controller)
    : parentController_(controller), controller_(controller) {
    SetOwner(owner);
}

CMODriveGroup::~CMODriveGroup() = default;

CMOObject* CMODriveGroup::CastTo(uint32_t typeId) {
    return typeId == MOTypeId::kObject || typeId == kTypeId ? this : nullptr;
}

// T is deduced from the failure value, so passing 0u makes the result a uint32_t. The template
// body is in this source file, so other source files cannot instantiate it.
template <class T, class Read>
T CMODriveGroup::Guarded(CMOStatus& status, T failure, Read&& read) {
    return ReadChildObject(*this, controller_, status, std::move(failure),
                           std::forward<Read>(read));
}

// The member count is taken from the list on each call, so it cannot drift from memberDevices_.
// Call this inside a guarded read, as the getters here do, so that the three values belong
// together.
DriveGroupSpace CMODriveGroup::Space() const {
    return {deviceCapacity_, SaturateToU32(memberDevices_.size()), freeSpace_};
}

// Compares with the devices' own equality, not by pointer, so another object for the same device
// also counts. A null argument is no member; the list itself must hold no null, as its entries are
// dereferenced.
bool CMODriveGroup::HasMember(CMOPhyDevice* device) {
    return device != nullptr &&
           std::any_of(memberDevices_.begin(), memberDevices_.end(),
                       [&](CMOPhyDevice* member) { return *member == *device; });
}

std::string CMODriveGroup::GetName(CMOStatus& status) {
    return Guarded(status, std::string(kUnknownText), [&] { return name_; });
}
uint32_t CMODriveGroup::GetNumber(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return number_; });
}
uint32_t CMODriveGroup::GetDeviceCount(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return SaturateToU32(memberDevices_.size()); });
}
PhyDeviceList CMODriveGroup::GetMemberDevices(CMOStatus& status) {
    return Guarded(status, PhyDeviceList(), [&] { return memberDevices_; });
}
LogDriveList CMODriveGroup::GetVirtualDisks(CMOStatus& status) {
    return Guarded(status, LogDriveList(), [&] { return virtualDisks_; });
}
uint32_t CMODriveGroup::GetFreeSpacePerDevice(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return Space().FreePerDevice(); });
}
uint32_t CMODriveGroup::GetUsedSpace(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return Space().Used(); });
}
uint32_t CMODriveGroup::GetFreeSpace(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return freeSpace_; });
}
uint32_t CMODriveGroup::GetDeviceCapacity(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return deviceCapacity_; });
}
uint32_t CMODriveGroup::GetTotalSpace(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return Space().Total(); });
}
uint32_t CMODriveGroup::GetMaxDevices(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return maxDevices_; });
}
CMOController* CMODriveGroup::GetParentController(CMOStatus&) {
    return parentController_;
}
CMOController* CMODriveGroup::GetController(CMOStatus&) {
    return controller_;
}

bool CMODriveGroup::ContainsDevice(CMOPhyDevice* device, CMOStatus& status) {
    return Guarded(status, false, [&] { return HasMember(device); });
}

bool CMODriveGroup::ContainsDeviceAt(uint8_t channel, uint8_t targetId, uint8_t lun,
                                     CMOStatus& status) {
    return Guarded(status, false, [&] {
        CMOPhyDevice* device = controller_ != nullptr
                                   ? controller_->FindPhysicalDevice(channel, targetId, lun, status)
                                   : nullptr;
        return device != nullptr && HasMember(device);
    });
}

// The size test rejects a list of 2 against 3 members before any device is compared. Two empty
// lists match, and a null entry fails through HasMember.
bool CMODriveGroup::MatchesDevices(const PhyDeviceList& devices, CMOStatus& status) {
    return Guarded(status, false, [&] {
        if (devices.size() != memberDevices_.size()) {
            return false;
        }
        return std::all_of(devices.begin(), devices.end(),
                           [&](CMOPhyDevice* device) { return HasMember(device); });
    });
}

// Without a controller no address can be resolved, so the answer is false even for an empty list
// and an empty group. The loop stops at the first address that has no device or belongs to a
// non-member.
bool CMODriveGroup::MatchesDeviceAddresses(const std::vector<DeviceAddress>& addresses,
                                           CMOStatus& status) {
    return Guarded(status, false, [&] {
        if (addresses.size() != memberDevices_.size() || controller_ == nullptr) {
            return false;
        }
        for (const DeviceAddress& address : addresses) {
            CMOPhyDevice* device = controller_->FindPhysicalDevice(
                address.channel, address.targetId, address.lun, status);
            if (device == nullptr || !HasMember(device)) {
                return false;
            }
        }
        return true;
    });
}

bool CMODriveGroup::MatchesVirtualDisks(const LogDriveList& virtualDisks, CMOStatus& status) {
    return Guarded(status, false, [&] {
        if (virtualDisks.size() != virtualDisks_.size()) {
            return false;
        }
        // A number that cannot be read counts as absent; such errors are not the caller's.
        std::vector<uint32_t> numbers;
        // Disks are compared by number, so different objects for the same disk match. A fresh
        // status for each disk keeps one failed read from making the next GetNumber fail at once.
        // If the group holds disks 0 and 1 and disk 1 cannot be read, numbers is {0} and the list
        // 0, 1 does not match.
        for (CMOLogDrive* disk : virtualDisks_) {
            CMOStatus own;
            const uint32_t number = disk->GetNumber(own);
            if (own.IsOk()) {
                numbers.push_back(number);
            }
        }
        for (CMOLogDrive* disk : virtualDisks) {
            CMOStatus own;
            const uint32_t number = disk != nullptr ? disk->GetNumber(own) : 0;
            // The null test has to stand beside the number search: a null entry gets number 0,
            // which could be the number of a real disk in the group.
            if (disk == nullptr || own.IsError() ||
                std::find(numbers.begin(), numbers.end(), number) == numbers.end()) {
                return false;
            }
        }
        return true;
    });
}

bool CMODriveGroup::MatchesVirtualDiskNumbers(const std::vector<uint32_t>& numbers,
                                              CMOStatus& status) {
    return Guarded(status, false, [&] {
        if (controller_ == nullptr) {
            return false;
        }
        LogDriveList disks;
        // Resolves every number before comparing; the length check is left to MatchesVirtualDisks.
        // Stopping on an error matters because that nested call would answer false at once with a
        // failed status.
        for (uint32_t number : numbers) {
            CMOLogDrive* disk = controller_->FindVirtualDisk(number, status);
            if (disk == nullptr || status.IsError()) {
                return false;
            }
            disks.push_back(disk);
        }
        return MatchesVirtualDisks(disks, status);
    });
}
