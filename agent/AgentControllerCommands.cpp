// The agent controller's configuration commands: create, delete and clear under the
// configuration lock, the alarm and battery commands, and the configuration utility's summary.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "agent/AgentController.h"
#include "agent/FormatText.h"
#include "hardware/ControllerHardware.h"
#include "model/ConfigUtilityRecords.h"
#include "model/ControllerBoard.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"

namespace {

constexpr uint32_t kSummarySeconds = 600;
// The level value of a JBOD disk, one device without a RAID level. Such disks take the MakeJbod
// and DeleteJbod paths instead of the virtual disk calls.
constexpr uint32_t kLevelSingleDevice = 0xF000;
constexpr uint32_t kDeviceStateFailed = 1;

// Starts each failure text with the level that was asked for, so a message joined from several
// requests shows which kind failed. A level not listed still gets a text, never an error.
std::string CreationPrefix(uint32_t level) {
    switch (level) {
        case 0:
            return "Creation error for RAID 0 specified - ";
        case 1:
            return "Creation error for RAID 1 specified - ";
        case 5:
            return "Creation error for RAID 5 specified - ";
        case 0x101:
            return "Creation error for RAID 0 + 1 specified - ";
        case 0x105:
            return "Creation error for RAID 0 + 5 specified - ";
        case kLevelSingleDevice:
            return "Creation error for JBOD specified - ";
        default:
            return "Creation error for Unknown virtual disk type specified - ";
    }
}

// Gives an empty string when the status carries no error, so callers can append the result without
// a null test.
std::string MessageOf(const CMOStatus& status) {
    const CMOErrorInfo* error = status.GetError();
    return error != nullptr ? error->GetMessage() : std::string();
}

// The failures of a command over several objects, joined into one text.
class CFailureText {
  public:
    // The separator goes in front of every entry but the first, so two failures read as "prefix
    // reason, prefix reason". The count, not the text, tells callers whether anything failed.
    void Add(const std::string& prefix, const std::string& reason) {
        if (count_ != 0) {
            text_ += ", ";
        }
        text_ += prefix;
        text_ += reason;
        ++count_;
    }
    uint32_t Count() const { return count_; }
    std::string& Text() { return text_; }

  private:
    std::string text_;
    uint32_t count_ = 0;
};

// The address of a device object; false with the error in `status`.
bool ReadAddress(CMOPhyDevice& device, hw::DeviceAddress& address, CMOStatus& status) {
    // The three reads share one status and are judged together at the end; when the result is
    // false, the address may be only partly filled.
    address.channel = device.GetChannel(status);
    address.target = device.GetTargetId(status);
    address.lun = device.GetLun(status);
    return status.IsOk();
}

}  // namespace

// Membership goes by pointer identity in this controller's own list, so a valid device of another
// controller gives false.
bool CMOAgentController::IsOwnDevice(const CMOPhyDevice* device) const {
    return std::find(physicalDevices_.begin(), physicalDevices_.end(), device) !=
           physicalDevices_.end();
}

bool CMOAgentController::IsOwnVirtualDisk(const CMOLogDrive* disk) const {
    return std::find(virtualDisks_.begin(), virtualDisks_.end(), disk) != virtualDisks_.end();
}

