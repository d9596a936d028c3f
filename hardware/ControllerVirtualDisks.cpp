// Virtual disk queries of CControllerHardware by tag, the operations on a virtual disk (caching,
// rebuild rate, build, parity check, abort) with their progress, and the write cache's battery.
#include <algorithm>
#include <cstring>

#include "hardware/ArrayPage.h"
#include "hardware/ControllerHardware.h"
#include "hardware/HardwareStatus.h"
#include "hardware/ScsiCommands.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/VendorPages.h"

using hw::DeviceAddress;
using hw::Fail;

namespace {

constexpr uint64_t kBatteryLifeSeconds = 94608000;  // 3 years of 365 days
constexpr const char* kNotValidText = "This is not a valid virtual disk for this operation";
constexpr const char* kThresholdText = "Failed to set the threshold desired";

// The flag is tested on its own, so an array over arrays passes even when its own record counts no
// redundant members. The rebuild priority, rebuild rate and build methods below all use this as
// their gate.
bool IsRedundantOrOverArrays(const ArrayRecord& r) {
    return (r.flags & kArrayFlagOverArrays) || r.redundantMembers != 0;
}

// The battery page's status code as a state code; `calibrating` for the codes during which the
// battery cannot expire.
uint32_t BatteryStateOf(uint16_t code, bool& calibrating) {
    // Set for every code, before the switch, so the caller's flag is valid even when the state
    // comes out as unknown. The three codes are the ones that map to states 5, 6 and 7.
    calibrating = code == 0x8002 || code == 0x8003 || code == 0x8102;
    switch (code) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return 2;
        case 4:
            return 3;
        case 5:
            return 4;
        case 0x4002:
            return 8;
        case 0x4003:
            return 9;
        case 0x8002:
            return 5;
        case 0x8003:
            return 6;
        case 0x8102:
            return 7;
        default:
            return hw::kBatteryUnknownCode;
    }
}

}  // namespace

bool CControllerHardware::ArrayExists(uint32_t tag) const {
    ArrayRecord r;
    return FindArrayOrJbod(tag, r);
}

bool CControllerHardware::GetArrayStatus(uint32_t tag, uint8_t& value) const {
    ArrayRecord r;
    if (!FindArrayOrJbod(tag, r)) {
        return false;
    }
    // These two status values are answered whole, because masking could cut off the bits that set
    // them apart; any other status is reduced to its code bits.
    value = r.status == kArrayStatusVerifyingFixing || r.status == kArrayStatusGoodAlternate
                ? r.status
                : r.status & kArrayStatusCodeMask;
    return true;
}

bool CControllerHardware::IsArrayOverArrays(uint32_t tag) const {
    ArrayRecord r;
    // An unknown tag answers false, just like a plain virtual disk; a caller that must tell them
    // apart asks ArrayExists first.
    return FindArrayOrJbod(tag, r) && (r.flags & kArrayFlagOverArrays);
}

bool CControllerHardware::GetArrayRaidType(uint32_t tag, uint8_t& value) const {
    ArrayRecord r;
    size_t index = 0;
    if (!FindArrayOrJbod(tag, r)) {
        // A tag that is no virtual disk or JBOD may still name a member array, so the type is
        // answered for those too.
        if (!FindSubArrayIndex(tag, index)) {
            return false;
        }
        r = subArrays_[index];
    }
    value = r.raidType;
    // For an array over arrays the type reported is that of its first member array, not its own.
    // It is 0 when there are no components or the first one is not among the stored member arrays.
    if (r.flags & kArrayFlagOverArrays) {
        value = r.componentCount > 0 && FindSubArrayIndex(r.components[0].memberTag, index)
                    ? subArrays_[index].raidType
                    : 0;
    }
    return true;
}

bool CControllerHardware::GetArraySize(uint32_t tag, uint64_t& blocks) const {
    ArrayRecord r;
    if (!FindArrayOrJbod(tag, r)) {
        return false;
    }
    blocks = r.capacity;
    return true;
}

bool CControllerHardware::GetArrayBlockSize(uint32_t tag, uint32_t& bytes) const {
    ArrayRecord r;
    if (!FindArrayOrJbod(tag, r)) {
        return false;
    }
    bytes = r.blockSize;
    return true;
}

