// What the agent's child objects (physical devices, virtual disks, drive groups, boards) ask of
// the agent controller that made them. The agent controller implements it beside the abstract
// controller. The children keep a plain pointer to it and reach it only under the controller's
// lock while they are valid: the controller retires every child (which then turns invalid and
// refuses its commands) before it goes, even when a held reference keeps the child alive longer.
#pragma once

#include <cstdint>

class CMOController;
class CMODriveGroup;
class CMOStatus;

class CAgentChildHost {
  public:
    virtual ~CAgentChildHost() = default;

    // The same object as the abstract controller: the children's base classes take it for
    // their lookups, privileges and access bracket.
    virtual CMOController* AsController() = 0;

    // Passes when no configuration lock exists or the running command's requester holds it.
    virtual void CheckConfigLock(CMOStatus& status) = 0;
    // A hot spare or a free device appeared or went: the controller re-reads its
    // configuration at the next update.
    virtual void NotifyConfigurationChange(CMOStatus& status) = 0;
    // The controller's drive group object with the hardware's group id, or none (no error).
    virtual CMODriveGroup* FindDriveGroupById(uint32_t groupId, CMOStatus& status) = 0;
    // 3 while the controller has an outstanding warning condition of state 2, else 0: the
    // state of its boards.
    virtual uint32_t GetWarningStateCode() = 0;
};