// Works in two passes. Whatever refuses the command as a whole (lock, free units, a bad or failed
// device) is tested first, before anything is created. Then each request is tried on its own, and
// its failure is gathered while the others go on. The caller must hold the configuration lock, and
// `results` is filled only by the regeneration at the end.
ResultPairList CMOAgentController::CreateConfiguration(
    const std::vector<VirtualDiskRequest>& requests, CMOStatus& status) {
    ResultPairList results;
    RequireConfigLock(status);
    if (status.IsError()) {
        return results;
    }
    uint64_t needed = 0;
    for (const VirtualDiskRequest& request : requests) {
        // A stripe count of 0 or 1 is a plain disk that takes one logical unit; a higher count
        // takes one unit per stripe. Requests with counts 0, 1 and 3 need 1 + 1 + 3 = 5 units. The
        // 64-bit sum keeps large 32-bit counts from wrapping.
        needed += request.stripeCount < 2 ? 1 : request.stripeCount;
    }
    if (hardware_->GetFreeLogicalUnits() < needed) {
        SetObjectError(status, "Insufficient logical arrays are available to process the request");
        return results;
    }
    for (const VirtualDiskRequest& request : requests) {
        for (CMOPhyDevice* device : request.devices) {
            // A device of another controller counts as gone: it must never be acted on here.
            if (device == nullptr || !device->IsValid() || !IsOwnDevice(device)) {
                SetObjectError(status, CreationPrefix(request.level) +
                                           "Physical device object is no longer valid");
                return results;
            }
            const uint32_t state = device->GetState(status);
            if (status.IsError()) {
                return results;
            }
            if (state == kDeviceStateFailed) {
                SetObjectError(status, CreationPrefix(request.level) +
                                           "Detected Failed device in list of devices for "
                                           "configuration, specified configuration will not be "
                                           "created");
                return results;
            }
        }
    }

    CFailureText failures;
    uint32_t created = 0;
    for (const VirtualDiskRequest& request : requests) {
        // A status of its own for each request keeps one failure from stopping the requests after
        // it.
        CMOStatus step;
        const std::string reason = CreateOne(request, step);
        // CreateOne reports failure in two ways: a returned reason or an error in `step`. Success
        // needs both to be absent, and the reason is preferred when both are there.
        if (reason.empty() && step.IsOk()) {
            ++created;
        } else {
            failures.Add(CreationPrefix(request.level), reason.empty() ? MessageOf(step) : reason);
        }
    }
    // Runs after failed requests too, since the others may have put new disks on the board that
    // need objects here.
    RegenerateObjects(results, status);
    if (status.IsOk() && failures.Count() != 0) {
        // With three requests of which one failed, the text ends in "However, 2 out of the 3
        // specified virtual disks were created". When none was made, the failures stand alone.
        if (created != 0) {
            failures.Text() += FormatText(". However, %" PRIu32
                                          " out of the %zu specified virtual "
                                          "disks were created",
                                          created, requests.size());
        }
        SetObjectError(status, failures.Text());
    }
    // Set whether or not the creations succeeded. The next update takes it as a reason to publish
    // the controller's record, and clears it once its pass is complete.
    configurationChanged_ = 1;
    return results;
}

