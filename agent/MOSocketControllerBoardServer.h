// CMOSocketControllerBoardServer: the network-visible controller board. It registers the agent
// board under "<controller name>\<board index>" and writes the board record that the client's
// board proxy reads. Boards have no commands.
#pragma once

#include <cstdint>
#include <string>

#include "agent/AgentControllerBoard.h"
#include "agent/ChildServerRegistration.h"
#include "agent/RecordCache.h"
#include "framework/MOClassNames.h"
#include "model/ObjectRecords.h"

class CMOObjectHost;

class CMOSocketControllerBoardServer final : public CMOAgentControllerBoard {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kSocketControllerBoardServer;
    static constexpr auto& kClassName = MOClassName::kControllerBoardServer;

    // Reads the board, then registers it with `registry` under the manager `managerName`; a
    // reference registered already attaches the category-8 registration error.
    CMOSocketControllerBoardServer(CControllerHardware* hardware, uint32_t boardIndex,
                                   CMOObjectHost& registry, const std::string& managerName,
                                   CAgentChildHost* controller, CMOStatus& status);
    ~CMOSocketControllerBoardServer() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // The board record.
    void WriteTo(CMOWireWriter& writer) override;
    ControllerBoardRecord MakeRecord() const;
    // The same record, as the bytes it took last when it has not changed since; the caller holds
    // the controller's lock, which guards those bytes.
    void WriteKeptRecord(CMOWireWriter& writer) const;

  private:
    // Brings `record` to what the board holds now; answers whether a part changed.
    bool FillRecord(ControllerBoardRecord& record) const;

    CChildServerRegistration registration_;
    mutable CRecordCache<ControllerBoardRecord> keptRecord_;
};
