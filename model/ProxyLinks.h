// How a client proxy's record finds the proxies of the objects it names (a device's drive
// group, a virtual disk's drive groups, a drive group's members and virtual disks).
//
// Records are applied in two steps so that a record naming something it must not leaves the
// model as it was: CheckLinks asks only for the family of each named reference and refuses the
// record when one is unknown or of the wrong family; Apply then finds every named proxy, which
// CheckLinks has guaranteed to exist. The controller proxy answers both from the controller
// record being applied; a proxy reading a record on its own answers them from the agent proxy's
// proxy registry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/MOObjectHost.h"
#include "model/Controller.h"
#include "model/ObjectRecords.h"

class CMOObject;
class CMOWireReader;

// The family id (MOTypeId) of the proxy a reference names, or MOTypeId::kObject when there is
// none.
using ReferenceFamily = std::function<uint32_t(const std::string& reference)>;
// The proxy a reference names; the caller keeps no reference count on it beyond the call.
using ReferenceProxy = std::function<CMOObject*(const std::string& reference)>;

// Whether the text is the reference a device in no drive group carries.
bool IsNoDriveGroupReference(const std::string& reference);

// Both answered from `host`'s proxy registry: a proxy's family is the first of the four
// storage families (board, virtual disk, physical device, drive group) whose type test it
// passes.
ReferenceFamily RegistryFamilies(CMOObjectHost& host);
ReferenceProxy RegistryProxies(CMOObjectHost& host);

// Registers `proxy` with `host`'s proxy registry under the reference text's three parts and
// makes the returned reference its own (none when an equal reference is registered already).
void RegisterProxyWith(CMOObjectHost* host, const std::string& reference, CMOObject& proxy);
// Removes `proxy`'s reference from its owner's proxy registry, if it still has one. The
// registry's count is not given back here: a destructor calls it.
void UnregisterProxyFrom(CMOObjectHost* host, CMOObject& proxy);
// Ends the model's hold on a child proxy: it leaves the registry and gives back the count the
// registration held, so it is deleted now unless another holder keeps it.
void ReleaseProxyFrom(CMOObjectHost* host, CMOObject& proxy);

// Reads `proxy`'s record of type `Record` after its reference and applies it inside
// `controller`'s access bracket when it parsed whole and Proxy::CheckLinks accepts its links in
// `host`'s registry; otherwise the reader is failed and nothing changes.
template <typename Record, typename Proxy>
void ReadLinkedRecord(Proxy& proxy, CMOObjectHost* host, CMOController* controller,
                      CMOWireReader& reader) {
    Record record;
    RecordReader in(reader);
    if (!record.ReadBody(in)) {
        return;
    }
    if (host == nullptr || !Proxy::CheckLinks(record, RegistryFamilies(*host))) {
        in.Reject();
        return;
    }
    ControllerAccess access(controller);
    proxy.Apply(record, RegistryProxies(*host));
}
