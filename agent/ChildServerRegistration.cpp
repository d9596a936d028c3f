/*
 * Enters a child object in the registry and takes it out again. The registry pointer is kept only
 * after a successful registration and so tells Unregister whether there is anything to undo.
 */
#include "agent/ChildServerRegistration.h"

#include <memory>

#include "framework/MOErrorInfo.h"
#include "framework/MOObject.h"
#include "framework/MOObjectHost.h"
#include "framework/MOObjectReference.h"
#include "framework/MOStatus.h"

void CChildServerRegistration::Register(CMOObject& object, CMOObjectHost& registry,
                                        const std::string& className,
                                        const std::string& managerName,
                                        const std::string& instanceName, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    CMOObjectReference* reference =
        registry.RegisterObject(className, managerName, instanceName, &object);
    if (reference == nullptr) {
        // registry_ stays null here, so a later Unregister leaves the entry that already holds
        // this reference alone.
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kRegistration, 0));
        return;
    }
    object.SetReference(reference);
    registry_ = &registry;
}

void CChildServerRegistration::Unregister(CMOObject& object) {
    if (registry_ == nullptr) {
        return;
    }
    if (const CMOObjectReference* reference = object.GetReference(); reference != nullptr) {
        registry_->UnregisterObject(*reference);
    }
    // Makes a second call do nothing.
    registry_ = nullptr;
}
