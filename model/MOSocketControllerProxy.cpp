/*
 * Keeps a controller's four child lists in step with the agent's records and sends the
 * controller's commands. A record passes through ReadFrom, CheckRecord and ApplyRecord in that
 * order; ApplyRecord relies on the checks and refuses nothing itself. Lookups go through a
 * ChildIndex, which maps the three parts of a reference to a family and a proxy and is built anew
 * for each pass. Children that drop out go to ReleaseChildren, which cuts the links in both
 * directions before giving them up. Commands share RunScalarCommand or RunProxyCommand, the latter
 * with one function to write the arguments and one to read the reply.
 */
#include "model/MOSocketControllerProxy.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <variant>

#include "framework/MOObjectReference.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/MOSocketAgentProxy.h"
#include "model/MOSocketControllerBoardProxy.h"
#include "model/MOSocketDriveGroupProxy.h"
#include "model/MOSocketLogDriveProxy.h"
#include "model/MOSocketPhyDeviceProxy.h"
#include "model/ProxyCommand.h"
#include "model/ProxyLinks.h"

namespace {

// References are equal when their three parts are, whatever their texts.
using ReferenceKey = std::tuple<std::string, std::string, std::string>;

ReferenceKey KeyOf(const CMOObjectReference& reference) {
    return {reference.GetClassName(), reference.GetManagerName(), reference.GetInstanceName()};
}

ReferenceKey KeyOf(const std::string& text) {
    return KeyOf(CMOObjectReference(text));
}

struct IndexEntry {
    uint32_t family = MOTypeId::kObject;
    CMOObject* proxy = nullptr;  // none for a child that is still to be created
};
using ChildIndex = std::map<ReferenceKey, IndexEntry>;

template <class List>
void IndexList(const List& list, uint32_t family, ChildIndex& index) {
    for (CMOObject* child : list) {
        // A child without a reference has no key, so no record can name it and it stays out of the
        // index.
        if (const CMOObjectReference* reference = child->GetReference(); reference != nullptr) {
            index[KeyOf(*reference)] = {family, child};
        }
    }
}

// Every child of the four lists under its reference and family.
template <class Boards, class Devices, class Disks, class Groups>
ChildIndex IndexChildren(const Boards& boards, const Devices& devices, const Disks& disks,
                         const Groups& groups) {
    ChildIndex index;
    IndexList(boards, MOTypeId::kControllerBoard, index);
    IndexList(devices, MOTypeId::kPhyDevice, index);
    IndexList(disks, MOTypeId::kLogDrive, index);
    IndexList(groups, MOTypeId::kDriveGroup, index);
    return index;
}

// kObject is the answer for a reference that is not in the index. No child list uses that family,
// so a link check that expects a device or a disk refuses an unknown reference without a separate
// test.
uint32_t FamilyIn(const ChildIndex& index, const std::string& reference) {
    const auto found = index.find(KeyOf(reference));
    return found == index.end() ? MOTypeId::kObject : found->second.family;
}

// The new list of one family: the proxies the record names, in its order, reusing those that
// exist. Proxies it makes are entered in `index`.
template <class Proxy, class Family>
std::vector<Family*> RebuildList(const std::vector<std::string>& references,
                                 CMOSocketAgentProxy* agent, CMOController* controller,
                                 ChildIndex& index) {
    std::vector<Family*> list;
    for (const std::string& reference : references) {
        // The entry is a reference into the map, so storing a new proxy in it also makes the child
        // visible to the lookups ApplyRecord does afterwards.
        IndexEntry& entry = index[KeyOf(reference)];
        if (entry.proxy == nullptr) {
            auto* proxy = new Proxy(agent, controller, reference);
            // A constructor cannot return a failure, so a missing reference is the sign that the
            // registration did not take.
            if (proxy->GetReference() == nullptr) {
                // Someone registered it meanwhile; never two proxies for one object.
                DisposeManagedObject(proxy);
                // The entry keeps its null proxy, and ApplyRecord then treats this child as
                // absent.
                continue;
            }
            entry.proxy = proxy;
        }
        // CheckRecord has refused a known child listed under another family, so the cast finds the
        // expected type and does not put a null in the list.
        list.push_back(dynamic_cast<Family*>(entry.proxy));
    }
    return list;
}

template <class Family>
void CollectGone(const std::vector<Family*>& before, const std::vector<Family*>& after,
                 std::vector<CMOObject*>& gone) {
    // Comparing pointers is enough, because RebuildList reuses the existing proxy of a child that
    // is still named.
    for (Family* child : before) {
        if (std::find(after.begin(), after.end(), child) == after.end()) {
            gone.push_back(child);
        }
    }
}

// Each proxy family's unlinking, by its type.
void ForgetIn(CMOObject* child, CMOObject* gone) {
    // A board matches no branch: it has no links to siblings that would need cutting.
    if (auto* device = dynamic_cast<CMOSocketPhyDeviceProxy*>(child)) {
        device->Forget(gone);
    } else if (auto* disk = dynamic_cast<CMOSocketLogDriveProxy*>(child)) {
        disk->Forget(gone);
    } else if (auto* group = dynamic_cast<CMOSocketDriveGroupProxy*>(child)) {
        group->Forget(gone);
    }
}

// Boards are included here, unlike in ForgetIn, because they too point to the controller.
void DetachChild(CMOObject* child) {
    if (auto* device = dynamic_cast<CMOSocketPhyDeviceProxy*>(child)) {
        device->Detach();
    } else if (auto* disk = dynamic_cast<CMOSocketLogDriveProxy*>(child)) {
        disk->Detach();
    } else if (auto* group = dynamic_cast<CMOSocketDriveGroupProxy*>(child)) {
        group->Detach();
    } else if (auto* board = dynamic_cast<CMOSocketControllerBoardProxy*>(child)) {
        board->Detach();
    }
}

}  // namespace

