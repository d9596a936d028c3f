// The object commands of the protocol, one table per object family (controller, physical device,
// virtual disk): each row is the one place where a command's id, its request fields, its results,
// the frame the agent runs it in and the privilege the agent lists for it are written down. The
// client's proxies send a row (RunProxyCommand takes it); the agent's dispatch serves the rows of
// its family by id and lists their default privileges. A command is added by adding its row here
// and its operation on each side.
//
// A request body holds the row's fields, then the seven-word password token; a successful reply
// holds the next key, then the row's results (see agent/ServerCommand.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "model/MethodPrivilege.h"

class CMOWireReader;
class CMOWireWriter;

// What a request carries before its password token.
enum class FieldKind : uint8_t {
    kNone,
    kU32,
    kI32,
    // A u32 count, then per request eight u32 (level, size, stripe size, write policy, read
    // policy, devices per stripe, rebuild rate, stripe count) and a counted list of device
    // references.
    kVirtualDiskRequests,
    kVirtualDiskReferences,  // a u32 count, then that many virtual-disk references
};

// What a successful reply carries after its next key.
enum class ResultKind : uint8_t {
    kNone,
    kU32,
    kI32,
    kText,         // one string
    kLockOwner,    // an i32, 1 when the lock is held, then the system and user strings
    kTexts,        // a u32 count, then that many strings
    kResultPairs,  // a u32 count, then that many (virtual-disk number, state) u32 pairs
};

// The time-out of the agent's object commands.
inline constexpr uint32_t kCommandTimeoutSeconds = 120;

// How the agent runs a command: its time-out (0: none) and text, whether the requester is
// identified around the operation, and whether the controller update follows it.
struct CommandFrameSpec {
    uint32_t timeoutSeconds = 0;
    const char* timeoutText = "";
    bool identifiesRequester = false;
    bool updatesController = false;
};

struct CommandRow {
    uint32_t id;
    std::string_view name;
    FieldKind field;
    ResultKind result;
    CommandFrameSpec frame;
    // The privilege the agent lists for the command (a PrivilegeKind; 0: not listed) and whether
    // the listing asks for the password.
    uint32_t privilege;
    uint8_t passwordRequired;
    // False for a command that is only listed: the agent answers it "Unsupported command
    // specified" once its privilege check passed.
    bool served;
};

namespace command_rows {

// A frame with the command time-out, which updates the controller afterwards.
constexpr CommandFrameSpec Timed(const char* text, bool identifiesRequester) {
    return {kCommandTimeoutSeconds, text, identifiesRequester, true};
}
// A frame with the time-out that neither identifies the requester nor updates the controller.
constexpr CommandFrameSpec TimedRead(const char* text) {
    return {kCommandTimeoutSeconds, text, false, false};
}
// Only the controller's lock.
inline constexpr CommandFrameSpec kLockOnly{};

inline constexpr uint32_t kListed = kPrivilegeConfiguration;

}  // namespace command_rows

