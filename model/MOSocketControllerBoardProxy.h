// CMOSocketControllerBoardProxy: the client's image of one board of an agent's controller,
// filled from the board's wire record. Boards have no commands and name no other object.
//
// Owner, registration and lifetime as for CMOSocketPhyDeviceProxy.
#pragma once

#include <cstdint>
#include <string>

#include "model/ControllerBoard.h"
#include "model/ObjectRecords.h"

class CMOSocketAgentProxy;

class CMOSocketControllerBoardProxy : public CMOControllerBoard {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kSocketControllerBoardProxy;

    CMOSocketControllerBoardProxy(CMOSocketAgentProxy* agent, CMOController* controller,
                                  const std::string& reference);
    ~CMOSocketControllerBoardProxy() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // Reads the record after its reference and applies it when it parsed whole; otherwise the
    // reader is failed and nothing changes.
    void ReadFrom(CMOWireReader& reader) override;

    void Apply(const ControllerBoardRecord& record);
    void Detach();

  private:
    CMOSocketAgentProxy* const agent_;
};
