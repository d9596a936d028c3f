/*
 * Keeps one heap-allocated release record per client pair and hands its address to the socket
 * object manager as the callback's single word. Whoever gets that word back, a withdrawal or the
 * running callback, deletes the record. The set of pairs serves to prevent a second registration
 * and has its own mutex.
 */
#include "agent/LockReleaseCallbacks.h"

#include "agent/AgentControllerHooks.h"
#include "framework/MORef.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"

struct CLockReleaseCallbacks::PendingRelease {
    CMORef<CMOController> controller;
    CLockReleaseCallbacks* owner = nullptr;  // a member of the controller, which `controller` holds
    std::string system;
    std::string user;
};

CLockReleaseCallbacks::CLockReleaseCallbacks(CMOSocketObjectManager& manager,
                                             const std::string& controllerName)
    : manager_(manager), name_(controllerName + "ReleaseLockCallback") {}

CLockReleaseCallbacks::~CLockReleaseCallbacks() {
    WithdrawAll();
}

bool CLockReleaseCallbacks::Register(CMOController& controller, const std::string& system,
                                     const std::string& user) {
    // Held from the test to the insert, so two threads cannot both register the same pair, and a
    // callback that fires early waits in Forget until the pair is in the set.
    std::lock_guard<std::mutex> hold(lock_);
    if (pairs_.count({system, user}) != 0) {
        return true;
    }
    auto* pending =
        new PendingRelease{CMORef<CMOController>::Share(&controller), this, system, user};
    const std::uintptr_t word = reinterpret_cast<std::uintptr_t>(pending);
    if (!manager_.AddClientCallback(name_, system, user, &ReleaseLockCallback, &word, 1)) {
        delete pending;
        return false;
    }
    pairs_.insert({system, user});
    return true;
}

void CLockReleaseCallbacks::Withdraw(const std::string& system, const std::string& user) {
    std::uintptr_t word = 0;
    std::size_t count = 0;
    // The loop relies on each find taking the entry out; otherwise the same record would be
    // deleted twice.
    while (manager_.FindClientCallback(name_, system, user, &word, count)) {
        if (count == 1) {
            delete reinterpret_cast<PendingRelease*>(word);
        }
    }
    Forget(system, user);
}

void CLockReleaseCallbacks::WithdrawAll() {
    std::uintptr_t word = 0;
    std::size_t count = 0;
    while (manager_.FindClientCallback(name_, &word, count)) {
        if (count == 1) {
            delete reinterpret_cast<PendingRelease*>(word);
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    pairs_.clear();
}

std::size_t CLockReleaseCallbacks::Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return pairs_.size();
}

void CLockReleaseCallbacks::Forget(const std::string& system, const std::string& user) {
    std::lock_guard<std::mutex> hold(lock_);
    pairs_.erase({system, user});
}

void CLockReleaseCallbacks::ReleaseLockCallback(const std::uintptr_t* arguments,
                                                std::size_t count) {
    if (count != 1 || arguments == nullptr) {
        return;
    }
    auto* pending = reinterpret_cast<PendingRelease*>(arguments[0]);
    CMOController& controller = *pending->controller;
    // The owner lives inside the controller, so this must come before the record's count is given
    // up.
    pending->owner->Forget(pending->system, pending->user);
    {
        // The inner block ends the guard before the record is deleted, as the controller may go
        // with it.
        ControllerLockGuard hold(controller);
        std::string system;
        std::string user;
        CMOStatus status;
        const bool held = controller.GetLockOwner(system, user, status) == 1 && status.IsOk();
        auto* hooks = dynamic_cast<CAgentControllerHooks*>(&controller);
        // If A's connection ends while B holds the lock, the names differ and B keeps it.
        if (held && hooks != nullptr && system == pending->system && user == pending->user) {
            CMOStatus release;
            hooks->ReleaseConfigLock(system, user, release);
        }
    }
    // The controller's count goes last: it may be the one that ends the controller.
    delete pending;
}
