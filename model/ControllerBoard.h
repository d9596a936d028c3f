// CMOControllerBoard: one board of a RAID controller, its place on the host's PCI bus, its
// identity texts and its state. Every operation is a plain read of one field: it takes no
// access bracket of its own (the controller's board questions take the controller's bracket
// around it), tests no validity, ignores its status and cannot fail. The agent fills the fields
// from the hardware, the client proxy from the board's wire record.
#pragma once

#include <cstdint>
#include <string>

#include "framework/MODateTime.h"
#include "framework/MOObject.h"
#include "model/ObjectRecords.h"
#include "model/StorageTypes.h"

class CMOControllerBoard : public CMOObject {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kControllerBoard;
    static constexpr uint32_t kFamilyId = MOTypeId::kControllerBoard;

    // A board of `controller` (not owned) that belongs to `owner`.
    CMOControllerBoard(CMOObject* owner, CMOController* controller);
    ~CMOControllerBoard() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }
    uint32_t GetFamilyId() const override { return kFamilyId; }

    virtual CMOController* GetParentController(CMOStatus& status);
    virtual CMOController* GetController(CMOStatus& status);
    // 3 while the controller has an outstanding warning condition, else 0.
    virtual uint32_t GetState(CMOStatus& status);
    virtual uint32_t GetReservedValue(CMOStatus& status);
    virtual uint32_t GetHostBusType(CMOStatus& status);  // 0 = PCI
    virtual uint32_t GetPciBusNumber(CMOStatus& status);
    // Host bus transfer rate in units of 1000 bytes per second.
    virtual uint32_t GetPciTransferRate(CMOStatus& status);
    virtual uint32_t GetPciDeviceNumber(CMOStatus& status);
    virtual std::string GetVendorId(CMOStatus& status);
    virtual std::string GetModel(CMOStatus& status);
    virtual std::string GetFirmwareRevision(CMOStatus& status);
    virtual std::string GetBiosRevision(CMOStatus& status);
    virtual std::string GetHardwareRevision(CMOStatus& status);
    virtual std::string GetSerialNumber(CMOStatus& status);

  protected:
    CMOController* parentController_;
    CMOController* controller_;
    ControllerBoardFields fields_;  // every value the board's record carries
    bool changed_ = false;          // kept by the agent's refresh; not on the wire
    CMODateTime refreshTime_ = CMODateTime::Now();
};
