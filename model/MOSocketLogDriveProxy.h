// CMOSocketLogDriveProxy: the client's image of one virtual disk of an agent's controller. The
// family class holds the data and answers every getter; the proxy fills that data from the
// disk's wire record, links the disk to the proxies of its drive groups (one per stripe, in
// stripe order), and sends the virtual-disk commands 400 to 417 to the agent.
//
// Owner, registration and lifetime as for CMOSocketPhyDeviceProxy.
#pragma once

#include <cstdint>
#include <string>

#include "model/LogDrive.h"
#include "model/ObjectRecords.h"
#include "model/ProxyLinks.h"

class CMOSocketAgentProxy;
struct CommandRow;

class CMOSocketLogDriveProxy : public CMOLogDrive {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kSocketLogDriveProxy;

    CMOSocketLogDriveProxy(CMOSocketAgentProxy* agent, CMOController* controller,
                           const std::string& reference);
    ~CMOSocketLogDriveProxy() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // Reads the record after its reference and applies it when it parsed whole and every drive
    // group it names is a drive group proxy of the agent proxy; otherwise the reader is failed
    // and nothing changes. The record carries no alternate name, which stays empty.
    void ReadFrom(CMOWireReader& reader) override;

    static bool CheckLinks(const LogDriveRecord& record, const ReferenceFamily& familyOf);
    void Apply(const LogDriveRecord& record, const ReferenceProxy& find);
    void Forget(CMOObject* gone);
    void Detach();

    uint32_t SetWriteCachePolicy(uint32_t policy, CMOStatus& status) override;  // 412
    void SetRebuildRate(uint32_t rate, CMOStatus& status) override;             // 415
    uint32_t Locate(uint32_t on, CMOStatus& status) override;                   // 414
    // The progress queries answer the low 8 bits of the agent's number.
    uint8_t GetInitializePercent(CMOStatus& status) override;                // 402
    uint8_t GetReconstructPercent(CMOStatus& status) override;               // 400
    uint8_t GetParityCheckPercent(CMOStatus& status) override;               // 401
    uint32_t GetParityCheckErrors(CMOStatus& status) override;               // 417
    uint32_t StartParityCheck(CMOStatus& status, uint32_t repair) override;  // 408
    uint32_t StopParityCheck(CMOStatus& status) override;                    // 410

  private:
    uint8_t PercentCommand(const CommandRow& row, CMOStatus& status);

    CMOSocketAgentProxy* const agent_;
};
