// What a controller reports, turned into events for the agent's event senders (the TCP event
// service and the SNMP trap sender), and the warning conditions that an agent controller keeps
// while a problem lasts.
//
// The event-log scan works over the byte buffer that the hardware object returns: entries laid
// end to end, each one 4 bytes of header and its parameter bytes, multi-byte values big-endian.
// An entry too short for the fields its code reads makes no event, so the scan never reads past
// an entry or past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/passthrough/VendorPages.h"

// Address-validity bits of an event and of a warning condition.
namespace EventAddress {
inline constexpr uint32_t kChannelValid = 1;
inline constexpr uint32_t kTargetValid = 2;
inline constexpr uint32_t kLunValid = 4;
inline constexpr uint32_t kAll = kChannelValid | kTargetValid | kLunValid;
}  // namespace EventAddress

// What an event is about.
namespace EventType {
inline constexpr uint32_t kController = 0;
inline constexpr uint32_t kVirtualDisk = 1;
inline constexpr uint32_t kPhysicalDevice = 2;
inline constexpr uint32_t kEnclosure = 3;
}  // namespace EventType

namespace EventSeverity {
inline constexpr uint32_t kInformational = 1;
inline constexpr uint32_t kWarning = 2;
inline constexpr uint32_t kError = 3;
}  // namespace EventSeverity

namespace EventState {
inline constexpr uint32_t kOneTime = 0;
inline constexpr uint32_t kProblemBegins = 1;
inline constexpr uint32_t kProblemCleared = 2;
}  // namespace EventState

// One controller event, in the order its senders write it.
struct ControllerEvent {
    std::string subsystemName;     // the controller's name
    uint32_t warningFlag = 0;      // 1 while the controller has a state-2 warning condition
    uint32_t addressValidity = 0;  // EventAddress bits
    uint32_t type = EventType::kController;
    uint8_t channel = 0;  // 0 where not valid, as are the two below
    uint8_t targetId = 0;
    uint8_t lun = 0;
    uint32_t severity = EventSeverity::kInformational;
    uint32_t state = EventState::kOneTime;
    std::string text;

    friend bool operator==(const ControllerEvent&, const ControllerEvent&) = default;
};

// Kinds and identifiers of warning conditions.
namespace WarningKind {
inline constexpr uint32_t kVoltage = 1;      // identifier 1: input voltage out of range
inline constexpr uint32_t kBattery = 2;      // identifier 1 bad, 2 expired
inline constexpr uint32_t kVirtualDisk = 3;  // identifier: the virtual disk number
}  // namespace WarningKind

namespace WarningState {
inline constexpr uint32_t kCleared = 0;  // not kept in a list; the state of a recovery text
inline constexpr uint32_t kReduced = 1;  // reduced or a warning
inline constexpr uint32_t kFailed = 2;   // failed or bad
}  // namespace WarningState

// One outstanding warning condition.
struct WarningCondition {
    uint32_t kind = 0;
    uint32_t identifier = 0;
    uint32_t addressValidity = 0;  // EventAddress kChannelValid and kTargetValid only
    uint8_t channel = 0;
    uint8_t targetId = 0;
    uint8_t lun = 0;
    uint32_t state = 0;
    std::string text;
    // A reduced virtual disk that got there from failed: its recovery reads as a clearing.
    bool cameFromFailed = false;
};

// The controller's outstanding warning conditions, in the order they arose; at most one entry
// per key (kind, identifier and address, see Matches). It locks nothing: its agent controller's
// lock guards it.
class CWarningConditionList {
  public:
    enum class Operation { kAdd = 1, kRemove = 2, kLookUp = 3 };

    // Whether an entry matches `condition`: same kind and identifier and the same two validity
    // bits; then with both bits the same channel, target id and LUN, with the channel bit alone
    // the same channel, with neither a match, with the target bit alone no match.
    static bool Matches(const WarningCondition& entry, const WarningCondition& condition);