// Returns the reason when the request itself is refused. An empty string means either success or
// an error in `status`, so the caller must look at both. All checks and address reads come before
// the single hardware call that makes the disk.
std::string CMOAgentController::CreateOne(const VirtualDiskRequest& request, CMOStatus& status) {
    const uint32_t stripes = request.stripeCount;
    if (request.devices.empty()) {
        return "No physical devices were specified for the virtual disk";
    }
    const bool valid =
        ValidateRaidParameters(request.devices, request.level, status, stripes, request.sizeBlocks);
    if (status.IsError()) {
        return {};
    }
    if (!valid) {
        return "Specified configuration is not valid";
    }
    int writeBack = 0;
    // Policy 1 turns write-back on and 2 leaves it off; any other value, 0 included, is refused.
    if (request.writePolicy == 1) {
        writeBack = 1;
    } else if (request.writePolicy != 2) {
        return "Unsupported write policy specified";
    }
    // A JBOD disk is made from the first device's address alone. The RAID level, read policy,
    // stripe size and capacity checks further down do not apply to it.
    if (request.level == kLevelSingleDevice) {
        hw::DeviceAddress address;
        if (!ReadAddress(*request.devices.front(), address, status)) {
            return {};
        }
        hardware_->MakeJbod(address, writeBack, status);
        return {};
    }
    uint32_t hardwareLevel = 0;
    switch (request.level) {
        case 0:
            hardwareLevel = 0;
            break;
        case 1:
        // 0x101 and 0x105 reach the hardware as plain levels 1 and 5. Whether the disk is made as
        // an array of stripes depends on the stripe count tested at the end, not on this value.
        case 0x101:
            hardwareLevel = 1;
            break;
        case 5:
        case 0x105:
            hardwareLevel = 5;
            break;
        default:
            return "Unsupported RAID Level specified";
    }
    int readCache = 0;
    // Policies 0 and 4 turn the read cache on and 5 leaves it off; other values are refused.
    if (request.readPolicy == 0 || request.readPolicy == 4) {
        readCache = 1;
    } else if (request.readPolicy != 5) {
        return "Unsupported read policy specified";
    }
    // The board keeps the stripe in a 16-bit field of blocks: a size the level does not offer
    // would silently become another.
    if (!GetStripeSizes(request.level, status).empty() &&
        !IsStripeSizeSupported(request.level, request.stripeSizeBytes, status)) {
        status.Clear();
        return "Unsupported stripe size specified";
    }
    if (status.IsError()) {
        return {};
    }
    // A size of 0 skips this test. Any other size must equal the computed maximum exactly: with a
    // maximum of 1000 blocks, 999 is refused. The size is not handed to the creating calls below,
    // so it serves only as a check.
    if (request.sizeBlocks != 0) {
        uint32_t minimum = 0;
        uint32_t maximum = 0;
        uint32_t granularity = 0;
        ComputeCapacity(request.devices, request.level, minimum, maximum, granularity, status,
                        stripes);
        if (status.IsError()) {
            return {};
        }
        if (request.sizeBlocks != maximum) {
            return "The specified size for the virtual disk is not valid";
        }
    }
    // Every address is read before the board is told to create anything, so an unreadable device
    // ends the request with nothing made. The members keep the order of the request.
    hw::DeviceAddressList members;
    for (CMOPhyDevice* device : request.devices) {
        hw::DeviceAddress address;
        if (!ReadAddress(*device, address, status)) {
            return {};
        }
        members.push_back(address);
    }
    // 0 asks for the controller's default rate.
    const uint32_t rebuildRate = request.rebuildRate == 0
                                     ? CControllerHardware::kDefaultRebuildPriority
                                     : request.rebuildRate;
    // Counts 0 and 1 both mean a plain disk, the same rule by which CreateConfiguration counts the
    // logical units needed.
    if (stripes < 2) {
        hardware_->CreateVirtualDisk(hardwareLevel, request.stripeSizeBytes, rebuildRate, writeBack,
                                     readCache, 0, members, status);
    } else {
        hardware_->CreateArrayVirtualDisk(hardwareLevel, request.stripeSizeBytes, rebuildRate,
                                          writeBack, readCache, 0, stripes, members, status);
    }
    return {};
}

