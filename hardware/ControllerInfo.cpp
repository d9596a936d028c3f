/*
 * Gathers a controller's info page, inquiry data and NVRAM settings into one ControllerInfoBlock,
 * and reads, sets and formats the controller's clock. ReadControllerInfo drives the first part: it
 * clears the block, has each log parameter decoded into it, then adds the inquiry data. The NVRAM
 * image comes last, because a flag decoded from the page tells whether there is one. Both sources
 * write to the same channel flag words but to different bits. Clock values are seconds from local
 * midnight of 1 January 1970, so reading, setting and formatting all depend on the host's time
 * zone.
 */
#include "hardware/ControllerInfo.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "hardware/I2ORequests.h"
#include "hardware/ScsiCommands.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/VendorPages.h"

namespace {

// The last four of these bytes hold the seconds, high byte first.
constexpr uint32_t kClockPageBytes = 8;
constexpr uint32_t kNvramPageBytes = 0x82;
// In seconds; a difference of exactly this much is still accepted.
constexpr int64_t kClockTolerance = 60;

bool Bit(uint8_t byte, int bit) {
    return (byte >> bit) & 1;
}

// Clears the mask as well as setting it, so a later value replaces an earlier one instead of
// adding to it.
void SetFlag(uint32_t& flags, uint32_t mask, bool on) {
    flags = on ? flags | mask : flags & ~mask;
}

void SetBit(uint32_t& flags, int bit, bool on) {
    SetFlag(flags, 1u << bit, on);
}

// The least data length each parameter needs to carry its fields.
uint32_t ParameterNeeds(uint16_t code) {
    switch (code) {
        case 1:
        case 7:
            return 1;
        case 8:
        case 11:
        case 16:
            return 2;
        case 2:
        case 13:
            return 3;
        case 4:
        case 9:
        case 10:
            return 4;
        case 14:
            return 22;
        // Unlisted codes have no minimum: 18 checks its own length, and the rest are ignored by
        // TakeParameter.
        default:
            return 0;
    }
}

// Takes one parameter; answers kOk or kBadPage.
I2OResult TakeParameter(uint16_t code, const uint8_t* d, uint32_t length, ControllerInfoBlock& b) {
    if (length < ParameterNeeds(code)) {
        return I2OResult::kOk;  // too short to carry its fields
    }
    switch (code) {
        case 1:
            SetFlag(b.flags, kInfoNvramPresent, Bit(d[0], 6));
            break;
        case 2:
            SetBit(b.flags, 7, Bit(d[2], 0));
            break;
        case 4:
            b.parameter4 = GetBigEndian32(d);
            break;
        case 7:
            // Bit 6 must be set for the speed code in the low six bits to count; otherwise the
            // whole page is rejected. For example, 0x50 has bit 6 set and code 16, which gives
            // 33000.
            if (!Bit(d[0], 6)) {
                return I2OResult::kBadPage;
            }
            b.flags |= kInfoHostBusValid;
            b.hostBusSpeed = HostBusSpeedFromCode(d[0] & 0x3F);
            break;
        case 8:
            // Only four channels have entries; a larger count would index past them.
            b.channelCount = std::min<uint8_t>(d[1], kInfoChannels);
            break;
        case 9:
            SetFlag(b.flags, kInfoBatteryPresent, Bit(d[3], 2));
            SetFlag(b.flags, kInfoAlarmSounding, Bit(d[3], 6));
            break;
        case 10:
            // Each byte holds a valid bit and a six-bit size: 0x60 means valid with size 32. The
            // size is stored even when the valid bit is clear, which lets the cache consistency
            // check notice a sized but invalid module.
            for (uint32_t m = 0; m < kCacheModules; ++m) {
                SetFlag(b.flags, kInfoCacheModule0Valid << m, Bit(d[m], 6));
                b.cacheModuleSize[m] = d[m] & 0x3F;
            }
            break;
        case 11:
            SetBit(b.flags, 13, Bit(d[0], 5));
            SetBit(b.flags, 14, Bit(d[0], 6));
            SetBit(b.flags, 15, Bit(d[0], 4));
            SetBit(b.flags, 16, Bit(d[0], 0));
            SetBit(b.flags, 17, Bit(d[1], 0));
            SetBit(b.flags, 18, Bit(d[1], 1));
            break;
        case 13: {
            // The channel number comes from the page and is used as an index, so it must be
            // checked first.
            if (d[0] >= kInfoChannels) {
                return I2OResult::kBadPage;
            }
            // Only bits 6 to 14 are written here; ApplyNvramImage fills bits 0 to 5 and 15 to 17
            // of the same word.
            uint32_t& f = b.channels[d[0]].flags;
            SetBit(f, 6, Bit(d[1], 6));
            SetBit(f, 7, Bit(d[1], 3));
            SetBit(f, 8, Bit(d[1], 2));
            SetBit(f, 9, Bit(d[1], 0));
            SetBit(f, 10, Bit(d[2], 2));
            SetBit(f, 11, Bit(d[2], 3));
            SetBit(f, 12, Bit(d[2], 7));
            SetBit(f, 13, Bit(d[2], 6));
            SetBit(f, 14, Bit(d[2], 0));
            break;
        }
        case 14:
            b.maxLogicalUnits = d[0];
            b.maxRaid0Drives = d[1];
            b.maxRaid5Drives = d[2];
            // The entries are 16-bit values at offsets 4 to 9 and 16 to 21, which is why this
            // parameter needs 22 bytes.
            for (int i = 0; i < 3; ++i) {
                b.raid0Stripe[i] = GetBigEndian16(d + 4 + 2 * i);
                b.raid5Stripe[i] = GetBigEndian16(d + 16 + 2 * i);
            }
            // A stripe of 0 gives no bound on the drive count.
            if (length == 24 && b.raid5Stripe[1] != 0) {
                // Only the 24-byte form has the value at offset 22. With 512 there and a middle
                // stripe of 64, the bound is 512 / 64 + 1 = 9, so a reported maximum of 16 drops
                // to 9. The bound can lower the maximum but not raise it.
                uint32_t bound = GetBigEndian16(d + 22) / b.raid5Stripe[1] + 1;
                b.maxRaid5Drives = std::min(b.maxRaid5Drives, bound);
            }
            break;
        case 16: {
            // Set for any value, so a battery state other than the two tested below still counts
            // as known.
            b.flags |= kInfoBatteryKnown;
            uint16_t value = GetBigEndian16(d);
            SetFlag(b.flags, kInfoBattery14, value == 0x14);
            SetFlag(b.flags, kInfoBattery15, value == 0x15);
            break;
        }
        case 18:
            // A longer label is skipped rather than cut. Clearing the field first leaves zeros
            // after a shorter one.
            if (length <= kControllerLabelBytes) {
                std::memset(b.label, 0, sizeof b.label);
                std::memcpy(b.label, d, length);
                b.flags |= kInfoLabelPresent;
            }
            break;
        default:
            break;
    }
    return I2OResult::kOk;
}

// Local midnight of 1 January 1970 as the host's calendar time, without daylight saving.
time_t ControllerEpoch() {
    std::tm epoch{};
    epoch.tm_year = 70;
    // Days of the month count from 1; a 0 here would mean 31 December 1969. On a host one hour
    // ahead of UTC at that date the result is -3600.
    epoch.tm_mday = 1;
    epoch.tm_isdst = 0;
    return std::mktime(&epoch);
}

// Only a full page counts as success, so callers may use the seconds field without checking the
// length.
I2OResult ReadClockPage(const BoardContext& board, uint8_t page[kClockPageBytes]) {
    std::memset(page, 0, kClockPageBytes);
    uint32_t length = kClockPageBytes;
    if (ModeSense10(board, vendor_page::kClock, page, length, 0) != I2OResult::kOk ||
        length != kClockPageBytes) {
        return I2OResult::kNotSent;
    }
    return I2OResult::kOk;
}

}  // namespace

