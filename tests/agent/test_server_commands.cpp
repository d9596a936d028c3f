// The object commands of the controller, physical device and virtual disk servers, run on a
// controller of the test's own: privileges, fields, references, the command frame and results.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/ChildCommands.h"
#include "agent/ConfigurationLock.h"
#include "agent/ControllerCallbacks.h"
#include "agent/ControllerCommands.h"
#include "agent/ServedController.h"
#include "agent/ServerCommand.h"
#include "framework/MOMessage.h"
#include "framework/MOServerSocket.h"
#include "framework/MOSocketObjectManager.h"
#include "model/MOAgent.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/agent/FakeAgentController.h"

namespace {

// The client in these tests. kPeer goes into each ServerCommand as the system, and kUser is the
// connection's client id. A requester is kept as the two joined with a slash.
constexpr char kPeer[] = "pc1.example";
constexpr char kUser[] = "alice@pc1";

const ErrorFields kOk{};
// Authorization errors are told apart by their number: 9 for a level that is too low, 10 when
// configuration changes are disabled, and 11 for a command that cannot be executed.
const ErrorFields kAccessTooLow{MOCategory::kAuthorization, 9, kAccessLevelText};
const ErrorFields kUnsupported{MOCategory::kManagedObject, 0, "Unsupported command specified"};

ErrorFields ObjectError(const std::string& text) {
    return {MOCategory::kManagedObject, 0, text};
}

// A controller that serves commands: it keeps what each operation was asked and when.
class ServedFake : public HookedController, public CServedController {
  public:
    ServedFake(CMOAgent* agent, const std::string& name, CMOSocketObjectManager& manager)
        : HookedController(agent, name), manager_(manager) {
        // AddChild puts this name in front of each child's instance name, so equal instance names
        // on two controllers still give different references.
        fields_.name = name;
        // Off by default, so that the token of zeros sent by Run is enough. The tests about tokens
        // switch it on.
        passwordEnabled = false;
        fields_.configurationChangesAllowed = 1;
        // These ids are listed with the configuration privilege and a password flag of 1. Left out
        // are 216, 217, 219 and 226, which the tests therefore run at level 1 or without meeting a
        // privilege check. 222 is listed although it has no operation, to show which refusal comes
        // first.
        for (std::uint32_t id : {205, 206, 212, 213, 214, 215, 222, 223, 224, 225}) {
            fields_.privileges.push_back({id, kPrivilegeConfiguration, 1});
        }
    }

    CMOController& GetServedController() override { return *this; }
    CAgentControllerHooks& GetControllerHooks() override { return *this; }
    CMOSocketObjectManager& GetObjectManager() override { return manager_; }
    // The handler sets the requester before an operation and clears it after, so the operation has
    // to copy it if a test is to see it.
    void SetRequester(const std::string& system, const std::string& user) override {
        requester = system + "/" + user;
    }
    void ClearRequester() override { requester.clear(); }
    // The lock calls go to a real CConfigurationLock, so the lock tests exercise its rules on who
    // holds and who may take it.
    std::uint32_t AcquireConfigLock(const std::string& system, const std::string& user,
                                    CMOStatus& status) override {
        return lock.Acquire(system, user, status);
    }
    void ReleaseConfigLock(const std::string& system, const std::string& user,
                           CMOStatus& status) override {
        lock.Release(system, user, status);
    }
    std::uint32_t GetLockOwner(std::string& system, std::string& user, CMOStatus& status) override {
        return lock.GetLockOwner(system, user, status);
    }
    std::uint32_t SetAlarmEnabledResult(std::uint32_t enable, CMOStatus&) override {
        alarm = enable;
        return 1;
    }
    std::uint32_t ArmCommandTimer(std::uint32_t seconds, const std::string& text,
                                  std::uint32_t* id) override {
        // Only calls with a time are recorded. A call with zero seconds answers 0, and 0 through
        // id, without an entry, so armed lists the timers started and not those stopped.
        if (seconds != 0) {
            armed.push_back(text);
        }
        if (id != nullptr) {
            *id = seconds != 0 ? 1 : 0;
        }
        return seconds != 0 ? 1 : 0;
    }
    ResultPairList CreateConfiguration(const std::vector<VirtualDiskRequest>& requests,
                                       CMOStatus&) override {
        created = requests;
        // Copied during the call because the requester is empty again by the time the test can
        // look.
        requesterDuringOperation = requester;
        // A single pair, which the create test expects in the reply as the count 1 followed by 7
        // and 2.
        return {{7, 2}};
    }
    void DeleteVirtualDisks(const LogDriveList& disks, CMOStatus&) override { deleted = disks; }
    void Refresh(int mode, CMOStatus&) override { refreshed.push_back(mode); }

