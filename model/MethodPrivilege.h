// Who may run which object command. Controllers, physical devices and virtual disks each keep
// a list of these entries; the agent fills it and the wire records carry it, so the same rules
// decide in the agent (which refuses a command) and in the applet (which greys out a menu item
// and asks for a password before it sends one).
#pragma once

#include <cstdint>
#include <vector>

enum PrivilegeKind : uint32_t {
    kPrivilegeMonitoring = 1,  // allowed at access level 1 or 2
    kPrivilegeConfiguration =
        2,  // access level 2, and only while configuration changes are allowed
};

// Outcome of EvaluatePrivilegeRule.
enum PrivilegeEvaluation : uint32_t {
    kPrivilegeUnknownKind = 0,  // the privilege value is neither 1 nor 2
    kPrivilegeAccessTooLow = 1,
    kPrivilegeAllowed = 2,
    kPrivilegeConfigurationDisabled = 3,
};

// The two questions a privilege check answers.
enum PrivilegeMode : uint32_t {
    kPrivilegeModeMayRun = 0,         // may this client run the command? (any mode but 1)
    kPrivilegeModeNeedsPassword = 1,  // must the command carry a password?
};

struct MethodPrivilege {
    uint32_t methodId = 0;
    uint32_t privilege = 0;  // a PrivilegeKind
    uint8_t passwordRequired = 0;

    friend bool operator==(const MethodPrivilege&, const MethodPrivilege&) = default;
};
using MethodPrivilegeList = std::vector<MethodPrivilege>;

// What an object's list says about one method.
struct PrivilegeLookup {
    bool found = false;
    uint32_t privilege = 0;
    uint32_t passwordRequired = 0;  // 0 or 1
};

// The first entry of `list` for `methodId`.
PrivilegeLookup LookUpMethodPrivilege(const MethodPrivilegeList& list, uint32_t methodId);

// The evaluation of privilege `privilege` at access level `accessLevel`.
PrivilegeEvaluation EvaluatePrivilegeRule(uint32_t privilege, uint32_t accessLevel,
                                          bool configurationChangesAllowed);
