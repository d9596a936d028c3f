// The agent's picture of one I2O RAID board and its only way to the board. The object brings the
// board up (two handles on its device path, identity, the checks that refuse boards this system
// cannot manage), keeps copies of the board's configuration (LCT, device map, one record per
// present device, the arrays sorted into virtual disks, member arrays, hot spares and JBODs, the
// drive groups derived from them, the controller information block) and answers every query
// from these copies. Every change goes to the board through the page layer and is followed by a
// re-read.
//
// Queries never fail: a device, array or group the object does not hold gives 0, an empty text
// or an empty list. Operations leave a category-4 error with code 0 and a fixed text in their
// status; one that is handed a status that already holds an error does nothing. Lookups hand
// out copies, never pointers into the copies, because every re-read replaces them.
//
// Callers serialise their use of one object (the agent holds the controller's lock around every
// command); the object locks nothing of its own except around the event wait, whose waiter and
// aborter may be two threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/MOMutex.h"
#include "framework/MOStatus.h"
#include "hardware/ArrayRecord.h"
#include "hardware/ControllerInfo.h"
#include "hardware/ControllerTimerService.h"
#include "hardware/DeviceMap.h"
#include "hardware/HardwareRecords.h"
#include "hardware/I2OInterface.h"
#include "hardware/I2ORequests.h"
#include "hardware/TagSource.h"
#include "platform/passthrough/PassThrough.h"
#include "platform/passthrough/VendorPages.h"

namespace hw {

// What the object reaches outside itself, handed in so that a test can replace it. An empty
// member takes the default given.
struct HardwareEnvironment {
    // The way to the boards. Default: MakeDefaultPassThroughBackend().
    std::shared_ptr<CPassThroughBackend> passThrough;
    // Opens a handle on a device path. Default: OpenPassThrough through `passThrough`.
    std::function<std::unique_ptr<CPassThroughHandle>(std::string_view devicePath)> open;
    // Pauses the calling thread. Default: std::this_thread::sleep_for.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Takes one line for the agent's log; board texts in it are already escaped. Default: none.
    std::function<void(const std::string&)> log;
    // The host's binary log: one record and its length; not 0 is a failure. Default:
    // LogToBinaryLog.
    std::function<int(CPassThroughHandle*, uint32_t context, const uint8_t*, uint32_t)> binaryLog;
    // Tells the host that the configuration changed; not 0 is a failure. Default:
    // NotifyHostConfigurationChange.
    std::function<int(CPassThroughHandle*)> notifyConfigurationChange;
    // The words new member tags and array tags are drawn from. Default: MakeSystemTagSource().
    TagSource tags;
};

// Binary-log record kinds and device events.
inline constexpr uint8_t kBinaryLogEntry = 1;
inline constexpr uint8_t kBinaryLogDevice = 2;
inline constexpr uint8_t kDeviceEventPresent = 1;
inline constexpr uint8_t kDeviceEventAdded = 2;
inline constexpr uint8_t kDeviceEventRemoved = 3;
inline constexpr uint8_t kDeviceEventReplaced = 4;
inline constexpr uint8_t kDeviceEventSameAgain = 5;
inline constexpr uint32_t kBinaryLogHeadBytes = 8;

// Event log entries: big-endian code, a byte not used, the data length n, n data bytes.
inline constexpr uint16_t kLogEntryConfiguration = vendor_page::kEventConfiguration;

// GetDeviceStatus answers besides a status code of the device status table.
inline constexpr uint32_t kDeviceStatusAbsent = 1;       // absent, or missing from the board
inline constexpr uint32_t kDeviceStatusNotKnown = 0xFF;  // no disk, or of unknown state

// GetBatteryState answers.
inline constexpr uint32_t kBatteryStateNone = 0;  // the board gives no battery information
inline constexpr uint32_t kBatteryStateOther = 1;
inline constexpr uint32_t kBatteryState14 = 2;  // the board's battery value 0x14
inline constexpr uint32_t kBatteryState15 = 3;  // the board's battery value 0x15

// The amber LED's states as the flash command reports them and RestoreLed takes them.
inline constexpr uint8_t kLedStateOff = 0;
inline constexpr uint8_t kLedStateOn = 1;
inline constexpr uint8_t kLedStateBoard = 2;       // the board drives it
inline constexpr uint8_t kLedStateUnknown = 0xFF;  // the board said nothing

// The number of further passes over devices that answer busy before they are dropped.
inline constexpr int kMaxBusyPasses = 30;

// Outcome classes of the array operations' results.
enum class ResultClass { kDone, kFailed, kUndetermined, kSettingsNotApplied };

// The class of a create's result: done, failed, undetermined, or created but its settings not
// applied. The first argument is not used.
ResultClass CreateResultToStatus(int unused, const ArrayResult& result);
// The class of a delete's or a change's result: done, failed or undetermined.
ResultClass VerifyResultToStatus(int unused, const ArrayResult& result);

// Whether two devices' standard INQUIRY data (36 bytes each) name the same kind of device.
bool SameDeviceIdentity(const uint8_t* a, const uint8_t* b);

// The counts of configuration entries (0x100F) among `count` bytes of log entries: `first` those
// with byte 8 bit 0 set, `second` those with it clear. Entries too short for byte 8 are skipped.
void CountConfigurationEntries(const uint8_t* entries, uint32_t count, uint32_t& first,
                               uint32_t& second);

// Calls `take` with each whole entry of `count` bytes of log entries (its code, its bytes, its
// length n + 4). Stops at a code of 0, at an entry that would end past `count`, when fewer than 4
// bytes remain, or when `take` answers false. Answers the bytes of the entries walked.
uint32_t ForEachLogEntry(const uint8_t* entries, uint32_t count,
                         const std::function<bool(uint16_t, const uint8_t*, uint32_t)>& take);

}  // namespace hw

