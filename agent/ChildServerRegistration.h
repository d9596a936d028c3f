// The registration of one of a controller's child server objects (board, physical device,
// drive group, virtual disk) with the agent's object registry, under the reference (class name,
// the object manager's name, the instance name of ServerRevival.h). The server holds one
// as a member: it registers in the server's constructor and takes the object out again in its
// destructor.
#pragma once

#include <string>

class CMOObject;
class CMOObjectHost;
class CMOStatus;

class CChildServerRegistration {
  public:
    CChildServerRegistration() = default;
    CChildServerRegistration(const CChildServerRegistration&) = delete;
    CChildServerRegistration& operator=(const CChildServerRegistration&) = delete;

    // Registers `object` (which takes the registry's reference) unless the status already holds
    // an error; a reference registered already attaches the category-8 registration error,
    // which the controller's make-or-revive step turns into a revival.
    void Register(CMOObject& object, CMOObjectHost& registry, const std::string& className,
                  const std::string& managerName, const std::string& instanceName,
                  CMOStatus& status);
    // Takes `object` out of the registry when Register registered it.
    void Unregister(CMOObject& object);

  private:
    CMOObjectHost* registry_ = nullptr;
};
