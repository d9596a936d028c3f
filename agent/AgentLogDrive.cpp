/*
 * Mirrors one of the controller's arrays as a virtual disk object and carries out operations on
 * it. UpdateFromHardware fills the fields, LinkDriveGroups then attaches the drive groups, and
 * Refresh later polls for state, cache policy and rebuild rate changes. Commands go to the
 * hardware only after the usability check, and changes to the write cache or parity check also
 * pass the configuration lock. Locating works through the member devices: StartLocate keeps
 * references to them, and EndLocate uses those to undo the work on a stop, on Retire or on
 * destruction.
 */
#include "agent/AgentLogDrive.h"

#include <string_view>

#include "agent/AgentChildHost.h"
#include "agent/AgentPhyDevice.h"
#include "agent/ChildMarks.h"
#include "framework/MOStatus.h"
#include "hardware/ControllerHardware.h"
#include "model/CommandCatalogue.h"
#include "model/Controller.h"
#include "model/DriveGroup.h"

namespace {

// Hardware RAID types.
constexpr uint32_t kTypeRaid0 = 0;
constexpr uint32_t kTypeRaid1 = 1;
constexpr uint32_t kTypeRaid5 = 5;
constexpr uint32_t kTypeSingle = 0xFD;

constexpr std::string_view kNotFoundText = "Virtual disk specified not found";
constexpr std::string_view kNoRaidTypeText = "Unable to obtain raid level for the virtual disk";
constexpr std::string_view kBadRaidTypeText =
    "Error in determining raid level for the virtual disk";
constexpr std::string_view kNoSizeText = "Unable to obtain size of virtual disk";
constexpr std::string_view kNoStripeSizeText = "Unable to obtain stripe size of virtual disk";
constexpr std::string_view kNoBlockSizeText =
    "Unable to obtain the size of a logical block in the virtual disk";
constexpr std::string_view kNoRebuildRateText =
    "Unable to obtain rebuild rate (priority) for the virtual disk";
constexpr std::string_view kNoStripeCountText =
    "Unable to obtain number of stripes for this virtual disk";
constexpr std::string_view kNoStripeGroupText =
    "Unable to obtain drive group information for this stripe of the virtual disk";
constexpr std::string_view kNoGroupObjectText =
    "Drive Group Object for this virtual disk not found during Update";
constexpr std::string_view kBadWritePolicyText = "Unsupported write policy specified";
constexpr std::string_view kNotRedundantText =
    "Parity Check specified for a NON REDUNDANT virtual disk";
constexpr std::string_view kBusyText =
    "Unable to start parity check, virtual disk is performing some other operation.";
constexpr std::string_view kAlreadyLocatingText =
    "A locate operation is already active on this virtual disk";
constexpr std::string_view kNoMembershipText =
    "Failed to obtain the membership for the virtual disk so a locate operation cannot be "
    "started on the virtual disk";
constexpr std::string_view kMemberStateUnknownText =
    "Unable to determine if all the members of the virtual disk are present so a locate "
    "operation cannot be started on the virtual disk";
constexpr std::string_view kMemberRemovedText =
    "One or more members are removed so a locate operation cannot be started on the virtual "
    "disk";
constexpr std::string_view kMemberLocateUnknownText =
    "Unable to determine locate states of the members devices. Locate operation cannot be "
    "started on the virtual disk.";
constexpr std::string_view kLedStateUnknownText =
    "Unable to determine current LED states of members. Locate operation cannot be started on "
    "the virtual disk.";
constexpr std::string_view kLedBusyText =
    "One or more of the LEDS of the members of this virtual disk are busy, unable to start a "
    "locate operation";
constexpr std::string_view kStartFailedText =
    "Failed to start the locate operation on one or more members of this virtual disk";
constexpr std::string_view kNotLocatingText =
    "A locate operation is not active on this virtual disk";
constexpr std::string_view kStopFailedText =
    "Failed to stop the locate operation on one or more members of this virtual disk";

// Returned by Progress when the caller's status already holds an error; it lies outside the 0 to
// 100 range of a percentage.
constexpr uint8_t kNoProgress = 255;
constexpr uint8_t kComplete = 100;

}  // namespace

