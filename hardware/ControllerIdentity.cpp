// The identity, capability and alarm part of CControllerHardware.
#include <algorithm>
#include <cctype>
#include <memory>

#include "framework/MOObjectError.h"
#include "hardware/ControllerHardware.h"
#include "hardware/HardwareStatus.h"
#include "hardware/I2ORequests.h"
#include "hardware/ScsiCommands.h"
#include "platform/passthrough/VendorPages.h"

using hw::Fail;

namespace {

// The fourth data byte of parameter 9 says whether the alarm still sounds: answers true and
// `sounding` when the page holds the parameter.
bool ReadAlarmSounding(const BoardContext& board, bool& sounding) {
    uint8_t page[kControllerInfoPageBytes] = {};
    uint32_t length = sizeof page;
    if (LogSense(board, vendor_page::kControllerInfo, false, page, length, 0, false, false) !=
        I2OResult::kOk) {
        return false;
    }
    bool found = false;
    // The length returned by LogSense is capped at the buffer size, so the walk can't run past
    // page.
    ForEachLogParameter(page, std::min<uint32_t>(length, sizeof page),
                        [&](uint16_t code, const uint8_t* data, uint32_t n) {
                            if (code != 9) {
                                return true;
                            }
                            // A parameter 9 with fewer than four data bytes counts as not found,
                            // so data[3] is read only when it exists. Returning false ends the
                            // walk, as nothing after this parameter matters here.
                            found = n >= 4;
                            sounding = found && (data[3] & 0x40);
                            return false;
                        });
    return found;
}

}  // namespace

// Reads the text as a base 36 number, letters in either case standing for 10 to 35: "1A" gives 1 *
// 36 + 10 = 46. Four characters at most keep the result within 1679615. Empty text gives 0 without
// an error. The error flag is only ever set here, so the caller must clear it first.
uint32_t CControllerHardware::ParseFirmwareRevision(const std::string& text, bool& error) {
    if (text.size() > 4) {
        error = true;
        return 0;
    }
    uint32_t value = 0;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(ch)));
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'Z') {
            digit = c - 'A' + 10;
        } else {
            error = true;
            return 0;
        }
        value = value * 36 + digit;
    }
    return value;
}

// Fills info_, from which the getters below answer without asking the board again.
// ReadControllerInfo clears the block before its first request, so a failure leaves info_ empty or
// partly filled, not with its former contents.
void CControllerHardware::LoadControllerInfo(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    const char* text = "Failed to obtain controller information to load local controller structure";
    if (!Reachable(status, text)) {
        return;
    }
    if (ReadControllerInfo(Board(), info_) != I2OResult::kOk) {
        Fail(status, text);
    }
}

int CControllerHardware::IsAlarmEnabled() const {
    return (info_.flags & kInfoAlarmDisabled) ? 0 : 1;
}

// Answers from the last loaded info_, and a disabled alarm counts as silent whatever the sounding
// flag says.
int CControllerHardware::IsAlarmSounding() const {
    return IsAlarmEnabled() && (info_.flags & kInfoAlarmSounding) ? 1 : 0;
}

// The known flag comes first, because without parameter 16 the other two flags carry no meaning. A
// value that was reported but is neither 0x14 nor 0x15 gives kBatteryStateOther.
uint32_t CControllerHardware::GetBatteryState() const {
    if (!(info_.flags & kInfoBatteryKnown)) {
        return hw::kBatteryStateNone;
    }
    if (info_.flags & kInfoBattery14) {
        return hw::kBatteryState14;
    }
    return (info_.flags & kInfoBattery15) ? hw::kBatteryState15 : hw::kBatteryStateOther;
}

// All four lists use up units. The comparison comes before the subtraction because an unsigned
// result would wrap: 10 used of 8 gives 0, while 3 used of 8 gives 5.
uint32_t CControllerHardware::GetFreeLogicalUnits() const {
    size_t used = virtualDisks_.size() + subArrays_.size() + hotSpares_.size() + jbods_.size();
    uint32_t max = GetMaxLogicalUnits();
    return used >= max ? 0 : max - static_cast<uint32_t>(used);
}

// Collects tags from virtual disks first and then from jbods, without sorting them or removing
// duplicates.
std::vector<uint32_t> CControllerHardware::GetUsedLogicalIds() const {
    std::vector<uint32_t> ids;
    for (const ArrayRecord& r : virtualDisks_) {
        ids.push_back(r.tag);
    }
    for (const ArrayRecord& r : jbods_) {
        ids.push_back(r.tag);
    }
    return ids;
}

// Levels 0 and 5 take their limits from parameter 14 of the info page; the others are fixed. An
// unlisted level answers 0, meaning no drives.
uint32_t CControllerHardware::GetMaxDrivesForLevel(uint32_t raidType) const {
    switch (raidType) {
        case 0:
            return info_.maxRaid0Drives;
        case 1:
            return 2;
        case 5:
            return info_.maxRaid5Drives;
        case kRaidTypeSingleDevice:
            return 1;
        default:
            return 0;
    }
}