class CControllerHardware {
  public:
    // Brings the board on `devicePath` up. On failure `status` holds the error and `explanation`
    // a text for the operator (empty for some failures); the object then holds what it had
    // acquired and answers every query with "none" and every operation with a failure.
    // `resetTimers`, when given, watches the bring-up for 120 seconds. A status that already holds
    // an error makes it return at once without opening anything.
    CControllerHardware(const std::string& devicePath, int binaryLogging, std::string& explanation,
                        CMOStatus& status, CControllerTimerService* resetTimers,
                        hw::HardwareEnvironment environment = {});
    // An object over the open board `commandHandle` without bring-up and without event handle,
    // with empty copies: for tests and tools that fill only what they need.
    explicit CControllerHardware(std::unique_ptr<CPassThroughHandle> commandHandle,
                                 hw::HardwareEnvironment environment = {});
    // The caller must have ended any event wait (AbortEventWait) and joined its waiter first.
    ~CControllerHardware();

    CControllerHardware(const CControllerHardware&) = delete;
    CControllerHardware& operator=(const CControllerHardware&) = delete;

    // Opens the board on the object's device path again once its handles have broken (the
    // board went away): two new handles, the identity and the checks of the bring-up, the
    // event-log buffer. The copies of the configuration stay until the next re-read
    // (RefreshDeviceStates with the map rebuilt), which the caller runs next. On failure
    // `status` holds the error and a later call tries again. Only for an object that was brought
    // up, and only while no event wait is under way: the waiter's thread calls it after its wait
    // failed, or the waiter has gone.
    void Reconnect(std::string& explanation, CMOStatus& status,
                   CControllerTimerService* resetTimers);
    // Whether a board answers on the object's device path again: one identity request on a
    // handle of its own, which touches nothing of the object, so that it may run beside the
    // object's other users (it may take as long as the pass-through lets a board take).
    bool AnswersAgain() const;

    // ---- Bring-up and identity ----

    // Reads the board's DDM identity: model name, firmware revision (cut at its first NUL) and
    // serial number (also into `serial`).
    void IdentifyController(std::string& serial, CMOStatus& status);

    // A firmware revision of at most 4 characters read as one base-36 number (0-9, A-Z in either
    // case). A longer text or another character sets `error` and gives 0; an empty one gives 0.
    static uint32_t ParseFirmwareRevision(const std::string& text, bool& error);

    // Reads the controller information block from the board again.
    void LoadControllerInfo(CMOStatus& status);

