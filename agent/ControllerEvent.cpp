/*
 * Walks a controller's event log and turns its entries into events, keeps a list of outstanding
 * warning conditions, and works out configuration and battery status from raw figures.
 * ScanEventLog and TrackConfigurationActivity share one walker, ForEachEntry, which cuts the
 * buffer into whole entries. ScanEventLog drops an entry shorter than RequiredSize and gives the
 * others to a short-lived CEntryScan, whose Scan chooses the handler by code. The handlers build
 * the text and end in Make, which appends to the caller's vector. That size check must come first,
 * because the byte accessors check nothing themselves. The warning list and the battery
 * calculation stand apart from the log walk.
 */
#include "agent/ControllerEvent.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "agent/FormatText.h"
#include "platform/passthrough/ByteOrder.h"

namespace {

// Offsets inside an event-log entry.
constexpr size_t kHeaderSize = 4;
// Counts the parameter bytes after the header, so an entry is this value plus 4 bytes long, from 4
// to 259.
constexpr size_t kParameterLength = 3;
// The meaning depends on the code: for most it packs the channel and target, for a write-back
// entry it is the value compared with byte 9, and for a configuration activity bit 0 tells a start
// from an end.
constexpr size_t kAddressByte = 8;
// Also depends on the code: the LUN in the A3 events, flag bits for RAM and SAFTE entries, the
// element type for SES and the new setting for write-back.
constexpr size_t kValueByte = 9;
// The element index in an SES entry; in a RAM error the bit number, with the top bit telling
// whether it is present.
constexpr size_t kIndexByte = 10;
constexpr size_t kRamValidByte = 11;
// Four big-endian bytes: a block number, or the RAM address in a RAM error.
constexpr size_t kBlockOffset = 12;
constexpr size_t kCountOffset = 16;

// How many bytes of an entry its code's fields need.
size_t RequiredSize(uint16_t code) {
    switch (code) {
        // Ten bytes are enough for a RAM error although its handler can read up to byte 15: it
        // does so only after the length byte has shown that the entry has 16 bytes.
        case EventLogCode::kRamError:
        case EventLogCode::kSmartPrediction:
        case EventLogCode::kSafteFailure:
        case EventLogCode::kSafteRestored:
        case EventLogCode::kWriteBackToggled:
            return kValueByte + 1;
        // The block number occupies bytes 12 to 15, so 16 bytes are needed. The cache failure
        // below also reads a two-byte count at 16 and needs 18.
        case EventLogCode::kBadDataListFull:
        case EventLogCode::kBadParityListFull:
            return kBlockOffset + 4;
        case EventLogCode::kCacheWriteFailed:
            return kCountOffset + 2;
        case EventLogCode::kFaultBusFailure:
        case EventLogCode::kFaultBusRestored:
            return kAddressByte + 1;
        case EventLogCode::kSesFailure:
        case EventLogCode::kSesRestored:
            return kIndexByte + 1;
        // Voltage codes and unknown codes use nothing beyond the header. A new code whose handler
        // reads parameter bytes needs its own case here, or a short entry would be read past its
        // end.
        default:
            return kHeaderSize;
    }
}

struct VoltageText {
    uint16_t code;
    uint32_t severity;
    uint32_t state;
    const char* text;
};

// The array size must equal the number of rows. A spare element would be all zeros, so an entry
// with code 0 would match it and its null text would be made into a string.
constexpr std::array<VoltageText, 9> kVoltageTexts = {{
    {0x4033, EventSeverity::kError, EventState::kProblemBegins,
     "The controller has detected a high voltage A condition"},
    {0x4036, EventSeverity::kError, EventState::kProblemBegins,
     "The controller has detected a high voltage B condition"},
    {0x4039, EventSeverity::kError, EventState::kProblemBegins,
     "The controller has detected a high termination power condition"},
    {0x4034, EventSeverity::kInformational, EventState::kProblemCleared,
     "The controller's voltage A has come back to a nominal value"},
    {0x4037, EventSeverity::kInformational, EventState::kProblemCleared,
     "The controller's voltage B has come back to a nominal value"},
    {0x403A, EventSeverity::kInformational, EventState::kProblemCleared,
     "The controller's termination power has come back to a nominal value"},
    {0x4035, EventSeverity::kError, EventState::kProblemBegins,
     "The controller has detected a low voltage A condition"},
    {0x4038, EventSeverity::kError, EventState::kProblemBegins,
     "The controller has detected a low voltage B condition"},
    {0x403B, EventSeverity::kError, EventState::kProblemBegins,
     "The controller has detected a low termination power condition"},
}};

// The events of one entry, which holds at least RequiredSize(code) bytes.
class CEntryScan {
  public:
    // Keeps only the pointer and references, so the entry, the context and the vector must outlive
    // the object. ScanEventLog uses it as a temporary for a single entry.
    CEntryScan(const uint8_t* entry, size_t size, const EventScanContext& context,
               std::vector<ControllerEvent>& events)
        : entry_(entry), size_(size), context_(context), events_(events) {}

