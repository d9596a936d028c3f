#include "model/ProxyLinks.h"

#include "framework/MOObject.h"
#include "framework/MOObjectHost.h"
#include "framework/MOObjectReference.h"
#include "model/ObjectRecords.h"

bool IsNoDriveGroupReference(const std::string& reference) {
    static const CMOObjectReference kDummy("CMODummy", "", "CMODummy");
    return CMOObjectReference(reference) == kDummy;
}

ReferenceFamily RegistryFamilies(CMOObjectHost& host) {
    return [&host](const std::string& reference) -> uint32_t {
        CMOObject* proxy = host.FindProxy(CMOObjectReference(reference));
        if (proxy == nullptr) {
            return MOTypeId::kObject;
        }
        uint32_t family = MOTypeId::kObject;
        for (uint32_t candidate : {MOTypeId::kControllerBoard, MOTypeId::kLogDrive,
                                   MOTypeId::kPhyDevice, MOTypeId::kDriveGroup}) {
            if (proxy->IsA(candidate) != nullptr) {
                family = candidate;
                break;
            }
        }
        proxy->Release();
        return family;
    };
}

ReferenceProxy RegistryProxies(CMOObjectHost& host) {
    return [&host](const std::string& reference) -> CMOObject* {
        CMOObject* proxy = host.FindProxy(CMOObjectReference(reference));
        if (proxy != nullptr) {
            // The registry's own reference keeps it alive while the caller links it.
            proxy->Release();
        }
        return proxy;
    };
}

void RegisterProxyWith(CMOObjectHost* host, const std::string& reference, CMOObject& proxy) {
    if (host == nullptr) {
        return;
    }
    const CMOObjectReference parts(reference);
    proxy.SetReference(host->RegisterProxy(parts.GetClassName(), parts.GetManagerName(),
                                           parts.GetInstanceName(), &proxy));
}

void UnregisterProxyFrom(CMOObjectHost* host, CMOObject& proxy) {
    if (host == nullptr) {
        return;
    }
    if (const CMOObjectReference* reference = proxy.GetReference(); reference != nullptr) {
        const CMOObjectReference copy = *reference;  // the entry owns the one we were given
        host->UnregisterProxy(copy);
    }
}

void ReleaseProxyFrom(CMOObjectHost* host, CMOObject& proxy) {
    const bool registered = host != nullptr && proxy.GetReference() != nullptr;
    UnregisterProxyFrom(host, proxy);
    if (registered) {
        proxy.Release();
    } else {
        delete &proxy;
    }
}
