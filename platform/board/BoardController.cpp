// The board's own pages and vendor commands: the controller information log page 0x33, the
// event log page 0x34, the NVRAM image 0x2E, the clock 0x2F, the battery page 0x3A, the alarm,
// channel rescans, battery calibration, the end of an event wait and the disks' amber LEDs.
#include <algorithm>
#include <ctime>

#include "platform/board/BoardPageCommands.h"
#include "platform/board/BoardPages.h"
#include "platform/passthrough/ByteOrder.h"
#include "platform/passthrough/VendorPages.h"

namespace board_pages {

namespace {

using namespace vendor_page;

// As the parameter of kVendorLedOn this asks for flashing instead of a steady light.
constexpr uint8_t kLedFlashParameter = 0x80;

constexpr uint8_t kNvramOptions = 0x31;
constexpr uint8_t kAlarmDisabledBit = 0x02;

// The answer to a flash request when the board itself drives the LED (a failed or rebuilding
// disk); 0 and 1 are the LED's steady state.
constexpr uint8_t kLedBoardOwned = 2;

// `now` in seconds since 1 January 1970 00:00 local time.
int64_t LocalSeconds(int64_t now) {
    // mktime reads the fields as local time, so its result is the UTC second at which local 1970
    // began. One hour east of UTC that is -3600, and subtracting it moves `now` an hour forward.
    // The zone offset is thus the one in force at that date, without daylight saving.
    std::tm epoch{};
    epoch.tm_year = 70;
    epoch.tm_mday = 1;
    epoch.tm_isdst = 0;
    return now / 1000 - static_cast<int64_t>(std::mktime(&epoch));
}

// Clamped before the cast, so an offset that takes the clock below zero reads as 0 instead of
// wrapping to a huge value.
uint32_t ControllerClock(const BoardPages& pages, int64_t now) {
    return static_cast<uint32_t>(
        std::clamp<int64_t>(LocalSeconds(now) + pages.clockOffset, 0, UINT32_MAX));
}

// Appends a four-byte header (code high byte first, a zero byte, the data length) and then the
// data. Code 13 with three bytes starts 00 0D 00 03. The length has one byte, so data must not
// exceed 255 bytes.
void AddParameter(std::vector<uint8_t>& page, uint16_t code, std::vector<uint8_t> data) {
    page.push_back(static_cast<uint8_t>(code >> 8));
    page.push_back(static_cast<uint8_t>(code));
    page.push_back(0);
    page.push_back(static_cast<uint8_t>(data.size()));
    page.insert(page.end(), data.begin(), data.end());
}

std::vector<uint8_t> ControllerInfoPage(const BoardModel& model, int64_t now) {
    const BoardPages& pages = model.pages;
    bool alarmEnabled = !(pages.nvram[kNvramOptions] & kAlarmDisabledBit);
    // Silencing remembers how many arrays were degraded at that moment. With one silenced, a
    // second degraded array makes 2 > 1 and the alarm sounds again.
    bool sounding = alarmEnabled && DegradedArrays(model, now) > pages.silencedAlarms;
    // Bytes 2 and 3 stay zero until the end, when the size of all parameters is known.
    std::vector<uint8_t> page = {kControllerInfo, 0, 0, 0};
    AddParameter(page, 1, {0x40});  // NVRAM present
    AddParameter(page, 2, {0, 0, 0});
    std::vector<uint8_t> cacheSize(4);
    PutBigEndian32(cacheSize.data(), pages.cacheMegabytes);
    AddParameter(page, 4, cacheSize);
    AddParameter(page, 7, {0x40 | 17});  // PCI host bus, 66 MHz
    AddParameter(page, 8, {0, static_cast<uint8_t>(model.channels)});
    AddParameter(
        page, 9,
        {0, 0, 0,
         static_cast<uint8_t>((pages.backupBattery.present ? 0x04 : 0) | (sounding ? 0x40 : 0))});
    std::vector<uint8_t> cache(4);
    PutBigEndian32(cache.data(), pages.cacheModules);
    AddParameter(page, 10, cache);
    AddParameter(page, 11, {0, 0});
    for (uint32_t c = 0; c < model.channels; ++c) {
        AddParameter(page, 13, {static_cast<uint8_t>(c), 0x40, 0x00});  // wide channel
    }
    // Largest units and drive counts, then the RAID 0 and RAID 5 stripe limits (minimum,
    // maximum, default, in blocks) and the RAID 5 row limit.
    std::vector<uint8_t> limits(24, 0);
    limits[0] = 32;
    limits[1] = 16;
    limits[2] = 16;
    // The same three limits go to offsets 4, 6, 8 and again to 16, 18, 20; the row limit at 22
    // then fills the last two of the 24 bytes.
    for (int i = 0; i < 3; ++i) {
        static constexpr uint16_t kStripes[] = {16, 256, 128};
        PutBigEndian16(limits.data() + 4 + 2 * i, kStripes[i]);
        PutBigEndian16(limits.data() + 16 + 2 * i, kStripes[i]);
    }
    PutBigEndian16(limits.data() + 22, 0x1000);
    AddParameter(page, 14, limits);
    // This 16-bit value is separate from `backupBattery`, which supplies the presence bit in
    // parameter 9.
    AddParameter(page, 16,
                 {static_cast<uint8_t>(pages.battery >> 8), static_cast<uint8_t>(pages.battery)});
    AddParameter(page, 18, std::vector<uint8_t>(pages.label.begin(), pages.label.end()));
    // Has to follow the last AddParameter; the length leaves out the four header bytes.
    PutBigEndian16(page.data() + 2, static_cast<uint16_t>(page.size() - 4));
    return page;
}

// Reseals the image, since changing the option bit alone would leave the checksum stale. The
// result is true even if the bit already had the wanted value, so the caller marks the model as
// changed either way.
bool SetAlarmEnabled(BoardPages& pages, bool enabled) {
    uint8_t& options = pages.nvram[kNvramOptions];
    options = enabled ? options & ~kAlarmDisabledBit : options | kAlarmDisabledBit;
    SealNvram(pages);
    return true;
}

}  // namespace

// Sets the last byte so that the whole image adds up to 0 modulo 256: if the others sum to 0xF0,
// it becomes 0x10. Needs to run after any change to the bytes before it.
void SealNvram(BoardPages& pages) {
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < BoardPages::kNvramBytes; ++i) {
        sum = static_cast<uint8_t>(sum + pages.nvram[i]);
    }
    pages.nvram[BoardPages::kNvramBytes - 1] = static_cast<uint8_t>(-sum);
}