    // Identity.
    std::string GetVendorName() const { return "HALVEX"; }
    std::string GetModelName() const { return modelName_; }
    std::string GetFirmwareRevision() const { return firmwareRevision_; }
    std::string GetSerialNumber() const { return serialNumber_; }
    std::string GetFirmwareVersionText() const { return firmwareVersionText_; }
    std::string GetControllerLabel() const { return controllerLabel_; }
    std::string GetDevicePath() const { return devicePath_; }
    uint32_t GetPciBusNumber() const { return 0; }
    uint32_t GetPciDeviceNumber() const { return 0; }
    uint32_t GetReservedValue() const { return 0; }
    uint32_t GetTargetsPerChannel() const { return 15; }
    uint32_t GetMinimumCapacity() const { return 2048; }  // blocks

    // Capabilities, from the controller information block.
    uint32_t GetChannelCount() const { return info_.channelCount; }
    uint32_t GetInfoParameter4() const { return info_.parameter4; }
    uint32_t GetHostBusSpeed() const { return info_.hostBusSpeed; }
    bool IsPciHostBus() const { return info_.flags & kInfoHostBusValid; }
    bool HasNvram() const { return info_.flags & kInfoNvramPresent; }
    bool IsExplicitJbodMode() const { return info_.flags & kInfoExplicitJbod; }
    int IsAlarmEnabled() const;
    int IsAlarmSounding() const;
    bool HasBattery() const { return info_.flags & kInfoBatteryPresent; }
    // kBatteryState*: none, another value, value 0x14 or value 0x15.
    uint32_t GetBatteryState() const;
    uint32_t GetMaxLogicalUnits() const { return info_.maxLogicalUnits & 0xFF; }
    uint32_t GetMaxVirtualDisks() const { return GetMaxLogicalUnits() - 1; }
    // The logical units not taken by an array, member array, hot spare or JBOD (0 at least).
    uint32_t GetFreeLogicalUnits() const;
    // The tags of every virtual disk, then of every JBOD.
    std::vector<uint32_t> GetUsedLogicalIds() const;
    uint32_t GetMaxDrivesForLevel(uint32_t raidType) const;
    // The minimum, maximum and default stripe sizes in blocks, for RAID 0 and 5.
    uint32_t GetStripeLimitFirst(uint32_t raidType) const { return StripeValue(raidType, 0); }
    uint32_t GetStripeLimitSecond(uint32_t raidType) const { return StripeValue(raidType, 1); }
    uint32_t GetStripeLimitThird(uint32_t raidType) const { return StripeValue(raidType, 2); }
    uint32_t GetCacheModuleSize(uint32_t module) const;
    uint32_t IsCacheModuleValid(uint32_t module) const;
    uint32_t HasValidCacheModule() const;
    // True when no present module (size code not 0) is valid, or every present one is.
    bool IsCacheConfigurationConsistent() const;
    uint32_t GetChannelFlagBit6(uint32_t channel) const;  // a 16-bit wide channel
    // 3 when channel flag 13 is set, else 1 when flag 12 is, else 0.
    uint32_t GetChannelTermination(uint32_t channel) const;
    // The channel's synchronous speed in MHz; false for a channel the board does not have.
    bool GetChannelSyncSpeed(uint32_t channel, uint8_t& speed) const;

    // Channel rescan and alarm.
    void RescanChannel(uint32_t channel, CMOStatus& status);
    void SetAlarm(int enable, CMOStatus& status);
    void SilenceAlarm(CMOStatus& status);

    // ---- Copies of the configuration ----

    const ControllerInfoBlock& GetControllerInfo() const { return info_; }
    Lct GetLct() const { return lct_; }
    DeviceMap GetDeviceMap() const { return map_; }
    std::vector<hw::PhysicalDeviceRecord> GetPhysicalDevices() const { return devices_; }
    std::vector<hw::ArrayRecord> GetVirtualDisks() const { return virtualDisks_; }
    std::vector<hw::ArrayRecord> GetSubArrays() const { return subArrays_; }
    std::vector<hw::ArrayRecord> GetHotSpares() const { return hotSpares_; }
    std::vector<hw::ArrayRecord> GetJbods() const { return jbods_; }
    std::vector<hw::DriveGroupRecord> GetDriveGroups() const { return driveGroups_; }
    std::vector<hw::DeviceChangeRecord> GetDeviceChanges() const { return deviceChanges_; }
    // The event-log buffer's size in bytes; 0 when the board could not report its log size.
    uint32_t GetLogBufferSize() const { return static_cast<uint32_t>(logBuffer_.size()); }

