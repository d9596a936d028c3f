// The agent's picture of one I2O RAID board and its only way to the board. This much of it
// answers who the controller is, what it can do and how its channels, cache, battery and alarm
// stand, from the identity texts and the controller information block it holds, and rescans
// channels and drives the alarm.
//
// Callers serialise their use of one object (the agent holds the controller's lock around
// every command); the object locks nothing of its own here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/MOStatus.h"
#include "hardware/ArrayRecord.h"
#include "hardware/ControllerInfo.h"
#include "hardware/I2OInterface.h"
#include "platform/passthrough/PassThrough.h"

class CControllerHardware {
  public:
    // An object over the open board `commandHandle`, with empty copies of its configuration.
    explicit CControllerHardware(std::unique_ptr<CPassThroughHandle> commandHandle);

    CControllerHardware(const CControllerHardware&) = delete;
    CControllerHardware& operator=(const CControllerHardware&) = delete;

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
    // 0 no battery information, 1 other value, 2 value 0x14, 3 value 0x15.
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

    // Operations on the board; failures leave a category-4 error in `status`.
    void RescanChannel(uint32_t channel, CMOStatus& status);
    void SetAlarm(int enable, CMOStatus& status);
    void SilenceAlarm(CMOStatus& status);

    CPassThroughHandle* GetCommandHandle() const { return commandHandle_.get(); }
    CI2OInterface& GetI2OInterface() const { return *i2o_; }
    const ControllerInfoBlock& GetControllerInfo() const { return info_; }

  private:
    uint32_t StripeValue(uint32_t raidType, int which) const;
    // Whether the channel is one of the block's entries the board reports.
    bool IsReportedChannel(uint32_t channel) const;

    std::unique_ptr<CPassThroughHandle> commandHandle_;
    std::unique_ptr<CI2OInterface> i2o_;
    std::string modelName_;
    std::string firmwareRevision_;
    std::string serialNumber_;
    std::string firmwareVersionText_;
    std::string controllerLabel_;
    ControllerInfoBlock info_;
    std::vector<ArrayRecord> virtualDisks_;
    std::vector<ArrayRecord> subArrays_;
    std::vector<ArrayRecord> hotSpares_;
    std::vector<ArrayRecord> jbods_;
};
