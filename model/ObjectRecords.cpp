/*
 * Turns controller, board, device, virtual disk and drive group records into wire data and back.
 * RecordReader wraps the stream in calls that return false once it has failed, so a record is read
 * as one chain that stops at the first bad field. Each Write must send its fields in the same
 * order and width as its ReadBody takes them, because no tag marks a field. Write starts with the
 * reference, which ReadBody leaves to its caller: ControllerRecord::ReadBody reads a child's
 * reference first and picks the record type by it.
 */
#include "model/ObjectRecords.h"

#include "framework/MOObject.h"
#include "framework/MOObjectReference.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

// --- RecordReader ---------------------------------------------------------------------------

bool RecordReader::Good() const {
    return in_.IsGood();
}

// Fails the stream itself, so later reads on it return false too. The constant result lets a
// caller write `return Reject();`.
bool RecordReader::Reject() {
    in_.SetFailed();
    return false;
}

bool RecordReader::U32(uint32_t& value) {
    if (!Good()) {
        return false;
    }
    // Read into a local and checked before the assignment, so a failed read leaves the caller's
    // value as it was. The other scalar reads work the same way.
    const uint32_t read = in_.ReadU32();
    if (!Good()) {
        return false;
    }
    value = read;
    return true;
}

bool RecordReader::Integer(int32_t& value) {
    if (!Good()) {
        return false;
    }
    const int32_t read = in_.ReadI32();
    if (!Good()) {
        return false;
    }
    value = read;
    return true;
}

bool RecordReader::Flag(bool& value) {
    int32_t read = 0;
    if (!Integer(read)) {
        return false;
    }
    // Any nonzero number is true, so 2 or -1 is accepted although WriteFlag sends only 1 or 0.
    value = read != 0;
    return true;
}

bool RecordReader::Byte(uint8_t& value) {
    if (!Good()) {
        return false;
    }
    const char read = in_.ReadChar();
    if (!Good()) {
        return false;
    }
    // Undoes the cast in WriteByte: where char is signed, 200 travels as -56 and becomes 200 again
    // here.
    value = static_cast<uint8_t>(read);
    return true;
}

// Takes a full 32-bit number off the wire but keeps its low 8 bits: 300 (0x12C) gives 44 (0x2C).
// ControllerRecord uses it for maxPhysicalDevices, which is sent as a whole number; reading one
// byte there instead would shift every field after it.
bool RecordReader::LowByte(uint8_t& value) {
    uint32_t word = 0;
    if (!U32(word)) {
        return false;
    }
    value = static_cast<uint8_t>(word & 0xFFu);
    return true;
}

bool RecordReader::Text(std::string& value) {
    if (!Good()) {
        return false;
    }
    std::string read = in_.ReadString();
    if (!Good()) {
        return false;
    }
    value = std::move(read);
    return true;
}

bool RecordReader::DateTime(CMODateTime& value) {
    uint32_t julianDay = 0;
    uint32_t seconds = 0;
    // Both numbers must arrive before value changes, so a new day is never paired with an old
    // time.
    if (!U32(julianDay) || !U32(seconds)) {
        return false;
    }
    value = CMODateTime(julianDay, seconds);
    return true;
}

// Reads an entry count and refuses it before a caller loops on it. minEntryBytes is the least an
// entry can take on the wire, so a count that the unread bytes could not hold fails the stream at
// once. A count of 0 is fine.
bool RecordReader::Count(uint32_t& count, uint32_t minEntryBytes, uint32_t limit) {
    uint32_t read = 0;
    if (!U32(read)) {
        return false;
    }
    // Multiplied in 64 bits: 400,000,000 entries of 12 bytes need 4,800,000,000, which 32 bits
    // would wrap to 505,032,704 and might let through.
    const uint64_t needed = static_cast<uint64_t>(read) * minEntryBytes;
    if (read > limit || needed > in_.BytesToRead()) {
        return Reject();
    }
    count = read;
    return true;
}

