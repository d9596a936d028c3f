// The life of the agent: the controllers found on the host, the agent's log, its state, the count
// of requests under way, the service threads beside the requests, and the one-time shutdown.
//
// States: Running from construction; ShuttingDown once a shutdown has begun (the request gate then
// refuses new requests); Shutdown once it has completed. A shutdown happens once. The service
// threads keep running after a shutdown and are stopped only by destruction.
//
// Locks: the agent mutex (CMOAgent::GetLock) guards the state, the request count, the
// binary-logging setting and each log line. It is never held while waiting for another lock or
// for a thread; the drain and shutdown semaphores are the only waits, both without time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/AgentServiceSettings.h"
#include "agent/CommandTimerGuard.h"
#include "model/MOAgent.h"

class CAgentWatchdog;
class CAsyncEventService;
class CClientList;
class CControllerResetThread;
class CMOSemaphore;
class CMOStatus;
class CMOThread;
class CPassThroughBackend;
class CPassThroughHandle;
class SnmpInterface;
struct ControllerEvent;
struct WatchdogEntry;

// The text with every control character written as \xHH, as the agent logs it.
std::string EscapeLogText(const std::string& text);

namespace AgentLogMode {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kStandardOutput = 1;
inline constexpr std::uint32_t kSink = 2;
inline constexpr std::uint32_t kStandardOutputAndSink = 3;
}  // namespace AgentLogMode

namespace AgentState {
inline constexpr std::uint32_t kRunning = 1;
inline constexpr std::uint32_t kShuttingDown = 2;
inline constexpr std::uint32_t kShutdown = 3;
}  // namespace AgentState

class CMOAgentImpl : public CMOAgent, public CCommandTimerService {
  public:
    // Starts the service threads that can be started (each one that cannot is logged and left
    // out) and discovers the controllers. The only errors are the failures to create the agent
    // mutex, the shutdown semaphore or the drain semaphore (category 4); with one of them
    // nothing after it happens. `clientList` is not owned and must outlive the agent.
    CMOAgentImpl(std::uint32_t logMode, std::uint32_t binaryLogging, CClientList* clientList,
                 CMOStatus& status, AgentServiceSettings services = {});
    // Disposes of the remaining controllers and stops the service threads, waiting for each.
    ~CMOAgentImpl() override;

    // Tells the connected clients that the agent shuts down; nothing here.
    virtual void NotifyClientsOfShutdown(CMOStatus& status);

    // One log line, its control characters escaped, by the log mode: 1 standard output, 2 the
    // log sink, 3 both (standard output first), 0 nowhere.
    void Log(const std::string& text);

    std::uint32_t GetState();
    void SetState(std::uint32_t state);

    // The request gate counts the requests it admits; the last one to end while the agent is
    // shutting down lets the shutdown's drain go on.
    void BeginRequest();
    void EndRequest();
    std::uint32_t GetActiveRequests();

    // 1: controller event-log entries are also handed to the binary log.
    std::uint32_t GetBinaryLogging();
    void SetBinaryLogging(std::uint32_t value);

    // Hands a controller event to the TCP event service and then to the SNMP trap sender, each
    // when it runs.
    virtual void ForwardEvent(const ControllerEvent& event);
    // Forward to the watchdog; 0 without one.
    std::uint32_t AddWatchdogEntry(const WatchdogEntry& entry, std::uint32_t& id);
    // With `waitForCallback` it also waits for a callback of the entry under way (never from a
    // caller that holds a lock the callback takes).
    std::uint32_t RemoveWatchdogEntry(std::uint32_t id, bool waitForCallback = true);
    // A command time-out of `seconds` on the controller behind `access`; its id, 0 without a
    // reset thread.
    std::uint32_t AddCommandTimer(std::uint32_t seconds, CPassThroughHandle* access,
                                  const std::string& description) override;
    std::uint32_t RemoveCommandTimer(std::uint32_t id) override;

