#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/MOClassNames.h"
#include "framework/MOClientTimeouts.h"
#include "framework/MOObjectReference.h"
#include "model/MOAgent.h"

class CMOAdmittedPeer;
class CMOClientController;
class CMOClientSocket;
class CMOMessage;
class CMOSocket;
class CMOSocketObjectManager;
class CMOSocketUpdaterServer;
class CMOStatus;
struct ConfigureQueryInput;
struct ConfigureQueryOutput;

// The client's image of one agent: it owns the TCP connection to the agent, signs on, holds the
// access level and the password state of the connection, knows the controllers the agent
// announced, creates and owns their controller proxies, validates the administrator's password,
// forwards the agent's pushed updates and notices to the controller proxies, and signs off when
// it is deleted.
//
// The proxies of the agent's objects are registered in this object's own proxy registry under
// the agent-side references; the agent proxy itself is registered in the object manager it is
// given under the agent's reference, so a manager holds at most one proxy per agent.
//
// Threads: the GUI thread runs Connect, the controller, password and release operations and the
// destructor; ApplyControllerUpdate and HandleAgentNotice run on the object manager's thread of
// the agent's callback connection; NotifyShuttingDown on whichever thread ends the connection
// that carried a shutdown notice. GetLock() guards the controller list; exchanges on the
// connection are serialised by the socket's own lock.
class CMOSocketAgentProxy : public CMOAgent {
  public:
    // Sign-on modes: as the applet, or the configuration-only session, which gets no updates.
    static constexpr uint32_t kAppletSession = 0;
    static constexpr uint32_t kConfigurationSession = 1;

    // Applet protocol revision sent at sign-on, and the configuration session's.
    static constexpr uint32_t kRevisionMajor = 21;
    static constexpr uint32_t kRevisionMinor = 12;
    static constexpr uint32_t kConfigRevisionMajor = 4;
    static constexpr uint32_t kConfigRevisionMinor = 4;

    // The class name of the agent's controller objects.
    static constexpr auto& kControllerServerClass = MOClassName::kControllerServer;
    // The close listener that a shutdown notice registers on its connection.
    static constexpr char kShutdownCallbackName[] = "AgentServerShutdownCallback";
    // The close listener on the connection that carried the receiver's probe.
    static constexpr char kUpdaterConnectionName[] = "UpdaterConnectionClosedCallback";

    // Asks the user for the password and passes it to ValidatePassword; leaves the status in
    // error when none was accepted. Runs on the thread that needed the password.
    using PasswordCallback = std::function<void(CMOSocketAgentProxy& agent, CMOStatus& status)>;

    // Makes the proxy of one controller the agent announced, registered in `agent`'s proxy
    // registry under `reference` and owned by `agent`; the agent proxy then has it read its
    // record. Null with the reason in `status` on failure.
    using ControllerFactory = std::function<CMOClientController*(
        CMOSocketAgentProxy& agent, const CMOObjectReference& reference, CMOStatus& status)>;

    // Opens the connection to `hostName`:`port`, says hello with `clientIdentity`, signs on in
    // `mode`, and in the applet session asks for the access level and, when `fetchControllers`,
    // reads every controller. Null with the reason in `status` on any failure, with nothing left
    // behind (the connection closed). A manager already connected to that agent fails with
    // "Agent Proxy Already Exists". `manager` must outlive the proxy. Every wait on the agent,
    // from the connect to each later command's reply, is bounded by `timeouts`. The proxies of
    // the controllers it reads are made by `controllerFactory` (none: CMOSocketControllerProxy).
    static std::unique_ptr<CMOSocketAgentProxy> Connect(
        CMOSocketObjectManager& manager, const std::string& hostName,
        const std::string& clientIdentity, uint16_t port, CMOStatus& status, bool fetchControllers,
        PasswordCallback callback, uint32_t mode, const CMOClientTimeouts& timeouts = {},
        ControllerFactory controllerFactory = {});

    // Signs off (the updater is always unregistered and freed here, whatever the agent
    // answered), closes the connection, waits for updates and notices being delivered, deletes
    // the controllers and leaves the object manager.
    ~CMOSocketAgentProxy() override;

    // Hands an agent update to the controller proxy it names (under the lock); anything else is
    // ignored.
    virtual void ApplyControllerUpdate(CMOMessage& message, CMOStatus& status);
    virtual CMOClientSocket* GetSocket();
    // Registers `updater` with the agent (AgentRegisterUpdater) and, on success, keeps it; the
    // agent then calls it back. On failure the caller still owns the updater.
    virtual void RegisterUpdater(CMOSocketUpdaterServer* updater, CMOStatus& status);
    // The instance names of the controllers the agent announced, in its order.
    virtual std::vector<std::string> GetControllerNames();
    // Makes sure the named controller has a proxy, asking the agent only when it has none.
    virtual void GetController(const std::string& name, CMOStatus& status);
    virtual void GetControllers(const std::vector<std::string>& names, CMOStatus& status);
    // Deletes the listed controllers that are on the controller list; others are ignored.
    virtual void ReleaseControllers(const std::vector<CMOController*>& controllers,
                                    CMOStatus& status);
    // Has the agent check `password` and keeps it for later commands when accepted; a rejected
    // password leaves none.
    virtual void ValidatePassword(const std::string& password, CMOStatus& status);
    virtual void ClearPassword(CMOStatus& status);
    virtual uint32_t GetAccessLevel();
    // Asks the password callback for a password when the agent has one and none usable is held.
    virtual void CheckPassword(CMOStatus& status);
    // An UpdaterNotification: type 1, the agent shuts down (this proxy's deliveries stop, the
    // session ends and the controllers learn of it once the agent closes the notice's
    // connection); type 2, a text for the controllers. The message is already its reply.
    virtual void HandleAgentNotice(CMOMessage& message, CMOStatus& status);
    virtual void BroadcastMessage(const std::string& text);
    virtual void NotifyShuttingDown();

