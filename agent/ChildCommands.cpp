/*
 * Runs one command against a physical device or a virtual disk, both families through the same
 * templates, so that a new command needs a row in a table and no code of its own. The handler
 * finds the object's controller, checks the caller's right, then looks the command id up in the
 * family's table. RunChildCommand reads the field and the token and runs the row's operation
 * inside the controller's command frame. Errors travel in the command's status, and each path
 * through the handler ends in one call of FinishCommand.
 */
#include "agent/ChildCommands.h"

#include <cstdint>
#include <functional>
#include <memory>

#include "agent/ServedController.h"
#include "agent/ServerCommand.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOStatus.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/CommandCatalogue.h"
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"
#include "model/StorageTypes.h"

namespace {

constexpr char kDiskGoneText[] = "Virtual disk server object not valid";

// Operation of a command over the object, the field's value and the status; answers the result.
// A plain function, so that the tables are constants built at compile time.
template <class Object>
using Operation = std::uint32_t (*)(Object&, std::uint32_t, CMOStatus&);

// A row of the family's catalogue and what the object does for it.
template <class Object>
struct ChildCommandEntry {
    // Bound to the catalogue's row, so the id, the field, the frame and the form of the result are
    // taken from there and not repeated in the tables.
    const CommandRow& row;
    // Must be a lambda without captures or a plain function, since nothing else converts to the
    // pointer type. Commands without a use for the field leave that parameter unnamed.
    Operation<Object> operation;
};

const ChildCommandEntry<CMOPhyDevice> kDeviceCommands[] = {
    {command::kTerminateRebuild,
     [](CMOPhyDevice& d, std::uint32_t, CMOStatus& s) { return d.TerminateRebuild(s); }},
    {command::kSetDeviceState,
     [](CMOPhyDevice& d, std::uint32_t state, CMOStatus& s) { return d.SetState(state, s); }},
    {command::kRebuild, [](CMOPhyDevice& d, std::uint32_t, CMOStatus& s) { return d.Rebuild(s); }},
    {command::kLocateDevice,
     [](CMOPhyDevice& d, std::uint32_t on, CMOStatus& s) { return d.Locate(on, s); }},
};

const ChildCommandEntry<CMOLogDrive> kDiskCommands[] = {
    {command::kReconstructPercent,
     [](CMOLogDrive& d, std::uint32_t, CMOStatus& s) -> std::uint32_t {
         // A lambda converts to Operation only when its return type is exactly std::uint32_t, so
         // the type is spelled out and the getter's value is converted to it.
         return d.GetReconstructPercent(s);
     }},
    {command::kParityCheckPercent,
     [](CMOLogDrive& d, std::uint32_t, CMOStatus& s) -> std::uint32_t {
         return d.GetParityCheckPercent(s);
     }},
    {command::kInitializePercent,
     [](CMOLogDrive& d, std::uint32_t, CMOStatus& s) -> std::uint32_t {
         return d.GetInitializePercent(s);
     }},
    {command::kStartParityCheck, [](CMOLogDrive& d, std::uint32_t repair,
                                    CMOStatus& s) { return d.StartParityCheck(s, repair); }},
    {command::kStopParityCheck,
     [](CMOLogDrive& d, std::uint32_t, CMOStatus& s) { return d.StopParityCheck(s); }},
    {command::kSetWriteCachePolicy, [](CMOLogDrive& d, std::uint32_t policy,
                                       CMOStatus& s) { return d.SetWriteCachePolicy(policy, s); }},
    {command::kLocateVirtualDisk,
     [](CMOLogDrive& d, std::uint32_t on, CMOStatus& s) { return d.Locate(on, s); }},
    {command::kSetRebuildRate,
     [](CMOLogDrive& d, std::uint32_t rate, CMOStatus& s) -> std::uint32_t {
         d.SetRebuildRate(rate, s);
         // The result is a fixed 0 here, so a failure to set the rate can show only in the status.
         return 0;
     }},
    {command::kParityCheckErrors,
     [](CMOLogDrive& d, std::uint32_t, CMOStatus& s) { return d.GetParityCheckErrors(s); }},
};

// Searches the table in order; null for an id without a row, which the caller reports with its
// family's text for unknown commands.
template <class Object, std::size_t N>
const ChildCommandEntry<Object>* FindEntry(const ChildCommandEntry<Object> (&table)[N],
                                           std::uint32_t id) {
    for (const ChildCommandEntry<Object>& entry : table) {
        if (entry.row.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// The steps after the privilege check, for a command with an operation.
template <class Object>
void RunChildCommand(Object& object, const ChildCommandEntry<Object>& entry,
                     CServedController& served, ServerCommand& command, bool passwordWanted,
                     const char* goneText) {
    const CommandRow& row = entry.row;
    // The field is read and the input tested before the frame begins, so a message too short for
    // its field never reaches the operation.
    const std::uint32_t field = ReadCommandField(command.In(), row);
    if (command.In().Failed()) {
        RefuseMalformed(command);
        return;
    }
    if (!ReadCommandToken(command, passwordWanted)) {
        return;
    }
    // Shared by the lambdas below: the operation stores into it and the last one writes it to the
    // output. It outlives them because RunCommandFrame is called from this scope.
    std::uint32_t result = 0;
    RunCommandFrame(
        served, command, row.frame,
        [&] {
            // Tested inside the frame and not before it, because an earlier answer could be out of
            // date by the time the operation runs.
            if (object.IsValid()) {
                return true;
            }
            SetObjectError(command.status, goneText);
            return false;
        },
        [&] { result = entry.operation(object, field, command.status); },
        [&] { WriteCommandResult(command.Out(), row, result); });
}

// The whole handler of one family.
template <class Object, std::size_t N>
void HandleChildCommand(Object& object, const ChildCommandEntry<Object> (&table)[N],
                        ServerCommand& command, const char* unknownText, const char* goneText) {
    // A status of its own, so that an error of the lookup does not land in the command's; a failed
    // lookup shows as a null controller, which the cast passes on as null.
    CMOStatus lookup;
    CMOController* controller = object.GetController(lookup);
    auto* served = dynamic_cast<CServedController*>(controller);
    if (served == nullptr) {
        command.status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kFramework, 0));
        FinishCommand(command);
        return;
    }
    PrivilegeLookup listed;
    listed.found =
        object.FindMethodPrivilege(command.Id(), listed.privilege, listed.passwordRequired);
    bool passwordWanted = false;
    // The right is checked before the table is searched, so a caller who is refused does not get
    // the text for unknown commands.
    if (CheckCommandRight(listed, *controller, command, passwordWanted)) {
        if (const ChildCommandEntry<Object>* entry = FindEntry(table, command.Id())) {
            RunChildCommand(object, *entry, *served, command, passwordWanted, goneText);
        } else {
            SetObjectError(command.status, unknownText);
        }
    }
    FinishCommand(command);
}

}  // namespace

// The text is handed on as a bare pointer without its length, so kObjectGoneText has to stay
// NUL-terminated.
void HandlePhyDeviceCommand(CMOPhyDevice& device, ServerCommand& command) {
    HandleChildCommand(device, kDeviceCommands, command,
                       "Unknown operation for physical device specified", kObjectGoneText.data());
}

void HandleLogDriveCommand(CMOLogDrive& disk, ServerCommand& command) {
    HandleChildCommand(disk, kDiskCommands, command, "Unsupported command specified",
                       kDiskGoneText);
}
