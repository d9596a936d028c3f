/*
 * Implements the shared read side of a virtual disk; the hardware commands stay pure virtual in
 * the class. Plain getters return values of fields_ through Guarded, which hands a failure value
 * and a lambda to ReadChildObject. Layout questions walk driveGroups_, whose order defines the
 * stripe numbers, and ask each group for its members with the caller's status, so a group's error
 * becomes the disk's error. Privilege questions bypass Guarded and search the privilege list kept
 * in fields_.
 */
#include "model/LogDrive.h"

#include "model/Controller.h"
#include "model/DriveGroup.h"
#include "model/PhyDevice.h"

namespace {

// Failure values come back through the ordinary return value, so the status is what tells a caller
// that a read failed.
constexpr uint32_t kNumberFailure = 0xFFFFFFFFu;
constexpr uint32_t kRaidLevelFailure = 0xFFFF;
constexpr uint8_t kHostAddressFailure = 255;

constexpr std::string_view kInvalidStripeText = "Invalid stripe identified for this virtual disk";
constexpr std::string_view kPrivilegeUnknownText =
    "Unable to determine if the method is privileged or not";

}  // namespace

CMOLogDrive::CMOLogDrive(CMOObject* owner, CMOController* controller)
    : parentController_(controller), controller_(controller) {
    SetOwner(owner);
}

CMOLogDrive::~CMOLogDrive() = default;

CMOObject* CMOLogDrive::CastTo(uint32_t typeId) {
    return typeId == MOTypeId::kObject || typeId == kTypeId ? this : nullptr;
}

// testStatus decides whether an error already in the status stops the read. It is true by default,
// and GetStripeCount is the one caller here that passes false.
template <class T, class Read>
T CMOLogDrive::Guarded(CMOStatus& status, T failure, Read&& read, bool testStatus) {
    return ReadChildObject(*this, controller_, status, std::move(failure), std::forward<Read>(read),
                           testStatus);
}

// The flag decides, not the stored byte: without a host address the answer is 255 while the read
// itself succeeds. Callers tell this from a failed read by the status or by HasHostAddress.
uint8_t CMOLogDrive::HostAddressByte(uint8_t value, CMOStatus& status) {
    return Guarded(status, kHostAddressFailure,
                   [&] { return fields_.hasHostAddress ? value : kHostAddressFailure; });
}

// --- Plain reads -------------------------------------------------------------------------

std::string CMOLogDrive::GetName(CMOStatus& status) {
    return Guarded(status, std::string(kUnknownText), [&] { return fields_.name; });
}
std::string CMOLogDrive::GetAlternateName(CMOStatus& status) {
    return Guarded(status, std::string(kUnknownText), [&] { return alternateName_; });
}
uint32_t CMOLogDrive::GetNumber(CMOStatus& status) {
    return Guarded(status, kNumberFailure, [&] { return fields_.number; });
}
uint8_t CMOLogDrive::GetHostChannel(CMOStatus& status) {
    return HostAddressByte(fields_.hostChannel, status);
}
uint8_t CMOLogDrive::GetHostTargetId(CMOStatus& status) {
    return HostAddressByte(fields_.hostTargetId, status);
}
uint8_t CMOLogDrive::GetHostLun(CMOStatus& status) {
    return HostAddressByte(fields_.hostLun, status);
}
bool CMOLogDrive::HasHostAddress(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.hasHostAddress; });
}
uint32_t CMOLogDrive::GetRaidLevel(CMOStatus& status) {
    return Guarded(status, kRaidLevelFailure, [&] { return fields_.raidLevel; });
}
bool CMOLogDrive::IsRedundant(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.redundant; });
}
uint32_t CMOLogDrive::GetCapacity(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return fields_.capacity; });
}
uint32_t CMOLogDrive::GetStripSize(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return fields_.stripSize; });
}
// The failure value is spelled as a uint32_t because Guarded deduces its result type from it.
uint32_t CMOLogDrive::GetState(CMOStatus& status) {
    return Guarded(status, uint32_t{kDiskUnknown}, [&] { return fields_.state; });
}
bool CMOLogDrive::IsLocateActive(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.locateActive; });
}
uint32_t CMOLogDrive::GetWriteCachePolicy(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return fields_.writeCachePolicy; });
}
uint32_t CMOLogDrive::GetReadCachePolicy(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return fields_.readCachePolicy; });
}
uint32_t CMOLogDrive::GetRebuildRate(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return fields_.rebuildRate; });
}
bool CMOLogDrive::IsReadCacheEnabled(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.readCacheEnabled; });
}
bool CMOLogDrive::IsInitialized(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.initialized; });
}
bool CMOLogDrive::IsRebuildActive(CMOStatus& status) {
    return Guarded(status, false, [&] { return fields_.rebuildActive; });
}
uint32_t CMOLogDrive::GetParityCheckKind(CMOStatus& status) {
    return Guarded(status, 0u, [&] { return fields_.parityCheckKind; });
}
CMOController* CMOLogDrive::GetParentController(CMOStatus&) {
    return parentController_;
}
CMOController* CMOLogDrive::GetController(CMOStatus&) {
    return controller_;
}

