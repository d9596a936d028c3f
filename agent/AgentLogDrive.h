// CMOAgentLogDrive: the agent's virtual disk, one array, array over arrays or single-device disk
// of the controller, named by the array's configuration tag. It reads the RAID level, size,
// stripe layout, state and cache settings from the controller's hardware object, links the
// drive groups that hold its stripes, keeps its state current through Refresh, and carries out
// the virtual disk commands (write cache policy, rebuild rate, locate, parity check, progress).
// The agent makes only its socket server subclass.
//
// Every operation does nothing and answers its failure value when the status already holds an
// error; errors are category 4. A command on a disk that has left its controller (Retire, or a
// refresh that found its array gone) reports "Physical Device Object is no longer valid". Every
// operation runs with the controller's lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/MORef.h"
#include "model/LogDrive.h"

class CAgentChildHost;
class CControllerHardware;
class CMOAgentPhyDevice;

// The RAID level and redundancy of a hardware RAID type; none for a type the agent does not
// know. `overArrays` is whether the array is built over member arrays (whose type it gives).
struct RaidLevelOfType {
    uint32_t level = 0;
    bool redundant = false;
};
std::optional<RaidLevelOfType> RaidLevelFromType(bool overArrays, uint32_t raidType);

// The virtual disk state (VirtualDiskState) and parity-check kind of an array status.
struct VirtualDiskStateOfStatus {
    uint32_t state = 0;
    uint32_t parityCheckKind = 0;
};
VirtualDiskStateOfStatus VirtualDiskStateFromStatus(uint32_t arrayStatus);

class CMOAgentLogDrive : public CMOLogDrive {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kAgentLogDrive;

    // The virtual disk `number` of `hardware`, read in full. Any error of the read is left in
    // the status for the creator; without one the disk carries its four method privileges (408,
    // 410, 412 and 415: configure, with password).
    CMOAgentLogDrive(CControllerHardware* hardware, uint32_t number, const std::string& name,
                     const std::string& alternateName, CMOObject* owner,
                     CAgentChildHost* controller, CMOStatus& status);
    // Ends a locate that is still active: clears the members' marks and stops their LEDs.
    ~CMOAgentLogDrive() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // The full read: construction and revival. It leaves the drive group list empty (see
    // LinkDriveGroups) and no locate active; an error leaves the fields read so far.
    void UpdateFromHardware(CControllerHardware* hardware, uint32_t number, const std::string& name,
                            const std::string& alternateName, CMOStatus& status);
    // Fills the drive group list, one group per stripe, from the controller's drive group
    // objects; run after they exist.
    void LinkDriveGroups(CMOStatus& status);
    // Drops every link to `driveGroup`, which is going away; answers whether there was one.
    bool UnlinkDriveGroup(CMODriveGroup* driveGroup);
    // 1 when the disk changed since the last refresh (or was read in full since), else 0. An
    // array the hardware lost turns the disk invalid (1 once). RAID level, size, stripe size and
    // host address are not read again.
    uint32_t Refresh(CMOStatus& status);
    // The state of the array status table, which also sets the parity-check kind.
    uint32_t MapVirtualDiskState();

    // Command 412: the policy asked for on success, else the current one. The stored policy
    // follows at the next refresh.
    uint32_t SetWriteCachePolicy(uint32_t policy, CMOStatus& status) override;
    // Command 415, without a configuration lock check.
    void SetRebuildRate(uint32_t rate, CMOStatus& status) override;
    // Command 414 over the member devices: 1 starts, any other value stops; answers 1 or 0.
    uint32_t Locate(uint32_t on, CMOStatus& status) override;
    // Commands 402, 400 and 401: the hardware's percentage, 255 when the status already held an
    // error, 0 with the hardware's error.
    uint8_t GetInitializePercent(CMOStatus& status) override;
    uint8_t GetReconstructPercent(CMOStatus& status) override;
    uint8_t GetParityCheckPercent(CMOStatus& status) override;
    // Command 417: the agent counts no parity errors.
    uint32_t GetParityCheckErrors(CMOStatus& status) override;
    // Commands 408 and 410; answer 1 or 0.
    uint32_t StartParityCheck(CMOStatus& status, uint32_t repair) override;
    uint32_t StopParityCheck(CMOStatus& status) override;

    // The built mark (set by a full read) and clears it.
    uint32_t TakeBuiltMark();

    // The disk leaves its controller: its locate ends, its drive group links go and it turns
    // invalid. The controller calls it, under its lock, before it gives up its count, so that
    // the destructor (which may run later on another thread) finds nothing left to undo.
    void Retire();

  private:
    // A progress query of the hardware for this disk.
    uint8_t Progress(uint8_t (CControllerHardware::*read)(uint32_t, CMOStatus&), CMOStatus& status);
    // Reads the write and read cache policies from the hardware; answers whether one changed.
    bool ReadCachePolicies();
    uint32_t StartLocate(CMOStatus& status);
    uint32_t StopLocate(CMOStatus& status);
    // Stops the locate of every device in `devices`; answers whether every stop succeeded.
    static bool StopMemberLocates(const std::vector<CMORef<CMOAgentPhyDevice>>& devices);
    // Ends the locate without reporting anything: marks cleared, member locates stopped.
    bool EndLocate();

    CControllerHardware* hardware_ = nullptr;
    CAgentChildHost* host_ = nullptr;
    bool built_ = false;
    uint32_t parityErrorCount_ = 0;
    // The members when the locate started, and those whose LED it drives (the members without
    // a locate of their own). Held by reference: a member may leave the controller's lists
    // while the locate runs.
    std::vector<CMORef<CMOAgentPhyDevice>> locateMembers_;
    std::vector<CMORef<CMOAgentPhyDevice>> locateLeds_;
};