// The code is an index into the table, and one beyond its end falls back to 10.
uint8_t SyncSpeedFromCode(uint8_t code) {
    static constexpr uint8_t kSpeeds[] = {10, 8, 5, 0, 20, 40};
    return code < sizeof kSpeeds ? kSpeeds[code] : 10;
}

uint32_t HostBusSpeedFromCode(uint8_t code) {
    switch (code) {
        case 1:
            return 3000;
        case 2:
            return 4000;
        case 3:
            return 4400;
        case 4:
            return 5000;
        case 5:
            return 5700;
        case 6:
            return 6700;
        case 7:
            return 8000;
        case 8:
            return 10000;
        case 16:
            return 33000;
        case 17:
            return 66000;
        case 18:
            return 132000;
        case 19:
            return 264000;
        default:
            return 0;
    }
}

// Calls take for each parameter in page order until it returns false. A code of 0 also ends the
// walk, so zero padding isn't taken for parameters, as does an entry whose data would run past
// length. Four data bytes make an entry of 8, so after one at 0 the next starts at 8.
void ForEachLogParameter(const uint8_t* page, uint32_t length,
                         const std::function<bool(uint16_t, const uint8_t*, uint32_t)>& take) {
    // Each parameter: u16 code, control byte, length L, L data bytes.
    for (uint32_t pos = 0; pos + 4 <= length;) {
        uint16_t code = GetBigEndian16(page + pos);
        uint32_t dataLength = page[pos + 3];
        if (code == 0 || pos + 4 + dataLength > length || !take(code, page + pos + 4, dataLength)) {
            return;
        }
        pos += 4 + dataLength;
    }
}

