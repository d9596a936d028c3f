// The command line of the agent program, tarvo-agent.
//
// The agent password is never given on the command line, where every user could read it in the
// process list: --password-file names a file that only its owner may read, holding the
// password's stage-1 form.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/MOSocketObjectManager.h"

// What one peer may make the agent spend; the object manager's defaults unless given.
struct AgentConnectionLimits {
    // Connections served at once, in all and from one peer address.
    std::size_t maxConnections = CMOSocketObjectManager::kDefaultMaxConnections;
    std::size_t maxConnectionsPerPeer = CMOSocketObjectManager::kDefaultMaxConnectionsPerPeer;
    // The longest frame taken before a connection's hello, in bytes.
    std::uint32_t helloFrameLimit = CMOSocketObjectManager::kDefaultHelloFrameLimit;
    // Silence before the hello, or within a frame, after which a connection is closed.
    std::chrono::milliseconds stallTimeout = CMOSocketObjectManager::kDefaultStallTimeout;
    // The longest client id a hello may carry, in bytes.
    std::size_t clientIdLimit = CMOSocketObjectManager::kDefaultClientIdLimit;
    // Connections at once from peers the client list does not admit.
    std::size_t maxUnlisted = CMOSocketObjectManager::kDefaultMaxUnlisted;
    // How long a request frame may take from its first byte to its last, and the memory frames
    // still arriving may hold, in all and from one peer address.
    std::chrono::milliseconds frameTimeout = CMOSocketObjectManager::kDefaultFrameTimeout;
    std::size_t unfinishedFrames = CMOFrameBudget::kDefaultTotal;
    std::size_t unfinishedFramesPerPeer = CMOFrameBudget::kDefaultPerPeer;
    // Update receivers registered at once, in all and from one peer address.
    std::size_t maxReceivers = 256;
    std::size_t maxReceiversPerPeer = 32;
    // The longest wait of a failed password check's answer, after a peer's earlier failures.
    std::chrono::milliseconds passwordDelayCap{8000};
    // The discovery responder's connections from one node, and how long an admitted node may
    // stay quiet.
    std::size_t maxDiscoveryPerPeer = 4;
    std::chrono::milliseconds discoveryIdleTimeout{60000};
};

struct AgentOptions {
    // The agent's TCP port; none: the "tarvoconnectport" service, else 4991. 0 lets the system
    // choose (see portFile).
    std::optional<std::uint16_t> port;
    // Where the port the agent listens on is written once it accepts connections.
    std::string portFile;
    // The client list file; empty: the one beside the program. noClientList gives every client
    // full access.
    std::string clientListFile;
    bool noClientList = false;
    std::string passwordFile;
    // Ask for a new password on the terminal, write it to passwordFile and end.
    bool setPassword = false;
    std::uint32_t logMode = 2;
    std::uint32_t binaryLogging = 0;
    // The board daemon's runtime directory; empty: the pass-through's default.
    std::string boardDirectory;
    // How long the agent waits for the board to take a connection or answer a request; none:
    // the pass-through's default.
    std::optional<std::uint32_t> boardTimeoutSeconds;
    // The configuration utility's client identity; none: the built-in one.
    std::optional<std::string> configurationMarker;
    // The stations' SNMP trap port (none: 162), the TCP event port (none: the "mxevt" service)
    // and the discovery responder's port (none: the "tarvodiscoveryport" service; 0 lets the
    // system choose).
    std::optional<std::uint16_t> snmpPort;
    std::optional<std::uint16_t> eventPort;
    std::optional<std::uint16_t> discoveryPort;
    // A file whose first line is the SNMP community (none: "harbor"); readable by its owner only.
    std::string snmpCommunityFile;
    AgentConnectionLimits limits;
    bool help = false;
};

// The usage text of the program.
extern const char* const kAgentUsage;

// Reads the arguments (without the program's name). False with the reason in `error` for an
// unknown option, a missing or malformed value, a limit out of its range, or options that
// exclude each other.
bool ParseAgentOptions(const std::vector<std::string>& arguments, AgentOptions& options,
                       std::string& error);

// Reads `text` as a decimal number of at most `max`: digits only, no sign or white space. False
// (and `value` untouched) otherwise.
bool ParseDecimal(const std::string& text, std::uint32_t max, std::uint32_t& value);

// The port of the TCP service `name` from the services database (protocol "tcp", then "TCP"),
// else `fallback`.
std::uint16_t LookUpServicePort(const char* name, std::uint16_t fallback);

// The default agent port: the "tarvoconnectport" service, else 4991.
std::uint16_t DefaultAgentPort();

// Reads the SNMP community from the first line of `path`, a regular file of this process's user
// that nobody else may read or write (a FIFO, device or directory is refused without waiting on
// it). False with the reason in `error`.
bool ReadCommunityFile(const std::string& path, std::string& community, std::string& error);

// Reads the agent password's stage-1 form from `path`. The file must be a regular file owned by
// this process's user that nobody else may read or write (a FIFO, device or directory is refused
// without waiting on it), holding exactly the 64 lower-case hex characters and at most one line
// end ("\n" or "\r\n"). False with the reason in `error` otherwise; the reason never holds the
// file's text.
bool ReadPasswordFile(const std::string& path, std::string& stage1, std::string& error);
