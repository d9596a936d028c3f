// The one object of the agent process that clients address: registered with the process's socket
// object manager as "CMOSocketAgentServer" under the manager's name, it is the request gate that
// settles whether a request is served, and it serves the agent's own message kinds.
//
// The gate, in order: the agent's state (while shutting down and after, every kind but
// AgentUnregisterUpdater is refused with category 9); the client kind (AgentConfigureAndQuery only
// from the local configuration utility, every other kind but the session openings only from
// other clients); the connection's access level (a connection whose level is 0 is refused with
// (7, 8) for every kind but the session openings, the access-level request and unregistering).
// An admitted request is counted until it ends, so that a shutdown can wait for it.
//
// Access is decided by the connection's numeric peer address: when the session opens (and again
// on AgentGetAccessLevel) the level is looked up in the client list; without a client list every
// client has full access. The agent password, when there is one, is bound to every connection
// on its first request, so that every token is checked against it.
//
// HandleRequest runs on many connection threads at once. The agent mutex guards the state and
// the request count; the busy lock guards the busy list. Nothing waits by polling: a command
// waiting on its controller's busy mark is woken when the mark is cleared, and a controller-list
// request waiting for a controller's lock is woken when a request ends (where commands give
// their controller locks back); both look again at least once a second on the manager's clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/MOAgentImpl.h"
#include "framework/MOClassNames.h"
#include "framework/MORef.h"
#include "framework/MORequestHandler.h"

class CClientNotices;
class CPasswordThrottle;
struct CMOPeerPolicy;
class CUpdaterReaper;
class CMOMessage;
class KellmoorRsdr;
class CMOMutex;
class CMOServerSocket;
class CMOSocketObjectManager;
class CMOWireWriter;

class CMOSocketAgentServer : public CMOAgentImpl, public CMORequestHandler {
  public:
    static constexpr auto& kClassName = MOClassName::kAgentServer;
    static constexpr auto& kInstanceName = MOClassName::kAgentServer;
    static constexpr auto& kControllerServerClass = MOClassName::kControllerServer;

    // The client revisions this agent serves: the applet's 21.0 to 21.12, the configuration
    // utility's 4.4.
    static constexpr std::uint32_t kRevisionMajor = 21;
    static constexpr std::uint32_t kMaxRevisionMinor = 12;
    static constexpr std::uint32_t kConfigRevisionMajor = 4;
    static constexpr std::uint32_t kConfigRevisionMinor = 4;

    // Pauses of one second that a controller-list request makes, each ended by a pass, while a
    // controller is locked; a lock given back during a pause brings the pass forward, and a
    // shutdown ends the request after the pause it is in.
    static constexpr std::uint32_t kControllerListRetries = 30;

    // The agent (see CMOAgentImpl), registered with `manager`, which must already be
    // initialised on the agent's port and outlive the agent; its waits go through the manager's
    // clock. `passwordText` is the agent password in its stage-1 form; none means the agent asks
    // for no password.
    CMOSocketAgentServer(CMOSocketObjectManager& manager, CMOStatus& status, std::uint32_t logMode,
                         std::uint32_t binaryLogging, CClientList* clientList,
                         const std::optional<std::string>& passwordText,
                         AgentServiceSettings services = {});
    ~CMOSocketAgentServer() override;

    // The gate and the switch on the message kind. The message is already its reply, with an
    // error-free status written; a failure goes into `status`.
    void HandleRequest(CMOMessage& message, CMOStatus& status) override;

    // The agent's own record: its reference, host name, controller count and each controller's
    // record.
    void WriteTo(CMOWireWriter& writer) override;
    void SendAgent(CMOMessage& message);

    // True when the connection is the configuration utility's: its client id is the marker, its
    // peer is this host (a loopback address or one of the host's own) and the peer's socket
    // belongs to the agent's own user or to root, so that no other local account can shut the
    // agent down or change its settings.
    bool IsConfigurationUtilityClient(CMOServerSocket& connection, const std::string& clientId);

    // The access level granted to the connection's peer: 2 without a client list, else the
    // list's level for the peer's address; 0 attaches (7, 8). 0 when `status` holds an error.
    std::uint32_t GetAccessLevel(CMOServerSocket& connection, CMOStatus& status);

    // The text by which the configuration utility names itself; a setting, whose default is the
    // framework's marker.
    void SetConfigurationUtilityMarker(std::string marker);
    std::string GetConfigurationUtilityMarker();

    // The controller names that a controller-list request waits for, under the busy lock.
    // Taking a name off the list wakes the commands waiting on it.
    void MarkControllerBusy(const std::string& name, bool busy);
    void ClearBusyControllers();
    bool IsControllerBusy(const std::string& name);
    // Returns once the name is not on the busy list: woken as soon as it is taken off, holding
    // no lock while it waits.
    void WaitWhileControllerBusy(const std::string& name);

    // The clients' update receivers and the agent's notices to them (see CClientNotices).
    std::vector<CMOObjectReference> GetClientRecords(CMOStatus& status);
    void DeliverToClient(const CMOObjectReference& client, std::unique_ptr<CMOMessage>& message,
                         CMOStatus& status);
    // The shutdown notice to every client.
    void DeliverToClients(CMOStatus& status);
    void BroadcastClientMessage(const std::string& text, CMOStatus& status);
    void NotifyClientsOfShutdown(CMOStatus& status) override { DeliverToClients(status); }
    CClientNotices& GetNotices() { return *notices_; }