    // None, or the handles and the interface; the interface is none when it could not be made.
    CPassThroughHandle* GetCommandHandle() const { return commandHandle_.get(); }
    CPassThroughHandle* GetEventHandle() const { return eventHandle_.get(); }
    CI2OInterface* GetI2OInterface() const { return i2o_.get(); }

    // ---- Re-reading the configuration ----

    // Rebuilds the device map from the LCT and reads every device into its record. Devices that
    // answer busy are read again a second later, at most kMaxBusyPasses more times, then dropped
    // with a log line. Device records are compared with the previous ones on every later build
    // (the device-change list); with `binaryLogging` 1 the devices also go to the binary log.
    void BuildDeviceMap(CMOStatus& status, int binaryLogging, int firstBuild);
    // Reads every array of the LCT into the four lists, then rebuilds the drive groups. On a
    // failed read the previous lists stay.
    void LoadLogicalArrays(CMOStatus& status);
    // Rebuilds the drive groups from the array lists; a group keeps its id while its array keeps
    // its tag, a new one takes the lowest free id.
    void BuildArrayLists();
    // Re-reads everything after a change: failed spares, the information block, the LCT, the map
    // (with `rebuildMap` 1), the device states, the arrays.
    void RefreshDeviceStates(CMOStatus& status, int rebuildMap, int binaryLogging);
    // What changed between two readings of the devices (records at no address take no part).
    static void CompareDeviceRecords(const std::vector<hw::PhysicalDeviceRecord>& oldRecords,
                                     const std::vector<hw::PhysicalDeviceRecord>& newRecords,
                                     hw::DeviceAddressList& removed, hw::DeviceAddressList& added,
                                     std::vector<hw::DeviceChangeRecord>& changes);
    // The binary-log records (kind 2) of those changes, each a whole record with its head.
    static void BuildDeviceLogRecords(std::vector<std::vector<uint8_t>>& records,
                                      const std::vector<hw::PhysicalDeviceRecord>& newRecords,
                                      const hw::DeviceAddressList& removed,
                                      const hw::DeviceAddressList& added,
                                      const std::vector<hw::DeviceChangeRecord>& changes);

    // ---- Event log and event wait ----

    // Sizes and allocates the event-log buffer from the size the board reports.
    void AllocateLogBuffer();
    // Reads and takes the board's pending log entries: a copy of the whole entries, or none
    // (also when there are none, or there is no buffer) with `count` their bytes.
    std::unique_ptr<uint8_t[]> ReadEventLog(uint32_t& count, CMOStatus& status);
    std::unique_ptr<uint8_t[]> ReadEventLogEntries(uint32_t& count, CMOStatus& status);
    // Takes the event mutex and attaches the waiter; returns holding the mutex. Once per waiter.
    void BeginEventWait();
    // Blocks on the event handle until the board reports an event. The caller holds the event
    // mutex; it still holds it on return only after a successful wait. Any error (also one already
    // in `status`) detaches the waiter and releases the mutex.
    void WaitForEvent(CMOStatus& status);
    // Detaches the waiter after a successful wait and releases the event mutex, for a waiter that
    // stops waiting of its own accord.
    void EndEventWait();
    // Ends the wait for good: every wait of this object from now on fails with "Wait Function was
    // aborted". Returns once the waiter has gone, or with an error when the board does not end
    // the blocked read within a bound.
    void AbortEventWait(CMOStatus& status);
    // Tells the host that the configuration changed.
    void NotifyConfigurationChange(CMOStatus& status);
    // Hands every entry of `count` bytes of log entries to the binary log.
    void SubmitToBinaryLog(const uint8_t* entries, uint32_t count, CMOStatus& status);
    // Whether a waiter is attached, and whether a wait has been aborted.
    bool IsEventWaiterAttached() const;
    bool IsEventWaitAborted() const;

    // ---- Physical devices, by address ----

