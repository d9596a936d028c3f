// What the agent is handed beyond its creation arguments: how it reaches the boards and makes its
// controllers, the clock of its service threads, and the ports and texts of its notification
// senders. A program sets them from its options; tests hand in their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/AsyncEventService.h"
#include "agent/DiscoveryResponder.h"
#include "agent/SnmpInterface.h"

class CMOAgent;
class CMOController;
class CMOStatus;
class CMOClock;
class CPassThroughBackend;

// Brings the board at `devicePath` up into a controller of `agent`; null with the reason in
// `status` for a board that cannot be brought up, null without an error for a port that holds
// no supported board.
using ControllerFactory = std::function<CMOController*(const std::string& devicePath,
                                                       CMOAgent& agent, CMOStatus& status)>;

// How long the agent waits on a client in each exchange it starts itself before it gives the
// client up: so that a client that accepts and never answers holds neither a request, a shutdown
// nor its own deliveries for good.
struct ClientExchangeSettings {
    static constexpr std::chrono::milliseconds kDefault{15000};
    // The hello and probe that call a registering client's receiver back.
    std::chrono::milliseconds callback = kDefault;
    // One update delivered to a receiver.
    std::chrono::milliseconds delivery = kDefault;
    // One notice (shutdown, text message), from the connect to its answer.
    std::chrono::milliseconds notice = kDefault;
};

struct AgentServiceSettings {
    // The way to the boards, for discovery and for every controller the agent brings up; none:
    // MakeDefaultPassThroughBackend().
    std::shared_ptr<CPassThroughBackend> passThrough;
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
    // The time-outs of the agent's exchanges with its clients.
    ClientExchangeSettings exchanges;
};
