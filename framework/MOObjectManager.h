#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "framework/MOObjectRegistry.h"
#include "framework/MORef.h"

class CMOObject;
class CMOObjectReference;

// A process's object manager: its name (a CMOHostAddress text) and two registries, one of the
// local objects that peers address and one of the proxies that stand for remote objects. Every
// operation forwards to the registry it names, with that registry's rules.
class CMOObjectManager {
  public:
    explicit CMOObjectManager(std::string name = {});
    CMOObjectManager(const CMOObjectManager&) = delete;
    CMOObjectManager& operator=(const CMOObjectManager&) = delete;
    virtual ~CMOObjectManager() = default;

    virtual CMOObjectReference* RegisterObject(const std::string& className,
                                               const std::string& managerName,
                                               const std::string& instanceName, CMOObject* object);
    virtual bool UnregisterObject(const CMOObjectReference& reference);
    virtual CMOObjectReference* RegisterProxy(const std::string& className,
                                              const std::string& managerName,
                                              const std::string& instanceName, CMOObject* proxy);
    virtual bool UnregisterProxy(const CMOObjectReference& reference);
    // Unregisters `proxy`, which the caller keeps alive with a count of its own, and answers the
    // count its registration held; empty when it is not registered.
    CMORef<CMOObject> WithdrawProxy(CMOObject& proxy);
    virtual CMOObject* FindObject(const CMOObjectReference& reference);
    virtual CMOObject* FindProxy(const CMOObjectReference& reference);

    virtual std::string GetName() const;

    virtual std::vector<CMOObject*> ListProxies();
    virtual std::vector<CMOObject*> ListObjects();

    virtual void LockProxies();
    virtual void LockObjects();
    virtual void UnlockProxies();
    virtual void UnlockObjects();

  protected:
    // The manager takes its name once it knows its port.
    void SetName(std::string name);

  private:
    mutable std::mutex nameLock_;
    std::string name_;  // guarded by nameLock_
    CMOObjectRegistry objects_;
    CMOObjectRegistry proxies_;
};
