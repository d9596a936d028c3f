// The agent serving a large controller, measured end to end: the board daemon and the agent
// program run as processes of their own over a board of 4 channels x 15 disks with 40 virtual
// disks (20 mirrors and 20 single-disk arrays).
//
// - A full controller read (the controller list with every child's record) against a plain TCP
//   ping-pong that moves request and reply frames of the same sizes: what the agent adds is
//   reading its objects and writing the records.
// - An entry appended to the board's event log until the client library's controller has applied
//   the update that reports it: the event wait, the log read, the agent's update, the publishing,
//   the delivery and the client's receiver. Median and 99th percentile over 200 events.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/PlainTcp.h"
#include "bench/ServedSystem.h"
#include "framework/MOMessage.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/MOAgentConnector.h"
#include "model/MOSocketAgentProxy.h"

namespace {

using namespace served_bench;

ServedSystem& System() {
    static ServedSystem system;
    return system;
}

// The full read's time per read in its last run, which the plain TCP run that follows it prints
// its ratio against.
double gFullReadSeconds = 0;

double SecondsPerIteration(Clock::time_point start, const benchmark::State& state) {
    const std::chrono::duration<double> took = Clock::now() - start;
    return state.iterations() > 0 ? took.count() / static_cast<double>(state.iterations()) : 0;
}

void BM_FullControllerRead(benchmark::State& state) {
    ServedSystem& system = System();
    Session session(system.port);
    if (!system.ok || !session.ok) {
        state.SkipWithError("the agent did not start");
        return;
    }
    std::int64_t replyBytes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        replyBytes = session.List();
        if (replyBytes < 0) {
            state.SkipWithError("the controller list failed");
            return;
        }
    }
    gFullReadSeconds = SecondsPerIteration(start, state);
    state.counters["reply_bytes"] = static_cast<double>(replyBytes);
}
BENCHMARK(BM_FullControllerRead)->UseRealTime()->Unit(benchmark::kMillisecond);

// The full read's request frame and a plain reply frame as long as its reply; nothing, the
// benchmark skipped, when the agent does not answer.
struct PlainFrames {
    std::string request;
    std::string reply;
};

std::optional<PlainFrames> FramesOfTheFullRead(Session& session, benchmark::State& state) {
    const std::int64_t replyLength = session.ok ? session.List() : -1;
    if (!System().ok || replyLength < 0) {
        state.SkipWithError("the agent did not start");
        return std::nullopt;
    }
    std::unique_ptr<CMOMessage> request = session.ListRequest();
    static_cast<void>(request->FinishLength());
    return PlainFrames{std::string(request->OutputBuffer(), request->OutputLength()),
                       plain_tcp::ReplyFrame(static_cast<std::uint32_t>(replyLength))};
}

// The same bytes as the full read, with nothing but length-prefixed frames; with the full read's
// time over this one's, from the two runs next to each other.
void BM_PlainTcpSameBytes(benchmark::State& state) {
    Session session(System().port);
    const std::optional<PlainFrames> frames = FramesOfTheFullRead(session, state);
    if (!frames) {
        return;
    }
    const auto start = Clock::now();
    plain_tcp::RunPingPong(state, frames->request, frames->reply);
    const double plain = SecondsPerIteration(start, state);
    if (plain > 0 && gFullReadSeconds > 0) {
        state.counters["full_read_over_plain"] = gFullReadSeconds / plain;
    }
}
BENCHMARK(BM_PlainTcpSameBytes)->UseRealTime()->Unit(benchmark::kMillisecond);

// The two above in turns, a full read then a plain exchange of the same bytes each iteration, so
// that both meet the same load of a shared machine: the ratio of their total times, and the
// median of the ratios of the pairs.
void BM_FullReadAndPlainTcpInTurns(benchmark::State& state) {
    Session session(System().port);
    std::optional<PlainFrames> frames = FramesOfTheFullRead(session, state);
    if (!frames) {
        return;
    }
    plain_tcp::PingPong plain(std::move(frames->request), std::move(frames->reply));
    std::chrono::duration<double> fullTotal{0};
    std::chrono::duration<double> plainTotal{0};
    std::vector<double> pairRatios;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (session.List() < 0) {
            state.SkipWithError("the controller list failed");
            return;
        }
        const auto read = Clock::now();
        if (!plain.RoundTrip()) {
            state.SkipWithError("the plain exchange failed");
            return;
        }
        const auto end = Clock::now();
        fullTotal += read - start;
        plainTotal += end - read;
        pairRatios.push_back(std::chrono::duration<double>(read - start) / (end - read));
    }
    if (plainTotal.count() > 0 && !pairRatios.empty()) {
        const double iterations = static_cast<double>(state.iterations());
        state.counters["full_read_ms"] = fullTotal.count() * 1000.0 / iterations;
        state.counters["plain_ms"] = plainTotal.count() * 1000.0 / iterations;
        state.counters["full_read_over_plain"] = fullTotal / plainTotal;
        state.counters["median_pair_ratio"] = MedianAndP99(pairRatios).first;
    }
}
BENCHMARK(BM_FullReadAndPlainTcpInTurns)->UseRealTime()->Unit(benchmark::kMillisecond);

// An event on the board until the client's model has applied the update that reports it.
void BM_BoardEventToClientUpdate(benchmark::State& state) {
    ServedSystem& system = System();
    if (!system.ok) {
        state.SkipWithError("the agent did not start");
        return;
    }
    UpdatedClient client(system.port, "bench@host");
    if (!client.ok()) {
        state.SkipWithError("the client could not sign on");
        return;
    }
    std::vector<double> latencies;
    EventRaiser events(system);
    for (auto _ : state) {
        const std::optional<Clock::time_point> start = events.Raise();
        if (!start) {
            state.SkipWithError("the board refused the event");
            break;
        }
        Clock::time_point applied;
        if (!client.controller->AwaitEvent(*start, applied)) {
            state.SkipWithError("the update did not arrive");
            break;
        }
        const std::chrono::duration<double> took = applied - *start;
        state.SetIterationTime(took.count());
        latencies.push_back(took.count() * 1000.0);
    }
    if (!latencies.empty()) {
        const auto [median, p99] = MedianAndP99(latencies);
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = p99;
    }
}
BENCHMARK(BM_BoardEventToClientUpdate)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