    // The configuration utility's operations (kind 0x6b): the operation number, its data, and
    // its results after the reply's status. Bodies that cannot be read are category 5 and change
    // nothing.
    virtual void AgentConfigureAndQuery(CMOMessage& message, CMOStatus& status);
    // Object commands: routed to the registered server object named by the message's reference B.
    virtual void RouteObjectCommand(CMOMessage& message, const std::string& peerHostName,
                                    std::uint32_t accessLevel, CMOServerSocket& connection,
                                    CMOStatus& status);

    // The level the client list grants the peer at `address` (dotted IPv4): 2 without a client
    // list; 0, without an error, when it is not listed or `status` holds an error.
    std::uint32_t LookUpAccessLevel(const std::string& address, CMOStatus& status);

    void StopResponder() override;
    // The discovery responder's port; 0 when it does not listen.
    std::uint16_t GetDiscoveryPort();

  protected:
    void WithdrawControllerCallbacks(CMOController& controller) override;

  private:
    void OpenSession(CMOMessage& message, CMOServerSocket& connection, CMOStatus& status);
    void CheckRevision(CMOMessage& message, CMOStatus& status);
    void OpenConfigSession(CMOMessage& message, CMOServerSocket& connection, CMOStatus& status);
    void SendAccessLevel(CMOMessage& message, CMOServerSocket& connection, CMOStatus& status);
    void ValidatePassword(CMOMessage& message, CMOServerSocket& connection, CMOStatus& status);
    void GetControllers(CMOMessage& message, CMOStatus& status);
    void RegisterUpdater(CMOMessage& message, CMOServerSocket& connection, CMOStatus& status);
    void UnregisterUpdater(CMOMessage& message, CMOServerSocket& connection, CMOStatus& status);

    // The configuration utility's operations, by number.
    void SummarizeController(CMOMessage& message, CMOStatus& status);
    void SummarizeAllControllers(CMOMessage& message, CMOStatus& status);
    void ReloadClientList(CMOStatus& status);
    void ShutdownForUtility(CMOMessage& message, CMOStatus& status);
    void SilenceAllAlarms(CMOStatus& status);

    // The level the client list grants the peer, without an error for 0.
    std::uint32_t LookUpAccessLevel(CMOServerSocket& connection, CMOStatus& status);
    // Writes the agent's reference, host name and controller count; then, when `withKey`, the
    // password flag and the connection's first key; then the controller references.
    void WriteSessionReply(CMOMessage& message, CMOServerSocket* keyConnection);
    // Writes one controller's record under its lock, which the caller holds.
    void WriteControllerRecord(CMOController& controller, CMOWireWriter& writer);
    // One pass of a controller-list request: writes every pending controller whose lock can be
    // taken at once and takes it off `pending`; marks the others busy.
    void WriteFreeControllers(std::vector<CMORef<CMOController>>& pending, CMOWireWriter& out);

    // Counts a request's end, when it may have given a controller lock back, and wakes the
    // controller-list requests waiting for one.
    void NoteLocksMayBeReleased();
    // The count of such ends so far.
    std::uint64_t LockReleaseCount();
    // Waits until the count is past `seen` (true) or the manager's clock reaches `end` (false).
    bool WaitForLockRelease(std::uint64_t seen, std::chrono::steady_clock::time_point end);
    bool IsBusyLocked(const std::string& name) const;  // busyLock_ held

    // Ends the update receiver's proxy (see CUpdaterReaper) when there is one and it was
    // registered from `requester`: no other host can end or replace a client's updates.
    void EndUpdaterProxy(const CMOObjectReference& reference, const std::string& requester);
    // Takes one of the update-receiver places (AgentClientLimits) for a registration from
    // `peer` of a receiver not yet registered; false, with the category-5 refusal in `status`,
    // when the peer or the agent has no place left. Each place taken is given back with
    // ReleaseReceiverPlace once the registration has ended.
    bool TakeReceiverPlace(const std::string& peer, bool replaces, CMOStatus& status);
    void ReleaseReceiverPlace(const std::string& peer);
    // The peer policy the object manager applies to the agent's connections: the client list
    // decides who is listed, and listing the connected clients takes access.
    void InstallPeerPolicy();
    // Makes a failed password check's answer wait (see CPasswordThrottle); a successful
    // validation forgets the peer's failures.
    void ThrottlePasswordGuesses(std::uint32_t kind, CMOServerSocket& connection,
                                 const CMOStatus& status);

    CMOSocketObjectManager& manager_;
    std::mutex busyLock_;
    std::condition_variable busyCleared_;       // a name has left the busy list
    std::condition_variable lockReleased_;      // releases_ has grown
    std::vector<std::string> busyControllers_;  // guarded by busyLock_
    std::uint64_t releases_ = 0;                // guarded by busyLock_
    std::size_t releaseWaiters_ = 0;            // guarded by busyLock_
    std::string passwordText_;
    std::unique_ptr<CMOMutex> commandMutex_;
    std::unique_ptr<CClientNotices> notices_;
    // Ends the proxies of clients that unregister, register anew or have gone.
    std::unique_ptr<CUpdaterReaper> reaper_;
    std::string marker_;  // guarded by the agent mutex
    // Made once the controllers are found; stopped by every shutdown.
    std::unique_ptr<KellmoorRsdr> responder_;
    std::unique_ptr<CPasswordThrottle> throttle_;
    // The agent as the manager's peer policy reaches it: cleared, under its lock, before the
    // agent goes.
    struct PolicyTarget {
        std::mutex lock;
        CMOSocketAgentServer* agent = nullptr;  // guarded by lock
    };
    std::shared_ptr<PolicyTarget> policyTarget_;
    std::mutex receiverLock_;
    std::map<std::string, std::size_t> registering_;  // guarded by receiverLock_
};
