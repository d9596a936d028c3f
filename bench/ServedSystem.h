// The board daemon and the agent program as processes of their own over a large simulated
// board, and a signed-on session to that agent: what the system benchmarks run against.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/MOClientSocket.h"
#include "framework/MOMessage.h"
#include "framework/MOMessageKind.h"
#include "framework/MOObjectReference.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/MOAgentConnector.h"
#include "model/MOSocketAgentProxy.h"
#include "model/MOSocketControllerProxy.h"
#include "platform/board/BoardControl.h"
#include "tests/support/ChildProcess.h"

namespace served_bench {

using Clock = std::chrono::steady_clock;

constexpr int kChannels = 4;
constexpr int kTargets = 15;

// The board: 60 disks, 20 mirrors over the first 40, a single-disk array on each of the rest.
inline std::string LargeBoard() {
    std::string text =
        "board name=\"QX5711-AB\" version=\"VX10\" serial-format=2 serial=\"TB1000000001\" "
        "vendor=\"HALVEX\" product=\"Tarvo RAID\" revision=\"VX10\" channels=4 change=0\n";
    std::vector<unsigned> wrappers;
    unsigned tid = 0x20;
    char line[512];
    for (int channel = 0; channel < kChannels; ++channel) {
        for (int target = 0; target < kTargets; ++target) {
            std::snprintf(line, sizeof line,
                          "device channel=%d target=%d lun=0 type=0 vendor=\"HALVEX\" "
                          "product=\"HD-9100\" revision=\"0103\" serial=\"HX%d%02d\" "
                          "blocks=17783240 block-size=512 present=yes started=yes tid=%#x "
                          "wrapper=%#x\n",
                          channel, target, channel, target, tid, tid + 1);
            text += line;
            wrappers.push_back(tid + 1);
            tid += 2;
        }
    }
    unsigned array = 0x200;
    for (unsigned n = 1; n <= 40; ++n, ++array) {
        const bool mirror = n <= 20;
        std::snprintf(line, sizeof line,
                      "array tid=%#x tag=%#x type=%d channel=0 target=%u lun=%u capacity=16000000 "
                      "block-size=512 user=0x1\n",
                      array, n, mirror ? 1 : 0, n % kTargets, n / kTargets);
        text += line;
        const std::vector<unsigned> members =
            mirror ? std::vector<unsigned>{wrappers[2 * (n - 1)], wrappers[2 * (n - 1) + 1]}
                   : std::vector<unsigned>{wrappers[40 + (n - 21)]};
        for (std::size_t i = 0; i < members.size(); ++i) {
            std::snprintf(line, sizeof line,
                          "member array=%#x tid=%#x tag=%#zx capacity=16000000 stripe=%d\n", array,
                          members[i], 0x1000 + n * 4 + i, mirror ? 0 : 128);
            text += line;
        }
    }
    return text;
}

// The board daemon and the agent program on that board, in a private directory.
struct ServedSystem {
    explicit ServedSystem(const std::string& boardText = LargeBoard()) {
        char pattern[] = "/tmp/tarvo-bench-XXXXXX";
        directory = ::mkdtemp(pattern);
        const std::string config = directory + "/board.conf";
        std::ofstream(config) << boardText;
        if (!board.Start(
                {TARVO_BOARD_PROGRAM, "--dir", directory, "--port", "0", "--config", config})) {
            return;
        }
        if (!WaitFor([&] { return std::filesystem::exists(directory + "/scsi0.sock"); })) {
            return;
        }
        const std::string portFile = directory + "/port";
        if (!agent.Start({TARVO_AGENT_PROGRAM, "--port", "0", "--port-file", portFile,
                          "--board-dir", directory},
                         ChildProcess::Options::ErrorTo(directory + "/agent.log"))) {
            return;
        }
        ok = WaitFor([&] {
            std::ifstream in(portFile);
            return static_cast<bool>(in >> port) && port != 0;
        });
    }
    ~ServedSystem() {
        // Both programs end on a signal, not at the end of their input.
        agent.Signal(SIGTERM);
        agent.Stop();
        board.Signal(SIGTERM);
        board.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    template <class Done>
    static bool WaitFor(Done&& done,
                        std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (Clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(poll);
        }
        return true;
    }

    // A number of the agent's /proc status ("VmRSS" in kB, "Threads"), or -1.
    long AgentStatus(const std::string& field) const {
        std::ifstream in("/proc/" + std::to_string(agent.Pid()) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, field.size() + 1, field + ":") == 0) {
                return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
            }
        }
        return -1;
    }

    std::string Control(const std::string& command) const {
        std::string reply;
        std::string error;
        return SendBoardCommand(directory, 0, command, reply, error) ? reply : "error: " + error;
    }

    std::string directory;
    ChildProcess board;
    ChildProcess agent;
    std::uint16_t port = 0;
    bool ok = false;
};

