/*
 * Answers questions about one physical device from its stored fields, its real drive group and the
 * pending group that may hold it. Reads run through Guarded, which pairs each with the value to
 * answer on failure. Membership, space and name questions ask the controller for a pending group,
 * so planned disks count before they exist. The derived rules build on these reads: allowed
 * states, rebuild companions and forced initialization combine the device's state with that of its
 * virtual disks and their members. They share one status across nested calls, so they test it
 * before trusting an answer.
 */
#include "model/PhyDevice.h"

#include <cstdio>

#include "model/Controller.h"
#include "model/DriveGroup.h"
#include "model/LogDrive.h"
#include "model/PendingDriveGroup.h"

namespace {

// Answered for each address part that cannot be read; a caller has to look at the status to tell
// it from a real value.
constexpr uint8_t kAddressFailure = 255;

constexpr std::string_view kNotFailedText = "Physical Device is not failed, so it can't be rebuilt";
constexpr std::string_view kNoVirtualDiskText =
    "A virtual disk is not associated with this device, so it cannot be rebuilt";
constexpr std::string_view kNotReducedText =
    "The virtual disk associated with this Physical Device is not Reduced, so a rebuild is not "
    "possible";
constexpr std::string_view kPrivilegeUnknownText =
    "Unable to determine if the method is privileged.";

// Removes the first member with the address of `device`.
void RemoveFirstMatch(PhyDeviceList& members, CMOPhyDevice& device) {
    // Returns right after the erase, which invalidates the iterator. A list without a match stays
    // as it was.
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (**it == device) {
            members.erase(it);
            return;
        }
    }
}

// While a virtual disk is in one of these states, GetAllowedStates does not offer to fail a Good
// device under it.
bool BlocksFailingDevice(uint32_t diskState) {
    return diskState == kDiskInitializing || diskState == kDiskParityCheck ||
           diskState == kDiskMigrating;
}

}  // namespace

// Builds names such as DISK(0,3,0) from channel, target and LUN; a type outside the three cases
// keeps the UnknownDevice prefix.
std::string FormatDeviceName(uint32_t deviceType, const DeviceAddress& address) {
    const char* kind = "UnknownDevice";
    switch (deviceType) {
        case kDeviceTypeDisk:
            kind = "DISK";
            break;
        case kDeviceTypeTape:
            kind = "TAPE";
            break;
        case kDeviceTypeCdRom:
            kind = "CDROM";
            break;
        default:
            break;
    }
    // The longest prefix has 13 characters; with three ten-digit numbers, four punctuation marks
    // and the terminator that makes exactly 48. A longer prefix needs a larger buffer.
    char text[48];
    std::snprintf(text, sizeof text, "%s(%u,%u,%u)", kind, unsigned{address.channel},
                  unsigned{address.targetId}, unsigned{address.lun});
    return text;
}

// Both controller pointers start out the same. The drive group is not set here but joined later
// through SetDriveGroup.
CMOPhyDevice::CMOPhyDevice(CMOObject* owner, CMOController* controller)
    : parentController_(controller), controller_(controller) {
    SetOwner(owner);
}

CMOPhyDevice::~CMOPhyDevice() = default;

CMOObject* CMOPhyDevice::CastTo(uint32_t typeId) {
    return typeId == MOTypeId::kObject || typeId == kTypeId ? this : nullptr;
}

// T is deduced from `failure`, so that argument fixes the type of the answer: 0u gives an unsigned
// number, std::string() a string. The value returned by `read` must convert to it.
template <class T, class Read>
T CMOPhyDevice::Guarded(CMOStatus& status, T failure, Read&& read, bool testStatus) {
    return ReadChildObject(*this, controller_, status, std::move(failure), std::forward<Read>(read),
                           testStatus);
}

// Without a controller there is no pending configuration to ask, so the device counts as being in
// no pending group.
PendingDriveGroup* CMOPhyDevice::FindPendingGroup() {
    return controller_ != nullptr ? controller_->FindPendingDriveGroup(this) : nullptr;
}

// --- Plain reads -------------------------------------------------------------------------