CMOSocketControllerProxy::CMOSocketControllerProxy(CMOSocketAgentProxy* agent,
                                                   const CMOObjectReference& reference)
    : CMOClientController(agent), agent_(agent) {
    RegisterProxyWith(agent_, reference.GetFullName(), *this);
}

CMOSocketControllerProxy::~CMOSocketControllerProxy() {
    // Copied first, because the lists are emptied before the children are detached and released.
    const std::vector<CMOObject*> children = AllChildren();
    boards_.clear();
    virtualDisks_.clear();
    driveGroups_.clear();
    physicalDevices_.clear();
    // A child that another holder still keeps outlives this controller: it must not reach it.
    for (CMOObject* child : children) {
        DetachChild(child);
    }
    // Retired devices left the lists when they were dropped, so AllChildren did not return them.
    for (const CMORef<CMOObject>& child : retired_) {
        DetachChild(child.Get());
    }
    // A separate loop after all the detaching: a release may delete a child, and by then no
    // sibling may still point to it.
    for (CMOObject* child : children) {
        ReleaseProxyFrom(agent_, *child);
    }
    // These devices went through ReleaseProxyFrom when they were dropped, so only the extra
    // reference taken in ReleaseChildren is given back here.
    retired_.clear();
    UnregisterProxyFrom(agent_, *this);
}

CMOObject* CMOSocketControllerProxy::CastTo(uint32_t typeId) {
    switch (typeId) {
        case kTypeId:
        case MOTypeId::kController:
        case MOTypeId::kObject:
            return this;
        default:
            return nullptr;
    }
}

std::vector<CMOObject*> CMOSocketControllerProxy::AllChildren() const {
    std::vector<CMOObject*> children;
    children.insert(children.end(), boards_.begin(), boards_.end());
    children.insert(children.end(), virtualDisks_.begin(), virtualDisks_.end());
    children.insert(children.end(), driveGroups_.begin(), driveGroups_.end());
    children.insert(children.end(), physicalDevices_.begin(), physicalDevices_.end());
    return children;
}

// --- Reading the controller record ---------------------------------------------------------

void CMOSocketControllerProxy::ReadFrom(CMOWireReader& reader) {
    ChildIndex current = IndexChildren(boards_, physicalDevices_, virtualDisks_, driveGroups_);

    ControllerRecord record;
    // The callback tells the parser the family of a changed object. A record without fields has no
    // lists to go by, so the children held now decide.
    const bool parsed = record.ReadBody(
        reader, [&current](const ControllerRecord& self, const std::string& reference) {
            // A full record's lists name the children its changed objects may describe.
            return self.HasFields() ? FamilyInRecordLists(self, reference)
                                    : FamilyIn(current, reference);
        });
    if (!parsed) {
        return;
    }
    if (!CheckRecord(record)) {
        // The bytes parsed, but the references do not fit this controller. CheckRecord does not
        // know the reader, so the failure has to be passed on here.
        reader.SetFailed();
        return;
    }
    ApplyRecord(record);
}

