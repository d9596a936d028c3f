// Many applet-side clients at once against one agent program on the simulated board: each client
// signs on through the client library with its update receiver registered and runs a mix of
// reads (the full controller list, the lock owner, the warning list, a virtual disk's progress),
// locates, device state changes and creates and deletes of a virtual disk, the last two kinds
// only on a free disk reserved for that client. Every command has one correct outcome; anything
// else is an error, printed with its text. A client that finds the configuration lock held by
// another waits and tries again: those retries are counted, not errors.
//
// Reported: errors (0 is the only good figure), commands per second, latency percentiles per
// command kind, and the agent's thread count and resident memory at their peak, sampled from
// /proc/<agent>/status during the run.
//
// Each client has a disk of its own, which only it locates; the clients whose disk is free also
// change it: hot spare, available, a JBOD over it, deleted again. The controller's 32 logical
// units bound how many of those disks may be taken at once, so a change that takes one is
// followed at once by the one that frees it; a change that finds none left, or a client whose
// disk is an array's member, reads instead, and those are counted too. The mix
// reads the controller list seldom, as the applet does: a list request that finds the controller
// locked marks it busy, and every command then waits for it in steps of a second.
//
//   bench_load [--clients=N] [--commands=N] [benchmark flags]   (default 64 clients x 1000)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/ServedSystem.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOMessageKind.h"
#include "framework/MORef.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/MOAgentConnector.h"
#include "model/MOSocketAgentProxy.h"
#include "model/PhyDevice.h"
#include "model/StorageTypes.h"

namespace {

using served_bench::Clock;
using served_bench::ServedSystem;
using namespace std::chrono_literals;

// The logical units of the simulated controller.
constexpr int kLogicalUnits = 32;

bool StartsWith(const std::string& text, std::string_view lead) {
    return text.compare(0, lead.size(), lead) == 0;
}

struct DiskAddress {
    std::uint8_t channel = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
};

// The board: the large board's 60 disks with only 8 of its mirrors (over disks 0-15, counted
// channel by channel) and 8 of its single-disk arrays (over disks 40-47), since the controller
// takes at most 32 logical units (virtual disks, JBODs and hot spares), and 4 more free disks at
// LUN 1, since its device status table holds 64 devices.
constexpr int kDisks = 64;
constexpr int kExtraDisks = kDisks - served_bench::kChannels * served_bench::kTargets;

bool KeptArray(unsigned long tag) {
    return tag <= 8 || (tag > 20 && tag <= 28);
}

std::string LoadBoard() {
    std::istringstream large(served_bench::LargeBoard());
    std::string text;
    bool keep = true;  // whether the last array line was kept, for its member lines
    for (std::string line; std::getline(large, line);) {
        if (StartsWith(line, "array ")) {
            keep = KeptArray(std::strtoul(line.c_str() + line.find(" tag=") + 5, nullptr, 0));
        }
        if (keep || !(StartsWith(line, "array ") || StartsWith(line, "member "))) {
            text += line + "\n";
        }
    }
    // Past the large board's devices (two ids each) and below its arrays (0x200).
    unsigned tid = 0x20 + 2 * served_bench::kChannels * served_bench::kTargets;
    char line[512];
    for (int extra = 0; extra < kExtraDisks; ++extra, tid += 2) {
        std::snprintf(line, sizeof line,
                      "device channel=%d target=0 lun=1 type=0 vendor=\"HALVEX\" "
                      "product=\"HD-9100\" revision=\"0103\" serial=\"HF%03d\" blocks=17783240 "
                      "block-size=512 present=yes started=yes tid=%#x wrapper=%#x\n",
                      extra, extra, tid, tid + 1);
        text += line;
    }
    return text;
}

// Each client's own disk, which only it locates: the free disks first (their clients also
// change them), then the members of the board's arrays.
struct ReservedDisk {
    DiskAddress address;
    bool free = false;
};

std::vector<ReservedDisk> ReservedDisks() {
    std::vector<ReservedDisk> free;
    std::vector<ReservedDisk> members;
    for (int disk = 0; disk < served_bench::kChannels * served_bench::kTargets; ++disk) {
        const ReservedDisk reserved{{static_cast<std::uint8_t>(disk / served_bench::kTargets),
                                     static_cast<std::uint8_t>(disk % served_bench::kTargets), 0},
                                    !(disk < 16 || (disk >= 40 && disk < 48))};
        (reserved.free ? free : members).push_back(reserved);
    }
    for (int extra = 0; extra < kExtraDisks; ++extra) {
        free.push_back({{static_cast<std::uint8_t>(extra), 0, 1}, true});
    }
    free.insert(free.end(), members.begin(), members.end());
    return free;
}

// The kinds of command, and the two steps measured apart from them.
enum Kind : int {
    kList,       // the agent's controller list with every child's record
    kOwner,      // who holds the configuration lock
    kWarnings,   // the controller's warning list
    kProgress,   // a virtual disk's initialize progress, asked of the board
    kLocate,     // the reserved disk's locate LED on or off
    kSpare,      // the reserved disk made a hot spare (under the lock)
    kAvailable,  // the hot spare made available again (under the lock)
    kCreate,     // a single-disk virtual disk over the reserved disk (under the lock)
    kDelete,     // that virtual disk deleted (under the lock)
    kLock,       // one attempt at the configuration lock
    kUnlock,     // its release
    kUpdate,     // from a change's reply until the client's model shows it
    kKindCount
};
constexpr std::string_view kKindNames[kKindCount] = {"list",   "owner", "warnings",  "progress",
                                                     "locate", "spare", "available", "create",
                                                     "delete", "lock",  "unlock",    "update"};
constexpr int kCommandKinds = kLock;  // the kinds that count as commands

std::string ErrorText(const CMOStatus& status) {
    const CMOErrorInfo* error = status.GetError();
    return error == nullptr ? std::string("(no error)") : error->GetMessage();
}

// What all clients found, gathered under one lock at the end of each client's run.
struct Totals {
    std::mutex lock;
    std::vector<std::vector<double>> latencies{kKindCount};  // ms
    std::uint64_t commands = 0;
    std::uint64_t lockRetries = 0;
    std::uint64_t changesLeftOut = 0;  // reads in their place: no free disk or unit
    std::vector<std::string> errors;
};

// The controller's free logical units, shared by the clients: a client takes one before its disk
// becomes a hot spare or a virtual disk and gives it back once its model shows the disk free
// again, so that no create or spare change finds the controller full.
class UnitPool {
  public:
    void Fill(int units) { free_ = units; }
    bool TryTake() {
        int seen = free_.load();
        while (seen > 0 && !free_.compare_exchange_weak(seen, seen - 1)) {
        }
        return seen > 0;
    }
    void Give() { ++free_; }

