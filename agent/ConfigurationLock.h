// The configuration lock of one agent controller and the identity of the client whose command
// is running on it.
//
// One client at a time may hold the lock, named by the pair (system, user): the peer host name
// of its connection and the identity it declared (login name, at sign, computer name). The lock
// has no time-out and is not stored; it is advisory: any client may release it (the release then
// carries a notice naming the holder), which is how the applet overrides another client's lock.
// Pairs are compared exactly (length and bytes; case matters).
//
// A command runs between SetRequester and ClearRequester, so that the operations that need the
// lock can ask whether the requester holds it: RequireConfigLock for the commands that change
// the configuration (the requester must hold the lock), CheckConfigLock for the device and
// virtual-disk settings (they pass without any lock, but not against another client's).
//
// Every operation that takes a status does nothing when the status already holds an error and
// reports failures as category-4 errors. The object locks nothing itself: its owner guards it
// with the controller's lock, so that a command's requester is never replaced while it runs.
#pragma once

#include <cstdint>
#include <string>

class CMOStatus;

class CConfigurationLock {
  public:
    CConfigurationLock() = default;

    CConfigurationLock(const CConfigurationLock&) = delete;
    CConfigurationLock& operator=(const CConfigurationLock&) = delete;

    // Whether a lock exists and the pair holds it.
    bool IsLockedBy(const std::string& system, const std::string& user) const;
    bool IsLocked() const { return locked_; }

    // Takes the lock for the pair: 1 when the pair holds it afterwards (also when it held it
    // before: the lock is re-entrant and one release frees it), 0 when another pair holds it
    // (with the "already locked" error naming the holder) or the status held an error.
    uint32_t Acquire(const std::string& system, const std::string& user, CMOStatus& status);
    // Frees the lock. Without a lock it reports that none was taken. A release by another pair
    // than the holder frees the lock all the same and reports a notice naming the holder.
    void Release(const std::string& system, const std::string& user, CMOStatus& status);
    // 1 with the holder copied out; 0 with the outputs untouched when there is no lock or the
    // status holds an error.
    uint32_t GetLockOwner(std::string& system, std::string& user, CMOStatus& status) const;

    // Names the running command's client; an empty or missing part leaves the requester as it
    // was (not identified, unless an earlier call identified it).
    void SetRequester(const std::string& system, const std::string& user);
    void ClearRequester();
    // The requester's parts while it is identified, else empty.
    std::string GetRequesterSystem() const;
    std::string GetRequesterUser() const;
    bool IsRequesterIdentified() const { return requesterIdentified_; }

    // Passes only when the requester is identified and holds the lock.
    void RequireConfigLock(CMOStatus& status) const;
    // Passes when there is no lock or the identified requester holds it.
    void CheckConfigLock(CMOStatus& status) const;

  private:
    // "System = <system> , User = <user>" of the holder.
    std::string OwnerText() const;
    bool RequesterHoldsLock() const;

    bool locked_ = false;
    std::string ownerSystem_;
    std::string ownerUser_;
    bool requesterIdentified_ = false;
    std::string requesterSystem_;
    std::string requesterUser_;
};
