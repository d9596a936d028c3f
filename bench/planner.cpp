// The automatic path's layouts for a level on a large controller: four channels of fifteen
// available devices in three sizes, read through the client layer's access bracket. This is
// what the Add Virtual Disk wizard asks each time its first page shows the options of a level.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/MOStatus.h"
#include "model/AccessBracket.h"
#include "model/Controller.h"
#include "model/PhyDevice.h"
#include "tests/support/InertController.h"

namespace {

// Times the layout query of a controller that exists only in memory. The controller's constructor
// fills in the limits, the RAID capabilities and 60 available disks, and the benchmark then asks
// that one controller for the layouts of a single level, over and over. Construction stays outside
// the timed loop.
constexpr uint8_t kChannels = 4;
constexpr uint8_t kTargets = 15;
// Configurable capacities in blocks (whole allocation units): about 4, 9 and 18 GB.
constexpr uint32_t kCapacities[] = {8386560, 17772544, 35553280};

// A disk with fixed fields and no hardware behind it: SetState hands back the requested state
// without storing it, and the other operations just return 0.
class BenchDevice : public CMOPhyDevice {
  public:
    BenchDevice(CMOController* controller, uint8_t channel, uint8_t target, uint32_t capacity)
        : CMOPhyDevice(nullptr, controller) {
        fields_.channel = channel;
        fields_.targetId = target;
        fields_.state = kDeviceAvailable;
        fields_.deviceType = kDeviceTypeDisk;
        fields_.capacity = capacity;
        fields_.configurableCapacity = capacity;
    }
    uint32_t SetState(uint32_t state, CMOStatus&) override { return state; }
    uint32_t Rebuild(CMOStatus&) override { return 0; }
    uint32_t TerminateRebuild(CMOStatus&) override { return 0; }
    uint32_t Locate(uint32_t, CMOStatus&) override { return 0; }
};

class BenchController : public InertController {
  public:
    BenchController() : InertController("ctl0", nullptr) {
        channelCount_ = kChannels;
        fields_.maxPhysicalDevices = kChannels * kTargets;
        fields_.maxStripeWidthRaid0 = 16;
        fields_.maxStripeWidthRaid1 = 2;
        fields_.maxStripeWidthRaid5 = 16;
        fields_.maxRaid0PlusStripes = 7;
        fields_.maxVirtualDisks = 8;
        fields_.maxVirtualDiskSize = 0xFFFFFFFFu;
        fields_.allocationUnit = kAllocationUnitBlocks;
        fields_.partitioningSupported = 0;
        // The limits above recur in these rows: the third number of RAID 0, 1 and 5 is that
        // level's maximum stripe width (16, 2, 16), and the 7 of RAID 01 and 05 is
        // maxRaid0PlusStripes. Keep them in step.
        fields_.raidCapabilities = {
            {kRaid0, 2, 16, 0, 0, 8, 64, 64},  {kRaid1, 2, 2, 1, 0, 0, 0, 0},
            {kRaid5, 3, 16, 1, 0, 8, 64, 64},  {kRaid01, 2, 2, 1, 7, 0, 0, 0},
            {kRaid05, 3, 16, 1, 7, 8, 64, 64},
        };
        for (uint8_t channel = 0; channel < kChannels; ++channel) {
            for (uint8_t target = 0; target < kTargets; ++target) {
                // The sizes rotate along a channel and shift by one on the next: channel 0 starts
                // with 8386560 blocks, channel 1 with 17772544. Fifteen targets give five disks of
                // each size per channel, 20 of each in all.
                const uint32_t capacity = kCapacities[(channel + target) % 3];
                // devices_ owns the disk and physicalDevices_ gets a plain pointer to it, which
                // stays valid when devices_ grows because the disk itself is on the heap.
                devices_.push_back(std::make_unique<BenchDevice>(this, channel, target, capacity));
                physicalDevices_.push_back(devices_.back().get());
            }
        }
    }

    void BeginAccess() override { bracket_.Begin(); }
    void EndAccess() override { bracket_.End(); }

  private:
    AccessBracket bracket_{*this};
    std::vector<std::unique_ptr<BenchDevice>> devices_;
};

void ListConfigurationsForLevel(benchmark::State& state) {
    BenchController controller;
    const auto level = static_cast<uint32_t>(state.range(0));
    size_t options = 0;
    for (auto _ : state) {
        // A fresh status for each query keeps an earlier result from carrying over; building it is
        // part of the measured time.
        CMOStatus status;
        const std::vector<AutoConfigOption> list =
            controller.ListConfigurationsForLevel(level, status);
        // The list dies with the iteration, so its length is kept for the counter, which reports
        // the last query's count.
        options = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["options"] = static_cast<double>(options);
}
// Each Arg is a separate run, and its level reaches the function as state.range(0).
BENCHMARK(ListConfigurationsForLevel)
    ->Arg(kRaid0)
    ->Arg(kRaid1)
    ->Arg(kRaid5)
    ->Arg(kRaid01)
    ->Arg(kRaid05)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
