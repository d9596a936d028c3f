// How an agent controller makes its child objects. The agent's factory makes the network-visible
// server objects and revives one whose reference is still registered by an object a refresh
// found gone; tests hand in factories of their own.
//
// Each operation answers an object holding one count for the caller (the controller's list
// takes it over: a new server's registration count, or a revived one's lookup count), or none
// with an error in the status; on an error nothing the call made is left behind.
#pragma once

#include <cstdint>
#include <string>

class CControllerHardware;
class CMOAgentController;
class CMOAgentControllerBoard;
class CMOAgentDriveGroup;
class CMOAgentLogDrive;
class CMOAgentPhyDevice;
class CMOStatus;

class CAgentChildFactory {
  public:
    virtual ~CAgentChildFactory() = default;

    virtual CMOAgentPhyDevice* MakePhysicalDevice(CMOAgentController& controller,
                                                  CControllerHardware* hardware, uint8_t channel,
                                                  uint8_t targetId, uint8_t lun,
                                                  CMOStatus& status) = 0;
    virtual CMOAgentLogDrive* MakeVirtualDisk(CMOAgentController& controller,
                                              CControllerHardware* hardware, uint32_t number,
                                              const std::string& name,
                                              const std::string& alternateName,
                                              CMOStatus& status) = 0;
    virtual CMOAgentDriveGroup* MakeDriveGroup(CMOAgentController& controller,
                                               CControllerHardware* hardware, uint32_t groupId,
                                               const std::string& name, CMOStatus& status) = 0;
    virtual CMOAgentControllerBoard* MakeBoard(CMOAgentController& controller,
                                               CControllerHardware* hardware, uint32_t boardIndex,
                                               CMOStatus& status) = 0;
};