// The type alone does not settle the level: type 1 gives kRaid1 on plain devices but kRaid01 when
// the array is built over other arrays. A combination not listed, such as type 0 over arrays,
// gives nullopt, which UpdateFromHardware turns into an error.
std::optional<RaidLevelOfType> RaidLevelFromType(bool overArrays, uint32_t raidType) {
    if (overArrays) {
        switch (raidType) {
            case kTypeRaid1:
                return RaidLevelOfType{kRaid01, true};
            case kTypeRaid5:
                return RaidLevelOfType{kRaid05, true};
            default:
                return std::nullopt;
        }
    }
    switch (raidType) {
        case kTypeRaid0:
            return RaidLevelOfType{kRaid0, false};
        case kTypeRaid1:
            return RaidLevelOfType{kRaid1, true};
        case kTypeRaid5:
            return RaidLevelOfType{kRaid5, true};
        case kTypeSingle:
            return RaidLevelOfType{kRaidSingle, false};
        default:
            return std::nullopt;
    }
}

// The second value is the parity check kind, numbered as StartParityCheck stores it: 1 for a plain
// check, 2 for one with repair. It is 0 for the other states. An unlisted status becomes
// kDiskUnknown, in which StartParityCheck refuses to start.
VirtualDiskStateOfStatus VirtualDiskStateFromStatus(uint32_t arrayStatus) {
    switch (arrayStatus) {
        case 0x00:
        case 0x05:
        case 0x54:
            return {kDiskGood, 0};
        case 0x01:
            return {kDiskReduced, 0};
        case 0x02:
            return {kDiskReconstructing, 0};
        case 0x04:
            return {kDiskFailed, 0};
        case 0x0A:
            return {kDiskParityCheck, 1};
        case 0x0B:
            return {kDiskInitializing, 0};
        case 0x1A:
            return {kDiskParityCheck, 2};
        default:
            return {kDiskUnknown, 0};
    }
}

CMOAgentLogDrive::CMOAgentLogDrive(CControllerHardware* hardware, uint32_t number,
                                   const std::string& name, const std::string& alternateName,
                                   CMOObject* owner, CAgentChildHost* controller, CMOStatus& status)
    : CMOLogDrive(owner, controller->AsController()), host_(controller) {
    UpdateFromHardware(hardware, number, name, alternateName, status);
    // Privileges are given only to a disk that was read completely; a failed read leaves them
    // unset.
    if (status.IsOk()) {
        fields_.privileges = DefaultPrivileges(kLogDriveCommands);
    }
}

CMOAgentLogDrive::~CMOAgentLogDrive() {
    // A disk that goes while it locates must not leave its members flashing and marked.
    if (fields_.locateActive) {
        // Retire clears locateActive through EndLocate, so a disk that was retired first does not
        // stop its members a second time.
        EndLocate();
    }
    fields_.privileges.clear();
}

void CMOAgentLogDrive::Retire() {
    if (fields_.locateActive) {
        EndLocate();
    }
    // The list holds plain pointers to groups, so it is emptied before the groups can go away.
    driveGroups_.clear();
    SetValid(false);
}

CMOObject* CMOAgentLogDrive::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOLogDrive::CastTo(typeId);
}

