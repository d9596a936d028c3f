// The wire records of a controller and of its boards, physical devices, virtual disks and drive
// groups, as plain values. The agent fills them from its objects and writes them; the client's
// proxies read them back. Both sides use these layouts, so the bytes cannot drift apart.
//
// Encodings are those of CMOWireWriter: "u32" and "integer" fields are decimal numbers on their
// own line, "u8" fields one escape unit, strings counted and quoted, references one string with
// the full reference text.
//
// Readers are strict: every field is tested as it is read, counts are bounded by what is left of
// the body (no count reserves storage), and a value the layout cannot hold (a channel count above
// kMaxRecordChannels, a child record of an unknown family) puts the reader into its failed state.
// A record whose reader failed is incomplete and must be thrown away: callers parse into a
// temporary and apply it only when the whole record was read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/MOClassNames.h"
#include "framework/MODateTime.h"
#include "model/MethodPrivilege.h"
#include "model/StorageTypes.h"

class CMOWireReader;
class CMOWireWriter;

// The reference text a physical device record carries when the device is in no drive group.
inline constexpr std::string_view kNoDriveGroupReference = MOClassName::kNoDriveGroupReference;

// The channel table of a controller holds this many channels.
inline constexpr uint32_t kMaxRecordChannels = 4;

// A checked view of a wire reader for record readers. Every operation does nothing and answers
// false once the reader has failed, and answers whether the reader is still good after it.
class RecordReader {
  public:
    explicit RecordReader(CMOWireReader& in) : in_(in) {}

    bool U32(uint32_t& value);
    bool Integer(int32_t& value);
    bool Flag(bool& value);  // an integer; any value but 0 is true
    bool Byte(uint8_t& value);
    // A u32 of which only the low 8 bits are kept.
    bool LowByte(uint8_t& value);
    bool Text(std::string& value);
    // The record date (Julian day) and time (seconds since 1901), two u32 numbers.
    bool DateTime(CMODateTime& value);
    // A u32 count of entries of at least `minEntryBytes` bytes each: fails when the entries could
    // not fit in what is left of the body or when the count is above `limit`.
    bool Count(uint32_t& count, uint32_t minEntryBytes, uint32_t limit = 0xFFFFFFFFu);
    // A count, then that many reference texts.
    bool References(std::vector<std::string>& references);
    // A count, then that many (method id, privilege, password required) triples of u32; the
    // password flag keeps its low 8 bits.
    bool Privileges(MethodPrivilegeList& privileges);
    // Puts the reader into its failed state; answers false.
    bool Reject();

    bool Good() const;

  private:
    CMOWireReader& in_;
};

// Smallest encodings, used to bound counts: a number is at least a digit and its line feed, a
// string at least its length and two quotes.
inline constexpr uint32_t kMinNumberBytes = 2;
inline constexpr uint32_t kMinStringBytes = 4;

// Writers for the same layouts.
void WriteDateTime(CMOWireWriter& out, const CMODateTime& value);
void WriteFlag(CMOWireWriter& out, bool value);
void WriteByte(CMOWireWriter& out, uint8_t value);
void WriteReferences(CMOWireWriter& out, const std::vector<std::string>& references);
void WritePrivileges(CMOWireWriter& out, const MethodPrivilegeList& privileges);

// Each object record starts with the object's reference; Write writes it, ReadBody reads what
// follows it (the caller has read the reference to find the object the record is for).

// A physical device's own values, as its record carries them and as the model keeps them
// (CMOPhyDevice holds one); its drive group is a link, kept apart.
struct PhyDeviceFields {
    uint8_t channel = 0;
    uint8_t targetId = 0;
    uint8_t lun = 0;
    uint32_t capacity = 0;  // blocks, less 16 reserved; 0 for a device that is not a disk
    uint32_t state = 0;
    uint32_t deviceType = 0;
    uint32_t configurableCapacity = 0;  // blocks, whole allocation units
    uint32_t blockSize = 0;
    uint32_t transferRate = 0;  // bytes per second
    std::string vendorId;       // INQUIRY, 8 characters
    std::string productId;      // INQUIRY, 16 characters
    std::string serialNumber;
    std::string firmwareRevision;     // INQUIRY, 4 characters
    std::string auxiliaryText;        // always empty in this system
    bool relativeAddressing = false;  // INQUIRY byte 7 bit 7
    bool wide32 = false;              // bit 6
    bool wide16 = false;              // bit 5
    bool synchronous = false;         // bit 4
    bool linkedCommands = false;      // bit 3
    bool commandQueuing = false;      // bit 1
    bool softReset = false;           // bit 0
    uint32_t ansiVersion = 0;         // INQUIRY byte 2 bits 0-2
    bool removable = false;           // INQUIRY byte 1 bit 7
    uint32_t busWidth = 0;            // 0 not reported, 1 8-bit, 2 16, 3 32
    bool locateActive = false;
    MethodPrivilegeList privileges;