// Stops at the first parameter that TakeParameter rejects and returns its code; fields taken
// before that stay in the block. A page that merely ends early still gives kOk.
I2OResult ParseControllerInfoPage(const uint8_t* page, uint32_t length,
                                  ControllerInfoBlock& block) {
    I2OResult rc = I2OResult::kOk;
    ForEachLogParameter(page, length, [&](uint16_t code, const uint8_t* data, uint32_t n) {
        rc = TakeParameter(code, data, n, block);
        return rc == I2OResult::kOk;
    });
    return rc;
}

void ApplyNvramImage(const uint8_t nvram[kNvramBytes], ControllerInfoBlock& block) {
    for (int bit = 0; bit < 5; ++bit) {
        // Bits 0 to 4 of the byte land in flag bits 1 to 5.
        SetBit(block.flags, 1 + bit, Bit(nvram[0x31], bit));
    }
    static constexpr struct {
        int flagBit;
        uint8_t nvramByte;
    } kChannelBits[] = {{0, 0x12}, {1, 0x13},  {2, 0x14},  {3, 0x28}, {4, 0x29},
                        {5, 0x2A}, {15, 0x16}, {16, 0x17}, {17, 0x18}};
    for (uint32_t c = 0; c < kNvramChannels; ++c) {
        ChannelEntry& ch = block.channels[c];
        ch.valueA = nvram[8 + c];
        ch.rawSpeed = nvram[11 + c];
        ch.syncSpeed = SyncSpeedFromCode(ch.rawSpeed);
        ch.valueB = nvram[0x25 + c];
        // Each listed byte serves all the channels, with bit c belonging to channel c. A value of
        // 0x02 at 0x13 sets flag bit 1 for channel 1 and clears it for the others.
        for (const auto& b : kChannelBits) {
            SetBit(ch.flags, b.flagBit, Bit(nvram[b.nvramByte], static_cast<int>(c)));
        }
    }
}

