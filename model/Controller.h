// CMOController: the managed object that stands for one RAID controller, and the whole
// controller interface that the rest of the system uses. The agent implements it over the
// hardware; the client controller layer and the controller proxy implement it over the wire;
// the applet's windows see nothing else.
//
// The base class supplies the field accessors, the privilege rules, the controller lock and the
// default answers of the operations that only a subclass implements. Its fields are filled by a
// subclass (the agent from the hardware, the proxy from the controller wire record); the base
// class only reads them.
//
// Every accessor that takes a status does nothing and answers its failure value when the status
// already holds an error. Otherwise it reads between BeginAccess and EndAccess: empty here and in
// the agent (whose request handlers hold the controller lock instead), the controller's lock in
// the client layer (see AccessBracket). Lists come back as copies made inside that bracket; the
// objects they point to stay owned by the controller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/MODateTime.h"
#include "framework/MOMutex.h"
#include "framework/MOObject.h"
#include "framework/MOStatus.h"
#include "model/ConfigurationPlanner.h"
#include "model/MethodPrivilege.h"
#include "model/ObjectRecords.h"
#include "model/StorageTypes.h"

// Battery figures of the cache backup unit.
struct BatteryInfo {
    uint32_t batteryState = 0;
    std::string initialCalibrationDate;
    std::string suggestedReplacementDate;
};

// The per-channel tables hold this many channels; channel numbers index them directly.
inline constexpr uint32_t kMaxChannels = 4;

class CMOController : public CMOObject {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kController;
    static constexpr uint32_t kFamilyId = MOTypeId::kController;

    // A controller named `name` that belongs to `agent` (not owned). The subclass, which knows
    // the agent's class, also makes the agent the object's owner.
    CMOController(const std::string& name, CMOAgent* agent);
    explicit CMOController(CMOAgent* agent);
    ~CMOController() override;

