// tarvo-served: prints the controllers an agent serves, read through the client library as the
// applet reads them: every controller with its physical devices, drive groups and virtual disks
// and their states. With --follow it stays signed on and prints the controllers again whenever
// the agent's pushed updates change what it shows, until it is interrupted.
#include <csignal>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/MOClientTimeouts.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOSocket.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/DriveGroup.h"
#include "model/LogDrive.h"
#include "model/MOAgentConnector.h"
#include "model/MOSocketAgentProxy.h"
#include "model/PhyDevice.h"
#include "model/StorageTypes.h"

namespace {

// This is the type the language lets a signal handler write; the loops in main and the connector's
// stop callback poll it.
volatile std::sig_atomic_t gStop = 0;

// Only stores the flag, because printing, locking or allocating is not allowed in a signal
// handler. The cleanup happens in main, once its loop sees the flag.
void OnSignal(int) {
    gStop = 1;
}

// The table is indexed by PhysicalDeviceState, so its order must follow those values: 3 gives
// "available", 6 "rebuilding". A code beyond the table reads as "unknown" instead of running past
// its end.
const char* DeviceStateText(uint32_t state) {
    static const char* const kTexts[] = {"no device", "failed",     "removed",    "available",
                                         "good",      "spare",      "rebuilding", "migrating",
                                         "warning",   "formatting", "unknown"};
    return state < std::size(kTexts) ? kTexts[state] : "unknown";
}

// Indexed by VirtualDiskState in the same way, so 2 gives "optimal"; a state added to the
// enumeration needs its text at the same position.
const char* DiskStateText(uint32_t state) {
    static const char* const kTexts[] = {"failed",     "reduced",       "optimal",
                                         "rebuilding", "checking",      "initializing",
                                         "migrating",  "uninitialized", "unknown"};
    return state < std::size(kTexts) ? kTexts[state] : "unknown";
}

// The combined levels need cases of their own, since the default prints the plain number and would
// turn 0x101 into "RAID 257".
std::string RaidLevelText(uint32_t level) {
    switch (level) {
        case kRaidSingle:
            return "single device";
        case 0x101:
            return "RAID 0+1";
        case 0x105:
            return "RAID 0+5";
        default:
            return "RAID " + std::to_string(level);
    }
}

// Multiplies in 64 bits before dividing, so large devices don't overflow and only the final result
// is rounded down: 4194304 blocks of 512 bytes give 2048 MB.
std::string Megabytes(uint64_t blocks, uint64_t blockSize) {
    return std::to_string(blocks * blockSize / (1024 * 1024)) + " MB";
}

// The controllers as text; a read that fails shows its error in place of the value.
std::string Describe(CMOSocketAgentProxy& agent) {
    std::ostringstream out;
    const std::vector<CMOController*> controllers = agent.GetControllerList();
    out << "Agent " << agent.GetHostName() << ": " << controllers.size() << " controller(s)\n";
    for (CMOController* controller : controllers) {
        // One status serves all reads of a controller and is reported once, at the end of its
        // section. A fresh one for each controller keeps a failure from spreading to the next.
        CMOStatus status;
        out << "\nController " << controller->GetName(status) << "  ("
            << controller->GetModel(status) << ", firmware "
            << controller->GetFirmwareRevision(status) << ", "
            << controller->GetChannelCount(status) << " channels, cache "
            << (controller->GetCacheSize(status) >> 20) << " MB)\n";
        out << "  Physical devices:\n";
        for (CMOPhyDevice* device : controller->GetPhysicalDevices(status)) {
            out << "    " << device->GetName(status) << "  " << device->GetVendorId(status) << " "
                << device->GetProductId(status) << "  "
                << Megabytes(device->GetCapacityBlocks(status), device->GetBlockSize(status))
                << "  " << DeviceStateText(device->GetState(status));
            if (device->IsInDriveGroup(status)) {
                out << "  in " << device->GetDriveGroupName(status);
            }
            out << "\n";
        }
        out << "  Virtual disks:\n";
        const LogDriveList disks = controller->GetVirtualDisks(status);
        if (disks.empty()) {
            out << "    (none)\n";
        }
        for (CMOLogDrive* disk : disks) {
            out << "    " << disk->GetName(status) << "  "
                << RaidLevelText(disk->GetRaidLevel(status)) << "  "
                << disk->GetCapacity(status) / 1024 << " MB  "
                << DiskStateText(disk->GetState(status)) << "\n";
        }
        if (status.IsError()) {
            out << "  (read failed: " << status.GetError()->GetMessage() << ")\n";
        }
    }
    return out.str();
}

// Returns 2, so that a script can tell a wrong command line from the 1 that main returns when it
// can't start or reach the agent.
int Usage() {
    std::cerr << "usage: tarvo-served [--host NAME] [--port N] [--user ID] [--follow]\n"
                 "  --host NAME  the agent's host (default 127.0.0.1)\n"
                 "  --port N     the agent's port (default 4991)\n"
                 "  --user ID    the client identity to sign on with (default demo@<host>)\n"
                 "  --follow     stay signed on and print again on every change, until Ctrl-C\n"
                 "  --wait S     keep trying to reach the agent for S seconds (default 30)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    std::string user = "demo@tarvo-served";
    long port = 4991;
    long waitSeconds = 30;
    bool follow = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // An option that needs a value but stands last matches none of its branches and ends in
        // the usage text, so argv is never read past its end.
        const bool hasValue = i + 1 < argc;
        if (option == "--host" && hasValue) {
            host = argv[++i];
        } else if (option == "--port" && hasValue) {
            port = std::strtol(argv[++i], nullptr, 10);
        } else if (option == "--user" && hasValue) {
            user = argv[++i];
        } else if (option == "--wait" && hasValue) {
            waitSeconds = std::strtol(argv[++i], nullptr, 10);
        } else if (option == "--follow") {
            follow = true;
        } else {
            return Usage();
        }
    }
    // Text that is not a number is read as 0 by strtol, so a bad port is refused here, while a bad
    // wait becomes a single attempt. The range check also makes the later cast to 16 bits
    // lossless.
    if (port <= 0 || port > 65535 || waitSeconds < 0) {
        return Usage();
    }
    // Installed before any network work, so that an interrupt during the connection wait sets the
    // flag and lets the program leave by its own path.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    CMOSocketObjectManager& manager = CMOSocketObjectManager::Instance();
    CMOStatus status;
    // The agent's calls back are taken on the address that faces it, from it alone.
    manager.Initialize(0, status, CMOSocket::LocalAddressFacing(host));
    manager.ServeAgentsOnly();
    manager.StartAccepting(status);
    // One check covers the manager's setup and its start, as both report into the same status.
    if (status.IsError()) {
        std::cerr << "tarvo-served: " << status.GetError()->GetMessage() << "\n";
        return 1;
    }
    CMOAgentConnector connector(manager);
    // A stop signal ends a wait on a silent or stalled agent at once.
    CMOClientTimeouts timeouts;
    timeouts.stopRequested = [] { return gStop != 0; };
    connector.SetClientTimeouts(std::move(timeouts));
    std::unique_ptr<CMOSocketAgentProxy> agent;
    // The steady clock keeps the waiting time right even when the system time is changed
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        // A new status for each attempt keeps an old error from affecting the next try, and the
        // message printed at the end is that of the last one.
        CMOStatus attempt;
        agent = connector.ConnectAgent(host, user, static_cast<uint16_t>(port), attempt, true,
                                       nullptr, CMOSocketAgentProxy::kAppletSession);
        if (agent != nullptr) {
            break;
        }
        // Tested after the attempt, so even a wait of 0 tries once. A stop signal ends the retries
        // the same way and also returns 1.
        if (gStop != 0 || std::chrono::steady_clock::now() >= deadline) {
            std::cerr << "tarvo-served: cannot reach the agent at " << host << ":" << port << ": "
                      << (attempt.GetError() != nullptr ? attempt.GetError()->GetMessage() : "")
                      << "\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    // The first text is printed with or without --follow and is the baseline for the comparisons
    // below.
    std::string shown = Describe(*agent);
    std::cout << shown << std::flush;
    while (follow && gStop == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The whole text is built anew about five times a second and compared, so an update that
        // alters nothing shown prints nothing, and several changes within one pause appear as one.
        const std::string now = Describe(*agent);
        if (now != shown) {
            shown = now;
            std::cout << "\n--- updated by the agent ---\n" << shown << std::flush;
        }
    }
    // The proxy is released while the manager it was connected through is still running; only then
    // is the server stopped. The result of stopping doesn't alter the exit code.
    agent.reset();
    CMOStatus stop;
    manager.StopServer(stop);
    return 0;
}
