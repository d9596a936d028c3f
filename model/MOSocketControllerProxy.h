// CMOSocketControllerProxy: the applet's image of one controller of an agent. It fills the
// controller's fields and keeps the proxies of its boards, physical devices, virtual disks and
// drive groups in step with the controller records the agent sends (in the controller-list reply
// and in every update), and turns each controller command into an object command to the agent's
// controller object, with the password step where the command's privilege asks for one.
//
// Records are applied whole or not at all: ReadFrom parses the record, the changed objects'
// records included, into temporaries, checks that every object they name is one of this
// controller's children of the family the record expects, and only then changes anything. A
// record that fails leaves the reader failed (the caller reports a malformed message) and the
// model as it was.
//
// Child proxies are created only for the controller record's own lists. A full record that no
// longer names a child drops it: its siblings forget it, it turns invalid and the model gives up
// its hold, so it is deleted once no other holder (which took a reference) keeps it.
//
// Threads: commands run on the GUI thread; ReadFrom runs with the controller lock held, on the
// GUI thread while the agent proxy reads a controller list and on the update thread for an
// update.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/MORef.h"
#include "model/MOClientController.h"
#include "model/ObjectRecords.h"

class CMOObjectReference;
class CMOSocketAgentProxy;

class CMOSocketControllerProxy : public CMOClientController {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kSocketControllerProxy;

    // Registers with `agent`'s proxy registry under `reference` and takes the registered
    // reference as its own; the agent proxy then has it read its record.
    CMOSocketControllerProxy(CMOSocketAgentProxy* agent, const CMOObjectReference& reference);
    // Releases every board, virtual disk, drive group and device proxy, then leaves the registry.
    ~CMOSocketControllerProxy() override;

    // Itself for its own type id, the controller family and the root; nothing else (the client
    // layer's id included).
    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // Reads one controller record after its reference (see above).
    void ReadFrom(CMOWireReader& reader) override;

    // --- Commands ---------------------------------------------------------------------------
    void StartBatteryCalibration(CMOStatus& status) override;        // 223
    void SilenceAlarm(CMOStatus& status) override;                   // 220
    void SetAlarmEnabled(bool enabled, CMOStatus& status) override;  // 219
    void Refresh(int mode, CMOStatus& status) override;              // 216; the applet sends 1
    // 217: 1 when the configuration lock is held, and then its holder's system name and client
    // identity; the outputs are left alone otherwise.
    uint32_t GetLockOwner(std::string& systemName, std::string& clientIdentity,
                          CMOStatus& status) override;
    std::vector<std::string> GetWarningList(CMOStatus& status) override;  // 226
    std::string GetNextVirtualDiskName(CMOStatus& status) override;       // 214
    // 206 and 215 first make sure no pending configuration is left behind: an invalidated one
    // fails the command, a valid one is cleared.
    void DeleteVirtualDisks(const LogDriveList& virtualDisks, CMOStatus& status) override;
    void ClearConfiguration(CMOStatus& status) override;
    // 212: the reply also becomes the lock-held flag; 213: a success clears it.
    uint32_t LockConfiguration(CMOStatus& status) override;
    void UnlockConfiguration(CMOStatus& status) override;
    // 205: one result pair per virtual disk the agent created, in its order; empty on failure.
    ResultPairList CreateConfiguration(const std::vector<VirtualDiskRequest>& requests,
                                       CMOStatus& status) override;

    // The request fields of command 205 for `requests`, as the proxy sends them.
    static void WriteConfigurationRequests(CMOWireWriter& out,
                                           const std::vector<VirtualDiskRequest>& requests);

  private:
    // The pending-configuration step of 206 and 215; false when it ends the command.
    bool LeaveNoPendingConfiguration(CMOStatus& status);
    // Checks a parsed record against this controller's children; false when it names anything
    // it must not.
    bool CheckRecord(const ControllerRecord& record);
    void ApplyRecord(const ControllerRecord& record);
    void ApplyFields(const ControllerRecord& record);
    // Every child proxy, in release order: boards, virtual disks, drive groups, devices.
    std::vector<CMOObject*> AllChildren() const;
    // Releases `gone`, which no list holds any more, after every remaining child forgot it.
    void ReleaseChildren(const std::vector<CMOObject*>& gone);

    CMOSocketAgentProxy* const agent_;
    // Released devices the pending configuration still named, each with a reference held.
    std::vector<CMORef<CMOObject>> retired_;
};
