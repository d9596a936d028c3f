/*
 * Keeps the state shared by managed objects: a reference count guarded by lock_, and an owner, an
 * address and a valid flag held in atomics. The accessors load the address pointer once and test
 * that local copy, so a concurrent ForgetReference cannot turn it null between test and use. The
 * atomic protects only the pointer; the address it points to lives as long as its registry entry.
 */
#include "framework/MOObject.h"

#include "framework/MODateTime.h"
#include "framework/MOObjectReference.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

CMOObject::CMOObject() : creationTime_(CMODateTime::NowWireSeconds()) {}

CMOObject::~CMOObject() = default;

// Goes through the virtual ReadFrom, so a subclass that overrides ReadFrom also changes what Load
// consumes.
void CMOObject::Load(CMOWireReader& reader) {
    ReadFrom(reader);
}

void CMOObject::Store(CMOWireWriter& writer) {
    WriteTo(writer);
}

void CMOObject::ReadFrom(CMOWireReader& reader) {
    CMOObjectReference* reference = reference_.load();
    if (reference != nullptr) {
        reference->ReadFrom(reader);
    } else {
        // The string is consumed even with nowhere to put it; otherwise the next field would be
        // read from its bytes.
        reader.ReadString();
    }
}

void CMOObject::WriteTo(CMOWireWriter& writer) {
    writer.WriteString(GetReferenceString());
}

std::uint32_t CMOObject::AddRef() {
    CMOMutexLock hold(&lock_);
    return ++refCount_;
}

std::uint32_t CMOObject::Release() {
    std::uint32_t remaining = 0;
    {
        CMOMutexLock hold(&lock_);
        if (refCount_ == 0) {
            // Stops the unsigned count from wrapping, and keeps an object that was never
            // referenced from being deleted here.
            return 0;
        }
        remaining = --refCount_;
    }
    // The lock is a member: it must be released before the object goes.
    if (remaining == 0) {
        delete this;
    }
    // Answers from the local copy because the members may be gone: a count of 2 gives 1 and the
    // object stays, a count of 1 gives 0 after the delete.
    return remaining;
}

std::uint32_t CMOObject::GetRefCount() const {
    CMOMutexLock hold(&lock_);
    return refCount_;
}

bool CMOObject::AddRefIfLive() {
    CMOMutexLock hold(&lock_);
    // Release drops the lock before deleting, so a lookup can still get here in between; it then
    // sees 0 and must back off.
    if (refCount_ == 0) {
        return false;
    }
    ++refCount_;
    return true;
}

std::string CMOObject::GetClassName() const {
    const CMOObjectReference* reference = reference_.load();
    return reference != nullptr ? reference->GetClassName() : std::string();
}

std::string CMOObject::GetManagerName() const {
    const CMOObjectReference* reference = reference_.load();
    return reference != nullptr ? reference->GetManagerName() : std::string();
}

std::string CMOObject::GetInstanceName() const {
    const CMOObjectReference* reference = reference_.load();
    return reference != nullptr ? reference->GetInstanceName() : std::string();
}

std::string CMOObject::GetReferenceString() const {
    const CMOObjectReference* reference = reference_.load();
    return reference != nullptr ? reference->GetFullName() : std::string();
}

std::string_view CMOObject::GetReferenceView() const {
    const CMOObjectReference* reference = reference_.load();
    return reference != nullptr ? std::string_view(reference->GetFullName()) : std::string_view();
}

void CMOObject::SetOwner(CMOObject* owner) {
    owner_.store(owner);
}

CMOObject* CMOObject::GetOwner() const {
    return owner_.load();
}

void CMOObject::SetValid(bool valid) {
    valid_.store(valid);
}

bool CMOObject::IsValid() const {
    return valid_.load();
}

CMOObject* CMOObject::CastTo(std::uint32_t typeId) {
    return typeId == MOTypeId::kObject ? this : nullptr;
}

std::uint32_t CMOObject::GetTypeId() const {
    return MOTypeId::kObject;
}

std::uint32_t CMOObject::GetFamilyId() const {
    return MOTypeId::kObject;
}

void CMOObject::SetReference(CMOObjectReference* reference) {
    reference_.store(reference);
}

CMOObjectReference* CMOObject::GetReference() const {
    return reference_.load();
}

// Compare and exchange leaves a different, newer address in place. On a mismatch the call
// overwrites expected, which is a local for that reason.
void CMOObject::ForgetReference(const CMOObjectReference* reference) {
    CMOObjectReference* expected = const_cast<CMOObjectReference*>(reference);
    reference_.compare_exchange_strong(expected, nullptr);
}