// Each failed read returns at once, so the fields before it hold new values and those after it
// keep their old ones. The drive group list is emptied here and stays empty until LinkDriveGroups
// runs.
void CMOAgentLogDrive::UpdateFromHardware(CControllerHardware* hardware, uint32_t number,
                                          const std::string& name, const std::string& alternateName,
                                          CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    refreshTime_ = CMODateTime::Now();
    hardware_ = hardware;
    fields_.number = number;
    fields_.name = name;
    alternateName_ = alternateName;
    driveGroups_.clear();
    if (!hardware_->ArrayExists(fields_.number)) {
        SetObjectError(status, kNotFoundText);
        return;
    }
    parityErrorCount_ = 0;
    hw::DeviceAddress hostAddress;
    // Having no host address is not an error. The channel, target and LUN then keep their earlier
    // values, so hasHostAddress must be tested before they are used.
    fields_.hasHostAddress = hardware_->GetArrayAddress(fields_.number, hostAddress);
    if (fields_.hasHostAddress) {
        fields_.hostChannel = hostAddress.channel;
        fields_.hostTargetId = hostAddress.target;
        fields_.hostLun = hostAddress.lun;
    }
    fields_.locateActive = false;

    uint8_t raidType = 0;
    if (!hardware_->GetArrayRaidType(fields_.number, raidType)) {
        SetObjectError(status, kNoRaidTypeText);
        return;
    }
    const auto level = RaidLevelFromType(hardware_->IsArrayOverArrays(fields_.number), raidType);
    if (!level) {
        SetObjectError(status, kBadRaidTypeText);
        return;
    }
    fields_.raidLevel = level->level;
    fields_.redundant = level->redundant;

    uint64_t blocks = 0;
    if (!hardware_->GetArraySize(fields_.number, blocks)) {
        SetObjectError(status, kNoSizeText);
        return;
    }
    // Stores half the block count, rounded down: 3,000,001 blocks give 1,500,000.
    fields_.capacity = SaturateToU32(blocks / 2);

    uint32_t stripeBlocks = 0;
    uint32_t memberStripeBlocks = 0;
    if (!hardware_->GetArrayStripeSize(fields_.number, stripeBlocks, &memberStripeBlocks)) {
        SetObjectError(status, kNoStripeSizeText);
        return;
    }
    // For kRaid05 the strip size comes from the member arrays' stripe, not from the array on top.
    // kRaid1 has no striping, so its size becomes 0.
    if (fields_.raidLevel == kRaid05) {
        stripeBlocks = memberStripeBlocks;
    } else if (fields_.raidLevel == kRaid1) {
        stripeBlocks = 0;
    }
    uint32_t blockSize = 0;
    if (!hardware_->GetArrayBlockSize(fields_.number, blockSize)) {
        SetObjectError(status, kNoBlockSizeText);
        return;
    }
    // Multiplied in 64 bits before narrowing: 128 blocks of 512 bytes give 65,536.
    fields_.stripSize = SaturateToU32(uint64_t{stripeBlocks} * blockSize);

    // MapVirtualDiskState also stores the parity check kind. The three activity flags are derived
    // from the one state, so at most one of them is true afterwards.
    fields_.state = MapVirtualDiskState();
    fields_.rebuildActive = fields_.state == kDiskReconstructing;
    fields_.parityCheckActive = fields_.state == kDiskParityCheck;
    fields_.initializeActive = fields_.state == kDiskInitializing;
    // A good state proves the disk was initialized. Other states prove nothing, so the flag is
    // left alone for them.
    if (fields_.state == kDiskGood) {
        fields_.initialized = true;
    }
    ReadCachePolicies();

    // A single-device disk has nothing to rebuild from, so its rate is 0 and the hardware is not
    // asked.
    if (fields_.raidLevel == kRaidSingle) {
        fields_.rebuildRate = 0;
    } else {
        uint32_t priority = 0;
        if (!hardware_->GetArrayRebuildPriority(fields_.number, priority)) {
            SetObjectError(status, kNoRebuildRateText);
            return;
        }
        fields_.rebuildRate = priority;
    }
    // Reached only when every read succeeded; it makes the next Refresh report a change unless
    // TakeBuiltMark clears it first.
    built_ = true;
}

// Uses |= rather than ||, so every field is stored even after an earlier one has changed.
// UpdateFromHardware ignores the answer; Refresh adds it to its own.
bool CMOAgentLogDrive::ReadCachePolicies() {
    bool changed = StoreIfChanged(
        fields_.writeCachePolicy,
        uint32_t{hardware_->IsArrayWriteCacheEnabled(fields_.number) ? kWriteBack : kWriteThrough});
    const bool readCache = hardware_->IsArrayReadCacheEnabled(fields_.number);
    changed |= StoreIfChanged(fields_.readCachePolicy,
                              uint32_t{readCache ? kReadCacheEnabled : kReadCacheDisabled});
    changed |= StoreIfChanged(fields_.readCacheEnabled, readCache);
    return changed;
}

uint32_t CMOAgentLogDrive::MapVirtualDiskState() {
    uint8_t arrayStatus = 0;
    // A status that cannot be read becomes an unknown state without an error, and the parity check
    // kind keeps its last value.
    if (!hardware_->GetArrayStatus(fields_.number, arrayStatus)) {
        return kDiskUnknown;
    }
    const VirtualDiskStateOfStatus mapped = VirtualDiskStateFromStatus(arrayStatus);
    fields_.parityCheckKind = mapped.parityCheckKind;
    return mapped.state;
}

