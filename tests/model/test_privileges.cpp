/*
 * Covers the decision whether a client may run a method, from the bare rule up to the named checks
 * on controller, device and disk. A check looks the method up in the object's own privilege list,
 * then combines the entry with the controller's access level, configuration switch and password
 * setting. Mode 0 asks whether the method may run, mode 1 whether a password is wanted for it.
 */
#include "tests/model/StorageFixture.h"

namespace {

TEST(EvaluatePrivilegeTest, Table) {
    struct Case {
        uint32_t privilege;
        uint32_t accessLevel;
        bool changesAllowed;
        PrivilegeEvaluation result;
    };
    // Monitoring passes at levels 1 and 2, configuration at level 2. Level 3 is refused for
    // monitoring, so a higher number doesn't mean more access. The level is tested before the
    // configuration switch: configuration at level 1 with changes disabled reports the low access,
    // not the disabled switch. The switch has no effect on monitoring.
    const Case cases[] = {
        {kPrivilegeMonitoring, 0, true, kPrivilegeAccessTooLow},
        {kPrivilegeMonitoring, 1, true, kPrivilegeAllowed},
        {kPrivilegeMonitoring, 2, false, kPrivilegeAllowed},
        {kPrivilegeMonitoring, 3, true, kPrivilegeAccessTooLow},
        {kPrivilegeConfiguration, 2, true, kPrivilegeAllowed},
        {kPrivilegeConfiguration, 2, false, kPrivilegeConfigurationDisabled},
        {kPrivilegeConfiguration, 1, true, kPrivilegeAccessTooLow},
        {kPrivilegeConfiguration, 1, false, kPrivilegeAccessTooLow},
        {kPrivilegeConfiguration, 0, true, kPrivilegeAccessTooLow},
        {0, 2, true, kPrivilegeUnknownKind},
        {3, 2, true, kPrivilegeUnknownKind},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EvaluatePrivilegeRule(c.privilege, c.accessLevel, c.changesAllowed), c.result)
            << c.privilege << "/" << c.accessLevel << "/" << c.changesAllowed;
    }
}

// GoogleTest builds a new fixture for each test, so tests can change the controller's fields and
// list without affecting one another.
class PrivilegeTest : public StorageFixture {
  protected:
    PrivilegeTest() {
        controller.fields_.configurationChangesAllowed = 1;
        controller.fields_.privileges = {
            {kMethodCreateConfiguration, kPrivilegeConfiguration, 1},
            {kMethodLockConfiguration, kPrivilegeMonitoring, 0},
            {kMethodStartBatteryCalibration, kPrivilegeConfiguration, 7},  // any non-zero flag
        };
    }
};

TEST_F(PrivilegeTest, ControllerEvaluationReadsTheConfigurationField) {
    // The literals 2, 3 and 1 pin the numeric results for allowed, configuration disabled and
    // access too low, so renumbering the constants would fail here.
    EXPECT_EQ(controller.EvaluatePrivilege(0, kPrivilegeConfiguration, 2), 2u);
    controller.fields_.configurationChangesAllowed = 0;
    EXPECT_EQ(controller.EvaluatePrivilege(0, kPrivilegeConfiguration, 2), 3u);
    EXPECT_EQ(controller.EvaluatePrivilege(0, kPrivilegeConfiguration, 1), 1u);
}

TEST_F(PrivilegeTest, FindMethodPrivilegeWritesOnlyWhatItFinds) {
    // 99 is a marker that no lookup result uses, so an untouched output can be told from a written
    // one.
    uint32_t privilege = 99;
    uint32_t password = 99;
    EXPECT_TRUE(
        controller.FindMethodPrivilege(kMethodStartBatteryCalibration, privilege, password));
    EXPECT_EQ(privilege, 2u);
    // The list holds 7 for this method, but the lookup reports any non-zero flag as 1.
    EXPECT_EQ(password, 1u);
    privilege = password = 99;
    EXPECT_FALSE(controller.FindMethodPrivilege(216, privilege, password));
    EXPECT_EQ(privilege, 99u);
    EXPECT_EQ(password, 99u);
}