bool CMOSocketControllerProxy::CheckRecord(const ControllerRecord& record) {
    ChildIndex current = IndexChildren(boards_, physicalDevices_, virtualDisks_, driveGroups_);

    // The children as they will stand once the record is applied. Links are checked against these,
    // so a changed drive group may name a disk that the same record adds, but not one that it
    // drops.
    ChildIndex effective;
    if (record.HasFields()) {
        for (const auto& [list, family] : record.ChildLists()) {
            for (const std::string& reference : *list) {
                const ReferenceKey key = KeyOf(reference);
                // emplace fails on a key that is already there, which catches a repeat within one
                // list as well as across two lists. The proxy stays null because only the family
                // matters for checking.
                if (!effective.emplace(key, IndexEntry{family, nullptr}).second) {
                    return false;  // one object named twice
                }
                const auto existing = current.find(key);
                if (existing != current.end()) {
                    if (existing->second.family != family) {
                        return false;  // an object does not change its family
                    }
                    // A child already held is registered with the agent, so the lookup below would
                    // find it and refuse a valid record.
                    continue;
                }
                // A new child must not be anyone else's proxy already.
                if (agent_ != nullptr) {
                    // The temporary CMORef lets go of a found proxy as soon as the test is done. A
                    // proxy registered after this check is dealt with in RebuildList.
                    if (CMORef<CMOObject>::Adopt(
                            agent_->FindProxy(CMOObjectReference(reference)))) {
                        return false;
                    }
                }
            }
        }
    } else {
        // Without fields the lists do not change, so links may name exactly the children held now.
        effective = current;
    }

    const ReferenceFamily familyOf = [&effective](const std::string& reference) {
        return FamilyIn(effective, reference);
    };
    for (const ChildRecord& child : record.changedObjects) {
        // Stays true for a board, whose record has no links to check.
        bool linked = true;
        if (const auto* device = std::get_if<PhyDeviceRecord>(&child)) {
            linked = CMOSocketPhyDeviceProxy::CheckLinks(*device, familyOf);
        } else if (const auto* disk = std::get_if<LogDriveRecord>(&child)) {
            linked = CMOSocketLogDriveProxy::CheckLinks(*disk, familyOf);
        } else if (const auto* group = std::get_if<DriveGroupRecord>(&child)) {
            linked = CMOSocketDriveGroupProxy::CheckLinks(*group, familyOf);
        }
        if (!linked) {
            return false;
        }
    }
    return true;
}

