/*
 * Builds the four kinds of child object that a controller lists: physical device, virtual disk,
 * drive group and board. Each method runs the matching constructor, which reports a failure
 * through the status, and passes the result to Counted. That helper returns the object holding one
 * count, or deletes it and returns null, so a caller must expect null and find the reason in the
 * status.
 */
#include "agent/AgentObjectFactory.h"

#include "agent/AgentController.h"
#include "agent/AgentControllerBoard.h"
#include "agent/AgentDriveGroup.h"
#include "agent/AgentLogDrive.h"
#include "agent/AgentPhyDevice.h"

namespace {

// The new object with its list's count; none when its build failed (it was never listed, so its
// destructor undoes what the build did).
template <class T>
T* Counted(T* object, CMOStatus& status) {
    // The constructor ran while the arguments of this call were evaluated, and the status is a
    // reference, so an error left by the build is visible here. The list's count has not been
    // taken yet, hence the direct delete.
    if (status.IsError()) {
        delete object;
        return nullptr;
    }
    object->AddRef();
    return object;
}

}  // namespace

CMOAgentPhyDevice* CAgentObjectFactory::MakePhysicalDevice(CMOAgentController& controller,
                                                           CControllerHardware* hardware,
                                                           uint8_t channel, uint8_t targetId,
                                                           uint8_t lun, CMOStatus& status) {
    return Counted(
        new CMOAgentPhyDevice(hardware, channel, targetId, lun, &controller, &controller, status),
        status);
}

CMOAgentLogDrive* CAgentObjectFactory::MakeVirtualDisk(CMOAgentController& controller,
                                                       CControllerHardware* hardware,
                                                       uint32_t number, const std::string& name,
                                                       const std::string& alternateName,
                                                       CMOStatus& status) {
    // The controller is passed twice because the constructor takes it in two roles: as the owning
    // CMOObject and as the CAgentChildHost.
    return Counted(new CMOAgentLogDrive(hardware, number, name, alternateName, &controller,
                                        &controller, status),
                   status);
}

CMOAgentDriveGroup* CAgentObjectFactory::MakeDriveGroup(CMOAgentController& controller,
                                                        CControllerHardware* hardware,
                                                        uint32_t groupId, const std::string& name,
                                                        CMOStatus& status) {
    return Counted(
        new CMOAgentDriveGroup(groupId, name, &controller, &controller, hardware, status), status);
}

CMOAgentControllerBoard* CAgentObjectFactory::MakeBoard(CMOAgentController& controller,
                                                        CControllerHardware* hardware,
                                                        uint32_t boardIndex, CMOStatus& status) {
    return Counted(
        new CMOAgentControllerBoard(hardware, boardIndex, &controller, &controller, status),
        status);
}