bool CControllerHardware::IsArrayWriteCacheEnabled(uint32_t tag) const {
    ArrayRecord r;
    return FindArrayOrJbod(tag, r) && (r.flags & kArrayFlagWriteCache);
}

bool CControllerHardware::IsArrayReadCacheEnabled(uint32_t tag) const {
    ArrayRecord r;
    // The flag means "disabled", so the test is inverted compared with the write cache. An unknown
    // tag still answers false, not true.
    return FindArrayOrJbod(tag, r) && !(r.flags & kArrayFlagReadCacheDisabled);
}

bool CControllerHardware::GetArrayStripeSize(uint32_t tag, uint32_t& blocks,
                                             uint32_t* memberStripe) const {
    ArrayRecord r;
    if (!FindArrayOrJbod(tag, r)) {
        return false;
    }
    blocks = r.stripeSize;
    // The member stripe is optional: pass null when it is not wanted. It is 0 when the array has
    // no components or the first component's tag is not found, and the call still succeeds.
    if (memberStripe != nullptr) {
        ArrayRecord member;
        *memberStripe =
            r.componentCount > 0 && FindArrayOrSubArray(r.components[0].memberTag, member)
                ? member.stripeSize
                : 0;
    }
    return true;
}

bool CControllerHardware::GetArrayStripeCount(uint32_t tag, uint32_t& count) const {
    ArrayRecord r;
    if (!FindArrayOrJbod(tag, r)) {
        return false;
    }
    // A plain array answers true with a count of 0; only an array over arrays reports its
    // components.
    count = (r.flags & kArrayFlagOverArrays) ? r.componentCount : 0;
    return true;
}

bool CControllerHardware::GetArrayAddress(uint32_t tag, DeviceAddress& address) const {
    ArrayRecord r;
    if (!FindArrayOrJbod(tag, r)) {
        return false;
    }
    address = {r.channel, r.target, r.lun};
    return true;
}

bool CControllerHardware::GetArrayRebuildPriority(uint32_t tag, uint32_t& priority) const {
    ArrayRecord r;
    // The tag has to pass both lookups; the record used afterwards is the one from the second.
    if (!ArrayExists(tag) || !FindArrayOrSubArray(tag, r)) {
        return false;
    }
    // Success with priority 0 means that rebuilding does not apply to this array. It differs from
    // the false at the end, which means that the stored rate matches none of the priorities 1 to
    // 10.
    if (!IsRedundantOrOverArrays(r)) {
        priority = 0;
        return true;
    }
    // The record holds a rate, not a priority, so the conversion is reversed by trying each
    // priority in turn. If two priorities gave the same rate, the lower one would be answered.
    for (uint32_t p = 1; p <= 10; ++p) {
        uint8_t rate = 0;
        if (RebuildPriorityToRate(p, rate) && rate == r.rebuildRate) {
            priority = p;
            return true;
        }
    }
    return false;
}

// Shared body of the three progress queries. The texts are, in order: tag not found, no operation
// running, controller unreachable or read failed, and a different operation running. Every failure
// returns 0, so a caller must look at `status` to tell a failure from an operation at 0 percent.
uint8_t CControllerHardware::ProgressOf(uint32_t tag, uint8_t bit, const char* const texts[4],
                                        CMOStatus& status) {
    if (status.IsError()) {
        return 0;
    }
    ArrayRecord r;
    if (!FindArrayOrSubArray(tag, r)) {
        Fail(status, texts[0]);
        return 0;
    }
    if (!Reachable(status, texts[2])) {
        return 0;
    }
    ArrayProgress progress;
    ArrayResult rc = GetArrayProgressInfo(Board(), r, progress);
    if (rc != ArrayResult::kOk) {
        Fail(status, rc == ArrayResult::kNoOperation ? texts[1] : texts[2]);
        return 0;
    }
    // Something is running on the array, but not what was asked for, such as a verify when the
    // rebuild's progress is wanted. Without this test its percentage would be reported under the
    // wrong name.
    if (!(progress.operations & bit)) {
        Fail(status, texts[3]);
        return 0;
    }
    return static_cast<uint8_t>(PercentOf(progress.first, progress.total));
}

uint8_t CControllerHardware::GetRebuildProgress(uint32_t tag, CMOStatus& status) {
    // The order of the texts has to match the indexes ProgressOf uses; the same goes for the two
    // tables below.
    static const char* const kTexts[4] = {
        "Specified virtual disk not found for GetRebuildProgress function",
        "A rebuild is not active", "Failed to obtain rebuild status",
        "A rebuild is not active on this device"};
    return ProgressOf(tag, kProgressRebuild, kTexts, status);
}

