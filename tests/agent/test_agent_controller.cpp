#include <gtest/gtest.h>

#include "agent/AgentPhyDevice.h"
#include "hardware/ControllerHardware.h"
#include "model/DriveGroup.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"
#include "tests/agent/AgentControllerFixture.h"

namespace agent_controller_test {
namespace {

TEST_F(AgentControllerTest, InitialisesEveryFieldFromTheDefaultBoard) {
    CTestController* c = BringGood();
    ASSERT_NE(c, nullptr);
    CMOStatus s;
    EXPECT_EQ(c->GetName(s), "\\\\.\\scsi0:");
    EXPECT_EQ(c->GetTypeId(), 2u);
    EXPECT_EQ(c->IsInitialized(s), 1u);
    EXPECT_TRUE(c->IsConfigurationChangeAllowed());
    EXPECT_EQ(c->GetWritePolicies(s), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(c->GetReadPolicies(s), (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(c->GetMaxVirtualDisks(s), 32u);
    EXPECT_EQ(c->GetMaxPhysicalDevices(s), 60u);
    EXPECT_EQ(c->GetChannelCount(s), 4u);
    EXPECT_EQ(c->GetMaxVirtualDiskSize(s), 0xFFFFFFFFu);
    EXPECT_EQ(c->GetMaxRaid0PlusStripes(s), 31u);
    EXPECT_EQ(c->GetFeatureFlag1(s), 1u);
    EXPECT_EQ(c->GetFeatureFlag2(s), 1u);
    EXPECT_EQ(c->GetFeatureFlag3(s) + c->GetFeatureFlag4(s) + c->GetFeatureFlag5(s), 0u);
    // The record carries bytes; the board reports megabytes.
    EXPECT_EQ(c->GetCacheSize(s), c->GetHardware()->GetInfoParameter4() << 20);
    EXPECT_TRUE(s.IsOk()) << Text(s);

    const std::vector<RaidCapability> expected = {
        {0, 2, 16, 0, 0, 8, 128, 64},      {1, 2, 2, 1, 0, 0, 0, 0},
        {5, 3, 16, 1, 0, 8, 128, 64},      {0x101, 2, 2, 1, 31, 0, 0, 0},
        {0x105, 3, 16, 1, 31, 8, 128, 64}, {0xF000, 1, 1, 0, 0, 0, 0, 0}};
    EXPECT_EQ(c->GetRaidCapabilities(s), expected);

    std::vector<uint32_t> methods;
    for (const MethodPrivilege& entry : c->Privileges()) {
        EXPECT_EQ(entry.privilege, 2u);
        EXPECT_EQ(entry.passwordRequired, 1u);
        methods.push_back(entry.methodId);
    }
    EXPECT_EQ(methods, (std::vector<uint32_t>{205, 206, 212, 213, 214, 215, 222, 223, 224, 225}));

    // Six disks and the tape of the default board, one board, nothing configured.
    EXPECT_EQ(c->Devices().size(), 7u);
    EXPECT_EQ(c->Boards().size(), 1u);
    EXPECT_TRUE(c->Disks().empty());
    EXPECT_TRUE(c->Groups().empty());
    CMOPhyDevice* tape = c->FindPhysicalDevice(3, 5, 0, s);
    ASSERT_NE(tape, nullptr);
}

}  // namespace
}  // namespace agent_controller_test