// The index is used unchecked, and the page parser fills entries 0 to 2, so callers must stay in
// that range.
uint32_t CControllerHardware::StripeValue(uint32_t raidType, int which) const {
    if (raidType == 0) {
        return info_.raid0Stripe[which];
    }
    return raidType == 5 ? info_.raid5Stripe[which] : 0;
}

uint32_t CControllerHardware::GetCacheModuleSize(uint32_t module) const {
    return module < kCacheModules ? info_.cacheModuleSize[module] : 0;
}

// The valid flags lie in consecutive bits, one for each module. The range test must come before
// the shift, or a large number would pick an unrelated flag.
uint32_t CControllerHardware::IsCacheModuleValid(uint32_t module) const {
    return module < kCacheModules && (info_.flags & (kInfoCacheModule0Valid << module)) ? 1 : 0;
}

// Modules of size 0 are ignored; the rest must be all valid or all invalid. With two sized
// modules, one valid and one not gives false, while two invalid ones give true, as does having
// none.
bool CControllerHardware::IsCacheConfigurationConsistent() const {
    bool anyValid = false;
    bool allValid = true;
    for (uint32_t m = 0; m < kCacheModules; ++m) {
        if (GetCacheModuleSize(m) == 0) {
            continue;
        }
        bool valid = IsCacheModuleValid(m);
        anyValid = anyValid || valid;
        allValid = allValid && valid;
    }
    return !anyValid || allValid;
}

// Consistency alone is not enough, since it also holds when no module is valid, so the loop still
// looks for one that has a size and is valid.
uint32_t CControllerHardware::HasValidCacheModule() const {
    if (!IsCacheConfigurationConsistent()) {
        return 0;
    }
    for (uint32_t m = 0; m < kCacheModules; ++m) {
        if (GetCacheModuleSize(m) != 0 && IsCacheModuleValid(m)) {
            return 1;
        }
    }
    return 0;
}

uint32_t CControllerHardware::GetChannelFlagBit6(uint32_t channel) const {
    return channel < kNvramChannels ? (info_.channels[channel].flags >> 6) & 1 : 0;
}

// Bit 13 outranks bit 12, so a channel with both set answers 3. Both bits come from parameter 13
// of the info page.
uint32_t CControllerHardware::GetChannelTermination(uint32_t channel) const {
    if (channel >= kNvramChannels) {
        return 0;
    }
    uint32_t flags = info_.channels[channel].flags;
    if (flags & (1u << 13)) {
        return 3;
    }
    return (flags & (1u << 12)) ? 1 : 0;
}

bool CControllerHardware::IsReportedChannel(uint32_t channel) const {
    return channel < std::min<uint32_t>(info_.channelCount, kInfoChannels);
}

// On a false answer speed is left as the caller had it.
bool CControllerHardware::GetChannelSyncSpeed(uint32_t channel, uint8_t& speed) const {
    if (!IsReportedChannel(channel)) {
        return false;
    }
    speed = info_.channels[channel].syncSpeed;
    return true;
}

void CControllerHardware::RescanChannel(uint32_t channel, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    // Checked before the board is contacted, so a bad number gets its own message, and the
    // narrowing to one byte below can't turn it into another channel.
    if (!IsReportedChannel(channel)) {
        Fail(status, "Invalid channel number specified");
        return;
    }
    if (!Reachable(status, "Request to rescan the channel has failed")) {
        return;
    }
    if (VendorCommand(Board(), vendor_page::kVendorRescanChannel, static_cast<uint8_t>(channel), 0,
                      nullptr, nullptr) != I2OResult::kOk) {
        Fail(status, "Request to rescan the channel has failed");
    }
}

void CControllerHardware::SetAlarm(int enable, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    // Both sides are reduced to bool, so any nonzero enable counts as on. When info_ already shows
    // the wanted state, no command is sent.
    if ((enable != 0) == (IsAlarmEnabled() != 0)) {
        return;
    }
    if (!Reachable(status, "Request to change alarm state has failed")) {
        return;
    }
    uint8_t action = enable != 0 ? vendor_page::kVendorAlarmOn : vendor_page::kVendorAlarmOff;
    if (VendorCommand(Board(), action, 0, 0, nullptr, nullptr) != I2OResult::kOk) {
        Fail(status, "Request to change alarm state has failed");
        return;
    }
    // Reads the block again so that IsAlarmEnabled reflects the change. If this fails, the command
    // itself has already been accepted, though status reports an error.
    if (ReadControllerInfo(Board(), info_) != I2OResult::kOk) {
        Fail(status, "Failed to update controller structure with new alarm enable/disable state");
    }
}

void CControllerHardware::SilenceAlarm(CMOStatus& status) {
    if (status.IsError() ||
        !Reachable(status, "Request to silence the controller's alarm has failed")) {
        return;
    }
    // The result is kept rather than reported at once, because the page read below may overrule
    // it. It stands only when parameter 9 can't be read.
    bool failed = VendorCommand(Board(), vendor_page::kVendorSilenceAlarm, 0, 0, nullptr,
                                nullptr) != I2OResult::kOk;
    // What the board reports afterwards outweighs the command's own answer.
    bool sounding = false;
    if (ReadAlarmSounding(Board(), sounding)) {
        failed = sounding;
    }
    if (failed) {
        Fail(status, "Request to silence the controller's alarm has failed");
    }
}
