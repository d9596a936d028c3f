// PendingDriveGroup: a drive group of the client's pending configuration, which holds the
// space of virtual disks that the controller does not know yet. The device questions of the
// model consult it before real drive groups, so the capacity rules size the next pending
// virtual disk against what the earlier ones left. Its getters read plain fields; the pending
// configuration that builds and changes it guards it with its own lock.
#pragma once

#include <cstdint>
#include <string>

#include "model/StorageTypes.h"

class PendingDriveGroup {
  public:
    // An empty group with that id ("PendingDriveGroup" followed by the id) on `controller`.
    PendingDriveGroup(uint32_t id, CMOController* controller);
    virtual ~PendingDriveGroup();

    uint32_t GetId() const { return id_; }
    CMOController* GetController() const { return controller_; }
    PhyDeviceList GetDevices() const { return devices_; }
    uint32_t GetDeviceCount() const { return SaturateToU32(devices_.size()); }
    uint32_t GetFreeSpace() const { return freeSpace_; }  // blocks, all devices together
    // Free space over the device count, truncated; 0 for a group without devices.
    uint32_t GetFreeSpacePerDevice() const;
    uint32_t GetDeviceCapacity() const { return smallestCapacity_; }
    uint32_t GetTotalSpace() const { return startingFreeSpace_; }
    std::string GetName() const { return name_; }
    bool IsOnExistingDriveGroup() const { return onExistingDriveGroup_ != 0; }
    bool IsValid() const { return valid_ != 0; }
    void Invalidate() { valid_ = 0; }
    // Whether a member has the address of `device`.
    bool ContainsDevice(CMOPhyDevice* device) const;

  protected:
    uint32_t id_;
    CMOController* controller_;  // not owned
    PhyDeviceList devices_;      // in the caller's order; not owned
    uint32_t freeSpace_ = 0;
    uint32_t smallestCapacity_ = 0xFFFFFFFFu;
    uint32_t users_ = 0;  // pending virtual disks that use the group
    std::string name_;
    uint32_t onExistingDriveGroup_ = 0;
    uint32_t valid_ = 0;
    uint32_t startingFreeSpace_ = 0;
};
