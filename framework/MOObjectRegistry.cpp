/*
 * Keeps a list of objects, each paired with a reference that is unique by equality. FindEntry is
 * the shared linear search, and its callers hold the lock so that the iterator stays valid while
 * they use it. Find and ListLive add a count under that same lock before an object leaves the
 * registry, while Remove drops the entry and leaves the count alone.
 */
#include "framework/MOObjectRegistry.h"

#include <algorithm>

#include "framework/MOObject.h"

CMOObjectRegistry::~CMOObjectRegistry() {
    // Objects still registered outlive the registry; they must not keep its references.
    for (Entry& entry : entries_) {
        entry.object->ForgetReference(entry.reference.get());
    }
}

std::vector<CMOObjectRegistry::Entry>::iterator CMOObjectRegistry::FindEntry(
    const CMOObjectReference& reference) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const Entry& entry) { return entry.reference->Equals(reference); });
}

CMOObjectReference* CMOObjectRegistry::Add(const std::string& className,
                                           const std::string& managerName,
                                           const std::string& instanceName, CMOObject* object) {
    if (object == nullptr) {
        return nullptr;
    }
    auto reference = std::make_unique<CMOObjectReference>(className, managerName, instanceName);
    CMOMutexLock hold(&lock_);
    if (FindEntry(*reference) != entries_.end()) {
        return nullptr;
    }
    CMOObjectReference* added = reference.get();
    entries_.push_back(Entry{std::move(reference), object});
    // Counted only once push_back has succeeded, so an exception there leaves the object's count
    // as it was.
    object->AddRef();
    return added;
}

bool CMOObjectRegistry::Remove(const CMOObjectReference& reference) {
    CMOMutexLock hold(&lock_);
    auto entry = FindEntry(reference);
    if (entry == entries_.end()) {
        return false;
    }
    // The argument may be the entry's own reference: nothing reads it after the erase.
    entry->object->ForgetReference(entry->reference.get());
    entries_.erase(entry);
    return true;
}

CMOObject* CMOObjectRegistry::Find(const CMOObjectReference& reference) {
    CMOMutexLock hold(&lock_);
    auto entry = FindEntry(reference);
    // An object whose count has reached 0 stays listed until Remove runs; AddRefIfLive refuses it,
    // so a dying object is answered as not found.
    if (entry == entries_.end() || !entry->object->AddRefIfLive()) {
        return nullptr;
    }
    return entry->object;
}

std::size_t CMOObjectRegistry::Count() const {
    CMOMutexLock hold(&lock_);
    return entries_.size();
}

std::vector<CMOObject*> CMOObjectRegistry::ListLive() {
    CMOMutexLock hold(&lock_);
    std::vector<CMOObject*> live;
    // Room for every entry up front, so no push_back reallocates after counts have been taken.
    live.reserve(entries_.size());
    for (Entry& entry : entries_) {
        if (entry.object->AddRefIfLive()) {
            live.push_back(entry.object);
        }
    }
    return live;
}