  private:
    std::atomic<int> free_{0};
};

// Peak thread count and resident memory of a process, sampled until stopped.
class StatusSampler {
  public:
    explicit StatusSampler(pid_t pid) : path_("/proc/" + std::to_string(pid) + "/status") {
        Sample();
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                Sample();
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~StatusSampler() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        Sample();
    }
    long PeakThreads() const { return peakThreads_.load(); }
    long PeakRssKb() const { return peakRssKb_.load(); }
    // The figures of one sample now.
    void Read(long& threads, long& rssKb) const {
        threads = 0;
        rssKb = 0;
        std::ifstream in(path_);
        std::string line;
        while (std::getline(in, line)) {
            if (StartsWith(line, "Threads:")) {
                threads = std::atol(line.c_str() + 8);
            } else if (StartsWith(line, "VmRSS:")) {
                rssKb = std::atol(line.c_str() + 6);
            }
        }
    }

  private:
    void Sample() {
        long threads = 0;
        long rss = 0;
        Read(threads, rss);
        peakThreads_ = std::max(peakThreads_.load(), threads);
        peakRssKb_ = std::max(peakRssKb_.load(), rss);
    }

    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<long> peakThreads_{0};
    std::atomic<long> peakRssKb_{0};
    std::thread thread_;
};

// One applet-side client: its object manager, connector and signed-on agent proxy with the update
// receiver registered, and the commands of the mix.
class LoadClient {
  public:
    LoadClient(int index, const ReservedDisk& reserved, std::uint16_t port, UnitPool& units)
        : index_(index),
          free_(reserved.free),
          units_(units),
          identity_("load" + std::to_string(index) + "@bench"),
          random_(static_cast<std::uint32_t>(index) * 7919u + 1u) {
        CMOStatus status;
        manager_.Initialize(0, status, "127.0.0.1");
        manager_.StartAccepting(status);
        connector_ = std::make_unique<CMOAgentConnector>(manager_);
        agent_ = connector_->ConnectAgent("127.0.0.1", identity_, port, status, true, nullptr,
                                          CMOSocketAgentProxy::kAppletSession);
        if (agent_ == nullptr || agent_->GetUpdater() == nullptr) {
            Error(kList, "sign-on: " + ErrorText(status));
            return;
        }
        controller_ = agent_->GetControllerList().at(0);
        const DiskAddress address = reserved.address;
        {
            const ControllerAccess access(controller_);
            disk_ = CMORef<CMOPhyDevice>::Share(controller_->FindPhysicalDevice(
                address.channel, address.target, address.lun, status));
            for (CMOLogDrive* virtualDisk : controller_->GetVirtualDisks(status)) {
                if (virtualDisk->GetRaidLevel(status) == kRaid1) {
                    mirrors_.push_back(CMORef<CMOLogDrive>::Share(virtualDisk));
                }
            }
        }
        if (!disk_ || mirrors_.empty()) {
            Error(kList, "the reserved disk or the board's virtual disks are not shown");
            return;
        }
        const std::uint32_t expected = free_ ? kDeviceAvailable : kDeviceGood;
        ready_ = DiskState() == expected;
        if (!ready_) {
            Error(kList, "the reserved disk is not in the state expected");
        }
    }
    ~LoadClient() {
        mirrors_.clear();
        created_ = CMORef<CMOLogDrive>();
        disk_ = CMORef<CMOPhyDevice>();
        agent_.reset();
        CMOStatus status;
        manager_.StopServer(status);
    }

