// How the agent's server objects take object commands, and the class names by which the routing
// knows them.
//
// A server object registers itself with the agent (CMOObjectHost::RegisterObject of the
// CMOSocketAgentServer, under its class name, the socket object manager's name and its instance
// name) in its constructor; when that reference is taken already it attaches (8, 0), keeps no
// reference and unregisters nothing. An object command whose reference B names a registered
// object of one of the three command classes (MOClassName: controller,
// physical device and virtual disk servers) that implements CAgentCommandServer is handed to
// HandleCommand, one command of the agent at a time; anything else is no target.
#pragma once

#include <cstdint>
#include <string>

#include "framework/MOClassNames.h"

class CMOMessage;
class CMOServerSocket;
class CMOStatus;

class CAgentCommandServer {
  public:
    virtual ~CAgentCommandServer() = default;

    // Serves one object command: `message` is already its reply (an error-free status written)
    // and gets the reply's body; a failure goes into `status`. `peerHostName` is the peer's
    // reverse-lookup name, `accessLevel` the connection's level. Runs under the agent's command
    // mutex, on the connection's thread.
    virtual void HandleCommand(CMOMessage& message, const std::string& peerHostName,
                               std::uint32_t accessLevel, CMOServerSocket& connection,
                               CMOStatus& status) = 0;
};
