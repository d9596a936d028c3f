// CMOPhyDevice: one device on a SCSI channel of a RAID controller (disk, tape, CD-ROM or an
// empty address). It holds the device's identity, state, capacity and INQUIRY data, knows the
// drive group it belongs to, and answers the questions the configuration rules and the applet
// ask: which states the user may set, whether it is free for a new virtual disk, how much space
// it offers, which other devices a rebuild would also rebuild. The agent implements the four
// commands over the hardware; the client proxy sends them to the agent.
//
// Every getter answers its failure value at once when the status already holds an error, reads
// inside the controller's access bracket, and reports "Physical Device Object is no longer
// valid" for a device whose valid flag is cleared. Failure values: 255 for channel, target id
// and LUN, 10 (unknown) for the state, 4 for the device type, empty texts and lists, else 0 or
// false. Pending drive groups of the client's pending configuration (found through the
// controller's FindPendingDriveGroup) count before real ones, except for GetVirtualDisks.
#pragma once

#include <cstdint>
#include <string>

#include "framework/MODateTime.h"
#include "framework/MOObject.h"
#include "model/MethodPrivilege.h"
#include "model/ObjectRecords.h"
#include "model/StorageTypes.h"

// "DISK(c,t,l)", "TAPE(c,t,l)", "CDROM(c,t,l)" by device type, "UnknownDevice(c,t,l)" for any
// other type.
std::string FormatDeviceName(uint32_t deviceType, const DeviceAddress& address);

class CMOPhyDevice : public CMOObject {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kPhyDevice;
    static constexpr uint32_t kFamilyId = MOTypeId::kPhyDevice;

