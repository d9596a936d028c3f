/*
 * Holds the process's name and forwards registration, lookup, listing and locking to one of two
 * registries. The name has its own mutex, so reading or changing it does not involve the
 * registries' locks. WithdrawProxy is the one operation with logic of its own, as it passes a
 * registration's reference on to the caller.
 */
#include "framework/MOObjectManager.h"

#include <utility>

#include "framework/MOObject.h"
#include "framework/MOObjectReference.h"

CMOObjectManager::CMOObjectManager(std::string name) : name_(std::move(name)) {}

CMOObjectReference* CMOObjectManager::RegisterObject(const std::string& className,
                                                     const std::string& managerName,
                                                     const std::string& instanceName,
                                                     CMOObject* object) {
    return objects_.Add(className, managerName, instanceName, object);
}

bool CMOObjectManager::UnregisterObject(const CMOObjectReference& reference) {
    return objects_.Remove(reference);
}

CMOObjectReference* CMOObjectManager::RegisterProxy(const std::string& className,
                                                    const std::string& managerName,
                                                    const std::string& instanceName,
                                                    CMOObject* proxy) {
    return proxies_.Add(className, managerName, instanceName, proxy);
}

bool CMOObjectManager::UnregisterProxy(const CMOObjectReference& reference) {
    return proxies_.Remove(reference);
}

CMORef<CMOObject> CMOObjectManager::WithdrawProxy(CMOObject& proxy) {
    const CMOObjectReference* reference = proxy.GetReference();
    if (reference == nullptr) {
        return {};
    }
    const CMOObjectReference copy = *reference;  // the entry owns the one the proxy holds
    // Fails when the entry is already gone, for instance because another thread withdrew it first;
    // only the call that removed the entry may claim its count.
    if (!UnregisterProxy(copy)) {
        return {};
    }
    // Takes over the count the entry held instead of adding one. A proxy counted once by the
    // registry and once by the caller stays at 2, and drops to 1 when the returned holder lets go.
    return CMORef<CMOObject>::Adopt(&proxy);
}

CMOObject* CMOObjectManager::FindObject(const CMOObjectReference& reference) {
    return objects_.Find(reference);
}

CMOObject* CMOObjectManager::FindProxy(const CMOObjectReference& reference) {
    return proxies_.Find(reference);
}

std::string CMOObjectManager::GetName() const {
    // The guard lives until the returned copy is made, so SetName cannot change the text halfway
    // through.
    std::lock_guard<std::mutex> guard(nameLock_);
    return name_;
}

void CMOObjectManager::SetName(std::string name) {
    std::lock_guard<std::mutex> guard(nameLock_);
    name_ = std::move(name);
}

std::vector<CMOObject*> CMOObjectManager::ListProxies() {
    return proxies_.ListLive();
}

std::vector<CMOObject*> CMOObjectManager::ListObjects() {
    return objects_.ListLive();
}

// Nothing here unlocks by scope: the caller must match each lock call with the unlock of the same
// registry on every path out.
void CMOObjectManager::LockProxies() {
    proxies_.Lock();
}

void CMOObjectManager::LockObjects() {
    objects_.Lock();
}

void CMOObjectManager::UnlockProxies() {
    proxies_.Unlock();
}

void CMOObjectManager::UnlockObjects() {
    objects_.Unlock();
}
