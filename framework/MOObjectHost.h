#pragma once

#include <string>
#include <vector>

#include "framework/MOObject.h"
#include "framework/MOObjectRegistry.h"

class CMOObjectReference;

// A managed object that keeps registries of its own: one of local objects and one of proxies.
// The agent (the agent server, and the agent proxy of a client) registers its controllers and
// their children here rather than with the process's object manager, so that they are found
// through the agent they belong to; the client's update receiver and the agent's proxy of it
// derive from it as well.
//
// Both registries follow CMOObjectRegistry's rules: an entry holds one reference on its object,
// lookups and listings add one for the caller, and an object unregisters itself from its
// destructor. A host makes itself its own owner; a subclass may name another owner.
class CMOObjectHost : public CMOObject {
  public:
    CMOObjectHost();
    ~CMOObjectHost() override = default;

    // Registers `object` under the reference of the three parts and answers that reference
    // (owned by the registry), or null when an equal reference is registered already.
    virtual CMOObjectReference* RegisterObject(const std::string& className,
                                               const std::string& managerName,
                                               const std::string& instanceName, CMOObject* object);
    virtual bool UnregisterObject(const CMOObjectReference& reference);
    virtual CMOObjectReference* RegisterProxy(const std::string& className,
                                              const std::string& managerName,
                                              const std::string& instanceName, CMOObject* proxy);
    virtual bool UnregisterProxy(const CMOObjectReference& reference);

    // The object registered under an equal reference with one reference added for the caller,
    // or null.
    virtual CMOObject* FindObject(const CMOObjectReference& reference);
    virtual CMOObject* FindProxy(const CMOObjectReference& reference);

    // Fills `list` with the live objects (each with a reference added) and answers it.
    virtual std::vector<CMOObject*>& ListObjects(std::vector<CMOObject*>& list);
    virtual std::vector<CMOObject*>& ListProxies(std::vector<CMOObject*>& list);

    virtual std::string GetHostName() const = 0;

  private:
    CMOObjectRegistry objects_;
    CMOObjectRegistry proxies_;
};
