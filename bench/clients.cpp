// The agent serving many clients at once: 64 clients, each signed on through the client library
// from an object manager of its own with its update receiver registered, as 64 applets would be,
// to the agent program over the board of 4 channels x 15 disks with 40 virtual disks.
//
// - Fan-out: an event on the board until the last of the 64 clients has applied the update that
//   reports it (and, apart, from the first client's update to the last's: the fan-out alone).
//   Medians over the repetitions.
// - The agent's resident memory and threads with the 64 clients signed on, from its
//   /proc/<pid>/status.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/ServedSystem.h"
#include "framework/MOStatus.h"

namespace {

using namespace served_bench;

constexpr int kClients = 64;

ServedSystem& System() {
    static ServedSystem system;
    return system;
}

// The agent's resident memory before the first client signed on, in kB.
long gRssWithoutClients = -1;

// The 64 clients, signed on once for both benchmarks; empty when one could not sign on.
std::vector<std::unique_ptr<UpdatedClient>>& Clients() {
    static std::vector<std::unique_ptr<UpdatedClient>> clients = [] {
        std::vector<std::unique_ptr<UpdatedClient>> made;
        if (!System().ok) {
            return made;
        }
        gRssWithoutClients = System().AgentStatus("VmRSS");
        for (int i = 0; i < kClients; ++i) {
            made.push_back(std::make_unique<UpdatedClient>(System().port,
                                                           "bench" + std::to_string(i) + "@host"));
            if (!made.back()->ok()) {
                made.clear();
                break;
            }
        }
        return made;
    }();
    return clients;
}

void BM_FanOutTo64Clients(benchmark::State& state) {
    ServedSystem& system = System();
    std::vector<std::unique_ptr<UpdatedClient>>& clients = Clients();
    if (clients.empty()) {
        state.SkipWithError("the agent did not start or a client could not sign on");
        return;
    }
    std::vector<double> lastTimes;
    std::vector<double> spreads;
    EventRaiser events(system);
    for (auto _ : state) {
        const std::optional<Clock::time_point> start = events.Raise();
        if (!start) {
            state.SkipWithError("the board refused the event");
            break;
        }
        Clock::time_point first = Clock::time_point::max();
        Clock::time_point last = Clock::time_point::min();
        for (auto& client : clients) {
            Clock::time_point applied;
            if (!client->controller->AwaitEvent(*start, applied)) {
                state.SkipWithError("an update did not arrive");
                return;
            }
            first = std::min(first, applied);
            last = std::max(last, applied);
        }
        const std::chrono::duration<double> took = last - *start;
        state.SetIterationTime(took.count());
        lastTimes.push_back(took.count() * 1000.0);
        spreads.push_back(std::chrono::duration<double, std::milli>(last - first).count());
    }
    if (!lastTimes.empty()) {
        state.counters["last_client_median_ms"] = MedianAndP99(lastTimes).first;
        state.counters["first_to_last_median_ms"] = MedianAndP99(spreads).first;
    }
}
BENCHMARK(BM_FanOutTo64Clients)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AgentMemoryWith64Clients(benchmark::State& state) {
    ServedSystem& system = System();
    if (Clients().empty()) {
        state.SkipWithError("the agent did not start or a client could not sign on");
        return;
    }
    long rss = 0;
    for (auto _ : state) {
        rss = system.AgentStatus("VmRSS");
    }
    if (rss < 0) {
        state.SkipWithError("the agent's status could not be read");
        return;
    }
    state.counters["clients"] = kClients;
    state.counters["agent_rss_mb"] = static_cast<double>(rss) / 1024.0;
    state.counters["agent_threads"] = static_cast<double>(system.AgentStatus("Threads"));
    state.counters["agent_rss_mb_without_clients"] =
        static_cast<double>(gRssWithoutClients) / 1024.0;
}
BENCHMARK(BM_AgentMemoryWith64Clients)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
