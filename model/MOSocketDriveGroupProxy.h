// CMOSocketDriveGroupProxy: the client's image of one drive group of an agent's controller. It
// fills the family's data from the group's wire record and links the group to the proxies of its
// member devices and of the virtual disks built on it. Drive groups have no commands.
//
// Owner, registration and lifetime as for CMOSocketPhyDeviceProxy.
#pragma once

#include <cstdint>
#include <string>

#include "model/DriveGroup.h"
#include "model/ObjectRecords.h"
#include "model/ProxyLinks.h"

class CMOSocketAgentProxy;

class CMOSocketDriveGroupProxy : public CMODriveGroup {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kSocketDriveGroupProxy;

    CMOSocketDriveGroupProxy(CMOSocketAgentProxy* agent, CMOController* controller,
                             const std::string& reference);
    ~CMOSocketDriveGroupProxy() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // Reads the record after its reference and applies it when it parsed whole and every member
    // and virtual disk it names is a proxy of that family; otherwise the reader is failed and
    // nothing changes.
    void ReadFrom(CMOWireReader& reader) override;

    static bool CheckLinks(const DriveGroupRecord& record, const ReferenceFamily& familyOf);
    void Apply(const DriveGroupRecord& record, const ReferenceProxy& find);
    void Forget(CMOObject* gone);
    void Detach();

  private:
    CMOSocketAgentProxy* const agent_;
};
