// What the agent server asks of each controller on its list beyond the abstract controller: the
// agent controller implements it. A controller that does not is written and disposed of like any
// other, without these steps, and is no target of the configuration utility's summaries.
#pragma once

#include <cstdint>
#include <string>

#include "agent/CommandTimerGuard.h"

class CMOStatus;
struct ControllerSummary;

// The refusal of a command that needs the board while the board cannot be reached.
inline constexpr char kBoardUnreachableText[] =
    "The controller cannot be reached at present; the agent keeps trying to reach it again";

class CAgentControllerHooks : public CCommandTimerOwner {
  public:
    ~CAgentControllerHooks() override = default;

    // Around writing the controller's record into a reply: with the session-save mark set the
    // record carries every child, so that it describes the whole controller.
    virtual void SetSessionSave() = 0;
    virtual void PublishAllChildren() = 0;
    virtual void ClearSessionSave() = 0;

    // Stops watching the controller for events; the agent's shutdown calls it.
    virtual void DisableEventDetection() = 0;

    // The configuration utility's summary of the controller, its channels, virtual disks and
    // physical devices. The caller holds the controller's lock.
    virtual void GetSummary(ControllerSummary& summary, CMOStatus& status) = 0;

    // Rereads what changed on the board and publishes the changed records; with
    // `callerHoldsLock` the caller holds the controller's lock already, with `fullReread`
    // everything is read again.
    virtual void ControllerUpdate(CMOStatus& status, bool callerHoldsLock, bool fullReread) = 0;

    // False while the controller's board cannot be reached (the agent is opening it again):
    // the commands that need the board are then refused. The caller holds the controller's lock.
    virtual bool IsBoardReachable() { return true; }

    // Forgets the id of the controller's update entry on the watchdog (it ran out). Takes the
    // controller's lock.
    virtual void ClearUpdateEntry() = 0;

    // Releases the configuration lock in the name of `system` and `user` (its holder is asked
    // through CMOController::GetLockOwner). The caller holds the controller's lock.
    virtual void ReleaseConfigLock(const std::string& system, const std::string& user,
                                   CMOStatus& status) = 0;
};