    bool Ready() const { return ready_; }
    // The controller's logical units not taken by its virtual disks (JBODs included) or spares.
    int FreeUnits() {
        CMOStatus status;
        const ControllerAccess access(controller_);
        const std::size_t used = controller_->GetVirtualDisks(status).size() +
                                 controller_->GetHotSpareDevices(status).size();
        return std::max(0, kLogicalUnits - static_cast<int>(used));
    }

    // Runs `commands` commands of the mix.
    void Run(int commands) {
        for (int i = 0; i < commands; ++i) {
            const auto pick = random_() % 100;
            ++commands_;
            if (ready_ && step_ % 2 == 1) {
                ChangeDisk();  // the disk holds a logical unit: freed at once, for the others
            } else if (pick < 2) {
                ReadList();
            } else if (pick < 25) {
                ReadOwner();
            } else if (pick < 40) {
                ReadWarnings();
            } else if (pick < 55) {
                ReadProgress();
            } else if (pick < 70) {
                ToggleLocate();
            } else {
                ChangeDisk();
            }
        }
        if (locateOn_) {
            ToggleLocate();  // leave the LED as it was, uncounted
            latencies_[kLocate].pop_back();
        }
    }

    void AddTo(Totals& totals) {
        const std::lock_guard<std::mutex> guard(totals.lock);
        for (int kind = 0; kind < kKindCount; ++kind) {
            auto& all = totals.latencies[static_cast<std::size_t>(kind)];
            all.insert(all.end(), latencies_[kind].begin(), latencies_[kind].end());
        }
        totals.commands += commands_;
        totals.lockRetries += lockRetries_;
        totals.changesLeftOut += changesLeftOut_;
        totals.errors.insert(totals.errors.end(), errors_.begin(), errors_.end());
    }

  private:
    // Times `command` as a command of `kind`.
    template <class Command>
    void Timed(Kind kind, Command&& command) {
        const auto start = Clock::now();
        command();
        latencies_[kind].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }

    void Error(Kind kind, const std::string& text) {
        errors_.push_back("client " + std::to_string(index_) + " " + std::string(kKindNames[kind]) +
                          ": " + text);
    }
    // An error when the status holds one; true when it held none.
    bool Check(Kind kind, const CMOStatus& status) {
        if (status.IsOk()) {
            return true;
        }
        Error(kind, ErrorText(status));
        return false;
    }

    void ReadList() {
        auto message = std::make_unique<CMOMessage>(
            *agent_->GetReference(), *agent_->GetReference(), MOMessageKind::AgentGetControllers);
        message->OutStream().WriteU32(0);  // every controller
        CMOStatus status;
        Timed(kList, [&] { agent_->GetSocket()->SendReceive(message, status); });
        if (Check(kList, status) && message->InStream().ReadU32() != 1) {
            Error(kList, "the list does not hold the one controller");
        }
    }