    // Answers whether the code is recognised.
    bool Scan(uint16_t code);

  private:
    // Does not check the offset; the caller's RequiredSize test, or a check of the length byte,
    // has to cover it.
    uint8_t Byte(size_t offset) const { return entry_[offset]; }
    // The top three bits are the channel and the low five the target: 0x45 is channel 2, target 5.
    uint8_t Channel() const { return Byte(kAddressByte) >> 5; }
    uint8_t Target() const { return Byte(kAddressByte) & 0x1F; }
    uint8_t Lun() const { return Byte(kValueByte); }

    void Make(uint32_t type, uint32_t validity, uint32_t severity, uint32_t state,
              std::string text);
    // The address forms: A3 channel, target and LUN; A2 channel and target; A1 the channel.
    void MakeA3(uint32_t type, uint32_t severity, uint32_t state, std::string text) {
        Make(type, EventAddress::kAll, severity, state, std::move(text));
    }
    // Leaves the LUN bit out because byte 9 of the SAFTE and SES entries holds flags or an element
    // type, not a LUN.
    void MakeA2(uint32_t severity, uint32_t state, std::string text) {
        Make(EventType::kEnclosure, EventAddress::kChannelValid | EventAddress::kTargetValid,
             severity, state, std::move(text));
    }

    void RamError();
    void Safte(bool restored);
    void Ses(bool restored);
    void WriteBackToggled();

