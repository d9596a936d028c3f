// CMOAgentControllerBoard: the agent's controller board, the one board of a controller: its
// place on the host's PCI bus, its identity texts and its state, which follows the controller's
// warning condition. The agent makes only its socket server subclass.
//
// Every operation does nothing when the status already holds an error; errors are category 4.
// Every operation runs with the controller's lock held.
#pragma once

#include <cstdint>

#include "model/ControllerBoard.h"

class CAgentChildHost;
class CControllerHardware;

class CMOAgentControllerBoard : public CMOControllerBoard {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kAgentControllerBoard;

    // Board `boardIndex` of `hardware`, read (UpdateFromHardware).
    CMOAgentControllerBoard(CControllerHardware* hardware, uint32_t boardIndex, CMOObject* owner,
                            CAgentChildHost* controller, CMOStatus& status);
    ~CMOAgentControllerBoard() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // Reads the board: its state, bus place and identity. A host bus other than PCI reports
    // "Unexpected host bus type." and leaves the identity as it was.
    void UpdateFromHardware(CControllerHardware* hardware, uint32_t boardIndex, CMOStatus& status);
    // 1 when the board's state changed since the last refresh (or it was read since), else 0.
    uint32_t Refresh(CMOStatus& status);
    // The built mark (set by a read) and clears it.
    uint32_t TakeBuiltMark();

  private:
    CControllerHardware* hardware_ = nullptr;
    CAgentChildHost* host_ = nullptr;
    bool built_ = false;
};
