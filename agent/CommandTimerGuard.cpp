/*
 * Arms and cancels time-outs through the timer service, keeping each id either with the caller or
 * as the controller's one current timer, and ties a timer to a scope with the guard.
 */
#include "agent/CommandTimerGuard.h"

CCommandTimers::CCommandTimers(CCommandTimerService* service, std::string controllerName,
                               std::function<CPassThroughHandle*()> access)
    : service_(service), controllerName_(std::move(controllerName)), access_(std::move(access)) {}

std::uint32_t CCommandTimers::ArmCommandTimer(std::uint32_t seconds, const std::string& text,
                                              std::uint32_t* outId) {
    std::uint32_t id = 0;
    if (seconds != 0 && service_ != nullptr) {
        id = service_->AddCommandTimer(seconds, access_ ? access_() : nullptr,
                                       "Subsystem " + controllerName_ + " : " + text);
    }
    if (outId != nullptr) {
        *outId = id;
    } else {
        // An older current timer left armed would reset the controller for ever.
        DisarmCommandTimer();
        // With 0 seconds and no `outId`, the older timer is still cancelled and the current id
        // becomes 0.
        current_ = id;
    }
    return id;
}

std::uint32_t CCommandTimers::DisarmCommandTimer(std::uint32_t* id) {
    // The reference picks which id is meant, so the clearing below reaches the caller's variable
    // or the current timer alike. A cancel that does not answer 1 leaves the id in place.
    std::uint32_t& kept = id != nullptr ? *id : current_;
    if (kept == 0 || service_ == nullptr) {
        return 0;
    }
    const std::uint32_t result = service_->RemoveCommandTimer(kept);
    if (result == 1) {
        kept = 0;
    }
    return result;
}

CommandTimerGuard::CommandTimerGuard(CCommandTimerOwner& controller, std::uint32_t seconds,
                                     const std::string& text)
    : controller_(controller) {
    // Passing `id_` keeps this timer out of the controller's current one, which the destructor
    // therefore leaves alone.
    controller_.ArmCommandTimer(seconds, text, &id_);
}

CommandTimerGuard::~CommandTimerGuard() {
    controller_.DisarmCommandTimer(&id_);
}
