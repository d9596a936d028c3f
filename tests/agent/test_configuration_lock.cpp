/*
 * Drives a CConfigurationLock directly, without an agent or a connection. One part follows a
 * single lock through acquire and release by two hosts, another sets up each pairing of lock
 * holder and requester and compares the errors of the two checks. A lock belongs to a system and
 * user pair, while the requester is a separate pair that the checks compare with it. Errors are
 * reported through a CMOStatus, and a status that already has an error turns the calls into
 * no-ops, so the tests mostly use a new one for each step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ConfigurationLock.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"

namespace {

// Gives an empty string when there is no error, so an empty text in the tables below means that
// the call must succeed.
std::string ErrorText(const CMOStatus& status) {
    return status.GetError() != nullptr ? status.GetError()->GetMessage() : std::string();
}

// The tables keep pointers to these strings, which lets a null pointer stand for nobody.
const std::string kHostA = "hostA";
const std::string kHostB = "hostB";
const std::string kUser = "kim@desk";

// One step of a client's lock life: who acts, what it does, and what it must see.
struct LockStep {
    const char* what;
    const std::string* system;
    bool acquire;  // else release
    // Compared only when the step acquires; release returns nothing to compare, so its rows carry
    // a 0 that is not used.
    uint32_t reply;
    std::string error;
    bool lockedAfter;
};

TEST(ConfigurationLock, FollowsItsLifeCycle) {
    const std::string aOwner = "System = hostA , User = kim@desk";
    // The order matters, as each step starts from the state the one before left. Acquiring twice
    // does not nest: one release frees the lock. A release by another host reports an error and
    // yet frees the lock, which is why hostB can acquire it in the last step.
    const std::vector<LockStep> steps = {
        {"release unlocked", &kHostA, false, 0,
         "The controller has not been previously locked by a client", false},
        {"first acquire", &kHostA, true, 1, "", true},
        {"re-entrant acquire", &kHostA, true, 1, "", true},
        {"other host, same user", &kHostB, true, 0,
         "Controller configuration is already locked by " + aOwner, true},
        {"one release frees a double lock", &kHostA, false, 0, "", false},
        {"relock", &kHostA, true, 1, "", true},
        {"override by another client", &kHostB, false, 0,
         "Configuration unlocked by a client that did not originaly lock it.The original lock was "
         "created by " +
             aOwner,
         false},
        {"free for the other client now", &kHostB, true, 1, "", true},
    };
    CConfigurationLock lock;
    for (const LockStep& step : steps) {
        SCOPED_TRACE(step.what);
        // New for each step, since an error left from the step before would keep the next call
        // from doing anything.
        CMOStatus status;
        if (step.acquire) {
            EXPECT_EQ(lock.Acquire(*step.system, kUser, status), step.reply);
        } else {
            lock.Release(*step.system, kUser, status);
        }
        EXPECT_EQ(ErrorText(status), step.error);
        if (status.IsError()) {
            EXPECT_EQ(status.GetCategory(), 4u);
        }
        EXPECT_EQ(lock.IsLocked(), step.lockedAfter);
    }
}

TEST(ConfigurationLock, ReportsItsOwnerAndDoesNothingOnAnEarlierError) {
    CConfigurationLock lock;
    std::string system = "left", user = "alone";
    CMOStatus status;
    // Without a lock the result is 0 and the caller's strings are not touched.
    EXPECT_EQ(lock.GetLockOwner(system, user, status), 0u);
    EXPECT_EQ(system, "left");

    ASSERT_EQ(lock.Acquire(kHostA, kUser, status), 1u);
    EXPECT_EQ(lock.GetLockOwner(system, user, status), 1u);
    EXPECT_EQ(system, kHostA);
    EXPECT_EQ(user, kUser);

    // Starts out with an error. The holder's second acquire would give 1 on a good status but
    // gives 0 here, and the release leaves the lock in place.
    CMOStatus failed(4);
    const std::string earlier = ErrorText(failed);
    EXPECT_EQ(lock.Acquire(kHostA, kUser, failed), 0u);
    lock.Release(kHostA, kUser, failed);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_EQ(lock.GetLockOwner(system, user, failed), 0u);
    lock.RequireConfigLock(failed);
    lock.CheckConfigLock(failed);
    EXPECT_EQ(ErrorText(failed), earlier) << "the earlier error stays";
}

// The two checks over every lock and requester situation.
struct CheckCase {
    const char* what;
    const std::string* lockedBy;     // null: no lock
    const std::string* requestedBy;  // null: the requester is not identified
    std::string requireError;
    std::string checkError;
};

TEST(ConfigurationLock, RequireAndCheckTellTheRequesterWhatStandsInTheWay) {
    const std::string lockedByA =
        "Configuration is currently locked by System = hostA , User = kim@desk";
    // RequireConfigLock passes only for the lock's holder, so it fails without a lock.
    // CheckConfigLock objects only to a lock that is not known to be the requester's, so it passes
    // in the first two rows. Identity comes before the lock in the first: an unidentified
    // requester gets the same text with and without one.
    const std::vector<CheckCase> cases = {
        {"no lock, unidentified", nullptr, nullptr,
         "Identification of requesting client has not been made.  Operation requires the "
         "requesting client to be present in the server's authentication database.",
         ""},
        {"no lock, identified", nullptr, &kHostA,
         "Operation requires a configuration lock.  Configuration lock currently does not exist",
         ""},
        {"locked, unidentified", &kHostA, nullptr,
         "Identification of requesting client has not been made.  Operation requires the "
         "requesting client to be present in the server's authentication database.",
         "Identification of requesting client has not been made.  Unable to determine if "
         "requestor owns existing configuration lock"},
        {"locked by another", &kHostA, &kHostB, lockedByA, lockedByA},
        {"locked by the requester", &kHostA, &kHostA, "", ""},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        CConfigurationLock lock;
        CMOStatus status;
        if (c.lockedBy != nullptr) {
            lock.Acquire(*c.lockedBy, kUser, status);
        }
        if (c.requestedBy != nullptr) {
            lock.SetRequester(*c.requestedBy, kUser);
        }
        // Each check has its own status, because an error from the first would silence the second.
        CMOStatus require;
        lock.RequireConfigLock(require);
        EXPECT_EQ(ErrorText(require), c.requireError);
        CMOStatus check;
        lock.CheckConfigLock(check);
        EXPECT_EQ(ErrorText(check), c.checkError);
    }
}

TEST(ConfigurationLock, ARequesterNeedsBothPartsAndIsClearedAfterItsCommand) {
    CConfigurationLock lock;
    lock.SetRequester(kHostA, "");
    EXPECT_FALSE(lock.IsRequesterIdentified());
    lock.SetRequester("", kUser);
    EXPECT_FALSE(lock.IsRequesterIdentified());
    // Half an identity is dropped whole: the user given with an empty system was not kept.
    EXPECT_EQ(lock.GetRequesterUser(), "");

    lock.SetRequester(kHostA, kUser);
    EXPECT_TRUE(lock.IsRequesterIdentified());
    EXPECT_EQ(lock.GetRequesterSystem(), kHostA);
    lock.SetRequester(kHostB, "");  // an empty identity leaves the earlier requester
    EXPECT_EQ(lock.GetRequesterSystem(), kHostA);

    lock.ClearRequester();
    EXPECT_FALSE(lock.IsRequesterIdentified());
    EXPECT_EQ(lock.GetRequesterSystem(), "");
    EXPECT_EQ(lock.GetRequesterUser(), "");
}

TEST(ConfigurationLock, ComparesPairsExactly) {
    CConfigurationLock lock;
    CMOStatus status;
    lock.Acquire(kHostA, kUser, status);
    EXPECT_TRUE(lock.IsLockedBy(kHostA, kUser));
    // Letter case counts, a shorter name that matches the beginning is not enough, and a trailing
    // space is not trimmed.
    EXPECT_FALSE(lock.IsLockedBy("HOSTA", kUser));
    EXPECT_FALSE(lock.IsLockedBy(kHostA, "kim@des"));
    EXPECT_FALSE(lock.IsLockedBy(kHostA, "kim@desk "));
}

}  // namespace
