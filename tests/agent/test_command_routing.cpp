// Object commands routed to the agent's server objects, the revival of server objects, and the
// callbacks that act on a controller later.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "agent/AgentCommandServer.h"
#include "agent/AgentWatchdog.h"
#include "agent/ControllerCallbacks.h"
#include "agent/ServerRevival.h"
#include "framework/MOServerSocket.h"
#include "tests/agent/AgentServerFixture.h"
#include "tests/agent/FakeAgentController.h"

namespace {

using namespace std::chrono_literals;

// A default ErrorFields is what FieldsOf must give for a status without an error, so comparing
// with kOk checks category, code and text at once.
const ErrorFields kOk{};
// The one answer expected for each refused reference below, whether its class takes no commands,
// its object is no command server, or nothing is registered under it.
const ErrorFields kNotFound{MOCategory::kFramework, 0, "Framework error: 0"};

// A server object that answers each command with the command's kind and the level it was given;
// it can be held inside its handler until the test lets it go.
class EchoServer : public CMOObject, public CAgentCommandServer {
  public:
    // Runs while the test looks on from its own thread. The flag started goes up before the wait
    // on hold and served is counted after the reply is written, so started true with served still
    // 0 means the command is inside the handler.
    void HandleCommand(CMOMessage& message, const std::string& peerHostName,
                       std::uint32_t accessLevel, CMOServerSocket&, CMOStatus&) override {
        started = true;
        peer = peerHostName;
        while (hold.load()) {
            std::this_thread::yield();
        }
        // The kind goes first because Command reads just the first word of the reply as the echo;
        // the access level follows it and is not read there.
        message.OutStream().WriteU32(message.GetKind());
        message.OutStream().WriteU32(accessLevel);
        ++served;
    }

    // Atomic because a test clears it while the handler is spinning on it. It has to be set before
    // the command is sent, or the handler may run through without stopping.
    std::atomic<bool> hold{false};
    std::atomic<bool> started{false};
    std::atomic<int> served{0};
    std::string peer;
};

// Looks at the condition about every millisecond until it holds or the bound has passed. The
// condition is tested before the clock, so one that already holds succeeds whatever the bound. The
// steady clock keeps the bound independent of changes to the system time. A short bound also
// serves for the opposite check, that something does not happen for that long.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds bound = std::chrono::milliseconds(30000)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Adds to the agent fixture the two steps these tests share: a client with an open session, and
// one object command sent to a reference with its outcome as comparable fields. Command blocks
// until its exchange ends, so a test that expects a command to be held back sends it from another
// thread.
class CommandRouting : public AgentServer {
  protected:
    // Sends object command `kind` about `reference`; the status and the echoed kind.
    ErrorFields Command(AgentTestClient& client, const std::string& reference,
                        std::uint32_t kind = 300, std::uint32_t* echoed = nullptr) {
        CMOMessage request(client.AgentReference(), CMOObjectReference(reference), kind);
        CMOStatus status;
        std::unique_ptr<CMOMessage> reply = client.Exchange(request, status);
        // A missing reply gets a text of its own, so that it equals neither kOk nor kNotFound and
        // a lost connection is not taken for a refusal.
        if (reply == nullptr) {
            return {0, 0, "no reply"};
        }
        // The body is read only after success, since a refusal has no echoed kind; the caller's
        // variable then keeps the value it had.
        if (status.IsOk() && echoed != nullptr) {
            *echoed = reply->InStream().ReadU32();
        }
        return FieldsOf(status);
    }

