/*
 * Encodes and decodes the summary and client records, and turns battery codes into text. Each
 * Write fixes a field order that the matching Read repeats, since the wire carries no field names.
 * Lists travel as a count followed by their entries, and all of them are read through one helper
 * that bounds the count first. Nested records read themselves from the same stream, so a failure
 * at any depth ends the whole read with false.
 */
#include "model/ConfigUtilityRecords.h"

#include <array>

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/ObjectRecords.h"

std::string_view BatteryStateText(uint32_t batteryState) {
    static constexpr std::array<std::string_view, 7> kTexts = {"Not Present",
                                                               "Bad",
                                                               "Good",
                                                               "Charging",
                                                               "Initial Caliberation",
                                                               "Maintenance Caliberation",
                                                               "Expired"};
    // The lower bound keeps code 0 from wrapping around in the subtraction. Code 1 takes index 0,
    // "Not Present", code 7 takes index 6, "Expired", and 8 falls through to "Unknown". The texts
    // are literals, so the returned view stays valid.
    if (batteryState >= 1 && batteryState <= kTexts.size()) {
        return kTexts[batteryState - 1];
    }
    return "Unknown";
}

namespace {

// Reads a count, then that many entries with `readOne`, appending them to `list` only when all
// of them were read.
template <class T, class ReadOne>
bool ReadList(RecordReader& in, uint32_t minEntryBytes, std::list<T>& list, ReadOne&& readOne) {
    uint32_t count = 0;
    // The count comes from the peer, so it is checked against the smallest size an entry can have
    // before the loop starts. The minimum must never exceed what a real entry can take, or valid
    // lists would be refused; a field added to a record may raise it.
    if (!in.Count(count, minEntryBytes)) {
        return false;
    }
    std::list<T> read;
    for (uint32_t i = 0; i < count; ++i) {
        T entry;
        if (!readOne(entry)) {
            return false;
        }
        read.push_back(std::move(entry));
    }
    // The finished list replaces whatever the target held, so reading into a used record leaves no
    // old entries behind.
    list = std::move(read);
    return true;
}

}  // namespace

void VirtualDiskSummary::Write(CMOWireWriter& out) const {
    out.WriteString(name);
    // The order in these braces is the wire order and must match the chain in Read. All nine are
    // plain u32, so swapping two would still decode without an error, only into the wrong fields.
    for (uint32_t value : {raidLevel, capacity, stripSize, rebuildRate, writeCachePolicy,
                           readCachePolicy, state, stripeCount, memberCount}) {
        out.WriteU32(value);
    }
}

bool VirtualDiskSummary::Read(CMOWireReader& stream) {
    RecordReader in(stream);
    // The chain stops at the first field that fails, so later fields keep their former values and
    // the caller must discard the record.
    return in.Text(name) && in.U32(raidLevel) && in.U32(capacity) && in.U32(stripSize) &&
           in.U32(rebuildRate) && in.U32(writeCachePolicy) && in.U32(readCachePolicy) &&
           in.U32(state) && in.U32(stripeCount) && in.U32(memberCount);
}

void PhysicalDeviceSummary::Write(CMOWireWriter& out) const {
    // Channel and target travel as single bytes. They are the 2 in the minimum device size that
    // ControllerSummary::Read passes to ReadList.
    WriteByte(out, channel);
    WriteByte(out, targetId);
    out.WriteString(vendorId);
    out.WriteString(productId);
    out.WriteString(firmwareRevision);
    out.WriteU32(transferRate);
    out.WriteU32(busWidth);
    out.WriteU32(state);
    out.WriteU32(static_cast<uint32_t>(virtualDiskNames.size()));
    for (const std::string& name : virtualDiskNames) {
        out.WriteString(name);
    }
}

bool PhysicalDeviceSummary::Read(CMOWireReader& stream) {
    RecordReader in(stream);
    // The names come last as a counted list. An empty list still takes its count, which is why the
    // minimum size of a device includes four numbers: rate, width, state and this count.
    return in.Byte(channel) && in.Byte(targetId) && in.Text(vendorId) && in.Text(productId) &&
           in.Text(firmwareRevision) && in.U32(transferRate) && in.U32(busWidth) && in.U32(state) &&
           ReadList(in, kMinStringBytes, virtualDiskNames,
                    [&in](std::string& name) { return in.Text(name); });
}