// A signed-on connection to the agent, spoken through the framework's client socket.
struct Session {
    explicit Session(std::uint16_t port) {
        CMOStatus status;
        socket = std::make_unique<CMOClientSocket>("127.0.0.1", port, status);
        socket->Connect(status);
        const CMOObjectReference provisional("CMOSocketAgentServer", "", "CMOSocketAgentServer");
        auto message =
            std::make_unique<CMOMessage>(provisional, provisional, MOMessageKind::ManagerHello);
        message->OutStream().WriteString("bench@host");
        socket->SendReceive(message, status);
        message =
            std::make_unique<CMOMessage>(provisional, provisional, MOMessageKind::AgentOpenSession);
        message->OutStream().WriteU32(21);
        message->OutStream().WriteU32(12);
        socket->SendReceive(message, status);
        if (status.IsOk()) {
            agent = CMOObjectReference(message->InStream().ReadString());
            ok = true;
        }
    }

    // A controller-list request for every controller.
    std::unique_ptr<CMOMessage> ListRequest() const {
        auto request =
            std::make_unique<CMOMessage>(agent, agent, MOMessageKind::AgentGetControllers);
        request->OutStream().WriteU32(0);
        return request;
    }
    // The reply's body length, or -1.
    std::int64_t List() {
        std::unique_ptr<CMOMessage> request = ListRequest();
        CMOStatus status;
        const std::int64_t length = socket->SendReceive(request, status);
        return status.IsOk() ? length : -1;
    }

    std::unique_ptr<CMOClientSocket> socket;
    CMOObjectReference agent;
    bool ok = false;
};

// A controller proxy that tells when it has applied an update that reports an event, so that a
// benchmark waits to be woken instead of polling.
class CWatchedControllerProxy : public CMOSocketControllerProxy {
  public:
    using CMOSocketControllerProxy::CMOSocketControllerProxy;

    void ApplyUpdate(CMOMessage& message, CMOStatus& status) override {
        CMOSocketControllerProxy::ApplyUpdate(message, status);
        CMOStatus read;
        if (!TestAndClearEventFlag(read)) {
            return;
        }
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> hold(lock_);
        lastEvent_ = now;
        woken_.notify_all();
    }

    // Waits until an update applied at or after `since` has reported an event; false after a
    // minute without one. `at` is when that update was applied.
    bool AwaitEvent(Clock::time_point since, Clock::time_point& at) {
        std::unique_lock<std::mutex> hold(lock_);
        const bool reported = woken_.wait_until(hold, Clock::now() + std::chrono::minutes(1),
                                                [&] { return lastEvent_ >= since; });
        at = lastEvent_;
        return reported;
    }

    // Makes every controller proxy of the agents `connector` connects one of these.
    static void InstallFactory(CMOAgentConnector& connector) {
        connector.SetControllerFactory([](CMOSocketAgentProxy& agent,
                                          const CMOObjectReference& reference,
                                          CMOStatus&) -> CMOClientController* {
            return new CWatchedControllerProxy(&agent, reference);
        });
    }

  private:
    std::mutex lock_;
    std::condition_variable woken_;
    Clock::time_point lastEvent_{};  // the epoch until an update reported an event
};

// A client as the applet is one: its own object manager, signed on to the agent through the
// client library with its update receiver registered, and its controller watched.
struct UpdatedClient {
    UpdatedClient(std::uint16_t port, const std::string& identity) : connector(manager) {
        CWatchedControllerProxy::InstallFactory(connector);
        CMOStatus status;
        manager.Initialize(0, status, "127.0.0.1");
        manager.StartAccepting(status);
        agent = connector.ConnectAgent("127.0.0.1", identity, port, status, true, nullptr,
                                       CMOSocketAgentProxy::kAppletSession);
        if (agent != nullptr && !agent->GetControllerList().empty()) {
            controller = dynamic_cast<CWatchedControllerProxy*>(agent->GetControllerList()[0]);
        }
    }
    ~UpdatedClient() {
        agent.reset();
        CMOStatus status;
        manager.StopServer(status);
    }
    bool ok() const { return controller != nullptr; }

    CMOSocketObjectManager manager;
    CMOAgentConnector connector;
    std::unique_ptr<CMOSocketAgentProxy> agent;
    CWatchedControllerProxy* controller = nullptr;  // the agent proxy's first controller
};

// Raises the events the benchmarks time, alternately a voltage condition that begins and one that
// ends: each an entry of the board's event log, which the agent's event wait picks up and reports
// to its clients.
class EventRaiser {
  public:
    explicit EventRaiser(const ServedSystem& system) : system_(system) {}

    // When the next event was raised; none when the board refused it.
    std::optional<Clock::time_point> Raise() {
        high_ = !high_;
        const Clock::time_point start = Clock::now();
        if (system_.Control(high_ ? "event 0x4033" : "event 0x4034") != "ok\n") {
            return std::nullopt;
        }
        return start;
    }

  private:
    const ServedSystem& system_;
    bool high_ = false;
};

// The median and the 99th percentile of `samples`, which it sorts.
inline std::pair<double, double> MedianAndP99(std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[(samples.size() * 99) / 100]};
}

}  // namespace served_bench