    // Shuts the agent down once: refuses new requests, waits for those under way (when the
    // shutdown itself runs inside a counted request, `countedRequest` ends that one first),
    // disables event detection, tells the clients and disposes of the controllers. With
    // `interactive` it asks for a key on the console before and after the state becomes
    // Shutdown. Answers 1 when a shutdown had already been started, else 0; does nothing and
    // answers 0 when `status` holds an error.
    std::uint32_t Shutdown(CMOStatus& status, bool countedRequest, bool interactive);

    // Lets WaitForShutdown return. The host program learns this way that a shutdown requested
    // from the outside has completed.
    void SignalShutdownComplete();
    void WaitForShutdown();

    CClientList* GetClientList() const { return clientList_; }

    // Puts a controller made outside discovery on the agent's list; the agent owns it from
    // then on and disposes of it at shutdown.
    void AddController(CMOController* controller);

    CMOClock& GetServiceClock() const { return clock_; }
    // The way to the boards: the settings' backend, or the default one.
    const std::shared_ptr<CPassThroughBackend>& GetPassThrough() const { return passThrough_; }

    // Stops the discovery responder and waits for its threads; nothing without one. Every
    // shutdown does it before the controllers go.
    virtual void StopResponder() {}

  protected:
    const AgentServiceSettings& GetServiceSettings() const { return services_; }
    // Takes every controller off the list and ends the agent's hold on each.
    void DisposeAllControllers();
    // Takes what others registered to call back on the controller, before it is disposed of.
    virtual void WithdrawControllerCallbacks(CMOController&) {}

  private:
    // Tries the ports "\\.\scsi0:", "\\.\scsi1:", ... until one does not open.
    void DiscoverControllers(CMOStatus& status);
    // The controller of an opened port, or none.
    CMOController* MakeController(const std::string& devicePath, CMOStatus& status);
    // Starts the thread of a constructed service; on failure deletes both and answers false.
    template <class Service>
    bool StartService(std::unique_ptr<Service>& service, std::unique_ptr<CMOThread>& thread);
    // Stops a service's thread, waits for it and deletes both.
    template <class Service>
    void StopService(std::unique_ptr<Service>& service, std::unique_ptr<CMOThread>& thread);

    CClientList* const clientList_;
    const AgentServiceSettings services_;
    CMOClock& clock_;
    const std::shared_ptr<CPassThroughBackend> passThrough_;
    std::unique_ptr<CAsyncEventService> eventService_;
    std::unique_ptr<CMOThread> eventServiceThread_;
    std::unique_ptr<SnmpInterface> trapSender_;
    std::unique_ptr<CMOThread> trapSenderThread_;
    std::unique_ptr<CAgentWatchdog> watchdog_;
    std::unique_ptr<CMOThread> watchdogThread_;
    std::unique_ptr<CControllerResetThread> resetThread_;
    std::unique_ptr<CMOThread> resetThreadThread_;
    std::uint32_t binaryLogging_;  // guarded by the agent mutex
    const std::uint32_t logMode_;
    // Release on the two semaphores signals them: they count events, not references.
    std::unique_ptr<CMOSemaphore> shutdownDone_;
    std::uint32_t activeRequests_ = 0;  // guarded by the agent mutex
    std::unique_ptr<CMOSemaphore> drained_;
    std::uint32_t state_ = AgentState::kRunning;  // guarded by the agent mutex
    bool shutdownStarted_ = false;                // guarded by the agent mutex
};

// Counts one request of the agent from construction until it goes (BeginRequest, EndRequest).
class CMOAgentRequestScope {
  public:
    explicit CMOAgentRequestScope(CMOAgentImpl& agent) : agent_(agent) { agent_.BeginRequest(); }
    ~CMOAgentRequestScope() { agent_.EndRequest(); }
    CMOAgentRequestScope(const CMOAgentRequestScope&) = delete;
    CMOAgentRequestScope& operator=(const CMOAgentRequestScope&) = delete;

  private:
    CMOAgentImpl& agent_;
};