    bool IsDriveGroupMember(const hw::DeviceAddress& address) const;
    bool IsHotSpare(const hw::DeviceAddress& address) const;
    bool IsJbod(const hw::DeviceAddress& address) const;
    bool IsDevicePresent(const hw::DeviceAddress& address) const;
    bool IsDeviceMissing(const hw::DeviceAddress& address) const;
    bool IsDeviceAvailable(const hw::DeviceAddress& address) const;
    bool IsDeviceChanged(const hw::DeviceAddress& address) const;
    // kDeviceStatusAbsent when absent or missing; kDeviceStatusNotKnown for a device that is no
    // disk or of unknown state; kDeviceStatusGoodAlternate whole; otherwise the status's code
    // (kDeviceStatusCodeMask).
    uint32_t GetDeviceStatus(const hw::DeviceAddress& address) const;
    // The device's map state (kMapState*), kMapStateUnknown when absent.
    uint8_t GetDeviceMapState(const hw::DeviceAddress& address) const;

    uint32_t GetDeviceType(const hw::DeviceAddress& address) const;
    uint32_t GetDeviceInquiryByte1(const hw::DeviceAddress& address) const;  // 1: removable
    uint32_t GetDeviceScsiVersion(const hw::DeviceAddress& address) const;
    bool SupportsRelativeAddressing(const hw::DeviceAddress& address) const;
    bool SupportsWide32(const hw::DeviceAddress& address) const;
    bool SupportsWide16(const hw::DeviceAddress& address) const;
    bool SupportsSynchronous(const hw::DeviceAddress& address) const;
    bool SupportsLinkedCommands(const hw::DeviceAddress& address) const;
    bool SupportsCommandQueuing(const hw::DeviceAddress& address) const;
    bool SupportsSoftReset(const hw::DeviceAddress& address) const;
    std::string GetDeviceVendor(const hw::DeviceAddress& address) const;
    std::string GetDeviceProduct(const hw::DeviceAddress& address) const;
    std::string GetDeviceRevision(const hw::DeviceAddress& address) const;
    std::string GetDeviceSerialNumber(const hw::DeviceAddress& address) const;
    uint32_t GetDeviceBlockSize(const hw::DeviceAddress& address) const;
    uint64_t GetDeviceCapacity(const hw::DeviceAddress& address) const;
    uint64_t GetDeviceConfigurableCapacity(const hw::DeviceAddress& address) const;
    uint32_t GetDeviceTransferValue(const hw::DeviceAddress& address) const;
    uint32_t GetDeviceBusWidth(const hw::DeviceAddress& address) const;

    // Starts flashing the amber LED; `ledState` gets the LED's state before (kLedState*).
    // Answers 1 on success.
    int FlashAmberLed(const hw::DeviceAddress& address, uint8_t& ledState, CMOStatus& status);
    int FlashAmberLedDirect(const hw::DeviceAddress& address, CMOStatus& status);
    // Puts the LED back to `ledState` (kLedStateOff or kLedStateOn).
    int RestoreLed(const hw::DeviceAddress& address, uint8_t ledState, CMOStatus& status);
    // Sets the device's status to 0, 3 or 4.
    void ChangeDeviceState(const hw::DeviceAddress& address, uint8_t state, CMOStatus& status);
    void MakeHotSpare(const hw::DeviceAddress& address, CMOStatus& status);
    void MakeAvailable(const hw::DeviceAddress& address, CMOStatus& status);

    // ---- Virtual disks, by tag ----

    bool ArrayExists(uint32_t tag) const;
    bool GetArrayStatus(uint32_t tag, uint8_t& value) const;
    bool IsArrayOverArrays(uint32_t tag) const;
    bool GetArrayRaidType(uint32_t tag, uint8_t& value) const;
    bool GetArraySize(uint32_t tag, uint64_t& blocks) const;
    bool GetArrayBlockSize(uint32_t tag, uint32_t& bytes) const;
    bool IsArrayWriteCacheEnabled(uint32_t tag) const;
    bool IsArrayReadCacheEnabled(uint32_t tag) const;
    // Stripe size in blocks; `memberStripe`, when given, that of the array its first component
    // names (0 when none).
    bool GetArrayStripeSize(uint32_t tag, uint32_t& blocks, uint32_t* memberStripe = nullptr) const;
    bool GetArrayStripeCount(uint32_t tag, uint32_t& count) const;
    bool GetArrayAddress(uint32_t tag, hw::DeviceAddress& address) const;
    int GetArrayOperationState(uint32_t, int) const { return 0; }  // always 0
    bool GetArrayRebuildPriority(uint32_t tag, uint32_t& priority) const;

