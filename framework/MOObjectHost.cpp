/*
 * Gives a managed object two separate registries and forwards each call to one of them. Because
 * they are separate, a reference registered as an object does not block the same reference as a
 * proxy, and a search in one never finds entries of the other.
 */
#include "framework/MOObjectHost.h"

CMOObjectHost::CMOObjectHost() {
    // Stores a plain pointer without adding a reference, so the host does not keep itself alive.
    SetOwner(this);
}

CMOObjectReference* CMOObjectHost::RegisterObject(const std::string& className,
                                                  const std::string& managerName,
                                                  const std::string& instanceName,
                                                  CMOObject* object) {
    return objects_.Add(className, managerName, instanceName, object);
}

bool CMOObjectHost::UnregisterObject(const CMOObjectReference& reference) {
    return objects_.Remove(reference);
}

CMOObjectReference* CMOObjectHost::RegisterProxy(const std::string& className,
                                                 const std::string& managerName,
                                                 const std::string& instanceName,
                                                 CMOObject* proxy) {
    return proxies_.Add(className, managerName, instanceName, proxy);
}

bool CMOObjectHost::UnregisterProxy(const CMOObjectReference& reference) {
    return proxies_.Remove(reference);
}

CMOObject* CMOObjectHost::FindObject(const CMOObjectReference& reference) {
    return objects_.Find(reference);
}

CMOObject* CMOObjectHost::FindProxy(const CMOObjectReference& reference) {
    return proxies_.Find(reference);
}

std::vector<CMOObject*>& CMOObjectHost::ListObjects(std::vector<CMOObject*>& list) {
    // Replaces the previous contents without releasing them, so a caller that reuses a list must
    // first give back the references it holds.
    list = objects_.ListLive();
    return list;
}

std::vector<CMOObject*>& CMOObjectHost::ListProxies(std::vector<CMOObject*>& list) {
    list = proxies_.ListLive();
    return list;
}
