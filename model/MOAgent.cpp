/*
 * Hands out the state common to both sides of an agent, taking the lock for the controller count
 * and for the list copy.
 */
#include "model/MOAgent.h"

#include "framework/MORef.h"
#include "model/Controller.h"

CMOAgent::CMOAgent() : lock_(CMOMutex::Create(false)) {}

CMOAgent::~CMOAgent() = default;

std::string CMOAgent::GetHostName() const {
    return hostName_;
}

std::uint32_t CMOAgent::GetControllerCount() {
    CMOMutexLock guard(lock_.get());
    return static_cast<std::uint32_t>(controllers_.size());
}

std::vector<CMOController*> CMOAgent::GetControllerList() {
    // The guard ends with the copy, so it does not keep the listed controllers alive afterwards.
    CMOMutexLock guard(lock_.get());
    return controllers_;
}

CMOMutex* CMOAgent::GetLock() {
    return lock_.get();
}

bool CMOAgent::IsPasswordEnabled() const {
    return passwordEnabled_;
}

void CMOAgent::DisposeController(CMOController* controller) {
    DisposeManagedObject(controller);
}