uint8_t CMOPhyDevice::GetChannel(CMOStatus& status) {
    return Guarded(status, kAddressFailure, [&] { return fields_.channel; });
}
uint8_t CMOPhyDevice::GetTargetId(CMOStatus& status) {
    return Guarded(status, kAddressFailure, [&] { return fields_.targetId; });
}
uint8_t CMOPhyDevice::GetLun(CMOStatus& status) {
    return Guarded(status, kAddressFailure, [&] { return fields_.lun; });
}
DeviceAddress CMOPhyDevice::GetAddress(CMOStatus& status) {
    const DeviceAddress failure{kAddressFailure, kAddressFailure, kAddressFailure};
    return Guarded(status, failure, [&] {
        return DeviceAddress{fields_.channel, fields_.targetId, fields_.lun};
    });
}
std::string CMOPhyDevice::GetName(CMOStatus& status) {
    return Guarded(status, std::string(), [&] {
        return FormatDeviceName(fields_.deviceType,
                                {fields_.channel, fields_.targetId, fields_.lun});
    });
}
uint32_t CMOPhyDevice::GetState(CMOStatus& status) {
    return Guarded(status, uint32_t{kDeviceUnknown}, [&] { return fields_.state; });
}
bool CMOPhyDevice::IsLocateActive(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.locateActive; });
}
uint32_t CMOPhyDevice::GetTransferRate(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return fields_.transferRate; });
}
uint32_t CMOPhyDevice::GetBusWidth(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return fields_.busWidth; });
}
uint32_t CMOPhyDevice::GetCapacityBlocks(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return fields_.capacity; });
}
// This read and GetConfigurableCapacity are the only ones here that pass testStatus themselves, as
// false.
uint32_t CMOPhyDevice::GetBlockSize(CMOStatus& status) {
    return Guarded(
        status, 0u, [&] { return fields_.blockSize; }, false);
}
uint32_t CMOPhyDevice::GetConfigurableCapacity(CMOStatus& status) {
    return Guarded(
        status, 0u, [&] { return fields_.configurableCapacity; }, false);
}
uint32_t CMOPhyDevice::GetDeviceType(CMOStatus& status) {
    return Guarded(status, uint32_t{kDeviceTypeNone}, [&] { return fields_.deviceType; });
}
// Being a spare is not stored apart; it is the device state itself, so a state change also changes
// this answer.
bool CMOPhyDevice::IsHotSpare(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.state == kDeviceSpare; });
}
bool CMOPhyDevice::SupportsRelativeAddressing(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.relativeAddressing; });
}
bool CMOPhyDevice::SupportsWide32(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.wide32; });
}
bool CMOPhyDevice::SupportsWide16(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.wide16; });
}
bool CMOPhyDevice::SupportsSynchronous(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.synchronous; });
}
bool CMOPhyDevice::SupportsLinkedCommands(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.linkedCommands; });
}
bool CMOPhyDevice::SupportsCommandQueuing(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.commandQueuing; });
}
bool CMOPhyDevice::SupportsSoftReset(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.softReset; });
}
uint32_t CMOPhyDevice::GetAnsiVersion(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return fields_.ansiVersion; });
}
bool CMOPhyDevice::IsRemovable(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.removable; });
}
std::string CMOPhyDevice::GetVendorId(CMOStatus& status) {
    return Guarded(status, std::string(), [&] { return fields_.vendorId; });
}
std::string CMOPhyDevice::GetProductId(CMOStatus& status) {
    return Guarded(status, std::string(), [&] { return fields_.productId; });
}
std::string CMOPhyDevice::GetSerialNumber(CMOStatus& status) {
    return Guarded(status, std::string(), [&] { return fields_.serialNumber; });
}
std::string CMOPhyDevice::GetFirmwareRevision(CMOStatus& status) {
    return Guarded(status, std::string(), [&] { return fields_.firmwareRevision; });
}
std::string CMOPhyDevice::GetAuxiliaryText(CMOStatus& status) {
    return Guarded(status, std::string(), [&] { return fields_.auxiliaryText; });
}

// Neither controller getter goes through Guarded or touches the status; both just hand out the
// stored pointer.
CMOController* CMOPhyDevice::GetParentController(CMOStatus&) {
    return parentController_;
}
CMOController* CMOPhyDevice::GetController(CMOStatus&) {
    return controller_;
}

// Stores the pointer as it is; null means that the device is in no real drive group, and the
// questions below test for it.
void CMOPhyDevice::SetDriveGroup(CMODriveGroup* driveGroup) {
    driveGroup_ = driveGroup;
}

// Uses a status of its own, so a failed read never reaches the caller. IsOk is essential: two
// unreadable devices would both answer 255,255,255 and otherwise look equal. Only the address
// counts, not the controller.
bool CMOPhyDevice::operator==(CMOPhyDevice& other) {
    CMOStatus status;
    const DeviceAddress mine = GetAddress(status);
    const DeviceAddress theirs = other.GetAddress(status);
    return status.IsOk() && mine == theirs;
}

// --- Drive-group membership and space ----------------------------------------------------

LogDriveList CMOPhyDevice::GetVirtualDisks(CMOStatus& status) {
    // Asks only the real drive group. A device that lies in nothing but a pending group answers an
    // empty list, because pending disks are not CMOLogDrive objects.
    return Guarded(status, LogDriveList(), [&] {
        return driveGroup_ != nullptr ? driveGroup_->GetVirtualDisks(status) : LogDriveList();
    });
}

