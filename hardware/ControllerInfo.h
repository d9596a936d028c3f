// What the controller reports on itself: the vendor LOG page 0x33 (controller information), the
// IOP's standard INQUIRY and the vendor MODE page 0x2E (its NVRAM image), gathered into the
// controller information block; and its clock, the vendor MODE page 0x2F. Every command goes to
// TID 0, the IOP.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "hardware/BoardContext.h"
#include "hardware/HardwareResult.h"
#include "hardware/I2OInterface.h"
#include "hardware/PhysicalDeviceRecord.h"
#include "platform/passthrough/PassThrough.h"

// ControllerInfoBlock::flags
inline constexpr uint32_t kInfoNvramPresent = 1u << 0;
inline constexpr uint32_t kInfoExplicitJbod = 1u << 1;
inline constexpr uint32_t kInfoAlarmDisabled = 1u << 2;
inline constexpr uint32_t kInfoBatteryPresent = 1u << 6;
inline constexpr uint32_t kInfoHostBusValid = 1u << 8;
inline constexpr uint32_t kInfoCacheModule0Valid = 1u << 9;  // modules 0-3: bits 9-12
inline constexpr uint32_t kInfoAlarmSounding = 1u << 19;
inline constexpr uint32_t kInfoLabelPresent = 1u << 20;
inline constexpr uint32_t kInfoBatteryKnown = 1u << 21;
inline constexpr uint32_t kInfoBattery14 = 1u << 22;
inline constexpr uint32_t kInfoBattery15 = 1u << 23;

// ChannelEntry::flags: bits 15-17 mark the channel's SES, SAFTE or fault-bus monitoring as
// disabled.
inline constexpr uint32_t kChannelEnclosureDisabledMask = 0x38000;

inline constexpr uint32_t kInfoChannels = 4;
inline constexpr uint32_t kNvramChannels = 3;
inline constexpr uint32_t kCacheModules = 4;
inline constexpr uint32_t kControllerLabelBytes = 32;
inline constexpr uint32_t kNvramBytes = 128;

inline constexpr uint32_t kControllerInfoPageBytes = 0x1FF;

struct ChannelEntry {
    uint32_t flags = 0;
    uint8_t valueA = 0;     // NVRAM byte 8 + channel
    uint8_t rawSpeed = 0;   // NVRAM byte 11 + channel
    uint8_t syncSpeed = 0;  // MHz, from the raw code
    uint8_t valueB = 0;     // NVRAM byte 0x25 + channel
};

struct ControllerInfoBlock {
    uint8_t channelCount = 0;  // at most kInfoChannels
    uint32_t flags = 0;
    uint32_t parameter4 = 0;
    uint32_t hostBusSpeed = 0;
    uint32_t cacheModuleSize[kCacheModules] = {};
    uint32_t maxLogicalUnits = 0;
    uint32_t maxRaid0Drives = 0;
    uint32_t maxRaid5Drives = 0;
    uint32_t raid0Stripe[3] = {};
    uint32_t raid5Stripe[3] = {};
    uint8_t inquiry[kInquiryBytes] = {};
    char label[kControllerLabelBytes] = {};  // not terminated when 32 characters long
    ChannelEntry channels[kInfoChannels];
};

// The synchronous speed in MHz of a raw NVRAM speed code.
uint8_t SyncSpeedFromCode(uint8_t code);

// The host bus speed value of parameter 7's code (bits 0-5), 0 when unknown.
uint32_t HostBusSpeedFromCode(uint8_t code);

// Fills `block` (cleared first) from the board's reports. Answers kOk; the LogSense result when
// the page cannot be read; kBadPage for a parameter 7 without its valid bit or a parameter 13
// naming a channel above 3; kNotSent when the INQUIRY fails; or what ReadNvramPage answered. A
// failed reading leaves the block partly filled.
I2OResult ReadControllerInfo(const BoardContext& board, ControllerInfoBlock& block);

// Calls `take` with each parameter of a log page body (`length` bytes after its 4-byte header)
// in order: its code, its data and their length. Stops at a code of 0, at a parameter that would
// run past the body, or when `take` answers false.
void ForEachLogParameter(const uint8_t* page, uint32_t length,
                         const std::function<bool(uint16_t, const uint8_t*, uint32_t)>& take);

// Takes the parameters of a log page 0x33 body (`length` bytes after its 4-byte header) into
// `block`. Answers kOk or kBadPage.
I2OResult ParseControllerInfoPage(const uint8_t* page, uint32_t length, ControllerInfoBlock& block);

// Sets the NVRAM-derived flags and channel entries of `block` from `nvram`.
void ApplyNvramImage(const uint8_t nvram[kNvramBytes], ControllerInfoBlock& block);

// The 128 bytes of the NVRAM image. Answers kOk or kNotSent.
I2OResult ReadNvramPage(const BoardContext& board, uint8_t nvram[kNvramBytes]);

// The controller's clock, in seconds since 1 January 1970 00:00 local time. Answers kOk or
// kNotSent.
I2OResult ReadControllerClock(const BoardContext& board, uint32_t& seconds);

// Whether a controller clock of `controller` seconds is off the host's `host` by more than a
// minute either way.
bool ClockNeedsSetting(uint32_t host, uint32_t controller);

// Sets the controller's clock from the host's when they are more than 60 seconds apart.
// Answers kOk or kNotSent.
I2OResult SyncControllerClock(const BoardContext& board);

// The host's time in the controller's terms.
uint32_t HostClockSeconds();

// `seconds` of the controller's clock as "%d-%b-%Y", or with `withTime` as
// "%d-%b-%Y - %I:%M:%S %p". Answers 0, or 1 when the time cannot be converted.
int FormatDate(uint32_t seconds, std::string& text, bool withTime);