    friend bool operator==(const PhyDeviceFields&, const PhyDeviceFields&) = default;
};

struct PhyDeviceRecord : PhyDeviceFields {
    std::string reference;
    CMODateTime refreshTime;
    std::string driveGroup{kNoDriveGroupReference};

    friend bool operator==(const PhyDeviceRecord&, const PhyDeviceRecord&) = default;
    void Write(CMOWireWriter& out) const;
    bool ReadBody(RecordReader& in);
};

// A virtual disk's own values, as its record carries them and as the model keeps them
// (CMOLogDrive holds one); its drive groups are links, kept apart.
struct LogDriveFields {
    uint32_t number = 0;
    bool hasHostAddress = false;
    uint8_t hostChannel = 0;
    uint8_t hostTargetId = 0;
    uint8_t hostLun = 0;
    std::string name;
    uint32_t raidLevel = 0;
    uint32_t capacity = 0;   // KB: the array size in blocks over 2
    uint32_t stripSize = 0;  // bytes; 0 for RAID 1
    bool redundant = false;  // levels 1, 5, 0+1 and 0+5
    uint32_t state = 0;
    bool rebuildActive = false;
    bool initializeActive = false;   // on the wire only
    bool parityCheckActive = false;  // on the wire only
    bool initialized = false;        // the disk has been seen good
    bool readCacheEnabled = false;
    uint32_t parityCheckKind = 0;
    uint32_t writeCachePolicy = 0;
    uint32_t readCachePolicy = 0;
    bool locateActive = false;
    uint32_t rebuildRate = 0;  // 1..10; 0 for a single-device disk
    MethodPrivilegeList privileges;

    friend bool operator==(const LogDriveFields&, const LogDriveFields&) = default;
};

struct LogDriveRecord : LogDriveFields {
    std::string reference;
    CMODateTime refreshTime;
    std::vector<std::string> driveGroups;  // one per stripe, in stripe order

    friend bool operator==(const LogDriveRecord&, const LogDriveRecord&) = default;
    void Write(CMOWireWriter& out) const;
    bool ReadBody(RecordReader& in);
};

struct DriveGroupRecord {
    std::string reference;
    CMODateTime refreshTime;
    std::string name;
    uint32_t maxDevices = 0;
    uint32_t freeSpace = 0;
    uint32_t deviceCapacity = 0;
    uint32_t number = 0;
    std::vector<std::string> members;
    std::vector<std::string> virtualDisks;

    friend bool operator==(const DriveGroupRecord&, const DriveGroupRecord&) = default;
    void Write(CMOWireWriter& out) const;
    bool ReadBody(RecordReader& in);
};

// A board's own values, as its record carries them and as the model keeps them
// (CMOControllerBoard holds one).
struct ControllerBoardFields {
    uint32_t boardNumber = 0;  // index on its controller
    uint32_t state = 0;
    uint32_t reservedValue = 0;
    uint32_t hostBusType = 0;
    uint32_t pciBusNumber = 0;
    uint32_t pciDeviceNumber = 0;
    std::string vendorId;
    std::string model;
    std::string firmwareRevision;
    std::string biosRevision;      // the firmware version text of the board
    std::string hardwareRevision;  // the controller label the board reports
    std::string serialNumber;
    uint32_t pciTransferRate = 0;

    friend bool operator==(const ControllerBoardFields&, const ControllerBoardFields&) = default;
};

struct ControllerBoardRecord : ControllerBoardFields {
    std::string reference;
    CMODateTime refreshTime;

    friend bool operator==(const ControllerBoardRecord&, const ControllerBoardRecord&) = default;
    void Write(CMOWireWriter& out) const;
    bool ReadBody(RecordReader& in);
};

// One record of a controller record's changed-objects section.
using ChildRecord =
    std::variant<ControllerBoardRecord, PhyDeviceRecord, LogDriveRecord, DriveGroupRecord>;

