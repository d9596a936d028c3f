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
    // The group that holds the space of a pending virtual disk of `level` on `devices` (one
    // stripe): either exactly the members of an existing drive group, whose free space it starts
    // from, or available devices, which give it the smallest configurable capacity of them
    // each. Reports why when the devices are neither; the creator then discards the group.
    PendingDriveGroup(const PhyDeviceList& devices, uint32_t id, CMOController* controller,
                      uint32_t level, CMOStatus& status);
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

    // Pending virtual disks that use the group. Real virtual disks of an existing drive group
    // are counted apart (GetExistingUserCount), so the group leaves the pending configuration
    // when its last pending user does. A count of users, not of owners: the configuration owns
    // its groups, so no counted holder applies.
    void AddRef() { ++users_; }
    void Release() { users_ -= users_ != 0 ? 1 : 0; }
    uint32_t GetRefCount() const { return users_; }
    uint32_t GetExistingUserCount() const { return existingUsers_; }
    // Take space from the group or give it back, in blocks spread evenly over the devices. A
    // failure reports why and leaves the free space as it was; neither looks at an error the
    // status already holds.
    void RemoveSpace(uint64_t blocks, CMOStatus& status);
    void AddSpace(uint64_t blocks, CMOStatus& status);

  protected:
    uint32_t id_;
    CMOController* controller_;  // not owned
    PhyDeviceList devices_;      // in the caller's order; not owned
    uint32_t freeSpace_ = 0;
    uint32_t smallestCapacity_ = 0xFFFFFFFFu;
    uint32_t users_ = 0;          // pending virtual disks that use the group
    uint32_t existingUsers_ = 0;  // virtual disks of the existing drive group it stands on
    std::string name_;
    uint32_t onExistingDriveGroup_ = 0;
    uint32_t valid_ = 0;
    uint32_t startingFreeSpace_ = 0;
};
