// CMOSocketPhyDeviceProxy: the client's image of one physical device of an agent's controller.
// The family class holds the data and answers every getter; the proxy fills that data from the
// device's wire record, links the device to its drive group's proxy, and sends the device
// commands (terminate rebuild 300, set state 301, rebuild 302, locate 303) to the agent.
//
// The proxy's owner is the agent proxy, in whose proxy registry it is registered under the
// agent-side object's reference; its controller is the controller proxy, which creates it,
// applies its records and releases it.
#pragma once

#include <cstdint>
#include <string>

#include "model/ObjectRecords.h"
#include "model/PhyDevice.h"
#include "model/ProxyLinks.h"

class CMOSocketAgentProxy;

class CMOSocketPhyDeviceProxy : public CMOPhyDevice {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kSocketPhyDeviceProxy;

    // Registers with `agent` under the reference text; the proxy has no data until its first
    // record is applied.
    CMOSocketPhyDeviceProxy(CMOSocketAgentProxy* agent, CMOController* controller,
                            const std::string& reference);
    ~CMOSocketPhyDeviceProxy() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // Reads the record after its reference and applies it when it parsed whole and its drive
    // group is known to the agent proxy; otherwise the reader is failed and nothing changes.
    void ReadFrom(CMOWireReader& reader) override;

    // Whether the record's drive group is none or a drive group proxy.
    static bool CheckLinks(const PhyDeviceRecord& record, const ReferenceFamily& familyOf);
    // Takes every field of a checked record, marks the device valid and links its drive group.
    void Apply(const PhyDeviceRecord& record, const ReferenceProxy& find);
    // Drops every link to `gone`, a proxy that is being released.
    void Forget(CMOObject* gone);
    // Cuts the proxy off its controller, which is going away: invalid, unlinked, no controller.
    void Detach();

    uint32_t SetState(uint32_t newState, CMOStatus& status) override;
    uint32_t Rebuild(CMOStatus& status) override;
    uint32_t TerminateRebuild(CMOStatus& status) override;
    // Caches the locate flag when the agent answers 1.
    uint32_t Locate(uint32_t on, CMOStatus& status) override;

  private:
    CMOSocketAgentProxy* const agent_;
};