    CMOController(const CMOController&) = delete;
    CMOController& operator=(const CMOController&) = delete;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }
    uint32_t GetFamilyId() const override { return kFamilyId; }

    // --- Identity of the controller and of its boards ------------------------------------
    // 2, always, also when the status already holds an error.
    virtual uint32_t GetControllerType(CMOStatus& status);
    virtual std::string GetName(CMOStatus& status);  // "Unknown" on failure

    // Board i forms report "Invalid index specified" for an index at or beyond the number of
    // boards; the others answer for the first board, and the failure value when there is none.
    virtual std::string GetBoardVendorId(uint32_t index, CMOStatus& status);
    virtual std::string GetVendorId(CMOStatus& status);
    virtual std::string GetBoardModel(uint32_t index, CMOStatus& status);
    virtual std::string GetModel(CMOStatus& status);
    virtual std::string GetBoardFirmwareRevision(uint32_t index, CMOStatus& status);
    virtual std::string GetFirmwareRevision(CMOStatus& status);
    virtual std::string GetBoardBiosRevision(uint32_t index, CMOStatus& status);
    virtual std::string GetBiosRevision(CMOStatus& status);
    virtual std::string GetBoardHardwareRevision(uint32_t index, CMOStatus& status);
    virtual std::string GetHardwareRevision(CMOStatus& status);
    virtual std::string GetBoardSerialNumber(uint32_t index, CMOStatus& status);
    virtual std::string GetSerialNumber(CMOStatus& status);
    virtual uint32_t GetBoardHostBusType(uint32_t index, CMOStatus& status);  // 4 on failure
    virtual uint32_t GetHostBusType(CMOStatus& status);                       // 4 on failure
    virtual uint32_t GetBoardPciBusNumber(uint32_t index, CMOStatus& status);
    virtual uint32_t GetPciBusNumber(CMOStatus& status);
    // Reports "Invalid index" for a bad index.
    virtual uint32_t GetBoardPciDeviceNumber(uint32_t index, CMOStatus& status);
    virtual uint32_t GetPciDeviceNumber(CMOStatus& status);
    virtual uint32_t GetBoardPciTransferRate(uint32_t index, CMOStatus& status);
    virtual uint32_t GetPciTransferRate(CMOStatus& status);

    // --- RAID capabilities and limits ----------------------------------------------------
    virtual std::vector<RaidCapability> GetRaidCapabilities(CMOStatus& status);
    virtual std::vector<uint32_t> GetWritePolicies(CMOStatus& status);
    virtual std::vector<uint32_t> GetReadPolicies(CMOStatus& status);

    // --- RAID rules (model/RaidRules.cpp) ------------------------------------------------
    // The stripe-size questions and IsRedundantRaidLevel report "Raid Level not suppported"
    // for a level without a record.
    // The first record with the level, copied to `record` when one is given; false without an
    // error when there is none.
    virtual bool FindRaidCapability(uint32_t level, RaidCapability* record, CMOStatus& status);
    virtual bool IsRedundantRaidLevel(uint32_t level, CMOStatus& status);
    virtual bool IsWritePolicySupported(uint32_t code, CMOStatus& status);
    virtual bool IsReadPolicySupported(uint32_t code, CMOStatus& status);
    // In bytes (StripeSizesBytes); empty for a level without a choice of stripe size.
    virtual std::vector<uint32_t> GetStripeSizes(uint32_t level, CMOStatus& status);
    // A size of the list; with an empty list (also for a level without a record, whose error
    // then stands) only 0.
    virtual bool IsStripeSizeSupported(uint32_t level, uint32_t sizeBytes, CMOStatus& status);
    // The smallest free space of the devices, 0xFFFFFFFF for none; a device's error ends the
    // walk with the smallest so far.
    virtual uint32_t MinFreeSpace(const PhyDeviceList& devices, CMOStatus& status);
    // Whether the devices can be grouped into `stripes` stripes of the level: no duplicates,
    // within the stripe width and RAID-0-plus limits, and each stripe (a run of consecutive
    // devices) either exactly one drive group with space (partitioning needed) or available
    // devices. Reports through the status only.
    virtual void ValidateGrouping(uint32_t level, const PhyDeviceList& devices, CMOStatus& status,
                                  uint32_t stripes);
    // Whether a virtual disk of the level, stripes and size (0: any) can be built on the devices.
    virtual bool ValidateRaidParameters(const PhyDeviceList& devices, uint32_t level,
                                        CMOStatus& status, uint32_t stripes, uint32_t sizeBlocks);
    // The sizes (blocks) such a virtual disk may have (CapacityFigures); the outputs are written
    // only on success.
    virtual void ComputeCapacity(const PhyDeviceList& devices, uint32_t level, uint32_t& minimum,
                                 uint32_t& maximum, uint32_t& granularity, CMOStatus& status,
                                 uint32_t stripes);
    // Whether the size is at most the maximum and a multiple of the granularity (if any).
    virtual bool ValidateSize(const PhyDeviceList& devices, uint32_t level, uint32_t sizeBlocks,
                              CMOStatus& status, uint32_t stripes);

    // --- Configuration planners (model/ConfigurationPlanner.cpp) -------------------------
    // Layouts that a level's own errors rule out are left out with the status cleared of them.
    // The levels that can be built now on available devices or, with partitioning, on drive
    // groups with space; in the controller's order.
    virtual std::vector<RaidCapability> ListAvailableRaidLevels(CMOStatus& status);
    // Whether the automatic path can build the level on available devices. A level without a
    // record reports "Raid level is not supported by the controller", as do the two below.
    virtual bool IsRaidLevelPossible(uint32_t level, CMOStatus& status);
    // The automatic path's layouts of the level, one per capacity.
    virtual std::vector<AutoConfigOption> ListConfigurationsForLevel(uint32_t level,
                                                                     CMOStatus& status);
    // Every level and stripe count the devices can carry, with the sizes it allows.
    virtual std::vector<FeasibleConfiguration> ListFeasibleConfigurations(
        const PhyDeviceList& devices, CMOStatus& status);
    // The ways to cut the devices into stripes of the level; "Unsupported raid level specified"
    // for a level without a record.
    virtual std::vector<StripeArrangement> ListStripeArrangements(uint32_t level,
                                                                  const PhyDeviceList& devices,
                                                                  CMOStatus& status);

    virtual uint32_t GetVirtualDiskCount(CMOStatus& status);
    virtual uint32_t GetMaxVirtualDisks(CMOStatus& status);
    virtual uint32_t GetMaxVirtualDiskSize(CMOStatus& status);  // blocks
    virtual uint32_t GetPhysicalDeviceCount(CMOStatus& status);
    virtual uint32_t GetMaxPhysicalDevices(CMOStatus& status);
    virtual uint32_t GetChannelCount(CMOStatus& status);
    // Max physical devices over the channel count; 0 for a controller without channels.
    virtual uint32_t GetMaxTargetsPerChannel(CMOStatus& status);
    // The stripe-width override when it is set, whatever the level; else the width of the
    // level. An unknown level reports "Invalid raid level specified" and answers 0.
    virtual uint32_t GetMaxStripeWidth(uint32_t level, CMOStatus& status);
    virtual uint32_t GetMaxRaid0PlusStripes(CMOStatus& status);
    // Not supported here (the client layer implements it): 0.
    virtual uint32_t GetFreeLogicalArrayCount(CMOStatus& status);

    virtual bool IsPartitioningSupported(CMOStatus& status);
    virtual bool IsBatteryPresent(CMOStatus& status);

    virtual uint32_t GetFeatureFlag1(CMOStatus& status);
    virtual uint32_t GetFeatureFlag2(CMOStatus& status);
    virtual uint32_t GetFeatureFlag3(CMOStatus& status);
    virtual uint32_t GetFeatureFlag4(CMOStatus& status);
    virtual uint32_t GetFeatureFlag5(CMOStatus& status);

    // An invalid channel answers 0 with "Channel specified is not valid" (transfer rate) or
    // "Channel not Valid" (bus type and width).
    virtual uint32_t GetChannelMaxTransferRate(uint8_t channel, CMOStatus& status);
    virtual uint32_t GetChannelBusType(uint8_t channel, CMOStatus& status);
    virtual uint32_t GetChannelBusWidth(uint8_t channel, CMOStatus& status);

    virtual uint32_t GetCacheSize(CMOStatus& status);  // bytes
    virtual uint32_t GetCacheType(CMOStatus& status);
    virtual bool IsAlarmEnabled(CMOStatus& status);
    virtual bool IsAlarmSounding(CMOStatus& status);

    virtual void StartBatteryCalibration(CMOStatus& status) = 0;
    virtual void SilenceAlarm(CMOStatus& status) = 0;
    virtual void SetAlarmEnabled(bool enabled, CMOStatus& status) = 0;

    // --- Child objects -------------------------------------------------------------------
    // The filters ask every device in list order with the caller's status; the first error
    // ends the walk and the devices gathered so far come back with the status holding it.
    virtual PhyDeviceList GetPhysicalDevices(CMOStatus& status);
    // Reports "Invalid channel specified" for a bad channel.
    virtual PhyDeviceList GetAvailablePhysicalDevicesOnChannel(uint8_t channel, CMOStatus& status);
    virtual PhyDeviceList GetAvailablePhysicalDevices(CMOStatus& status);
    // The two below report "Channel specified is not valid" for a bad channel.
    virtual PhyDeviceList GetDriveGroupDevicesOnChannel(uint8_t channel, CMOStatus& status);
    virtual PhyDeviceList GetDriveGroupDevices(CMOStatus& status);
    virtual PhyDeviceList GetHotSpareDevicesOnChannel(uint8_t channel, CMOStatus& status);
    virtual PhyDeviceList GetHotSpareDevices(CMOStatus& status);
    virtual LogDriveList GetVirtualDisks(CMOStatus& status);

    // The first device at that address, or none (no error). A bad channel reports "Channel
    // specified is not valid", then a bad target "Target specified is not valid".
    virtual CMOPhyDevice* FindPhysicalDevice(uint8_t channel, uint8_t targetId, uint8_t lun,
                                             CMOStatus& status);
    // The first virtual disk with that number; none when none matches or one answers with an
    // error.
    virtual CMOLogDrive* FindVirtualDisk(uint32_t number, CMOStatus& status);

    virtual void Refresh(int mode, CMOStatus& status) = 0;
    // Whether the configuration lock is held, and by whom.
    virtual uint32_t GetLockOwner(std::string& systemName, std::string& clientIdentity,
                                  CMOStatus& status) = 0;

    // --- Privileges and access (see also the privilege rules below) ---------------------
    virtual bool IsLockHeld();          // 0 here
    virtual uint32_t GetAccessLevel();  // 0 here
    // Whether the owning agent asks for passwords. The base class has no agent interface to
    // ask and answers false; the client layer and the agent answer their agent's flag.
    virtual bool IsPasswordEnabled();
    virtual bool IsConfigurationChangeAllowed();  // the field, read without the bracket

    virtual uint32_t GetBoardState(uint32_t index, CMOStatus& status);  // 2 on failure
    virtual uint32_t GetState(CMOStatus& status);  // the first board's state; 2 on failure
    virtual uint32_t IsInitialized(CMOStatus& status);
    virtual uint32_t GetReservedValue(CMOStatus& status);
    virtual uint32_t GetBatteryBackupStatus(CMOStatus& status);

    virtual std::vector<std::string> GetWarningList(CMOStatus& status) = 0;

    // Not supported here: false.
    virtual bool IsPendingConfigurationValid(CMOStatus& status);
    virtual std::string GetNextVirtualDiskName(CMOStatus& status) = 0;

    // Not supported here: 8, also when the status already held an error.
    virtual uint32_t CreateVirtualDisk(const PhyDeviceList& devices, uint32_t level,
                                       uint32_t writePolicy, uint32_t stripeSizeBytes,
                                       CMOStatus& status, uint32_t stripes, uint32_t sizeBlocks,
                                       uint32_t rebuildRate, uint32_t readPolicy);
    virtual void DeleteVirtualDisk(CMOLogDrive* virtualDisk, CMOStatus& status);
    virtual void DeleteVirtualDisks(const LogDriveList& virtualDisks, CMOStatus& status) = 0;
    virtual void ClearConfiguration(CMOStatus& status) = 0;

    // The pending configuration lives in the client layer; the base answers "Function not
    // supported by this class" with an empty result.
    virtual VirtualDiskRequest AddPendingVirtualDisk(const PhyDeviceList& devices, uint32_t level,
                                                     uint32_t writePolicy, uint32_t stripeSizeBytes,
                                                     CMOStatus& status, uint32_t stripes,
                                                     uint32_t sizeBlocks, uint32_t rebuildRate,
                                                     uint32_t readPolicy);
    virtual std::vector<VirtualDiskRequest> GetPendingVirtualDisks(CMOStatus& status, uint32_t id);
    virtual bool DeletePendingVirtualDisk(uint32_t id, CMOStatus& status);
    virtual void ClearPendingConfiguration(CMOStatus& status);
    virtual ResultPairList CommitPendingConfiguration(CMOStatus& status);
    // The pending drive group that holds `device`; none here, so on the agent only real drive
    // groups count.
    virtual PendingDriveGroup* FindPendingDriveGroup(CMOPhyDevice* device);

    // Not supported here: 0 and nothing.
    virtual uint32_t LockConfiguration(CMOStatus& status);
    virtual void UnlockConfiguration(CMOStatus& status);

    virtual void AsyncUpdates(CMOStatus& status) = 0;
    virtual void AbortAsyncUpdates(CMOStatus& status, uint32_t mode) = 0;

    // True once for every run of reported events: clears the pending event count.
    virtual bool TestAndClearEventFlag(CMOStatus& status);

    // Not supported here: false; the text is left untouched.
    virtual bool IsAgentShuttingDown(CMOStatus& status);
    virtual bool GetNextAgentMessage(std::string& text, CMOStatus& status);
    virtual void SetAgentMessagesEnabled(bool enabled);  // does nothing here

    virtual CMOAgent* GetAgent(CMOStatus& status);

    // Each is CheckPrivilege with its command id.
    virtual bool CheckPrivilegeCreateConfiguration(CMOStatus& status, uint32_t mode);
    virtual bool CheckPrivilegeDeleteVirtualDisks(CMOStatus& status, uint32_t mode);
    virtual bool CheckPrivilegeLockConfiguration(CMOStatus& status, uint32_t mode);
    virtual bool CheckPrivilegeUnlockConfiguration(CMOStatus& status, uint32_t mode);
    virtual bool CheckPrivilegeClearConfiguration(CMOStatus& status, uint32_t mode);
    virtual bool CheckPrivilegeGetNextVirtualDiskName(CMOStatus& status, uint32_t mode);
    virtual bool CheckPrivilegeStartBatteryCalibration(CMOStatus& status, uint32_t mode);

    virtual CMOController* GetController(CMOStatus& status);

    // The access bracket around every read of this controller and of its children. Empty
    // here; the client layer makes it the controller lock (AccessBracket).
    virtual void BeginAccess() {}
    virtual void EndAccess() {}

    virtual ResultPairList CreateConfiguration(const std::vector<VirtualDiskRequest>& requests,
                                               CMOStatus& status) = 0;

    // Channel c is valid when it is below both the channel count and the size of the channel
    // tables; target t when it is below max physical devices (a whole-controller count).
    virtual bool IsValidChannel(uint8_t channel, CMOStatus& status);
    virtual bool IsValidTarget(uint8_t targetId, CMOStatus& status);

    // --- Non-virtual ---------------------------------------------------------------------
    // In bytes; 0 for a level without a choice of stripe size.
    uint32_t GetDefaultStripeSize(uint32_t level, CMOStatus& status);
    // The available devices grouped by configurable capacity (candidates in the order their
    // first member appeared), without those too small for the level, each dealt across the
    // channels (DealAcrossChannels). Empty for a single-device level and on any error.
    std::vector<DeviceGroupCandidate> PlanDeviceGroups(const RaidCapability& record,
                                                       CMOStatus& status);

    // Leaves `info` untouched when the status already holds an error.
    void GetBatteryInfo(BatteryInfo& info, CMOStatus& status);

    // The controller lock: recursive, so a holder may take it again (and must give it back as
    // often). Each answers the mutex's result.
    bool Lock();
    bool TryLock();
    bool Unlock();

    // The first entry for the method: writes the privilege and the password flag (0 or 1) and
    // answers true; writes nothing and answers false when there is none.
    bool FindMethodPrivilege(uint32_t methodId, uint32_t& privilege, uint32_t& passwordRequired);
    // 0 unknown privilege, 1 access level too low, 2 allowed, 3 configuration changes are
    // disabled. The method id is not used.
    uint32_t EvaluatePrivilege(uint32_t methodId, uint32_t privilege, uint32_t accessLevel);
    // Mode 1: must the command carry a password? A method missing from the list reports
    // "Unable to determine if the method is privileged or not". Any other mode: may this client
    // run it? A missing method is not allowed, without an error.
    bool CheckPrivilege(uint32_t methodId, uint32_t mode, CMOStatus& status);

  protected:
    // Runs `read` inside the access bracket unless the status already holds an error, in
    // which case it answers `failure` and touches nothing.
    template <class T, class Read>
    T ReadGuarded(CMOStatus& status, T failure, Read&& read);

    // A value of board `index` (or of the first board when `index` is kFirstBoard).
    static constexpr uint32_t kFirstBoard = 0xFFFFFFFFu;
    template <class T>
    T ReadBoard(uint32_t index, std::string_view badIndexText, T failure,
                T (CMOControllerBoard::*read)(CMOStatus&), CMOStatus& status);
    // A value of the channel table; `badChannelText` reports an invalid channel.
    uint32_t ReadChannel(uint8_t channel, const uint32_t (&table)[kMaxChannels],
                         std::string_view badChannelText, CMOStatus& status);
    // The devices that pass `keep`, of one channel when `channel` is not kAllChannels.
    static constexpr int kAllChannels = -1;
    template <class Keep>
    PhyDeviceList FilterDevices(int channel, std::string_view badChannelText, CMOStatus& status,
                                Keep&& keep);
    // Attaches "Function not supported by this class" unless the status already holds an
    // error; answers whether it did.
    bool ReportNotSupported(CMOStatus& status);

    // Fields, filled by the subclass. Child lists hold objects that the subclass which created
    // them also releases; this class never deletes them.
    CMOAgent* agent_ = nullptr;
    ControllerBoardList boards_;  // the first is the main board
    PhyDeviceList physicalDevices_;
    LogDriveList virtualDisks_;
    DriveGroupList driveGroups_;
    ControllerFields fields_;   // every value the controller record carries
    uint8_t channelCount_ = 0;  // may exceed the tables, which hold the first kMaxChannels
    uint32_t channelMaxTransferRate_[kMaxChannels] = {};  // MB per second
    uint32_t channelBusType_[kMaxChannels] = {};
    uint32_t channelBusWidth_[kMaxChannels] = {};  // 1 = 8 bits, 2 = 16 bits
    uint32_t recordChanged_ = 0;
    uint32_t configurationChanged_ = 0;
    CMODateTime recordTime_ = CMODateTime::Now();
    uint32_t pendingEventCount_ = 0;  // events reported and not yet taken

  private:
    std::unique_ptr<CMOMutex> accessMutex_;
};