void CMOAgentLogDrive::LinkDriveGroups(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    uint32_t stripes = 0;
    if (!hardware_->GetArrayStripeCount(fields_.number, stripes)) {
        SetObjectError(status, kNoStripeCountText);
        return;
    }
    // An array that reports no stripes is still treated as having one, so at least one drive group
    // is looked up.
    stripes = stripes == 0 ? 1 : stripes;
    driveGroups_.clear();
    // The hardware counts stripes from 1: a count of 2 asks for stripes 1 and 2. On a failure the
    // groups found so far stay in the list.
    for (uint32_t stripe = 1; stripe <= stripes; ++stripe) {
        uint32_t groupId = 0;
        if (!hardware_->GetStripeDriveGroup(fields_.number, stripe, groupId)) {
            SetObjectError(status, kNoStripeGroupText);
            return;
        }
        CMODriveGroup* group = host_->FindDriveGroupById(groupId, status);
        if (status.IsError()) {
            return;
        }
        if (group == nullptr) {
            SetObjectError(status, kNoGroupObjectText);
            return;
        }
        driveGroups_.push_back(group);
    }
}

bool CMOAgentLogDrive::UnlinkDriveGroup(CMODriveGroup* driveGroup) {
    // std::erase removes every match, so a group listed for two stripes goes in one call.
    return std::erase(driveGroups_, driveGroup) > 0;
}

// Answers 1 when the disk must be published again, otherwise 0. It polls the hardware, so the
// effects of commands sent by the other methods show up in the fields here.
uint32_t CMOAgentLogDrive::Refresh(CMOStatus& status) {
    if (status.IsError()) {
        return 0;
    }
    refreshTime_ = CMODateTime::Now();
    const bool first = built_;
    built_ = false;
    if (!hardware_->ArrayExists(fields_.number)) {
        // A vanished array is reported once: the first refresh turns the disk invalid and answers
        // 1, later ones answer 0.
        if (!IsValid()) {
            return 0;
        }
        SetValid(false);
        return 1;
    }
    changed_ = false;
    const uint32_t newState = MapVirtualDiskState();
    // The flags are tested apart from the state because StartParityCheck sets parityCheckActive
    // without changing fields_.state. If the check has ended by the next refresh, the state may
    // look unchanged while the flag still has to drop.
    if (fields_.rebuildActive && newState != kDiskReconstructing) {
        fields_.rebuildActive = false;
        changed_ = true;
    }
    if (fields_.initializeActive && newState != kDiskInitializing) {
        fields_.initializeActive = false;
        changed_ = true;
    }
    if (fields_.parityCheckActive && newState != kDiskParityCheck) {
        fields_.parityCheckActive = false;
        changed_ = true;
    }
    if (StoreIfChanged(fields_.state, newState)) {
        // Picks the flag that belongs to the new state; states without an activity, such as
        // kDiskGood, give null. Going from reconstructing to good thus clears rebuildActive above,
        // sets no flag here and still counts as a change.
        bool* activity = newState == kDiskReconstructing ? &fields_.rebuildActive
                         : newState == kDiskParityCheck  ? &fields_.parityCheckActive
                         : newState == kDiskInitializing ? &fields_.initializeActive
                                                         : nullptr;
        if (activity != nullptr) {
            *activity = true;
            // A newly begun activity starts its error count from 0.
            parityErrorCount_ = 0;
        }
        changed_ = true;
    }
    changed_ |= ReadCachePolicies();
    uint32_t priority = 0;
    // A failed read is not an error here; the last known rate stays.
    if (hardware_->GetArrayRebuildPriority(fields_.number, priority)) {
        changed_ |= StoreIfChanged(fields_.rebuildRate, priority);
    }
    changed_ |= first;
    return changed_ ? 1 : 0;
}

// Answers the policy in force after the call: the new one on success, the old one on refusal or
// failure. The field is not stored here; ReadCachePolicies picks up the new value at the next
// Refresh, which then reports the change.
uint32_t CMOAgentLogDrive::SetWriteCachePolicy(uint32_t policy, CMOStatus& status) {
    const uint32_t old = fields_.writeCachePolicy;
    if (Unusable(*this, status)) {
        return old;
    }
    host_->CheckConfigLock(status);
    // Asking for the policy already stored sends nothing to the hardware.
    if (status.IsError() || policy == old) {
        return old;
    }
    switch (policy) {
        case kWriteBack:
            hardware_->SetWriteCache(fields_.number, 1, status);
            break;
        case kWriteThrough:
            hardware_->SetWriteCache(fields_.number, 0, status);
            break;
        default:
            SetObjectError(status, kBadWritePolicyText);
            return old;
    }
    return status.IsOk() ? policy : old;
}

void CMOAgentLogDrive::SetRebuildRate(uint32_t rate, CMOStatus& status) {
    if (Unusable(*this, status)) {
        return;
    }
    // Only the hardware is told; fields_.rebuildRate follows at the next Refresh.
    hardware_->SetRebuildRate(fields_.number, rate, status);
}

