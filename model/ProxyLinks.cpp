/*
 * Translates between reference texts and the proxies registered with a host, and ties a proxy's
 * registration to its lifetime. The two lookup functions return closures that search the registry
 * anew on every call, so they see its current content. Registration stores the resulting reference
 * in the proxy, and removal later uses that reference to find the entry.
 */
#include "model/ProxyLinks.h"

#include "framework/MOClassNames.h"
#include "framework/MOObject.h"
#include "framework/MOObjectHost.h"
#include "framework/MOObjectReference.h"
#include "framework/MORef.h"
#include "model/ObjectRecords.h"

bool IsNoDriveGroupReference(const std::string& reference) {
    static const CMOObjectReference kDummy(MOClassName::kDummy, "", MOClassName::kDummy);
    return CMOObjectReference(reference) == kDummy;
}

ReferenceFamily RegistryFamilies(CMOObjectHost& host) {
    // The closure holds the host by reference, so it must not outlive it.
    return [&host](const std::string& reference) -> uint32_t {
        const CMORef<CMOObject> proxy =
            CMORef<CMOObject>::Adopt(host.FindProxy(CMOObjectReference(reference)));
        if (proxy) {
            // The order decides when a proxy passes more than one test. A proxy of none of these
            // families gets the same answer as an unknown reference.
            for (uint32_t candidate : {MOTypeId::kControllerBoard, MOTypeId::kLogDrive,
                                       MOTypeId::kPhyDevice, MOTypeId::kDriveGroup}) {
                if (proxy->IsA(candidate) != nullptr) {
                    return candidate;
                }
            }
        }
        return MOTypeId::kObject;
    };
}

ReferenceProxy RegistryProxies(CMOObjectHost& host) {
    return [&host](const std::string& reference) -> CMOObject* {
        // The registry's own count keeps it alive while the caller links it.
        return CMORef<CMOObject>::Adopt(host.FindProxy(CMOObjectReference(reference))).Get();
    };
}

void RegisterProxyWith(CMOObjectHost* host, const std::string& reference, CMOObject& proxy) {
    if (host == nullptr) {
        return;
    }
    const CMOObjectReference parts(reference);
    // The proxy takes whatever the registry returns, so a refused duplicate leaves it without a
    // reference and UnregisterProxyFrom then skips it.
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
    UnregisterProxyFrom(host, proxy);
    // Unregistering handed the registration's count, if there was one, to us.
    DisposeManagedObject(&proxy);
}