// False means that the page or TID is not handled here and `outcome` is untouched. A refused
// request still returns true, with the refusal in `outcome`; the other handlers below follow the
// same rule.
bool ModeSenseController(const BoardModel& model, uint16_t tid, uint8_t page, int64_t now,
                         ScsiOutcome& outcome) {
    if (tid != 0) {
        return false;
    }
    if (page == kNvram) {
        std::vector<uint8_t> nvram(2 + BoardPages::kNvramBytes);
        nvram[0] = kNvram;
        nvram[1] = static_cast<uint8_t>(BoardPages::kNvramBytes);
        std::copy(model.pages.nvram.begin(), model.pages.nvram.end(), nvram.begin() + 2);
        ModeSenseData(outcome, nvram);
        return true;
    }
    if (page == kClock) {
        std::vector<uint8_t> clock = {kClock, 6, 0, 0, 0, 0, 0, 0};
        PutBigEndian32(clock.data() + 4, ControllerClock(model.pages, now));
        ModeSenseData(outcome, clock);
        return true;
    }
    if (page == kBattery) {
        ModeSenseBattery(model.pages.backupBattery, outcome);
        return true;
    }
    return false;
}

bool ModeSelectController(BoardModel& model, uint16_t tid, const uint8_t* page, uint32_t length,
                          int64_t now, ScsiOutcome& outcome) {
    // The mask drops the two top bits of the byte, which are not part of the page code.
    if (tid == 0 && (page[0] & 0x3F) == kBattery) {
        ModeSelectBattery(model.pages.backupBattery, page, length, outcome);
        return true;
    }
    if (tid != 0 || (page[0] & 0x3F) != kClock) {
        return false;
    }
    // The new time sits in bytes 4 to 7, so a shorter page cannot hold it.
    if (length < 8) {
        Refuse(outcome, kAscParameterListLength);
        return true;
    }
    // Keeps the difference to the host's local time, not the time itself, so the clock runs on.
    // Writing 1500 when the host is at 1000 stores 500, and ten seconds later the page reads 1510.
    model.pages.clockOffset = int64_t{GetBigEndian32(page + 4)} - LocalSeconds(now);
    outcome.changed = true;
    return true;
}

