// CMOAgentPhyDevice: the agent's physical device, one disk, tape or CD-ROM on a channel of the
// controller. It reads the device's identity, capacity and state from the controller's hardware
// object, keeps them current through Refresh, and carries out the device commands (set state,
// rebuild, terminate rebuild, locate). The agent makes only its socket server subclass.
//
// Every operation does nothing and answers its failure value when the status already holds an
// error; errors are category 4. A command on a device that has left its controller (Retire, or a
// refresh that found it gone) reports "Physical Device Object is no longer valid". Every operation
// runs with the controller's lock held (the server around a command, the controller update around a
// refresh), which also guards the hardware object; the device keeps plain pointers to both, which
// its controller outlives.
#pragma once

#include <cstdint>

#include "model/PhyDevice.h"

class CAgentChildHost;
class CControllerHardware;
namespace hw {
struct DeviceAddress;
}

// What the hardware says of one device address that decides the device's state.
struct DeviceStateFacts {
    bool missing = false;  // in the device map, marked missing
    bool present = false;  // in the device map, not missing
    bool driveGroupMember = false;
    bool hotSpare = false;
    bool available = false;     // free for configuration
    uint32_t deviceStatus = 0;  // the device status table's value
};

// The state code (PhysicalDeviceState) of a device with those facts.
uint32_t DeviceStateFromFacts(const DeviceStateFacts& facts);
// The device type code (DeviceTypeCode) of an INQUIRY peripheral device type.
uint32_t DeviceTypeFromPeripheralType(uint32_t peripheralType);
// The bus width code (1 8-bit, 2 16-bit, 3 32-bit, else 0) of a width in bits.
uint32_t BusWidthCodeFromBits(uint32_t bits);

class CMOAgentPhyDevice : public CMOPhyDevice {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kAgentPhyDevice;

    // The device at (channel, target id, LUN) of `hardware`, read in full. Any error of the read
    // is left in the status for the creator; without one the device carries its three method
    // privileges (300, 301 and 302: configure, with password).
    CMOAgentPhyDevice(CControllerHardware* hardware, uint8_t channel, uint8_t targetId, uint8_t lun,
                      CMOObject* owner, CAgentChildHost* controller, CMOStatus& status);
    // Restores the LED of a locate that is still active (see Retire).
    ~CMOAgentPhyDevice() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // The full read: construction and revival. It starts without a drive group (the drive group
    // objects link their members) and with no locate active.
    void UpdateFromHardware(CControllerHardware* hardware, uint8_t channel, uint8_t targetId,
                            uint8_t lun, CMOStatus& status);
    // 1 when the device changed since the last refresh (or was read in full since), else 0. A
    // device the hardware lost that is neither configured nor a hot spare turns invalid (1 once);
    // one still configured reads as removed. A replaced device, or one whose capacity or block
    // size changed, is read in full again, keeping its drive group.
    uint32_t Refresh(CMOStatus& status);
    // The state of the table over the hardware's current facts.
    uint32_t MapDeviceState();

    // Commands 301, 302, 300 and 303. SetState answers the requested state on success, else the
    // current one (10 when the status already held an error); Rebuild and TerminateRebuild
    // answer 1 or 0; Locate (1 starts, any other value stops) answers 1 or 0.
    uint32_t SetState(uint32_t newState, CMOStatus& status) override;
    uint32_t Rebuild(CMOStatus& status) override;
    uint32_t TerminateRebuild(CMOStatus& status) override;
    uint32_t Locate(uint32_t on, CMOStatus& status) override;

    // 1 when the LED is in use by another operation. Probing starts the LED flashing; the state
    // it reported comes back in `ledState` so that the caller can restore it.
    uint32_t IsLedBusy(uint8_t& ledState, CMOStatus& status);
    // Puts the LED back into the state a probe reported; errors stay in the status.
    void RestoreLed(uint8_t ledState, CMOStatus& status);
    // Set while a virtual disk's locate uses this device's LED: the device's own locate is then
    // refused.
    void SetVirtualDiskLocate(bool active) { virtualDiskLocate_ = active; }
    bool IsVirtualDiskLocate() const { return virtualDiskLocate_; }

    // Links the device to the drive group that holds it (none to unlink) and marks the
    // membership change, which the next refresh reports.
    void SetDriveGroup(CMODriveGroup* driveGroup);
    void ClearDriveGroupChangeMark() { driveGroupChanged_ = false; }
    bool IsDriveGroupChanged() const { return driveGroupChanged_; }
    // The built mark (set by a full read) and clears it.
    uint32_t TakeBuiltMark();

    CControllerHardware* GetHardware() const { return hardware_; }

    // The device leaves its controller: its locate ends (the LED restored) and it turns invalid.
    // The controller calls it, under its lock, before it gives up its count: the last count may
    // go on another thread, after the controller and its hardware object, so the destructor
    // must find nothing left to undo.
    void Retire();

  private:
    hw::DeviceAddress Address() const;
    // The full read; `keepDriveGroup` keeps the link for a re-read of a known device.
    void ReadFromHardware(bool keepDriveGroup, CMOStatus& status);
    DeviceStateFacts ReadStateFacts();
    void EndOwnLocate();
    // Set state to good, starting the build that the change may force.
    void MakeGood(CMOStatus& status);

    CControllerHardware* hardware_ = nullptr;
    CAgentChildHost* host_ = nullptr;
    bool built_ = false;
    bool driveGroupChanged_ = false;
    uint8_t ledState_ = 0;  // what the LED showed when the current locate started
    bool virtualDiskLocate_ = false;
};