    // One request of a configuration utility (operations: ConfigUtilityRecords.h), sent with the
    // plain exchange; the applet never calls it. A missing input fails before anything is sent,
    // a missing output after the exchange; the agent's refusals arrive in the status.
    void AgentConfigureAndQuery(uint32_t operation, const ConfigureQueryInput* input,
                                ConfigureQueryOutput* output, CMOStatus& status);

    // Signs off: unregisters the updater (a communication error is passed over, any other ends
    // the operation), frees it unless `keepUpdater`, and closes the connection.
    void EndSession(CMOStatus& status, bool keepUpdater);

    // Stops `updater` forwarding to its owner and gives up its registration's reference.
    static void DisposeUpdater(CMOSocketUpdaterServer* updater);

    // --- Updates that recover ------------------------------------------------------------
    // The agent lets go of a receiver whose delivery went unanswered and closes its connection.
    // When the connection that carried the receiver's probe closes while updates are wanted,
    // the proxy registers the receiver again and reads every controller it holds in full, on a
    // thread of its own, and logs one line; the controllers' listeners are then woken, also
    // when that failed, which leaves UpdatesStopped true until a RecoverUpdates succeeds.

    // The receiver's probe arrived on `connection`: its close is watched from now on, and that
    // of any connection watched before no longer counts.
    void WatchCallbackConnection(CMOSocket& connection);
    // Registers the receiver again and reads every held controller in full, then wakes their
    // listeners. Does nothing without a receiver, after the agent's shutdown notice or while
    // another recovery runs. Runs on any thread but the object manager's.
    void RecoverUpdates(CMOStatus& status);
    bool UpdatesStopped() const { return updatesStopped_.load(); }
    // Where the proxy's one-line notices go; standard error until set.
    void SetLogSink(std::function<void(const std::string&)> sink);

    CMOSocketUpdaterServer* GetUpdater() const { return updater_.load(); }
    CMOSocketObjectManager& GetManager() const { return manager_; }
    // False once the agent announced its shutdown: its updates and notices are then ignored.
    bool IsDeliveryEnabled() const { return deliveryEnabled_.load(); }

  private:
    CMOSocketAgentProxy(CMOSocketObjectManager& manager, const CMOObjectReference& agentReference,
                        std::unique_ptr<CMOClientSocket> socket, CMOMessage& reply,
                        CMOStatus& status, PasswordCallback callback, uint32_t mode);

    // Reads a controller-list reply: each entry's reference and record, into the controller's
    // existing proxy or into a new one. Under the lock.
    void ReadControllerList(CMOMessage& reply, CMOStatus& status);
    // Asks the agent for these controllers (all of them when empty) and reads the reply.
    void RequestControllers(const std::vector<CMOObjectReference>& references, CMOStatus& status);
    // The first announced reference with that instance name, or null.
    const CMOObjectReference* FindAnnounced(const std::string& name) const;
    bool HasProxy(const CMOObjectReference& reference);
    // Takes the entry at `index` off `list` and answers it.
    static CMOController* PopController(std::vector<CMOController*>& list, std::size_t index);
    // Sends AgentRegisterUpdater for `updater`.
    void SendRegistration(CMOSocketUpdaterServer& updater, CMOStatus& status);
    // The watched connection of `generation` closed: starts the recovery thread, or has a
    // running one go round once more.
    void CallbackConnectionClosed(std::uint64_t generation);
    // A close listener that runs `act` on this proxy if it is still there when the listener runs.
    std::function<void()> WhileLive(std::function<void(CMOSocketAgentProxy&)> act) const;
    void RecoveryLoop();
    void Log(const std::string& line);

    CMOSocketObjectManager& manager_;
    CMOObjectReference agentReference_;
    std::atomic<bool> deliveryEnabled_{true};
    std::unique_ptr<CMOClientSocket> socket_;
    // The agent's address, admitted to call this process back for as long as the proxy lives.
    std::unique_ptr<CMOAdmittedPeer> admission_;
    PasswordCallback passwordCallback_;
    // Makes the proxy of each controller read; none: CMOSocketControllerProxy. Set before any.
    ControllerFactory controllerFactory_;
    const uint32_t mode_;
    uint32_t accessLevel_ = 0;
    // Set by RegisterUpdater on the GUI thread, read by a notice's sign-off on the callback
    // connection's thread.
    std::atomic<CMOSocketUpdaterServer*> updater_{nullptr};
    std::vector<CMOObjectReference> announced_;
    // How the close listeners reach this proxy: they may run after it is gone, so they hold the
    // slot weakly, and the destructor empties it under its lock, waiting for a listener that
    // found the proxy there.
    struct LiveSlot {
        explicit LiveSlot(CMOSocketAgentProxy* live) : proxy(live) {}
        std::mutex lock;
        CMOSocketAgentProxy* proxy;  // guarded by lock
    };
    const std::shared_ptr<LiveSlot> live_;

    // Set while the proxy goes: ends the connection's waits, so that a recovery under way
    // returns at once.
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<std::uint64_t> callbackGeneration_{0};
    std::atomic<bool> updatesStopped_{false};
    std::mutex recoveryLock_;  // one RecoverUpdates at a time
    std::mutex threadLock_;
    std::thread recovery_;       // guarded by threadLock_
    bool recovering_ = false;    // guarded by threadLock_
    bool recoverAgain_ = false;  // guarded by threadLock_
    std::mutex logLock_;
    std::function<void(const std::string&)> logSink_;  // guarded by logLock_
};