// Shared body of the three percentage getters, which pass the hardware method to call. An error
// already in the status gives 255, while a disk found unusable here gives 0, so callers must look
// at the status before trusting a 0.
uint8_t CMOAgentLogDrive::Progress(uint8_t (CControllerHardware::*read)(uint32_t, CMOStatus&),
                                   CMOStatus& status) {
    if (status.IsError()) {
        return kNoProgress;
    }
    return Unusable(*this, status) ? 0 : (hardware_->*read)(fields_.number, status);
}

uint8_t CMOAgentLogDrive::GetInitializePercent(CMOStatus& status) {
    return Progress(&CControllerHardware::GetInitializeProgress, status);
}

uint8_t CMOAgentLogDrive::GetReconstructPercent(CMOStatus& status) {
    return Progress(&CControllerHardware::GetRebuildProgress, status);
}

uint8_t CMOAgentLogDrive::GetParityCheckPercent(CMOStatus& status) {
    return Progress(&CControllerHardware::GetParityCheckProgress, status);
}

uint32_t CMOAgentLogDrive::GetParityCheckErrors(CMOStatus& status) {
    return status.IsError() ? 0 : parityErrorCount_;
}

uint32_t CMOAgentLogDrive::StartParityCheck(CMOStatus& status, uint32_t repair) {
    if (Unusable(*this, status)) {
        return 0;
    }
    host_->CheckConfigLock(status);
    if (status.IsError()) {
        return 0;
    }
    // Without redundancy there is no parity or mirror copy to compare, so these levels are refused
    // before the state is looked at.
    if (fields_.raidLevel == kRaid0 || fields_.raidLevel == kRaidSingle) {
        SetObjectError(status, kNotRedundantText);
        return 0;
    }
    // Judges by the state stored at the last refresh. An unknown state counts as busy; good,
    // reduced and failed disks are passed on to the hardware, which may still refuse.
    switch (fields_.state) {
        case kDiskReconstructing:
        case kDiskParityCheck:
        case kDiskInitializing:
        case kDiskUnknown:
            SetObjectError(status, kBusyText);
            return 0;
        default:
            break;
    }
    // Only the exact value 1 asks for repair; a 2, for example, starts a plain check.
    hardware_->StartParityCheck(fields_.number, repair == 1 ? 1 : 0, status);
    if (status.IsError()) {
        fields_.parityCheckKind = 0;
        return 0;
    }
    // The same numbers that VirtualDiskStateFromStatus gives, so the kind stays the same when a
    // refresh reads the running check from the hardware.
    fields_.parityCheckKind = repair == 1 ? 2 : 1;
    fields_.parityCheckActive = true;
    return 1;
}

uint32_t CMOAgentLogDrive::StopParityCheck(CMOStatus& status) {
    if (Unusable(*this, status)) {
        return 0;
    }
    host_->CheckConfigLock(status);
    if (status.IsError()) {
        return 0;
    }
    if (!fields_.parityCheckActive) {
        // Stopping a check that is not running succeeds without touching the hardware.
        return 1;
    }
    const uint8_t progress = hardware_->GetParityCheckProgress(fields_.number, status);
    if (status.IsError()) {
        return 0;
    }
    // At 100 percent there is nothing left to abort; at 99 the abort is still sent.
    if (progress != kComplete) {
        hardware_->AbortOperation(fields_.number, status);
        if (status.IsError()) {
            return 0;
        }
    }
    // Cleared only after the abort was accepted, so a failed stop can be tried again.
    fields_.parityCheckActive = false;
    return 1;
}

uint32_t CMOAgentLogDrive::Locate(uint32_t on, CMOStatus& status) {
    if (Unusable(*this, status)) {
        return 0;
    }
    // Only 1 starts a locate; every other value stops it.
    return on == 1 ? StartLocate(status) : StopLocate(status);
}

