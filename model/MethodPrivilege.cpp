/*
 * Finds the privilege entry for a method and decides whether an access level satisfies it.
 */
#include "model/MethodPrivilege.h"

PrivilegeLookup LookUpMethodPrivilege(const MethodPrivilegeList& list, uint32_t methodId) {
    for (const MethodPrivilege& entry : list) {
        // The first match wins over later duplicates, and any nonzero password byte is reported as
        // 1.
        if (entry.methodId == methodId) {
            return {true, entry.privilege, entry.passwordRequired != 0 ? 1u : 0u};
        }
    }
    return {};
}

PrivilegeEvaluation EvaluatePrivilegeRule(uint32_t privilege, uint32_t accessLevel,
                                          bool configurationChangesAllowed) {
    switch (privilege) {
        case kPrivilegeMonitoring:
            return accessLevel == 1 || accessLevel == 2 ? kPrivilegeAllowed
                                                        : kPrivilegeAccessTooLow;
        case kPrivilegeConfiguration:
            // Access is tested first, so level 1 gets kPrivilegeAccessTooLow even while
            // configuration changes are disabled.
            if (accessLevel != 2) {
                return kPrivilegeAccessTooLow;
            }
            return configurationChangesAllowed ? kPrivilegeAllowed
                                               : kPrivilegeConfigurationDisabled;
        default:
            return kPrivilegeUnknownKind;
    }
}