bool RecordReader::References(std::vector<std::string>& references) {
    uint32_t count = 0;
    if (!Count(count, kMinStringBytes)) {
        return false;
    }
    // Collected apart and moved over at the end, so a list that breaks off halfway leaves the
    // caller's old one in place.
    std::vector<std::string> read;
    for (uint32_t i = 0; i < count; ++i) {
        std::string reference;
        if (!Text(reference)) {
            return false;
        }
        read.push_back(std::move(reference));
    }
    references = std::move(read);
    return true;
}

bool RecordReader::Privileges(MethodPrivilegeList& privileges) {
    uint32_t count = 0;
    // Each entry is three numbers: method, privilege and password flag.
    if (!Count(count, 3 * kMinNumberBytes)) {
        return false;
    }
    MethodPrivilegeList read;
    for (uint32_t i = 0; i < count; ++i) {
        MethodPrivilege entry;
        uint32_t password = 0;
        if (!U32(entry.methodId) || !U32(entry.privilege) || !U32(password)) {
            return false;
        }
        // The flag is sent as a full number but stored in a byte, so only the low 8 bits count:
        // 257 is kept as 1.
        entry.passwordRequired = static_cast<uint8_t>(password & 0xFFu);
        read.push_back(entry);
    }
    privileges = std::move(read);
    return true;
}

// --- Writers ------------------------------------------------------------------------------

void WriteDateTime(CMOWireWriter& out, const CMODateTime& value) {
    // The day goes before the seconds, the order in which RecordReader::DateTime reads them.
    out.WriteU32(value.WireJulianDay());
    out.WriteU32(value.WireSeconds());
}

void WriteFlag(CMOWireWriter& out, bool value) {
    out.WriteI32(value ? 1 : 0);
}

void WriteByte(CMOWireWriter& out, uint8_t value) {
    out.WriteChar(static_cast<char>(value));
}

void WriteReferences(CMOWireWriter& out, const std::vector<std::string>& references) {
    // The count comes first and the entries keep their order, on which the stripe order of a
    // virtual disk's groups depends. An empty list is just a count of 0.
    out.WriteU32(static_cast<uint32_t>(references.size()));
    for (const std::string& reference : references) {
        out.WriteString(reference);
    }
}

void WritePrivileges(CMOWireWriter& out, const MethodPrivilegeList& privileges) {
    out.WriteU32(static_cast<uint32_t>(privileges.size()));
    for (const MethodPrivilege& entry : privileges) {
        out.WriteU32(entry.methodId);
        out.WriteU32(entry.privilege);
        // Widened from a byte to a full number, since RecordReader::Privileges reads three numbers
        // per entry.
        out.WriteU32(entry.passwordRequired);
    }
}

// --- Physical device ------------------------------------------------------------------------

void PhyDeviceRecord::Write(CMOWireWriter& out) const {
    out.WriteString(reference);
    WriteDateTime(out, refreshTime);
    WriteByte(out, channel);
    WriteByte(out, targetId);
    WriteByte(out, lun);
    out.WriteU32(capacity);
    out.WriteU32(state);
    out.WriteU32(deviceType);
    out.WriteU32(configurableCapacity);
    out.WriteU32(blockSize);
    out.WriteU32(transferRate);
    out.WriteString(vendorId);
    out.WriteString(productId);
    out.WriteString(serialNumber);
    out.WriteString(firmwareRevision);
    out.WriteString(auxiliaryText);
    WriteFlag(out, relativeAddressing);
    WriteFlag(out, wide32);
    WriteFlag(out, wide16);
    WriteFlag(out, synchronous);
    WriteFlag(out, linkedCommands);
    WriteFlag(out, commandQueuing);
    WriteFlag(out, softReset);
    out.WriteU32(ansiVersion);
    WriteFlag(out, removable);
    out.WriteU32(busWidth);
    WriteFlag(out, locateActive);
    WritePrivileges(out, privileges);
    // Sent for a device without a group as well, because the reader expects a string here in every
    // record.
    out.WriteString(driveGroup);
}

