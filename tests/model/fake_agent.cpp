// The far side of the client tests: an agent of the tests' own on the real object manager, on
// loopback with a port the system chose. It answers the sign-on kinds from fixed data, calls
// back the update receivers that register with it, and on its input takes commands that make it
// push to them. It records every request it handles, in order, for the tests to compare.
//
// Options:
//   --access-level N     the level AgentGetAccessLevel answers (default 2)
//   --password           have the password FakeAgentProtocol::kPassword
//   --revision M.N       the applet revision it accepts (default 21.12)
//   --refuse-updater     answer AgentRegisterUpdater with an error, without calling back
//   --refuse-second-updater  the same for the second registration only
//   --delivery-timeout MS   let a receiver go that leaves a delivery unanswered for MS ms,
//                        closing its connection (default: 130 s)
//   --refuse-controllers answer AgentGetControllers with an error
//   --controllers N      how many controllers it announces (default 1: "scsi0", "scsi1", ...)
//   --records            give "scsi0" the full records and object commands of RecordAgent.h
//   --raid5              with --records: a fifth available device and a RAID 5 record
//   --named-controllers  give the other controllers a record with their name and no children
//   --hold               hold the first request (the sign-on) as the input command hold does
//
// Input, one command a line; each is answered by "ok" (or the lines asked for, then "end"):
//   update NAME          publish an update of controller NAME to every registered receiver
//   shutdown             send every registered receiver the shutdown notice
//   text WORDS           send every registered receiver a text notice
//   log                  print the request log, a line each, then "end"
//   hold                 the next request waits, unanswered, until release (logged as "held")
//   release              answer the held request ("none" when none was held: at most 20 s)
// and with --records:
//   device-state N S     publish an update in which device N of "scsi0" changed to state S
//   drop-device N        publish a full record of "scsi0" that no longer lists device N
//   malformed KIND       publish a record of "scsi0" that does not parse (RecordAgent::Malformed)
//   lock-holder [S I]    the configuration lock is held by identity I on system S (none: free)
//   lock-requester S I [refuse]  a lock request makes I on S the holder, or is refused
//   clear-fails          the clear-configuration command answers an error
// The first output line is the manager's name; closing the input ends the program.
//
// To answer more of the protocol, add a case to HandleRequest and, for a controller's fields,
// extend WriteControllerRecord.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "framework/MODateTime.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOHostAddress.h"
#include "framework/MOMessage.h"
#include "framework/MOObjectHost.h"
#include "framework/MOPasswordDigest.h"
#include "framework/MORequestHandler.h"
#include "framework/MOServerSocket.h"
#include "framework/MOSocketError.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOSocketUpdaterProxy.h"
#include "framework/MOStatus.h"
#include "tests/model/FakeAgentProtocol.h"
#include "tests/model/RecordAgent.h"

namespace {

struct Options {
    uint32_t accessLevel = 2;
    bool password = false;
    bool raid5 = false;
    uint32_t revisionMajor = 21;
    uint32_t revisionMinor = 12;
    bool refuseUpdater = false;
    bool refuseSecondUpdater = false;
    long deliveryTimeoutMs = 0;
    bool refuseControllers = false;
    uint32_t controllers = 1;
    bool records = false;
    bool namedControllers = false;
    bool hold = false;
};

std::string Category(const CMOStatus& status) {
    return status.IsOk() ? std::string("ok") : std::to_string(status.GetCategory());
}

class FakeAgent : public CMOObjectHost, public CMORequestHandler {
  public:
    FakeAgent(CMOSocketObjectManager& manager, const Options& options)
        : manager_(manager), options_(options) {
        for (uint32_t i = 0; i < options_.controllers; ++i) {
            controllers_.emplace_back(FakeAgentProtocol::kControllerClass, manager_.GetName(),
                                      "scsi" + std::to_string(i));
        }
        if (options_.records) {
            records_ = std::make_unique<RecordAgent>(manager_.GetName());
            if (options_.raid5) {
                records_->EnableRaid5();
            }
        }
    }

    std::string GetHostName() const override { return manager_.GetHostName(); }

