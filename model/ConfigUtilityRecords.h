// The records a configuration utility reads from the agent on its own host: summaries of the
// controllers with their channels, virtual disks and physical devices, and the list of connected
// clients. They travel in AgentConfigureAndQuery replies; the agent writes them with Write and
// the utility reads them with Read, both in the encodings of CMOWireWriter.
//
// Readers follow the rules of the object records (ObjectRecords.h): every field is tested as it
// is read, counts are bounded by what is left of the body, and a reader that fails leaves the
// record in an unspecified state to be thrown away.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>

class CMOWireReader;
class CMOWireWriter;

// The text of a battery state code: "Not Present", "Bad", "Good", "Charging", "Initial
// Caliberation", "Maintenance Caliberation", "Expired" for 1 to 7, "Unknown" for anything else.
std::string_view BatteryStateText(uint32_t batteryState);

struct ChannelSummary {
    uint32_t channelNumber = 0;
    uint32_t maxTransferRate = 0;
    uint32_t busWidth = 0;
    uint32_t busType = 0;

    friend bool operator==(const ChannelSummary&, const ChannelSummary&) = default;
};

struct VirtualDiskSummary {
    std::string name;
    uint32_t raidLevel = 0;
    uint32_t capacity = 0;
    uint32_t stripSize = 0;
    uint32_t rebuildRate = 0;
    uint32_t writeCachePolicy = 0;
    uint32_t readCachePolicy = 0;
    uint32_t state = 0;
    uint32_t stripeCount = 1;  // at least 1: the agent reports a single stripe as 1
    uint32_t memberCount = 0;

    friend bool operator==(const VirtualDiskSummary&, const VirtualDiskSummary&) = default;
    void Write(CMOWireWriter& out) const;
    bool Read(CMOWireReader& in);
};

struct PhysicalDeviceSummary {
    uint8_t channel = 0;
    uint8_t targetId = 0;
    std::string vendorId;
    std::string productId;
    std::string firmwareRevision;
    uint32_t transferRate = 0;
    uint32_t busWidth = 0;
    uint32_t state = 0;
    std::list<std::string> virtualDiskNames;  // the virtual disks that use the device

    friend bool operator==(const PhysicalDeviceSummary&, const PhysicalDeviceSummary&) = default;
    void Write(CMOWireWriter& out) const;
    bool Read(CMOWireReader& in);
};

struct ControllerSummary {
    std::string controllerName;
    std::string boardModel;
    std::string boardHardwareRevision;
    std::string boardBiosRevision;
    std::string boardFirmwareRevision;
    uint32_t cacheSize = 0;
    uint32_t cacheType = 0;
    std::string boardSerialNumber;
    int32_t alarmEnabled = 0;
    std::string batteryState;  // BatteryStateText
    std::string initialBatteryCalibrationDate;
    std::string suggestedBatteryReplacementDate;
    std::list<ChannelSummary> channels;
    std::list<VirtualDiskSummary> virtualDisks;
    std::list<PhysicalDeviceSummary> physicalDevices;

    friend bool operator==(const ControllerSummary&, const ControllerSummary&) = default;
    void Write(CMOWireWriter& out) const;
    bool Read(CMOWireReader& in);
};

// All controller summaries: u32 count, then the summaries.
struct ControllerSummaryList {
    uint32_t count = 0;
    std::list<ControllerSummary> summaries;

    void Write(CMOWireWriter& out) const;
    bool Read(CMOWireReader& in);
};

// One connected client of the agent.
struct ClientInfo {
    uint32_t connectionCount = 0;
    std::string hostName;
    std::string clientIdentity;

    friend bool operator==(const ClientInfo&, const ClientInfo&) = default;
};

struct ClientInfoList {
    uint32_t count = 0;
    std::list<ClientInfo> clients;

    // The agent's list of connected clients: u32 n, then n entries of host name, client
    // identity and connection count. Read leaves out the entry whose identity equals
    // `ownIdentity` (the utility's own connection) and counts one less for it.
    void Write(CMOWireWriter& out) const;
    bool Read(CMOWireReader& in, std::string_view ownIdentity);
};

// The operations of an AgentConfigureAndQuery request
// (CMOSocketAgentProxy::AgentConfigureAndQuery).
enum ConfigureQueryOperation : uint32_t {
    kQueryControllerSummary = 1,     // input text: controller name; output summary
    kQueryAllControllerSummary = 2,  // output summaries
    kReloadClientList = 3,
    kShutdownAgent = 4,     // input number: optional, 0 when not given
    kSetBinaryLogging = 5,  // input number: the setting
    kGetBinaryLogging = 6,  // output setting
    kSilenceAllAlarms = 7,
    kGetCurrentClients = 8,       // output clients
    kBroadcastClientMessage = 9,  // input text: the message
    kGetAgentVersion = 10,        // output text
};

// What one operation takes; which member it uses is named above.
struct ConfigureQueryInput {
    std::optional<std::string> text;
    std::optional<uint32_t> number;
};

// Where one operation puts what it reads; the member it uses must be given.
struct ConfigureQueryOutput {
    ControllerSummary* summary = nullptr;
    ControllerSummaryList* summaries = nullptr;
    int32_t* setting = nullptr;
    ClientInfoList* clients = nullptr;
    std::string* text = nullptr;
};
