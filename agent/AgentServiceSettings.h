// What the agent is handed beyond its creation arguments: how it makes its controllers, the clock
// of its service threads, and the ports and texts of its notification senders. A program sets
// them from its options; tests hand in their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "agent/AsyncEventService.h"
#include "agent/DiscoveryResponder.h"
#include "agent/SnmpInterface.h"

class CMOAgent;
class CMOController;
class CMOStatus;
class CMOClock;

// Brings the board at `devicePath` up into a controller of `agent`; null with the reason in
// `status` for a board that cannot be brought up, null without an error for a port that holds
// no supported board.
using ControllerFactory = std::function<CMOController*(const std::string& devicePath,
                                                       CMOAgent& agent, CMOStatus& status)>;

struct AgentServiceSettings {
    // None: boards are found and logged, but not brought up.
    ControllerFactory controllerFactory;
    // The clock of the watchdog, the reset thread and the senders; none: the object manager's.
    // Must outlive the agent.
    CMOClock* clock = nullptr;
    // The SNMP trap sender's community, stations' port and resolver.
    SnmpSettings snmp;
    // The TCP event service's port and resolver.
    AsyncEventSettings events;
    // The discovery responder's port and limits.
    DiscoverySettings discovery;
};
