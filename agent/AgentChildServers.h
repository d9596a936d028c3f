// The children of the agent's controllers as the network-visible server objects that clients
// address: each is made new, or revived when a refresh found it gone and kept it registered under
// the same reference. And the controller factory by which the agent makes its controller
// servers over that child factory.
#pragma once

#include <memory>

#include "agent/AgentChildFactory.h"
#include "agent/AgentServiceSettings.h"

class CMOSocketObjectManager;

class CAgentChildServers : public CAgentChildFactory {
  public:
    // Servers registered with their controller's agent under `manager`'s name (the manager
    // outlives the factory).
    explicit CAgentChildServers(CMOSocketObjectManager& manager) : manager_(manager) {}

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

  private:
    CMOSocketObjectManager& manager_;
};

// Makes a CMOSocketControllerServer, with children made by a CAgentChildServers, for every board
// the agent brings up; the servers publish through `manager`.
ControllerFactory MakeControllerServerFactory(CMOSocketObjectManager& manager);
