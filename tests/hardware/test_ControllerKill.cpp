// A board daemon killed in the middle of a configuration change made through the controller:
// its state file still loads, and every array it holds is whole.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/board/BoardControl.h"
#include "platform/passthrough/SocketPassThrough.h"
#include "tests/hardware/ControllerBoard.h"
#include "tests/platform/board/BoardDaemon.h"
#include "tests/platform/board/TempDirectory.h"

namespace {

using hw::DeviceAddressList;

// One change to interrupt. The name becomes part of the test name, so it must be unique and made
// of letters, digits or underscores.
struct Change {
    const char* name;
    std::function<void(CControllerHardware&, CMOStatus&)> run;
};

// The order matters: raid01 takes the first four entries and raid05 all six.
const DeviceAddressList kSix{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {1, 0, 0}, {1, 1, 0}};

// A test's parameter is an index into this table, so a new entry becomes a test by itself. Its
// arrays must also fit the sizes in ExpectedMembers.
const Change kChanges[] = {
    {"raid0",
     [](CControllerHardware& hw, CMOStatus& s) {
         hw.CreateVirtualDisk(0, 65536, 5, 0, 1, 0, {{0, 0, 0}, {0, 1, 0}}, s);
     }},
    {"raid1",
     [](CControllerHardware& hw, CMOStatus& s) {
         hw.CreateVirtualDisk(1, 0, 5, 1, 1, 0, {{0, 0, 0}, {0, 1, 0}}, s);
     }},
    {"raid5",
     [](CControllerHardware& hw, CMOStatus& s) {
         hw.CreateVirtualDisk(5, 65536, 5, 1, 1, 0, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, s);
     }},
    {"raid01",
     [](CControllerHardware& hw, CMOStatus& s) {
         hw.CreateArrayVirtualDisk(1, 0, 5, 0, 1, 0, 2, {kSix.begin(), kSix.begin() + 4}, s);
     }},
    {"raid05", [](CControllerHardware& hw,
                  CMOStatus& s) { hw.CreateArrayVirtualDisk(5, 65536, 5, 0, 1, 0, 2, kSix, s); }},
    {"jbod",
     [](CControllerHardware& hw, CMOStatus& s) {
         hw.MakeJbod({0, 0, 0}, 1, s);
     }},
    {"clear",
     [](CControllerHardware& hw, CMOStatus& s) {
         // A mirror and a JBOD disk are set up first so that the clearing has something to remove.
         // The kill can fall into any of the three steps.
         hw.CreateVirtualDisk(1, 0, 5, 0, 1, 0, {{0, 0, 0}, {0, 1, 0}}, s);
         hw.MakeJbod({0, 2, 0}, 0, s);
         hw.ClearConfiguration(s);
     }},
};

// How many components an array of these changes has, by its RAID type.
size_t ExpectedMembers(uint8_t type) {
    // raid05 spreads six disks over two sets, so its RAID 5 arrays have 3 members, just like the
    // plain raid5 change.
    switch (type) {
        case 5:
            return 3;
        case 0xFF:
            return 1;
        default:
            return 2;
    }
}

size_t RequestLines(const CBoardDaemon& daemon) {
    std::istringstream in(daemon.Command("requests"));
    size_t lines = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++lines;
    }
    // An empty answer has no lines, and subtracting from 0 would wrap around to a huge count.
    return lines > 0 ? lines - 1 : 0;  // less the "ok" line
}

class KillTest : public ::testing::TestWithParam<size_t> {};

TEST_P(KillTest, TheStateFileHoldsWholeArraysWhereverTheBoardDied) {
    const Change& change = kChanges[GetParam()];
    for (size_t requests : {4, 12, 30, 80, 200}) {
        // Each pass has its own directory, daemon and state file, so nothing left by one kill
        // reaches the next.
        CTempDirectory directory;
        const std::string config = directory.Path() + "/board.conf";
        const std::string state = directory.Path() + "/board.state";
        // The temporary stream is closed at the end of this statement, so the configuration is on
        // file before the daemon starts.
        std::ofstream(config) << PagesBoardConfig();
        CBoardDaemon daemon;
        std::string error;
        ASSERT_TRUE(
            daemon.Start(directory.Path(), 0, {"--config", config, "--state", state}, error))
            << error;
        auto backend = std::make_shared<CSocketPassThrough>(directory.Path());
        hw::HardwareEnvironment env;
        // The path is ignored and device 0 is opened. The lambda holds a share of the backend and
        // so keeps it alive as long as env.
        env.open = [backend](std::string_view) { return backend->Open(0); };
        CMOStatus up;
        std::string explanation;
        CControllerHardware hardware(PassThroughDevicePath(0), 0, explanation, up, nullptr, env);
        ASSERT_TRUE(up.IsOk()) << hw::ErrorText(up);
        ASSERT_EQ(daemon.Command("clear"), "ok\n");

        // The async policy forces a separate thread, since a deferred task would not run while the
        // loop below polls. The task uses hardware by reference. If an ASSERT leaves early,
        // running is destroyed before hardware, and its destructor waits for the task. The status
        // is not checked, because a change cut off halfway may well fail.
        std::future<void> running = std::async(std::launch::async, [&] {
            CMOStatus status;
            change.run(hardware, status);
        });
        // Kill the board once it has seen that many requests of the change, or when it is done.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The count is sampled between short waits, so the kill may land some requests past the
        // threshold.
        while (running.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
               RequestLines(daemon) < requests && std::chrono::steady_clock::now() < deadline) {
        }
        // SIGKILL cannot be caught, so the daemon gets no chance to finish a write or tidy up.
        daemon.Stop(SIGKILL);
        ASSERT_EQ(running.wait_for(std::chrono::seconds(120)), std::future_status::ready);

        std::unique_ptr<CBoard> restarted = CBoard::Open(config, state, false, error);
        ASSERT_NE(restarted, nullptr) << change.name << " after " << requests << ": " << error;
        const BoardModel model = restarted->Model();
        // No arrays at all is an acceptable outcome. An array that is present with the wrong
        // number of members is not.
        for (const BoardArray& a : model.pages.arrays) {
            EXPECT_EQ(a.members.size(), ExpectedMembers(a.type))
                << change.name << " after " << requests << ": array " << a.tid;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryChange, KillTest,
                         ::testing::Range<size_t>(0, sizeof kChanges / sizeof kChanges[0]),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(kChanges[info.param].name);
                         });

}  // namespace