// Works in two passes: the first settles which children exist, the second fills in those that
// changed. A drive group can therefore link to a disk created from the same record, whatever order
// the changed objects come in.
void CMOSocketControllerProxy::ApplyRecord(const ControllerRecord& record) {
    SetValid(true);
    ApplyFields(record);

    ChildIndex index = IndexChildren(boards_, physicalDevices_, virtualDisks_, driveGroups_);

    if (record.HasFields()) {
        // Only the named children stay findable; the others are collected and released below.
        ChildIndex named;
        for (const auto& [list, family] : record.ChildLists()) {
            for (const std::string& reference : *list) {
                const auto existing = index.find(KeyOf(reference));
                // With children A and B and lists that name B and C, `named` gets B with its proxy
                // and C with a null one; A is missing. RebuildList then reuses B and creates C,
                // and CollectGone finds A. The family of C stays kObject, as only the proxy is
                // read from here on.
                named[KeyOf(reference)] = existing != index.end() ? existing->second : IndexEntry{};
            }
        }
        auto boards = RebuildList<CMOSocketControllerBoardProxy, CMOControllerBoard>(
            record.boards, agent_, this, named);
        auto devices = RebuildList<CMOSocketPhyDeviceProxy, CMOPhyDevice>(record.physicalDevices,
                                                                          agent_, this, named);
        auto disks = RebuildList<CMOSocketLogDriveProxy, CMOLogDrive>(record.virtualDisks, agent_,
                                                                      this, named);
        auto groups = RebuildList<CMOSocketDriveGroupProxy, CMODriveGroup>(record.driveGroups,
                                                                           agent_, this, named);
        // Collected before the assignments below, while the member lists still hold the old
        // children.
        std::vector<CMOObject*> gone;
        CollectGone(boards_, boards, gone);
        CollectGone(virtualDisks_, disks, gone);
        CollectGone(driveGroups_, groups, gone);
        CollectGone(physicalDevices_, devices, gone);
        boards_ = std::move(boards);
        physicalDevices_ = std::move(devices);
        virtualDisks_ = std::move(disks);
        driveGroups_ = std::move(groups);
        // From here on `find` knows only the named children, so no new link can be made to a
        // dropped one.
        index = std::move(named);
        // Must follow the assignments above: ReleaseChildren takes the remaining children from the
        // member lists.
        ReleaseChildren(gone);
    }

    const ReferenceProxy find = [&index](const std::string& reference) -> CMOObject* {
        const auto found = index.find(KeyOf(reference));
        return found == index.end() ? nullptr : found->second.proxy;
    };
    for (const ChildRecord& child : record.changedObjects) {
        // The result is null when RebuildList gave up on the child. dynamic_cast turns null into
        // null, so its record is then skipped.
        CMOObject* proxy = find(ChildRecordReference(child));
        if (const auto* device = std::get_if<PhyDeviceRecord>(&child)) {
            if (auto* p = dynamic_cast<CMOSocketPhyDeviceProxy*>(proxy)) {
                p->Apply(*device, find);
            }
        } else if (const auto* disk = std::get_if<LogDriveRecord>(&child)) {
            if (auto* p = dynamic_cast<CMOSocketLogDriveProxy*>(proxy)) {
                p->Apply(*disk, find);
            }
        } else if (const auto* group = std::get_if<DriveGroupRecord>(&child)) {
            if (auto* p = dynamic_cast<CMOSocketDriveGroupProxy*>(proxy)) {
                p->Apply(*group, find);
            }
        } else if (const auto* board = std::get_if<ControllerBoardRecord>(&child)) {
            if (auto* p = dynamic_cast<CMOSocketControllerBoardProxy*>(proxy)) {
                p->Apply(*board);
            }
        }
    }
}

void CMOSocketControllerProxy::ReleaseChildren(const std::vector<CMOObject*>& gone) {
    if (gone.empty()) {
        return;
    }
    const std::vector<CMOObject*> remaining = AllChildren();
    // First pass: cut the links from the remaining children to the dropped ones. Nothing is
    // released until the last pass, since a release may delete the child.
    for (CMOObject* child : gone) {
        for (CMOObject* sibling : remaining) {
            ForgetIn(sibling, child);
        }
        // The pending configuration keeps plain pointers to its devices: one it still names
        // stays alive, invalid, until this controller goes.
        auto* device = dynamic_cast<CMOPhyDevice*>(child);
        // A non-null group means the pending configuration still points to this device. Share adds
        // a reference, so the release at the end does not delete it.
        if (device != nullptr && FindPendingDriveGroup(device) != nullptr) {
            retired_.push_back(CMORef<CMOObject>::Share(child));
        }
    }
    for (CMOObject* child : gone) {
        // A holder outside the model may keep it a while: it must find it invalid and unlinked,
        // still under this (living) controller's bracket.
        child->SetValid(false);
        // Cuts links among the dropped children themselves. When a drive group and its disk go
        // together and someone still holds the group, it would otherwise point to a deleted disk.
        for (CMOObject* other : gone) {
            ForgetIn(child, other);
        }
        // The opposite direction of the first pass. The child is in no list any more, so it would
        // not be told when one of these siblings is dropped later.
        for (CMOObject* sibling : remaining) {
            ForgetIn(child, sibling);
        }
    }
    for (CMOObject* child : gone) {
        ReleaseProxyFrom(agent_, *child);
    }
}