const std::string& ChildRecordReference(const ChildRecord& record);
void WriteChildRecord(CMOWireWriter& out, const ChildRecord& record);

struct ChannelRecord {
    uint32_t maxTransferRate = 0;
    uint32_t busType = 0;
    uint32_t busWidth = 0;

    friend bool operator==(const ChannelRecord&, const ChannelRecord&) = default;
};

// The controller's own values, as its record carries them and as the model keeps them
// (CMOController holds one): the agent writes them and the client's proxy applies them whole.
// "integer" fields keep the wire's signed form; the channel table and the child lists are not
// part of it, since the model keeps them in shapes of its own.
struct ControllerFields {
    std::vector<RaidCapability> raidCapabilities;
    std::vector<uint32_t> writePolicies;
    std::vector<uint32_t> readPolicies;
    std::string name;
    uint32_t maxVirtualDisks = 0;
    uint8_t maxPhysicalDevices = 0;  // channels times targets; a u32 whose low 8 bits are kept
    uint32_t stripeWidthOverride = 0;
    uint32_t maxStripeWidthRaid0 = 0;
    uint32_t maxStripeWidthRaid1 = 0;  // also the mirrored stripes of RAID 0+1
    uint32_t maxStripeWidthRaid5 = 0;  // also the parity stripes of RAID 0+5
    uint32_t maxRaid0PlusStripes = 0;
    uint32_t reservedValue = 0;
    uint32_t maxVirtualDiskSize = 0;  // blocks
    int32_t partitioningSupported = 0;
    int32_t featureFlag1 = 0;
    int32_t batteryPresent = 0;
    int32_t featureFlag2 = 0;
    int32_t featureFlag3 = 0;
    int32_t featureFlag4 = 0;
    int32_t featureFlag5 = 0;
    uint32_t cacheSize = 0;  // bytes
    uint32_t cacheType = 0;
    int32_t alarmSounding = 0;
    uint32_t allocationUnit = 0;  // blocks
    int32_t alarmEnabled = 0;
    uint32_t batteryBackupStatus = 0;  // 1 sufficient or no battery, 2 hold-up too short
    uint32_t batteryState = 0;
    std::string initialCalibrationDate;
    std::string suggestedReplacementDate;
    MethodPrivilegeList privileges;
    int32_t initialized = 0;
    int32_t configurationChangesAllowed = 0;
    int32_t eventDetected = 0;

    friend bool operator==(const ControllerFields&, const ControllerFields&) = default;
};

// The controller record. Its fields, the child lists and the channel table are on the wire only
// when `recordChanged` is 1; the changed objects always end the record.
struct ControllerRecord : ControllerFields {
    std::string reference;
    CMODateTime recordTime;
    int32_t recordChanged = 0;

    std::vector<std::string> boards;
    std::vector<std::string> physicalDevices;
    std::vector<std::string> virtualDisks;
    std::vector<std::string> driveGroups;
    // Channel 0 first; its size is the channel count, at most kMaxRecordChannels.
    std::vector<ChannelRecord> channels;

    std::vector<ChildRecord> changedObjects;

    bool HasFields() const { return recordChanged == 1; }

    // The four child lists, each with the family (MOTypeId) of the objects it names.
    using ChildList = std::pair<const std::vector<std::string>*, uint32_t>;
    std::array<ChildList, 4> ChildLists() const;

    friend bool operator==(const ControllerRecord&, const ControllerRecord&) = default;
    void Write(CMOWireWriter& out) const;
    // Everything Write writes before the changed objects, which must follow: their count, then
    // each child record (WriteChildRecord, or the child's own Write). For a writer that makes the
    // child records as it writes them rather than holding them all.
    void WriteFields(CMOWireWriter& out) const;
    // Reads the record after its reference. `familyOf` names the family
    // (MOTypeId::kControllerBoard, kPhyDevice, kLogDrive or kDriveGroup) of a changed object's
    // reference, or anything else for a reference the reader does not know, which makes the record
    // malformed. It is called after the record's own lists have been read, so it may consult them.
    bool ReadBody(
        CMOWireReader& in,
        const std::function<uint32_t(const ControllerRecord&, const std::string&)>& familyOf);
};

// The family of `reference` by the record's own lists (boards, devices, virtual disks, drive
// groups; references compared part by part), or MOTypeId::kObject when the record lists no such
// object or carries no lists.
uint32_t FamilyInRecordLists(const ControllerRecord& record, const std::string& reference);
