// What the command handlers of the server objects need of the controller they act on, beyond the
// abstract controller: the controller server implements it over the agent controller, tests over
// a controller of their own. The handlers call it with the controller's lock held.
#pragma once

#include <cstdint>
#include <string>

class CAgentControllerHooks;
class CMOController;
class CMOSocketObjectManager;
class CMOStatus;

class CServedController {
  public:
    virtual ~CServedController() = default;

    // The controller itself: its lock, its access rules and its operations.
    virtual CMOController& GetServedController() = 0;
    // Its command time-outs, its update and the release of its configuration lock.
    virtual CAgentControllerHooks& GetControllerHooks() = 0;
    // The object manager whose client-gone callbacks release a departed client's lock.
    virtual CMOSocketObjectManager& GetObjectManager() = 0;

    // Who runs the command under way: the connection's peer host name and client identity.
    virtual void SetRequester(const std::string& system, const std::string& user) = 0;
    virtual void ClearRequester() = 0;
    // Command 212: 1 when the pair holds the configuration lock afterwards.
    virtual std::uint32_t AcquireConfigLock(const std::string& system, const std::string& user,
                                            CMOStatus& status) = 0;
    // Command 219: 1 when the hardware took the setting, else 0.
    virtual std::uint32_t SetAlarmEnabledResult(std::uint32_t enable, CMOStatus& status) = 0;
};
