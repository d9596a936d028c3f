/*
 * Keeps the parameters of a planned virtual disk and derives its device layout from its drive
 * groups on each call, so nothing about the layout is stored twice. Two groups of three devices
 * answer six devices, three per stripe and two stripes.
 */
#include "model/PendingVirtualDisk.h"

#include <algorithm>

#include "model/PendingDriveGroup.h"

PendingVirtualDisk::PendingVirtualDisk(std::vector<PendingDriveGroup*> driveGroups, uint32_t id,
                                       uint32_t stripeSizeBytes, uint32_t level,
                                       uint32_t rebuildRate, uint32_t sizeBlocks,
                                       uint32_t writePolicy, uint32_t readPolicy,
                                       CMOController* owner)
    : owner_(owner),
      driveGroups_(std::move(driveGroups)),
      id_(id),
      level_(level),
      rebuildRate_(rebuildRate),
      sizeBlocks_(sizeBlocks),
      stripeSizeBytes_(stripeSizeBytes),
      writePolicy_(writePolicy),
      readPolicy_(readPolicy) {}

// Compares pointers, so an equal group in another object does not count.
bool PendingVirtualDisk::HasDriveGroup(const PendingDriveGroup* group) const {
    return std::find(driveGroups_.begin(), driveGroups_.end(), group) != driveGroups_.end();
}

PhyDeviceList PendingVirtualDisk::GetDevices() const {
    PhyDeviceList devices;
    for (const PendingDriveGroup* group : driveGroups_) {
        const PhyDeviceList members = group->GetDevices();
        devices.insert(devices.end(), members.begin(), members.end());
    }
    return devices;
}

uint32_t PendingVirtualDisk::GetDevicesPerStripe() const {
    return driveGroups_.empty() ? 0 : driveGroups_.front()->GetDeviceCount();
}

// A single group answers 0 rather than 1, and so does an empty list; callers must not read 0 as
// "no groups".
uint32_t PendingVirtualDisk::GetStripeCount() const {
    return driveGroups_.size() == 1 ? 0 : SaturateToU32(driveGroups_.size());
}