    // Answers whether a matching entry existed before the operation.
    // kAdd appends a copy when none matched; a matching entry takes the new state and text, so
    // that a condition that changes (a low voltage turning high) reads as it stands now.
    // kRemove takes the match out and copies it into `condition`; kLookUp copies it there.
    bool Track(WarningCondition& condition, Operation operation);

    // True when any entry has state 2.
    bool HasFailedCondition() const;
    // The texts of the state-2 entries, in list order.
    std::vector<std::string> FailedTexts() const;
    // Takes out every virtual disk condition whose number `isKnown` rejects; answers how many
    // of them had state 2.
    uint32_t RemoveUnknownVirtualDisks(const std::function<bool(uint32_t)>& isKnown);

    const std::vector<WarningCondition>& Entries() const { return entries_; }

  private:
    std::vector<WarningCondition> entries_;
};

// Event-log codes the scan knows.
namespace EventLogCode {
inline constexpr uint16_t kRamError = 0x3007;
inline constexpr uint16_t kBadDataListFull = 0x3040;
inline constexpr uint16_t kBadParityListFull = 0x3041;
inline constexpr uint16_t kCacheWriteFailed = 0x3042;
inline constexpr uint16_t kFaultBusFailure = 0x4010;
inline constexpr uint16_t kFaultBusRestored = 0x4011;
inline constexpr uint16_t kSmartPrediction = 0x401B;
inline constexpr uint16_t kSafteFailure = 0x4024;
inline constexpr uint16_t kSafteRestored = 0x4025;
inline constexpr uint16_t kSesFailure = 0x4026;
inline constexpr uint16_t kSesRestored = 0x4027;
inline constexpr uint16_t kWriteBackToggled = vendor_page::kEventBatteryWriteBack;
inline constexpr uint16_t kConfigurationActivity = vendor_page::kEventConfiguration;
}  // namespace EventLogCode

// What the scan needs of its controller beyond the log bytes.
struct EventScanContext {
    std::string subsystemName;
    // Asked for each event made: the controller's warning flag at that moment.
    std::function<uint32_t()> warningFlag;
    // Asked only for a write-back entry (0x4044) that needs it: the controller's battery state.
    std::function<uint32_t()> batteryState;
};

// Scans the log and appends one event per recognised event of each entry to `events`; answers
// true when at least one entry carried a recognised code (codes 0x4013-0x4015 count without an
// event).
bool ScanEventLog(const uint8_t* log, size_t length, const EventScanContext& context,
                  std::vector<ControllerEvent>& events);

// The SES element type name of a type code ("" for the codes without one).
std::string SesElementTypeName(uint8_t code);

// Counts the configuration activities of a log: entries of code 0x100F start one (byte 8 bit 0
// set) or end one. `counter` holds the open activities + 1 (0 when idle, never below 1 once
// counting: an end without a start cannot make it wrap). Answers true when the last activity
// has just ended; the counter is then 0 again.
bool TrackConfigurationActivity(const uint8_t* log, size_t length, uint32_t& counter);

// Battery states, as the summary names them.
namespace BatteryState {
inline constexpr uint32_t kUnknown = 0;
inline constexpr uint32_t kNotPresent = 1;
inline constexpr uint32_t kBad = 2;
inline constexpr uint32_t kGood = 3;
inline constexpr uint32_t kCharging = 4;
inline constexpr uint32_t kInitialCalibration = 5;
inline constexpr uint32_t kMaintenanceCalibration = 6;
inline constexpr uint32_t kExpired = 7;
}  // namespace BatteryState

// The battery state and backup status of the hardware's battery figures. The hold-up time is
// sufficient when the hold-up value exceeds 60 times the write-through threshold (minutes).
struct BatteryStatusFigures {
    uint32_t batteryState = BatteryState::kUnknown;
    uint32_t backupStatus = 0;  // 1 sufficient (or no battery), 2 hold-up too short
};
BatteryStatusFigures BatteryStatusFromCode(uint32_t batteryCode, uint32_t holdUpValue,
                                           uint32_t thresholdMinutes);
