/*
 * Links a drive group to its member devices and virtual disks through plain pointers found from
 * the references in its record. CheckLinks has to accept a record before Apply changes anything.
 * Later, Forget removes the pointers to one dropped sibling, and Detach removes them all together
 * with the controller.
 */
#include "model/MOSocketDriveGroupProxy.h"

#include "framework/MOWireReader.h"
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/MOSocketAgentProxy.h"
#include "model/PhyDevice.h"

CMOSocketDriveGroupProxy::CMOSocketDriveGroupProxy(CMOSocketAgentProxy* agent,
                                                   CMOController* controller,
                                                   const std::string& reference)
    : CMODriveGroup(agent, controller), agent_(agent) {
    RegisterProxyWith(agent_, reference, *this);
}

CMOSocketDriveGroupProxy::~CMOSocketDriveGroupProxy() {
    UnregisterProxyFrom(agent_, *this);
}

CMOObject* CMOSocketDriveGroupProxy::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMODriveGroup::CastTo(typeId);
}

void CMOSocketDriveGroupProxy::ReadFrom(CMOWireReader& reader) {
    ReadLinkedRecord<DriveGroupRecord>(*this, agent_, controller_, reader);
}

bool CMOSocketDriveGroupProxy::CheckLinks(const DriveGroupRecord& record,
                                          const ReferenceFamily& familyOf) {
    for (const std::string& member : record.members) {
        // One member of another family, or one that is unknown, refuses the whole record.
        if (familyOf(member) != MOTypeId::kPhyDevice) {
            return false;
        }
    }
    for (const std::string& disk : record.virtualDisks) {
        if (familyOf(disk) != MOTypeId::kLogDrive) {
            return false;
        }
    }
    return true;
}

void CMOSocketDriveGroupProxy::Apply(const DriveGroupRecord& record, const ReferenceProxy& find) {
    SetValid(true);
    refreshTime_ = record.refreshTime;
    name_ = record.name;
    maxDevices_ = record.maxDevices;
    freeSpace_ = record.freeSpace;
    deviceCapacity_ = record.deviceCapacity;
    number_ = record.number;
    // The record names the full membership, so the list is built anew and a device no longer named
    // drops out.
    memberDevices_.clear();
    for (const std::string& member : record.members) {
        // A reference without a proxy is left out, so the list holds no null pointers.
        if (auto* device = dynamic_cast<CMOPhyDevice*>(find(member)); device != nullptr) {
            memberDevices_.push_back(device);
        }
    }
    virtualDisks_.clear();
    for (const std::string& disk : record.virtualDisks) {
        if (auto* virtualDisk = dynamic_cast<CMOLogDrive*>(find(disk)); virtualDisk != nullptr) {
            virtualDisks_.push_back(virtualDisk);
        }
    }
}

void CMOSocketDriveGroupProxy::Forget(CMOObject* gone) {
    // Only addresses are compared, so both lists can be searched without knowing the family of
    // `gone`; an object in neither list changes nothing.
    std::erase_if(memberDevices_, [gone](CMOPhyDevice* device) { return device == gone; });
    std::erase_if(virtualDisks_, [gone](CMOLogDrive* disk) { return disk == gone; });
}

void CMOSocketDriveGroupProxy::Detach() {
    SetValid(false);
    // Siblings may be deleted while another holder still keeps this group, so no pointer to them
    // may stay.
    memberDevices_.clear();
    virtualDisks_.clear();
    controller_ = nullptr;
    parentController_ = nullptr;
}