bool CMOPhyDevice::IsInDriveGroup(CMOStatus& status) {
    return Guarded(status, false,
                   [&] { return FindPendingGroup() != nullptr || driveGroup_ != nullptr; });
}

bool CMOPhyDevice::IsAvailable(CMOStatus& status) {
    return Guarded(status, false, [&] {
        const bool inGroup = IsInDriveGroup(status);
        const bool spare = IsHotSpare(status);
        // The status test matters because a failed question answers false, which would read as
        // "not in a group, not a spare". The device state is not otherwise looked at, so a failed
        // device outside any group counts as available; GetAllowedStates relies on that.
        return status.IsOk() && !inGroup && !spare;
    });
}

PhyDeviceList CMOPhyDevice::GetDriveGroupPeers(CMOStatus& status) {
    return Guarded(status, PhyDeviceList(), [&] {
        PhyDeviceList peers;
        // The real group goes first here, unlike in the space questions. A pending group on an
        // existing drive group is built only from that group's exact members, so both would name
        // the same devices.
        if (driveGroup_ != nullptr) {
            peers = driveGroup_->GetMemberDevices(status);
        } else if (PendingDriveGroup* pending = FindPendingGroup()) {
            peers = pending->GetDevices();
        }
        // Both sources list the device itself. PendingDriveGroup's constructor counts on its
        // absence when it compares the peer count plus one with its own list.
        RemoveFirstMatch(peers, *this);
        return peers;
    });
}

uint32_t CMOPhyDevice::GetFreeSpace(CMOStatus& status) {
    return Guarded(status, 0u, [&]() -> uint32_t {
        // The pending group must be asked before the real one, since its figure already has the
        // planned disks taken off. A pending group with 1800 blocks left on three devices answers
        // 600, whatever the real group still reports.
        if (PendingDriveGroup* pending = FindPendingGroup()) {
            return pending->GetFreeSpacePerDevice();
        }
        if (driveGroup_ != nullptr) {
            return driveGroup_->GetFreeSpacePerDevice(status);
        }
        // A spare outside any group has nothing to offer, although its configurable capacity may
        // be above 0.
        if (fields_.state == kDeviceSpare) {
            return 0;
        }
        return fields_.configurableCapacity;
    });
}

// Counts the blocks of the whole group, where GetFreeSpace answers the share of one device.
// Outside any group the answer is 0, not the device's capacity.
uint32_t CMOPhyDevice::GetDriveGroupFreeSpace(CMOStatus& status) {
    return Guarded(status, 0u, [&]() -> uint32_t {
        if (PendingDriveGroup* pending = FindPendingGroup()) {
            return pending->GetFreeSpace();
        }
        return driveGroup_ != nullptr ? driveGroup_->GetFreeSpace(status) : 0;
    });
}

std::string CMOPhyDevice::GetDriveGroupName(CMOStatus& status) {
    return Guarded(status, std::string(), [&]() -> std::string {
        // A planned device shows the pending group's name even when it also belongs to a real
        // drive group.
        if (PendingDriveGroup* pending = FindPendingGroup()) {
            return pending->GetName();
        }
        return driveGroup_ != nullptr ? driveGroup_->GetName(status) : std::string();
    });
}

// --- Derived rules -----------------------------------------------------------------------

StateCodeList CMOPhyDevice::GetAllowedStates(CMOStatus& status) {
    return Guarded(status, StateCodeList(), [&]() -> StateCodeList {
        switch (fields_.state) {
            case kDeviceFailed: {
                // A failed device that belongs to no group has no data to restore, so Available is
                // the only state offered.
                const bool available = IsAvailable(status);
                if (status.IsError()) {
                    return {};
                }
                if (available) {
                    return {kDeviceAvailable};
                }
                const LogDriveList disks = GetVirtualDisks(status);
                // No disks means that the device lies in an empty drive group or only in a pending
                // one; no change is offered then.
                if (status.IsError() || disks.empty()) {
                    return {};
                }
                // Good is offered whatever the disks' states; Reconstructing joins it at most
                // once, at the first Reduced disk. Without a Reduced disk the list holds Good
                // alone.
                StateCodeList allowed{kDeviceGood};
                for (CMOLogDrive* disk : disks) {
                    const uint32_t diskState = disk->GetState(status);
                    if (status.IsError()) {
                        // Leaves the loop, not the switch, so the list built so far is still
                        // returned while the error stays in the status.
                        break;
                    }
                    if (diskState == kDiskReduced) {
                        allowed.push_back(kDeviceReconstructing);
                        break;
                    }
                }
                return allowed;
            }
            case kDeviceAvailable:
                return {kDeviceSpare};
            case kDeviceGood: {
                const LogDriveList disks = GetVirtualDisks(status);
                if (status.IsError()) {
                    return {};
                }
                // One busy disk is enough to withhold the change. A device without virtual disks
                // skips the loop and may be failed.
                for (CMOLogDrive* disk : disks) {
                    const uint32_t diskState = disk->GetState(status);
                    if (status.IsError()) {
                        break;  // a disk that cannot answer does not hold the device back
                    }
                    if (BlocksFailingDevice(diskState)) {
                        return {};
                    }
                }
                return {kDeviceFailed};
            }
            case kDeviceSpare:
                return {kDeviceAvailable};
            default:
                return {};
        }
    });
}