    CConfigurationLock lock;
    std::string requester;
    std::string requesterDuringOperation;
    std::vector<std::string> armed;
    std::vector<VirtualDiskRequest> created;
    LogDriveList deleted;
    std::vector<int> refreshed;
    // A value that no test sends, so that switching the alarm off with 0 shows as a change.
    std::uint32_t alarm = 99;

  private:
    CMOSocketObjectManager& manager_;
};

// A device or disk as its server is seen: the server's type id, and operations that report what
// they were asked.
class ServedDevice : public FakeDevice {
  public:
    using FakeDevice::FakeDevice;
    std::uint32_t GetTypeId() const override { return MOTypeId::kSocketPhyDeviceServer; }
    std::uint32_t SetState(std::uint32_t newState, CMOStatus& status) override {
        // Recorded before the failure is decided, so a failed request is in the list too. A test
        // that expects no call has to clear the list first.
        requested.push_back(newState);
        if (failSetState) {
            SetObjectError(status, "State change failed");
        }
        // Returned after a failure as well. The caller can tell failure from the status only, not
        // from this value.
        return newState;
    }
    std::uint32_t Locate(std::uint32_t on, CMOStatus&) override {
        requested.push_back(on);
        return 1;
    }
    std::vector<std::uint32_t> requested;
    bool failSetState = false;
};

class ServedDisk : public FakeDisk {
  public:
    using FakeDisk::FakeDisk;
    std::uint32_t GetTypeId() const override { return MOTypeId::kSocketLogDriveServer; }
    std::uint8_t GetReconstructPercent(CMOStatus&) override { return 42; }
    std::uint32_t SetWriteCachePolicy(std::uint32_t policy, CMOStatus& status) override {
        // Only 1 and 2 are accepted. For 7 the status gets an error while the value is still
        // returned, so an answer with that error shows that the status was heeded.
        if (policy != 1 && policy != 2) {
            SetObjectError(status, "Unsupported write policy specified");
        }
        return policy;
    }
    void SetRebuildRate(std::uint32_t rate, CMOStatus&) override { fields_.rebuildRate = rate; }
};

// The outcome of one command. The read functions take fields off the body one after another, so a
// test must call them in wire order. After a success the first field is the next key, which the
// tests skip with U32.
struct Reply {
    ErrorFields error;
    std::uint32_t statusKey = 0;
    std::unique_ptr<CMOMessage> body;  // reads the reply's fields, after its status record

