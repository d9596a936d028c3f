// CMODriveGroup: one drive group of a RAID controller, a set of physical devices that share one
// space layout and carry one or more virtual disks. Every member gives the group the same
// amount of space (the smallest member's), so the group's space is that amount times the member
// count, of which its virtual disks use part. It has no commands; the agent builds it from the
// controller's configuration, the client proxy from its wire record.
//
// Every operation but the two controller accessors answers its failure value ("Unknown" for the
// name, an empty list, else 0 or false) at once when the status already holds an error, reads
// inside the controller's access bracket, and reports "Physical Device Object is no longer
// valid" for a group whose valid flag is cleared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/MODateTime.h"
#include "framework/MOObject.h"
#include "model/StorageTypes.h"

// The space figures of a drive group, in blocks, computed in 64 bits: totals that do not fit a
// u32 saturate, and the used space never goes below 0 (a free space above the total reads as
// nothing used).
struct DriveGroupSpace {
    uint32_t deviceCapacity = 0;  // what every member gives
    uint32_t memberCount = 0;
    uint32_t freeSpace = 0;

    uint32_t Total() const;          // deviceCapacity x memberCount
    uint32_t Used() const;           // Total() - freeSpace
    uint32_t FreePerDevice() const;  // freeSpace / memberCount, truncated; 0 without members
};

class CMODriveGroup : public CMOObject {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kDriveGroup;
    static constexpr uint32_t kFamilyId = MOTypeId::kDriveGroup;

    // A drive group of `controller` (not owned) that belongs to `owner`.
    CMODriveGroup(CMOObject* owner, CMOController* controller);
    ~CMODriveGroup() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }
    uint32_t GetFamilyId() const override { return kFamilyId; }

    virtual std::string GetName(CMOStatus& status);
    virtual uint32_t GetNumber(CMOStatus& status);
    virtual uint32_t GetDeviceCount(CMOStatus& status);
    virtual PhyDeviceList GetMemberDevices(CMOStatus& status);
    // Whether the device at that address (found through the controller) is a member; false when
    // there is none, the lookup's own errors staying in the status.
    virtual bool ContainsDeviceAt(uint8_t channel, uint8_t targetId, uint8_t lun,
                                  CMOStatus& status);
    // Whether a member has the device's address.
    virtual bool ContainsDevice(CMOPhyDevice* device, CMOStatus& status);
    // The four match operations answer whether a list names exactly the group's virtual disks
    // or members: the lengths must be equal and every listed element present (a list that
    // repeats one element and omits another of the same count matches).
    virtual bool MatchesVirtualDiskNumbers(const std::vector<uint32_t>& numbers, CMOStatus& status);
    virtual bool MatchesVirtualDisks(const LogDriveList& virtualDisks, CMOStatus& status);
    virtual bool MatchesDeviceAddresses(const std::vector<DeviceAddress>& addresses,
                                        CMOStatus& status);
    virtual bool MatchesDevices(const PhyDeviceList& devices, CMOStatus& status);
    virtual LogDriveList GetVirtualDisks(CMOStatus& status);
    virtual uint32_t GetFreeSpacePerDevice(CMOStatus& status);
    virtual uint32_t GetUsedSpace(CMOStatus& status);
    virtual uint32_t GetFreeSpace(CMOStatus& status);
    virtual uint32_t GetDeviceCapacity(CMOStatus& status);
    virtual uint32_t GetTotalSpace(CMOStatus& status);
    virtual uint32_t GetMaxDevices(CMOStatus& status);
    virtual CMOController* GetParentController(CMOStatus& status);  // no bracket
    virtual CMOController* GetController(CMOStatus& status);        // no bracket

  protected:
    template <class T, class Read>
    T Guarded(CMOStatus& status, T failure, Read&& read);
    DriveGroupSpace Space() const;
    // Whether a member has the address of `device`.
    bool HasMember(CMOPhyDevice* device);

    CMOController* parentController_;
    CMOController* controller_;    // its bracket and its device and virtual-disk lookups
    PhyDeviceList memberDevices_;  // in the controller's order; not owned
    LogDriveList virtualDisks_;    // not owned
    std::string name_;             // the agent names its groups "DevGrp_" and the number
    uint32_t maxDevices_ = 0;
    uint32_t freeSpace_ = 0;       // blocks
    uint32_t deviceCapacity_ = 0;  // blocks, what every member gives
    uint32_t number_ = 0;
    bool changed_ = false;  // kept by the agent's refresh; not on the wire
    CMODateTime refreshTime_ = CMODateTime::Now();
};