bool LogSenseController(BoardModel& model, uint16_t tid, const uint8_t* cdb, int64_t now,
                        ScsiOutcome& outcome) {
    uint8_t page = cdb[2] & 0x3F;
    if (tid != 0) {
        return false;
    }
    if (page == kControllerInfo) {
        outcome.data = ControllerInfoPage(model, now);
        return true;
    }
    if (page == kEventLog) {
        LogSenseEvents(model.pages.log, cdb, outcome);
        return true;
    }
    return false;
}

bool VendorCommand(BoardModel& model, uint16_t tid, uint8_t action, uint8_t parameter, int64_t now,
                   ScsiOutcome& outcome) {
    BoardPages& pages = model.pages;
    if (tid == 0) {
        switch (action) {
            case kVendorSilenceAlarm:
                pages.silencedAlarms = DegradedArrays(model, now);
                outcome.changed = true;
                return true;
            case kVendorRescanChannel:
                // Only the channel number is checked, and a valid one changes nothing in the
                // model: with two channels, 0 and 1 succeed and 2 is refused.
                if (parameter >= model.channels) {
                    Refuse(outcome, kAscInvalidFieldInCdb);
                }
                return true;
            case kVendorAlarmOff:
            case kVendorAlarmOn:
                outcome.changed = SetAlarmEnabled(pages, action == kVendorAlarmOn);
                return true;
            case kVendorCalibrateBattery:
                // StartCalibration fills in `outcome` itself, either as a refusal or as a change.
                StartCalibration(pages.backupBattery, pages.log, parameter, now, outcome);
                return true;
            case kVendorEndEventWait:
                outcome.endsEventWait = true;
                return true;
            default:
                return false;
        }
    }
    // Looked up only to turn away a TID without a device before DiskState is asked for its entry.
    BoardDevice* d = model.FindDeviceByTid(tid);
    if (d == nullptr) {
        return false;
    }
    switch (action) {
        case kVendorLedOn:
        case kVendorLedOff: {
            BoardDiskState& s = DiskState(model, tid);
            if (action == kVendorLedOn && parameter == kLedFlashParameter) {
                // `led` is left alone, so the steady state under the flashing is still known to
                // kVendorFlashLed.
                s.ledFlashing = true;
            } else {
                s.led = action == kVendorLedOn ? 1 : 0;
                s.ledFlashing = false;
            }
            outcome.changed = true;
            return true;
        }
        case kVendorFlashLed: {
            // When the board drives the LED, the reply is the only effect: no flashing starts and
            // the model is not marked as changed.
            if (BoardUsesLed(model, tid)) {
                outcome.data = {kLedBoardOwned};
                return true;
            }
            // A flash already started by the host reports the steady state under it, so that a
            // second locate does not take its own flashing for the board's.
            BoardDiskState& s = DiskState(model, tid);
            outcome.data = {s.led};
            s.ledFlashing = true;
            outcome.changed = true;
            return true;
        }
        case kVendorReleaseDevice: {
            BoardDiskState& s = DiskState(model, tid);
            // Releasing works once per ownership; a second release finds the flag cleared and is
            // refused as out of sequence.
            if (!s.hostOwned) {
                Refuse(outcome, kAscCommandSequence);
                return true;
            }
            s.hostOwned = false;
            outcome.changed = true;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace board_pages