bool PhyDeviceRecord::ReadBody(RecordReader& in) {
    // && runs left to right, so this chain is the wire order. When it stops early, the fields
    // before the bad one already hold new values, so a record that returned false must be
    // discarded.
    return in.DateTime(refreshTime) && in.Byte(channel) && in.Byte(targetId) && in.Byte(lun) &&
           in.U32(capacity) && in.U32(state) && in.U32(deviceType) &&
           in.U32(configurableCapacity) && in.U32(blockSize) && in.U32(transferRate) &&
           in.Text(vendorId) && in.Text(productId) && in.Text(serialNumber) &&
           in.Text(firmwareRevision) && in.Text(auxiliaryText) && in.Flag(relativeAddressing) &&
           in.Flag(wide32) && in.Flag(wide16) && in.Flag(synchronous) && in.Flag(linkedCommands) &&
           in.Flag(commandQueuing) && in.Flag(softReset) && in.U32(ansiVersion) &&
           in.Flag(removable) && in.U32(busWidth) && in.Flag(locateActive) &&
           in.Privileges(privileges) && in.Text(driveGroup);
}

// --- Virtual disk ---------------------------------------------------------------------------

void LogDriveRecord::Write(CMOWireWriter& out) const {
    out.WriteString(reference);
    WriteDateTime(out, refreshTime);
    out.WriteU32(number);
    WriteFlag(out, hasHostAddress);
    // The three address bytes are sent whatever hasHostAddress says, and ReadBody takes them
    // unconditionally; leaving them out on one side would misplace everything that follows.
    WriteByte(out, hostChannel);
    WriteByte(out, hostTargetId);
    WriteByte(out, hostLun);
    out.WriteString(name);
    out.WriteU32(raidLevel);
    out.WriteU32(capacity);
    out.WriteU32(stripSize);
    WriteFlag(out, redundant);
    out.WriteU32(state);
    WriteFlag(out, rebuildActive);
    WriteFlag(out, initializeActive);
    WriteFlag(out, parityCheckActive);
    WriteFlag(out, initialized);
    WriteFlag(out, readCacheEnabled);
    out.WriteU32(parityCheckKind);
    out.WriteU32(writeCachePolicy);
    out.WriteU32(readCachePolicy);
    WriteFlag(out, locateActive);
    out.WriteU32(rebuildRate);
    WritePrivileges(out, privileges);
    WriteReferences(out, driveGroups);
}

bool LogDriveRecord::ReadBody(RecordReader& in) {
    return in.DateTime(refreshTime) && in.U32(number) && in.Flag(hasHostAddress) &&
           in.Byte(hostChannel) && in.Byte(hostTargetId) && in.Byte(hostLun) && in.Text(name) &&
           in.U32(raidLevel) && in.U32(capacity) && in.U32(stripSize) && in.Flag(redundant) &&
           in.U32(state) && in.Flag(rebuildActive) && in.Flag(initializeActive) &&
           in.Flag(parityCheckActive) && in.Flag(initialized) && in.Flag(readCacheEnabled) &&
           in.U32(parityCheckKind) && in.U32(writeCachePolicy) && in.U32(readCachePolicy) &&
           in.Flag(locateActive) && in.U32(rebuildRate) && in.Privileges(privileges) &&
           in.References(driveGroups);
}

// --- Drive group ----------------------------------------------------------------------------

void DriveGroupRecord::Write(CMOWireWriter& out) const {
    out.WriteString(reference);
    WriteDateTime(out, refreshTime);
    out.WriteString(name);
    out.WriteU32(maxDevices);
    out.WriteU32(freeSpace);
    out.WriteU32(deviceCapacity);
    out.WriteU32(number);
    // Two reference lists in a row can be told apart only by their order, so swapping them here
    // would make ReadBody take devices for virtual disks.
    WriteReferences(out, members);
    WriteReferences(out, virtualDisks);
}

bool DriveGroupRecord::ReadBody(RecordReader& in) {
    return in.DateTime(refreshTime) && in.Text(name) && in.U32(maxDevices) && in.U32(freeSpace) &&
           in.U32(deviceCapacity) && in.U32(number) && in.References(members) &&
           in.References(virtualDisks);
}

// --- Controller board -----------------------------------------------------------------------