    const uint8_t* entry_;
    size_t size_;
    const EventScanContext& context_;
    std::vector<ControllerEvent>& events_;
};

// All events are appended here. The validity bits decide which address bytes are read as well as
// which fields are filled, so a voltage entry of only 4 bytes can pass through with validity 0
// without a read past its end.
void CEntryScan::Make(uint32_t type, uint32_t validity, uint32_t severity, uint32_t state,
                      std::string text) {
    ControllerEvent event;
    event.subsystemName = context_.subsystemName;
    // Calling an empty std::function would throw, so a context without this callback gives flag 0.
    event.warningFlag = context_.warningFlag ? context_.warningFlag() : 0;
    event.addressValidity = validity;
    event.type = type;
    if (validity & EventAddress::kChannelValid) {
        event.channel = Channel();
    }
    if (validity & EventAddress::kTargetValid) {
        event.targetId = Target();
    }
    if (validity & EventAddress::kLunValid) {
        event.lun = Lun();
    }
    event.severity = severity;
    event.state = state;
    event.text = std::move(text);
    events_.push_back(std::move(event));
}

void CEntryScan::RamError() {
    const uint8_t flags = Byte(kValueByte);
    // With this bit set no event is made, yet Scan still reports the code as recognised.
    if (flags & 0x04) {
        return;
    }
    std::string text;
    // Bit 1 wins over bit 0, so flags 0x03 read as an ECC error; with neither bit the text names
    // both possibilities.
    if (flags & 0x02) {
        text = "The Controller had an unrecoverable ECC RAM error.";
    } else if (flags & 0x01) {
        text = "The Controller had an unrecoverable parity RAM error.";
    } else {
        text = "The Controller had an unrecoverable ECC or parity RAM error.";
    }
    // Only a 12-byte parameter block carries the address (bytes 12-15).
    if (Byte(kParameterLength) == 12 && (Byte(kRamValidByte) & 0x80)) {
        text += FormatText(" The RAM address of the error is 0x%" PRIx32,
                           GetBigEndian32(entry_ + kBlockOffset));
        // The low seven bits are the number, so 0x85 adds bit number 5. It is added only after a
        // valid address, never alone.
        if (Byte(kIndexByte) & 0x80) {
            text += FormatText(" and the bit number is %d", Byte(kIndexByte) & 0x7F);
        }
    }
    Make(EventType::kController, 0, EventSeverity::kWarning, EventState::kProblemBegins,
         std::move(text));
}

// One entry can make two events: first one for the temperature, then a joint one for fan and power
// supply. A failure with flags 0x70 gives a temperature error, then the warning "The fan and power
// supply are malfunctioning in the SAFTE enclosure" with its channel and target.
void CEntryScan::Safte(bool restored) {
    const uint8_t flags = Byte(kValueByte);
    const bool fan = flags & 0x10;
    const bool power = flags & 0x20;
    const bool temperature = flags & 0x40;
    // Changes only the fan and power supply wording: removed or replaced when set, malfunctioning
    // or functioning again when clear. The temperature text ignores it.
    const bool swapped = flags & 0x80;
    const int channel = Channel();
    const int target = Target();
    if (temperature) {
        if (restored) {
            MakeA2(EventSeverity::kInformational, EventState::kProblemCleared,
                   FormatText("Temperature out of range condition for SAFTE enclosure attached to "
                              "channel %d, target id %d has been corrected",
                              channel, target));
        } else {
            MakeA2(
                EventSeverity::kError, EventState::kProblemBegins,
                FormatText("Temperature out of range for SAFTE enclosure attached to channel %d, "
                           "target id %d",
                           channel, target));
        }
    }
    // An entry with only the temperature bit is finished here, and one with only the swapped bit
    // makes no event at all.
    if (!fan && !power) {
        return;
    }
    std::string text = "The ";
    if (fan) {
        text += "fan ";
    }
    if (fan && power) {
        text += "and ";
    }
    if (power) {
        text += "power supply ";
    }
    if (swapped) {
        text += fan && power ? "were " : "was ";
    } else {
        text += fan && power ? "are " : "is ";
    }
    if (restored) {
        text += swapped ? "replaced in the SAFTE enclosure"
                        : "functioning again in the SAFTE enclosure";
    } else {
        text +=
            swapped ? "removed from the SAFTE enclosure" : "malfunctioning in the SAFTE enclosure";
    }
    text += FormatText(" attached to channel %d, with a target id of %d", channel, target);
    if (restored) {
        MakeA2(EventSeverity::kInformational, EventState::kProblemCleared, std::move(text));
    } else {
        MakeA2(EventSeverity::kWarning, EventState::kProblemBegins, std::move(text));
    }
}

void CEntryScan::Ses(bool restored) {
    // A type code without a name gives an empty string; the event is still made, with nothing
    // after "element type".
    const std::string type = SesElementTypeName(Byte(kValueByte));
    // Both formats go through the single call below, so they must take the same arguments in the
    // same order: channel, target, type name, element index.
    const char* format =
        restored ? "The SES enclosure on channel %d, target %d has corrected a malfunction with "
                   "element type %s, element index %d"
                 : "The SES enclosure on channel %d, target %d has a malfunction with element "
                   "type %s, element index %d";
    std::string text =
        FormatText(format, int{Channel()}, int{Target()}, type.c_str(), int{Byte(kIndexByte)});
    if (restored) {
        MakeA2(EventSeverity::kInformational, EventState::kProblemCleared, std::move(text));
    } else {
        MakeA2(EventSeverity::kWarning, EventState::kProblemBegins, std::move(text));
    }
}

void CEntryScan::WriteBackToggled() {
    const uint8_t newValue = Byte(kValueByte);
    // Byte 8 is no address in this entry. When it equals the new value the setting has not changed
    // and there is nothing to report.
    if (Byte(kAddressByte) == newValue) {
        return;
    }
    // Asked only after the change test, so an unchanged setting costs no call. Without a callback
    // the state is 0, which is not a calibration state, and the event is dropped.
    const uint32_t battery = context_.batteryState ? context_.batteryState() : 0;
    if (battery != BatteryState::kInitialCalibration &&
        battery != BatteryState::kMaintenanceCalibration) {
        return;
    }
    // Zero reads as disabled and every other value as enabled. The address validity is 0, so byte
    // 8 is not mistaken for a channel and target.
    Make(EventType::kController, 0, EventSeverity::kInformational, EventState::kOneTime,
         newValue == 0 ? "Write back operations on the controller have been disabled due to a "
                         "battery discharge cycle during battery caliberation"
                       : "Write back operations on the controller have been enabled again due to "
                         "a battery charge cycle during battery caliberation");
}

// The answer means that the code is known, not that an event was made: RamError, Safte and
// WriteBackToggled can return without one. A case that reads parameter bytes needs a matching size
// in RequiredSize.
bool CEntryScan::Scan(uint16_t code) {
    // Only codes whose entries hold the address byte read it.
    const bool addressed = size_ > kAddressByte;
    const int channel = addressed ? Channel() : 0;
    const int target = addressed ? Target() : 0;
    switch (code) {
        case EventLogCode::kRamError:
            RamError();
            return true;
        case EventLogCode::kBadDataListFull:
            MakeA3(EventType::kVirtualDisk, EventSeverity::kWarning, EventState::kOneTime,
                   FormatText("The data for block 0x%" PRIx32
                              " for virtual disk (%d,%d,%d) could not be created and the Bad Data "
                              "list is full. Possible data corruption could occur if this block is "
                              "read before it is written.",
                              GetBigEndian32(entry_ + kBlockOffset), channel, target, int{Lun()}));
            return true;
        case EventLogCode::kBadParityListFull:
            MakeA3(EventType::kPhysicalDevice, EventSeverity::kWarning, EventState::kOneTime,
                   FormatText("The parity for the virtual disk associated with physical device "
                              "(%d,%d,%d) could not be created for block 0x%" PRIx32
                              " and the Bad Parity list is full. Possible data corruption could "
                              "occur if this block is used to recreate data.",
                              channel, target, int{Lun()}, GetBigEndian32(entry_ + kBlockOffset)));
            return true;
        case EventLogCode::kCacheWriteFailed:
            // The event is about the controller, but all three address fields are filled because
            // they name the device that the cached data was meant for.
            MakeA3(
                EventType::kController, EventSeverity::kError, EventState::kOneTime,
                FormatText("Failed to write data from cache to device (%d,%d,%d) for %d block(s) "
                           "starting from block 0x%" PRIx32,
                           channel, target, int{Lun()}, int{GetBigEndian16(entry_ + kCountOffset)},
                           GetBigEndian32(entry_ + kBlockOffset)));
            return true;
        case EventLogCode::kFaultBusFailure:
        case EventLogCode::kFaultBusRestored: {
            const bool restored = code == EventLogCode::kFaultBusRestored;
            // Only the channel is marked valid; the target bits of byte 8 are left out of both the
            // text and the event.
            Make(EventType::kEnclosure, EventAddress::kChannelValid,
                 restored ? EventSeverity::kInformational : EventSeverity::kWarning,
                 restored ? EventState::kProblemCleared : EventState::kProblemBegins,
                 FormatText(restored
                                ? "The Orv Fault Bus Shelf attached to channel %d, is fully "
                                  "functional"
                                : "The Orv Fault Bus Shelf attached to channel %d, has a failed "
                                  "power supply or fan",
                            channel));
            return true;
        }
        case 0x4013:
        case 0x4014:
        case 0x4015:
            return true;
        case EventLogCode::kSmartPrediction:
            MakeA3(EventType::kPhysicalDevice, EventSeverity::kWarning, EventState::kOneTime,
                   FormatText("Smart Drive (%d,%d,%d) is predicting an internal failure", channel,
                              target, int{Lun()}));
            return true;
        case EventLogCode::kSafteFailure:
        case EventLogCode::kSafteRestored:
            Safte(code == EventLogCode::kSafteRestored);
            return true;
        case EventLogCode::kSesFailure:
        case EventLogCode::kSesRestored:
            Ses(code == EventLogCode::kSesRestored);
            return true;
        case EventLogCode::kWriteBackToggled:
            WriteBackToggled();
            return true;
        default:
            break;
    }
    // Voltage codes differ only in severity, state and text, so a table serves them instead of
    // cases. Their events carry no address.
    for (const VoltageText& voltage : kVoltageTexts) {
        if (voltage.code == code) {
            Make(EventType::kController, 0, voltage.severity, voltage.state, voltage.text);
            return true;
        }
    }
    // Configuration activity entries end up here too. They are counted by
    // TrackConfigurationActivity, so a log holding nothing else makes ScanEventLog answer false.
    return false;
}

// Calls `visit(code, entry, size)` for every whole entry of the log, in order.
template <class Visit>
void ForEachEntry(const uint8_t* log, size_t length, Visit&& visit) {
    if (log == nullptr) {
        return;
    }
    size_t offset = 0;
    // The offset never passes the length, because an entry is accepted only when it fits in what
    // is left. The subtraction below therefore cannot wrap.
    while (offset + kHeaderSize <= length) {
        const uint8_t* entry = log + offset;
        // A length byte of 12 gives 16 bytes. Adding the header keeps the size at 4 or more, so
        // the loop moves on even when the length byte is 0.
        const size_t size = size_t{entry[kParameterLength]} + kHeaderSize;
        // An entry that runs past the buffer ends the walk, since without its full size there is
        // no telling where another would start.
        if (size > length - offset) {
            return;
        }
        visit(GetBigEndian16(entry), entry, size);
        offset += size;
    }
}

}  // namespace

