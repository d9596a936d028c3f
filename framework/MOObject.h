#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/Win32Mutex.h"

class CMOObjectReference;
class CMOObjectRegistry;
class CMOWireReader;
class CMOWireWriter;

// Type ids of the managed-object classes. Each family counts, in this order, its abstract
// class, the agent implementation, the agent's socket server and the client proxy; the
// controller family has the client controller layer third. A family's id is its abstract
// class's id.
namespace MOTypeId {
inline constexpr std::uint32_t kObject = 0;
inline constexpr std::uint32_t kController = 1;
inline constexpr std::uint32_t kAgentController = 2;
inline constexpr std::uint32_t kClientController = 3;
inline constexpr std::uint32_t kSocketControllerServer = 4;
inline constexpr std::uint32_t kSocketControllerProxy = 5;
inline constexpr std::uint32_t kControllerBoard = 6;
inline constexpr std::uint32_t kAgentControllerBoard = 7;
inline constexpr std::uint32_t kSocketControllerBoardServer = 8;
inline constexpr std::uint32_t kSocketControllerBoardProxy = 9;
inline constexpr std::uint32_t kLogDrive = 10;
inline constexpr std::uint32_t kAgentLogDrive = 11;
inline constexpr std::uint32_t kSocketLogDriveServer = 12;
inline constexpr std::uint32_t kSocketLogDriveProxy = 13;
inline constexpr std::uint32_t kPhyDevice = 14;
inline constexpr std::uint32_t kAgentPhyDevice = 15;
inline constexpr std::uint32_t kSocketPhyDeviceServer = 16;
inline constexpr std::uint32_t kSocketPhyDeviceProxy = 17;
inline constexpr std::uint32_t kDriveGroup = 18;
inline constexpr std::uint32_t kAgentDriveGroup = 19;
inline constexpr std::uint32_t kSocketDriveGroupServer = 20;
inline constexpr std::uint32_t kSocketDriveGroupProxy = 21;
}  // namespace MOTypeId

// The root of every managed object of both processes.
//
// Lifetime: an object starts with reference count 0. Registering it gives the registry's
// reference; every lookup adds one that the caller gives back with Release; the owner ends the
// object's life with Release (or deletes it directly where its family says so). The object
// deletes itself when Release brings the count to 0, so reference-counted objects live on the
// heap. A subclass that registers itself unregisters itself in its destructor.
//
// The reference (the object's address) is not owned: the registry entry made at registration
// owns it, and removing that entry clears it here.
class CMOObject {
  public:
    CMOObject();
    CMOObject(const CMOObject&) = delete;
    CMOObject& operator=(const CMOObject&) = delete;
    virtual ~CMOObject();

    // The object's state record: the reference text first, then each subclass's fields.
    virtual void Load(CMOWireReader& reader);
    virtual void Store(CMOWireWriter& writer);
    // Reads one string into the reference; without a reference the string is read and dropped.
    virtual void ReadFrom(CMOWireReader& reader);
    // Writes the full reference text as one string (an empty one without a reference).
    virtual void WriteTo(CMOWireWriter& writer);

    // Both answer the new count. Release on a count of 0 changes nothing and answers 0.
    virtual std::uint32_t AddRef();
    virtual std::uint32_t Release();
    virtual std::uint32_t GetRefCount() const;

    // Copies of the reference's parts; empty without a reference.
    virtual std::string GetClassName() const;
    virtual std::string GetManagerName() const;
    virtual std::string GetInstanceName() const;

    virtual void SetOwner(CMOObject* owner);
    virtual CMOObject* GetOwner() const;

    // The full reference text; empty without a reference.
    virtual std::string GetReferenceString() const;
    // The same text without a copy, for a writer that compares it with the one it wrote last.
    // Valid while the object keeps its reference: the caller holds what keeps the object
    // registered (for the agent's children, the controller's lock).
    std::string_view GetReferenceView() const;

    virtual void SetValid(bool valid);
    virtual bool IsValid() const;

    // This object when typeId is its own type id or one of its base classes' (MOTypeId::kObject
    // for the root), else null. Subclasses override CastTo; IsA is the same test.
    virtual CMOObject* CastTo(std::uint32_t typeId);
    CMOObject* IsA(std::uint32_t typeId) { return CastTo(typeId); }
    virtual std::uint32_t GetTypeId() const;
    virtual std::uint32_t GetFamilyId() const;

    virtual void SetReference(CMOObjectReference* reference);
    virtual CMOObjectReference* GetReference() const;

    // Seconds since 1 January 1901 00:00 UTC, taken at construction.
    std::uint32_t GetCreationTime() const { return creationTime_; }

  private:
    friend class CMOObjectRegistry;

    // Adds a reference only while the count is at least 1, so that a lookup never revives an
    // object that is being destroyed. True when added.
    bool AddRefIfLive();
    // Clears the reference when it is the given one; used by the registry that owns it.
    void ForgetReference(const CMOObjectReference* reference);

    mutable CWin32Mutex lock_{false};  // guards the reference count
    std::uint32_t refCount_ = 0;
    std::atomic<CMOObject*> owner_{nullptr};
    std::atomic<CMOObjectReference*> reference_{nullptr};
    std::atomic<bool> valid_{true};
    const std::uint32_t creationTime_;
};
