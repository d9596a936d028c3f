// CMOSocketLogDriveServer: the network-visible virtual disk. It registers the agent virtual disk
// under "<controller name>\<number>", writes the virtual disk record that the client's proxy
// reads, and runs the virtual disk commands 400 to 417.
#pragma once

#include <cstdint>
#include <string>

#include "agent/AgentCommandServer.h"
#include "agent/AgentLogDrive.h"
#include "agent/ChildServerRegistration.h"
#include "agent/RecordCache.h"
#include "model/ObjectRecords.h"

class CMOMessage;
class CMOObjectHost;
class CMOServerSocket;

class CMOSocketLogDriveServer final : public CMOAgentLogDrive, public CAgentCommandServer {
  public:
    static constexpr uint32_t kTypeId = MOTypeId::kSocketLogDriveServer;
    static constexpr const char* kClassName = MOClassName::kLogDriveServer;

    // Reads the disk in full, then registers it with `registry` under the manager
    // `managerName`, the number written unsigned; a reference registered already attaches the
    // category-8 registration error.
    CMOSocketLogDriveServer(CControllerHardware* hardware, uint32_t number, const std::string& name,
                            const std::string& alternateName, CMOObjectHost& registry,
                            const std::string& managerName, CAgentChildHost* controller,
                            CMOStatus& status);
    ~CMOSocketLogDriveServer() override;

    CMOObject* CastTo(uint32_t typeId) override;
    uint32_t GetTypeId() const override { return kTypeId; }

    // The virtual disk record (the alternate name is not part of it); the caller holds the
    // controller's lock.
    void WriteTo(CMOWireWriter& writer) override;
    LogDriveRecord MakeRecord() const;
    // The same record, as the bytes it took last when it has not changed since; the caller holds
    // the controller's lock, which guards those bytes.
    void WriteKeptRecord(CMOWireWriter& writer) const;

    // Commands 400 to 417, as the routing hands them on.
    void HandleCommand(CMOMessage& message, const std::string& peerHostName, uint32_t accessLevel,
                       CMOServerSocket& connection, CMOStatus& status) override;

  private:
    // Brings `record` to what the disk holds now; answers whether a part changed.
    bool FillRecord(LogDriveRecord& record) const;

    CChildServerRegistration registration_;
    mutable CRecordCache<LogDriveRecord> keptRecord_;
};