    void ReadOwner() {
        CMOStatus status;
        std::string system;
        std::string user;
        std::uint32_t locked = 0;
        Timed(kOwner, [&] { locked = controller_->GetLockOwner(system, user, status); });
        if (Check(kOwner, status) && locked == 1 && (system.empty() || user.empty())) {
            Error(kOwner, "a lock without its holder");
        }
    }

    void ReadWarnings() {
        CMOStatus status;
        Timed(kWarnings, [&] { controller_->GetWarningList(status); });
        Check(kWarnings, status);
    }

    // One of the board's mirrors, none of which is building: the board says so.
    void ReadProgress() {
        CMOLogDrive* disk = mirrors_[random_() % mirrors_.size()].Get();
        CMOStatus status;
        Timed(kProgress, [&] { disk->GetInitializePercent(status); });
        if (status.IsOk() || !StartsWith(ErrorText(status), "An initialize is not active")) {
            CMOStatus read;
            Error(kProgress, "virtual disk " + std::to_string(disk->GetNumber(read)) +
                                 ": expected no initialize, got " + ErrorText(status));
        }
    }

    void ToggleLocate() {
        CMOStatus status;
        std::uint32_t done = 0;
        Timed(kLocate, [&] { done = disk_->Locate(locateOn_ ? 0 : 1, status); });
        if (Check(kLocate, status) && done != 1) {
            Error(kLocate, "the locate was not done");
        }
        if (done == 1) {
            locateOn_ = !locateOn_;
        }
    }

