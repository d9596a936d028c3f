#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "model/AccessBracket.h"
#include "model/Controller.h"
#include "model/PendingConfiguration.h"

class CMOMessage;
class CMOSocketAgentProxy;
class CMOWireReader;

// The client's side of a controller, between the abstract controller and the controller proxy
// that fills it from the wire. It adds what the wire alone does not give:
//
// - the access bracket: the outermost BeginAccess of a thread takes the controller lock, so an
//   agent update, which takes that lock itself, is never applied while a reader is inside;
// - asynchronous updates: the listener thread blocks in AsyncUpdates until the agent changed
//   something, the agent shut down, or the GUI aborted the wait;
// - the agent-shutdown flag and the queue of texts from the agent;
// - the client's view of its access level and of the configuration lock;
// - the guarded creation and deletion of one virtual disk.
//
// The layer is abstract; only the controller proxy is ever constructed. It answers "Function not
// supported by this class" for the commands only the proxy sends.
//
// Lock order: the agent proxy's lock, then the controller lock, then the pending lock; the
// message lock comes last and nothing else is taken while it is held.
class CMOClientController : public CMOController {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kClientController;

    // What wakes the listener (SignalAsyncUpdate).
    enum WakeReason : uint32_t {
        kWakeUpdate = 1,      // an agent update was applied
        kWakeShutdown = 2,    // the agent shuts down
        kWakeMessage = 3,     // a text from the agent was queued
        kWakeAbort = 4,       // the GUI aborts the wait
        kWakeClearAbort = 5,  // the GUI allows waiting again
    };

    // A controller owned by `agent` (its owner object as well).
    explicit CMOClientController(CMOSocketAgentProxy* agent);
    ~CMOClientController() override;

    // Itself for kClientController and kObject only.
    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // --- Access ---------------------------------------------------------------------------
    void BeginAccess() override;
    void EndAccess() override;

    // The value of the last lock reply (see SetLockHeld).
    bool IsLockHeld() override;
    // The agent proxy's level; full access (2) counts as view only (1) while the controller
    // allows no configuration changes.
    uint32_t GetAccessLevel() override;
    bool IsPasswordEnabled() override;

    // --- Asynchronous updates ---------------------------------------------------------------
    // Blocks until there is something to report: an update or the agent's shutdown not reported
    // yet (reported once, however many came), or a text from the agent waiting. Fails at once
    // with "AsyncUpdates function aborted by AbortAsyncUpdates" while waiting is aborted; the
    // abort is looked at first.
    void AsyncUpdates(CMOStatus& status) override;
    // Mode 1 allows waiting again; any other mode aborts (a waiting AsyncUpdates fails).
    void AbortAsyncUpdates(CMOStatus& status, uint32_t mode) override;
    // The status is not consulted.
    bool IsAgentShuttingDown(CMOStatus& status) override;
    // Takes the oldest waiting text from the agent; false when none waits.
    bool GetNextAgentMessage(std::string& text, CMOStatus& status) override;
    // Texts from the agent are kept only while enabled (not at construction).
    void SetAgentMessagesEnabled(bool enabled) override;

    // Sets the flags of `reason` under the message lock and wakes the listener. Waking cannot
    // fail, so an agent's delivery never fails because of it.
    void SignalAsyncUpdate(uint32_t reason, CMOStatus& status);
    // Queues a text from the agent when texts are enabled, and wakes the listener.
    void QueueAgentMessage(const std::string& text);
    // Marks the agent as shutting down (never cleared) and wakes the listener.
    void SetAgentShuttingDown();

    // An agent update about this controller (an UpdaterObjectUpdate whose body is the
    // controller's reference and record): reads the record under the controller lock,
    // revalidates the pending configuration and wakes the listener. A controller that is no
    // longer valid answers "Object is invalid." (category 2) and reads nothing.
    virtual void ApplyUpdate(CMOMessage& message, CMOStatus& status);
    // Reads one controller record (after its reference) under the controller lock, with
    // ReadFrom, which the proxy implements; a record ReadFrom refuses (the reader failed) is a
    // malformed message (category 5). The pending configuration is then revalidated.
    void ReadControllerRecord(CMOWireReader& reader, CMOStatus& status);

