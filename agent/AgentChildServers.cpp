/*
 * Creates the agent's child servers and the controller servers that own them. The four Make
 * methods differ in the instance name they compute and in the two closures they pass on: one
 * constructs a new server, the other refreshes an old one from the hardware. MakeOrRevive gives
 * both to CreateOrReviveServer, which uses one of them, and casts the result back to the concrete
 * class. MakeControllerServerFactory wraps one such child factory in a closure that builds a
 * controller server per device path; the manager is held by reference throughout and has to
 * outlive it all.
 */
#include "agent/AgentChildServers.h"

#include <new>

#include "agent/MOAgentImpl.h"
#include "agent/MOSocketControllerBoardServer.h"
#include "agent/MOSocketControllerServer.h"
#include "agent/MOSocketDriveGroupServer.h"
#include "agent/MOSocketLogDriveServer.h"
#include "agent/MOSocketPhyDeviceServer.h"
#include "agent/ServerRevival.h"
#include "framework/MOClassNames.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"

namespace {

// Makes or revives one child server of `controller`; answers it with the one count its list
// takes over (the registration's for a new object, the lookup's for a revived one).
template <class Server, class Make, class Revive>
Server* MakeOrRevive(CMOAgentController& controller, CMOSocketObjectManager& manager,
                     const char* className, const std::string& instance, Make&& make,
                     Revive&& revive, CMOStatus& status) {
    CMOAgentImpl* agent = controller.GetAgentImpl();
    // A controller without an agent has nowhere to register a child, so the answer is null with
    // the status left as it was. Callers therefore test the pointer as well as the status.
    if (agent == nullptr || status.IsError()) {
        return nullptr;
    }
    const std::string managerName = manager.GetName();
    CMORef<CMOObject> server = CreateOrReviveServer(
        *agent, className, managerName, instance,
        [&](CMOStatus& made) -> CMOObject* { return make(*agent, managerName, made); },
        [&](CMOObject& object, CMOStatus& revived) {
            // The revival works on plain CMOObject references. An object of another class is not
            // refreshed here, and the cast further down then turns the answer into null.
            if (auto* child = dynamic_cast<Server*>(&object)) {
                revive(*child, revived);
            }
        },
        status);
    // The cast also takes a null reference, so a failed creation and an object of the wrong class
    // leave by the same path. The count is still held by the reference there and is given back
    // when it goes out of scope.
    auto* child = dynamic_cast<Server*>(server.Get());
    if (child == nullptr) {
        return nullptr;
    }
    // The answer's count (a new object's registration count, a revived one's lookup count) is
    // the list's.
    static_cast<void>(server.Detach());
    return child;
}

}  // namespace

CMOAgentPhyDevice* CAgentChildServers::MakePhysicalDevice(CMOAgentController& controller,
                                                          CControllerHardware* hardware,
                                                          uint8_t channel, uint8_t targetId,
                                                          uint8_t lun, CMOStatus& status) {
    return MakeOrRevive<CMOSocketPhyDeviceServer>(
        controller, manager_, MOClassName::kPhyDeviceServer,
        PhyDeviceInstanceName(controller.GetControllerName(), channel, targetId, lun),
        [&](CMOObjectHost& agent, const std::string& managerName, CMOStatus& made) {
            // A failed allocation gives null instead of an exception; a failure inside the
            // constructor is reported through `made`.
            return new (std::nothrow) CMOSocketPhyDeviceServer(
                hardware, channel, targetId, lun, agent, managerName, &controller, made);
        },
        [&](CMOSocketPhyDeviceServer& device, CMOStatus& revived) {
            device.UpdateFromHardware(hardware, channel, targetId, lun, revived);
        },
        status);
}

CMOAgentLogDrive* CAgentChildServers::MakeVirtualDisk(CMOAgentController& controller,
                                                      CControllerHardware* hardware,
                                                      uint32_t number, const std::string& name,
                                                      const std::string& alternateName,
                                                      CMOStatus& status) {
    return MakeOrRevive<CMOSocketLogDriveServer>(
        controller, manager_, MOClassName::kLogDriveServer,
        LogDriveInstanceName(controller.GetControllerName(), number),
        [&](CMOObjectHost& agent, const std::string& managerName, CMOStatus& made) {
            return new (std::nothrow) CMOSocketLogDriveServer(
                hardware, number, name, alternateName, agent, managerName, &controller, made);
        },
        [&](CMOSocketLogDriveServer& disk, CMOStatus& revived) {
            // Both names are passed again, because a tag that comes back may belong to a disk with
            // another name than the one the object was made with.
            disk.UpdateFromHardware(hardware, number, name, alternateName, revived);
        },
        status);
}

CMOAgentDriveGroup* CAgentChildServers::MakeDriveGroup(CMOAgentController& controller,
                                                       CControllerHardware* hardware,
                                                       uint32_t groupId, const std::string& name,
                                                       CMOStatus& status) {
    return MakeOrRevive<CMOSocketDriveGroupServer>(
        controller, manager_, MOClassName::kDriveGroupServer,
        DriveGroupInstanceName(controller.GetControllerName(), name),
        [&](CMOObjectHost& agent, const std::string& managerName, CMOStatus& made) {
            return new (std::nothrow) CMOSocketDriveGroupServer(groupId, name, agent, managerName,
                                                                &controller, hardware, made);
        },
        [&](CMOSocketDriveGroupServer& group, CMOStatus& revived) {
            // The instance name of a group comes from its name, such as "DevGrp_3" for id 3, while
            // the other children are keyed by numbers. The revival therefore hands both id and
            // name to Build.
            group.Build(groupId, name, hardware, revived);
        },
        status);
}

CMOAgentControllerBoard* CAgentChildServers::MakeBoard(CMOAgentController& controller,
                                                       CControllerHardware* hardware,
                                                       uint32_t boardIndex, CMOStatus& status) {
    return MakeOrRevive<CMOSocketControllerBoardServer>(
        controller, manager_, MOClassName::kControllerBoardServer,
        ControllerBoardInstanceName(controller.GetControllerName(), boardIndex),
        [&](CMOObjectHost& agent, const std::string& managerName, CMOStatus& made) {
            return new (std::nothrow) CMOSocketControllerBoardServer(
                hardware, boardIndex, agent, managerName, &controller, made);
        },
        [&](CMOSocketControllerBoardServer& board, CMOStatus& revived) {
            board.UpdateFromHardware(hardware, boardIndex, revived);
        },
        status);
}

// The closure captures the child factory as a shared pointer, so one factory serves every
// controller and lives as long as a copy of the closure does. The controller servers get it by
// plain reference, which does not keep it alive: the closure must be kept at least as long as they
// are.
ControllerFactory MakeControllerServerFactory(CMOSocketObjectManager& manager) {
    auto children = std::make_shared<CAgentChildServers>(manager);
    return [children, &manager](const std::string& devicePath, CMOAgent& agent,
                                CMOStatus& status) -> CMOController* {
        // The controller server needs the concrete agent class. For any other agent the answer is
        // null, and the status is not touched.
        auto* agentImpl = dynamic_cast<CMOAgentImpl*>(&agent);
        if (agentImpl == nullptr) {
            return nullptr;
        }
        auto* controller = new (std::nothrow)
            CMOSocketControllerServer(devicePath, agentImpl, manager, *children, status);
        // The constructor reports failure through the status and still leaves an object behind, so
        // both are tested; deleting a null pointer does nothing.
        if (controller == nullptr || status.IsError()) {
            // Never listed, so nothing else holds it.
            delete controller;
            return nullptr;
        }
        return controller;
    };
}