// --- Stripe layout -----------------------------------------------------------------------

bool CMOLogDrive::IsMultiStripe(CMOStatus& status) {
    return Guarded(status, false, [&] { return driveGroups_.size() > 1; });
}

// Takes the first group as the measure for all stripes. For two groups of 3 members the width is
// 3, while GetMemberDevices lists 6 devices. An error from the group stays in the status and gives
// 0.
uint32_t CMOLogDrive::GetStripeWidth(CMOStatus& status) {
    return Guarded(status, 0u, [&]() -> uint32_t {
        if (driveGroups_.empty()) {
            return 0;
        }
        const PhyDeviceList members = driveGroups_.front()->GetMemberDevices(status);
        return status.IsError() ? 0 : SaturateToU32(members.size());
    });
}

// No groups and one group both answer 0, two groups answer 2, so 0 does not mean that the disk has
// no layout. The stripeCount that GetVirtualDiskRequest fills in is the plain group count and is 1
// for a single group.
uint32_t CMOLogDrive::GetStripeCount(CMOStatus& status) {
    return Guarded(
        status, 0u,
        [&] { return driveGroups_.size() == 1 ? 0 : SaturateToU32(driveGroups_.size()); }, false);
}

PhyDeviceList CMOLogDrive::GetMemberDevices(CMOStatus& status) {
    return Guarded(status, PhyDeviceList(), [&] {
        PhyDeviceList members;
        for (CMODriveGroup* group : driveGroups_) {
            const PhyDeviceList groupMembers = group->GetMemberDevices(status);
            // Breaking out leaves the groups read so far in the result and the error in the
            // status. Callers must test the status before taking the list as complete.
            if (status.IsError()) {
                break;
            }
            members.insert(members.end(), groupMembers.begin(), groupMembers.end());
        }
        return members;
    });
}

PhyDeviceList CMOLogDrive::GetStripeMembers(uint32_t stripe, CMOStatus& status) {
    return Guarded(status, PhyDeviceList(), [&]() -> PhyDeviceList {
        // Stripes count from 1, so with two groups 1 and 2 are accepted. Zero must be refused
        // before the subtraction below, which would wrap to a huge index. Without groups every
        // stripe number is refused.
        if (stripe == 0 || stripe > driveGroups_.size()) {
            SetObjectError(status, kInvalidStripeText);
            return {};
        }
        return driveGroups_[stripe - 1]->GetMemberDevices(status);
    });
}