    // EXPECT is used since a gtest ASSERT returns without a value and so cannot stand in a
    // function that returns one. A failed session is therefore reported, but the client is still
    // handed back.
    std::unique_ptr<AgentTestClient> Client() {
        auto client = std::make_unique<AgentTestClient>(port_);
        EXPECT_EQ(client->OpenSession(21, 12), kOk);
        return client;
    }
};

// Kind 301 differs from the default 300 of Command, so the echo proves that the kind sent is the
// one that reached the handler.
TEST_F(CommandRouting, CommandReachesTheServerObjectOfItsReference) {
    auto* device = new EchoServer;
    const std::string reference =
        Register(device, MOClassName::kPhyDeviceServer, "\\\\.\\scsi0:\\chn0tgt1lun0");
    auto client = Client();
    std::uint32_t echoed = 0;
    EXPECT_EQ(Command(*client, reference, 301, &echoed), kOk);
    EXPECT_EQ(echoed, 301u);
    EXPECT_EQ(device->served.load(), 1);
}

TEST_F(CommandRouting, OnlyARegisteredServerOfACommandClassIsATarget) {
    struct Case {
        const char* className;
        bool commandServer;
    };
    const Case cases[] = {
        {MOClassName::kDriveGroupServer, true},       // groups take no commands
        {MOClassName::kControllerBoardServer, true},  // nor do boards
        {"CMOSocketUnheardOfServer", true},           // a class without a handler
        {MOClassName::kLogDriveServer, false},        // the right class, but no server behind it
    };
    std::vector<std::string> references;
    int i = 0;
    for (const Case& c : cases) {
        // Both arms are cast to CMOObject because the conditional operator needs one common type.
        // The index is read here and raised only in the Register call below: the last case makes a
        // controller named x3 and registers it under \\.\scsi0:\3.
        CMOObject* object = c.commandServer ? static_cast<CMOObject*>(new EchoServer)
                                            : static_cast<CMOObject*>(new HookedController(
                                                  agent_.get(), "x" + std::to_string(i)));
        references.push_back(
            Register(object, c.className, "\\\\.\\scsi0:\\" + std::to_string(i++)));
    }
    // Put together by hand, as no object is registered under it: class name, manager name and
    // instance, parted by backslashes. The three backslashes in a row are the separator and the
    // two that begin the instance \\.\scsi9:\x.
    references.push_back(std::string(MOClassName::kPhyDeviceServer) + "\\" + manager_.GetName() +
                         "\\\\\\.\\scsi9:\\x");
    // One client sends all five commands, so each refusal must leave the session fit for the next
    // request.
    auto client = Client();
    for (const std::string& reference : references) {
        EXPECT_EQ(Command(*client, reference), kNotFound) << reference;
        // The session gave the connection a key: the refusal carries the next one.
        EXPECT_NE(client->LastStatusKey(), 0u) << reference;
    }
    // The connection goes on.
    std::uint32_t level = 0;
    EXPECT_EQ(client->GetAccessLevel(level), kOk);
    // A refused command must give back its place in the count of active requests, just as a served
    // one does.
    EXPECT_EQ(server_->GetActiveRequests(), 0u);
}

TEST_F(CommandRouting, DeviceCommandWaitsWhileItsControllerIsBusyForAControllerList) {
    auto* busyDevice = new EchoServer;
    auto* otherDevice = new EchoServer;
    const std::string busy =
        Register(busyDevice, MOClassName::kPhyDeviceServer, "\\\\.\\scsi1:\\chn0tgt1lun0");
    // "\\.\scsi1:" is a prefix of "\\.\scsi10:" as a text, but not its controller.
    const std::string other =
        Register(otherDevice, MOClassName::kPhyDeviceServer, "\\\\.\\scsi10:\\chn0tgt1lun0");
    // Two connections are needed: the first is blocked in its exchange while the second shows that
    // other work goes on.
    auto first = Client();
    auto second = Client();

    // What a controller-list request does while the controller's lock is taken.
    server_->MarkControllerBusy("\\\\.\\scsi1:", true);
    // The async policy forces a thread at once. With the default policy the command could be put
    // off until get() is called, and the wait for an active request below would run out.
    std::future<ErrorFields> waiting =
        std::async(std::launch::async, [&] { return Command(*first, busy); });
    // The count reaching 1 shows that the agent has taken in the first command. Without this wait
    // the second command could be served before the first had even arrived, and the test would
    // show nothing about waiting.
    ASSERT_TRUE(WaitFor([&] { return server_->GetActiveRequests() == 1; }));
    EXPECT_EQ(Command(*second, other), kOk) << "another controller's device is not held up";
    // Here false is the wanted result: the handler was not entered within 200 ms. The look comes
    // after the other device's command has been answered, so the agent has been serving commands
    // in the meantime.
    EXPECT_FALSE(WaitFor([&] { return busyDevice->started.load(); }, 200ms))
        << "served while its controller is busy";
    // The list request wrote the controller.
    server_->MarkControllerBusy("\\\\.\\scsi1:", false);
    // Clearing the mark is all that lets the waiting command go on; it is then served once,
    // without being sent again.
    EXPECT_EQ(waiting.get(), kOk);
    EXPECT_EQ(busyDevice->served.load(), 1);
}

// Unlike the busy mark above, which holds back one controller's devices, a command inside its
// handler holds back commands for other controllers too.
TEST_F(CommandRouting, CommandsRunOneAtATimeAcrossControllers) {
    auto* slow = new EchoServer;
    auto* quick = new EchoServer;
    const std::string a = Register(slow, MOClassName::kControllerServer, "\\\\.\\scsi0:");
    const std::string b = Register(quick, MOClassName::kControllerServer, "\\\\.\\scsi1:");
    auto first = Client();
    auto second = Client();
    // Set before the command is sent, so that the handler is sure to stop inside and keep its
    // turn.
    slow->hold = true;
    std::future<ErrorFields> held =
        std::async(std::launch::async, [&] { return Command(*first, a); });
    // The first command must be in its handler before the second is sent; otherwise the second
    // could get the turn and finish.
    ASSERT_TRUE(WaitFor([&] { return slow->started.load(); }));
    std::future<ErrorFields> queued =
        std::async(std::launch::async, [&] { return Command(*second, b); });
    // The time-out says that the second client has no reply yet, and the started flag that its
    // handler has not been entered, so the command waits ahead of the handler and not within it.
    EXPECT_EQ(queued.wait_for(50ms), std::future_status::timeout);
    EXPECT_FALSE(quick->started.load());
    // Once the first handler returns, the queued command gets its turn, so both replies arrive.
    slow->hold = false;
    EXPECT_EQ(held.get(), kOk);
    EXPECT_EQ(queued.get(), kOk);
}

// A family of server objects as the agent controller makes them: registered by their
// constructor, kept registered and marked invalid when a refresh finds their object gone.
class FamilyServer : public CMOObject {
  public:
    // Registers the object under its own instance name. A null reference means the registration
    // failed: the status gets the error and the object is left without a reference, which tells
    // the destructor that there is nothing to unregister.
    FamilyServer(CMOObjectHost& agent, const std::string& managerName, const std::string& instance,
                 int value, CMOStatus& status)
        : agent_(agent), value(value) {
        CMOObjectReference* reference =
            agent.RegisterObject(MOClassName::kPhyDeviceServer, managerName, instance, this);
        if (reference == nullptr) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kRegistration, 0));
            return;
        }
        SetReference(reference);
    }
    // Ends the registration only if the constructor got one, so a second object refused for a
    // taken name does not remove the first one's entry.
    ~FamilyServer() override {
        if (GetReference() != nullptr) {
            agent_.UnregisterObject(*GetReference());
        }
    }

    // Held by reference and used in the destructor, so the agent has to outlive the object.
    CMOObjectHost& agent_;
    int value;
};