// Refuses the whole command when one disk is null, invalid or not this controller's, before
// anything is deleted. After that each disk stands alone: all are first read into Pending entries,
// then deleted, and failures are gathered along the way.
void CMOAgentController::DeleteVirtualDisks(const LogDriveList& virtualDisks, CMOStatus& status) {
    RequireConfigLock(status);
    if (status.IsError()) {
        return;
    }
    for (CMOLogDrive* disk : virtualDisks) {
        if (disk == nullptr || !disk->IsValid() || !IsOwnVirtualDisk(disk)) {
            SetObjectError(status, "One or more of the specified virtual disks no longer exist");
            return;
        }
    }
    // What a deletion needs once its disk object has been read: the start of a failure text and
    // the key for the hardware call. The key is `number` for an array and `address` for a JBOD
    // disk; the other one stays at its default.
    struct Pending {
        std::string prefix;
        uint32_t number = 0;
        hw::DeviceAddress address;
    };
    std::vector<Pending> arrays;
    std::vector<Pending> singles;
    CFailureText failures;
    for (CMOLogDrive* disk : virtualDisks) {
        CMOStatus read;
        std::string name = disk->GetName(read);
        // A name that cannot be read does not stop the deletion. The error is cleared because the
        // reads that follow use the same status.
        if (read.IsError()) {
            name = "\"Name Not Obtainable\"";
            read.Clear();
        }
        Pending pending;
        pending.prefix = "Error deleting virtual device " + name + " - ";
        const uint32_t level = disk->GetRaidLevel(read);
        // A failed read of the level enters neither branch and falls through to the error test at
        // the end of the loop.
        if (read.IsOk() && level != kLevelSingleDevice) {
            pending.number = disk->GetNumber(read);
            if (read.IsOk()) {
                arrays.push_back(pending);
            }
        } else if (read.IsOk()) {
            const PhyDeviceList members = disk->GetMemberDevices(read);
            // front() on an empty list is undefined behaviour. The error set here makes the next
            // condition stop before it and puts the disk among the failures.
            if (read.IsOk() && members.empty()) {
                SetObjectError(read, "The virtual disk has no member device");
            }
            if (read.IsOk() && ReadAddress(*members.front(), pending.address, read)) {
                singles.push_back(pending);
            }
        }
        if (read.IsError()) {
            failures.Add(pending.prefix, MessageOf(read));
        }
    }
    uint32_t deleted = 0;
    // Counts each attempted deletion either as deleted or as a failure. Disks that could not be
    // read are already among the failures, so the two counts add up to the number of entries the
    // caller passed.
    auto account = [&](const Pending& pending, CMOStatus& step) {
        if (step.IsError()) {
            failures.Add(pending.prefix, MessageOf(step));
        } else {
            ++deleted;
        }
    };
    // Arrays are deleted before JBOD disks, whatever order the caller gave.
    for (const Pending& pending : arrays) {
        CMOStatus step;
        hardware_->DeleteVirtualDisk(pending.number, step);
        account(pending, step);
    }
    for (const Pending& pending : singles) {
        CMOStatus step;
        hardware_->DeleteJbod(pending.address, step);
        account(pending, step);
    }
    if (failures.Count() != 0) {
        if (deleted != 0) {
            failures.Text() += FormatText(".  However, %" PRIu32
                                          " out of %zu specified virtual disks "
                                          "were deleted.\n",
                                          deleted, virtualDisks.size());
        }
        SetObjectError(status, failures.Text());
    }
    // The lists of objects are not touched here, unlike after a creation; disks that went are
    // taken out when an update finds them no longer valid.
    configurationChanged_ = 1;
}

void CMOAgentController::ClearConfiguration(CMOStatus& status) {
    RequireConfigLock(status);
    if (status.IsError()) {
        return;
    }
    hardware_->ClearConfiguration(status);
    // Set even when the board reported an error, so the next update still publishes the
    // controller's record.
    configurationChanged_ = 1;
}

// Gives 1 only when the call went through without an error; 0 covers an earlier error as well. The
// stored alarm field is left alone: the next update reads the setting from the board and marks the
// change.
uint32_t CMOAgentController::SetAlarmEnabledResult(uint32_t enable, CMOStatus& status) {
    if (status.IsError()) {
        return 0;
    }
    hardware_->SetAlarm(static_cast<int>(enable), status);
    return status.IsOk() ? 1 : 0;
}

void CMOAgentController::SetAlarmEnabled(bool enabled, CMOStatus& status) {
    SetAlarmEnabledResult(enabled ? 1 : 0, status);
}

void CMOAgentController::SilenceAlarm(CMOStatus& status) {
    if (status.IsOk()) {
        hardware_->SilenceAlarm(status);
    }
}

void CMOAgentController::StartBatteryCalibration(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    hardware_->StartBatteryCalibration(0, status);
    // The timer is dropped only when the calibration was started; after an error it stays as it
    // was.
    if (status.IsOk()) {
        // The caller holds the controller's lock, which a callback under way takes.
        RemoveBatteryTimer(false);
    }
}

