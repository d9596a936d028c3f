#include "agent/ControllerCommands.h"

#include <string>
#include <vector>

#include "agent/AgentControllerHooks.h"
#include "agent/ControllerCallbacks.h"
#include "agent/ServedController.h"
#include "agent/ServerCommand.h"
#include "framework/MOMessage.h"
#include "framework/MOObjectHost.h"
#include "framework/MORef.h"
#include "framework/MOStatus.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/CommandCatalogue.h"
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/MOAgent.h"
#include "model/ObjectRecords.h"
#include "model/PhyDevice.h"
#include "model/StorageTypes.h"

namespace {

// The smallest request of 205: nine numbers and no reference.
constexpr std::uint32_t kMinRequestBytes = 9 * kMinNumberBytes;

// The texts of a family's reference errors.
struct ReferenceTexts {
    const char* notFound;
    const char* notValid;
    const char* wrongType;
};
constexpr ReferenceTexts kDeviceTexts{"Physical device server object not found",
                                      "Physical device server object not valid",
                                      "Non Physical device object specified"};
constexpr ReferenceTexts kDiskTexts{"Virtual disk server object not found",
                                    "Virtual disk server object not valid",
                                    "Object specified is not a virtual disk object"};

// The objects a command names, each held by a count until the command has ended.
class NamedObjects {
  public:
    NamedObjects(CMOController& controller, ServerCommand& command)
        : controller_(controller), command_(command), registry_(RegistryOf(controller)) {}

    // Reads a count of entries of at least `minBytes` each; false (malformed) when they cannot
    // fit in what is left of the body.
    bool ReadCount(std::uint32_t& count, std::uint32_t minBytes) {
        RecordReader in(command_.In());
        return in.Count(count, minBytes) || RefuseMalformed(command_);
    }

    // Reads one reference, which should name an object of `typeId` of this controller; false
    // only when the body breaks off. `object` is that object's controller-side view, or null for
    // a bad reference: the first one's text is kept for AnswerBadReference and the references
    // after it are read but not looked up. The rest of the body is read all the same, so that
    // the token after it is checked before a reference error is answered: a client without the
    // password learns nothing of which objects exist.
    bool Read(std::uint32_t typeId, const ReferenceTexts& texts, CMOObject*& object) {
        object = nullptr;
        std::string text;
        RecordReader in(command_.In());
        if (!in.Text(text)) {
            return RefuseMalformed(command_);
        }
        if (badReference_ != nullptr) {
            return true;
        }
        CMORef<CMOObject> found;
        if (registry_ != nullptr) {
            found = CMORef<CMOObject>::Adopt(registry_->FindObject(CMOObjectReference(text)));
        }
        // A child of another controller is not found: it is never acted on.
        if (!found || ControllerOf(*found) != &controller_) {
            badReference_ = texts.notFound;
        } else if (!found->IsValid()) {
            badReference_ = texts.notValid;
        } else if (found->GetTypeId() != typeId) {
            badReference_ = texts.wrongType;
        } else {
            held_.push_back(found);
            object = found.Get();
        }
        return true;
    }

    // After the token step: the first bad reference's error goes into the status, and true
    // (the command must not run) is answered; false when every reference was good.
    bool AnswerBadReference() {
        if (badReference_ == nullptr) {
            return false;
        }
        SetObjectError(command_.status, badReference_);
        return true;
    }

  private:
    // The agent's registry of local objects, where the controller's children are registered.
    static CMOObjectHost* RegistryOf(CMOController& controller) {
        CMOStatus status;
        if (CMOObjectHost* agent = controller.GetAgent(status)) {
            return agent;
        }
        return dynamic_cast<CMOObjectHost*>(controller.GetOwner());
    }

    static CMOController* ControllerOf(CMOObject& object) {
        CMOStatus status;
        if (auto* device = dynamic_cast<CMOPhyDevice*>(&object)) {
            return device->GetController(status);
        }
        if (auto* disk = dynamic_cast<CMOLogDrive*>(&object)) {
            return disk->GetController(status);
        }
        return nullptr;
    }