TEST_F(CommandRouting, ServerObjectsAreMadeOrRevived) {
    const std::string manager = manager_.GetName();
    const std::string instance = PhyDeviceInstanceName("\\\\.\\scsi0:", 0, 1, 0);
    EXPECT_EQ(instance, "\\\\.\\scsi0:\\chn0tgt1lun0");
    // Gives a factory that carries its own copies of the names and a number. The numbers 1 to 4
    // tell the calls apart, so the value found in an object shows which factory or revival last
    // set it.
    auto make = [&](int value) {
        return [this, manager, instance, value](CMOStatus& status) -> CMOObject* {
            return new FamilyServer(*agent_, manager, instance, value, status);
        };
    };
    // The cast holds because this test registers nothing but FamilyServer objects in the family.
    auto revive = [](int value) {
        return [value](CMOObject& object, CMOStatus&) {
            static_cast<FamilyServer&>(object).value = value;
        };
    };

    CMOStatus status;
    // Nothing has the name yet, so the object comes from make(1), and revive(1) is not needed to
    // give it its value.
    CMORef<CMOObject> made = CreateOrReviveServer(*agent_, MOClassName::kPhyDeviceServer, manager,
                                                  instance, make(1), revive(1), status);
    ASSERT_TRUE(made) << FieldsOf(status);
    const std::string reference = made->GetReferenceString();

    // Registered and valid: the existing object stays registered and found.
    CMORef<CMOObject> again = CreateOrReviveServer(*agent_, MOClassName::kPhyDeviceServer, manager,
                                                   instance, make(2), revive(2), status);
    // A live object under the same name is a refusal, not a revival: no reference comes back and
    // the status tells why.
    EXPECT_FALSE(again);
    EXPECT_EQ(FieldsOf(status), (ErrorFields{MOCategory::kRegistration, 0,
                                             "Object to be created is registered and STILL "
                                             "VALID????"}));
    CMORef<CMOObject> found =
        CMORef<CMOObject>::Adopt(agent_->FindObject(CMOObjectReference(reference)));
    EXPECT_EQ(found.Get(), made.Get());
    // Let go now, since a count still held here would keep the object alive past the two resets
    // that end the test.
    found.Reset();

    // Registered and invalid: that same object, valid again and refreshed.
    made->SetValid(false);
    // The refusal above is still in the status; the next call has to begin without an error.
    status.Clear();
    CMORef<CMOObject> revived = CreateOrReviveServer(*agent_, MOClassName::kPhyDeviceServer,
                                                     manager, instance, make(3), revive(3), status);
    ASSERT_TRUE(revived) << FieldsOf(status);
    // The same address shows that no new object took the place of the old one. It was built with
    // the value 1, so the 3 read below can only have come from revive(3).
    EXPECT_EQ(revived.Get(), made.Get());
    EXPECT_TRUE(revived->IsValid());
    EXPECT_EQ(static_cast<FamilyServer&>(*revived).value, 3);
    EXPECT_EQ(revived->GetReferenceString(), reference);

    // Taken, but by nothing the agent finds under the family's reference.
    CMORef<CMOObject> stray = CreateOrReviveServer(
        *agent_, MOClassName::kPhyDeviceServer, manager, "elsewhere",
        [](CMOStatus& s) -> CMOObject* {
            // Reports a taken name although nothing is registered as "elsewhere". The search for
            // the object to revive then finds nothing, so revive(4) has nothing to work on and the
            // call ends in its own error.
            s.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kRegistration, 0));
            return nullptr;
        },
        revive(4), status);
    EXPECT_FALSE(stray);
    EXPECT_EQ(FieldsOf(status),
              (ErrorFields{MOCategory::kRegistration, 0, "Object registered, but doesn't exist"}));

    // The owner's end: the revival's count, then the registration's, which ends the object.
    revived.Reset();
    made.Reset();
    // With the last count gone the destructor has run and unregistered the name, so the search
    // comes back empty.
    EXPECT_EQ(agent_->FindObject(CMOObjectReference(reference)), nullptr);
}

