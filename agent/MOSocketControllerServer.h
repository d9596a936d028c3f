// CMOSocketControllerServer: the agent's network-visible object for one RAID controller, both the
// agent controller and its server. It registers under ("CMOSocketControllerServer", the object
// manager's name, the controller path), writes the controller record that replies and updates
// carry (the record the client's controller proxy reads back), publishes it to the registered
// client updaters, and runs the controller commands 205 to 226.
//
// Updates run and publish only while the object is registered: from the end of its construction
// until its destruction begins (update enabled, written under the controller's lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/AgentCommandServer.h"
#include "agent/AgentController.h"
#include "agent/RecordCache.h"
#include "agent/ServedController.h"
#include "model/ObjectRecords.h"

class CMOObjectHost;
class CMOSocketObjectManager;

class CMOSocketControllerServer : public CMOAgentController,
                                  public CServedController,
                                  public CAgentCommandServer {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kSocketControllerServer;

    // The controller at `devicePath`, brought up and registered with `agent`, which publishes
    // through `manager` (both outlive the object). The creator keeps the object only when the
    // status holds no error afterwards; a reference registered already is the category-8
    // registration error.
    CMOSocketControllerServer(const std::string& devicePath, CMOAgentImpl* agent,
                              CMOSocketObjectManager& manager, CAgentChildFactory& children,
                              CMOStatus& status);
    // Stops the updates under the lock, then leaves the agent's registry.
    ~CMOSocketControllerServer() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // The controller record, with the records of the children to publish; the caller holds the
    // controller's lock.
    void WriteTo(CMOWireWriter& writer) override;
    ControllerRecord MakeRecord();
    // Hands the record to the object manager, which queues it for every client updater. Runs
    // under the controller's lock; nothing is reported back.
    void PublishUpdate() override;

    // Commands 205 to 226, as the routing hands them on.
    void HandleCommand(CMOMessage& message, const std::string& peerHostName,
                       std::uint32_t accessLevel, CMOServerSocket& connection,
                       CMOStatus& status) override;

    // What the command handlers ask of the controller.
    CMOController& GetServedController() override { return *this; }
    CAgentControllerHooks& GetControllerHooks() override { return *this; }
    CMOSocketObjectManager& GetObjectManager() override { return manager_; }
    void SetRequester(const std::string& system, const std::string& user) override;
    void ClearRequester() override;
    std::uint32_t AcquireConfigLock(const std::string& system, const std::string& user,
                                    CMOStatus& status) override;
    std::uint32_t SetAlarmEnabledResult(std::uint32_t enable, CMOStatus& status) override;

  private:
    // The record without its changed objects.
    ControllerRecord MakeFieldsRecord() const;
    // Brings `record` to that record; answers whether a part changed.
    bool FillFieldsRecord(ControllerRecord& record) const;

    CMOSocketObjectManager& manager_;
    std::size_t lastRecordBytes_ = 0;  // what the last record took; under the controller's lock
    // The record without its changed objects, as written last; under the controller's lock.
    CRecordCache<ControllerRecord, &ControllerRecord::WriteFields> keptFields_;
    CMOObjectHost* registry_ = nullptr;  // the agent, once registered
};
