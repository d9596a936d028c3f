// The discovery responder: answers the management suite's launcher, which asks a host over TCP
// which storage subsystems its agent serves and in what state they are.
//
// A node that connects is admitted by its numeric address through the agent's access levels:
// it is told its level ("GENERAL: <level> <number>") and asks for 0 or 1. It then sends requests
// "command|argument|" and gets one reply and the marker "<EoM>" for each. The admission and the
// requests run on the connection's own thread, the admission with a time-out and the wait for
// each request with an idle limit; a node holds only a few of the connections served at once. A
// request is what stands up to its second "|", the rest waits for the next one. Peer names and
// requests are escaped before they reach a log or a reply.
//
// Stop closes the listener and every open connection and waits for their threads; the agent
// stops the responder before it disposes of its controllers, on every way of shutting down.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

class CMOController;
class CMOSocketAgentServer;
class CMOStatus;

struct DiscoverySettings {
    static constexpr char kServiceName[] = "tarvodiscoveryport";

    // The listening port; none: the "tarvodiscoveryport" service; 0 lets the system choose.
    std::optional<std::uint16_t> port;
    // How long a node may take to answer its admission.
    std::uint32_t admissionTimeoutMs = 30000;
    // Connections served at once, in all and from one node's address; one more is closed at
    // once.
    std::size_t maxConnections = 32;
    std::size_t maxConnectionsPerPeer = 4;
    // How long an admitted node may stay quiet between requests before it is closed; 0: no
    // limit.
    std::uint32_t idleTimeoutMs = 60000;
};

// One storage subsystem as the responder tells of it.
struct RsdrSubsystemEntry {
    std::string name;      // the controller's name, at most 31 characters
    std::string firmware;  // the first board's firmware revision, at most 9
    std::string model;     // the first board's model, at most 31
    // The agent's; the agent stops the responder before it disposes of its controllers.
    CMOController* controller = nullptr;
};

class KellmoorRsdr {
  public:
    static constexpr char kEndOfMessage[] = "<EoM>";
    static constexpr std::size_t kRequestRoom = 255;

    // Takes the subsystems from the agent's controllers (once) and this host's facts. The agent
    // must outlive the responder.
    KellmoorRsdr(CMOSocketAgentServer& agent, CMOStatus& status, DiscoverySettings settings = {});
    ~KellmoorRsdr();

    KellmoorRsdr(const KellmoorRsdr&) = delete;
    KellmoorRsdr& operator=(const KellmoorRsdr&) = delete;

    // Opens the listener and starts its thread. Without a port: logs why and attaches (4, 0)
    // "tarvodiscoveryport not in Network Service file".
    void Start(CMOStatus& status);
    // Closes the listener and every connection and waits for their threads. Safe to call again.
    void Stop();

    // The port it listens on (the system's choice for a setting of 0); 0 when not listening.
    std::uint16_t GetPort() const { return port_; }

    // The eleven status digits of a controller, from its first board's state, read under its
    // lock; all zeros when the state cannot be read. False for a null controller.
    static bool GetSubsystemStatus(CMOController* controller, std::string& digits,
                                   CMOStatus& status);

    // The reply to one request of a node (without the marker); none when the connection is to
    // be closed without a reply.
    std::optional<std::string> Answer(const std::string& request, const std::string& peer);

  private:
    // The error replies of commands 103 and 104 begin so; a failed send of one is logged apart.
    static constexpr char kSubsystemErrorHead[] = "Error - ProcessRequest : ";

    struct Connection {
        std::string peerAddress;
        int socket = -1;
        std::thread thread;
        bool done = false;
    };

    void BuildSubsystemList(CMOStatus& status);
    void Listen();
    void Serve(std::shared_ptr<Connection> connection, std::string peerAddress);
    // Admission: true when the node asked for a level it may have.
    bool ValidateClient(int socket, const std::string& peerAddress, const std::string& peer);
    // Joins the threads of the connections that have ended.
    void ReapConnections();
    void Log(const std::string& line);
    // "Socket error <errno> on send<where><peer> closed socket", right after a failed send.
    void LogSendFailure(const char* where, const std::string& peer);

    CMOSocketAgentServer& agent_;
    const DiscoverySettings settings_;
    std::string computerName_;
    std::string processor_;
    std::string system_;
    std::string version_;
    std::vector<RsdrSubsystemEntry> subsystems_;  // fixed after construction
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread listenerThread_;
    std::mutex lock_;
    bool stopping_ = false;                                 // guarded by lock_
    std::vector<std::shared_ptr<Connection>> connections_;  // guarded by lock_
    std::mt19937 random_;                                   // guarded by lock_
};