uint8_t CControllerHardware::GetParityCheckProgress(uint32_t tag, CMOStatus& status) {
    static const char* const kTexts[4] = {
        "Specified virtual disk not found for GetParityCheckProgress function",
        "A verify is not active", "Failed to obtain verify status",
        "A verify is not active on this virtual disk"};
    return ProgressOf(tag, kProgressVerify, kTexts, status);
}

uint8_t CControllerHardware::GetInitializeProgress(uint32_t tag, CMOStatus& status) {
    static const char* const kTexts[4] = {
        "Specified virtual disk not found for GetInitializeProgress function",
        "An initialize is not active", "Failed to obtain initialize status",
        "An initialize is not active on this virtual disk"};
    return ProgressOf(tag, kProgressBuild, kTexts, status);
}

void CControllerHardware::SetWriteCache(uint32_t tag, int enable, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    ArrayRecord r;
    if (!FindArrayOrJbod(tag, r)) {
        Fail(status, "Virtual disk specified was not found");
        return;
    }
    bool on = r.flags & kArrayFlagWriteCache;
    // A request for the setting already in force sends nothing. Only 0 and 1 can end here; another
    // value goes on and is sent as "off".
    if ((enable == 0 || enable == 1) && on == (enable == 1)) {
        return;
    }
    const char* text = "Request to change the set of the write cache failed";
    if (!Reachable(status, text)) {
        return;
    }
    // Only this local record changes for now; the other flag bits are carried along unchanged.
    r.flags = static_cast<uint8_t>(enable == 1 ? r.flags | kArrayFlagWriteCache
                                               : r.flags & ~kArrayFlagWriteCache);
    if (SetArrayParameters(Board(), kArrayParameterCache, r) != ArrayResult::kOk) {
        Fail(status, text);
        return;
    }
    // Done only after the controller has accepted the change, so the stored records do not run
    // ahead of it and later queries see the new setting.
    ChangeStoredArrays({r.tid}, [&](ArrayRecord& stored) { stored.flags = r.flags; });
}

// Applies `change` to every stored record whose TID is listed, in all three lists. Matching goes
// by TID rather than tag, since the callers collect the TIDs they sent commands to.
void CControllerHardware::ChangeStoredArrays(const std::vector<uint32_t>& tids,
                                             const std::function<void(ArrayRecord&)>& change) {
    for (std::vector<ArrayRecord>* list : {&virtualDisks_, &subArrays_, &jbods_}) {
        for (ArrayRecord& stored : *list) {
            if (std::find(tids.begin(), tids.end(), stored.tid) != tids.end()) {
                change(stored);
            }
        }
    }
}

void CControllerHardware::SetRebuildRate(uint32_t tag, uint32_t priority, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    ArrayRecord r;
    if (!ArrayExists(tag) || !FindArrayOrSubArray(tag, r)) {
        Fail(status, kNotValidText);
        return;
    }
    if (!IsRedundantOrOverArrays(r)) {
        Fail(status, "This virtual disk is not redundant so it can't be built or rebuilt");
        return;
    }
    // The model's "controller default".
    priority = priority == 0 ? kDefaultRebuildPriority : priority;
    uint32_t current = 0;
    // The default put in for 0 is compared as well, so asking for 0 on an array already at the
    // default priority sends nothing.
    if (GetArrayRebuildPriority(tag, current) && current == priority) {
        return;
    }
    uint8_t rate = 0;
    // Checked before the controller is contacted, so a priority without a rate changes nothing.
    if (!RebuildPriorityToRate(priority, rate)) {
        Fail(status, "This is not a rebuild priority value for this operation");
        return;
    }
    const char* text =
        "Failed to completely set the rebuild rate in all the needed members of the virtual disk";
    if (!Reachable(status, text)) {
        return;
    }
    // The top array first, then each member array of an array over arrays.
    std::vector<uint32_t> tids{r.tid};
    if (r.flags & kArrayFlagOverArrays) {
        // The limit is one above the component maximum because the list already holds the top
        // array.
        if (CollectArrayTids(r.tid, tids, kMaxArrayComponents + 1, lct_) != ArrayResult::kOk) {
            Fail(status, text);
            return;
        }
    }
    bool failed = false;
    for (uint32_t tid : tids) {
        // Each command reuses the top array's record with only the TID and the rate replaced; the
        // parameter constant selects the rebuild rate as the thing to set.
        ArrayRecord target = r;
        target.tid = tid;
        target.rebuildRate = rate;
        // The command stands to the left of the `||` so that it runs even after an earlier
        // failure. With three TIDs and the second one refused, the third is still sent and
        // `failed` stays true.
        failed =
            SetArrayParameters(Board(), kArrayParameterRebuildRate, target) != ArrayResult::kOk ||
            failed;
    }
    // One refusal is enough to report an error and to leave the stored records at their old rate.
    if (failed) {
        Fail(status, text);
        return;
    }
    ChangeStoredArrays(tids, [rate](ArrayRecord& stored) { stored.rebuildRate = rate; });
}

