// CMOSocketDriveGroupServer: the network-visible drive group. It registers the agent drive
// group under "<controller name>\<group name>" and writes the drive group record that the
// client's drive group proxy reads. Drive groups have no commands.
#pragma once

#include <cstdint>
#include <string>

#include "agent/AgentDriveGroup.h"
#include "agent/ChildServerRegistration.h"
#include "agent/RecordCache.h"
#include "framework/MOClassNames.h"
#include "model/ObjectRecords.h"

class CMOObjectHost;

class CMOSocketDriveGroupServer final : public CMOAgentDriveGroup {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kSocketDriveGroupServer;
    static constexpr auto& kClassName = MOClassName::kDriveGroupServer;

    // Builds the group, then registers it with `registry` under the manager `managerName`; a
    // reference registered already attaches the category-8 registration error.
    CMOSocketDriveGroupServer(uint32_t groupNumber, const std::string& name,
                              CMOObjectHost& registry, const std::string& managerName,
                              CAgentChildHost* controller, CControllerHardware* hardware,
                              CMOStatus& status);
    ~CMOSocketDriveGroupServer() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // The drive group record.
    void WriteTo(CMOWireWriter& writer) override;
    DriveGroupRecord MakeRecord() const;
    // The same record, as the bytes it took last when it has not changed since; the caller holds
    // the controller's lock, which guards those bytes.
    void WriteKeptRecord(CMOWireWriter& writer) const;

  private:
    // Brings `record` to what the group holds now; answers whether a part changed.
    bool FillRecord(DriveGroupRecord& record) const;

    CChildServerRegistration registration_;
    mutable CRecordCache<DriveGroupRecord> keptRecord_;
};