bool CWarningConditionList::Matches(const WarningCondition& entry,
                                    const WarningCondition& condition) {
    // Leaves out the LUN bit, so two conditions that differ only in that bit can still match.
    constexpr uint32_t kBits = EventAddress::kChannelValid | EventAddress::kTargetValid;
    if (entry.kind != condition.kind || entry.identifier != condition.identifier ||
        (entry.addressValidity & kBits) != (condition.addressValidity & kBits)) {
        return false;
    }
    switch (condition.addressValidity & kBits) {
        case kBits:
            // The LUN is compared although its validity bit was masked off, so whoever adds a
            // condition and whoever looks it up must fill it in alike.
            return entry.channel == condition.channel && entry.targetId == condition.targetId &&
                   entry.lun == condition.lun;
        case EventAddress::kChannelValid:
            return entry.channel == condition.channel;
        case 0:
            return true;
        // Only the target bit is set. Such a condition matches nothing, so adding it twice makes
        // two entries and kRemove cannot find it.
        default:
            return false;
    }
}

// The condition is both input and output: its key selects the entry, and for kRemove and kLookUp a
// match overwrites it whole. Without a match those two leave it as the caller passed it.
bool CWarningConditionList::Track(WarningCondition& condition, Operation operation) {
    auto match = std::find_if(entries_.begin(), entries_.end(),
                              [&](const WarningCondition& e) { return Matches(e, condition); });
    // Taken before the switch because push_back and erase can invalidate the iterator, while the
    // answer must describe the list as it was before.
    const bool found = match != entries_.end();
    switch (operation) {
        case Operation::kAdd:
            if (found) {
                // Only these three fields change. The entry keeps its key and its place, so the
                // list stays in the order in which the conditions arose.
                match->state = condition.state;
                match->text = condition.text;
                match->cameFromFailed = condition.cameFromFailed;
            } else {
                entries_.push_back(condition);
            }
            break;
        case Operation::kRemove:
            if (found) {
                // The copy has to come before the erase, which destroys the entry.
                condition = *match;
                entries_.erase(match);
            }
            break;
        case Operation::kLookUp:
            if (found) {
                condition = *match;
            }
            break;
    }
    return found;
}

