#include "agent/ControllerCallbacks.h"

#include "agent/AgentControllerHooks.h"
#include "framework/MORef.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"

namespace {

// What a release-lock registration holds: the count on the controller and copies of the texts.
struct ReleaseLockWords {
    CMORef<CMOController> controller;
    std::unique_ptr<std::string> system;
    std::unique_ptr<std::string> user;

    explicit ReleaseLockWords(const std::uintptr_t* arguments)
        : controller(CMORef<CMOController>::Adopt(reinterpret_cast<CMOController*>(arguments[0]))),
          system(reinterpret_cast<std::string*>(arguments[1])),
          user(reinterpret_cast<std::string*>(arguments[2])) {}
};

constexpr std::size_t kReleaseLockWords = 3;

}  // namespace

void ReleaseLockCallback(const std::uintptr_t* arguments, std::size_t count) {
    if (count != kReleaseLockWords || arguments == nullptr) {
        return;
    }
    const ReleaseLockWords words(arguments);
    CMOController& controller = *words.controller;
    ControllerLockGuard hold(controller);
    auto* hooks = dynamic_cast<CAgentControllerHooks*>(&controller);
    if (!controller.IsValid() || hooks == nullptr) {
        return;
    }
    CMOStatus status;
    std::string system;
    std::string user;
    if (controller.GetLockOwner(system, user, status) != 0 && status.IsOk() &&
        system == *words.system && user == *words.user) {
        hooks->ReleaseConfigLock(system, user, status);
    }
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
    const std::uintptr_t words[kReleaseLockWords] = {
        reinterpret_cast<std::uintptr_t>(CMORef<CMOController>::Share(&controller).Detach()),
        reinterpret_cast<std::uintptr_t>(new std::string(system)),
        reinterpret_cast<std::uintptr_t>(new std::string(user))};
    if (manager.AddClientCallback(ReleaseLockCallbackName(controller), hostName, clientId,
                                  ReleaseLockCallback, words, kReleaseLockWords)) {
        return true;
    }
    const ReleaseLockWords freed(words);
    return false;
}

void WithdrawReleaseLockCallback(CMOSocketObjectManager& manager, CMOController& controller,
                                 const std::string& hostName, const std::string& clientId) {
    std::uintptr_t words[CMOSocketObjectManager::kMaxCallbackArguments] = {};
    std::size_t count = 0;
    while (manager.FindClientCallback(ReleaseLockCallbackName(controller), hostName, clientId,
                                      words, count)) {
        if (count == kReleaseLockWords) {
            const ReleaseLockWords freed(words);
        }
    }
}

void WithdrawReleaseLockCallbacks(CMOSocketObjectManager& manager, CMOController& controller) {
    const std::string name = ReleaseLockCallbackName(controller);
    std::uintptr_t words[CMOSocketObjectManager::kMaxCallbackArguments] = {};
    std::size_t count = 0;
    while (manager.FindClientCallback(name, words, count)) {
        if (count == kReleaseLockWords) {
            const ReleaseLockWords freed(words);
        }
    }
}