// Finds the other failed members of the virtual disk this device belongs to. The checks run from
// the device to its disk, so the status names the first condition that is not met. With this
// device and C failed and B good, the answer is C alone.
PhyDeviceList CMOPhyDevice::GetRebuildCompanions(CMOStatus& status) {
    return Guarded(status, PhyDeviceList(), [&]() -> PhyDeviceList {
        if (fields_.state != kDeviceFailed) {
            SetObjectError(status, kNotFailedText);
            return {};
        }
        const LogDriveList disks = GetVirtualDisks(status);
        if (status.IsError()) {
            return {};
        }
        if (disks.empty()) {
            SetObjectError(status, kNoVirtualDiskText);
            return {};
        }
        // Only the first virtual disk is judged, both for the Reduced test and for the members.
        CMOLogDrive* disk = disks.front();
        const uint32_t diskState = disk->GetState(status);
        if (status.IsError()) {
            return {};
        }
        if (diskState != kDiskReduced) {
            SetObjectError(status, kNotReducedText);
            return {};
        }
        PhyDeviceList members = disk->GetMemberDevices(status);
        if (status.IsError()) {
            return {};
        }
        // This device is failed too, as tested above, and would otherwise be listed as its own
        // companion.
        RemoveFirstMatch(members, *this);
        PhyDeviceList companions;
        for (CMOPhyDevice* member : members) {
            const uint32_t memberState = member->GetState(status);
            if (status.IsError()) {
                // Ends the search with the companions found so far; the error in the status tells
                // that the list may be incomplete.
                break;
            }
            if (memberState == kDeviceFailed) {
                companions.push_back(member);
            }
        }
        return companions;
    });
}

// True only when a device that is not removed is to become Good, its first virtual disk is
// redundant and no other member is removed or failed. If this device is failed and three others
// are good the answer is true; with a second one failed it is false. Any error answers false.
bool CMOPhyDevice::StateChangeForcesInitialize(uint32_t newState, CMOStatus& status) {
    return Guarded(status, false, [&] {
        if (newState != kDeviceGood || fields_.state == kDeviceRemoved) {
            return false;
        }
        const LogDriveList disks = GetVirtualDisks(status);
        if (status.IsError() || disks.empty()) {
            return false;
        }
        CMOLogDrive* disk = disks.front();
        // The status is tested as well, because a true answer that came with an error must not
        // count.
        if (!disk->IsRedundant(status) || status.IsError()) {
            return false;
        }
        const PhyDeviceList members = disk->GetMemberDevices(status);
        if (status.IsError()) {
            return false;
        }
        for (CMOPhyDevice* member : members) {
            // The device's own state must not be judged: it may well be failed before the change,
            // which would turn the answer to false.
            if (*member == *this) {
                continue;
            }
            const uint32_t memberState = member->GetState(status);
            if (status.IsError() || memberState == kDeviceRemoved || memberState == kDeviceFailed) {
                return false;
            }
        }
        return true;
    });
}

// --- Privileges --------------------------------------------------------------------------

bool CMOPhyDevice::FindMethodPrivilege(uint32_t methodId, uint32_t& privilege,
                                       uint32_t& passwordRequired) {
    // Hands over the controller as a pointer, so this lookup, unlike CheckPrivilege, makes no null
    // test of its own.
    return FindListedPrivilege(controller_, fields_.privileges, methodId, privilege,
                               passwordRequired);
}

bool CMOPhyDevice::CheckPrivilege(uint32_t methodId, uint32_t mode, CMOStatus& status) {
    // The null test has to stay first, since the call dereferences controller_. A device without a
    // controller is refused and the status is left untouched.
    return controller_ != nullptr &&
           CheckListedPrivilege(*controller_, fields_.privileges, methodId, mode,
                                kPrivilegeUnknownText, status);
}

// This check and the two below only fix the method id. They take the status before the mode, while
// CheckPrivilege takes the mode first.
bool CMOPhyDevice::CheckPrivilegeRebuild(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodRebuild, mode, status);
}
bool CMOPhyDevice::CheckPrivilegeTerminateRebuild(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodTerminateRebuild, mode, status);
}
bool CMOPhyDevice::CheckPrivilegeSetState(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodSetDeviceState, mode, status);
}