I2OResult ReadControllerInfo(const BoardContext& board, ControllerInfoBlock& block) {
    // Starts from an empty block, so nothing from an earlier read survives; a failure further down
    // leaves whatever was filled by then.
    block = ControllerInfoBlock{};
    uint8_t page[kControllerInfoPageBytes] = {};
    uint32_t length = sizeof page;
    I2OResult rc =
        LogSense(board, vendor_page::kControllerInfo, false, page, length, 0, false, false);
    if (rc != I2OResult::kOk) {
        return rc;
    }
    if (rc = ParseControllerInfoPage(page, std::min<uint32_t>(length, sizeof page), block);
        rc != I2OResult::kOk) {
        return rc;
    }
    // A standard SCSI INQUIRY; the fifth byte tells the device how many bytes it may return.
    uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, kInquiryBytes, 0x00};
    if (ScsiCommand(board, cdb, sizeof cdb, kScsiDataIn, block.inquiry, kInquiryBytes, 0, false) !=
        I2OResult::kOk) {
        return I2OResult::kNotSent;
    }
    // A controller without NVRAM is no error: the fields taken from the image simply keep their
    // initial values.
    if (!(block.flags & kInfoNvramPresent)) {
        return I2OResult::kOk;
    }
    uint8_t nvram[kNvramBytes];
    if (rc = ReadNvramPage(board, nvram); rc != I2OResult::kOk) {
        return rc;
    }
    ApplyNvramImage(nvram, block);
    return I2OResult::kOk;
}

I2OResult ReadNvramPage(const BoardContext& board, uint8_t nvram[kNvramBytes]) {
    uint8_t page[kNvramPageBytes] = {};
    uint32_t length = sizeof page;
    // An image shorter than the page would leave settings undefined.
    if (ModeSense10(board, vendor_page::kNvram, page, length, 0) != I2OResult::kOk ||
        length != sizeof page) {
        return I2OResult::kNotSent;
    }
    // The image starts after the first two bytes of the page.
    std::memcpy(nvram, page + 2, kNvramBytes);
    return I2OResult::kOk;
}

I2OResult ReadControllerClock(const BoardContext& board, uint32_t& seconds) {
    uint8_t page[kClockPageBytes];
    if (ReadClockPage(board, page) != I2OResult::kOk) {
        return I2OResult::kNotSent;
    }
    seconds = GetBigEndian32(page + 4);
    return I2OResult::kOk;
}

// Subtracting the local epoch turns UTC seconds into the controller's local count. The clamp keeps
// a host clock set before the epoch at 0 instead of letting it wrap to a huge number.
uint32_t HostClockSeconds() {
    int64_t seconds = static_cast<int64_t>(std::time(nullptr)) - ControllerEpoch();
    return static_cast<uint32_t>(std::clamp<int64_t>(seconds, 0, UINT32_MAX));
}

bool ClockNeedsSetting(uint32_t host, uint32_t controller) {
    // Widened to 64 bits so the difference can be negative. With the host at 1000, a controller at
    // 940 is left alone and one at 939 is set.
    int64_t difference = int64_t{host} - int64_t{controller};
    return difference > kClockTolerance || difference < -kClockTolerance;
}

I2OResult SyncControllerClock(const BoardContext& board) {
    uint32_t host = HostClockSeconds();
    uint8_t page[kClockPageBytes];
    if (ReadClockPage(board, page) != I2OResult::kOk) {
        return I2OResult::kNotSent;
    }
    if (ClockNeedsSetting(host, GetBigEndian32(page + 4))) {
        // Only the seconds are replaced; the first four bytes go back as they were read.
        PutBigEndian32(page + 4, host);
        if (ModeSelect10(board, page, kClockPageBytes, 0, false) != I2OResult::kOk) {
            return I2OResult::kNotSent;
        }
    }
    return I2OResult::kOk;
}

// Returns 0 on success and 1 on failure, when text is left unchanged. Adding the epoch reverses
// the subtraction in HostClockSeconds.
int FormatDate(uint32_t seconds, std::string& text, bool withTime) {
    int64_t when = static_cast<int64_t>(ControllerEpoch()) + seconds;
    // On a host one hour ahead of UTC, 0 seconds becomes -3600 and is refused, while 3600 becomes
    // 0 and is the first value accepted.
    if (when < 0 || when > UINT32_MAX) {
        return 1;
    }
    time_t t = static_cast<time_t>(when);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return 1;
    }
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof buffer,
                             withTime ? "%d-%b-%Y - %I:%M:%S %p" : "%d-%b-%Y", &local);
    // strftime returns 0 when the result doesn't fit, and the buffer must not be used then.
    if (n == 0) {
        return 1;
    }
    text.assign(buffer, n);
    return 0;
}