// Runs in phases: collect the members, check them all, probe the LEDs, start them, then record the
// locate. The object's own fields change only in the last phase, so each refusal leaves the disk
// as not locating.
uint32_t CMOAgentLogDrive::StartLocate(CMOStatus& status) {
    if (fields_.locateActive) {
        SetObjectError(status, kAlreadyLocatingText);
        return 0;
    }
    // The members' own errors are replaced by the locate's text.
    CMOStatus member;
    // References rather than plain pointers, because the lists outlive this call and EndLocate
    // uses them later, when a device may have left the controller.
    std::vector<CMORef<CMOAgentPhyDevice>> members;
    for (CMOPhyDevice* device : GetMemberDevices(member)) {
        auto* agentDevice = dynamic_cast<CMOAgentPhyDevice*>(device);
        if (agentDevice == nullptr) {
            SetObjectError(member, kNoMembershipText);
            break;
        }
        members.push_back(CMORef<CMOAgentPhyDevice>::Share(agentDevice));
    }
    if (member.IsError()) {
        SetObjectError(status, kNoMembershipText);
        return 0;
    }
    // All members are checked before any LED is touched, so a removed device refuses the locate
    // without side effects.
    for (const auto& device : members) {
        const uint32_t state = device->GetState(member);
        if (member.IsError()) {
            SetObjectError(status, kMemberStateUnknownText);
            return 0;
        }
        if (state == kDeviceRemoved) {
            SetObjectError(status, kMemberRemovedText);
            return 0;
        }
    }
    // Holds only members that are not already locating on their own. With three members, one of
    // them locating, members has three entries and leds two; the later stop then leaves the third
    // one's own locate running.
    std::vector<CMORef<CMOAgentPhyDevice>> leds;
    for (const auto& device : members) {
        const bool ownLocate = device->IsLocateActive(member);
        if (member.IsError()) {
            SetObjectError(status, kMemberLocateUnknownText);
            return 0;
        }
        if (!ownLocate) {
            leds.push_back(device);
        }
    }
    // Probing a LED starts it flashing: each probe is undone at once, so that a refused locate
    // leaves every LED as it found it.
    for (const auto& device : leds) {
        uint8_t ledState = 0;
        const bool busy = device->IsLedBusy(ledState, member);
        if (member.IsError()) {
            SetObjectError(status, kLedStateUnknownText);
            return 0;
        }
        if (busy) {
            SetObjectError(status, kLedBusyText);
            return 0;
        }
        CMOStatus dropped;
        device->RestoreLed(ledState, dropped);
    }
    for (const auto& device : leds) {
        const uint32_t started = device->Locate(1, member);
        if (member.IsError() || started == 0) {
            // Stops every device in the list, including those not yet started, so no LED keeps
            // flashing after a partial start. The result is ignored because the start failure is
            // what gets reported.
            StopMemberLocates(leds);
            SetObjectError(status, kStartFailedText);
            return 0;
        }
    }
    // Marked only after every LED has started, so the failure path above has no marks to take
    // back.
    for (const auto& device : members) {
        device->SetVirtualDiskLocate(true);
    }
    // Both lists are kept: EndLocate clears the marks on all members but stops only the LEDs this
    // locate started.
    locateMembers_ = std::move(members);
    locateLeds_ = std::move(leds);
    fields_.locateActive = true;
    return 1;
}

uint32_t CMOAgentLogDrive::StopLocate(CMOStatus& status) {
    if (!fields_.locateActive) {
        SetObjectError(status, kNotLocatingText);
        return 0;
    }
    // EndLocate gives up the locate even when a LED fails to stop, so a second stop is answered
    // with the not-active error.
    if (!EndLocate()) {
        SetObjectError(status, kStopFailedText);
        return 0;
    }
    return 1;
}

// Shared by StopLocate, Retire and the destructor. It always finishes: the flag and both lists are
// cleared whatever the devices answer, and the result only tells whether every LED stopped.
bool CMOAgentLogDrive::EndLocate() {
    for (const auto& device : locateMembers_) {
        device->SetVirtualDiskLocate(false);
    }
    const bool stopped = StopMemberLocates(locateLeds_);
    fields_.locateActive = false;
    locateMembers_.clear();
    locateLeds_.clear();
    return stopped;
}

// Goes on after a failure so that one bad device does not leave the others flashing. An empty list
// gives true.
bool CMOAgentLogDrive::StopMemberLocates(const std::vector<CMORef<CMOAgentPhyDevice>>& devices) {
    bool all = true;
    for (const auto& device : devices) {
        if (!device->IsValid()) {
            continue;  // gone from the controller, and its LED with it
        }
        // A fresh status for each device, so that one device's error does not carry over to the
        // next.
        CMOStatus member;
        const uint32_t stopped = device->Locate(0, member);
        all = all && member.IsOk() && stopped != 0;
    }
    return all;
}

// Refresh clears the same mark, so a build is reported through whichever of the two runs first.
uint32_t CMOAgentLogDrive::TakeBuiltMark() {
    return TakeMark(built_);
}
