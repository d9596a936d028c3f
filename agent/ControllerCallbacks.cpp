#include "agent/ControllerCallbacks.h"

#include <array>
#include <memory>
#include <utility>

#include "agent/AgentControllerHooks.h"
#include "framework/MORef.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"

namespace {

constexpr std::size_t kReleaseLockWords = 3;
using ReleaseLockWords = std::array<std::uintptr_t, kReleaseLockWords>;

// One release-lock registration: a count on the controller and the holder it releases for. It
// is a move-only value everywhere but in the manager, which keeps it as the three words of the
// callback form (the controller, then the two texts): Pack hands the ownership over to them,
// Adopt takes it back, and whatever is adopted is freed when the value goes.
class ReleaseLock {
  public:
    ReleaseLock(CMOController& controller, std::string system, std::string user)
        : controller_(CMORef<CMOController>::Share(&controller)),
          system_(std::make_unique<std::string>(std::move(system))),
          user_(std::make_unique<std::string>(std::move(user))) {}
    ReleaseLock(ReleaseLock&&) = default;
    ReleaseLock& operator=(ReleaseLock&&) = default;

    static ReleaseLock Adopt(const std::uintptr_t* words) {
        return ReleaseLock(CMORef<CMOController>::Adopt(reinterpret_cast<CMOController*>(words[0])),
                           std::unique_ptr<std::string>(reinterpret_cast<std::string*>(words[1])),
                           std::unique_ptr<std::string>(reinterpret_cast<std::string*>(words[2])));
    }

    ReleaseLockWords Pack() && {
        return {reinterpret_cast<std::uintptr_t>(controller_.Detach()),
                reinterpret_cast<std::uintptr_t>(system_.release()),
                reinterpret_cast<std::uintptr_t>(user_.release())};
    }

    // Releases the lock when the holder is still (system, user) and the controller has not been
    // disposed of meanwhile (no longer valid).
    void operator()() const {
        CMOController& controller = *controller_;
        ControllerLockGuard hold(controller);
        auto* hooks = dynamic_cast<CAgentControllerHooks*>(&controller);
        if (!controller.IsValid() || hooks == nullptr) {
            return;
        }
        CMOStatus status;
        std::string system;
        std::string user;
        if (controller.GetLockOwner(system, user, status) != 0 && status.IsOk() &&
            system == *system_ && user == *user_) {
            hooks->ReleaseConfigLock(system, user, status);
        }
    }

  private:
    ReleaseLock(CMORef<CMOController> controller, std::unique_ptr<std::string> system,
                std::unique_ptr<std::string> user)
        : controller_(std::move(controller)), system_(std::move(system)), user_(std::move(user)) {}

    CMORef<CMOController> controller_;
    std::unique_ptr<std::string> system_;
    std::unique_ptr<std::string> user_;
};

// Takes every registration the manager hands out through `find` and frees it unrun.
template <class Find>
void DropRegistrations(Find find) {
    std::uintptr_t words[CMOSocketObjectManager::kMaxCallbackArguments] = {};
    std::size_t count = 0;
    while (find(words, count)) {
        if (count == kReleaseLockWords) {
            ReleaseLock::Adopt(words);
        }
    }
}

}  // namespace

void ReleaseLockCallback(const std::uintptr_t* arguments, std::size_t count) {
    if (count != kReleaseLockWords || arguments == nullptr) {
        return;
    }
    ReleaseLock::Adopt(arguments)();
}

void ControllerUpdateCallback(const std::uintptr_t* arguments, std::size_t count) {
    if (count != 1 || arguments == nullptr) {
        return;
    }
    auto* hooks =
        dynamic_cast<CAgentControllerHooks*>(reinterpret_cast<CMOController*>(arguments[0]));
    if (hooks == nullptr) {
        return;
    }
    hooks->ClearUpdateEntry();
    CMOStatus status;
    hooks->ControllerUpdate(status, false, false);
}

std::string ReleaseLockCallbackName(const CMOController& controller) {
    return controller.GetInstanceName() + "ReleaseLockCallback";
}

bool AddReleaseLockCallback(CMOSocketObjectManager& manager, CMOController& controller,
                            const std::string& hostName, const std::string& clientId,
                            const std::string& system, const std::string& user) {
    const ReleaseLockWords words = ReleaseLock(controller, system, user).Pack();
    if (manager.AddClientCallback(ReleaseLockCallbackName(controller), hostName, clientId,
                                  ReleaseLockCallback, words.data(), words.size())) {
        return true;
    }
    ReleaseLock::Adopt(words.data());
    return false;
}

void WithdrawReleaseLockCallback(CMOSocketObjectManager& manager, CMOController& controller,
                                 const std::string& hostName, const std::string& clientId) {
    const std::string name = ReleaseLockCallbackName(controller);
    DropRegistrations([&](std::uintptr_t* words, std::size_t& count) {
        return manager.FindClientCallback(name, hostName, clientId, words, count);
    });
}

void WithdrawReleaseLockCallbacks(CMOSocketObjectManager& manager, CMOController& controller) {
    const std::string name = ReleaseLockCallbackName(controller);
    DropRegistrations([&](std::uintptr_t* words, std::size_t& count) {
        return manager.FindClientCallback(name, words, count);
    });
}