// A controller whose configuration lock a client holds.
class LockedController : public HookedController {
  public:
    using HookedController::HookedController;
    // An empty system name stands for no lock: the result is then 0, and 1 otherwise. Both names
    // are written in either case.
    uint32_t GetLockOwner(std::string& system, std::string& user, CMOStatus&) override {
        system = lockSystem;
        user = lockUser;
        return lockSystem.empty() ? 0 : 1;
    }
    // Notes each call without comparing the names with the holder's, so a callback that released
    // for the wrong client would show up in the list. It clears the holder, as a real release
    // would.
    void ReleaseConfigLock(const std::string& system, const std::string& user,
                           CMOStatus&) override {
        released.emplace_back(system, user);
        lockSystem.clear();
        lockUser.clear();
    }
    std::string lockSystem;
    std::string lockUser;
    std::vector<std::pair<std::string, std::string>> released;
};

TEST_F(CommandRouting, ReleaseLockCallbackReleasesOnlyTheHoldersLock) {
    CMOSocketObjectManager& manager = manager_;
    auto* controller = new LockedController(agent_.get(), "\\\\.\\scsi0:");
    Register(controller, MOClassName::kControllerServer, "\\\\.\\scsi0:");
    controller->lockSystem = "host-a";
    controller->lockUser = "alice";
    // The address and client name say whose callbacks run; the system and user after them are what
    // is compared with the lock's holder.
    ASSERT_TRUE(AddReleaseLockCallback(manager, *controller, "127.0.0.1", "alice@host-a", "host-a",
                                       "alice"));
    // Registrations for clients that do not hold the lock, one of them on the holder's system.
    ASSERT_TRUE(
        AddReleaseLockCallback(manager, *controller, "127.0.0.1", "bob@host-b", "host-b", "bob"));
    ASSERT_TRUE(AddReleaseLockCallback(manager, *controller, "127.0.0.1", "carol@host-a", "host-a",
                                       "carol"));
    // Bob differs from the holder in both names, Carol only in the user. Her case shows that an
    // equal system alone does not release the lock.
    manager.RunClientCallbacks("127.0.0.1", "bob@host-b");
    manager.RunClientCallbacks("127.0.0.1", "carol@host-a");
    EXPECT_TRUE(controller->released.empty()) << "another client holds the lock";
    manager.RunClientCallbacks("127.0.0.1", "alice@host-a");
    EXPECT_EQ(controller->released,
              (std::vector<std::pair<std::string, std::string>>{{"host-a", "alice"}}));

    // Withdrawn before the controller goes: nothing runs later, and the counts are given back.
    const std::uint32_t counts = controller->GetRefCount();
    ASSERT_TRUE(AddReleaseLockCallback(manager, *controller, "127.0.0.1", "carol@host-c", "host-c",
                                       "carol"));
    EXPECT_EQ(controller->GetRefCount(), counts + 1);
    WithdrawReleaseLockCallbacks(manager, *controller);
    EXPECT_EQ(controller->GetRefCount(), counts);
    std::uintptr_t words[5];
    std::size_t count = 0;
    EXPECT_FALSE(manager.FindClientCallback(ReleaseLockCallbackName(*controller), words, count));

    // Any other count of words does nothing.
    ReleaseLockCallback(words, 2);
}

TEST_F(CommandRouting, WatchdogRunsTheControllerUpdateOfItsEntry) {
    auto* controller = new HookedController(agent_.get(), "\\\\.\\scsi0:");
    Register(controller, MOClassName::kControllerServer, "\\\\.\\scsi0:");
    // Cast to the base class before it becomes a number: the number keeps no type, and a base part
    // may lie at another address than the whole object.
    const std::uintptr_t words[1] = {
        reinterpret_cast<std::uintptr_t>(static_cast<CMOController*>(controller))};
    // The array has one word, so a count of 2 does not fit the entry and the callback must leave
    // the controller alone. With a count of 1 it clears the entry and runs the update, once each.
    ControllerUpdateCallback(words, 2);
    EXPECT_EQ(controller->updates.load(), 0);
    ControllerUpdateCallback(words, 1);
    EXPECT_EQ(controller->entriesCleared.load(), 1);
    EXPECT_EQ(controller->updates.load(), 1);
}

}  // namespace