    // Progress in percent, 0 on error.
    uint8_t GetRebuildProgress(uint32_t tag, CMOStatus& status);
    uint8_t GetParityCheckProgress(uint32_t tag, CMOStatus& status);
    uint8_t GetInitializeProgress(uint32_t tag, CMOStatus& status);

    void SetWriteCache(uint32_t tag, int enable, CMOStatus& status);
    // Priority 1-10; 0 takes kDefaultRebuildPriority.
    void SetRebuildRate(uint32_t tag, uint32_t priority, CMOStatus& status);
    void StartBuild(uint32_t tag, CMOStatus& status);
    void StartParityCheck(uint32_t tag, int repair, CMOStatus& status);
    void AbortOperation(uint32_t tag, CMOStatus& status);

    // Battery of the write cache. Kind 1 maintenance calibration, else initial.
    void StartBatteryCalibration(int kind, CMOStatus& status);
    void GetBatteryInfo(hw::BatteryInfo& info, CMOStatus& status);
    // `which` 1 the write-through threshold, else the predictive-failure one; 0 minutes off.
    void SetBatteryThresholds(int which, uint16_t minutes, CMOStatus& status);

    static constexpr uint32_t kDefaultRebuildPriority = 5;

    // ---- Searches, host addresses, drive groups ----

    bool FindArrayOrJbod(uint32_t tag, hw::ArrayRecord& record) const;
    bool FindArrayOrSubArray(uint32_t tag, hw::ArrayRecord& record) const;
    bool FindSubArrayIndex(uint32_t tag, size_t& index) const;
    bool IsTagUnused(uint32_t tag) const;
    bool IsHostAddressInUse(const hw::DeviceAddress& address) const;
    bool FindArrayOfDevice(const hw::DeviceAddress& address, uint32_t& tag) const;
    // The virtual disks named by the device events (0x300C) among `count` bytes of log entries,
    // each once.
    std::vector<uint32_t> GetVirtualDisksOfLogEntries(const uint8_t* entries, uint32_t count) const;
    // The addresses of every device map entry of known state, in map order.
    hw::DeviceAddressList GetDriveGroupOfArrayMembers() const;

    bool DriveGroupExists(uint32_t id) const;
    std::vector<uint32_t> GetDriveGroupIds() const;
    uint64_t GetDriveGroupCapacity(uint32_t id) const;
    hw::DeviceAddressList GetDriveGroupMembers(uint32_t id) const;
    uint32_t FindDriveGroupOfDevice(const hw::DeviceAddress& address) const;
    std::vector<uint32_t> GetDriveGroupArrays(uint32_t id) const;
    // The drive group of stripe `stripe` (from 1) of the virtual disk or JBOD `tag`.
    bool GetStripeDriveGroup(uint32_t tag, uint32_t stripe, uint32_t& id) const;

    // The host addresses that logical units borrow (an address none of their own members has).
    hw::DeviceAddressList GetBorrowedHostAddresses() const;
    static bool IsAddressInList(const hw::DeviceAddress& address,
                                const hw::DeviceAddressList& list);
    // The smallest address of `list` (channel, target, LUN); no address for an empty list.
    static bool LowestAddress(hw::DeviceAddress& out, const hw::DeviceAddressList& list);
    // The address a unit borrowing the free device `address`'s address can move to.
    bool FindFreedHostAddress(hw::DeviceAddress& out, const hw::DeviceAddress& address) const;
    // The host address for a new unit over `members`, which no other unit borrows.
    bool ChooseHostAddress(hw::DeviceAddress& out, const hw::DeviceAddressList& members) const;

    // Whether an operation runs on the virtual disk (a failed read counts as running).
    bool IsArrayOperationRunning(uint32_t tag);
    // Deletes the arrays of several devices that nothing uses.
    void DeleteUnownedArrays();
    // Fills the firmware version text from the signature block in controller memory item 1.
    bool ReadFirmwareVersionText();
    // Pauses for `seconds` through the environment's sleeper.
    void SleepSeconds(uint32_t seconds) const;

    // ---- Configuration changes ----