void CControllerHardware::StartBuild(uint32_t tag, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    ArrayRecord r;
    if (!ArrayExists(tag) || !FindArrayOrSubArray(tag, r)) {
        Fail(status, kNotValidText);
        return;
    }
    if (!IsRedundantOrOverArrays(r)) {
        Fail(status, "This virtual disk is not redundant so it can't be built");
        return;
    }
    const char* text = "Failed to start build operation on the virtual disk";
    // No error here means that the controller took the command, not that the build is done.
    // GetInitializeProgress follows it, since it looks for the build bit.
    if (Reachable(status, text) &&
        ArrayCommand(Board(), r, kArrayActionBuild) != ArrayResult::kOk) {
        Fail(status, text);
    }
}

// Asks only that the tag is found; there is no redundancy test as in StartBuild. A `repair` of 1
// also fixes what the check finds, any other value only verifies. GetParityCheckProgress reports
// how far it has come.
void CControllerHardware::StartParityCheck(uint32_t tag, int repair, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    ArrayRecord r;
    if (!FindArrayOrSubArray(tag, r)) {
        Fail(status, "Virtual disk specified was not found");
        return;
    }
    const char* text = "Request to start a parity check has failed";
    uint8_t action = repair == 1 ? kArrayActionVerifyFix : kArrayActionVerify;
    if (Reachable(status, text) && ArrayCommand(Board(), r, action) != ArrayResult::kOk) {
        Fail(status, text);
    }
}

void CControllerHardware::AbortOperation(uint32_t tag, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    ArrayRecord r;
    if (!FindArrayOrSubArray(tag, r)) {
        Fail(status, "Virtual disk specified was not found");
        return;
    }
    const char* text = "Request to abort current virtual disk operation has failed";
    // The command names the array but not the operation, so a caller that wants to stop one kind
    // only should query its progress first.
    if (Reachable(status, text) &&
        ArrayCommand(Board(), r, kArrayActionAbort) != ArrayResult::kOk) {
        Fail(status, text);
    }
}

void CControllerHardware::StartBatteryCalibration(int kind, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    // A `kind` of 1 is the maintenance calibration and any other value the initial one; the same
    // test picks the command's parameter below, so the text and the request agree.
    std::string text = std::string("Request to start ") +
                       (kind == 1 ? "a Maintenance Caliberation" : "an Initial Caliberation") +
                       " has failed";
    if (Reachable(status, text.c_str()) &&
        VendorCommand(Board(), vendor_page::kVendorCalibrateBattery, kind == 1 ? 1 : 0, 0, nullptr,
                      nullptr) != I2OResult::kOk) {
        Fail(status, text);
    }
}

