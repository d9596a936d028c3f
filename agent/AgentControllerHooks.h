// What the agent server asks of each controller on its list beyond the abstract controller: the
// agent controller implements it. A controller that does not is written and disposed of like any
// other, without these steps.
#pragma once

class CAgentControllerHooks {
  public:
    virtual ~CAgentControllerHooks() = default;

    // Around writing the controller's record into a reply: with the session-save mark set the
    // record carries every child, so that it describes the whole controller.
    virtual void SetSessionSave() = 0;
    virtual void PublishAllChildren() = 0;
    virtual void ClearSessionSave() = 0;

    // Stops watching the controller for events; the agent's shutdown calls it.
    virtual void DisableEventDetection() = 0;
};
