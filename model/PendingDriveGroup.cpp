/*
 * Holds the identity, member lookup and per-device free space of a pending drive group.
 */
#include "model/PendingDriveGroup.h"

#include "model/PhyDevice.h"

PendingDriveGroup::PendingDriveGroup(uint32_t id, CMOController* controller)
    : id_(id), controller_(controller), name_("PendingDriveGroup" + std::to_string(id)) {}

PendingDriveGroup::~PendingDriveGroup() = default;

uint32_t PendingDriveGroup::GetFreeSpacePerDevice() const {
    return devices_.empty() ? 0 : SaturateToU32(freeSpace_ / devices_.size());
}

// Compares by address through the device's operator==, so a device whose address cannot be read
// matches no member.
bool PendingDriveGroup::ContainsDevice(CMOPhyDevice* device) const {
    for (CMOPhyDevice* member : devices_) {
        if (*member == *device) {
            return true;
        }
    }
    return false;
}