    // Both answer GetNumber without error and the numbers are equal.
    static bool SameVirtualDisk(CMOLogDrive* a, CMOLogDrive* b);

    // --- Pending configuration (PendingConfiguration) ------------------------------------
    uint32_t GetFreeLogicalArrayCount(CMOStatus& status) override;
    bool IsPendingConfigurationValid(CMOStatus& status) override;
    VirtualDiskRequest AddPendingVirtualDisk(const PhyDeviceList& devices, uint32_t level,
                                             uint32_t writePolicy, uint32_t stripeSizeBytes,
                                             CMOStatus& status, uint32_t stripes,
                                             uint32_t sizeBlocks, uint32_t rebuildRate,
                                             uint32_t readPolicy) override;
    std::vector<VirtualDiskRequest> GetPendingVirtualDisks(CMOStatus& status, uint32_t id) override;
    bool DeletePendingVirtualDisk(uint32_t id, CMOStatus& status) override;
    void ClearPendingConfiguration(CMOStatus& status) override;
    ResultPairList CommitPendingConfiguration(CMOStatus& status) override;
    PendingDriveGroup* FindPendingDriveGroup(CMOPhyDevice* device) override;

    // --- Guarded commands ---------------------------------------------------------------
    // Checks one virtual disk against the controller's rules inside the access bracket, clears
    // the pending configuration and sends it alone; answers the new disk's state, or 8 on any
    // failure.
    uint32_t CreateVirtualDisk(const PhyDeviceList& devices, uint32_t level, uint32_t writePolicy,
                               uint32_t stripeSizeBytes, CMOStatus& status, uint32_t stripes,
                               uint32_t sizeBlocks, uint32_t rebuildRate,
                               uint32_t readPolicy) override;
    // Checks that the disk is one of this controller's and valid, clears the pending
    // configuration and sends the deletion.
    void DeleteVirtualDisk(CMOLogDrive* virtualDisk, CMOStatus& status) override;

    // --- Commands only the proxy sends ------------------------------------------------------
    void StartBatteryCalibration(CMOStatus& status) override;
    void Refresh(int mode, CMOStatus& status) override;
    std::vector<std::string> GetWarningList(CMOStatus& status) override;
    std::string GetNextVirtualDiskName(CMOStatus& status) override;
    void DeleteVirtualDisks(const LogDriveList& virtualDisks, CMOStatus& status) override;
    void ClearConfiguration(CMOStatus& status) override;
    ResultPairList CreateConfiguration(const std::vector<VirtualDiskRequest>& requests,
                                       CMOStatus& status) override;
    virtual uint32_t ReservedNamedOperation1(const std::string& text, CMOStatus& status);
    virtual uint32_t ReservedNamedOperation2(const std::string& text, CMOStatus& status);

  protected:
    // Set from the lock reply, cleared by a successful unlock.
    void SetLockHeld(bool held) { lockHeld_ = held; }

    // Re-checks the pending configuration against the controller's new state; run while the
    // controller lock is held, after every record read.
    void RevalidatePendingConfiguration();

  private:
    CMOSocketAgentProxy* const agentProxy_;
    bool lockHeld_ = false;
    AccessBracket access_{*this};
    PendingConfiguration pending_{*this};

    // Guarded by messageLock_.
    std::mutex messageLock_;
    std::condition_variable wake_;
    bool wakePending_ = false;  // something changed since the listener last looked
    bool updatePending_ = false;
    bool aborted_ = false;
    bool agentShuttingDown_ = false;
    bool messagesEnabled_ = false;
    std::deque<std::string> agentMessages_;
};
