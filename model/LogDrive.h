// CMOLogDrive: one virtual disk (logical drive) of a RAID controller: its number and names, the
// host SCSI address under which the server sees it, RAID level and stripe layout, capacity, the
// drive groups it is built on (one per stripe, first stripe first) and through them its member
// devices, its state and progress flags, cache policies, rebuild rate and locate flag. The agent
// implements its commands over the hardware; the client proxy sends them to the agent.
//
// Every getter answers its failure value at once when the status already holds an error, reads
// inside the controller's access bracket, and reports "Physical Device Object is no longer
// valid" for a disk whose valid flag is cleared. Failure values: "Unknown" for the names,
// 0xFFFFFFFF for the number, 255 for the host address, 0xFFFF for the RAID level, 8 (unknown)
// for the state, empty lists, else 0 or false.
#pragma once

#include <cstdint>
#include <string>

#include "framework/MODateTime.h"
#include "framework/MOObject.h"
#include "model/MethodPrivilege.h"
#include "model/ObjectRecords.h"
#include "model/StorageTypes.h"

class CMOLogDrive : public CMOObject {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kLogDrive;
    static constexpr uint32_t kFamilyId = MOTypeId::kLogDrive;

    // A virtual disk of `controller` (not owned) that belongs to `owner`.
    CMOLogDrive(CMOObject* owner, CMOController* controller);
    ~CMOLogDrive() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }
    uint32_t GetFamilyId() const override { return kFamilyId; }

    virtual std::string GetName(CMOStatus& status);
    virtual std::string GetAlternateName(CMOStatus& status);
    virtual uint32_t GetNumber(CMOStatus& status);
    // The host address; 255 also for a disk without one.
    virtual uint8_t GetHostChannel(CMOStatus& status);
    virtual uint8_t GetHostTargetId(CMOStatus& status);
    virtual uint8_t GetHostLun(CMOStatus& status);
    virtual bool HasHostAddress(CMOStatus& status);
    virtual uint32_t GetRaidLevel(CMOStatus& status);
    virtual bool IsRedundant(CMOStatus& status);
    virtual bool IsMultiStripe(CMOStatus& status);  // more than one drive group
    // Member count of the first drive group; 0 for a disk without drive groups.
    virtual uint32_t GetStripeWidth(CMOStatus& status);
    // Number of drive groups, except that one drive group answers 0. Reads even after an
    // earlier error.
    virtual uint32_t GetStripeCount(CMOStatus& status);
    virtual uint32_t GetCapacity(CMOStatus& status);   // KB
    virtual uint32_t GetStripSize(CMOStatus& status);  // bytes per strip on one member
    // The members of every drive group, group after group; a group that cannot be read ends
    // the list with what was gathered.
    virtual PhyDeviceList GetMemberDevices(CMOStatus& status);
    // The members of stripe `stripe` (1 = the first drive group). Reports "Invalid stripe
    // identified for this virtual disk" for 0 or a stripe beyond the last.
    virtual PhyDeviceList GetStripeMembers(uint32_t stripe, CMOStatus& status);
    // The disk as a request record; an empty record when it cannot be read.
    virtual VirtualDiskRequest GetVirtualDiskRequest(CMOStatus& status);
    // Whether one of its drive groups has a member with the device's address.
    virtual bool HasMemberDevice(CMOPhyDevice* device, CMOStatus& status);
    virtual uint32_t GetState(CMOStatus& status);
    virtual CMOController* GetParentController(CMOStatus& status);  // no bracket
    virtual CMOController* GetController(CMOStatus& status);        // no bracket
    virtual bool IsLocateActive(CMOStatus& status);
    // Command 412 (1 write back, 2 write through).
    virtual uint32_t SetWriteCachePolicy(uint32_t policy, CMOStatus& status) = 0;
    virtual uint32_t GetWriteCachePolicy(CMOStatus& status);
    virtual uint32_t GetReadCachePolicy(CMOStatus& status);
    virtual void SetRebuildRate(uint32_t rate, CMOStatus& status) = 0;  // command 415, 1..10
    virtual uint32_t GetRebuildRate(CMOStatus& status);
    virtual bool IsReadCacheEnabled(CMOStatus& status);
    virtual uint32_t Locate(uint32_t on, CMOStatus& status) = 0;  // command 414
    // Parity check (4) for a good redundant disk; nothing otherwise.
    virtual StateCodeList GetAllowedStates(CMOStatus& status);
    virtual bool IsInitialized(CMOStatus& status);
    virtual uint8_t GetInitializePercent(CMOStatus& status) = 0;   // command 402
    virtual uint8_t GetReconstructPercent(CMOStatus& status) = 0;  // command 400
    virtual uint8_t GetParityCheckPercent(CMOStatus& status) = 0;  // command 401
    virtual bool IsRebuildActive(CMOStatus& status);
    virtual uint32_t GetParityCheckKind(CMOStatus& status);        // 0 none, 1 check, 2 with repair
    virtual uint32_t GetParityCheckErrors(CMOStatus& status) = 0;  // command 417
    // Command 408. The status comes first here, unlike everywhere else.
    virtual uint32_t StartParityCheck(CMOStatus& status, uint32_t repair) = 0;
    virtual uint32_t StopParityCheck(CMOStatus& status) = 0;  // command 410
    // Privilege questions of commands 415, 408, 410 and 412 (mode as
    // CMOController::CheckPrivilege).
    virtual bool CheckPrivilegeSetRebuildRate(CMOStatus& status, uint32_t mode);
    virtual bool CheckPrivilegeStartParityCheck(CMOStatus& status, uint32_t mode);
    virtual bool CheckPrivilegeStopParityCheck(CMOStatus& status, uint32_t mode);
    virtual bool CheckPrivilegeSetWriteCachePolicy(CMOStatus& status, uint32_t mode);

    bool FindMethodPrivilege(uint32_t methodId, uint32_t& privilege, uint32_t& passwordRequired);
    // Mode 1 reports "Unable to determine if the method is privileged or not" for a missing
    // method.
    bool CheckPrivilege(uint32_t methodId, uint32_t mode, CMOStatus& status);

  protected:
    template <class T, class Read>
    T Guarded(CMOStatus& status, T failure, Read&& read, bool testStatus = true);
    // A host address byte, or 255 for a disk without a host address.
    uint8_t HostAddressByte(uint8_t value, CMOStatus& status);

    CMOController* parentController_;
    CMOController* controller_;   // its bracket and privilege state
    DriveGroupList driveGroups_;  // one per stripe, in stripe order; not owned
    LogDriveFields fields_;       // every value the disk's record carries
    std::string alternateName_;   // not on the wire: empty on the client
    bool changed_ = false;        // kept by the agent's refresh; not on the wire
    CMODateTime refreshTime_ = CMODateTime::Now();
};