void CMOSocketControllerProxy::ApplyFields(const ControllerRecord& record) {
    // The time and the change mark are taken from every record; the rest needs a record with
    // fields.
    recordTime_ = record.recordTime;
    recordChanged_ = static_cast<uint32_t>(record.recordChanged);
    if (!record.HasFields()) {
        return;
    }
    fields_ = record;
    channelCount_ = static_cast<uint8_t>(record.channels.size());
    for (std::size_t i = 0; i < record.channels.size() && i < kMaxChannels; ++i) {
        channelMaxTransferRate_[i] = record.channels[i].maxTransferRate;
        channelBusType_[i] = record.channels[i].busType;
        channelBusWidth_[i] = record.channels[i].busWidth;
    }
    // Each reported event counts once; the flag itself is only the carrier.
    if (fields_.eventDetected == 1) {
        ++pendingEventCount_;
    }
    // Cleared in the copy, so that fields_ does not show an event already counted. Two records
    // that each report one raise the count by two, while a record without fields returns earlier
    // and cannot count the last event again.
    fields_.eventDetected = 0;
}

// --- Commands ------------------------------------------------------------------------------

bool CMOSocketControllerProxy::LeaveNoPendingConfiguration(CMOStatus& status) {
    if (status.IsError()) {
        return false;
    }
    // The answer alone is not enough: false may mean that nothing is pending or that the pending
    // configuration was invalidated, and only the status tells the two apart.
    const bool pending = IsPendingConfigurationValid(status);
    if (status.IsError()) {
        return false;
    }
    if (pending) {
        ClearPendingConfiguration(status);
    }
    // Clearing may fail as well, and the caller must then not send its command.
    return status.IsOk();
}

void CMOSocketControllerProxy::StartBatteryCalibration(CMOStatus& status) {
    RunScalarCommand(agent_, *this, command::kStartBatteryCalibration, status);
}

void CMOSocketControllerProxy::SilenceAlarm(CMOStatus& status) {
    RunScalarCommand(agent_, *this, command::kSilenceAlarm, status);
}

void CMOSocketControllerProxy::SetAlarmEnabled(bool enabled, CMOStatus& status) {
    RunScalarCommand(agent_, *this, command::kSetAlarmEnabled, status, 0, enabled ? 1 : 0);
}

void CMOSocketControllerProxy::Refresh(int mode, CMOStatus& status) {
    RunScalarCommand(agent_, *this, command::kRefresh, status, 0, static_cast<uint32_t>(mode));
}

uint32_t CMOSocketControllerProxy::GetLockOwner(std::string& systemName,
                                                std::string& clientIdentity, CMOStatus& status) {
    struct Owner {
        uint32_t locked = 0;
        std::string system;
        std::string user;
    };
    // Owner{} has locked at 0, so when it comes back as the default the caller's strings are left
    // alone.
    const Owner owner = RunProxyCommand<Owner>(
        agent_, *this, command::kGetLockOwner, status, Owner{}, [](CMOWireWriter&) {},
        [](CMOWireReader& in) {
            Owner read;
            read.locked = static_cast<uint32_t>(in.ReadI32());
            // The two strings are read only after a 1; with any other value the reply is taken to
            // end here.
            if (read.locked == 1) {
                read.system = in.ReadString();
                read.user = in.ReadString();
            }
            return read;
        });
    if (owner.locked == 1) {
        systemName = owner.system;
        clientIdentity = owner.user;
    }
    return owner.locked;
}

std::vector<std::string> CMOSocketControllerProxy::GetWarningList(CMOStatus& status) {
    return RunProxyCommand<std::vector<std::string>>(
        agent_, *this, command::kGetWarningList, status, {}, [](CMOWireWriter&) {},
        [](CMOWireReader& in) {
            std::vector<std::string> warnings;
            RecordReader checked(in);
            uint32_t count = 0;
            if (checked.Count(count, kMinStringBytes)) {
                // Good() ends the loop at the first failed read, so a damaged reply cannot keep it
                // going for the whole count.
                for (uint32_t i = 0; i < count && checked.Good(); ++i) {
                    std::string text;
                    if (checked.Text(text)) {
                        warnings.push_back(std::move(text));
                    }
                }
            }
            return warnings;
        });
}

std::string CMOSocketControllerProxy::GetNextVirtualDiskName(CMOStatus& status) {
    return RunProxyCommand<std::string>(
        agent_, *this, command::kGetNextVirtualDiskName, status, std::string(),
        [](CMOWireWriter&) {}, [](CMOWireReader& in) { return in.ReadString(); });
}