    // The next step of the reserved disk's cycle: hot spare, available, a virtual disk over it,
    // deleted again.
    void ChangeDisk() {
        if (!ready_) {
            ReadOwner();  // the disk's state is not known after an error: reads only
            return;
        }
        const bool takesUnit = step_ == 0 || step_ == 2;
        if (!free_ || (takesUnit && !units_.TryTake())) {
            ++changesLeftOut_;
            ReadOwner();  // an array's member, or the controller is full: a read instead
            return;
        }
        if (!Lock()) {
            ready_ = false;
            return;
        }
        CMOStatus status;
        bool done = false;
        Kind kind = kSpare;
        switch (step_) {
            case 0:
                kind = kSpare;
                Timed(kind, [&] { done = disk_->SetState(kDeviceSpare, status) == kDeviceSpare; });
                break;
            case 1:
                kind = kAvailable;
                Timed(kind, [&] {
                    done = disk_->SetState(kDeviceAvailable, status) == kDeviceAvailable;
                });
                break;
            case 2:
                kind = kCreate;
                Timed(kind, [&] {
                    const PhyDeviceList devices{disk_.Get()};
                    controller_->CreateVirtualDisk(devices, kRaidSingle, kWriteBack, 0, status, 0,
                                                   0, 0, kReadCacheEnabled);
                    done = status.IsOk();
                });
                break;
            default:
                kind = kDelete;
                Timed(kind, [&] {
                    controller_->DeleteVirtualDisk(created_.Get(), status);
                    done = status.IsOk();
                });
                break;
        }
        if (Check(kind, status) && !done) {
            Error(kind, "the change did not reach the state asked for");
        }
        Unlock();
        const auto replied = Clock::now();
        if (!done) {
            ready_ = false;
            return;
        }
        // A minute at most (the harness's deadline) until the client's own model shows it.
        if (!ServedSystem::WaitFor([&] { return Shown(kind); }, 1ms) && !Shown(kind)) {
            CMOStatus status;
            const ControllerAccess access(controller_);
            Error(kUpdate, std::string(kKindNames[kind]) +
                               " was not shown within the deadline: the disk shows state " +
                               std::to_string(disk_->GetState(status)) + " and " +
                               std::to_string(disk_->GetVirtualDisks(status).size()) +
                               " virtual disks (" + ErrorText(status) + ")");
            ready_ = false;
            return;
        }
        latencies_[kUpdate].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - replied).count());
        if (!takesUnit) {
            units_.Give();
        }
        step_ = (step_ + 1) % 4;
    }

    // Whether the client's model shows the change of `kind` on the reserved disk.
    bool Shown(Kind kind) {
        CMOStatus status;
        const ControllerAccess access(controller_);
        const std::uint32_t state = disk_->GetState(status);
        const LogDriveList disks = disk_->GetVirtualDisks(status);
        switch (kind) {
            case kSpare:
                return state == kDeviceSpare;
            case kCreate:
                if (state != kDeviceGood || disks.size() != 1) {
                    return false;
                }
                created_ = CMORef<CMOLogDrive>::Share(disks.front());
                return true;
            default:  // available again, or the virtual disk gone
                return state == kDeviceAvailable && disks.empty();
        }
    }

    std::uint32_t DiskState() {
        CMOStatus status;
        const ControllerAccess access(controller_);
        return disk_->GetState(status);
    }

    // Takes the configuration lock, waiting while another client holds it.
    bool Lock() {
        // Each try is a command of its own, which every other command waits behind: try seldom.
        auto pause = 4ms;
        for (;;) {
            CMOStatus status;
            std::uint32_t held = 0;
            Timed(kLock, [&] { held = controller_->LockConfiguration(status); });
            if (held == 1 && status.IsOk()) {
                return true;
            }
            if (!StartsWith(ErrorText(status), "Controller configuration is already locked by")) {
                Error(kLock, ErrorText(status));
                return false;
            }
            ++lockRetries_;
            std::this_thread::sleep_for(pause + std::chrono::milliseconds(random_() % 8));
            pause = std::min(pause * 2, std::chrono::milliseconds(256));
        }
    }

    void Unlock() {
        CMOStatus status;
        Timed(kUnlock, [&] { controller_->UnlockConfiguration(status); });
        Check(kUnlock, status);
    }

    const int index_;
    const bool free_;  // the disk is free: the client changes it
    UnitPool& units_;
    const std::string identity_;
    std::minstd_rand random_;
    CMOSocketObjectManager manager_;
    std::unique_ptr<CMOAgentConnector> connector_;
    std::unique_ptr<CMOSocketAgentProxy> agent_;
    CMOController* controller_ = nullptr;  // owned by the agent proxy
    CMORef<CMOPhyDevice> disk_;
    std::vector<CMORef<CMOLogDrive>> mirrors_;
    CMORef<CMOLogDrive> created_;
    bool ready_ = false;
    bool locateOn_ = false;
    int step_ = 0;
    std::vector<double> latencies_[kKindCount];
    std::uint64_t commands_ = 0;
    std::uint64_t lockRetries_ = 0;
    std::uint64_t changesLeftOut_ = 0;
    std::vector<std::string> errors_;
};

double Percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) {
        return 0;
    }
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size()));
    return sorted[std::min(at, sorted.size() - 1)];
}

int gClients = 64;
int gCommands = 1000;