void ControllerBoardRecord::Write(CMOWireWriter& out) const {
    out.WriteString(reference);
    WriteDateTime(out, refreshTime);
    out.WriteU32(boardNumber);
    out.WriteU32(state);
    out.WriteU32(reservedValue);
    out.WriteU32(hostBusType);
    out.WriteU32(pciBusNumber);
    out.WriteU32(pciDeviceNumber);
    out.WriteString(vendorId);
    out.WriteString(model);
    out.WriteString(firmwareRevision);
    out.WriteString(biosRevision);
    out.WriteString(hardwareRevision);
    out.WriteString(serialNumber);
    // Sent after the strings, away from the other PCI numbers; ReadBody also takes it last.
    out.WriteU32(pciTransferRate);
}

bool ControllerBoardRecord::ReadBody(RecordReader& in) {
    return in.DateTime(refreshTime) && in.U32(boardNumber) && in.U32(state) &&
           in.U32(reservedValue) && in.U32(hostBusType) && in.U32(pciBusNumber) &&
           in.U32(pciDeviceNumber) && in.Text(vendorId) && in.Text(model) &&
           in.Text(firmwareRevision) && in.Text(biosRevision) && in.Text(hardwareRevision) &&
           in.Text(serialNumber) && in.U32(pciTransferRate);
}

// --- Child records --------------------------------------------------------------------------

const std::string& ChildRecordReference(const ChildRecord& record) {
    // The explicit return type matters: without it the lambda would return a copy and the function
    // a dangling reference. The result lives only as long as the record keeps its current content.
    return std::visit([](const auto& child) -> const std::string& { return child.reference; },
                      record);
}

void WriteChildRecord(CMOWireWriter& out, const ChildRecord& record) {
    // Each alternative writes its own reference first, which is what the reader needs to find the
    // type. No type number is sent.
    std::visit([&out](const auto& child) { child.Write(out); }, record);
}

namespace {

template <class Record>
bool ReadChild(RecordReader& in, std::string reference, std::vector<ChildRecord>& children) {
    // The reference has already been taken off the stream to choose Record, so it is handed in and
    // only the body is read. A child that fails is not added to the list.
    Record record;
    record.reference = std::move(reference);
    if (!record.ReadBody(in)) {
        return false;
    }
    children.emplace_back(std::move(record));
    return true;
}

bool ReadCapabilities(RecordReader& in, std::vector<RaidCapability>& capabilities) {
    uint32_t count = 0;
    // Eight numbers make one capability, so this factor has to change with the fields read below
    // and those written in WriteFields.
    if (!in.Count(count, 8 * kMinNumberBytes)) {
        return false;
    }
    std::vector<RaidCapability> read;
    for (uint32_t i = 0; i < count; ++i) {
        RaidCapability c;
        if (!(in.U32(c.level) && in.U32(c.minDevices) && in.U32(c.maxDevices) &&
              in.U32(c.redundantDevices) && in.U32(c.maxRaid0PlusStripes) &&
              in.U32(c.minStripeSizeKb) && in.U32(c.maxStripeSizeKb) &&
              in.U32(c.defaultStripeSizeKb))) {
            return false;
        }
        read.push_back(c);
    }
    capabilities = std::move(read);
    return true;
}

bool ReadCodes(RecordReader& in, std::vector<uint32_t>& codes) {
    uint32_t count = 0;
    // One number per code; the old list is replaced only once all of them have been read.
    if (!in.Count(count, kMinNumberBytes)) {
        return false;
    }
    std::vector<uint32_t> read;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t code = 0;
        if (!in.U32(code)) {
            return false;
        }
        read.push_back(code);
    }
    codes = std::move(read);
    return true;
}

void WriteCodes(CMOWireWriter& out, const std::vector<uint32_t>& codes) {
    out.WriteU32(static_cast<uint32_t>(codes.size()));
    for (uint32_t code : codes) {
        out.WriteU32(code);
    }
}

}  // namespace

// --- Controller -----------------------------------------------------------------------------

void ControllerRecord::Write(CMOWireWriter& out) const {
    WriteFields(out);
    // The number of changed children is sent even when it is 0 or the record has no fields, as
    // ReadBody reads it in either case.
    out.WriteU32(static_cast<uint32_t>(changedObjects.size()));
    for (const ChildRecord& child : changedObjects) {
        WriteChildRecord(out, child);
    }
}

