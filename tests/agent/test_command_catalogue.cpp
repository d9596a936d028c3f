// The command catalogue from both ends: every row a client proxy sends is served by the agent
// program with the field shapes the proxy wrote, and the catalogue's rows are what each side
// lists and serves. A proxy that wrote another shape than the agent reads would leave the agent
// a token that does not parse (a malformed request) or a refused one; a row without a handler
// would be answered as unsupported.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"
#include "model/CommandCatalogue.h"
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"
#include "model/StorageTypes.h"
#include "tests/agent/EndToEndClient.h"
#include "tests/agent/SystemFixture.h"

namespace {

// Served: the agent read the fields and the token and ran the operation, which may have failed
// on its own grounds (a managed-object error other than the unsupported ones).
::testing::AssertionResult Served(const CMOStatus& status) {
    if (status.IsOk()) {
        return ::testing::AssertionSuccess();
    }
    const ErrorFields fields = FieldsOf(status);
    if (status.GetCategory() == MOCategory::kManagedObject &&
        fields.text != "Unsupported command specified" &&
        fields.text != "Unknown operation for physical device specified") {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << fields;
}

// One proxy call per row, on the objects the walk has in hand.
struct Objects {
    CMOController* controller = nullptr;
    CMOPhyDevice* device = nullptr;  // a member of the disk
    CMOLogDrive* disk = nullptr;
};
using Call = std::function<void(Objects&, CMOStatus&)>;
struct RowCall {
    const CommandRow& row;
    Call call;
};

// In the order the walk runs them: the lock first, the disk made before its commands, and the
// configuration deleted and cleared last.
std::vector<RowCall> ProxyCalls() {
    using namespace command;
    return {
        {kLockConfiguration, [](Objects& o, CMOStatus& s) { o.controller->LockConfiguration(s); }},
        {kGetLockOwner,
         [](Objects& o, CMOStatus& s) {
             std::string system;
             std::string user;
             EXPECT_EQ(o.controller->GetLockOwner(system, user, s), 1u);
         }},
        {kCreateConfiguration,
         [](Objects& o, CMOStatus& s) {
             PhyDeviceList devices;
             for (std::uint8_t target = 0; target < 3; ++target) {
                 devices.push_back(o.controller->FindPhysicalDevice(0, target, 0, s));
             }
             const std::uint32_t stripe = o.controller->GetDefaultStripeSize(kRaid5, s);
             o.controller->CreateVirtualDisk(devices, kRaid5, kWriteBack, stripe, s, 0, 0, 0,
                                             kReadCacheEnabled);
         }},
        {kGetNextVirtualDiskName,
         [](Objects& o, CMOStatus& s) { o.controller->GetNextVirtualDiskName(s); }},
        {kRefresh, [](Objects& o, CMOStatus& s) { o.controller->Refresh(1, s); }},
        {kSetAlarmEnabled,
         [](Objects& o, CMOStatus& s) { o.controller->SetAlarmEnabled(true, s); }},
        {kSilenceAlarm, [](Objects& o, CMOStatus& s) { o.controller->SilenceAlarm(s); }},
        {kStartBatteryCalibration,
         [](Objects& o, CMOStatus& s) { o.controller->StartBatteryCalibration(s); }},
        {kGetWarningList, [](Objects& o, CMOStatus& s) { o.controller->GetWarningList(s); }},
        {kLocateDevice, [](Objects& o, CMOStatus& s) { o.device->Locate(0, s); }},
        {kSetDeviceState,
         [](Objects& o, CMOStatus& s) { o.device->SetState(o.device->GetState(s), s); }},
        {kRebuild, [](Objects& o, CMOStatus& s) { o.device->Rebuild(s); }},
        {kTerminateRebuild, [](Objects& o, CMOStatus& s) { o.device->TerminateRebuild(s); }},
        {kReconstructPercent, [](Objects& o, CMOStatus& s) { o.disk->GetReconstructPercent(s); }},
        {kParityCheckPercent, [](Objects& o, CMOStatus& s) { o.disk->GetParityCheckPercent(s); }},
        {kInitializePercent, [](Objects& o, CMOStatus& s) { o.disk->GetInitializePercent(s); }},
        {kSetWriteCachePolicy,
         [](Objects& o, CMOStatus& s) { o.disk->SetWriteCachePolicy(kWriteThrough, s); }},
        {kSetRebuildRate, [](Objects& o, CMOStatus& s) { o.disk->SetRebuildRate(4, s); }},
        {kLocateVirtualDisk, [](Objects& o, CMOStatus& s) { o.disk->Locate(0, s); }},
        {kStartParityCheck, [](Objects& o, CMOStatus& s) { o.disk->StartParityCheck(s, 0); }},
        {kStopParityCheck, [](Objects& o, CMOStatus& s) { o.disk->StopParityCheck(s); }},
        {kParityCheckErrors, [](Objects& o, CMOStatus& s) { o.disk->GetParityCheckErrors(s); }},
        {kDeleteVirtualDisks,
         [](Objects& o, CMOStatus& s) { o.controller->DeleteVirtualDisk(o.disk, s); }},
        {kClearConfiguration,
         [](Objects& o, CMOStatus& s) { o.controller->ClearConfiguration(s); }},
        {kUnlockConfiguration,
         [](Objects& o, CMOStatus& s) { o.controller->UnlockConfiguration(s); }},
    };
}

std::set<std::uint32_t> ServedIds() {
    std::set<std::uint32_t> ids;
    for (CommandFamily family :
         {CommandFamily(kControllerCommands), CommandFamily(kPhyDeviceCommands),
          CommandFamily(kLogDriveCommands)}) {
        for (const CommandRow& row : family) {
            if (row.served) {
                ids.insert(row.id);
            }
        }
    }
    return ids;
}

using CommandCatalogue = SystemFixture;

TEST_F(CommandCatalogue, EveryRowAProxySendsIsServedWithItsFieldShapes) {
    const std::vector<RowCall> calls = ProxyCalls();
    std::set<std::uint32_t> called;
    for (const RowCall& call : calls) {
        called.insert(call.row.id);
    }
    // Every served row has its proxy call here, and nothing else does.
    EXPECT_EQ(called, ServedIds());

    Client& client = Connect("alice@pc1");
    Objects objects;
    objects.controller = &client.Controller();
    for (const RowCall& call : calls) {
        SCOPED_TRACE(std::string(call.row.name));
        if (call.row.id == command::kLocateDevice.id) {
            // The disk the create made: its first member is the device the device rows use.
            ASSERT_TRUE(WaitUntil([&] { return client.DiskStates().size() == 1; }));
            CMOStatus status;
            const ControllerAccess access(objects.controller);
            objects.disk = objects.controller->GetVirtualDisks(status).at(0);
            objects.device = objects.disk->GetMemberDevices(status).at(0);
            ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
        }
        CMOStatus status;
        call.call(objects, status);
        EXPECT_TRUE(Served(status));
    }
}

TEST(CommandRows, EachIdHasOneRowAndTheAgentListsTheRowsPrivileges) {
    std::set<std::uint32_t> ids;
    for (CommandFamily family :
         {CommandFamily(kControllerCommands), CommandFamily(kPhyDeviceCommands),
          CommandFamily(kLogDriveCommands)}) {
        std::uint32_t previous = 0;
        for (const CommandRow& row : family) {
            EXPECT_TRUE(ids.insert(row.id).second) << row.id;
            EXPECT_GT(row.id, previous) << "in id order";
            previous = row.id;
            EXPECT_EQ(FindCommand(family, row.id), &row);
        }
    }
    // The lists the agent's objects start with, as its controller, device and disk records
    // carry them.
    const auto ids_of = [](const MethodPrivilegeList& list) {
        std::vector<std::uint32_t> out;
        for (const MethodPrivilege& entry : list) {
            EXPECT_EQ(entry.privilege, kPrivilegeConfiguration);
            EXPECT_EQ(entry.passwordRequired, 1);
            out.push_back(entry.methodId);
        }
        return out;
    };
    EXPECT_EQ(ids_of(DefaultPrivileges(kControllerCommands)),
              (std::vector<std::uint32_t>{205, 206, 212, 213, 214, 215, 222, 223, 224, 225}));
    EXPECT_EQ(ids_of(DefaultPrivileges(kPhyDeviceCommands)),
              (std::vector<std::uint32_t>{300, 301, 302}));
    EXPECT_EQ(ids_of(DefaultPrivileges(kLogDriveCommands)),
              (std::vector<std::uint32_t>{408, 410, 412, 415}));
}

}  // namespace