    void HandleRequest(CMOMessage& message, CMOStatus& status) override {
        WaitIfHeld();
        CMOWireReader& in = message.InStream();
        CMOWireWriter& out = message.OutStream();
        auto* connection = dynamic_cast<CMOServerSocket*>(message.GetOrigin());
        switch (message.GetKind()) {
            case MOMessageKind::AgentOpenSession: {
                const uint32_t major = in.ReadU32();
                const uint32_t minor = in.ReadU32();
                Log("AgentOpenSession " + std::to_string(major) + " " + std::to_string(minor) +
                    " " + connection->GetClientId());
                if (major != options_.revisionMajor || minor != options_.revisionMinor) {
                    const bool older =
                        major < options_.revisionMajor ||
                        (major == options_.revisionMajor && minor < options_.revisionMinor);
                    status.SetError(std::make_unique<CMOErrorInfo>(
                        MOCategory::kRevision, older ? 1 : 2, "Revision not supported"));
                    return;
                }
                if (options_.password) {
                    connection->GetServerPassword().Set(
                        ScramblePassword(FakeAgentProtocol::kPassword));
                }
                WriteSignOn(out);
                out.WriteI32(options_.password ? 1 : 0);
                out.WriteU32(connection->GetServerPassword().NewKey());
                WriteReferences(out);
                return;
            }
            case MOMessageKind::AgentOpenConfigSession: {
                const uint32_t major = in.ReadU32();
                const uint32_t minor = in.ReadU32();
                Log("AgentOpenConfigSession " + std::to_string(major) + " " +
                    std::to_string(minor) + " " + connection->GetClientId());
                WriteSignOn(out);
                WriteReferences(out);
                return;
            }
            case MOMessageKind::AgentGetAccessLevel:
                Log("AgentGetAccessLevel");
                out.WriteU32(options_.accessLevel);
                return;
            case MOMessageKind::AgentValidatePassword:
                Log("AgentValidatePassword");
                connection->CheckRequestToken(message, true, status);
                if (status.IsError()) {
                    connection->PutKeyInStatus(status);
                }
                return;
            case MOMessageKind::AgentGetControllers:
                GetControllers(in, out, status);
                return;
            case MOMessageKind::AgentRegisterUpdater:
                RegisterUpdater(message.GetSubjectReference(), status);
                return;
            case MOMessageKind::AgentUnregisterUpdater:
                Log("AgentUnregisterUpdater " + message.GetSubjectReference().GetFullName());
                UnregisterUpdater(message.GetSubjectReference());
                connection->SetCloseAfterReply(true);
                return;
            default:
                if (records_ != nullptr &&
                    message.GetKind() == MOMessageKind::AgentConfigureAndQuery) {
                    std::string line;
                    {
                        std::lock_guard<std::mutex> hold(recordsLock_);
                        records_->HandleQuery(message, status, line);
                    }
                    Log(line);
                    return;
                }
                if (records_ != nullptr && RecordAgent::IsObjectCommand(message.GetKind())) {
                    std::string line;
                    {
                        std::lock_guard<std::mutex> hold(recordsLock_);
                        records_->HandleCommand(message, *connection, options_.password, status,
                                                line);
                    }
                    Log(line);
                    return;
                }
                Log("unknown " + std::to_string(message.GetKind()));
                status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0,
                                                               "The test agent does not know it"));
                return;
        }
    }

    // Publishes an update of the named controller through the manager's fan-out.
    void PublishUpdate(const std::string& name) {
        for (const CMOObjectReference& controller : controllers_) {
            if (controller.GetInstanceName() != name) {
                continue;
            }
            std::unique_ptr<CMOMessage> update = CMOMessage::BodyOnly(controller);
            controller.WriteTo(update->OutStream());
            WriteControllerRecord(update->OutStream());
            CMOStatus status;
            manager_.NotifyUpdaters(std::move(update), status);
        }
    }

    // Sends a notice to every registered receiver, over a connection of its own each.
    void SendNotice(uint32_t type, const std::string& text) {
        for (const CMOObjectReference& receiver : Receivers()) {
            CMOStatus status;
            const CMOHostAddress address(receiver.GetManagerName());
            CMOClientSocket socket(address.GetAddress(), address.GetPort(), status);
            socket.Connect(status);
            auto message =
                std::make_unique<CMOMessage>(receiver, receiver, MOMessageKind::ManagerHello);
            message->OutStream().WriteString("");
            socket.SendReceive(message, status);
            message = std::make_unique<CMOMessage>(receiver, receiver,
                                                   MOMessageKind::UpdaterNotification);
            message->OutStream().WriteU32(type);
            if (type == FakeAgentProtocol::kTextNotice) {
                message->OutStream().WriteString(text);
            }
            socket.SendReceive(message, status);
            Log("notice " + std::to_string(type) + " " + Category(status));
        }
    }

    // Publishes one of RecordAgent's records of "scsi0" (see the input commands).
    void PublishRecord(const std::string& command, std::istringstream& words) {
        if (records_ == nullptr) {
            return;
        }
        CMOWireWriter body;
        std::unique_lock<std::mutex> hold(recordsLock_);
        if (command == "device-state") {
            int device = 0;
            uint32_t state = 0;
            words >> device >> state;
            records_->DeviceStateUpdate(device, state).Write(body);
        } else if (command == "drop-device") {
            int device = 0;
            words >> device;
            records_->DropDevice(device).Write(body);
        } else {
            std::string kind;
            words >> kind;
            body.WriteRaw(records_->Malformed(kind));
        }
        hold.unlock();
        std::unique_ptr<CMOMessage> update = CMOMessage::BodyOnly(controllers_.front());
        update->OutStream().WriteRaw(body.Data());
        CMOStatus status;
        manager_.NotifyUpdaters(std::move(update), status);
    }

    // The lock and clear knobs of the input (see the input commands).
    void SetLock(const std::string& command, std::istringstream& words) {
        if (records_ == nullptr) {
            return;
        }
        std::string system;
        std::string identity;
        std::string refuse;
        words >> system >> identity >> refuse;
        std::lock_guard<std::mutex> hold(recordsLock_);
        if (command == "lock-holder") {
            records_->SetLockHolder(system, identity);
        } else if (command == "lock-requester") {
            records_->SetLockRequester(system, identity, refuse == "refuse");
        } else {
            records_->SetClearFails(true);
        }
    }

    void Hold() {
        std::lock_guard<std::mutex> hold(lock_);
        holdNext_ = true;
    }

    // Answers a held request, and cancels a hold that no request met yet; false when no
    // request was held (none came, or it was answered after kHoldLimit).
    bool ReleaseHeld() {
        std::lock_guard<std::mutex> hold(lock_);
        holdNext_ = false;
        ++releases_;
        released_.notify_all();
        return holding_ > 0;
    }

    std::vector<std::string> TakeLog() {
        std::lock_guard<std::mutex> hold(lock_);
        return log_;
    }

  private:
    void WaitIfHeld() {
        std::unique_lock<std::mutex> hold(lock_);
        if (!holdNext_) {
            return;
        }
        holdNext_ = false;
        log_.push_back("held");
        const uint64_t generation = releases_;
        ++holding_;
        // Bounded, so that a client which blocks its own test's release still gets its answer
        // and the test fails instead of hanging.
        released_.wait_for(hold, kHoldLimit, [&] { return releases_ != generation; });
        --holding_;
    }

    void Log(const std::string& line) {
        std::lock_guard<std::mutex> hold(lock_);
        log_.push_back(line);
    }

    std::vector<CMOObjectReference> Receivers() {
        std::lock_guard<std::mutex> hold(lock_);
        return receivers_;
    }

    void WriteSignOn(CMOWireWriter& out) {
        GetReference()->WriteTo(out);
        out.WriteString(GetHostName());
        out.WriteU32(static_cast<uint32_t>(controllers_.size()));
    }

    void WriteReferences(CMOWireWriter& out) {
        for (const CMOObjectReference& controller : controllers_) {
            controller.WriteTo(out);
        }
    }

    // The controller record that follows a controller's reference: its time stamp, no changed
    // fields and no changed objects.
    static void WriteControllerRecord(CMOWireWriter& out) {
        const CMODateTime now = CMODateTime::Now();
        out.WriteU32(now.WireJulianDay());
        out.WriteU32(now.WireSeconds());
        out.WriteI32(0);
        out.WriteU32(0);
    }

    void GetControllers(CMOWireReader& in, CMOWireWriter& out, CMOStatus& status) {
        const uint32_t count = in.ReadU32();
        std::vector<CMOObjectReference> wanted;
        for (uint32_t i = 0; i < count && in.IsGood(); ++i) {
            CMOObjectReference reference;
            reference.ReadFrom(in);
            wanted.push_back(reference);
        }
        if (!in.IsGood()) {
            status.SetError(MakeMalformedMessageError());
            return;
        }
        std::string line = "AgentGetControllers " + std::to_string(count);
        std::vector<CMOObjectReference> answer;
        for (const CMOObjectReference& controller : controllers_) {
            bool asked = count == 0;
            for (const CMOObjectReference& reference : wanted) {
                asked = asked || reference == controller;
            }
            if (asked) {
                answer.push_back(controller);
            }
        }
        for (const CMOObjectReference& reference : wanted) {
            line += " " + reference.GetInstanceName();
        }
        Log(line);
        if (options_.refuseControllers) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0,
                                                           "The test agent refuses controllers"));
            return;
        }
        out.WriteU32(static_cast<uint32_t>(answer.size()));
        for (const CMOObjectReference& controller : answer) {
            if (records_ != nullptr && controller == controllers_.front()) {
                std::lock_guard<std::mutex> hold(recordsLock_);
                records_->Full().Write(out);
                continue;
            }
            if (options_.namedControllers) {
                ControllerRecord named;
                named.reference = controller.GetFullName();
                named.recordTime = CMODateTime::Now();
                named.recordChanged = 1;
                named.name = controller.GetInstanceName();
                named.Write(out);
                continue;
            }
            controller.WriteTo(out);
            WriteControllerRecord(out);
        }
    }

    // Calls the receiver back as the agent does: hello, probe, then a proxy with its own
    // delivery thread on that connection.
    void RegisterUpdater(const CMOObjectReference& receiver, CMOStatus& status) {
        Log("AgentRegisterUpdater " + receiver.GetFullName());
        if (options_.refuseUpdater || (options_.refuseSecondUpdater && ++registrations_ == 2)) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0,
                                                           "The test agent refuses updaters"));
            return;
        }
        const CMOHostAddress address(receiver.GetManagerName());
        auto connection =
            std::make_unique<CMOUpdaterConnection>(address.GetAddress(), address.GetPort(), status);
        connection->Connect(status);
        auto message =
            std::make_unique<CMOMessage>(receiver, receiver, MOMessageKind::ManagerHello);
        message->OutStream().WriteString("");
        connection->SendReceive(message, status);
        message = std::make_unique<CMOMessage>(receiver, receiver, MOMessageKind::UpdaterCheck);
        connection->SendReceive(message, status);
        Log("probe " + Category(status));
        if (status.IsError()) {
            return;
        }
        if (options_.deliveryTimeoutMs > 0) {
            connection->SetExchangeTimeout(std::chrono::milliseconds(options_.deliveryTimeoutMs));
        }
        // A receiver that registers anew replaces the proxy it had.
        UnregisterUpdater(receiver);
        auto* proxy = new CMOSocketUpdaterProxy(manager_, receiver, std::move(connection),
                                                address.GetHostName(), status);
        proxy->SetGoneHandler([this](CMOSocketUpdaterProxy& gone) {
            Log("receiver gone " + gone.GetReceiver().GetFullName());
        });
        if (status.IsError() || !proxy->Start()) {
            if (proxy->GetReference() != nullptr) {
                proxy->Release();
            } else {
                delete proxy;
            }
            return;
        }
        std::lock_guard<std::mutex> hold(lock_);
        receivers_.push_back(receiver);
    }

    void UnregisterUpdater(const CMOObjectReference& receiver) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            std::erase(receivers_, receiver);
        }
        CMOObject* proxy = manager_.FindProxy(receiver);
        if (proxy == nullptr) {
            return;
        }
        manager_.UnregisterProxy(receiver);
        proxy->Release();  // the lookup's reference
        proxy->Release();  // the registration's, which ends the proxy
    }

    CMOSocketObjectManager& manager_;
    const Options options_;
    // With --records. The input loop changes it while connection threads answer from it.
    std::unique_ptr<RecordAgent> records_;  // contents guarded by recordsLock_
    std::mutex recordsLock_;
    std::vector<CMOObjectReference> controllers_;
    std::mutex lock_;
    std::vector<std::string> log_;               // guarded by lock_
    std::vector<CMOObjectReference> receivers_;  // guarded by lock_
    std::atomic<int> registrations_{0};
    static constexpr std::chrono::seconds kHoldLimit{20};
    bool holdNext_ = false;  // guarded by lock_
    int holding_ = 0;        // guarded by lock_
    uint64_t releases_ = 0;  // guarded by lock_
    std::condition_variable released_;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--access-level" && hasValue) {
            options.accessLevel = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (option == "--password") {
            options.password = true;
        } else if (option == "--revision" && hasValue) {
            char* end = nullptr;
            options.revisionMajor = static_cast<uint32_t>(std::strtoul(argv[++i], &end, 10));
            options.revisionMinor =
                *end == '.' ? static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 10)) : 0;
        } else if (option == "--records") {
            options.records = true;
        } else if (option == "--raid5") {
            options.raid5 = true;
        } else if (option == "--hold") {
            options.hold = true;
        } else if (option == "--named-controllers") {
            options.namedControllers = true;
        } else if (option == "--refuse-updater") {
            options.refuseUpdater = true;
        } else if (option == "--refuse-second-updater") {
            options.refuseSecondUpdater = true;
        } else if (option == "--delivery-timeout" && hasValue) {
            options.deliveryTimeoutMs = std::strtol(argv[++i], nullptr, 10);
        } else if (option == "--refuse-controllers") {
            options.refuseControllers = true;
        } else if (option == "--controllers" && hasValue) {
            options.controllers = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "fake_agent: unknown option\n");
        return 2;
    }
    CMOSocketObjectManager& manager = CMOSocketObjectManager::Instance();
    CMOStatus status;
    manager.Initialize(0, status, "127.0.0.1");
    FakeAgent agent(manager, options);
    if (status.IsOk()) {
        agent.SetReference(manager.RegisterObject(FakeAgentProtocol::kAgentClass, manager.GetName(),
                                                  FakeAgentProtocol::kAgentClass, &agent));
        manager.StartAccepting(status);
    }
    if (status.IsError()) {
        std::fprintf(stderr, "fake_agent: %s\n", status.GetError()->GetMessage().c_str());
        return 1;
    }
    if (options.hold) {
        agent.Hold();
    }
    std::cout << manager.GetName() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "update") {
            std::string name;
            words >> name;
            agent.PublishUpdate(name);
        } else if (command == "shutdown") {
            agent.SendNotice(FakeAgentProtocol::kShutdownNotice, {});
        } else if (command == "text") {
            std::string text;
            std::getline(words >> std::ws, text);
            agent.SendNotice(FakeAgentProtocol::kTextNotice, text);
        } else if (command == "device-state" || command == "drop-device" ||
                   command == "malformed") {
            agent.PublishRecord(command, words);
        } else if (command == "lock-holder" || command == "lock-requester" ||
                   command == "clear-fails") {
            agent.SetLock(command, words);
        } else if (command == "hold") {
            agent.Hold();
        } else if (command == "release") {
            std::cout << (agent.ReleaseHeld() ? "ok" : "none") << std::endl;
            continue;
        } else if (command == "log") {
            for (const std::string& entry : agent.TakeLog()) {
                std::cout << entry << '\n';
            }
            std::cout << "end" << std::endl;
            continue;
        }
        std::cout << "ok" << std::endl;
    }
    agent.ReleaseHeld();
    manager.StopServer(status);
    if (const CMOObjectReference* reference = agent.GetReference()) {
        manager.UnregisterObject(*reference);
    }
    return 0;
}
