/*
 * Runs the agent from start to shutdown. Construction makes the semaphores, starts the service
 * threads and then probes the ports for controllers; requests are counted while the agent runs;
 * Shutdown drains them and disposes of the controllers; destruction ends the service threads. The
 * state, the request count and the controller list are shared between threads under the agent
 * mutex, which is let go before any semaphore wait or controller disposal. The drain works only
 * because the state changes to ShuttingDown before the count is read.
 */
#include "agent/MOAgentImpl.h"

#include <atomic>
#include <cstdio>
#include <iostream>

#include "agent/AgentControllerHooks.h"
#include "agent/AgentWatchdog.h"
#include "agent/AsyncEventService.h"
#include "agent/ControllerResetThread.h"
#include "agent/ServiceClock.h"
#include "agent/SnmpInterface.h"
#include "framework/MOObjectError.h"
#include "framework/MOSemaphore.h"
#include "framework/MOStatus.h"
#include "framework/MOThread.h"
#include "model/Controller.h"
#include "platform/passthrough/PassThrough.h"

namespace {

// A semaphore that is signalled only when its event has happened: count 1, taken at once.
std::unique_ptr<CMOSemaphore> MakeEventSemaphore() {
    std::unique_ptr<CMOSemaphore> semaphore = CMOSemaphore::Create(1);
    if (semaphore == nullptr || !semaphore->IsValid() || !semaphore->Wait()) {
        return nullptr;
    }
    return semaphore;
}

void PromptForKey(const char* lines) {
    std::fputs(lines, stdout);
    // The prompt has to be out before the wait begins. At the end of input getchar returns at
    // once, so a console without input does not hold up the shutdown.
    std::fflush(stdout);
    static_cast<void>(std::getchar());
}

}  // namespace

CMOAgentImpl::CMOAgentImpl(std::uint32_t logMode, std::uint32_t binaryLogging,
                           CClientList* clientList, CMOStatus& status,
                           AgentServiceSettings services)
    : clientList_(clientList),
      services_(std::move(services)),
      clock_(services_.clock != nullptr ? *services_.clock : CMOClock::System()),
      passThrough_(services_.passThrough != nullptr ? services_.passThrough
                                                    : MakeDefaultPassThroughBackend()),
      binaryLogging_(binaryLogging),
      logMode_(logMode) {
    // An error brought in by the caller leaves the semaphores and services null; the destructor
    // copes with that.
    if (status.IsError()) {
        return;
    }
    if (GetLock() == nullptr) {
        status.SetError(std::make_unique<CMOObjectError>(
            MOCategory::kManagedObject, "Unable to create locking mechanism for agent server"));
        return;
    }
    shutdownDone_ = MakeEventSemaphore();
    // The second semaphore is made only after the first succeeded, so the one test of drained_
    // below covers both.
    if (shutdownDone_ != nullptr) {
        drained_ = MakeEventSemaphore();
    }
    if (drained_ == nullptr) {
        status.SetError(std::make_unique<CMOObjectError>(
            MOCategory::kManagedObject, "Unable to create blocking mechanism for agent shutdown"));
        return;
    }

    Log("Attempting to start the process that sends Tcp Traps.");
    bool started = false;
    // Without a client list there is nobody to send to: started stays false and the failure line
    // is logged, as it is for a service that fails.
    if (clientList_ != nullptr) {
        CMOStatus local;
        eventService_ = std::make_unique<CAsyncEventService>(clientList_, local, services_.events);
        // A service whose constructor reports an error is dropped here. StartService answers false
        // for a null service, so both kinds of failure end in the same log line and the agent goes
        // on without it.
        if (local.IsError()) {
            eventService_.reset();
        }
        started = StartService(eventService_, eventServiceThread_);
    }
    if (!started) {
        Log("Failed to start process that sends Tcp Traps.");
    }

    started = false;
    if (clientList_ != nullptr) {
        CMOStatus local;
        trapSender_ = std::make_unique<SnmpInterface>(clientList_, local, services_.snmp, clock_);
        if (local.IsError()) {
            trapSender_.reset();
        }
        started = StartService(trapSender_, trapSenderThread_);
    }
    if (!started) {
        Log("Failed to start process that sends SNMP Traps.");
    }

    {
        CMOStatus local;
        watchdog_ = std::make_unique<CAgentWatchdog>(local, clock_);
        if (local.IsError()) {
            watchdog_.reset();
        }
        if (!StartService(watchdog_, watchdogThread_)) {
            Log("Failed to start agent watchdog thread.  Time out events can't be detected by "
                "the agent.");
        }
    }

    {
        bool ok = false;
        // Resets leave a trace in the agent's log.
        resetThread_ = std::make_unique<CControllerResetThread>(
            ok, [this](const std::string& line) { Log(line); }, clock_);
        if (!ok) {
            resetThread_.reset();
        }
        if (!StartService(resetThread_, resetThreadThread_)) {
            Log("Failed to start controller reset thread.  Providing time out support for "
                "commands issued to the controller will not be possible.");
        }
    }

    Log("Searching for supported controllers.");
    // Comes after the services, because the factory is given this agent and may already need its
    // watchdog and command timers.
    DiscoverControllers(status);
    const std::uint32_t found = GetControllerCount();
    if (found == 0) {
        Log("No supported controllers were found.");
    } else {
        Log("Found " + std::to_string(found) + " supported controller(s).");
    }
}