void BM_MixedLoad(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const int commands = static_cast<int>(state.range(1));
    for (auto _ : state) {
        ServedSystem system(LoadBoard());
        const std::vector<ReservedDisk> disks = ReservedDisks();
        if (!system.ok) {
            state.SkipWithError("the board or the agent did not start");
            return;
        }
        StatusSampler sampler(system.agent.Pid());
        long idleThreads = 0;
        long idleRssKb = 0;
        sampler.Read(idleThreads, idleRssKb);

        std::vector<std::unique_ptr<LoadClient>> all(static_cast<std::size_t>(clients));
        Totals totals;
        {
            // Signed on side by side, then started together.
            UnitPool units;
            std::barrier start(clients + 1);
            std::atomic<Clock::time_point::rep> lastEnd{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < clients; ++i) {
                threads.emplace_back([&, i] {
                    auto& client = all[static_cast<std::size_t>(i)];
                    client = std::make_unique<LoadClient>(i, disks[static_cast<std::size_t>(i)],
                                                          system.port, units);
                    start.arrive_and_wait();
                    start.arrive_and_wait();
                    if (client->Ready()) {
                        client->Run(commands);
                    }
                    const auto end = Clock::now().time_since_epoch().count();
                    auto seen = lastEnd.load();
                    while (seen < end && !lastEnd.compare_exchange_weak(seen, end)) {
                    }
                });
            }
            start.arrive_and_wait();
            units.Fill(all.front()->FreeUnits());
            std::printf("%d free logical units for the clients' disks\n", all.front()->FreeUnits());
            start.arrive_and_wait();
            const auto began = Clock::now();
            for (std::thread& thread : threads) {
                thread.join();
            }
            const std::chrono::duration<double> took =
                Clock::time_point(Clock::duration(lastEnd.load())) - began;
            state.SetIterationTime(took.count());
            for (auto& client : all) {
                client->AddTo(totals);
            }
            state.counters["seconds"] = took.count();
            state.counters["commands_per_s"] = static_cast<double>(totals.commands) / took.count();
        }
        all.clear();
        sampler.Stop();
        // Every client has signed off: what the agent gives back of its threads and memory.
        long leftThreads = 0;
        long leftRssKb = 0;
        ServedSystem::WaitFor(
            [&] {
                sampler.Read(leftThreads, leftRssKb);
                return leftThreads <= idleThreads;
            },
            std::chrono::milliseconds(100));

        std::printf(
            "\n%d clients x %d commands: %llu commands, %zu errors, %llu lock retries, "
            "%llu changes left out (no free disk or logical unit)\n",
            clients, commands, static_cast<unsigned long long>(totals.commands),
            totals.errors.size(), static_cast<unsigned long long>(totals.lockRetries),
            static_cast<unsigned long long>(totals.changesLeftOut));
        std::printf("%-10s %8s %9s %9s %9s\n", "kind", "count", "p50 ms", "p99 ms", "max ms");
        std::vector<double> everyCommand;
        for (int kind = 0; kind < kKindCount; ++kind) {
            std::vector<double>& times = totals.latencies[static_cast<std::size_t>(kind)];
            std::sort(times.begin(), times.end());
            if (kind < kCommandKinds) {
                everyCommand.insert(everyCommand.end(), times.begin(), times.end());
            }
            std::printf("%-10s %8zu %9.2f %9.2f %9.2f\n", kKindNames[kind].data(), times.size(),
                        Percentile(times, 0.5), Percentile(times, 0.99),
                        times.empty() ? 0.0 : times.back());
        }
        std::sort(everyCommand.begin(), everyCommand.end());
        std::printf(
            "agent: %ld threads and %.1f MiB resident idle, %ld threads and %.1f MiB at "
            "the peak, %ld threads and %.1f MiB once every client has signed off\n",
            idleThreads, static_cast<double>(idleRssKb) / 1024.0, sampler.PeakThreads(),
            static_cast<double>(sampler.PeakRssKb()) / 1024.0, leftThreads,
            static_cast<double>(leftRssKb) / 1024.0);
        constexpr std::size_t kShownErrors = 50;
        for (std::size_t i = 0; i < totals.errors.size() && i < kShownErrors; ++i) {
            std::printf("error: %s\n", totals.errors[i].c_str());
        }
        if (totals.errors.size() > kShownErrors) {
            std::printf("... and %zu more errors\n", totals.errors.size() - kShownErrors);
        }
        std::fflush(stdout);

        state.counters["errors"] = static_cast<double>(totals.errors.size());
        state.counters["lock_retries"] = static_cast<double>(totals.lockRetries);
        state.counters["p50_ms"] = Percentile(everyCommand, 0.5);
        state.counters["p99_ms"] = Percentile(everyCommand, 0.99);
        state.counters["peak_threads"] = static_cast<double>(sampler.PeakThreads());
        state.counters["peak_rss_mb"] = static_cast<double>(sampler.PeakRssKb()) / 1024.0;
        if (!totals.errors.empty()) {
            state.SkipWithError("the load found errors");
        }
    }
}

// Takes --clients=N and --commands=N out of the arguments.
void TakeOwnArguments(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (StartsWith(std::string(argument), "--clients=")) {
            gClients = std::max(1, std::atoi(argv[i] + std::strlen("--clients=")));
        } else if (StartsWith(std::string(argument), "--commands=")) {
            gCommands = std::max(1, std::atoi(argv[i] + std::strlen("--commands=")));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
    TakeOwnArguments(argc, argv);
    if (gClients > kDisks) {
        std::fprintf(stderr, "at most %d clients: one disk each\n", kDisks);
        return 2;
    }
    benchmark::RegisterBenchmark("BM_MixedLoad", BM_MixedLoad)
        ->Args({gClients, gCommands})
        ->ArgNames({"clients", "commands"})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