// Fills `info` in stages and may return early without an error, leaving the later fields as the
// caller passed them. Pass a fresh record, and read `stateCode` first.
void CControllerHardware::GetBatteryInfo(hw::BatteryInfo& info, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    // Having no battery is a valid answer, not a failure, so `status` is left alone.
    if (!HasBattery()) {
        info.stateCode = hw::kBatteryNone;
        return;
    }
    const char* text = "Unable to obtain battery information";
    if (!Reachable(status, text)) {
        return;
    }
    uint8_t page[vendor_page::kBatteryPageBytes] = {};
    uint32_t length = sizeof page;
    // `length` goes in as the buffer size and comes back as the bytes received. Anything but a
    // full page is refused, because the fields below are read at fixed offsets, the last one
    // ending at byte 0x29.
    if (ModeSense10(Board(), vendor_page::kBattery, page, length, 0) != I2OResult::kOk ||
        length != vendor_page::kBatteryPageBytes) {
        Fail(status, text);
        return;
    }
    bool calibrating = false;
    info.stateCode = BatteryStateOf(GetBigEndian16(page + 2), calibrating);
    if (info.stateCode == hw::kBatteryNone) {
        return;
    }
    info.flags = page[0x1F] & (hw::kBatteryWriteThroughOn | hw::kBatteryPredictiveFailureOn);
    info.holdUpValue = GetBigEndian16(page + 0x0E);
    info.writeThroughThreshold = GetBigEndian16(page + 0x18);
    uint64_t installed = GetBigEndian32(page + 0x26);
    // Without an installation time no dates or remaining time can be worked out; the state, flags
    // and thresholds already set still stand.
    if (installed == 0) {
        return;
    }
    // Added in 64 bits because the sum can pass 32: installed at 4294000000, the battery expires
    // at 4388608000, above the limit of 4294967295.
    uint64_t expiry = installed + kBatteryLifeSeconds;
    FormatDate(static_cast<uint32_t>(installed), info.installDate, false);
    // An expiry past what the controller's clock can count gives no text.
    if (expiry <= 0xFFFFFFFF) {
        FormatDate(static_cast<uint32_t>(expiry), info.expiryDate, false);
    }
    uint32_t clock = 0;
    // Set before the clock is read, so that a failed read leaves 0 together with the dates already
    // written.
    info.secondsToExpiry = 0;
    if (ReadControllerClock(Board(), clock) != I2OResult::kOk) {
        return;
    }
    // During calibration the state keeps its calibrating code and the remaining time stays 0, even
    // past the expiry.
    if (clock > expiry) {
        if (!calibrating) {
            info.stateCode = hw::kBatteryExpired;
        }
    } else if (!calibrating) {
        // Installed at 950000 with the clock at 1000000, expiry is 95558000 and 94558000 seconds
        // remain.
        info.secondsToExpiry =
            static_cast<uint32_t>(std::min<uint64_t>(expiry - clock, 0xFFFFFFFF));
    }
}

// Reads the battery page, changes one threshold in it and writes the whole page back, so the other
// settings survive.
void CControllerHardware::SetBatteryThresholds(int which, uint16_t minutes, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    if (!HasBattery()) {
        Fail(status, "A battery is not present on this controller.");
        return;
    }
    if (!Reachable(status, kThresholdText)) {
        return;
    }
    uint8_t page[vendor_page::kBatteryPageBytes] = {};
    uint32_t length = sizeof page;
    if (ModeSense10(Board(), vendor_page::kBattery, page, length, 0) != I2OResult::kOk ||
        length != vendor_page::kBatteryPageBytes) {
        Fail(status, kThresholdText);
        return;
    }
    bool writeThrough = which == 1;
    uint8_t bit = writeThrough ? hw::kBatteryWriteThroughOn : hw::kBatteryPredictiveFailureOn;
    // Zero minutes switches the warning off by clearing its bit; the threshold bytes keep their
    // old value.
    if (minutes == 0) {
        page[0x1F] = static_cast<uint8_t>(page[0x1F] & ~bit);
    } else {
        page[0x1F] = static_cast<uint8_t>(page[0x1F] | bit);
        // The page's maximum is in seconds, the request in minutes. With a maximum of 7200, 120
        // minutes pass and 121 (7260) are refused. The product is taken in 32 bits because 2000
        // minutes already exceed 16. A refusal leaves the controller unchanged, as only the local
        // page was edited.
        if (uint32_t{minutes} * 60 > GetBigEndian16(page + 0x20)) {
            Fail(status, writeThrough ? "The value to set the write Thru Threshold is greater "
                                        "than the maximum value supported"
                                      : "The value to set the Predictived Failure Threshold is "
                                        "greater than the maximum value supported");
            return;
        }
        // Stored in minutes; the field at 0x18 is the one GetBatteryInfo reads back.
        PutBigEndian16(page + (writeThrough ? 0x18 : 0x1A), minutes);
    }
    if (ModeSelect10(Board(), page, vendor_page::kBatteryPageBytes, 0, false) != I2OResult::kOk) {
        Fail(status, kThresholdText);
    }
}