CMOAgentImpl::~CMOAgentImpl() {
    // The controllers go while the service threads still run. Derived overrides are no longer
    // reached at this point, so the WithdrawControllerCallbacks called from here is this class's
    // empty one.
    DisposeAllControllers();
    StopService(eventService_, eventServiceThread_);
    StopService(trapSender_, trapSenderThread_);
    StopService(watchdog_, watchdogThread_);
    StopService(resetThread_, resetThreadThread_);
}

template <class Service>
bool CMOAgentImpl::StartService(std::unique_ptr<Service>& service,
                                std::unique_ptr<CMOThread>& thread) {
    if (service == nullptr) {
        return false;
    }
    thread = CMOThread::Create(service.get());
    if (thread == nullptr || thread->Start() == CMOThread::kStartFailed) {
        // The thread was created with a pointer to the service, so it is deleted first. With both
        // null, later calls treat the service as absent.
        thread.reset();
        service.reset();
        return false;
    }
    return true;
}

template <class Service>
void CMOAgentImpl::StopService(std::unique_ptr<Service>& service,
                               std::unique_ptr<CMOThread>& thread) {
    // A thread implies a service, since StartService keeps both or neither. Both stop calls come
    // before the wait, and nothing is deleted until the thread has ended, because it runs on the
    // service.
    if (thread != nullptr) {
        thread->Stop();
        service->RequestStop();
        thread->Wait();
    }
    thread.reset();
    service.reset();
}

void CMOAgentImpl::DiscoverControllers(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    for (int port = 0;; ++port) {
        const std::string path = PassThroughDevicePath(port);
        // Stays open while the controller for the same path is made. With adapters on ports 0, 1
        // and 3, the probe of port 2 fails and port 3 is not tried.
        std::unique_ptr<CPassThroughHandle> probe = OpenPassThrough(*passThrough_, path);
        if (probe == nullptr) {
            // A gap in the numbering hides the adapters above it.
            return;
        }
        // Without a factory this is null with the status still good; AddController ignores the
        // null and the search goes on to the next port.
        CMOController* controller = MakeController(path, status);
        if (status.IsOk()) {
            AddController(controller);
        } else {
            // A controller that cannot be brought up is skipped.
            status.Clear();
        }
        probe.reset();
    }
}

CMOController* CMOAgentImpl::MakeController(const std::string& devicePath, CMOStatus& status) {
    if (!services_.controllerFactory) {
        Log("A board answers at " + devicePath +
            ", but this agent has no controller support for it.");
        return nullptr;
    }
    return services_.controllerFactory(devicePath, *this, status);
}

void CMOAgentImpl::DisposeAllControllers() {
    std::vector<CMOController*> left;
    {
        CMOMutexLock hold(GetLock());
        // Emptying the list under the mutex gives each controller to one caller only, and lets the
        // slow disposal run without the mutex. A second call, such as the destructor's after a
        // shutdown, finds nothing left.
        left.swap(controllers_);
    }
    for (CMOController* controller : left) {
        // A callback that still holds the controller finds it invalid; none registered runs
        // later.
        controller->SetValid(false);
        WithdrawControllerCallbacks(*controller);
        DisposeController(controller);
    }
}

void CMOAgentImpl::AddController(CMOController* controller) {
    if (controller != nullptr) {
        CMOMutexLock hold(GetLock());
        controllers_.push_back(controller);
    }
}

void CMOAgentImpl::NotifyClientsOfShutdown(CMOStatus&) {}

std::string EscapeLogText(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control characters;
    // they are copied as they are. A newline becomes the four characters \x0A, which with the
    // terminator fill the five bytes of code.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            escaped += code;
        } else {
            escaped.push_back(static_cast<char>(c));
        }
    }
    return escaped;
}

void CMOAgentImpl::Log(const std::string& text) {
    if (logMode_ == AgentLogMode::kNone) {
        return;
    }
    // Lines carry texts from peers and files: a control character must not reach a terminal.
    const std::string line = EscapeLogText(text);
    // Held over both outputs, so that lines from different threads do not mix and reach both in
    // the same order. The sink therefore runs with the agent mutex held.
    CMOMutexLock hold(GetLock());
    if (logMode_ == AgentLogMode::kStandardOutput ||
        logMode_ == AgentLogMode::kStandardOutputAndSink) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if ((logMode_ == AgentLogMode::kSink || logMode_ == AgentLogMode::kStandardOutputAndSink) &&
        services_.logSink) {
        services_.logSink(line);
    }
}

std::uint32_t CMOAgentImpl::GetState() {
    CMOMutexLock hold(GetLock());
    return state_;
}

void CMOAgentImpl::SetState(std::uint32_t state) {
    CMOMutexLock hold(GetLock());
    state_ = state;
}

void CMOAgentImpl::BeginRequest() {
    CMOMutexLock hold(GetLock());
    ++activeRequests_;
}