void ControllerRecord::WriteFields(CMOWireWriter& out) const {
    out.WriteString(reference);
    WriteDateTime(out, recordTime);
    out.WriteI32(recordChanged);
    // Without fields the record is only its reference, time and change value, followed by the
    // children. ReadBody asks the same question, so both sides must reach the same answer from
    // what has been sent by then.
    if (HasFields()) {
        WriteReferences(out, boards);
        WriteReferences(out, physicalDevices);
        WriteReferences(out, virtualDisks);
        WriteReferences(out, driveGroups);
        out.WriteU32(static_cast<uint32_t>(raidCapabilities.size()));
        for (const RaidCapability& c : raidCapabilities) {
            // The order of these eight words is the order ReadCapabilities reads.
            for (uint32_t word :
                 {c.level, c.minDevices, c.maxDevices, c.redundantDevices, c.maxRaid0PlusStripes,
                  c.minStripeSizeKb, c.maxStripeSizeKb, c.defaultStripeSizeKb}) {
                out.WriteU32(word);
            }
        }
        WriteCodes(out, writePolicies);
        WriteCodes(out, readPolicies);
        out.WriteString(name);
        out.WriteU32(maxVirtualDisks);
        out.WriteU32(maxPhysicalDevices);
        out.WriteU32(stripeWidthOverride);
        out.WriteU32(maxStripeWidthRaid0);
        out.WriteU32(maxStripeWidthRaid1);
        out.WriteU32(maxStripeWidthRaid5);
        out.WriteU32(maxRaid0PlusStripes);
        // Only the number of channels goes here; their data follows after the two date strings.
        // ReadBody has to remember the count across the fields in between.
        out.WriteU32(static_cast<uint32_t>(channels.size()));
        out.WriteU32(reservedValue);
        out.WriteU32(maxVirtualDiskSize);
        // batteryPresent sits between featureFlag1 and featureFlag2 on the wire, so this list must
        // not be sorted by name.
        for (int32_t flag : {partitioningSupported, featureFlag1, batteryPresent, featureFlag2,
                             featureFlag3, featureFlag4, featureFlag5}) {
            out.WriteI32(flag);
        }
        out.WriteU32(cacheSize);
        out.WriteU32(cacheType);
        out.WriteI32(alarmSounding);
        out.WriteU32(allocationUnit);
        out.WriteI32(alarmEnabled);
        out.WriteU32(batteryBackupStatus);
        out.WriteU32(batteryState);
        out.WriteString(initialCalibrationDate);
        out.WriteString(suggestedReplacementDate);
        for (const ChannelRecord& channel : channels) {
            out.WriteU32(channel.maxTransferRate);
            out.WriteU32(channel.busType);
            out.WriteU32(channel.busWidth);
        }
        WritePrivileges(out, privileges);
        out.WriteI32(initialized);
        out.WriteI32(configurationChangesAllowed);
        out.WriteI32(eventDetected);
    }
}

