/*
 * Tests how objects are named, counted and found. A reference text splits into class, manager and
 * instance, and a registry maps a reference to an object: Add takes the first count and hands back
 * the reference the object must be given, Find and ListLive take one more count for each object
 * returned, and the Release that reaches 0 deletes the object, whose destructor removes its entry.
 * TrackedObject raises an outside counter when destroyed, so a test can see the end of an object
 * it may no longer touch. Stack objects get no last Release, which would delete them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/MOHostAddress.h"
#include "framework/MOObject.h"
#include "framework/MOObjectManager.h"
#include "framework/MOObjectReference.h"
#include "framework/MOObjectRegistry.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

namespace {

TEST(ObjectReference, ParsesTheThreeParts) {
    struct Case {
        std::string text, className, managerName, instanceName;
    };
    // Only the first two backslashes split the text. The first row has a third one, and its
    // instance is everything after the second. Parts that are absent or empty come back as empty
    // strings, so a text with no backslash is all class name.
    const Case cases[] = {
        {"CMOSocketPhyDeviceServer\\h:10.0.0.1:4991\\ctl0\\1.2.0", "CMOSocketPhyDeviceServer",
         "h:10.0.0.1:4991", "ctl0\\1.2.0"},
        {"a\\b\\c", "a", "b", "c"},
        {"only", "only", "", ""},
        {"a\\b", "a", "b", ""},
        {"a\\\\c", "a", "", "c"},
        {"\\\\", "", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CMOObjectReference parsed(c.text);
        EXPECT_EQ(c.className, parsed.GetClassName());
        EXPECT_EQ(c.managerName, parsed.GetManagerName());
        EXPECT_EQ(c.instanceName, parsed.GetInstanceName());
        EXPECT_EQ(c.text, parsed.GetFullName());
        // GetFullName keeps the text as it was given, while equality goes by the parts, so both
        // are checked for each row.
        EXPECT_EQ(parsed, CMOObjectReference(c.className, c.managerName, c.instanceName));
    }
}

TEST(ObjectReference, EqualityComparesThePartsOnly) {
    const CMOObjectReference built("CMOSocketAgentServer", "h:10.0.0.1:4991", "agent");
    EXPECT_EQ("CMOSocketAgentServer\\h:10.0.0.1:4991\\agent", built.GetFullName());
    EXPECT_EQ(built, CMOObjectReference(built.GetFullName()));
    // Each of these three differs from the first reference in one part: the instance, the
    // manager's address, then the class.
    EXPECT_FALSE(built == CMOObjectReference("CMOSocketAgentServer", "h:10.0.0.1:4991", "agent2"));
    EXPECT_FALSE(built == CMOObjectReference("CMOSocketAgentServer", "h:10.0.0.2:4991", "agent"));
    EXPECT_FALSE(built == CMOObjectReference("CMOSocketUpdaterServer", "h:10.0.0.1:4991", "agent"));
    // A text without separators differs from its rebuilt form but names the same object.
    EXPECT_EQ(CMOObjectReference("only"), CMOObjectReference("only", "", ""));
}

TEST(ObjectReference, LongTextsKeepEveryCharacter) {
    // The expected instance has 5005 characters: 5000 times x, a backslash and "tail". No length
    // limit may cut it, and the later backslash must not end it.
    const std::string instance(5000, 'x');
    const CMOObjectReference parsed("c\\m\\" + instance + "\\tail");
    EXPECT_EQ(instance + "\\tail", parsed.GetInstanceName());
}

TEST(ObjectReference, TravelsAsOneString) {
    const CMOObjectReference original("CMOSocketLogDriveServer", "", "ctl0\\3");
    CMOWireWriter writer;
    original.WriteTo(writer);
    // The 9 is a marker behind the reference. Reading it back below shows that ReadFrom stops
    // exactly where WriteTo stopped.
    writer.WriteU32(9);
    // With an empty manager the full name has two backslashes in a row. The literal here stands
    // for four, because each backslash is doubled on the wire.
    EXPECT_NE(std::string::npos, writer.Data().find("CMOSocketLogDriveServer\\\\\\\\ctl0"));

    CMOWireReader reader(writer.Data());
    CMOObjectReference read;
    read.ReadFrom(reader);
    EXPECT_TRUE(reader.IsGood());
    EXPECT_EQ(original.GetFullName(), read.GetFullName());
    EXPECT_EQ(original, read);
    EXPECT_EQ(9u, reader.ReadU32());

    // A body that breaks leaves the reference as it was.
    CMOWireReader broken("5\nabc");
    // The object still holds the reference read above, so a failed read that stored a partial text
    // would show up in the comparison below.
    read.ReadFrom(broken);
    EXPECT_FALSE(broken.IsGood());
    EXPECT_EQ(original, read);
}

TEST(HostAddress, BuildsAndSplitsTheName) {
    const CMOHostAddress address("h", "10.0.0.1", 4991);
    EXPECT_EQ("h:10.0.0.1:4991", address.GetText());
    EXPECT_EQ("h", address.GetHostName());
    EXPECT_EQ("10.0.0.1", address.GetAddress());
    EXPECT_EQ(4991, address.GetPort());

    struct Case {
        std::string text, host, address;
        std::uint16_t port;
    };
    // A port that is missing, not a number or outside 16 bits gives 0, while host and address are
    // still kept. The -1 row tells refusal from wrap-around: narrowed to 16 bits, -1 would turn
    // into 65535.
    const Case cases[] = {
        {"agenthost:192.168.1.20:65535", "agenthost", "192.168.1.20", 65535},
        {"h:10.0.0.1", "h", "10.0.0.1", 0},
        {"h:10.0.0.1:", "h", "10.0.0.1", 0},
        {"h:10.0.0.1:port", "h", "10.0.0.1", 0},
        {"h:10.0.0.1:65536", "h", "10.0.0.1", 0},
        {"h:10.0.0.1:-1", "h", "10.0.0.1", 0},
        {"h", "h", "", 0},
        {"", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CMOHostAddress parsed(c.text);
        EXPECT_EQ(c.host, parsed.GetHostName());
        EXPECT_EQ(c.address, parsed.GetAddress());
        EXPECT_EQ(c.port, parsed.GetPort());
    }
}

// A managed object that tells when it is gone and, like every registered object, unregisters
// itself on the way out.
class TrackedObject : public CMOObject {
  public:
    // The counter is written from the destructor, so it has to outlive the object. Without a
    // registry the destructor only counts.
    TrackedObject(std::atomic<int>* destroyed, CMOObjectRegistry* registry = nullptr)
        : destroyed_(destroyed), registry_(registry) {}
    // The reference is null if the object was never registered or if Remove has already taken it
    // back; then there is no entry to drop. The counter goes up last, so by the time it changes
    // the entry is gone.
    ~TrackedObject() override {
        if (registry_ != nullptr && GetReference() != nullptr) {
            registry_->Remove(*GetReference());
        }
        ++*destroyed_;
    }

    // Answers for its own id and hands all others to the base class, which is how the object also
    // passes as kObject. An id that neither knows ends in null.
    CMOObject* CastTo(std::uint32_t typeId) override {
        return typeId == MOTypeId::kPhyDevice ? this : CMOObject::CastTo(typeId);
    }
    std::uint32_t GetTypeId() const override { return MOTypeId::kPhyDevice; }

  private:
    std::atomic<int>* const destroyed_;
    // Null for the stack objects in these tests, whose entries are removed by the test or go with
    // the manager.
    CMOObjectRegistry* const registry_;
};

TEST(Object, StartsValidUncountedAndStampedWithItsCreation) {
    CMOObject object;
    EXPECT_TRUE(object.IsValid());
    EXPECT_EQ(0u, object.GetRefCount());
    EXPECT_EQ(nullptr, object.GetReference());
    EXPECT_EQ(nullptr, object.GetOwner());
    EXPECT_EQ("", object.GetReferenceString());
    EXPECT_EQ("", object.GetInstanceName());
    EXPECT_EQ(0u, object.Release());  // nothing to give back: no wrap-around

    // The creation time counts seconds from 1 January 1901, so the Unix time is shifted by the gap
    // before comparing. The tolerance of 5 seconds covers the time between constructing the object
    // and reading the clock here.
    const auto unix = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    // 2177452800 seconds lie between 1 January 1901 and 1 January 1970.
    EXPECT_NEAR(static_cast<double>(unix + 2177452800LL),
                static_cast<double>(object.GetCreationTime()), 5.0);

    object.SetValid(false);
    EXPECT_FALSE(object.IsValid());
    CMOObject owner;
    object.SetOwner(&owner);
    EXPECT_EQ(&owner, object.GetOwner());
}

TEST(Object, TypeTestAnswersForItsOwnAndItsBasesIdsOnly) {
    std::atomic<int> destroyed{0};
    CMOObject root;
    EXPECT_EQ(&root, root.IsA(MOTypeId::kObject));
    EXPECT_EQ(nullptr, root.IsA(MOTypeId::kController));
    EXPECT_EQ(MOTypeId::kObject, root.GetTypeId());
    EXPECT_EQ(MOTypeId::kObject, root.GetFamilyId());

    TrackedObject device(&destroyed);
    EXPECT_EQ(&device, device.IsA(MOTypeId::kPhyDevice));
    EXPECT_EQ(&device, device.CastTo(MOTypeId::kObject));
    // CastTo in TrackedObject knows kPhyDevice and its base's ids, so a related but different
    // device id must still give null.
    EXPECT_EQ(nullptr, device.IsA(MOTypeId::kAgentPhyDevice));
}

TEST(Object, DeletesItselfWithItsLastReference) {
    std::atomic<int> destroyed{0};
    // It has to be on the heap, because the Release that brings the count from 1 to 0 deletes it.
    // After that only the counter may be looked at, not the pointer.
    auto* object = new TrackedObject(&destroyed);
    EXPECT_EQ(1u, object->AddRef());
    EXPECT_EQ(2u, object->AddRef());
    EXPECT_EQ(1u, object->Release());
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ(1, destroyed);
}

TEST(Object, WritesAndReadsItsReference) {
    std::atomic<int> destroyed{0};
    CMOObjectReference reference("CMOSocketControllerServer", "h:10.0.0.1:4991", "ctl0");
    TrackedObject object(&destroyed);
    object.SetReference(&reference);
    CMOWireWriter writer;
    object.Store(writer);

    CMOObjectReference other;
    TrackedObject reader(&destroyed);
    // An empty reference is set before loading so that the stored name has somewhere to go; the
    // bare object below shows the case without one.
    reader.SetReference(&other);
    CMOWireReader in(writer.Data());
    reader.Load(in);
    EXPECT_TRUE(in.IsGood());
    EXPECT_EQ("CMOSocketControllerServer\\h:10.0.0.1:4991\\ctl0", reader.GetReferenceString());
    EXPECT_EQ("ctl0", reader.GetInstanceName());

    // Without a reference the record's reference is read past, not lost in the stream.
    writer.WriteU32(5);
    CMOWireReader skip(writer.Data());
    CMOObject bare;
    // The 5 was written behind the stored record. Getting it as the next value shows that the
    // whole reference was consumed although this object has nowhere to keep it.
    bare.ReadFrom(skip);
    EXPECT_EQ(5u, skip.ReadU32());
    EXPECT_TRUE(skip.IsGood());
}

// Gives each test its own registry and counter. The fixture releases nothing itself: a test has to
// give back the count that Register leaves with it, plus one for every lookup.
class RegistryTest : public ::testing::Test {
  protected:
    // A registered object, as its family makes one: on the heap, with its reference set.
    TrackedObject* Register(const std::string& instance) {
        auto* object = new TrackedObject(&destroyed_, &registry_);
        // Add raises the count from 0 to 1, and that count belongs to the caller. The registry's
        // entry does not keep the object alive, so one Release after this destroys it.
        CMOObjectReference* reference = registry_.Add(kClass, kManager, instance, object);
        EXPECT_NE(nullptr, reference);
        // The destructor finds its registry entry through this reference; without it the entry
        // would stay behind and point to a deleted object.
        object->SetReference(reference);
        return object;
    }

    static constexpr const char* kClass = "CMOSocketPhyDeviceServer";
    static constexpr const char* kManager = "h:10.0.0.1:4991";
    // Counts over the whole test, so tests with several objects or rounds expect a running total.
    std::atomic<int> destroyed_{0};
    CMOObjectRegistry registry_;
};

TEST_F(RegistryTest, LookupReturnsTheObjectWithAReferenceTaken) {
    TrackedObject* object = Register("ctl0\\0.1.0");
    EXPECT_EQ(1u, object->GetRefCount());
    EXPECT_EQ(kClass, object->GetClassName());

    CMOObject* found = registry_.Find(CMOObjectReference(object->GetReferenceString()));
    EXPECT_EQ(object, found);
    EXPECT_EQ(2u, object->GetRefCount());
    EXPECT_EQ(nullptr, registry_.Find(CMOObjectReference(kClass, kManager, "ctl0\\0.2.0")));

    std::vector<CMOObject*> live = registry_.ListLive();
    ASSERT_EQ(1u, live.size());
    EXPECT_EQ(3u, object->GetRefCount());
    // Three counts are out: one from Add, one from Find and one from ListLive. The third Release
    // destroys the object and empties the registry.
    live[0]->Release();
    found->Release();
    object->Release();
    EXPECT_EQ(1, destroyed_);
    EXPECT_EQ(0u, registry_.Count());
}

TEST_F(RegistryTest, RegisteringAnEqualReferenceFails) {
    TrackedObject* object = Register("ctl0");
    TrackedObject other(&destroyed_);
    // A refused Add must leave the counts alone, for a different object as well as for the one
    // already registered: they stay at 0 and 1.
    EXPECT_EQ(nullptr, registry_.Add(kClass, kManager, "ctl0", &other));
    EXPECT_EQ(nullptr, registry_.Add(kClass, kManager, "ctl0", object));
    EXPECT_EQ(1u, object->GetRefCount());
    EXPECT_EQ(0u, other.GetRefCount());
    EXPECT_EQ(1u, registry_.Count());
    // The instance name is still free, so the refusal here comes from the null object and not from
    // a duplicate.
    EXPECT_EQ(nullptr, registry_.Add(kClass, kManager, "null", nullptr));
    object->Release();
}

TEST_F(RegistryTest, ObjectUnregistersItselfWithItsLastReference) {
    TrackedObject* object = Register("ctl0");
    Register("ctl1")->AddRef();  // held by someone else; stays
    ASSERT_EQ(2u, registry_.Count());
    // Copied from the text beforehand, because the object and the reference it points to are gone
    // after the Release.
    const CMOObjectReference address(object->GetReferenceString());

    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ(1, destroyed_);
    EXPECT_EQ(1u, registry_.Count());
    EXPECT_EQ(nullptr, registry_.Find(address));

    CMOObject* survivor = registry_.Find(CMOObjectReference(kClass, kManager, "ctl1"));
    ASSERT_NE(nullptr, survivor);
    // One count from Add, one from the AddRef above and one from this lookup, hence three releases
    // to end it.
    EXPECT_EQ(3u, survivor->GetRefCount());
    survivor->Release();
    survivor->Release();
    survivor->Release();
    EXPECT_EQ(2, destroyed_);
    EXPECT_EQ(0u, registry_.Count());
}

// An object whose count has reached 0 is on its way out; while its destructor runs, a lookup
// from another thread must not revive it. This one looks itself up from its destructor.
class DyingObject : public CMOObject {
  public:
    DyingObject(CMOObjectRegistry* registry, CMOObject** found, std::size_t* live)
        : registry_(registry), found_(found), live_(live) {}
    // Both lookups run while the count is 0 but the entry is still registered. Remove has to come
    // last, or they would miss the object merely because its entry was gone. The results go out
    // through pointers, since the object cannot be asked afterwards.
    ~DyingObject() override {
        *found_ = registry_->Find(*GetReference());
        *live_ = registry_->ListLive().size();
        registry_->Remove(*GetReference());
    }

  private:
    CMOObjectRegistry* const registry_;
    CMOObject** const found_;
    std::size_t* const live_;
};

TEST_F(RegistryTest, ObjectsAtCountZeroAreNotFound) {
    // Starting from a real object instead of null means the null expected later can only have been
    // stored by the lookup in the destructor.
    CMOObject* found = this->Register("other");  // something to be found meanwhile
    std::size_t live = 0;
    auto* dying = new DyingObject(&registry_, &found, &live);
    dying->SetReference(registry_.Add(kClass, kManager, "dying", dying));
    // Stops the test before the Release, because the destructor dereferences this pointer without
    // checking it.
    ASSERT_NE(nullptr, dying->GetReference());
    EXPECT_EQ(0u, dying->Release());
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(1u, live);  // only "other", with the reference the listing took
    EXPECT_EQ(1u, registry_.Count());

    CMOObject* other = registry_.Find(CMOObjectReference(kClass, kManager, "other"));
    ASSERT_NE(nullptr, other);
    // One count from Add, one from the listing made in the destructor and one from this lookup.
    EXPECT_EQ(3u, other->GetRefCount());
    other->Release();
    other->Release();
    other->Release();
    EXPECT_EQ(0u, registry_.Count());
}

TEST_F(RegistryTest, RemovingAnEntryTakesItsReferenceFromTheObject) {
    // No registry is passed, so the destructor leaves the entry to the explicit Remove below.
    TrackedObject object(&destroyed_);
    object.SetReference(registry_.Add(kClass, kManager, "ctl0", &object));
    ASSERT_NE(nullptr, object.GetReference());
    EXPECT_TRUE(registry_.Remove(CMOObjectReference(kClass, kManager, "ctl0")));
    EXPECT_EQ(nullptr, object.GetReference());
    // Remove clears the object's reference but not its count. Releasing here would bring the count
    // to 0 and delete an object that lives on the stack.
    EXPECT_EQ(1u, object.GetRefCount());  // the count is the caller's to settle
    EXPECT_FALSE(registry_.Remove(CMOObjectReference(kClass, kManager, "ctl0")));
}

TEST_F(RegistryTest, LookupsRacingTheLastReleaseNeverReviveTheObject) {
    for (int round = 0; round < 50; ++round) {
        // The same name is used in each round, so registering also fails if the round before left
        // its entry behind.
        TrackedObject* object = Register("ctl0");
        const CMOObjectReference address(object->GetReferenceString());
        // Holds the four threads in a spin until all have been started, so that their lookups
        // overlap with the Release below.
        std::atomic<bool> go{false};
        std::vector<std::thread> finders;
        for (int i = 0; i < 4; ++i) {
            finders.emplace_back([&] {
                while (!go) {
                }
                for (int n = 0; n < 200; ++n) {
                    // Each hit owns a count that must be given back, or the object would never
                    // reach 0. Whichever thread gives back the last one runs the destructor, so
                    // that may be a finder instead of the main thread.
                    if (CMOObject* found = registry_.Find(address)) {
                        found->Release();
                    }
                }
            });
        }
        go = true;
        object->Release();
        for (std::thread& finder : finders) {
            // The threads use this round's locals by reference, so all must have ended before the
            // loop body does.
            finder.join();
        }
        // Exactly one destruction per round: 1 after the first, 50 after the last. A revived
        // object would be destroyed twice or not at all.
        EXPECT_EQ(round + 1, destroyed_);
        EXPECT_EQ(0u, registry_.Count());
    }
}

// The socket manager names itself once it listens.
class NamedManager : public CMOObjectManager {
  public:
    // Opens SetName to the test, which has no listening socket to set the name.
    void Rename(const std::string& name) { SetName(name); }
};

TEST(ObjectManager, KeepsObjectsAndProxiesApart) {
    std::atomic<int> destroyed{0};
    // Declared before the manager: registered objects outlive its registries.
    TrackedObject local(&destroyed);
    TrackedObject proxy(&destroyed);
    NamedManager manager;
    EXPECT_EQ("", manager.GetName());
    manager.Rename("h:10.0.0.1:4991");
    EXPECT_EQ("h:10.0.0.1:4991", manager.GetName());

    local.SetReference(
        manager.RegisterObject("CMOSocketAgentServer", manager.GetName(), "agent", &local));
    proxy.SetReference(
        manager.RegisterProxy("CMOSocketAgentServer", "far:10.0.0.2:4991", "agent", &proxy));
    ASSERT_NE(nullptr, local.GetReference());
    ASSERT_NE(nullptr, proxy.GetReference());
    const CMOObjectReference localAddress(local.GetReferenceString());
    const CMOObjectReference proxyAddress(proxy.GetReferenceString());

    // The counts taken by these lookups are kept on purpose: both objects live on the stack, and a
    // Release down to 0 would delete them.
    EXPECT_EQ(&local, manager.FindObject(localAddress));
    EXPECT_EQ(nullptr, manager.FindProxy(localAddress));
    EXPECT_EQ(&proxy, manager.FindProxy(proxyAddress));
    EXPECT_EQ(nullptr, manager.FindObject(proxyAddress));
    // An equal reference is refused in the registry that has it, not in the other one.
    EXPECT_EQ(nullptr,
              manager.RegisterObject("CMOSocketAgentServer", manager.GetName(), "agent", &proxy));
    // The name is taken among the objects but free among the proxies, so this succeeds and gives
    // the proxy a second entry. Its own reference stays the first one, since SetReference is not
    // called again.
    CMOObjectReference* alsoProxy =
        manager.RegisterProxy("CMOSocketAgentServer", manager.GetName(), "agent", &proxy);
    EXPECT_NE(nullptr, alsoProxy);

    // The listings run while this thread holds both locks, so they must not block on a lock their
    // own thread has. The locks are released in reverse order.
    manager.LockObjects();
    manager.LockProxies();
    EXPECT_EQ(1u, manager.ListObjects().size());
    EXPECT_EQ(2u, manager.ListProxies().size());
    manager.UnlockProxies();
    manager.UnlockObjects();

    EXPECT_TRUE(manager.UnregisterObject(localAddress));
    EXPECT_EQ(nullptr, local.GetReference());
    EXPECT_FALSE(manager.FindObject(localAddress));
    // Removes the second of the proxy's two entries; the lookup after it shows that the first is
    // still found.
    EXPECT_TRUE(manager.UnregisterProxy(CMOObjectReference(alsoProxy->GetFullName())));
    EXPECT_EQ(&proxy, manager.FindProxy(proxyAddress));
    EXPECT_FALSE(manager.UnregisterProxy(CMOObjectReference("CMOSocketAgentServer", "x", "y")));
    // The proxy stays registered: the manager's end takes its reference from it.
}

}  // namespace
