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

#include "model/DriveGroup.h"

class CAgentChildHost;
class CControllerHardware;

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

    // Drops `virtualDisk` from the list, which is going away; answers whether it was there.
    bool ForgetVirtualDisk(CMOLogDrive* virtualDisk);

  private:
    // Empties the member list, unlinking each member; stops at the first error.
    void DropMembers(CMOStatus& status);
    // Finds, checks and links the members at the hardware's addresses. `fullCapacityFor`: the
    // member count for which the full capacity counts instead of the configurable one.
    void AddMembers(bool checkAvailable, bool fullCapacity, std::string_view missingText,
                    CMOStatus& status);
    // Device capacity x members - the capacity the group has given out, in 64 bits, never
    // below 0.
    uint32_t ComputeFreeSpace() const;
    // Turns the group invalid and unlinks its members.
    void Invalidate();

    CControllerHardware* hardware_ = nullptr;
    CAgentChildHost* host_ = nullptr;
    bool built_ = false;
};