void CMOAgentImpl::EndRequest() {
    bool drainedNow = false;
    {
        CMOMutexLock hold(GetLock());
        // An end without a matching begin is ignored; the unsigned count would otherwise wrap to a
        // huge number and the drain would never finish.
        if (activeRequests_ == 0) {
            return;
        }
        --activeRequests_;
        // Count and state are read under one hold of the mutex. With two requests left during a
        // shutdown, 2 to 1 signals nothing and 1 to 0 signals the drain. Before a shutdown,
        // reaching 0 signals nothing.
        drainedNow = activeRequests_ == 0 && state_ == AgentState::kShuttingDown;
    }
    if (drainedNow) {
        drained_->Release();
    }
}

std::uint32_t CMOAgentImpl::GetActiveRequests() {
    CMOMutexLock hold(GetLock());
    return activeRequests_;
}

std::uint32_t CMOAgentImpl::GetBinaryLogging() {
    CMOMutexLock hold(GetLock());
    return binaryLogging_;
}

void CMOAgentImpl::SetBinaryLogging(std::uint32_t value) {
    CMOMutexLock hold(GetLock());
    binaryLogging_ = value;
}

void CMOAgentImpl::ForwardEvent(const ControllerEvent& event) {
    if (eventService_ != nullptr) {
        eventService_->QueueEvent(event);
    }
    if (trapSender_ != nullptr) {
        trapSender_->QueueEvent(event);
    }
}

std::uint32_t CMOAgentImpl::AddWatchdogEntry(const WatchdogEntry& entry, std::uint32_t& id) {
    return watchdog_ != nullptr ? watchdog_->AddEntry(entry, id) : 0;
}

std::uint32_t CMOAgentImpl::RemoveWatchdogEntry(std::uint32_t id, bool waitForCallback) {
    if (watchdog_ == nullptr) {
        return 0;
    }
    return watchdog_->RemoveEntry(
        id, waitForCallback ? CAgentWatchdog::Wait::kForCallback : CAgentWatchdog::Wait::kNo);
}

std::uint32_t CMOAgentImpl::AddCommandTimer(std::uint32_t seconds, CPassThroughHandle* access,
                                            const std::string& description) {
    return resetThread_ != nullptr ? resetThread_->AddTimer(seconds, access, description) : 0;
}

std::uint32_t CMOAgentImpl::RemoveCommandTimer(std::uint32_t id) {
    return resetThread_ != nullptr ? resetThread_->CancelTimer(id) : 0;
}

std::uint32_t CMOAgentImpl::Shutdown(CMOStatus& status, bool countedRequest, bool interactive) {
    if (status.IsError()) {
        return 0;
    }
    {
        CMOMutexLock hold(GetLock());
        // Test and set share one hold of the mutex, so exactly one caller goes on. A later caller
        // gets 1 at once, without waiting for the first shutdown to finish.
        if (shutdownStarted_) {
            return 1;
        }
        shutdownStarted_ = true;
    }
    Log("Shutdown request received, shutting down agent");
    // Must come before the count is read: a last request that ended under the old state would not
    // signal, and the wait below would never return.
    SetState(AgentState::kShuttingDown);
    // A shutdown running inside a counted request would otherwise wait for itself. If that was the
    // only one, the count falls from 1 to 0 and the wait is skipped.
    if (countedRequest) {
        EndRequest();
    }
    if (GetActiveRequests() != 0) {
        // The last request to end releases it; one that ended between the test and this wait
        // has released it already.
        drained_->Wait();
        drained_->Release();
    }

    // Its connections read the controllers that go below.
    StopResponder();

    Log("Disabling Event detection on the controllers");
    for (CMOController* controller : GetControllerList()) {
        // Controllers that do not implement the hooks are passed over.
        if (auto* hooks = dynamic_cast<CAgentControllerHooks*>(controller)) {
            hooks->DisableEventDetection();
        }
    }

    Log("Notifying connected clients of Shutdown");
    NotifyClientsOfShutdown(status);
    // A failure to notify clients must not stop the disposal, so its error is dropped and does not
    // reach the caller.
    status.Clear();

    DisposeAllControllers();

    if (interactive) {
        PromptForKey(
            "The agent server has completed shutting down, to allow the\n"
            "state of the agent to change to from 'ShuttingDown' to\n"
            "'Shutdown', hit any key.\n");
    }
    // Set after the disposal, so whoever reads Shutdown knows the listed controllers have been
    // dealt with.
    SetState(AgentState::kShutdown);
    if (interactive) {
        PromptForKey(
            "The agent server has transitioned state to 'Shutdown'\n"
            "To complete the shutdown, hit any key.\n");
    }
    return 0;
}

void CMOAgentImpl::SignalShutdownComplete() {
    // Shutdown does not do this itself; its caller has to signal once it is finished.
    shutdownDone_->Release();
}

void CMOAgentImpl::WaitForShutdown() {
    shutdownDone_->Wait();
    // Puts the signal back, so that further waiters, and calls made after the shutdown, return as
    // well.
    shutdownDone_->Release();
}
