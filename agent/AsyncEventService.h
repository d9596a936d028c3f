// Sends controller events as TCP event messages to the clients of the client list that ask for
// them.
//
// Not part of this agent yet: construction reports the service as unavailable, so the agent
// logs that it runs without it, and nothing below is ever reached.
#pragma once

#include <cstdint>
#include <string>

#include "framework/MORunnable.h"

class CClientList;
struct ControllerEvent;
class CMOStatus;
class CMOThread;

class CAsyncEventService : public CMORunnable {
  public:
    explicit CAsyncEventService(CClientList* clientList, CMOStatus& status);

    // Queues an event for the TCP event listeners.
    void QueueEvent(const ControllerEvent& event);
    // Sets the stop request and wakes the body.
    void RequestStop();
    std::uint32_t Run(CMOThread* thread) override;
};