bool CWarningConditionList::HasFailedCondition() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const WarningCondition& e) { return e.state == WarningState::kFailed; });
}

// Returns copies, so the texts remain usable after the list changes.
std::vector<std::string> CWarningConditionList::FailedTexts() const {
    std::vector<std::string> texts;
    for (const WarningCondition& entry : entries_) {
        if (entry.state == WarningState::kFailed) {
            texts.push_back(entry.text);
        }
    }
    return texts;
}

uint32_t CWarningConditionList::RemoveUnknownVirtualDisks(
    const std::function<bool(uint32_t)>& isKnown) {
    uint32_t failed = 0;
    // The predicate runs while the vector is being compacted, so isKnown must not call back into
    // this list. Reduced conditions of unknown disks are removed too, but only failed ones are
    // counted.
    std::erase_if(entries_, [&](const WarningCondition& entry) {
        if (entry.kind != WarningKind::kVirtualDisk || isKnown(entry.identifier)) {
            return false;
        }
        if (entry.state == WarningState::kFailed) {
            ++failed;
        }
        return true;
    });
    return failed;
}

// Events are appended, so what the vector already holds stays. Entries are judged one by one: a
// too short one is neither counted nor made into an event, and the scan goes on with the next. A
// SMART prediction, for example, needs 10 bytes, so its length byte must be at least 6.
bool ScanEventLog(const uint8_t* log, size_t length, const EventScanContext& context,
                  std::vector<ControllerEvent>& events) {
    uint32_t recognised = 0;
    ForEachEntry(log, length, [&](uint16_t code, const uint8_t* entry, size_t size) {
        // An entry too short for its code's fields is skipped whole.
        if (size < RequiredSize(code)) {
            return;
        }
        if (CEntryScan(entry, size, context, events).Scan(code)) {
            ++recognised;
        }
    });
    return recognised != 0;
}