void ControllerSummary::Write(CMOWireWriter& out) const {
    // Pointers are listed because an initializer list of strings would copy each of them.
    for (const std::string* text : {&controllerName, &boardModel, &boardHardwareRevision,
                                    &boardBiosRevision, &boardFirmwareRevision}) {
        out.WriteString(*text);
    }
    out.WriteU32(cacheSize);
    out.WriteU32(cacheType);
    out.WriteString(boardSerialNumber);
    out.WriteI32(alarmEnabled);
    out.WriteString(batteryState);
    out.WriteString(initialBatteryCalibrationDate);
    out.WriteString(suggestedBatteryReplacementDate);
    // Three counted lists close the record, in the order channels, virtual disks, physical
    // devices. The reader finds where one ends only from its count, so count and entries must come
    // from the same list.
    out.WriteU32(static_cast<uint32_t>(channels.size()));
    for (const ChannelSummary& channel : channels) {
        out.WriteU32(channel.channelNumber);
        out.WriteU32(channel.maxTransferRate);
        out.WriteU32(channel.busWidth);
        out.WriteU32(channel.busType);
    }
    out.WriteU32(static_cast<uint32_t>(virtualDisks.size()));
    for (const VirtualDiskSummary& disk : virtualDisks) {
        disk.Write(out);
    }
    out.WriteU32(static_cast<uint32_t>(physicalDevices.size()));
    for (const PhysicalDeviceSummary& device : physicalDevices) {
        device.Write(out);
    }
}

bool ControllerSummary::Read(CMOWireReader& stream) {
    // Channels are decoded through this reader, while disks and devices make their own over the
    // same stream and go on where the previous entry ended. Each minimum size mirrors the fields
    // written: a disk is one string and nine numbers.
    RecordReader in(stream);
    return in.Text(controllerName) && in.Text(boardModel) && in.Text(boardHardwareRevision) &&
           in.Text(boardBiosRevision) && in.Text(boardFirmwareRevision) && in.U32(cacheSize) &&
           in.U32(cacheType) && in.Text(boardSerialNumber) && in.Integer(alarmEnabled) &&
           in.Text(batteryState) && in.Text(initialBatteryCalibrationDate) &&
           in.Text(suggestedBatteryReplacementDate) &&
           ReadList(in, 4 * kMinNumberBytes, channels,
                    [&in](ChannelSummary& c) {
                        return in.U32(c.channelNumber) && in.U32(c.maxTransferRate) &&
                               in.U32(c.busWidth) && in.U32(c.busType);
                    }) &&
           ReadList(in, kMinStringBytes + 9 * kMinNumberBytes, virtualDisks,
                    [&stream](VirtualDiskSummary& disk) { return disk.Read(stream); }) &&
           ReadList(in, 2 + 3 * kMinStringBytes + 4 * kMinNumberBytes, physicalDevices,
                    [&stream](PhysicalDeviceSummary& device) { return device.Read(stream); });
}

void ControllerSummaryList::Write(CMOWireWriter& out) const {
    // The size of the list is sent, not the count member, so a caller that fills only the list
    // still writes a consistent body.
    out.WriteU32(static_cast<uint32_t>(summaries.size()));
    for (const ControllerSummary& summary : summaries) {
        summary.Write(out);
    }
}

bool ControllerSummaryList::Read(CMOWireReader& stream) {
    RecordReader in(stream);
    // A summary holds at least eight strings and six numbers.
    if (!ReadList(in, 8 * kMinStringBytes + 6 * kMinNumberBytes, summaries,
                  [&stream](ControllerSummary& summary) { return summary.Read(stream); })) {
        return false;
    }
    // Set only after the whole list was read, so the count always matches the list after a
    // successful read.
    count = static_cast<uint32_t>(summaries.size());
    return true;
}

void ClientInfoList::Write(CMOWireWriter& out) const {
    out.WriteU32(static_cast<uint32_t>(clients.size()));
    for (const ClientInfo& client : clients) {
        // The wire order differs from the order of the members in ClientInfo: the connection count
        // goes last.
        out.WriteString(client.hostName);
        out.WriteString(client.clientIdentity);
        out.WriteU32(client.connectionCount);
    }
}

bool ClientInfoList::Read(CMOWireReader& stream, std::string_view ownIdentity) {
    RecordReader in(stream);
    // Entries go into a local list first, so a body that fails to decode leaves both the clients
    // and their count as they were.
    std::list<ClientInfo> read;
    if (!ReadList(in, 2 * kMinStringBytes + kMinNumberBytes, read, [&in](ClientInfo& client) {
            return in.Text(client.hostName) && in.Text(client.clientIdentity) &&
                   in.U32(client.connectionCount);
        })) {
        return false;
    }
    // Every entry with the caller's identity is dropped, not just the first. The count is taken
    // afterwards: three entries read with one match give a count of 2, although the wire said 3.
    read.remove_if([ownIdentity](const ClientInfo& c) { return c.clientIdentity == ownIdentity; });
    clients = std::move(read);
    count = static_cast<uint32_t>(clients.size());
    return true;
}