namespace command {
using namespace command_rows;

// --- Controller --------------------------------------------------------------------------
inline constexpr CommandRow kCreateConfiguration{
    205,
    "create configuration",
    FieldKind::kVirtualDiskRequests,
    ResultKind::kResultPairs,
    Timed("Attempt to create specified virtual disk(s) timed out and therefore the controller was "
          "reset",
          true),
    kListed,
    1,
    true};
inline constexpr CommandRow kDeleteVirtualDisks{
    206,
    "delete virtual disks",
    FieldKind::kVirtualDiskReferences,
    ResultKind::kNone,
    Timed("Attempt to delete specified virtual disk(s) timed out and therefore the controller was "
          "reset",
          true),
    kListed,
    1,
    true};
inline constexpr CommandRow kLockConfiguration{
    212, "lock configuration", FieldKind::kNone, ResultKind::kI32, kLockOnly, kListed, 1, true};
inline constexpr CommandRow kUnlockConfiguration{
    213, "unlock configuration", FieldKind::kNone, ResultKind::kNone, kLockOnly, kListed, 1, true};
inline constexpr CommandRow kGetNextVirtualDiskName{
    214,
    "next virtual disk name",
    FieldKind::kNone,
    ResultKind::kText,
    Timed("Attempt to obtain next device name for a virtual disk timed out and therefore the "
          "controller was reset",
          true),
    kListed,
    1,
    true};
inline constexpr CommandRow kClearConfiguration{
    215,
    "clear configuration",
    FieldKind::kNone,
    ResultKind::kNone,
    Timed("Attempt to clear the configuration of the controller has timed out and therefore the "
          "controller was reset",
          true),
    kListed,
    1,
    true};
// The refresh takes the controller's lock and arms its own time-out: no frame.
inline constexpr CommandRow kRefresh{
    216, "refresh", FieldKind::kI32, ResultKind::kNone, kLockOnly, 0, 0, true};
inline constexpr CommandRow kGetLockOwner{
    217, "lock owner", FieldKind::kNone, ResultKind::kLockOwner, kLockOnly, 0, 0, true};
inline constexpr CommandRow kSetAlarmEnabled{
    219,
    "set alarm enabled",
    FieldKind::kI32,
    ResultKind::kI32,
    Timed("Attempt to change the alarm state of this controller has timed out and therefore the "
          "controller was reset",
          false),
    0,
    0,
    true};
inline constexpr CommandRow kSilenceAlarm{
    220,
    "silence alarm",
    FieldKind::kNone,
    ResultKind::kNone,
    Timed("Attempt to silence the alaram of this controller has timed out and therefore the "
          "controller was reset",
          false),
    0,
    0,
    true};
inline constexpr CommandRow kListed222{
    222, "listed 222", FieldKind::kNone, ResultKind::kNone, kLockOnly, kListed, 1, false};
inline constexpr CommandRow kStartBatteryCalibration{
    223,
    "start battery calibration",
    FieldKind::kNone,
    ResultKind::kNone,
    Timed("Attempt to start an Initial Caliberation for the battery of this controller has timed "
          "out and therefore the controller was reset",
          false),
    kListed,
    1,
    true};
inline constexpr CommandRow kListed224{
    224, "listed 224", FieldKind::kNone, ResultKind::kNone, kLockOnly, kListed, 1, false};
inline constexpr CommandRow kListed225{
    225, "listed 225", FieldKind::kNone, ResultKind::kNone, kLockOnly, kListed, 1, false};
inline constexpr CommandRow kGetWarningList{
    226, "warning list", FieldKind::kNone, ResultKind::kTexts, kLockOnly, 0, 0, true};

// --- Physical device ---------------------------------------------------------------------
inline constexpr CommandRow kTerminateRebuild{
    300,
    "terminate rebuild",
    FieldKind::kNone,
    ResultKind::kI32,
    Timed("Terminate Rebuild request for specified physical device timed out and therefore the "
          "controller was reset",
          true),
    kListed,
    1,
    true};
inline constexpr CommandRow kSetDeviceState{
    301,
    "set device state",
    FieldKind::kU32,
    ResultKind::kU32,
    Timed("State change request for specified physical device timed out and therefore the "
          "controller was reset",
          true),
    kListed,
    1,
    true};
inline constexpr CommandRow kRebuild{
    302,
    "rebuild",
    FieldKind::kNone,
    ResultKind::kI32,
    Timed("Rebuild request for specified physical device timed out and therefore the controller "
          "was reset",
          true),
    kListed,
    1,
    true};
inline constexpr CommandRow kLocateDevice{
    303,
    "locate device",
    FieldKind::kI32,
    ResultKind::kI32,
    Timed("Locate request for specified physical device timed out and therefore the controller "
          "was reset",
          true),
    0,
    0,
    true};

// --- Virtual disk ------------------------------------------------------------------------
inline constexpr CommandRow kReconstructPercent{
    400,
    "reconstruct percent",
    FieldKind::kNone,
    ResultKind::kU32,
    TimedRead("Reconstruct Percent request for specified virtual disk timed out and therefore the "
              "controller was reset"),
    0,
    0,
    true};
inline constexpr CommandRow kParityCheckPercent{
    401,
    "parity check percent",
    FieldKind::kNone,
    ResultKind::kU32,
    TimedRead("Parity check Percent request for specified virtual disk timed out and therefore "
              "the controller was reset"),
    0,
    0,
    true};
inline constexpr CommandRow kInitializePercent{
    402,
    "initialize percent",
    FieldKind::kNone,
    ResultKind::kU32,
    TimedRead("Initialize Percent request for specified virtual disk timed out and therefore the "
              "controller was reset"),
    0,
    0,
    true};
inline constexpr CommandRow kStartParityCheck{
    408,
    "start parity check",
    FieldKind::kI32,
    ResultKind::kI32,
    Timed("Parity Check request for specified virtual disk timed out and therefore the controller "
          "was reset",
          true),
    kListed,
    1,
    true};
inline constexpr CommandRow kStopParityCheck{
    410,
    "stop parity check",
    FieldKind::kNone,
    ResultKind::kI32,
    Timed("Terminate Parity Check request for specified virtual disk timed out and therefore the "
          "controller was reset",
          true),
    kListed,
    1,
    true};
inline constexpr CommandRow kSetWriteCachePolicy{
    412,
    "set write cache policy",
    FieldKind::kU32,
    ResultKind::kU32,
    Timed("Write Cache Policy change request for specified virtual disk timed out and therefore "
          "the controller was reset",
          true),
    kListed,
    1,
    true};
inline constexpr CommandRow kLocateVirtualDisk{
    414,
    "locate virtual disk",
    FieldKind::kI32,
    ResultKind::kI32,
    Timed("Locate request for specified virtual disk timed out and therefore the controller was "
          "reset",
          true),
    0,
    0,
    true};
inline constexpr CommandRow kSetRebuildRate{
    415,
    "set rebuild rate",
    FieldKind::kU32,
    ResultKind::kNone,
    Timed("Setting Rebuild Rate request for specified virtual disk timed out and therefore the "
          "controller was reset",
          true),
    kListed,
    1,
    true};
inline constexpr CommandRow kParityCheckErrors{
    417,
    "parity check errors",
    FieldKind::kNone,
    ResultKind::kI32,
    Timed("Errors encountered during parity check request for specified virtual disk timed out "
          "and therefore the controller was reset",
          true),
    0,
    0,
    true};

}  // namespace command