    CMOController& controller_;
    ServerCommand& command_;
    CMOObjectHost* const registry_;
    std::vector<CMORef<CMOObject>> held_;
    const char* badReference_ = nullptr;
};

// 205's requests, read whole before anything runs.
bool ReadCreateRequests(NamedObjects& named, ServerCommand& command,
                        std::vector<VirtualDiskRequest>& requests) {
    std::uint32_t count = 0;
    if (!named.ReadCount(count, kMinRequestBytes)) {
        return false;
    }
    CMOWireReader& in = command.In();
    for (std::uint32_t i = 0; i < count; ++i) {
        VirtualDiskRequest request;
        request.level = in.ReadU32();
        request.sizeBlocks = in.ReadU32();
        request.stripeSizeBytes = in.ReadU32();
        request.writePolicy = in.ReadU32();
        request.readPolicy = in.ReadU32();
        request.devicesPerStripe = in.ReadU32();
        request.rebuildRate = in.ReadU32();
        request.stripeCount = in.ReadU32();
        std::uint32_t members = 0;
        if (in.Failed() || !named.ReadCount(members, kMinStringBytes)) {
            return RefuseMalformed(command);
        }
        for (std::uint32_t m = 0; m < members; ++m) {
            CMOObject* device = nullptr;
            if (!named.Read(MOTypeId::kSocketPhyDeviceServer, kDeviceTexts, device)) {
                return false;
            }
            if (device != nullptr) {
                request.devices.push_back(dynamic_cast<CMOPhyDevice*>(device));
            }
        }
        requests.push_back(std::move(request));
    }
    return true;
}

bool ReadDeleteRequest(NamedObjects& named, LogDriveList& disks) {
    std::uint32_t count = 0;
    if (!named.ReadCount(count, kMinStringBytes)) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        CMOObject* disk = nullptr;
        if (!named.Read(MOTypeId::kSocketLogDriveServer, kDiskTexts, disk)) {
            return false;
        }
        if (disk != nullptr) {
            disks.push_back(dynamic_cast<CMOLogDrive*>(disk));
        }
    }
    return true;
}

// One controller command after its privilege check.
struct ControllerCall {
    CServedController& served;
    ServerCommand& command;
    bool passwordWanted;
    const CommandRow& row;

    CMOController& Controller() { return served.GetServedController(); }
    CMOStatus& Status() { return command.status; }
    CMOWireWriter& Out() { return command.Out(); }
    bool Token() { return ReadCommandToken(command, passwordWanted); }
    // The operation in the row's frame, then `results` unless it failed.
    void Run(const std::function<void()>& operation, const std::function<void()>& results) {
        RunCommandFrame(served, command, row.frame, {}, operation, results);
    }
};

void RunCreateConfiguration(ControllerCall& call) {
    NamedObjects named(call.Controller(), call.command);
    std::vector<VirtualDiskRequest> requests;
    if (!ReadCreateRequests(named, call.command, requests) || !call.Token() ||
        named.AnswerBadReference()) {
        return;
    }
    ResultPairList results;
    call.Run([&] { results = call.Controller().CreateConfiguration(requests, call.Status()); },
             [&] {
                 call.Out().WriteU32(static_cast<std::uint32_t>(results.size()));
                 for (const ResultPair& pair : results) {
                     call.Out().WriteU32(pair.virtualDiskNumber);
                     call.Out().WriteU32(pair.virtualDiskState);
                 }
             });
}

void RunDeleteVirtualDisks(ControllerCall& call) {
    NamedObjects named(call.Controller(), call.command);
    LogDriveList disks;
    if (!ReadDeleteRequest(named, disks) || !call.Token() || named.AnswerBadReference()) {
        return;
    }
    call.Run([&] { call.Controller().DeleteVirtualDisks(disks, call.Status()); }, nullptr);
}

void RunLockConfiguration(ControllerCall& call) {
    if (!call.Token()) {
        return;
    }
    ServerCommand& command = call.command;
    CServedController& served = call.served;
    const std::string user = command.ClientId();
    std::uint32_t held = 0;
    call.Run([&] { held = served.AcquireConfigLock(command.peerHostName, user, call.Status()); },
             [&] {
                 call.Out().WriteI32(held == 1 ? 1 : 0);
                 // What the registration answers is not passed on.
                 if (held == 1) {
                     CMOSocketObjectManager& manager = served.GetObjectManager();
                     WithdrawReleaseLockCallback(manager, call.Controller(), command.peerHostName,
                                                 user);
                     AddReleaseLockCallback(manager, call.Controller(), command.peerHostName, user,
                                            command.peerHostName, user);
                 }
             });
}

void RunUnlockConfiguration(ControllerCall& call) {
    if (!call.Token()) {
        return;
    }
    ServerCommand& command = call.command;
    call.Run(
        [&] {
            const std::string user = command.ClientId();
            call.served.GetControllerHooks().ReleaseConfigLock(command.peerHostName, user,
                                                               call.Status());
            WithdrawReleaseLockCallback(call.served.GetObjectManager(), call.Controller(),
                                        command.peerHostName, user);
            // Always a success: the release's texts do not reach the client.
            call.Status().Clear();
        },
        nullptr);
}

void RunGetNextVirtualDiskName(ControllerCall& call) {
    if (!call.Token()) {
        return;
    }
    std::string name;
    call.Run([&] { name = call.Controller().GetNextVirtualDiskName(call.Status()); },
             [&] { call.Out().WriteString(name); });
}

