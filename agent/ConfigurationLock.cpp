/*
 * Keeps two (system, user) pairs, the holder's and the requester's, and decides by comparing them.
 * Taking and freeing the lock use the pair passed in and ignore the requester; the two checks
 * compare the requester named beforehand with the holder. Refusals go as text into the caller's
 * status, and a status that arrives with an error is left as it is, so the first error is the one
 * that survives.
 */
#include "agent/ConfigurationLock.h"

#include <string_view>

#include "framework/MOStatus.h"
#include "model/StorageTypes.h"

namespace {

constexpr std::string_view kAlreadyLockedText = "Controller configuration is already locked by ";
constexpr std::string_view kNotLockedText =
    "The controller has not been previously locked by a client";
// The two sentences of the override notice are joined without a blank, as clients show them.
constexpr std::string_view kOverrideText =
    "Configuration unlocked by a client that did not originaly lock it."
    "The original lock was created by ";
constexpr std::string_view kRequireUnidentifiedText =
    "Identification of requesting client has not been made.  Operation requires the requesting "
    "client to be present in the server's authentication database.";
constexpr std::string_view kNoLockText =
    "Operation requires a configuration lock.  Configuration lock currently does not exist";
constexpr std::string_view kCheckUnidentifiedText =
    "Identification of requesting client has not been made.  Unable to determine if requestor "
    "owns existing configuration lock";
constexpr std::string_view kLockedByText = "Configuration is currently locked by ";

// Joins the two parts without a separator, so a lead text has to end in its own blank.
void Report(CMOStatus& status, std::string_view lead, const std::string& owner) {
    std::string text(lead);
    text += owner;
    SetObjectError(status, text);
}

}  // namespace

bool CConfigurationLock::IsLockedBy(const std::string& system, const std::string& user) const {
    // The flag is tested first because a free lock has empty owner texts, which a pair of empty
    // strings would otherwise match.
    return locked_ && ownerSystem_ == system && ownerUser_ == user;
}

std::string CConfigurationLock::OwnerText() const {
    // For holder ("HOSTA", "joe@PC1") this gives "System = HOSTA , User = joe@PC1"; the blank
    // before the comma is part of the text.
    return "System = " + ownerSystem_ + " , User = " + ownerUser_;
}

bool CConfigurationLock::RequesterHoldsLock() const {
    return requesterIdentified_ && IsLockedBy(requesterSystem_, requesterUser_);
}

uint32_t CConfigurationLock::Acquire(const std::string& system, const std::string& user,
                                     CMOStatus& status) {
    if (status.IsError()) {
        return 0;
    }
    if (!locked_) {
        ownerSystem_ = system;
        ownerUser_ = user;
        locked_ = true;
        return 1;
    }
    if (IsLockedBy(system, user)) {
        return 1;
    }
    Report(status, kAlreadyLockedText, OwnerText());
    return 0;
}

void CConfigurationLock::Release(const std::string& system, const std::string& user,
                                 CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    if (!locked_) {
        SetObjectError(status, kNotLockedText);
        return;
    }
    if (!IsLockedBy(system, user)) {
        // There is no return here: the caller sees an error status although the lock is freed
        // below. The notice has to be built before the owner texts are cleared.
        Report(status, kOverrideText, OwnerText());
    }
    locked_ = false;
    ownerSystem_.clear();
    ownerUser_.clear();
}

uint32_t CConfigurationLock::GetLockOwner(std::string& system, std::string& user,
                                          CMOStatus& status) const {
    // A missing lock is no error here, so callers tell it from the return value and not from the
    // status.
    if (status.IsError() || !locked_) {
        return 0;
    }
    system = ownerSystem_;
    user = ownerUser_;
    return 1;
}

void CConfigurationLock::SetRequester(const std::string& system, const std::string& user) {
    // A half-given identity does not clear an earlier one, so ClearRequester has to run between
    // commands or the previous client would still count as the requester.
    if (system.empty() || user.empty()) {
        return;
    }
    requesterSystem_ = system;
    requesterUser_ = user;
    requesterIdentified_ = true;
}

void CConfigurationLock::ClearRequester() {
    requesterIdentified_ = false;
    requesterSystem_.clear();
    requesterUser_.clear();
}

std::string CConfigurationLock::GetRequesterSystem() const {
    return requesterIdentified_ ? requesterSystem_ : std::string();
}

std::string CConfigurationLock::GetRequesterUser() const {
    return requesterIdentified_ ? requesterUser_ : std::string();
}

void CConfigurationLock::RequireConfigLock(CMOStatus& status) const {
    if (status.IsError()) {
        return;
    }
    // Identity is tested before the lock, so an unidentified client gets this text even when no
    // lock exists.
    if (!requesterIdentified_) {
        SetObjectError(status, kRequireUnidentifiedText);
    } else if (!locked_) {
        SetObjectError(status, kNoLockText);
    } else if (!RequesterHoldsLock()) {
        Report(status, kLockedByText, OwnerText());
    }
}

void CConfigurationLock::CheckConfigLock(CMOStatus& status) const {
    // Without a lock even an unidentified requester passes; identity matters only once there is a
    // holder to compare with.
    if (status.IsError() || !locked_) {
        return;
    }
    if (!requesterIdentified_) {
        SetObjectError(status, kCheckUnidentifiedText);
    } else if (!RequesterHoldsLock()) {
        Report(status, kLockedByText, OwnerText());
    }
}
