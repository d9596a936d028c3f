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
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"
#include "model/StorageTypes.h"

namespace {

constexpr char kDiskGoneText[] = "Virtual disk server object not valid";

// How a command's one field is read before the token.
enum class Field { kNone, kU32, kI32 };
// How its result is written.
enum class Result { kNone, kU32, kI32 };

struct ChildCommand {
    std::uint32_t id;
    Field field;
    Result result;
    bool identifiesRequester;
    bool updatesController;
    const char* timeoutText;
};

// Operation of a command over the object, the field's value and the status; answers the result.
template <class Object>
using Operation = std::function<std::uint32_t(Object&, std::uint32_t, CMOStatus&)>;

template <class Object>
struct ChildCommandEntry {
    ChildCommand command;
    Operation<Object> operation;
};

const ChildCommandEntry<CMOPhyDevice> kDeviceCommands[] = {
    {{300, Field::kNone, Result::kI32, true, true,
      "Terminate Rebuild request for specified physical device timed out and therefore the "
      "controller was reset"},
     [](CMOPhyDevice& d, std::uint32_t, CMOStatus& s) { return d.TerminateRebuild(s); }},
    {{301, Field::kU32, Result::kU32, true, true,
      "State change request for specified physical device timed out and therefore the "
      "controller was reset"},
     [](CMOPhyDevice& d, std::uint32_t state, CMOStatus& s) { return d.SetState(state, s); }},
    {{302, Field::kNone, Result::kI32, true, true,
      "Rebuild request for specified physical device timed out and therefore the controller was "
      "reset"},
     [](CMOPhyDevice& d, std::uint32_t, CMOStatus& s) { return d.Rebuild(s); }},
    {{303, Field::kI32, Result::kI32, true, true,
      "Locate request for specified physical device timed out and therefore the controller was "
      "reset"},
     [](CMOPhyDevice& d, std::uint32_t on, CMOStatus& s) { return d.Locate(on, s); }},
};

const ChildCommandEntry<CMOLogDrive> kDiskCommands[] = {
    {{400, Field::kNone, Result::kU32, false, false,
      "Reconstruct Percent request for specified virtual disk timed out and therefore the "
      "controller was reset"},
     [](CMOLogDrive& d, std::uint32_t, CMOStatus& s) -> std::uint32_t {
         return d.GetReconstructPercent(s);
     }},
    {{401, Field::kNone, Result::kU32, false, false,
      "Parity check Percent request for specified virtual disk timed out and therefore the "
      "controller was reset"},
     [](CMOLogDrive& d, std::uint32_t, CMOStatus& s) -> std::uint32_t {
         return d.GetParityCheckPercent(s);
     }},
    {{402, Field::kNone, Result::kU32, false, false,
      "Initialize Percent request for specified virtual disk timed out and therefore the "
      "controller was reset"},
     [](CMOLogDrive& d, std::uint32_t, CMOStatus& s) -> std::uint32_t {
         return d.GetInitializePercent(s);
     }},
    {{408, Field::kI32, Result::kI32, true, true,
      "Parity Check request for specified virtual disk timed out and therefore the controller "
      "was reset"},
     [](CMOLogDrive& d, std::uint32_t repair, CMOStatus& s) {
         return d.StartParityCheck(s, repair);
     }},
    {{410, Field::kNone, Result::kI32, true, true,
      "Terminate Parity Check request for specified virtual disk timed out and therefore the "
      "controller was reset"},
     [](CMOLogDrive& d, std::uint32_t, CMOStatus& s) { return d.StopParityCheck(s); }},
    {{412, Field::kU32, Result::kU32, true, true,
      "Write Cache Policy change request for specified virtual disk timed out and therefore the "
      "controller was reset"},
     [](CMOLogDrive& d, std::uint32_t policy, CMOStatus& s) {
         return d.SetWriteCachePolicy(policy, s);
     }},
    {{414, Field::kI32, Result::kI32, true, true,
      "Locate request for specified virtual disk timed out and therefore the controller was "
      "reset"},
     [](CMOLogDrive& d, std::uint32_t on, CMOStatus& s) { return d.Locate(on, s); }},
    {{415, Field::kU32, Result::kNone, true, true,
      "Setting Rebuild Rate request for specified virtual disk timed out and therefore the "
      "controller was reset"},
     [](CMOLogDrive& d, std::uint32_t rate, CMOStatus& s) -> std::uint32_t {
         d.SetRebuildRate(rate, s);
         return 0;
     }},
    {{417, Field::kNone, Result::kI32, true, true,
      "Errors encountered during parity check request for specified virtual disk timed out and "
      "therefore the controller was reset"},
     [](CMOLogDrive& d, std::uint32_t, CMOStatus& s) { return d.GetParityCheckErrors(s); }},
};

template <class Object, std::size_t N>
const ChildCommandEntry<Object>* FindEntry(const ChildCommandEntry<Object> (&table)[N],
                                           std::uint32_t id) {
    for (const ChildCommandEntry<Object>& entry : table) {
        if (entry.command.id == id) {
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
    const ChildCommand& definition = entry.command;
    std::uint32_t field = 0;
    if (definition.field == Field::kU32) {
        field = command.In().ReadU32();
    } else if (definition.field == Field::kI32) {
        field = static_cast<std::uint32_t>(command.In().ReadI32());
    }
    if (command.In().Failed()) {
        RefuseMalformed(command);
        return;
    }
    if (!ReadCommandToken(command, passwordWanted)) {
        return;
    }
    std::uint32_t result = 0;
    RunCommandFrame(
        served, command,
        {kCommandTimeoutSeconds, definition.timeoutText, definition.identifiesRequester,
         definition.updatesController},
        [&] {
            if (object.IsValid()) {
                return true;
            }
            SetObjectError(command.status, goneText);
            return false;
        },
        [&] { result = entry.operation(object, field, command.status); },
        [&] {
            if (definition.result == Result::kU32) {
                command.Out().WriteU32(result);
            } else if (definition.result == Result::kI32) {
                command.Out().WriteI32(static_cast<std::int32_t>(result));
            }
        });
}

// The whole handler of one family.
template <class Object, std::size_t N>
void HandleChildCommand(Object& object, const ChildCommandEntry<Object> (&table)[N],
                        ServerCommand& command, const char* unknownText, const char* goneText) {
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

void HandlePhyDeviceCommand(CMOPhyDevice& device, ServerCommand& command) {
    HandleChildCommand(device, kDeviceCommands, command,
                       "Unknown operation for physical device specified", kObjectGoneText.data());
}

void HandleLogDriveCommand(CMOLogDrive& disk, ServerCommand& command) {
    HandleChildCommand(disk, kDiskCommands, command, "Unsupported command specified",
                       kDiskGoneText);
}