// Gives an empty name in every case; an error already in the status is kept rather than replaced.
std::string CMOAgentController::GetNextVirtualDiskName(CMOStatus& status) {
    if (status.IsOk()) {
        SetObjectError(status, "Operation not supported for this controller");
    }
    return {};
}

// The two guards end at whichever return is taken, the time-out before the lock. An error stops
// the reading midway and leaves the summary partly filled, so the caller must test the status
// before using it.
void CMOAgentController::GetSummary(ControllerSummary& summary, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    ControllerLockGuard hold(*this);
    CommandTimerGuard timeout(*this, kSummarySeconds,
                              "An attempt to obtain the summary information of this controller "
                              "has timed out. Controller was reset");
    summary.controllerName = fields_.name;
    // Shifting by 20 divides bytes by 1048576: 134217728 becomes 128.
    summary.cacheSize = fields_.cacheSize >> 20;  // MB
    summary.cacheType = fields_.cacheType;
    summary.alarmEnabled = static_cast<int32_t>(fields_.alarmEnabled);
    summary.batteryState = std::string(BatteryStateText(fields_.batteryState));
    summary.initialBatteryCalibrationDate = fields_.initialCalibrationDate;
    summary.suggestedBatteryReplacementDate = fields_.suggestedReplacementDate;
    summary.boardModel = GetModel(status);
    summary.boardHardwareRevision = GetHardwareRevision(status);
    summary.boardBiosRevision = GetBiosRevision(status);
    summary.boardFirmwareRevision = GetFirmwareRevision(status);
    summary.boardSerialNumber = GetSerialNumber(status);
    // The three lists are cleared only past this point, so an error up to here leaves their
    // earlier contents in place.
    if (status.IsError()) {
        return;
    }
    summary.channels.clear();
    for (uint32_t channel = 0; channel < TableChannelCount(); ++channel) {
        summary.channels.push_back({channel, channelMaxTransferRate_[channel],
                                    channelBusWidth_[channel], channelBusType_[channel]});
    }
    summary.physicalDevices.clear();
    for (CMOPhyDevice* device : physicalDevices_) {
        PhysicalDeviceSummary entry;
        entry.channel = device->GetChannel(status);
        entry.targetId = device->GetTargetId(status);
        entry.vendorId = device->GetVendorId(status);
        entry.productId = device->GetProductId(status);
        entry.firmwareRevision = device->GetFirmwareRevision(status);
        entry.transferRate = device->GetTransferRate(status);
        entry.busWidth = device->GetBusWidth(status);
        entry.state = device->GetState(status);
        for (CMOLogDrive* disk : device->GetVirtualDisks(status)) {
            entry.virtualDiskNames.push_back(disk->GetName(status));
        }
        // One test covers all reads of the entry, including the disk names, so an entry with a
        // failed read never gets into the summary.
        if (status.IsError()) {
            return;
        }
        summary.physicalDevices.push_back(std::move(entry));
    }
    summary.virtualDisks.clear();
    for (CMOLogDrive* disk : virtualDisks_) {
        VirtualDiskSummary entry;
        entry.name = disk->GetName(status);
        entry.raidLevel = disk->GetRaidLevel(status);
        entry.capacity = disk->GetCapacity(status);
        entry.stripSize = disk->GetStripSize(status);
        entry.rebuildRate = disk->GetRebuildRate(status);
        entry.writeCachePolicy = disk->GetWriteCachePolicy(status);
        entry.readCachePolicy = disk->GetReadCachePolicy(status);
        entry.state = disk->GetState(status);
        const uint32_t stripes = disk->GetStripeCount(status);
        // A count of 0 is shown as 1, in line with creation, where both mean a plain disk.
        entry.stripeCount = stripes == 0 ? 1 : stripes;
        entry.memberCount = static_cast<uint32_t>(disk->GetMemberDevices(status).size());
        if (status.IsError()) {
            return;
        }
        summary.virtualDisks.push_back(std::move(entry));
    }
}