// The privilege rules over one object's privilege list (the controller's own, a device's or a
// virtual disk's), answered with `controller`'s access level, configuration state and password
// state, inside its access bracket.
//
// FindListedPrivilege: the first entry for the method; writes the privilege and the password
// flag (0 or 1) and answers true, or writes nothing and answers false.
bool FindListedPrivilege(CMOController* controller, const MethodPrivilegeList& list,
                         uint32_t methodId, uint32_t& privilege, uint32_t& passwordRequired);
// CheckListedPrivilege: false at once when the status already holds an error. Mode 1: must
// the command carry a password (only when the agent has one)? A method missing from the list
// reports `missingText`. Any other mode: may this client run it? A missing method is not
// allowed, without an error.
bool CheckListedPrivilege(CMOController& controller, const MethodPrivilegeList& list,
                          uint32_t methodId, uint32_t mode, std::string_view missingText,
                          CMOStatus& status);

// Holds one controller's lock for its lifetime.
class ControllerLockGuard {
  public:
    explicit ControllerLockGuard(CMOController& controller) : controller_(controller) {
        controller_.Lock();
    }
    ~ControllerLockGuard() { controller_.Unlock(); }

    ControllerLockGuard(const ControllerLockGuard&) = delete;
    ControllerLockGuard& operator=(const ControllerLockGuard&) = delete;

