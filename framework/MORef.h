// Counted references to managed objects, held for a scope.
//
// A managed object (anything with AddRef and Release: CMOObject and its subclasses, a stamped
// record) lives while someone holds a count on it. A CMORef holds one count and gives it back
// when it goes, so that every exit path releases exactly what it took:
//
//   CMORef<CMOObject> found = CMORef<CMOObject>::Adopt(host.FindProxy(reference));
//   if (!found) return;
//   ... found->...                 // released at the end of the scope
//
// Adopt takes over a count the caller already holds (a lookup's, a listing's, a registration's
// the caller has withdrawn); Share adds a count of the holder's own. Detach hands the count over
// to the caller explicitly, who then gives it back by other means.
//
// An object whose count is 0 is held by nobody: it was never registered, or its family deletes
// it directly. DisposeManagedObject is the one way an owner ends such an object's life as well
// as a registered one's.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <class T>
class CMORef {
  public:
    CMORef() = default;
    CMORef(std::nullptr_t) {}  // NOLINT: an empty holder converts from null
    ~CMORef() { Reset(); }

    CMORef(const CMORef& other) : object_(other.object_) {
        if (object_ != nullptr) {
            object_->AddRef();
        }
    }
    CMORef(CMORef&& other) noexcept : object_(other.Detach()) {}
    // A holder of a derived class gives its count to a holder of a base.
    template <class U>
    CMORef(CMORef<U>&& other) noexcept : object_(other.Detach()) {}  // NOLINT: upcast
    CMORef& operator=(CMORef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    // Takes over the count the caller holds on `object` (null: an empty holder).
    [[nodiscard]] static CMORef Adopt(T* object) {
        CMORef held;
        held.object_ = object;
        return held;
    }
    // Adds a count of the holder's own on `object` (null: an empty holder).
    [[nodiscard]] static CMORef Share(T* object) {
        if (object != nullptr) {
            object->AddRef();
        }
        return Adopt(object);
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Hands the count over to the caller, who must give it back; the holder is left empty.
    [[nodiscard]] T* Detach() { return std::exchange(object_, nullptr); }
    // Gives the count back now; the holder is left empty.
    void Reset() {
        if (T* object = Detach(); object != nullptr) {
            object->Release();
        }
    }

  private:
    T* object_ = nullptr;
};

// Adopts each count of a listing (CMOObjectRegistry::ListLive and the managers' listings).
template <class T>
std::vector<CMORef<T>> AdoptEach(const std::vector<T*>& listed) {
    std::vector<CMORef<T>> held;
    held.reserve(listed.size());
    for (T* object : listed) {
        held.push_back(CMORef<T>::Adopt(object));
    }
    return held;
}

// The holder's object as a `U`, with the holder's count moved to the answer; when the object is
// no `U` the answer is empty and `from` keeps its count.
template <class U, class T>
CMORef<U> RefCast(CMORef<T>& from) {
    U* cast = dynamic_cast<U*>(from.Get());
    if (cast == nullptr) {
        return {};
    }
    static_cast<void>(from.Detach());
    return CMORef<U>::Adopt(cast);
}

// Ends an owner's hold on `object`: one that no count holds (never registered) is deleted now;
// otherwise the count the owner holds (its registration's) is given back, and the object goes
// once the last holder has released it. Null is ignored.
template <class T>
void DisposeManagedObject(T* object) {
    if (object == nullptr) {
        return;
    }
    if (object->GetRefCount() == 0) {
        delete object;
    } else {
        object->Release();
    }
}
