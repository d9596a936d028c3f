// The children of an agent controller as plain agent objects, registered nowhere: what the agent
// makes while it serves no child objects, and what tests hand a controller. Each object starts
// with the one count its list takes over; no object is revived.
#pragma once

#include "agent/AgentChildFactory.h"

class CAgentObjectFactory : public CAgentChildFactory {
  public:
    CMOAgentPhyDevice* MakePhysicalDevice(CMOAgentController& controller,
                                          CControllerHardware* hardware, uint8_t channel,
                                          uint8_t targetId, uint8_t lun,
                                          CMOStatus& status) override;
    CMOAgentLogDrive* MakeVirtualDisk(CMOAgentController& controller, CControllerHardware* hardware,
                                      uint32_t number, const std::string& name,
                                      const std::string& alternateName, CMOStatus& status) override;
    CMOAgentDriveGroup* MakeDriveGroup(CMOAgentController& controller,
                                       CControllerHardware* hardware, uint32_t groupId,
                                       const std::string& name, CMOStatus& status) override;
    CMOAgentControllerBoard* MakeBoard(CMOAgentController& controller,
                                       CControllerHardware* hardware, uint32_t boardIndex,
                                       CMOStatus& status) override;
};
