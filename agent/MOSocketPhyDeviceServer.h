// CMOSocketPhyDeviceServer: the network-visible physical device. It registers the agent device
// under "<controller name>\chn<c>tgt<t>lun<l>", writes the physical device record that the
// client's device proxy reads, and runs the device commands 300 to 303.
#pragma once

#include <cstdint>
#include <string>

#include "agent/AgentCommandServer.h"
#include "agent/AgentPhyDevice.h"
#include "agent/ChildServerRegistration.h"
#include "agent/RecordCache.h"
#include "model/ObjectRecords.h"

class CMOMessage;
class CMOObjectHost;
class CMOServerSocket;

class CMOSocketPhyDeviceServer final : public CMOAgentPhyDevice, public CAgentCommandServer {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kSocketPhyDeviceServer;
    static constexpr const char* kClassName = MOClassName::kPhyDeviceServer;

    // Reads the device in full, then registers it with `registry` under the manager
    // `managerName`; a reference registered already attaches the category-8 registration error.
    CMOSocketPhyDeviceServer(CControllerHardware* hardware, uint8_t channel, uint8_t targetId,
                             uint8_t lun, CMOObjectHost& registry, const std::string& managerName,
                             CAgentChildHost* controller, CMOStatus& status);
    ~CMOSocketPhyDeviceServer() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // The physical device record; the caller holds the controller's lock.
    void WriteTo(CMOWireWriter& writer) override;
    PhyDeviceRecord MakeRecord() const;
    // The same record, as the bytes it took last when it has not changed since; the caller holds
    // the controller's lock, which guards those bytes.
    void WriteKeptRecord(CMOWireWriter& writer) const;

    // Commands 300 to 303, as the routing hands them on.
    void HandleCommand(CMOMessage& message, const std::string& peerHostName, uint32_t accessLevel,
                       CMOServerSocket& connection, CMOStatus& status) override;

  private:
    // Brings `record` to what the device holds now; answers whether a part changed.
    bool FillRecord(PhyDeviceRecord& record) const;

    CChildServerRegistration registration_;
    mutable CRecordCache<PhyDeviceRecord> keptRecord_;
};