bool CMOLogDrive::HasMemberDevice(CMOPhyDevice* device, CMOStatus& status) {
    return Guarded(status, false, [&] {
        for (CMODriveGroup* group : driveGroups_) {
            const bool contains = group->ContainsDevice(device, status);
            // Stops at the first group that holds the device or reports an error. The answer is
            // true only with a clean status, so an error never passes as membership.
            if (contains || status.IsError()) {
                return contains && status.IsOk();
            }
        }
        return false;
    });
}

VirtualDiskRequest CMOLogDrive::GetVirtualDiskRequest(CMOStatus& status) {
    return Guarded(status, VirtualDiskRequest(), [&]() -> VirtualDiskRequest {
        VirtualDiskRequest request;
        // A disk without groups skips this step and still yields a request, with devicesPerStripe
        // left at its default, stripeCount 0 and an empty device list.
        if (!driveGroups_.empty()) {
            const PhyDeviceList firstStripe = driveGroups_.front()->GetMemberDevices(status);
            if (status.IsError()) {
                return {};
            }
            request.devicesPerStripe = SaturateToU32(firstStripe.size());
        }
        request.id = fields_.number;
        request.level = fields_.raidLevel;
        // Requests count blocks; the disk keeps KB.
        request.sizeBlocks = SaturateToU32(uint64_t{fields_.capacity} * 2);
        request.stripeSizeBytes = fields_.stripSize;
        request.writePolicy = fields_.writeCachePolicy;
        request.readPolicy = fields_.readCachePolicy;
        request.stripeCount = SaturateToU32(driveGroups_.size());
        request.rebuildRate = fields_.rebuildRate;
        // This nested read can return a partial list, so the error test after it drops the whole
        // record instead of passing on a request with devices missing.
        request.devices = GetMemberDevices(status);
        if (status.IsError()) {
            return {};
        }
        // Set last, once both member reads have succeeded, so a request abandoned on the way is
        // never marked valid.
        request.valid = 1;
        return request;
    });
}

// --- Derived rules and privileges --------------------------------------------------------

StateCodeList CMOLogDrive::GetAllowedStates(CMOStatus& status) {
    return Guarded(status, StateCodeList(), [&]() -> StateCodeList {
        // The state is tested first, so redundancy is read only for a good disk. IsRedundant
        // shares the status: if it fails it answers false, and the list stays empty with the error
        // left for the caller.
        if (fields_.state == kDiskGood && IsRedundant(status)) {
            return {kDiskParityCheck};
        }
        return {};
    });
}

// Has no status argument and does not go through Guarded, so the disk's valid flag is not tested
// here. The return value tells whether the two output arguments can be used.
bool CMOLogDrive::FindMethodPrivilege(uint32_t methodId, uint32_t& privilege,
                                      uint32_t& passwordRequired) {
    return FindListedPrivilege(controller_, fields_.privileges, methodId, privilege,
                               passwordRequired);
}

// The controller test must come first because the pointer is dereferenced in the call. Without a
// controller the answer is false and the status stays untouched, so false alone does not mean that
// an error was reported.
bool CMOLogDrive::CheckPrivilege(uint32_t methodId, uint32_t mode, CMOStatus& status) {
    return controller_ != nullptr &&
           CheckListedPrivilege(*controller_, fields_.privileges, methodId, mode,
                                kPrivilegeUnknownText, status);
}

// This and the three questions below differ only in the method id they pass on. They take the
// status before the mode, the reverse of CheckPrivilege, so take care with the argument order when
// adding another.
bool CMOLogDrive::CheckPrivilegeSetRebuildRate(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodSetRebuildRate, mode, status);
}
bool CMOLogDrive::CheckPrivilegeStartParityCheck(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodStartParityCheck, mode, status);
}
bool CMOLogDrive::CheckPrivilegeStopParityCheck(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodStopParityCheck, mode, status);
}
bool CMOLogDrive::CheckPrivilegeSetWriteCachePolicy(CMOStatus& status, uint32_t mode) {
    return CheckPrivilege(kMethodSetWriteCachePolicy, mode, status);
}
