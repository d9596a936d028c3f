// tarvo-agent: hosts the agent server on this host's agent port until SIGTERM or SIGINT (or the
// configuration utility) shuts it down in order.
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/AgentOptions.h"
#include "agent/AgentServerFactory.h"
#include "agent/ClientList.h"
#include "agent/MOAgentImpl.h"
#include "agent/MOSocketAgentServer.h"
#include "agent/PasswordSetter.h"
#include "framework/MOPasswordDigest.h"
#include "framework/MOSocket.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/MOAgentConnector.h"
#include "platform/passthrough/PassThrough.h"
#include "platform/passthrough/SocketPassThrough.h"

namespace {

constexpr char kDefaultClientListName[] = "tarvo-agent.clients";

// Constant-initialised, so that it is destroyed after the object manager, whose end waits for
// the last request that may still read the list.
std::unique_ptr<CClientList> clientList;

int Fail(const std::string& message) {
    std::cerr << "tarvo-agent: " << message << std::endl;
    return 1;
}

// The agent's log sink: one line on standard error (the agent has escaped it already).
void LogToStandardError(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::string ProgramDirectory() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

// Writes the port through a file beside the target, so that a reader never sees half of it.
bool WritePortFile(const std::string& path, std::uint16_t port) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << '\n';
        if (!out) {
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

// Takes the stop signals on a thread of its own from the start. While the agent starts there is
// nothing to shut down in order and the start may be waiting on a board that does not answer, so
// a stop signal ends the program at once; once Serve has named the server, it shuts that down in
// order.
class CStopSignals {
  public:
    explicit CStopSignals(const sigset_t& signals)
        : signals_(signals), thread_([this] { Wait(); }) {}
    ~CStopSignals() { Finish(); }
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    void Serve(CMOSocketAgentServer* server) {
        std::lock_guard lock(mutex_);
        server_ = server;
    }

    // Ends the thread: the server has shut down, or the start failed.
    void Finish() {
        {
            std::lock_guard lock(mutex_);
            if (finished_) {
                return;
            }
            finished_ = true;
        }
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

  private:
    void Wait() {
        int signal = 0;
        while (sigwait(&signals_, &signal) != 0) {
        }
        CMOSocketAgentServer* server = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (finished_) {
                return;
            }
            if (server_ == nullptr) {
                std::cerr << "tarvo-agent: stopped by a signal during the start" << std::endl;
                std::_Exit(1);
            }
            server = server_;
        }
        CMOStatus shutdown;
        if (server->Shutdown(shutdown, false, false) == 0) {
            server->SignalShutdownComplete();
        }
    }

    const sigset_t signals_;
    std::mutex mutex_;
    CMOSocketAgentServer* server_ = nullptr;  // guarded by mutex_
    bool finished_ = false;                   // guarded by mutex_
    std::thread thread_;
};

// The board's give-ups in the agent's log.
void LogBoardLine(const std::string& line) {
    LogToStandardError(EscapeLogText(line));
}

}  // namespace

int main(int argc, char** argv) {
    AgentOptions options;
    std::string error;
    if (!ParseAgentOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::cerr << "tarvo-agent: " << error << "\n" << kAgentUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kAgentUsage;
        return 0;
    }
    if (options.setPassword) {
        if (SetAgentPassword(options.passwordFile, STDIN_FILENO, STDERR_FILENO, error) != 0) {
            std::cerr << "tarvo-agent: " << error << "\n";
            return 1;
        }
        std::cerr << "tarvo-agent: the agent password is set in " << options.passwordFile
                  << "; it takes effect when the agent starts\n";
        return 0;
    }

    // A thread per client connection and per update receiver, each mostly waiting: glibc would
    // give most of them a heap arena of their own, which costs far more memory than the
    // contention on a few shared arenas costs time.
    mallopt(M_ARENA_MAX, 2);

    // Every thread inherits the blocked signals; one thread takes them with sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    CStopSignals signalWaiter(stopSignals);

    std::optional<std::string> password;
    if (!options.passwordFile.empty()) {
        std::string stage1;
        if (!ReadPasswordFile(options.passwordFile, stage1, error)) {
            return Fail(error);
        }
        password = std::move(stage1);
    }

    CMOStatus status;
    if (!options.noClientList) {
        const std::string path = options.clientListFile.empty()
                                     ? ProgramDirectory() + "/" + kDefaultClientListName
                                     : options.clientListFile;
        clientList = std::make_unique<CClientList>(path, status);
        if (status.IsError()) {
            return Fail("client list " + path + ": " + status.GetError()->GetMessage());
        }
    }

    InitWinsock();
    CMOSocketObjectManager& manager = CMOSocketObjectManager::Instance();
    manager.SetConnectionLimits(options.limits.maxConnections,
                                options.limits.maxConnectionsPerPeer);
    manager.SetHelloFrameLimit(options.limits.helloFrameLimit);
    manager.SetStallTimeout(options.limits.stallTimeout);
    manager.SetClientIdLimit(options.limits.clientIdLimit);
    manager.SetUnlistedLimit(options.limits.maxUnlisted);
    manager.SetUnfinishedFrameLimits(options.limits.frameTimeout, options.limits.unfinishedFrames,
                                     options.limits.unfinishedFramesPerPeer);
    manager.Initialize(options.port.value_or(DefaultAgentPort()), status);
    if (status.IsError()) {
        return Fail("cannot listen: " + status.GetError()->GetMessage());
    }

    AgentServiceSettings services;
    services.logSink = LogToStandardError;
    services.passThrough = std::make_shared<CSocketPassThrough>(
        options.boardDirectory.empty() ? PassThroughRuntimeDirectory() : options.boardDirectory,
        options.boardTimeoutSeconds.has_value() ? std::chrono::seconds(*options.boardTimeoutSeconds)
                                                : CSocketPassThrough::kDefaultTimeout,
        LogBoardLine);
    if (options.snmpPort.has_value()) {
        services.snmp.port = *options.snmpPort;
    }
    if (!options.snmpCommunityFile.empty() &&
        !ReadCommunityFile(options.snmpCommunityFile, services.snmp.community, error)) {
        return Fail(error);
    }
    services.events.port = options.eventPort;
    services.discovery.port = options.discoveryPort;
    services.clients.maxReceivers = options.limits.maxReceivers;
    services.clients.maxReceiversPerPeer = options.limits.maxReceiversPerPeer;
    services.clients.passwordDelayCap = options.limits.passwordDelayCap;
    services.discovery.maxConnectionsPerPeer = options.limits.maxDiscoveryPerPeer;
    services.discovery.idleTimeoutMs =
        static_cast<std::uint32_t>(options.limits.discoveryIdleTimeout.count());
    std::unique_ptr<CMOAgent> agent =
        CreateSocketAgentServer(manager, status, options.logMode, options.binaryLogging,
                                clientList.get(), password, std::move(services));
    if (password.has_value()) {
        WipeText(*password);
    }
    auto* server = dynamic_cast<CMOSocketAgentServer*>(agent.get());
    if (status.IsError() || server == nullptr) {
        return Fail("cannot create the agent server: " +
                    (status.IsError() ? status.GetError()->GetMessage() : std::string()));
    }
    if (options.configurationMarker.has_value()) {
        server->SetConfigurationUtilityMarker(*options.configurationMarker);
    }

    // The manager's notices (accepting paused for want of descriptors) go into the agent's log;
    // the accept loop has ended before the server is disposed of.
    manager.SetLogSink([server](const std::string& line) { server->Log(line); });
    manager.StartAccepting(status);
    if (status.IsError()) {
        DisposeAgentServer(std::move(agent));
        return Fail("cannot accept connections: " + status.GetError()->GetMessage());
    }
    server->Log("Agent server listening on port " + std::to_string(manager.GetPort()) + ".");
    if (server->GetDiscoveryPort() != 0) {
        server->Log("Discovery responder listening on port " +
                    std::to_string(server->GetDiscoveryPort()) + ".");
    }
    if (!options.portFile.empty() && !WritePortFile(options.portFile, manager.GetPort())) {
        std::cerr << "tarvo-agent: cannot write the port file " << options.portFile << std::endl;
    }

    // A stop signal shuts the agent down in order; so may the configuration utility, which then
    // signals the completion itself.
    signalWaiter.Serve(server);
    server->WaitForShutdown();
    signalWaiter.Finish();

    // Remaining clients are not waited for: the manager's own end closes their connections.
    manager.Abort();
    CMOStatus stop;
    manager.StopServer(stop);
    DisposeAgentServer(std::move(agent));
    return 0;
}