    std::uint32_t U32() { return body->InStream().ReadU32(); }
    std::int32_t I32() { return body->InStream().ReadI32(); }
    std::string Text() { return body->InStream().ReadString(); }
    bool AtEnd() { return body->BytesToRead() == 0; }
};

using Fields = std::function<void(CMOWireWriter&)>;

// Runs the handlers directly, without a connected client. Each test gets two controllers, so that
// references to the other one's children can be tried on the first.
class ServerCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        CMOStatus status;
        manager_.Initialize(0, status, "127.0.0.1");
        connection_ = std::make_unique<CMOServerSocket>(0, status, "127.0.0.1");
        ASSERT_TRUE(status.IsOk());
        // The client id counts as the user of the command. RunController sets it again on each
        // call.
        connection_->SetClientId(kUser);
        controller_ = Own(new ServedFake(&agent_, "\\\\.\\scsi0:", manager_));
        other_ = Own(new ServedFake(&agent_, "\\\\.\\scsi1:", manager_));
        // The count an agent's controller list holds.
        controller_->AddRef();
        other_->AddRef();
    }
    void TearDown() override {
        // Goes first, because a release callback kept by the manager holds a count on the
        // controller that is about to be deleted. Lock commands in these tests reach only
        // controller_, so other_ has none to withdraw.
        WithdrawReleaseLockCallbacks(manager_, *controller_);
        for (auto& [reference, object] : registered_) {
            agent_.UnregisterObject(CMOObjectReference(reference));
        }
        // Deleted in reverse order of creation, so the devices and disks go before the controllers
        // they were constructed with.
        for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) {
            delete *it;
        }
    }

    template <class T>
    T* Own(T* object) {
        owned_.push_back(object);
        return object;
    }

    // A device or disk server of `controller`, registered with the agent under `instance`.
    template <class T>
    T* AddChild(ServedFake* controller, const char* className, const std::string& instance) {
        T* child = Own(new T(&agent_, controller));
        // Registering yields the full reference, which is then stored in the child. Tests send
        // that text and expect the handler to find this same object by it.
        child->SetReference(agent_.RegisterObject(
            className, manager_.GetName(), controller->fields_.name + "\\" + instance, child));
        registered_.emplace_back(child->GetReferenceString(), child);
        child->AddRef();  // the fixture deletes it, not the registry
        return child;
    }
    ServedDevice* AddDevice(ServedFake* controller, const std::string& instance) {
        return AddChild<ServedDevice>(controller, "CMOSocketPhyDeviceServer", instance);
    }
    ServedDisk* AddDisk(ServedFake* controller, const std::string& instance) {
        return AddChild<ServedDisk>(controller, "CMOSocketLogDriveServer", instance);
    }

    // Runs one command through `handler` as the routing would, from a client at `level`, and
    // reads its reply. The request carries `fields` and, unless `token` is false, a token.
    Reply Run(std::uint32_t kind, const Fields& fields,
              const std::function<void(ServerCommand&)>& handler, std::uint32_t level = 2,
              bool token = true) {
        // The handler gets its object from the caller, so the name in this reference does not have
        // to be registered.
        const CMOObjectReference subject("CMOSocketControllerServer", manager_.GetName(), "x");
        CMOMessage request(subject, subject, kind);
        if (fields) {
            fields(request.OutStream());
        }
        // The token is seven zero words, 28 bytes, and comes after the fields. With token false
        // the loop writes nothing, so a handler that read a token would run off the end of the
        // body.
        for (int i = 0; token && i < 7; ++i) {
            request.OutStream().WriteU32(0);
        }
        EXPECT_TRUE(request.FinishLength());
        // The first four bytes of the buffer are not passed on, as the message is constructed from
        // what follows them. The reply below is cut in the same way.
        CMOMessage received(std::string(request.OutputBuffer() + 4, request.OutputLength() - 4),
                            connection_.get());
        received.MakeReply();
        // The reply starts with a status record, and the handler writes its fields after it. Run
        // takes this record off again before the test reads.
        CMOStatus().WriteTo(received.OutStream());
        CMOStatus status;
        ServerCommand command{received, kPeer, level, *connection_, status};
        handler(command);

        Reply reply;
        // The error and key come from the status object that the handler filled, not from the
        // bytes of the reply.
        reply.error = FieldsOf(status);
        reply.statusKey = status.GetKey();
        reply.body = std::make_unique<CMOMessage>(
            std::string(received.OutputBuffer() + 4, received.OutputLength() - 4));
        CMOStatus written;
        // Read only to move the stream past the status record; the values in it are not used.
        ReadReplyStatus(reply.body->InStream(), written);
        return reply;
    }
    Reply RunController(std::uint32_t kind, const Fields& fields = nullptr, std::uint32_t level = 2,
                        const std::string& user = kUser) {
        // Set on every call, so a call made as another user does not carry over into the next. The
        // system stays kPeer for all of them, which means two users differ here by their client id
        // alone.
        connection_->SetClientId(user);
        return Run(
            kind, fields,
            [this](ServerCommand& command) { HandleControllerCommand(*controller_, command); },
            level);
    }

    // A 205 body: one request over the references given.
    static Fields CreateRequest(const std::vector<std::string>& members) {
        // The list is copied into the function, because the function runs later, inside Run, when
        // the caller's temporary list may be gone.
        return [members](CMOWireWriter& out) {
            out.WriteU32(1);
            // The create test checks four of these after parsing: 5 as the level, 4096 as the size
            // in blocks, 65536 as the stripe size in bytes, and the sixth word, 3, as the devices
            // per stripe. The member count and the references follow.
            for (std::uint32_t value : {5u, 4096u, 65536u, 1u, 4u, 3u, 0u, 0u}) {
                out.WriteU32(value);
            }
            out.WriteU32(static_cast<std::uint32_t>(members.size()));
            for (const std::string& member : members) {
                out.WriteString(member);
            }
        };
    }

    CMOSocketObjectManager manager_;
    std::unique_ptr<CMOServerSocket> connection_;
    CMOAgent agent_;
    ServedFake* controller_ = nullptr;
    ServedFake* other_ = nullptr;
    std::vector<CMOObject*> owned_;
    std::vector<std::pair<std::string, CMOObject*>> registered_;
};

