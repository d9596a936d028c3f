// PendingVirtualDisk: one virtual disk of the client's pending configuration, which the
// controller does not know yet. It lies on pending drive groups, one per stripe, that hold its
// space; the pending configuration owns both and guards them with its lock, so the accessors
// here read plain fields.
#pragma once

#include <cstdint>
#include <vector>

#include "model/StorageTypes.h"

class PendingVirtualDisk {
  public:
    // A valid disk on `driveGroups` (stripe order, not owned) with position `id` in the pending
    // list; `owner` is the controller whose pending configuration holds it.
    PendingVirtualDisk(std::vector<PendingDriveGroup*> driveGroups, uint32_t id,
                       uint32_t stripeSizeBytes, uint32_t level, uint32_t rebuildRate,
                       uint32_t sizeBlocks, uint32_t writePolicy, uint32_t readPolicy,
                       CMOController* owner);

    CMOController* GetOwner() const { return owner_; }
    std::vector<PendingDriveGroup*> GetDriveGroups() const { return driveGroups_; }
    uint32_t GetId() const { return id_; }
    // Ids are positions: deleting an earlier disk renumbers the later ones.
    void SetId(uint32_t id) { id_ = id; }
    uint32_t GetRaidLevel() const { return level_; }
    uint32_t GetRebuildRate() const { return rebuildRate_; }  // 0: the controller's default
    uint32_t GetSize() const { return sizeBlocks_; }
    uint32_t GetStripeSize() const { return stripeSizeBytes_; }
    uint32_t GetWritePolicy() const { return writePolicy_; }
    uint32_t GetReadPolicy() const { return readPolicy_; }  // 0: not specified
    bool IsValid() const { return valid_; }
    // After an update took away space or devices one of its groups relied on.
    void Invalidate() { valid_ = false; }
    bool HasDriveGroup(const PendingDriveGroup* group) const;

    // The members, group after group.
    PhyDeviceList GetDevices() const;
    // The device count of its first group; 0 without groups.
    uint32_t GetDevicesPerStripe() const;
    // The number of its groups, 0 for a single one.
    uint32_t GetStripeCount() const;

    // Blocks the disk took from each of its groups, which they get back when it is deleted.
    uint64_t GetReservedSpace() const { return reservedSpace_; }
    void SetReservedSpace(uint64_t blocks) { reservedSpace_ = blocks; }

  private:
    CMOController* owner_;                         // not owned
    std::vector<PendingDriveGroup*> driveGroups_;  // not owned
    uint32_t id_;
    uint32_t level_;
    uint32_t rebuildRate_;
    uint32_t sizeBlocks_;
    uint32_t stripeSizeBytes_;
    uint32_t writePolicy_;
    uint32_t readPolicy_;
    bool valid_ = true;
    uint64_t reservedSpace_ = 0;
};
