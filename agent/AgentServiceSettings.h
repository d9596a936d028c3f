// What the agent is handed beyond its creation arguments: how it reaches the boards and makes its
// controllers, the clock of its service threads, and the ports and texts of its notification
// senders. A program sets them from its options; tests hand in their own.
#pragma once

#include <chrono>
#include <cstddef>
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
class CMOServerSocket;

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

// What one client may make the agent keep or spend beyond its connections (those the object
// manager caps): so that past a cap that client is refused and the others are served.
struct AgentClientLimits {
    // Update receivers registered at once, in all and from one peer address (an applet
    // registers one per session).
    std::size_t maxReceivers = 256;
    std::size_t maxReceiversPerPeer = 32;
    // After a failed password check from a peer its failed answers wait: the first this long,
    // each further one twice the one before, never longer than the cap.
    std::chrono::milliseconds passwordDelay{250};
    std::chrono::milliseconds passwordDelayCap{8000};
};

// Where the agent's log lines go in log mode 2 (and 3), one line a call, from any of its threads.
using AgentLogSink = std::function<void(const std::string& line)>;

struct AgentServiceSettings {
    // None: the lines of log mode 2 go nowhere.
    AgentLogSink logSink;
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
    AgentClientLimits clients;
    // The user who owns the peer's end of a loopback connection; none when it cannot be told.
    // Unset: read from the kernel's socket table (see PeerOwner.h).
    std::function<std::optional<unsigned>(const CMOServerSocket& connection)> peerOwner;
};