TEST_F(ServerCommands, PrivilegesRefuseBeforeAnyFieldIsRead) {
    struct Case {
        std::uint32_t id;
        std::uint32_t level;
        bool changesAllowed;
        ErrorFields expected;
    };
    // The rows fix the order of the checks. 222 passes at level 2 and is then unsupported, but at
    // level 1 the level is refused first. 207 is not listed, so even level 1 gets as far as the
    // unsupported answer.
    const Case cases[] = {
        {206, 1, true, kAccessTooLow},
        {215, 2, false, {MOCategory::kAuthorization, 10, kChangesDisabledText}},
        {222, 2, true, kUnsupported},
        {222, 1, true, kAccessTooLow},
        {207, 1, true, kUnsupported},
        {230, 2, true, kUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        controller_->fields_.configurationChangesAllowed = c.changesAllowed ? 1 : 0;
        // No fields and no token: a refusal must not read the body.
        connection_->SetClientId(kUser);
        // Calls Run directly, since RunController always sends a token.
        Reply reply = Run(
            c.id, nullptr,
            [this](ServerCommand& command) { HandleControllerCommand(*controller_, command); },
            c.level, false);
        EXPECT_EQ(reply.error, c.expected);
        if (c.expected.category == MOCategory::kAuthorization) {
            EXPECT_NE(reply.statusKey, 0u) << "the next key travels in the status";
        }
    }
    // The last row left configuration changes allowed, so the refusal below comes from the
    // privilege. 219 was not listed until now; with privilege 3 it is refused even at level 2.
    controller_->fields_.privileges.push_back({219, 3, 0});
    EXPECT_EQ(RunController(219, [](CMOWireWriter& out) { out.WriteI32(1); }).error,
              (ErrorFields{MOCategory::kAuthorization, 11, kCannotExecuteText}));
}

TEST_F(ServerCommands, UnlistedCommandsRunAtAnyLevel) {
    Reply alarm = RunController(
        219, [](CMOWireWriter& out) { out.WriteI32(0); }, 1);
    ASSERT_EQ(alarm.error, kOk);
    alarm.U32();  // the next key
    EXPECT_EQ(alarm.I32(), 1);
    EXPECT_EQ(controller_->alarm, 0u);

    // The field sent, 1, must arrive as the refresh mode.
    Reply refresh = RunController(
        216, [](CMOWireWriter& out) { out.WriteI32(1); }, 1);
    EXPECT_EQ(refresh.error, kOk);
    EXPECT_EQ(controller_->refreshed, std::vector<int>{1});

    Reply warnings = RunController(226);
    ASSERT_EQ(warnings.error, kOk);
    // Skips the next key. What remains is a count of 0 and nothing after it.
    warnings.U32();
    EXPECT_EQ(warnings.U32(), 0u);
    EXPECT_TRUE(warnings.AtEnd());
}

TEST_F(ServerCommands, CreateRunsInItsFrameOverTheDevicesNamed) {
    ServedDevice* first = AddDevice(controller_, "chn0tgt1lun0");
    ServedDevice* second = AddDevice(controller_, "chn0tgt2lun0");
    // Taken before the command, so that the test checks for exactly one more update, whatever the
    // count was.
    const int updatesBefore = controller_->updates;

    Reply reply = RunController(
        205, CreateRequest({first->GetReferenceString(), second->GetReferenceString()}));
    ASSERT_EQ(reply.error, kOk);
    reply.U32();
    EXPECT_EQ(reply.U32(), 1u);
    EXPECT_EQ(reply.U32(), 7u);
    EXPECT_EQ(reply.U32(), 2u);
    EXPECT_TRUE(reply.AtEnd());

    ASSERT_EQ(controller_->created.size(), 1u);
    const VirtualDiskRequest& request = controller_->created[0];
    EXPECT_EQ(request.level, 5u);
    EXPECT_EQ(request.sizeBlocks, 4096u);
    EXPECT_EQ(request.stripeSizeBytes, 65536u);
    EXPECT_EQ(request.devicesPerStripe, 3u);
    // Compares pointers, so the references must lead to these very objects and keep the order in
    // which they were sent.
    EXPECT_EQ(request.devices, (PhyDeviceList{first, second}));
    EXPECT_EQ(controller_->requesterDuringOperation, std::string(kPeer) + "/" + kUser);
    EXPECT_EQ(controller_->requester, "");
    EXPECT_EQ(controller_->updates, updatesBefore + 1);
    // One entry: the timer was started once, and stopping it leaves no trace in this list.
    EXPECT_EQ(controller_->armed,
              std::vector<std::string>{"Attempt to create specified virtual disk(s) timed out "
                                       "and therefore the controller was reset"});
}

TEST_F(ServerCommands, CreateRefusesEveryReferenceThatIsNotADeviceOfThisController) {
    ServedDevice* good = AddDevice(controller_, "chn0tgt1lun0");
    ServedDisk* disk = AddDisk(controller_, "3");
    // Has the same instance name as the good device but belongs to the other controller. It gets
    // the same answer as a reference that was never registered.
    ServedDevice* foreign = AddDevice(other_, "chn0tgt1lun0");
    ServedDevice* gone = AddDevice(controller_, "chn0tgt4lun0");
    gone->SetValid(false);
    struct Case {
        std::string reference;
        ErrorFields expected;
    };
    const Case cases[] = {
        {disk->GetReferenceString(), ObjectError("Non Physical device object specified")},
        {foreign->GetReferenceString(), ObjectError("Physical device server object not found")},
        {gone->GetReferenceString(), ObjectError("Physical device server object not valid")},
        {"CMOSocketPhyDeviceServer\\h:1.2.3.4:5\\nothing",
         ObjectError("Physical device server object not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        // The good reference comes first, so a request is refused as a whole even when part of it
        // could be served.
        EXPECT_EQ(
            RunController(205, CreateRequest({good->GetReferenceString(), c.reference})).error,
            c.expected);
    }
    EXPECT_TRUE(controller_->created.empty());
    // With the requests refused while their references are checked, no timer may have been started
    // and no update run.
    EXPECT_TRUE(controller_->armed.empty());
    EXPECT_EQ(controller_->updates, 0);
}

TEST_F(ServerCommands, ABadReferenceIsAnsweredOnlyOnceTheTokenPassed) {
    ServedDevice* good = AddDevice(controller_, "chn0tgt1lun0");
    const std::string nothing = "CMOSocketPhyDeviceServer\\h:1.2.3.4:5\\nothing";
    // Two unusable references of different kinds: an unknown disk, then a device. The expected
    // text is that of the unknown disk, so the first one in the list decides the answer.
    auto deleteRequest = [&](CMOWireWriter& out) {
        out.WriteU32(2);
        out.WriteString("CMOSocketLogDriveServer\\h:1.2.3.4:5\\nothing");
        out.WriteString(good->GetReferenceString());
    };
    // Without a password the reference error is the answer, whatever follows the bad one.
    EXPECT_EQ(RunController(205, CreateRequest({nothing, good->GetReferenceString()})).error,
              ObjectError("Physical device server object not found"));
    EXPECT_EQ(RunController(206, deleteRequest).error,
              ObjectError("Virtual disk server object not found"));

    // With one, a client whose token fails learns nothing of which references exist.
    controller_->passwordEnabled = true;
    connection_->GetServerPassword().Set("Secret12");
    const ErrorFields notAToken{MOCategory::kAuthorization, 1,
                                "Token other than that for a password was received"};
    EXPECT_EQ(RunController(205, CreateRequest({nothing, good->GetReferenceString()})).error,
              notAToken);
    EXPECT_EQ(RunController(206, deleteRequest).error, notAToken);
    EXPECT_TRUE(controller_->created.empty());
    EXPECT_TRUE(controller_->deleted.empty());
}

TEST_F(ServerCommands, TheTokenIsComparedOnlyWhenTheAgentHasAPassword) {
    // The connection holds a password, but the agent has none: a listed command runs on any
    // token; with the agent's password the same token is refused.
    connection_->GetServerPassword().Set("Secret12");
    controller_->passwordEnabled = false;
    EXPECT_EQ(RunController(212).error, kOk);
    controller_->passwordEnabled = true;
    // The same zero token that let 212 run is now refused; only the agent's setting changed in
    // between.
    EXPECT_EQ(RunController(213).error.category, MOCategory::kAuthorization);
}

TEST_F(ServerCommands, CountsBeyondTheBodyAreMalformedAndRunNothing) {
    for (std::uint32_t id : {205u, 206u}) {
        SCOPED_TRACE(id);
        // The count claims four billion entries, while only the 28 bytes of the token follow. For
        // 205 it is the number of requests and for 206 the number of references.
        Reply reply = RunController(id, [](CMOWireWriter& out) { out.WriteU32(4000000000u); });
        EXPECT_EQ(reply.error.category, MOCategory::kCommunication);
    }
    EXPECT_TRUE(controller_->created.empty());
    EXPECT_TRUE(controller_->deleted.empty());
}

TEST_F(ServerCommands, DeleteActsOnlyOnThisControllersDisks) {
    ServedDisk* own = AddDisk(controller_, "3");
    // Same instance name as the first controller's disk, so only the controller's part of the
    // reference tells them apart.
    ServedDisk* foreign = AddDisk(other_, "3");
    auto deleteRequest = [](const std::string& reference) {
        // Copies the text, because this inner function is called after the outer one has returned.
        return [reference](CMOWireWriter& out) {
            out.WriteU32(1);
            out.WriteString(reference);
        };
    };
    ServedDevice* device = AddDevice(controller_, "chn0tgt1lun0");
    struct Case {
        std::string reference;
        ErrorFields expected;
    };
    const Case cases[] = {
        {foreign->GetReferenceString(), ObjectError("Virtual disk server object not found")},
        {device->GetReferenceString(),
         ObjectError("Object specified is not a virtual disk object")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(RunController(206, deleteRequest(c.reference)).error, c.expected);
    }
    EXPECT_TRUE(controller_->deleted.empty());

    // Sent after the refusals, so it also shows that they left the controller able to carry out a
    // correct request.
    Reply reply = RunController(206, deleteRequest(own->GetReferenceString()));
    ASSERT_EQ(reply.error, kOk);
    reply.U32();
    EXPECT_TRUE(reply.AtEnd());
    // Exactly the one disk, compared by pointer. Run after both refusals, this also shows that
    // neither of them added a disk.
    EXPECT_EQ(controller_->deleted, LogDriveList{own});
}

TEST_F(ServerCommands, TheLockFollowsItsHolderAndIsReleasedWhenTheHolderGoes) {
    // Taken twice by one client: both answer 1, and one release callback is kept.
    for (int i = 0; i < 2; ++i) {
        Reply reply = RunController(212);
        ASSERT_EQ(reply.error, kOk);
        reply.U32();
        EXPECT_EQ(reply.I32(), 1);
    }
    // Each callback holds a count on the controller, beside the fixture's.
    EXPECT_EQ(controller_->GetRefCount(), 2u);

    // Sent from the same system as the holder, so the differing user alone is enough to be
    // refused.
    Reply refused = RunController(212, nullptr, 2, "bob@pc2");
    EXPECT_EQ(refused.error.category, MOCategory::kManagedObject);
    EXPECT_NE(refused.error.text.find("already locked by"), std::string::npos);

    // Asking for the owner is not listed, so it works at level 1 and for a client that does not
    // hold the lock.
    Reply owner = RunController(217, nullptr, 1, "bob@pc2");
    ASSERT_EQ(owner.error, kOk);
    owner.U32();
    EXPECT_EQ(owner.I32(), 1);
    EXPECT_EQ(owner.Text(), kPeer);
    EXPECT_EQ(owner.Text(), kUser);

    // The holder's last connection ends: its lock goes with it.
    manager_.RunClientCallbacks(kPeer, kUser);
    // Running the callback also gives back its count, which leaves the fixture's own.
    EXPECT_EQ(controller_->GetRefCount(), 1u);
    std::string system;
    std::string user;
    CMOStatus status;
    EXPECT_EQ(controller_->lock.GetLockOwner(system, user, status), 0u);

    // Given back by 213, the callback goes too; 213 succeeds whoever sends it.
    ASSERT_EQ(RunController(212).error, kOk);
    // The other client gets a success too, but the count is checked only after the holder's own
    // 213 has run.
    EXPECT_EQ(RunController(213, nullptr, 2, "bob@pc2").error, kOk);
    EXPECT_EQ(RunController(213).error, kOk);
    EXPECT_EQ(controller_->GetRefCount(), 1u);
}

TEST_F(ServerCommands, ALockCallbackDoesNotReleaseAnotherClientsLock) {
    ASSERT_EQ(RunController(212).error, kOk);
    // The holder gives it back, another client takes it, and then the first client goes.
    std::uintptr_t word = 0;
    std::size_t count = 0;
    CMOStatus status;
    // Released on the lock itself and not by command 213, so the first client's callback stays
    // registered. That is the case the test needs: a callback that outlives the lock it was made
    // for.
    controller_->lock.Release(kPeer, kUser, status);
    controller_->lock.Acquire("pc2.example", "bob@pc2", status);
    manager_.RunClientCallbacks(kPeer, kUser);
    std::string system;
    std::string user;
    // 1 means that somebody holds the lock, and the user below shows it is still the second
    // client.
    EXPECT_EQ(controller_->lock.GetLockOwner(system, user, status), 1u);
    EXPECT_EQ(user, "bob@pc2");
    // The callback found nothing of its own to release, yet it must be gone after it ran.
    EXPECT_FALSE(manager_.FindClientCallback(ReleaseLockCallbackName(*controller_), &word, count));
}

// --- Devices and virtual disks --------------------------------------------------------------

TEST_F(ServerCommands, DeviceCommandsFollowTheirPrivilegesAndTable) {
    ServedDevice* device = AddDevice(controller_, "chn0tgt1lun0");
    // 303 is left out on purpose, so that the locate command below runs at level 1 while 301 is
    // refused there.
    device->fields_.privileges = {{300, 2, 1}, {301, 2, 1}, {302, 2, 1}};
    auto run = [&](std::uint32_t id, const Fields& fields, std::uint32_t level, bool token = true) {
        return Run(
            id, fields, [&](ServerCommand& command) { HandlePhyDeviceCommand(*device, command); },
            level, token);
    };
    auto state = [](CMOWireWriter& out) { out.WriteU32(5); };

    EXPECT_EQ(run(301, state, 1).error, kAccessTooLow);

    Reply locate = run(
        303, [](CMOWireWriter& out) { out.WriteI32(1); }, 1);
    ASSERT_EQ(locate.error, kOk);
    locate.U32();
    EXPECT_EQ(locate.I32(), 1);

    // Sent without fields or a token, so the unknown id must be recognised before the body is
    // read. The text is not the one the controller's commands give.
    EXPECT_EQ(run(304, nullptr, 2, false).error,
              ObjectError("Unknown operation for physical device specified"));

    // A failing operation still updates the controller; the reply is the status alone.
    device->failSetState = true;
    // Noted after the failure is switched on, so the difference of 1 belongs to the failing
    // command alone.
    const int updatesBefore = controller_->updates;
    EXPECT_EQ(run(301, state, 2).error, ObjectError("State change failed"));
    EXPECT_EQ(controller_->updates, updatesBefore + 1);

    // A device a refresh found gone is not acted on.
    device->SetValid(false);
    // Holds the values of the earlier locate and state commands, which would otherwise hide
    // whether the next one reached the device.
    device->requested.clear();
    EXPECT_EQ(run(301, state, 2).error, ObjectError(std::string(kObjectGoneText)));
    EXPECT_TRUE(device->requested.empty());
}

TEST_F(ServerCommands, DiskCommandsAnswerAsTheirTableSays) {
    ServedDisk* disk = AddDisk(controller_, "3");
    auto run = [&](std::uint32_t id, const Fields& fields, bool token = true) {
        return Run(
            id, fields, [&](ServerCommand& command) { HandleLogDriveCommand(*disk, command); }, 2,
            token);
    };

    Reply percent = run(400, nullptr);
    ASSERT_EQ(percent.error, kOk);
    percent.U32();
    // The fixed percentage of ServedDisk, sent after the next key.
    EXPECT_EQ(percent.U32(), 42u);
    EXPECT_EQ(controller_->requester, "");
    // Holds only while this is the first command of the test, since the count is compared with 0
    // and not with an earlier value.
    EXPECT_EQ(controller_->updates, 0) << "progress reads run no update";

    Reply policy = run(412, [](CMOWireWriter& out) { out.WriteU32(2); });
    ASSERT_EQ(policy.error, kOk);
    policy.U32();
    EXPECT_EQ(policy.U32(), 2u);
    EXPECT_EQ(run(412, [](CMOWireWriter& out) { out.WriteU32(7); }).error,
              ObjectError("Unsupported write policy specified"));

    Reply rate = run(415, [](CMOWireWriter& out) { out.WriteU32(4); });
    ASSERT_EQ(rate.error, kOk);
    rate.U32();
    EXPECT_TRUE(rate.AtEnd()) << "the next key alone";

    // Without a token the unknown command is still answered as unsupported, whereas 412 below
    // fails as malformed because its policy field is not there.
    EXPECT_EQ(run(403, nullptr, false).error, kUnsupported);
    EXPECT_EQ(run(412, nullptr, false).error.category, MOCategory::kCommunication);
}

}  // namespace