  private:
    CMOController& controller_;
};

// Holds one controller's access bracket for its lifetime, so that every return path ends it.
class ControllerAccess {
  public:
    explicit ControllerAccess(CMOController* controller) : controller_(controller) {
        if (controller_ != nullptr) {
            controller_->BeginAccess();
        }
    }
    ~ControllerAccess() {
        if (controller_ != nullptr) {
            controller_->EndAccess();
        }
    }

    ControllerAccess(const ControllerAccess&) = delete;
    ControllerAccess& operator=(const ControllerAccess&) = delete;

  private:
    CMOController* controller_;
};

template <class T, class Read>
T CMOController::ReadGuarded(CMOStatus& status, T failure, Read&& read) {
    if (status.IsError()) {
        return failure;
    }
    ControllerAccess access(this);
    return read();
}

// The read of one child object (device, virtual disk, drive group) of `controller`: answers
// `failure` at once when the status already holds an error (unless `testStatus` is false),
// else runs `read` inside the controller's access bracket, and reports "Physical Device Object
// is no longer valid" instead for an object whose valid flag is cleared.
template <class T, class Read>
T ReadChildObject(CMOObject& object, CMOController* controller, CMOStatus& status, T failure,
                  Read&& read, bool testStatus = true) {
    if (testStatus && status.IsError()) {
        return failure;
    }
    ControllerAccess access(controller);
    if (!object.IsValid()) {
        SetObjectError(status, kObjectGoneText);
        return failure;
    }
    return read();
}
