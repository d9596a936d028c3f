#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/MOObjectReference.h"
#include "framework/Win32Mutex.h"

class CMOObject;

// The objects a process can be addressed by, each under its own reference. An entry owns its
// reference and holds one reference count on its object; no two entries have equal references.
//
// Every operation takes the registry's lock for its whole run; Lock and Unlock let a caller hold
// it across several operations (it is recursive).
class CMOObjectRegistry {
  public:
    CMOObjectRegistry() = default;
    CMOObjectRegistry(const CMOObjectRegistry&) = delete;
    CMOObjectRegistry& operator=(const CMOObjectRegistry&) = delete;
    virtual ~CMOObjectRegistry();

    // Registers the object under the reference of the three parts and gives it one reference.
    // Answers the new reference (owned by the entry; hand it to CMOObject::SetReference), or
    // null, with nothing changed, when an equal reference is registered or the object is null.
    virtual CMOObjectReference* Add(const std::string& className, const std::string& managerName,
                                    const std::string& instanceName, CMOObject* object);
    // Removes the entry with an equal reference and deletes its reference object (which the
    // object then no longer holds). The object's count is not changed: it is usually being
    // destroyed. False when there is no such entry.
    virtual bool Remove(const CMOObjectReference& reference);
    // The object registered under an equal reference, with one reference added that the caller
    // gives back with CMOObject::Release; null when there is none or its count has reached 0.
    virtual CMOObject* Find(const CMOObjectReference& reference);
    virtual std::size_t Count() const;
    // The objects whose count is at least 1, in registration order, each with one reference
    // added for the caller.
    virtual std::vector<CMOObject*> ListLive();

    void Lock() const { lock_.Lock(); }
    void Unlock() const { lock_.Unlock(); }

  private:
    struct Entry {
        std::unique_ptr<CMOObjectReference> reference;
        CMOObject* object;
    };

    // The entry with a reference equal to the given one, or entries_.end(). Under the lock.
    std::vector<Entry>::iterator FindEntry(const CMOObjectReference& reference);

    mutable CWin32Mutex lock_{false};
    std::vector<Entry> entries_;  // guarded by lock_
};