// Fills the record from the stream after its reference. familyOf gets the record as read so far
// along with a child's reference and tells which type of record follows. On false the record may
// be partly filled and should not be used.
bool ControllerRecord::ReadBody(
    CMOWireReader& stream,
    const std::function<uint32_t(const ControllerRecord&, const std::string&)>& familyOf) {
    RecordReader in(stream);
    // recordChanged has to be read before HasFields is asked below.
    if (!in.DateTime(recordTime) || !in.Integer(recordChanged)) {
        return false;
    }
    if (HasFields()) {
        uint32_t channelCount = 0;
        const bool read =
            in.References(boards) && in.References(physicalDevices) &&
            in.References(virtualDisks) && in.References(driveGroups) &&
            ReadCapabilities(in, raidCapabilities) && ReadCodes(in, writePolicies) &&
            ReadCodes(in, readPolicies) && in.Text(name) && in.U32(maxVirtualDisks) &&
            in.LowByte(maxPhysicalDevices) && in.U32(stripeWidthOverride) &&
            in.U32(maxStripeWidthRaid0) && in.U32(maxStripeWidthRaid1) &&
            in.U32(maxStripeWidthRaid5) && in.U32(maxRaid0PlusStripes) &&
            in.Count(channelCount, 3 * kMinNumberBytes, kMaxRecordChannels) &&
            in.U32(reservedValue) && in.U32(maxVirtualDiskSize) &&
            in.Integer(partitioningSupported) && in.Integer(featureFlag1) &&
            in.Integer(batteryPresent) && in.Integer(featureFlag2) && in.Integer(featureFlag3) &&
            in.Integer(featureFlag4) && in.Integer(featureFlag5) && in.U32(cacheSize) &&
            in.U32(cacheType) && in.Integer(alarmSounding) && in.U32(allocationUnit) &&
            in.Integer(alarmEnabled) && in.U32(batteryBackupStatus) && in.U32(batteryState) &&
            in.Text(initialCalibrationDate) && in.Text(suggestedReplacementDate);
        // The channel count was checked early, against the bytes left at that point and
        // kMaxRecordChannels. The channel reads below still check the stream each time, since the
        // fields in between have used up some of those bytes.
        if (!read) {
            return false;
        }
        // Dropped first so that a record read a second time does not add to its old channels.
        channels.clear();
        for (uint32_t i = 0; i < channelCount; ++i) {
            ChannelRecord channel;
            if (!(in.U32(channel.maxTransferRate) && in.U32(channel.busType) &&
                  in.U32(channel.busWidth))) {
                return false;
            }
            channels.push_back(channel);
        }
        if (!(in.Privileges(privileges) && in.Integer(initialized) &&
              in.Integer(configurationChangesAllowed) && in.Integer(eventDetected))) {
            return false;
        }
    }
    // Every child record holds at least its reference and its date and time.
    uint32_t count = 0;
    if (!in.Count(count, kMinStringBytes + 2 * kMinNumberBytes)) {
        return false;
    }
    // Cleared whether or not the record has fields, so only the children of this message remain.
    changedObjects.clear();
    for (uint32_t i = 0; i < count; ++i) {
        std::string childReference;
        if (!in.Text(childReference)) {
            return false;
        }
        bool read = false;
        // The child lists were read above, which is why they come before the children: familyOf
        // can look the reference up in them. The reference is moved only after this call has used
        // it.
        switch (familyOf(*this, childReference)) {
            case MOTypeId::kControllerBoard:
                read =
                    ReadChild<ControllerBoardRecord>(in, std::move(childReference), changedObjects);
                break;
            case MOTypeId::kPhyDevice:
                read = ReadChild<PhyDeviceRecord>(in, std::move(childReference), changedObjects);
                break;
            case MOTypeId::kLogDrive:
                read = ReadChild<LogDriveRecord>(in, std::move(childReference), changedObjects);
                break;
            case MOTypeId::kDriveGroup:
                read = ReadChild<DriveGroupRecord>(in, std::move(childReference), changedObjects);
                break;
            default:
                // The record gives no length by which an unknown object could be skipped.
                return in.Reject();
        }
        // A broken child ends the whole read, because the start of the next one can no longer be
        // found.
        if (!read) {
            return false;
        }
    }
    return true;
}

// Pairs each reference list with the family of its objects, in wire order. The pointers lead into
// this record, so they must not outlive it.
std::array<ControllerRecord::ChildList, 4> ControllerRecord::ChildLists() const {
    return {{{&boards, MOTypeId::kControllerBoard},
             {&physicalDevices, MOTypeId::kPhyDevice},
             {&virtualDisks, MOTypeId::kLogDrive},
             {&driveGroups, MOTypeId::kDriveGroup}}};
}

uint32_t FamilyInRecordLists(const ControllerRecord& record, const std::string& reference) {
    // kObject stands for "not found" here. Returned by a familyOf, it leads ReadBody to its
    // default case, which rejects the stream.
    if (!record.HasFields()) {
        return MOTypeId::kObject;
    }
    // Parsed once, outside the loops. The comparison is between parsed references, not raw texts.
    const CMOObjectReference wanted(reference);
    for (const auto& [list, family] : record.ChildLists()) {
        for (const std::string& listed : *list) {
            if (CMOObjectReference(listed) == wanted) {
                // The first list that holds the reference decides, so one named both as a board
                // and as a device counts as a board.
                return family;
            }
        }
    }
    return MOTypeId::kObject;
}
