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
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/MOAgent.h"
#include "model/ObjectRecords.h"
#include "model/PhyDevice.h"
#include "model/StorageTypes.h"

namespace {

constexpr std::uint32_t kCreateConfiguration = 205;
constexpr std::uint32_t kDeleteVirtualDisks = 206;
constexpr std::uint32_t kAcquireLock = 212;
constexpr std::uint32_t kReleaseLock = 213;
constexpr std::uint32_t kNextVirtualDiskName = 214;
constexpr std::uint32_t kClearConfiguration = 215;
constexpr std::uint32_t kRefresh = 216;
constexpr std::uint32_t kGetLockOwner = 217;
constexpr std::uint32_t kSetAlarmEnabled = 219;
constexpr std::uint32_t kSilenceAlarm = 220;
constexpr std::uint32_t kStartBatteryCalibration = 223;
constexpr std::uint32_t kGetWarningList = 226;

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

CommandFrameSpec Timed(const char* text, bool requester) {
    return {kCommandTimeoutSeconds, text, requester, true};
}
constexpr CommandFrameSpec kLockOnly{};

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

// Reads one i32 field before the token; false (malformed) when the body ends.
bool ReadInteger(ServerCommand& command, std::int32_t& value) {
    value = command.In().ReadI32();
    return !command.In().Failed() || RefuseMalformed(command);
}

void Dispatch(CServedController& served, ServerCommand& command, bool passwordWanted) {
    CMOController& controller = served.GetServedController();
    CMOStatus& status = command.status;
    CMOWireWriter& out = command.Out();
    NamedObjects named(controller, command);
    const std::function<bool()> always;
    // A command without fields or results: the token, then the operation in its frame.
    auto RunPlain = [&](const char* timeoutText, bool requester,
                        const std::function<void()>& operation) {
        if (ReadCommandToken(command, passwordWanted)) {
            RunCommandFrame(served, command, Timed(timeoutText, requester), always, operation,
                            nullptr);
        }
    };

    switch (command.Id()) {
        case kCreateConfiguration: {
            std::vector<VirtualDiskRequest> requests;
            if (!ReadCreateRequests(named, command, requests) ||
                !ReadCommandToken(command, passwordWanted) || named.AnswerBadReference()) {
                return;
            }
            ResultPairList results;
            RunCommandFrame(
                served, command,
                Timed("Attempt to create specified virtual disk(s) timed out and therefore the "
                      "controller was reset",
                      true),
                always, [&] { results = controller.CreateConfiguration(requests, status); },
                [&] {
                    out.WriteU32(static_cast<std::uint32_t>(results.size()));
                    for (const ResultPair& pair : results) {
                        out.WriteU32(pair.virtualDiskNumber);
                        out.WriteU32(pair.virtualDiskState);
                    }
                });
            return;
        }
        case kDeleteVirtualDisks: {
            LogDriveList disks;
            if (!ReadDeleteRequest(named, disks) || !ReadCommandToken(command, passwordWanted) ||
                named.AnswerBadReference()) {
                return;
            }
            RunCommandFrame(
                served, command,
                Timed("Attempt to delete specified virtual disk(s) timed out and therefore the "
                      "controller was reset",
                      true),
                always, [&] { controller.DeleteVirtualDisks(disks, status); }, nullptr);
            return;
        }
        case kAcquireLock: {
            if (!ReadCommandToken(command, passwordWanted)) {
                return;
            }
            const std::string user = command.ClientId();
            std::uint32_t held = 0;
            RunCommandFrame(
                served, command, kLockOnly, always,
                [&] { held = served.AcquireConfigLock(command.peerHostName, user, status); },
                [&] {
                    out.WriteI32(held == 1 ? 1 : 0);
                    // What the registration answers is not passed on.
                    if (held == 1) {
                        CMOSocketObjectManager& manager = served.GetObjectManager();
                        WithdrawReleaseLockCallback(manager, controller, command.peerHostName,
                                                    user);
                        AddReleaseLockCallback(manager, controller, command.peerHostName, user,
                                               command.peerHostName, user);
                    }
                });
            return;
        }
        case kReleaseLock: {
            if (!ReadCommandToken(command, passwordWanted)) {
                return;
            }
            RunCommandFrame(
                served, command, kLockOnly, always,
                [&] {
                    const std::string user = command.ClientId();
                    served.GetControllerHooks().ReleaseConfigLock(command.peerHostName, user,
                                                                  status);
                    WithdrawReleaseLockCallback(served.GetObjectManager(), controller,
                                                command.peerHostName, user);
                    // Always a success: the release's texts do not reach the client.
                    status.Clear();
                },
                nullptr);
            return;
        }
        case kNextVirtualDiskName: {
            if (!ReadCommandToken(command, passwordWanted)) {
                return;
            }
            std::string name;
            RunCommandFrame(
                served, command,
                Timed("Attempt to obtain next device name for a virtual disk timed "
                      "out and therefore the controller was reset",
                      true),
                always, [&] { name = controller.GetNextVirtualDiskName(status); },
                [&] { out.WriteString(name); });
            return;
        }
        case kClearConfiguration:
            RunPlain(
                "Attempt to clear the configuration of the controller has timed out and "
                "therefore the controller was reset",
                true, [&] { controller.ClearConfiguration(status); });
            return;
        case kRefresh: {
            std::int32_t mode = 0;
            if (!ReadInteger(command, mode) || !ReadCommandToken(command, passwordWanted)) {
                return;
            }
            // The refresh takes the lock and arms its own time-out.
            controller.Refresh(mode, status);
            return;
        }
        case kGetLockOwner: {
            if (!ReadCommandToken(command, passwordWanted)) {
                return;
            }
            std::string system;
            std::string user;
            std::uint32_t locked = 0;
            RunCommandFrame(
                served, command, kLockOnly, always,
                [&] { locked = controller.GetLockOwner(system, user, status); },
                [&] {
                    out.WriteI32(locked == 1 ? 1 : 0);
                    if (locked == 1) {
                        out.WriteString(system);
                        out.WriteString(user);
                    }
                });
            return;
        }
        case kSetAlarmEnabled: {
            std::int32_t enable = 0;
            if (!ReadInteger(command, enable) || !ReadCommandToken(command, passwordWanted)) {
                return;
            }
            std::uint32_t applied = 0;
            RunCommandFrame(
                served, command,
                Timed("Attempt to change the alarm state of this controller has timed out and "
                      "therefore the controller was reset",
                      false),
                always,
                [&] {
                    applied =
                        served.SetAlarmEnabledResult(static_cast<std::uint32_t>(enable), status);
                },
                [&] { out.WriteI32(static_cast<std::int32_t>(applied)); });
            return;
        }
        case kSilenceAlarm:
            RunPlain(
                "Attempt to silence the alaram of this controller has timed out and "
                "therefore the controller was reset",
                false, [&] { controller.SilenceAlarm(status); });
            return;
        case kStartBatteryCalibration:
            RunPlain(
                "Attempt to start an Initial Caliberation for the battery of this "
                "controller has timed out and therefore the controller was reset",
                false, [&] { controller.StartBatteryCalibration(status); });
            return;
        case kGetWarningList: {
            if (!ReadCommandToken(command, passwordWanted)) {
                return;
            }
            std::vector<std::string> warnings;
            RunCommandFrame(
                served, command, kLockOnly, always,
                [&] { warnings = controller.GetWarningList(status); },
                [&] {
                    out.WriteU32(static_cast<std::uint32_t>(warnings.size()));
                    for (const std::string& text : warnings) {
                        out.WriteString(text);
                    }
                });
            return;
        }
        default:
            SetObjectError(status, "Unsupported command specified");
            return;
    }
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
