/*
 * Checks the reference counting of CMOObject by reading the count after each step and by watching
 * a flag that the test object's destructor sets. The first two tests follow one object through
 * holders that share, copy, move, adopt, detach and cast. The other two cover disposal and a
 * proxy's registration with the manager, where a count passes between a raw pointer and a holder.
 */
#include <gtest/gtest.h>

#include <utility>

#include "framework/MOObject.h"
#include "framework/MOObjectManager.h"
#include "framework/MOObjectReference.h"
#include "framework/MORef.h"

namespace {

// Notes its own destruction, so that a test sees exactly when the last count goes.
class Tracked : public CMOObject {
  public:
    // The flag must outlive the object, because the destructor writes through this pointer.
    explicit Tracked(bool* destroyed) : destroyed_(destroyed) {}
    ~Tracked() override { *destroyed_ = true; }

  private:
    bool* const destroyed_;
};

// Unrelated to Tracked, so casting a Tracked to it has to fail.
class Other : public CMOObject {};

TEST(ObjectRef, EveryWayOfHoldingGivesBackExactlyWhatItTook) {
    bool destroyed = false;
    auto* object = new Tracked(&destroyed);
    {
        const CMORef<CMOObject> first = CMORef<CMOObject>::Share(object);
        EXPECT_EQ(1u, object->GetRefCount());
        CMORef<CMOObject> copy = first;
        EXPECT_EQ(2u, object->GetRefCount());
        CMORef<CMOObject> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(2u, object->GetRefCount());
        moved = first;  // assigning over a holder gives its old count back
        EXPECT_EQ(2u, object->GetRefCount());
        moved.Reset();
        EXPECT_FALSE(moved);
        EXPECT_EQ(1u, object->GetRefCount());

        // The count goes from 1 to 2 here. Adopt takes that count over without adding one and
        // Detach gives it up without releasing it, so it stays 2 until the explicit Release leaves
        // only the one held by `first`.
        object->AddRef();  // as a lookup does
        CMORef<CMOObject> adopted = CMORef<CMOObject>::Adopt(object);
        EXPECT_EQ(2u, object->GetRefCount());
        CMOObject* handed = adopted.Detach();
        EXPECT_FALSE(adopted);
        EXPECT_EQ(2u, handed->GetRefCount());
        handed->Release();
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed) << "the last holder ends the object";
    EXPECT_FALSE(CMORef<CMOObject>::Share(nullptr));
}

TEST(ObjectRef, CastMovesTheCountOnlyWhenTheObjectIsOfThatClass) {
    bool destroyed = false;
    auto* object = new Tracked(&destroyed);
    CMORef<CMOObject> held = CMORef<CMOObject>::Share(object);

    const CMORef<Other> wrong = RefCast<Other>(held);
    EXPECT_FALSE(wrong);
    EXPECT_EQ(object, held.Get()) << "a failed cast leaves the count where it was";
    EXPECT_EQ(1u, object->GetRefCount());

    CMORef<Tracked> right = RefCast<Tracked>(held);
    EXPECT_FALSE(held);
    EXPECT_EQ(object, right.Get());
    EXPECT_EQ(1u, object->GetRefCount());
    right.Reset();
    EXPECT_TRUE(destroyed);
}

TEST(ObjectRef, DisposingDeletesAnUnheldObjectAndReleasesAHeldOne) {
    bool unheldDestroyed = false;
    DisposeManagedObject(new Tracked(&unheldDestroyed));
    EXPECT_TRUE(unheldDestroyed);

    bool heldDestroyed = false;
    auto* held = new Tracked(&heldDestroyed);
    CMORef<CMOObject> other = CMORef<CMOObject>::Share(held);
    // Two counts now exist, this one and that of `other`. Disposal gives back one, and the Reset
    // below gives back the last.
    held->AddRef();  // the owner's count
    DisposeManagedObject(held);
    EXPECT_FALSE(heldDestroyed) << "another holder keeps it";
    other.Reset();
    EXPECT_TRUE(heldDestroyed);

    DisposeManagedObject<CMOObject>(nullptr);
}

TEST(ObjectRef, WithdrawingAProxyHandsItsRegistrationsCountToTheCaller) {
    CMOObjectManager manager("h:10.0.0.1:4991");
    bool destroyed = false;
    auto* proxy = new Tracked(&destroyed);
    proxy->SetReference(manager.RegisterProxy("C", "h:10.0.0.1:4991", "p", proxy));
    const CMOObjectReference address("C", "h:10.0.0.1:4991", "p");

    // FindProxy returns a pointer already counted for the caller, so it is adopted; Share would
    // add a count that nobody gives back.
    CMORef<CMOObject> found = CMORef<CMOObject>::Adopt(manager.FindProxy(address));
    ASSERT_TRUE(found);
    CMORef<CMOObject> registration = manager.WithdrawProxy(*found);
    ASSERT_TRUE(registration);
    EXPECT_EQ(nullptr, manager.FindProxy(address));
    EXPECT_EQ(nullptr, proxy->GetReference());
    EXPECT_FALSE(manager.WithdrawProxy(*found)) << "withdrawn once only";
    // The registration's count alone keeps the proxy alive after this, so `*found` must not be
    // used any more.
    found.Reset();
    EXPECT_FALSE(destroyed);
    registration.Reset();
    EXPECT_TRUE(destroyed);

    Other unregistered;
    EXPECT_FALSE(manager.WithdrawProxy(unregistered));
}

}  // namespace