std::string SesElementTypeName(uint8_t code) {
    // The position is the type code. The empty names keep the places of codes 10 and 14; without
    // them "SCSI Port/Transceiver" would no longer be found at 15.
    static constexpr std::array<std::string_view, 23> kNames = {
        "Unspecified",
        "Device",
        "Power Supply",
        "Cooling Element",
        "Temperature Sensor",
        "Door Lock",
        "Audible Alarm",
        "Enclosure Services Controller Electronics",
        "SCC Controller Electronics",
        "Nonvolatile Cache",
        "",
        "Uninterruptible Power Supply",
        "Display",
        "Key Pad Entry Device",
        "",
        "SCSI Port/Transceiver",
        "Language",
        "Communication Port",
        "Voltage Sensor",
        "Current Sensor",
        "SCSI Target Port",
        "SCSI Initiator Port",
        "Simple Sub-enclosure",
    };
    // Codes from 23 up lie outside the table and give an empty string, just like the two unnamed
    // ones.
    return code < kNames.size() ? std::string(kNames[code]) : std::string();
}

// Adds up the starts and ends of the whole log before touching the counter, so their order within
// one log makes no difference.
bool TrackConfigurationActivity(const uint8_t* log, size_t length, uint32_t& counter) {
    uint64_t starts = 0;
    uint64_t ends = 0;
    ForEachEntry(log, length, [&](uint16_t code, const uint8_t* entry, size_t size) {
        // RequiredSize is not consulted on this path, so the entry's size is checked here before
        // byte 8 is read.
        if (code != EventLogCode::kConfigurationActivity || size <= kAddressByte) {
            return;
        }
        if (entry[kAddressByte] & 0x01) {
            ++starts;
        } else {
            ++ends;
        }
    });
    // A log without activity entries leaves the counter alone and answers false, so an idle
    // controller does not report an ending again.
    if (starts == 0 && ends == 0) {
        return false;
    }
    // Idle is stored as 0 but counted from 1. From 0, two starts and one end give 3, then 2: the
    // counter becomes 2 and the answer is false. One more end in the next log brings it to 1,
    // which is stored as 0 and answered with true.
    uint64_t open = counter == 0 ? 1 : counter;
    open += starts;
    // More ends than open activities leave the counter at its floor, never below it.
    open = open > ends + 1 ? open - ends : 1;
    if (open == 1) {
        counter = 0;
        return true;
    }
    // The sum is 64 bits wide and is capped here; a plain cast could wrap to 0, which means idle.
    counter = static_cast<uint32_t>(std::min<uint64_t>(open, UINT32_MAX));
    return false;
}

BatteryStatusFigures BatteryStatusFromCode(uint32_t batteryCode, uint32_t holdUpValue,
                                           uint32_t thresholdMinutes) {
    BatteryStatusFigures figures;
    // Without a battery the hold-up figures are ignored and the backup status is 1.
    if (batteryCode == 0) {
        figures.batteryState = BatteryState::kNotPresent;
        figures.backupStatus = 1;
        return figures;
    }
    // The comparison is strict: a threshold of 72 minutes gives 4320, so 4320 is too short and
    // 4321 is enough. The product is 64 bits wide because 32 bits would overflow from 71582789
    // minutes.
    const bool sufficient = uint64_t{holdUpValue} > uint64_t{thresholdMinutes} * 60;
    // Set before the code is looked at, so it depends on the hold-up time alone: an expired
    // battery that holds long enough still reports 1.
    figures.backupStatus = sufficient ? 1 : 2;
    switch (batteryCode) {
        // Codes 1 and 2 are the ones whose state depends on the hold-up time. When it is too
        // short, 1 reads as bad and 2 as still charging.
        case 1:
            figures.batteryState = sufficient ? BatteryState::kGood : BatteryState::kBad;
            break;
        case 2:
            figures.batteryState = sufficient ? BatteryState::kGood : BatteryState::kCharging;
            break;
        case 3:
            figures.batteryState = BatteryState::kBad;
            break;
        // This state and the maintenance one below are what WriteBackToggled requires of the
        // context's battery state before it makes an event.
        case 5:
        case 6:
        case 7:
            figures.batteryState = BatteryState::kInitialCalibration;
            break;
        case 8:
        case 9:
            figures.batteryState = BatteryState::kMaintenanceCalibration;
            break;
        case 0x101:
            figures.batteryState = BatteryState::kExpired;
            break;
        // Code 4 also arrives here. The state is unknown, but the backup status worked out above
        // is still returned.
        default:
            figures.batteryState = BatteryState::kUnknown;
            break;
    }
    return figures;
}
