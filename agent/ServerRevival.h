// Making the server object of an agent controller's child, or reviving the one a refresh found
// gone and kept registered under the same reference.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/MORef.h"

class CMOObject;
class CMOObjectHost;
class CMOStatus;

// The instance names of the children's server objects: the controller's name, a backslash and
// the child's own part.
std::string PhyDeviceInstanceName(const std::string& controllerName, std::uint32_t channel,
                                  std::uint32_t targetId, std::uint32_t lun);
std::string LogDriveInstanceName(const std::string& controllerName, std::uint32_t number);
std::string DriveGroupInstanceName(const std::string& controllerName, const std::string& group);
std::string ControllerBoardInstanceName(const std::string& controllerName, std::uint32_t index);

// Constructs the family's server object with the caller's values; its constructor registers it
// with the agent and attaches (8, 0) when the reference is taken. Null only when memory is
// exhausted.
using MakeServer = std::function<CMOObject*(CMOStatus& status)>;
// Refreshes a registered object with the caller's values (the family's revival).
using ReviveServer = std::function<void(CMOObject& object, CMOStatus& status)>;

// The server object: a new one, or, when its reference is registered by an object marked
// invalid, that object marked valid and revived. The answer holds one count for the caller: a
// new object's registration count, a revived object's lookup count. Empty, with the error in
// `status`, when the new object failed for another reason than its registration (it is disposed
// of), when the reference is registered and valid ((8, 0) "Object to be created is registered and
// STILL VALID????"), or when it is taken and nothing is found ((8, 0) "Object registered, but
// doesn't exist").
CMORef<CMOObject> CreateOrReviveServer(CMOObjectHost& agent, const std::string& className,
                                       const std::string& managerName,
                                       const std::string& instanceName, const MakeServer& make,
                                       const ReviveServer& revive, CMOStatus& status);