void RunRefresh(ControllerCall& call) {
    const std::uint32_t mode = ReadCommandField(call.command.In(), call.row);
    if (call.command.In().Failed()) {
        RefuseMalformed(call.command);
        return;
    }
    if (!call.Token()) {
        return;
    }
    // The refresh takes the lock and arms its own time-out.
    call.Controller().Refresh(static_cast<std::int32_t>(mode), call.Status());
}

void RunGetLockOwner(ControllerCall& call) {
    if (!call.Token()) {
        return;
    }
    std::string system;
    std::string user;
    std::uint32_t locked = 0;
    call.Run([&] { locked = call.Controller().GetLockOwner(system, user, call.Status()); },
             [&] {
                 call.Out().WriteI32(locked == 1 ? 1 : 0);
                 if (locked == 1) {
                     call.Out().WriteString(system);
                     call.Out().WriteString(user);
                 }
             });
}

void RunGetWarningList(ControllerCall& call) {
    if (!call.Token()) {
        return;
    }
    std::vector<std::string> warnings;
    call.Run([&] { warnings = call.Controller().GetWarningList(call.Status()); },
             [&] {
                 call.Out().WriteU32(static_cast<std::uint32_t>(warnings.size()));
                 for (const std::string& text : warnings) {
                     call.Out().WriteString(text);
                 }
             });
}

// A command of the row's scalar kinds: its field, the token, then `operation` over the field's
// value in the row's frame, whose answer is the result.
template <class Operation>
void RunScalar(ControllerCall& call, Operation&& operation) {
    const std::uint32_t field = ReadCommandField(call.command.In(), call.row);
    if (call.command.In().Failed()) {
        RefuseMalformed(call.command);
        return;
    }
    if (!call.Token()) {
        return;
    }
    std::uint32_t result = 0;
    call.Run([&] { result = operation(field); },
             [&] { WriteCommandResult(call.Out(), call.row, result); });
}

void RunClearConfiguration(ControllerCall& call) {
    RunScalar(call, [&call](std::uint32_t) {
        call.Controller().ClearConfiguration(call.Status());
        return 0u;
    });
}

void RunSetAlarmEnabled(ControllerCall& call) {
    RunScalar(call, [&call](std::uint32_t enable) {
        return call.served.SetAlarmEnabledResult(enable, call.Status());
    });
}

void RunSilenceAlarm(ControllerCall& call) {
    RunScalar(call, [&call](std::uint32_t) {
        call.Controller().SilenceAlarm(call.Status());
        return 0u;
    });
}

void RunStartBatteryCalibration(ControllerCall& call) {
    RunScalar(call, [&call](std::uint32_t) {
        call.Controller().StartBatteryCalibration(call.Status());
        return 0u;
    });
}

// The controller's rows that it serves, each with its handler; a listed row without one (and an
// id without a row) is answered "Unsupported command specified".
struct ControllerEntry {
    const CommandRow& row;
    void (*run)(ControllerCall&);
};
const ControllerEntry kControllerEntries[] = {
    {command::kCreateConfiguration, RunCreateConfiguration},
    {command::kDeleteVirtualDisks, RunDeleteVirtualDisks},
    {command::kLockConfiguration, RunLockConfiguration},
    {command::kUnlockConfiguration, RunUnlockConfiguration},
    {command::kGetNextVirtualDiskName, RunGetNextVirtualDiskName},
    {command::kClearConfiguration, RunClearConfiguration},
    {command::kRefresh, RunRefresh},
    {command::kGetLockOwner, RunGetLockOwner},
    {command::kSetAlarmEnabled, RunSetAlarmEnabled},
    {command::kSilenceAlarm, RunSilenceAlarm},
    {command::kStartBatteryCalibration, RunStartBatteryCalibration},
    {command::kGetWarningList, RunGetWarningList},
};

void Dispatch(CServedController& served, ServerCommand& command, bool passwordWanted) {
    for (const ControllerEntry& entry : kControllerEntries) {
        if (entry.row.id == command.Id()) {
            ControllerCall call{served, command, passwordWanted, entry.row};
            entry.run(call);
            return;
        }
    }
    SetObjectError(command.status, "Unsupported command specified");
}

}  // namespace

void HandleControllerCommand(CServedController& served, ServerCommand& command) {
    CMOController& controller = served.GetServedController();
    PrivilegeLookup listed;
    listed.found =
        controller.FindMethodPrivilege(command.Id(), listed.privilege, listed.passwordRequired);
    bool passwordWanted = false;
    if (CheckCommandRight(listed, controller, command, passwordWanted)) {
        Dispatch(served, command, passwordWanted);
    }
    FinishCommand(command);
}
