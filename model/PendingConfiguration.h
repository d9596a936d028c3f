// PendingConfiguration: the virtual disks the Add Virtual Disk wizard has planned on a
// controller and not yet sent, with the pending drive groups that reserve their space. While a
// pending virtual disk exists, the device questions of the model (through the controller's
// FindPendingDriveGroup) see its devices as members of a drive group with that much less free
// space, so the capacity rules size the next disk correctly. Committing sends the whole plan as
// one create-configuration command; an agent update that takes away what a pending group relies
// on invalidates the group and its disks.
//
// The client controller layer owns one and answers its pending operations with it. Every
// operation answers its empty value (empty request, empty list, false, 0) when the status
// already holds an error; failures attach a managed-object error (category 4), and errors of
// the controller's own rules stay in the status as they were.
//
// Threads: the GUI thread plans and commits; the thread that applies agent updates
// revalidates. One recursive pending lock guards both lists. Lock order: the controller lock
// (access bracket) before the pending lock; operations that ask devices take the bracket first,
// and no device is asked while only the pending lock is held. A group that FindPendingDriveGroup
// answered stays alive as long as the caller's bracket is open: deleting and clearing take the
// bracket too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model/PendingDriveGroup.h"
#include "model/PendingVirtualDisk.h"
#include "model/StorageTypes.h"

class PendingConfiguration {
  public:
    // The pending configuration of `controller`, which outlives it.
    explicit PendingConfiguration(CMOController& controller);
    ~PendingConfiguration();

    PendingConfiguration(const PendingConfiguration&) = delete;
    PendingConfiguration& operator=(const PendingConfiguration&) = delete;

    // Plans one virtual disk of `level` on `devices` in `stripes` stripes (below 2: one) of
    // `sizeBlocks` (0: the largest the devices allow), reusing the pending group of a stripe
    // whose first device already lies in one and making new groups for the others; reserves
    // its space in each group and answers its description. A failure answers the empty request
    // and leaves the pending configuration as it was (only the next group id may have moved).
    VirtualDiskRequest AddPendingVirtualDisk(const PhyDeviceList& devices, uint32_t level,
                                             uint32_t writePolicy, uint32_t stripeSizeBytes,
                                             CMOStatus& status, uint32_t stripes,
                                             uint32_t sizeBlocks, uint32_t rebuildRate,
                                             uint32_t readPolicy);
    // Id 0: every pending virtual disk in id order; any other id: that one, or "Pending virtual
    // disk for ID specified was not found".
    std::vector<VirtualDiskRequest> GetPendingVirtualDisks(CMOStatus& status, uint32_t id);
    // Removes the disk with that id and renumbers the later ones; each of its groups gets its
    // space back, and a group no pending disk uses any longer leaves the configuration. False,
    // without an error, for an id that does not exist.
    bool DeletePendingVirtualDisk(uint32_t id, CMOStatus& status);
    // Removes every pending disk and group; group ids are never reused.
    void ClearPendingConfiguration(CMOStatus& status);
    // Sends every pending disk to the controller's CreateConfiguration, after clearing the
    // pending configuration (whatever the command's outcome), and answers its result pairs.
    // Refuses while a pending disk is invalid.
    ResultPairList CommitPendingConfiguration(CMOStatus& status);
    // False without an error when nothing is pending; false with "One or more pending virtual
    // disks are no longer valid due to a recent update" when a pending disk is invalid.
    bool IsPendingConfigurationValid(CMOStatus& status);
    // The first pending group (valid or not) that holds the device; none for no device. The
    // group stays owned by the pending configuration.
    PendingDriveGroup* FindPendingDriveGroup(CMOPhyDevice* device);
    // The logical arrays still free: the controller's RAID-0-plus stripe limit less one array
    // per hot spare and per virtual disk (real or pending, single devices apart) and one per
    // stripe of a disk with several. Never below 0; 0 on any error.
    uint32_t GetFreeLogicalArrayCount(CMOStatus& status);
    // After an agent update, with the controller lock held: a group on an existing drive group
    // (found among `driveGroups` by its members) whose free space changed, and a group on free
    // devices one of which is no longer available or offers less capacity, become invalid
    // together with every pending disk on them. Errors met while checking leave a group as it
    // is and are not reported.
    void RevalidatePendingConfiguration(const DriveGroupList& driveGroups);

    // Shared entry into the pending lists: entries of one thread nest, the first takes the
    // pending lock and the last leave releases it; a leave without an entry does nothing.
    void EnterPending();
    void LeavePending();

  private:
    class Hold;
    struct Plan;

    bool AllPendingValid() const;
    std::vector<VirtualDiskRequest> BuildVirtualDiskRequests(CMOStatus& status, uint32_t id);
    PendingDriveGroup* FindGroupById(uint32_t id) const;
    // The first valid pending group that holds the device.
    PendingDriveGroup* FindValidGroupOf(CMOPhyDevice* device);
    // The first phase of an addition, inside a shared entry: judges the request, makes the
    // groups it needs and the disk; false (with the reason in the status) when it fails.
    bool PlanDisk(const PhyDeviceList& devices, uint32_t level, uint32_t writePolicy,
                  uint32_t stripeSizeBytes, CMOStatus& status, uint32_t stripes,
                  uint32_t sizeBlocks, uint32_t rebuildRate, uint32_t readPolicy, Plan& plan);
    // The second phase, with the pending lock held: reserves the disk's space in its groups
    // and joins the plan to the lists.
    bool ReserveAndJoin(Plan& plan, CMOStatus& status);
    // Whether the devices and space a group relies on are still there; true when a question
    // about them fails.
    bool StillHolds(PendingDriveGroup& group, const DriveGroupList& driveGroups);

    CMOController& controller_;
    uint32_t nextDriveGroupId_ = 0;  // ids are never reused

    std::recursive_mutex lock_;  // the pending lock
    std::atomic<std::thread::id> holder_{};
    uint32_t entries_ = 0;  // the holder's open entries; touched only by the holder

    std::vector<std::unique_ptr<PendingVirtualDisk>> disks_;  // in id order 1..n
    std::vector<std::unique_ptr<PendingDriveGroup>> groups_;  // in order of creation
};