    // A device of `controller` (not owned) that belongs to `owner`.
    CMOPhyDevice(CMOObject* owner, CMOController* controller);
    ~CMOPhyDevice() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }
    uint32_t GetFamilyId() const override { return kFamilyId; }

    virtual uint8_t GetChannel(CMOStatus& status);
    virtual uint8_t GetTargetId(CMOStatus& status);
    virtual uint8_t GetLun(CMOStatus& status);
    virtual std::string GetName(CMOStatus& status);  // FormatDeviceName
    // Command 301; answers the resulting state.
    virtual uint32_t SetState(uint32_t newState, CMOStatus& status) = 0;
    virtual uint32_t GetState(CMOStatus& status);
    virtual bool IsLocateActive(CMOStatus& status);
    virtual uint32_t GetTransferRate(CMOStatus& status);  // bytes per second
    virtual uint32_t GetBusWidth(CMOStatus& status);      // 0 not reported, 1 8-bit, 2 16, 3 32
    virtual uint32_t Rebuild(CMOStatus& status) = 0;      // command 302
    virtual uint32_t TerminateRebuild(CMOStatus& status) = 0;  // command 300
    // The other failed members of this failed device's reduced virtual disk, which a rebuild
    // of this device also rebuilds. Reports why when the device is not failed, has no virtual
    // disk or its (first) virtual disk is not reduced.
    virtual PhyDeviceList GetRebuildCompanions(CMOStatus& status);
    // Whether making the device good makes the agent initialise its virtual disk: the new
    // state is good, the device is not removed, its first virtual disk is redundant and no
    // other member of that disk is failed or removed.
    virtual bool StateChangeForcesInitialize(uint32_t newState, CMOStatus& status);
    virtual uint32_t Locate(uint32_t on, CMOStatus& status) = 0;  // command 303
    virtual uint32_t GetCapacityBlocks(CMOStatus& status);
    virtual uint32_t GetBlockSize(CMOStatus& status);  // reads even after an earlier error
    virtual uint32_t GetDeviceType(CMOStatus& status);
    // The virtual disks of its real drive group; pending groups are not consulted.
    virtual LogDriveList GetVirtualDisks(CMOStatus& status);
    virtual bool IsHotSpare(CMOStatus& status);
    // The states the user may request: failed -> available when the device is available, else
    // (with virtual disks) good and, when one of them is reduced, reconstructing; available ->
    // spare; good -> failed unless one of its disks initialises, checks parity or migrates;
    // spare -> available; nothing for any other state.
    virtual StateCodeList GetAllowedStates(CMOStatus& status);
    // In no drive group and not a hot spare; the state itself is not tested.
    virtual bool IsAvailable(CMOStatus& status);
    virtual bool IsInDriveGroup(CMOStatus& status);
    // The other members of its drive group (the real one first, else the pending one).
    virtual PhyDeviceList GetDriveGroupPeers(CMOStatus& status);
    // The space a new virtual disk may take from the device: its pending group's free space per
    // device, else its drive group's, else 0 for a hot spare, else the configurable capacity.
    virtual uint32_t GetFreeSpace(CMOStatus& status);
    // Capacity truncated down to whole allocation units. Reads even after an earlier error.
    virtual uint32_t GetConfigurableCapacity(CMOStatus& status);
    virtual uint32_t GetDriveGroupFreeSpace(CMOStatus& status);
    virtual std::string GetDriveGroupName(CMOStatus& status);
    virtual bool SupportsRelativeAddressing(CMOStatus& status);
    virtual bool SupportsWide32(CMOStatus& status);
    virtual bool SupportsWide16(CMOStatus& status);
    virtual bool SupportsSynchronous(CMOStatus& status);
    virtual bool SupportsLinkedCommands(CMOStatus& status);
    virtual bool SupportsCommandQueuing(CMOStatus& status);
    virtual bool SupportsSoftReset(CMOStatus& status);
    virtual uint32_t GetAnsiVersion(CMOStatus& status);
    virtual bool IsRemovable(CMOStatus& status);
    virtual std::string GetVendorId(CMOStatus& status);
    virtual std::string GetProductId(CMOStatus& status);
    virtual std::string GetSerialNumber(CMOStatus& status);
    virtual std::string GetFirmwareRevision(CMOStatus& status);
    virtual std::string GetAuxiliaryText(CMOStatus& status);
    // Privilege questions of commands 302, 300 and 301 (mode as CMOController::CheckPrivilege).
    virtual bool CheckPrivilegeRebuild(CMOStatus& status, uint32_t mode);
    virtual bool CheckPrivilegeTerminateRebuild(CMOStatus& status, uint32_t mode);
    virtual bool CheckPrivilegeSetState(CMOStatus& status, uint32_t mode);
    virtual CMOController* GetParentController(CMOStatus& status);  // no bracket
    virtual CMOController* GetController(CMOStatus& status);        // no bracket

    // The first entry of the device's privilege list for the method (inside the bracket, with
    // no validity test); writes nothing when there is none.
    bool FindMethodPrivilege(uint32_t methodId, uint32_t& privilege, uint32_t& passwordRequired);
    // Mode 1 reports "Unable to determine if the method is privileged." for a missing method.
    bool CheckPrivilege(uint32_t methodId, uint32_t mode, CMOStatus& status);

    // Channel, target id and LUN in one read; {255, 255, 255} on failure.
    DeviceAddress GetAddress(CMOStatus& status);
    // The same address; false when either device cannot answer.
    bool operator==(CMOPhyDevice& other);

    // Links the device to the drive group that holds it (none to unlink). Called by the drive
    // group's builder, which is not a device class.
    void SetDriveGroup(CMODriveGroup* driveGroup);

  protected:
    // `read` inside the getter bracket.
    template <class T, class Read>
    T Guarded(CMOStatus& status, T failure, Read&& read, bool testStatus = true);
    // The pending drive group that holds this device, if any.
    PendingDriveGroup* FindPendingGroup();

    CMOController* parentController_;
    CMOController* controller_;            // its bracket, pending groups and privileges
    CMODriveGroup* driveGroup_ = nullptr;  // not owned
    PhyDeviceFields fields_;               // every value the device's record carries
    bool changed_ = false;                 // kept by the agent's refresh; not on the wire
    CMODateTime refreshTime_ = CMODateTime::Now();
};
