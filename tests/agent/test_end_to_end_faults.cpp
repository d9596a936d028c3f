// Faults on the demonstration board end to end: disks pulled and failed on the board's control
// socket, and a free disk made a hot spare, reach a client as pushed updates and the management
// stations as SNMP traps (decoded by snmptrapd) and TCP event messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/MORef.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"
#include "model/StorageTypes.h"
#include "tests/agent/AgentProcess.h"
#include "tests/agent/EndToEndClient.h"
#include "tests/agent/TcpEventListener.h"
#include "tests/agent/TrapReceiver.h"
#include "tests/platform/board/BoardDaemon.h"

namespace {

// The demonstration board's RAID 5 (over 0:0, 0:1, 0:2 and 1:0) and RAID 1 (over 0:3 and 1:1)
// in the agent's order, its hot spare 1:2 and its free disk 2:0.
constexpr std::size_t kRaid5Disk = 0;
constexpr std::size_t kMirrorDisk = 1;

class EndToEndFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(traps_.Started());
        ASSERT_TRUE(traps_.Ready());
        std::filesystem::permissions(agent_.BoardDirectory(), std::filesystem::perms::owner_all);
        std::string error;
        ASSERT_TRUE(board_.Start(agent_.BoardDirectory(), 0, {"--config", TARVO_DEMO_BOARD}, error))
            << error;
        // Both notifications for this host's stations.
        const std::string list = agent_.BoardDirectory() + "/clients";
        std::ofstream(list) << "127.0.0.1|3|2\n";
        ASSERT_TRUE(
            agent_.Start({"--client-list", list, "--snmp-port", std::to_string(traps_.Port()),
                          "--event-port", std::to_string(events_.Port())}))
            << agent_.Log();
        client_ = std::make_unique<Client>(agent_.Port(), "alice@pc1");
    }
    void TearDown() override {
        client_.reset();
        EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
    }

    // Each read in one access bracket: an update on the receiver's thread frees what it drops.
    std::uint32_t DiskState(std::size_t index) {
        CMOStatus status;
        // Looked up before the bracket: the lookup takes the agent proxy's lock, which comes first.
        CMOController& controller = client_->Controller();
        const ControllerAccess access(&controller);
        const LogDriveList disks = controller.GetVirtualDisks(status);
        return index < disks.size() ? disks[index]->GetState(status) : kDiskUnknown;
    }
    std::uint32_t DeviceState(std::uint8_t channel, std::uint8_t target) {
        // Looked up before the bracket: the lookup takes the agent proxy's lock, which comes first.
        CMOController& controller = client_->Controller();
        const ControllerAccess access(&controller);
        CMOStatus status;
        CMOPhyDevice* device = controller.FindPhysicalDevice(channel, target, 0, status);
        return device == nullptr ? kDeviceUnknown : device->GetState(status);
    }

    TrapReceiver traps_;
    TcpEventListener events_;
    AgentProcess agent_;
    CBoardDaemon board_;
    std::unique_ptr<Client> client_;
};

