/*
 * Builds the instance names under which a controller's children are registered, and obtains the
 * server object for such a name. Creation is tried first, and only a registration failure leads on
 * to looking up the object that already holds the reference. That object is reused only if it was
 * marked invalid.
 */
#include "agent/ServerRevival.h"

#include "framework/MOErrorInfo.h"
#include "framework/MOObjectHost.h"
#include "framework/MOObjectReference.h"
#include "framework/MOStatus.h"

namespace {

void SetRegistrationError(CMOStatus& status, std::string text) {
    status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kRegistration, 0, std::move(text)));
}

}  // namespace

// The labels keep the numbers apart: controller "c0" with channel 1, target 12 and lun 0 gives
// "c0\chn1tgt12lun0".
std::string PhyDeviceInstanceName(const std::string& controllerName, std::uint32_t channel,
                                  std::uint32_t targetId, std::uint32_t lun) {
    return controllerName + "\\chn" + std::to_string(channel) + "tgt" + std::to_string(targetId) +
           "lun" + std::to_string(lun);
}

std::string LogDriveInstanceName(const std::string& controllerName, std::uint32_t number) {
    return controllerName + "\\" + std::to_string(number);
}

std::string DriveGroupInstanceName(const std::string& controllerName, const std::string& group) {
    return controllerName + "\\" + group;
}

// Gives the same text as LogDriveInstanceName for the same number, so the class or manager name in
// the reference has to tell the two apart.
std::string ControllerBoardInstanceName(const std::string& controllerName, std::uint32_t index) {
    return controllerName + "\\" + std::to_string(index);
}

CMORef<CMOObject> CreateOrReviveServer(CMOObjectHost& agent, const std::string& className,
                                       const std::string& managerName,
                                       const std::string& instanceName, const MakeServer& make,
                                       const ReviveServer& revive, CMOStatus& status) {
    if (status.IsError()) {
        return {};
    }
    CMOObject* made = make(status);
    if (status.IsOk() && made != nullptr) {
        return CMORef<CMOObject>::Adopt(made);
    }
    // A server whose registration failed holds no reference: disposing of it unregisters
    // nothing, so the object registered under that reference stays.
    DisposeManagedObject(made);
    // A null object without an error becomes a resource error, which the category test below then
    // returns to the caller.
    if (made == nullptr && status.IsOk()) {
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kResource, 0));
    }
    if (status.GetCategory() != MOCategory::kRegistration) {
        return {};
    }
    // The registration error has served its purpose; left in place, it would make a successful
    // revival look failed.
    status.Clear();
    CMORef<CMOObject> found = CMORef<CMOObject>::Adopt(
        agent.FindObject(CMOObjectReference(className, managerName, instanceName)));
    if (!found) {
        SetRegistrationError(status, "Object registered, but doesn't exist");
        return {};
    }
    if (found->IsValid()) {
        SetRegistrationError(status, "Object to be created is registered and STILL VALID????");
        return {};
    }
    found->SetValid(true);
    // The object is returned even when the revival leaves an error, so a caller has to look at the
    // status as well as the reference.
    revive(*found, status);
    return found;
}
