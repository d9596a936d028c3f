// The client-gone callbacks that release a configuration lock when the client that took it goes
// away: once the last connection of its (peer host, client identity) pair has ended, the lock is
// released in the pair's name, unless another client holds it by then.
//
// One callback per (controller, client) pair, however often the client takes the lock; giving
// the lock back (213) takes it out again. Each callback holds a count on its controller, so that
// a callback that runs while the agent disposes of the controller never meets a freed one; the
// agent's shutdown withdraws them all before it disposes of its controllers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

class CMOController;
class CMOSocketObjectManager;

class CLockReleaseCallbacks {
  public:
    // The callbacks of the controller named `controllerName`, registered with `manager` (which
    // outlives them) under that name followed by "ReleaseLockCallback".
    CLockReleaseCallbacks(CMOSocketObjectManager& manager, const std::string& controllerName);
    // Withdraws what is still registered.
    ~CLockReleaseCallbacks();

    CLockReleaseCallbacks(const CLockReleaseCallbacks&) = delete;
    CLockReleaseCallbacks& operator=(const CLockReleaseCallbacks&) = delete;

    // After a successful acquire by (system, user): registers the pair's callback unless it has
    // one. False when the manager refused it.
    bool Register(CMOController& controller, const std::string& system, const std::string& user);
    // Takes the pair's callback out without running it.
    void Withdraw(const std::string& system, const std::string& user);
    // Takes every callback of the controller out without running it.
    void WithdrawAll();
    // Pairs with a callback registered.
    std::size_t Count();

    const std::string& GetName() const { return name_; }

    // The callback in the form the manager calls: one word, the pending release.
    static void ReleaseLockCallback(const std::uintptr_t* arguments, std::size_t count);

  private:
    struct PendingRelease;

    void Forget(const std::string& system, const std::string& user);

    CMOSocketObjectManager& manager_;
    const std::string name_;
    std::mutex lock_;
    std::set<std::pair<std::string, std::string>> pairs_;  // guarded by lock_
};