// Both questions of CheckPrivilege for each client situation.
TEST_F(PrivilegeTest, ControllerCheckPrivilegeModes) {
    struct Case {
        const char* what;
        uint32_t method;
        uint32_t mode;
        uint32_t accessLevel;
        bool passwordEnabled;
        bool answer;
        const char* text;
    };
    // An unlisted method is refused quietly in mode 0, while mode 1 also sets an error because no
    // password answer can be given. In mode 1 the answer is true only if the entry wants a
    // password and the agent has passwords enabled.
    const Case cases[] = {
        {"configure at full access", kMethodCreateConfiguration, 0, 2, true, true, ""},
        {"configure when view only", kMethodCreateConfiguration, 0, 1, true, false, ""},
        {"monitor when view only", kMethodLockConfiguration, 0, 1, true, true, ""},
        {"monitor without access", kMethodLockConfiguration, 0, 0, true, false, ""},
        {"unlisted, may run", 216, 0, 2, true, false, ""},
        {"unlisted, password", 216, 1, 2, true, false,
         "Unable to determine if the method is privileged or not"},
        {"password wanted", kMethodCreateConfiguration, 1, 2, true, true, ""},
        {"password wanted, agent has none", kMethodCreateConfiguration, 1, 2, false, false, ""},
        {"no password wanted", kMethodLockConfiguration, 1, 2, true, false, ""},
    };
    for (const Case& c : cases) {
        // Both settings live on the shared controller, so every row sets them afresh.
        controller.accessLevel = c.accessLevel;
        controller.passwordEnabled = c.passwordEnabled;
        CMOStatus status;
        EXPECT_EQ(controller.CheckPrivilege(c.method, c.mode, status), c.answer) << c.what;
        EXPECT_EQ(ErrorText(status), c.text) << c.what;
    }
    // The last row leaves full access in place, under which this method may run, so the refusal
    // comes from the earlier error alone.
    CMOStatus spoilt;
    Spoil(spoilt);
    EXPECT_FALSE(controller.CheckPrivilegeCreateConfiguration(spoilt, 0));
    EXPECT_EQ(ErrorText(spoilt), "earlier");
}

TEST_F(PrivilegeTest, NamedControllerChecksUseTheirCommandIds) {
    CMOStatus status;
    EXPECT_TRUE(controller.CheckPrivilegeCreateConfiguration(status, 0));
    EXPECT_TRUE(controller.CheckPrivilegeLockConfiguration(status, 0));
    EXPECT_TRUE(controller.CheckPrivilegeStartBatteryCalibration(status, 1));
    // This method isn't in the fixture's list, and in mode 0 that means false without an error,
    // which is why the status is still OK below.
    EXPECT_FALSE(controller.CheckPrivilegeDeleteVirtualDisks(status, 0));
    EXPECT_TRUE(status.IsOk());
}

TEST_F(PrivilegeTest, DeviceAndDiskQuestionsUseTheirOwnListsAndTexts) {
    FakeDevice* device = AddDevice(0, 0, kDeviceFailed);
    device->fields_.privileges = {{kMethodSetDeviceState, kPrivilegeConfiguration, 1}};
    FakeDisk* disk = AddDisk({}, kDiskGood);
    disk->fields_.privileges = {{kMethodSetRebuildRate, kPrivilegeConfiguration, 1}};

    CMOStatus status;
    EXPECT_TRUE(device->CheckPrivilegeSetState(status, 0));
    EXPECT_TRUE(device->CheckPrivilegeSetState(status, 1));
    EXPECT_TRUE(disk->CheckPrivilegeSetRebuildRate(status, 0));
    EXPECT_TRUE(status.IsOk());

    // Device and disk keep their own lists but follow the controller's settings: turning off its
    // password or its configuration switch changes their answers too.
    controller.passwordEnabled = false;
    EXPECT_FALSE(device->CheckPrivilegeSetState(status, 1));
    controller.fields_.configurationChangesAllowed = 0;
    EXPECT_FALSE(disk->CheckPrivilegeSetRebuildRate(status, 0));
    EXPECT_TRUE(status.IsOk());

    EXPECT_FALSE(device->CheckPrivilegeRebuild(status, 1));
    EXPECT_EQ(ErrorText(status), "Unable to determine if the method is privileged.");
    // The device check has just left an error in the other status, which would hide the disk's own
    // text. The two texts differ in their endings, so they can't be merged into one constant.
    CMOStatus diskStatus;
    EXPECT_FALSE(disk->CheckPrivilegeStartParityCheck(diskStatus, 1));
    EXPECT_EQ(ErrorText(diskStatus), "Unable to determine if the method is privileged or not");
}

}  // namespace
