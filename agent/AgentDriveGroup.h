// CMOAgentDriveGroup: the agent's drive group, a set of the controller's physical devices that
// share one space layout, named "DevGrp_" and the hardware's group id. It reads its members,
// space and largest size from the controller's hardware object, links its member devices to
// itself, lists the virtual disks built on it, and finds out through Refresh whether it is still
// the same group. The agent makes only its socket server subclass.
//
// Every operation does nothing when the status already holds an error; errors are category 4.
// Every operation runs with the controller's lock held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/DriveGroup.h"

class CAgentChildHost;
class CControllerHardware;
namespace hw {
struct DeviceAddress;
}

class CMOAgentDriveGroup : public CMODriveGroup {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kAgentDriveGroup;

    // The group `groupNumber` of `hardware`, built (Build) unless the status already holds an
    // error. A failed build leaves the group partly filled and the error in the status.
    CMOAgentDriveGroup(uint32_t groupNumber, const std::string& name, CMOObject* owner,
                       CAgentChildHost* controller, CControllerHardware* hardware,
                       CMOStatus& status);
    // Unlinks every member device from the group.
    ~CMOAgentDriveGroup() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // Fills the group from the hardware: largest member count, members (each must be a free
    // device, and is linked to the group), device capacity and free space. Also the revival of
    // a group that had turned invalid.
    void Build(uint32_t groupNumber, const std::string& name, CControllerHardware* hardware,
               CMOStatus& status);
    // Fills the virtual disk list from the controller's virtual disk objects; run after they
    // exist.
    void BuildVirtualDiskList(CMOStatus& status);
    // 1 when the group changed and must be published again, also when it turned invalid (its
    // devices or disks went, or its disks changed: the controller then makes the group anew);
    // 0 when nothing changed, or when a member device object cannot be found (with the error).
    uint32_t Refresh(CMOStatus& status);
    // The built mark (set by a build) and clears it.
    uint32_t TakeBuiltMark();

    // The group leaves its controller: its members are unlinked, its disk list emptied, and it
    // turns invalid. The controller calls it, under its lock, before it gives up its count, so
    // that the destructor (which may run later on another thread) finds nothing left to undo.
    void Retire();

    // Drops `virtualDisk` from the list, which is going away; answers whether it was there.
    bool ForgetVirtualDisk(CMOLogDrive* virtualDisk);

  private:
    // Empties the member list, unlinking each member; stops at the first error.
    void DropMembers(CMOStatus& status);
    // Finds, checks (free for a group, with `checkAvailable`) and links the members at
    // `addresses`; the device capacity is the smallest member's full capacity (`fullCapacity`)
    // or configurable capacity.
    void AddMembers(const std::vector<hw::DeviceAddress>& addresses, bool checkAvailable,
                    bool fullCapacity, std::string_view missingText, CMOStatus& status);
    // Device capacity x members - the capacity the group has given out, in 64 bits, never
    // below 0.
    uint32_t ComputeFreeSpace() const;
    // Turns the group invalid and unlinks its members.
    void Invalidate();

    CControllerHardware* hardware_ = nullptr;
    bool built_ = false;
};