    // A random tag that no device and no array carries.
    uint32_t GenerateUnusedTag() const;
    void CreateVirtualDisk(uint32_t raidLevel, uint32_t stripeBytes, uint32_t rebuildPriority,
                           int writeBack, int readCache, uint32_t option,
                           const hw::DeviceAddressList& members, CMOStatus& status);
    void CreateArrayVirtualDisk(uint32_t memberRaidLevel, uint32_t stripeBytes,
                                uint32_t rebuildPriority, int writeBack, int readCache,
                                uint32_t option, uint32_t stripeCount,
                                const hw::DeviceAddressList& members, CMOStatus& status);
    void MakeJbod(const hw::DeviceAddress& address, int writeBack, CMOStatus& status);
    void DeleteVirtualDisk(uint32_t tag, CMOStatus& status);
    void DeleteJbod(const hw::DeviceAddress& address, CMOStatus& status);
    void ClearConfiguration(CMOStatus& status);
    // Turns failed hot spares into failed devices.
    void Refresh(CMOStatus& status);
    bool AbortFailedArrayOperation(uint32_t tag);

  private:
    // Applies `change` to every stored array record (virtual disks, sub-arrays, JBODs) whose tid
    // is in `tids`: after a write, the copies say what the board now holds, so that the next
    // request is judged against it and not against what was read before.
    void ChangeStoredArrays(const std::vector<uint32_t>& tids,
                            const std::function<void(hw::ArrayRecord&)>& change);

    void Init(hw::HardwareEnvironment environment);
    // Steps after the handles and the interface are there.
    void BringUp(int binaryLogging, std::string& explanation, CMOStatus& status);
    // The bring-up's identity, capability checks and clock: whether this board can be managed.
    void CheckBoard(std::string& explanation, CMOStatus& status);
    // Whether the handle and the interface are there; else `text` goes into the status.
    bool Reachable(CMOStatus& status, const char* text) const;
    // The command handle, the interface and the copies, for the functions over the board. Only
    // once Reachable() holds.
    BoardContext Board() { return {commandHandle_.get(), *i2o_, lct_, map_, env_.tags}; }
    uint32_t StripeValue(uint32_t raidType, int which) const;
    // Whether the channel is one of the block's entries the board reports.
    bool IsReportedChannel(uint32_t channel) const;
    void Log(const std::string& line) const;

    // Copies of the map entry and device record at `address`.
    bool FindMapEntry(const hw::DeviceAddress& address, DeviceMapEntry& entry) const;
    bool FindDeviceRecord(const hw::DeviceAddress& address, hw::PhysicalDeviceRecord& record) const;
    bool FindDeviceRecordByTid(uint32_t tid, hw::PhysicalDeviceRecord& record) const;
    // The map entry and record for an operation, with its failure texts.
    bool LookUpDevice(const hw::DeviceAddress& address, DeviceMapEntry& entry,
                      hw::PhysicalDeviceRecord* record, CMOStatus& status) const;
    uint8_t GetInquiryByte(const hw::DeviceAddress& address, size_t index) const;
    std::string GetInquiryText(const hw::DeviceAddress& address, size_t from, size_t length) const;
    uint8_t ProgressOf(uint32_t tag, uint8_t bit, const char* const texts[4], CMOStatus& status);
    void SendToBinaryLog(const std::vector<uint8_t>& record) const;

    hw::HardwareEnvironment env_;
    uint32_t binaryLogContext_ = 0;
    std::string devicePath_;
    std::unique_ptr<CPassThroughHandle> commandHandle_;
    std::unique_ptr<CPassThroughHandle> eventHandle_;
    std::unique_ptr<CI2OInterface> i2o_;
    std::string modelName_;
    std::string firmwareRevision_;
    std::string serialNumber_;
    std::string firmwareVersionText_;
    std::string controllerLabel_;
    int firmwareCheck_ = 1;
    std::string minimumFirmwareRevision_ = "VX0F";
    Lct lct_;
    DeviceMap map_;
    ControllerInfoBlock info_;
    std::vector<hw::PhysicalDeviceRecord> devices_;
    std::vector<hw::ArrayRecord> virtualDisks_;
    std::vector<hw::ArrayRecord> subArrays_;
    std::vector<hw::ArrayRecord> hotSpares_;
    std::vector<hw::ArrayRecord> jbods_;
    std::vector<hw::DriveGroupRecord> driveGroups_;
    std::vector<hw::DeviceChangeRecord> deviceChanges_;
    std::vector<uint8_t> logBuffer_;
    std::unique_ptr<CMOMutex> eventMutex_;
    int abortFlag_ = 0;   // under eventMutex_
    int waiterFlag_ = 0;  // under eventMutex_
};