// The families, each in id order (the order of the privilege lists the agent makes).
inline constexpr CommandRow kControllerCommands[] = {
    command::kCreateConfiguration,
    command::kDeleteVirtualDisks,
    command::kLockConfiguration,
    command::kUnlockConfiguration,
    command::kGetNextVirtualDiskName,
    command::kClearConfiguration,
    command::kRefresh,
    command::kGetLockOwner,
    command::kSetAlarmEnabled,
    command::kSilenceAlarm,
    command::kListed222,
    command::kStartBatteryCalibration,
    command::kListed224,
    command::kListed225,
    command::kGetWarningList,
};
inline constexpr CommandRow kPhyDeviceCommands[] = {
    command::kTerminateRebuild,
    command::kSetDeviceState,
    command::kRebuild,
    command::kLocateDevice,
};
inline constexpr CommandRow kLogDriveCommands[] = {
    command::kReconstructPercent, command::kParityCheckPercent, command::kInitializePercent,
    command::kStartParityCheck,   command::kStopParityCheck,    command::kSetWriteCachePolicy,
    command::kLocateVirtualDisk,  command::kSetRebuildRate,     command::kParityCheckErrors,
};

using CommandFamily = std::span<const CommandRow>;

// The row of `id` in `family`, or none.
const CommandRow* FindCommand(CommandFamily family, uint32_t id);

// The privilege list an agent object of the family starts with: the listed rows, in id order.
MethodPrivilegeList DefaultPrivileges(CommandFamily family);

// The one field of a kU32 or kI32 row (nothing for kNone), as the request carries it.
void WriteCommandField(CMOWireWriter& out, const CommandRow& row, uint32_t value);
// Reads it back; 0 for kNone. The reader's failed state tells a body that ended early.
uint32_t ReadCommandField(CMOWireReader& in, const CommandRow& row);
// The one result of a kU32 or kI32 row (nothing for kNone), as the reply carries it.
void WriteCommandResult(CMOWireWriter& out, const CommandRow& row, uint32_t value);
uint32_t ReadCommandResult(CMOWireReader& in, const CommandRow& row);