void CMOSocketControllerProxy::DeleteVirtualDisks(const LogDriveList& virtualDisks,
                                                  CMOStatus& status) {
    // On false the status already holds the error, and no delete request is sent.
    if (!LeaveNoPendingConfiguration(status)) {
        return;
    }
    // The reply has no value that is used, so the default and the reader both give a constant 0.
    RunProxyCommand<int>(
        agent_, *this, command::kDeleteVirtualDisks, status, 0,
        [this, &virtualDisks](CMOWireWriter& out) {
            // Its scope is this lambda, so this access ends once the arguments are written and is
            // not kept while the reply is read.
            ControllerAccess access(this);  // an update may drop a disk and free its reference
            out.WriteU32(static_cast<uint32_t>(virtualDisks.size()));
            for (CMOLogDrive* disk : virtualDisks) {
                // A null disk is written as an empty string and not skipped, because the number of
                // strings must match the count sent before them: three disks with a null in the
                // middle still give three strings.
                out.WriteString(disk != nullptr ? disk->GetReferenceString() : std::string());
            }
        },
        [](CMOWireReader&) { return 0; });
}

void CMOSocketControllerProxy::ClearConfiguration(CMOStatus& status) {
    if (!LeaveNoPendingConfiguration(status)) {
        return;
    }
    RunScalarCommand(agent_, *this, command::kClearConfiguration, status);
}

uint32_t CMOSocketControllerProxy::LockConfiguration(CMOStatus& status) {
    // With an error already set, nothing is asked of the agent and the lock flag stays as it is.
    if (status.IsError()) {
        return 0;
    }
    const uint32_t held = RunScalarCommand(agent_, *this, command::kLockConfiguration, status);
    if (status.IsOk()) {
        // A reply of 0 without an error clears the flag, even if it was set before.
        SetLockHeld(held != 0);  // a failure leaves the flag as it was
    }
    return held;
}

void CMOSocketControllerProxy::UnlockConfiguration(CMOStatus& status) {
    RunScalarCommand(agent_, *this, command::kUnlockConfiguration, status);
    // After a failure the flag stays, since the agent may still hold the lock.
    if (status.IsOk()) {
        SetLockHeld(false);
    }
}

// Takes no ControllerAccess itself, being static. A caller whose devices an update could drop has
// to hold one during the call, as CreateConfiguration does.
void CMOSocketControllerProxy::WriteConfigurationRequests(
    CMOWireWriter& out, const std::vector<VirtualDiskRequest>& requests) {
    out.WriteU32(static_cast<uint32_t>(requests.size()));
    for (const VirtualDiskRequest& request : requests) {
        // The order inside the braces is the order on the wire. A request with two devices is sent
        // as these eight numbers, the count 2 and two reference strings.
        for (uint32_t value : {request.level, request.sizeBlocks, request.stripeSizeBytes,
                               request.writePolicy, request.readPolicy, request.devicesPerStripe,
                               request.rebuildRate, request.stripeCount}) {
            out.WriteU32(value);
        }
        out.WriteU32(static_cast<uint32_t>(request.devices.size()));
        for (CMOPhyDevice* device : request.devices) {
            // A null device still takes its place as an empty string, so the count written above
            // stays right.
            out.WriteString(device != nullptr ? device->GetReferenceString() : std::string());
        }
    }
}

ResultPairList CMOSocketControllerProxy::CreateConfiguration(
    const std::vector<VirtualDiskRequest>& requests, CMOStatus& status) {
    // Unlike deleting and clearing, this does not call LeaveNoPendingConfiguration first, so a
    // pending configuration does not stop the request.
    return RunProxyCommand<ResultPairList>(
        agent_, *this, command::kCreateConfiguration, status, {},
        [this, &requests](CMOWireWriter& out) {
            ControllerAccess access(this);  // an update may drop a device and free its reference
            WriteConfigurationRequests(out, requests);
        },
        [](CMOWireReader& in) {
            ResultPairList pairs;
            RecordReader checked(in);
            uint32_t count = 0;
            // One entry is two numbers, hence twice kMinNumberBytes as the least size of an entry.
            if (checked.Count(count, 2 * kMinNumberBytes)) {
                for (uint32_t i = 0; i < count && checked.Good(); ++i) {
                    ResultPair pair;
                    // A pair is kept only when both numbers were read, so a reply that ends after
                    // the first one adds no half-filled entry.
                    if (checked.U32(pair.virtualDiskNumber) && checked.U32(pair.virtualDiskState)) {
                        pairs.push_back(pair);
                    }
                }
            }
            return pairs;
        });
}