// Whether `trap`, as TrapReceiver prints it, is a virtual-disk trap of this controller with
// `severity` and `text`; the agent address and the system name are this host's, whatever they are.
bool IsDiskTrap(const std::string& trap, int severity, const std::string& text) {
    const std::string base = ".1.3.6.1.4.1.32473.132.4.1";
    const std::string head = "0|harbor|" + base + "|6|.2|";
    const std::string tail = base + ".2 = STRING: \"\\\\\\\\.\\\\scsi0:\"~" + base +
                             ".3 = INTEGER: " + std::to_string(severity) + "~" + base +
                             ".4 = STRING: \"" + text + "\"";
    return trap.rfind(head, 0) == 0 && trap.size() >= tail.size() &&
           trap.compare(trap.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(EndToEndFaults, APulledMemberAndAFailedOneReachTheClientAndTheStations) {
    ASSERT_NE(client_->Device(0, 3), nullptr);
    // The pulled mirror member leaves the controller; the board's spare stands in for it.
    ASSERT_EQ(board_.Command("pull 0:3:0"), "ok\n");
    EXPECT_TRUE(WaitUntil([&] { return client_->Device(0, 3) == nullptr; }))
        << "the pulled device is still shown";
    EXPECT_TRUE(WaitUntil([&] { return DeviceState(1, 2) == kDeviceReconstructing; }));
    EXPECT_TRUE(WaitUntil([&] { return DiskState(kMirrorDisk) == kDiskReconstructing; }));

    // Without a spare left, a failed member leaves the RAID 5 reduced, and the stations hear it.
    ASSERT_EQ(board_.Command("fail 0:1:0"), "ok\n");
    EXPECT_TRUE(WaitUntil([&] { return DeviceState(0, 1) == kDeviceFailed; }));
    EXPECT_TRUE(WaitUntil([&] { return DiskState(kRaid5Disk) == kDiskReduced; }));
    const std::string trap = traps_.NextTrap();
    EXPECT_TRUE(IsDiskTrap(trap, 2, "Virtual disk Unknown(0,0,0) has become REDUCED")) << trap;
    ASSERT_TRUE(events_.WaitForMessages(1));
    EXPECT_EQ(events_.Messages().at(0).substr(events_.Messages().at(0).find(' ') + 1),
              "\\\\.\\scsi0: 00000000002");

    // Put back, the disk is in the controller again.
    ASSERT_EQ(board_.Command("insert 0:3:0"), "ok\n");
    EXPECT_TRUE(WaitUntil([&] { return client_->Device(0, 3) != nullptr; }))
        << "the inserted device is not shown";
}

TEST_F(EndToEndFaults, AFreeDiskMadeASpareRebuildsTheReducedDiskToOptimal) {
    // The board's spare goes to the mirror; the RAID 5 then stays reduced.
    ASSERT_EQ(board_.Command("fail 0:3:0"), "ok\n");
    ASSERT_TRUE(WaitUntil([&] { return DiskState(kMirrorDisk) == kDiskReconstructing; }));
    ASSERT_EQ(board_.Command("fail 0:1:0"), "ok\n");
    ASSERT_TRUE(WaitUntil([&] { return DiskState(kRaid5Disk) == kDiskReduced; }));
    EXPECT_TRUE(IsDiskTrap(traps_.NextTrap(), 2, "Virtual disk Unknown(0,0,0) has become REDUCED"));
    // A rebuild of some seconds, so that its progress can be seen.
    ASSERT_EQ(board_.Command("set controller rate=30000000"), "ok\n");

    CMOStatus status;
    ASSERT_EQ(client_->Controller().LockConfiguration(status), 1u) << FieldsOf(status);
    CMOPhyDevice* spare = client_->Device(2, 0);
    ASSERT_NE(spare, nullptr);
    spare->SetState(kDeviceSpare, status);
    ASSERT_TRUE(status.IsOk()) << FieldsOf(status);

    // The spare takes the failed member's place at once, and the rebuild runs to its end.
    EXPECT_TRUE(WaitUntil([&] { return DiskState(kRaid5Disk) == kDiskReconstructing; }));
    CMORef<CMOLogDrive> raid5;
    {
        CMOController& controller = client_->Controller();
        const ControllerAccess access(&controller);
        raid5 = CMORef<CMOLogDrive>::Share(controller.GetVirtualDisks(status).at(kRaid5Disk));
    }
    std::set<std::uint8_t> seen;
    EXPECT_TRUE(WaitUntil([&] {
        CMOStatus read;
        if (raid5->GetState(read) != kDiskReconstructing) {
            return true;
        }
        const std::uint8_t percent = raid5->GetReconstructPercent(read);
        if (read.IsOk()) {
            seen.insert(percent);
        }
        return false;
    }));
    EXPECT_GE(seen.size(), 2u) << "the rebuild's progress did not advance";
    EXPECT_TRUE(WaitUntil([&] { return DiskState(kRaid5Disk) == kDiskGood; }));
    EXPECT_TRUE(WaitUntil([&] { return DeviceState(2, 0) == kDeviceGood; }));
    // Both rebuilds end; the RAID 5's, which was reported reduced, is news to the stations.
    const std::string trap = traps_.NextTrap();
    EXPECT_TRUE(
        IsDiskTrap(trap, 1, "Virtual disk Unknown(0,0,0) has returned to a GOOD or OPTIMAL state"))
        << trap;
}

}  // namespace
