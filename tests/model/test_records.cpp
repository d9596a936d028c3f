// The wire records of the storage objects and of the configuration utility, byte for byte, and
// their readers' refusal of records that do not parse.
#include <gtest/gtest.h>

#include <string>

#include "framework/MOObject.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/ConfigUtilityRecords.h"
#include "model/ObjectRecords.h"

namespace {

// The second number is above 2147483647, so treating it as a signed 32-bit value on either side
// would break the comparisons.
const CMODateTime kWhen(2461000, 3900000000u);

// In memory there is one backslash between the parts, 43 characters in all. On the wire each
// backslash is doubled, but the length in front still says 43.
const char kGroup0[] = "CMOSocketDriveGroupServer\\agent\\c0\\DevGrp_0";
const char kGroup1[] = "CMOSocketDriveGroupServer\\agent\\c0\\DevGrp_1";

// The values match the byte text below field by field; a change to one needs the same change in
// the other.
PhyDeviceRecord DeviceAt030() {
    PhyDeviceRecord d;
    d.reference = "CMOSocketPhyDeviceServer\\agent\\c0\\chn0tgt3lun0";
    d.refreshTime = kWhen;
    d.channel = 0;
    d.targetId = 3;
    d.lun = 0;
    d.capacity = 71679984;
    d.state = 4;
    d.deviceType = 1;
    d.configurableCapacity = 71677952;
    d.blockSize = 512;
    d.transferRate = 40000000;
    d.vendorId = "VENDOR1";
    d.productId = "DISK-9000";
    d.serialNumber = "SN0042";
    d.firmwareRevision = "0100";
    d.wide32 = d.wide16 = d.synchronous = d.linkedCommands = d.commandQueuing = true;
    d.ansiVersion = 2;
    d.busWidth = 2;
    d.privileges = {{300, 2, 1}, {301, 2, 1}, {302, 2, 1}};
    // The group reference closes the record. A string has no line feed after its closing quote, so
    // the next record would start right behind it.
    d.driveGroup = kGroup0;
    return d;
}

// Numbers are decimal text ended by a line feed; strings are a length, a line feed and quoted
// text. Channel, target and LUN are written as the visible escapes \x00\x03\x00 with no separator,
// so the capacity 71679984 follows directly. The raw literal keeps those backslashes as
// characters. An empty string is a 0 and two quotes.
const char kDeviceAt030Bytes[] = R"(46
"CMOSocketPhyDeviceServer\\agent\\c0\\chn0tgt3lun0"2461000
3900000000
\x00\x03\x0071679984
4
1
71677952
512
40000000
7
"VENDOR1"9
"DISK-9000"6
"SN0042"4
"0100"0
""0
1
1
1
1
1
0
2
0
2
0
3
300
2
1
301
2
1
302
2
1
43
"CMOSocketDriveGroupServer\\agent\\c0\\DevGrp_0")";

LogDriveRecord StripedDisk() {
    LogDriveRecord v;
    v.reference = "CMOSocketLogDriveServer\\agent\\c0\\1";
    v.refreshTime = kWhen;
    v.number = 1;
    v.hasHostAddress = true;
    v.hostTargetId = 1;
    v.name = "VirtualDisk1";
    // Written in decimal, so 0x101 appears as 257 behind the disk's name.
    v.raidLevel = 0x101;
    v.capacity = 1048576;
    v.stripSize = 65536;
    v.redundant = true;
    v.state = 2;
    v.initialized = true;
    v.readCacheEnabled = true;
    v.writeCachePolicy = 1;
    v.readCachePolicy = 4;
    v.rebuildRate = 5;
    v.privileges = {{408, 2, 1}, {410, 2, 1}, {412, 2, 1}, {415, 2, 1}};
    // Two groups, so that the list form is tested: its count, then the references in order.
    v.driveGroups = {kGroup0, kGroup1};
    return v;
}

// In \x00\x01\x0012 the last escape ends after two digits; the 12 is the length of "VirtualDisk1".
// The 1 before the address says that a host address is present.
const char kStripedDiskBytes[] = R"(34
"CMOSocketLogDriveServer\\agent\\c0\\1"2461000
3900000000
1
1
\x00\x01\x0012
"VirtualDisk1"257
1048576
65536
1
2
0
0
0
1
1
0
1
4
0
5
4
408
2
1
410
2
1
412
2
1
415
2
1
2
43
"CMOSocketDriveGroupServer\\agent\\c0\\DevGrp_0"43
"CMOSocketDriveGroupServer\\agent\\c0\\DevGrp_1")";

// Fields not set here still take their place in the record as 0, such as the values on both sides
// of the state.
ControllerBoardRecord Board() {
    ControllerBoardRecord b;
    b.reference = "CMOSocketControllerBoardServer\\agent\\c0\\0";
    b.refreshTime = kWhen;
    b.state = 3;
    b.pciBusNumber = 2;
    b.pciDeviceNumber = 5;
    b.vendorId = "TARVO";
    b.model = "RC-4000";
    b.firmwareRevision = "1.02";
    b.biosRevision = "1.02.07";
    b.hardwareRevision = "A1";
    b.serialNumber = "B123";
    b.pciTransferRate = 133000;
    return b;
}

// Of the two 5s in a row, the first is the PCI device number and the second is the length of
// "TARVO".
const char kBoardBytes[] = R"(41
"CMOSocketControllerBoardServer\\agent\\c0\\0"2461000
3900000000
0
3
0
0
2
5
5
"TARVO"7
"RC-4000"4
"1.02"7
"1.02.07"2
"A1"4
"B123"133000
)";

// Neighbouring fields get different values where possible, so that two fields swapped in the
// writer and the reader alike would still miss the expected bytes.
ControllerRecord FullController() {
    ControllerRecord c;
    c.reference = "CMOSocketControllerServer\\agent\\c0";
    c.recordTime = kWhen;
    // 1 announces the full body. With 0 the record goes straight on to its changed objects.
    c.recordChanged = 1;
    c.boards = {"B\\agent\\0"};
    c.physicalDevices = {"D\\agent\\1", "D\\agent\\2"};
    c.virtualDisks = {"V\\agent\\1"};
    c.driveGroups = {"G\\agent\\1"};
    // Each capability is written as its eight numbers in a row, with one count in front of the
    // whole list.
    c.raidCapabilities = {{0, 2, 8, 0, 0, 8, 64, 64}, {1, 2, 2, 1, 0, 0, 0, 0}};
    c.writePolicies = {1, 2};
    c.readPolicies = {4, 5};
    c.name = "c0";
    c.maxVirtualDisks = 8;
    c.maxPhysicalDevices = 60;
    c.stripeWidthOverride = 0;
    c.maxStripeWidthRaid0 = 8;
    c.maxStripeWidthRaid1 = 2;
    c.maxStripeWidthRaid5 = 8;
    c.maxRaid0PlusStripes = 4;
    c.reservedValue = 7;
    // The largest 32-bit value must come out as 4294967295 and not as -1.
    c.maxVirtualDiskSize = 0xFFFFFFFFu;
    // The seven flags from here on alternate between 1 and 0, which makes a shift by one place
    // visible.
    c.partitioningSupported = 1;
    c.featureFlag1 = 0;
    c.batteryPresent = 1;
    c.featureFlag2 = 0;
    c.featureFlag3 = 1;
    c.featureFlag4 = 0;
    c.featureFlag5 = 1;
    c.cacheSize = 67108864;
    c.cacheType = 2;
    c.alarmSounding = 0;
    c.allocationUnit = 2048;
    c.alarmEnabled = 1;
    c.batteryBackupStatus = 1;
    c.batteryState = 3;
    c.initialCalibrationDate = "01/02/2026";
    c.suggestedReplacementDate = "01/02/2028";
    // The number of channels is sent apart from its entries: it is the 2 between the stripe limit
    // 4 and the reserved 7, while the entries follow the two dates without a count of their own.
    c.channels = {{160, 1, 2}, {80, 1, 1}};
    c.privileges = {{205, 2, 1}, {206, 2, 1}};
    c.initialized = 1;
    c.configurationChangesAllowed = 1;
    c.eventDetected = 1;
    // The list of changed objects is left empty, which gives the final 0 of the expected bytes.
    return c;
}

// Fields 37 to 41 come as cache size, cache type, alarm sounding, allocation unit, alarm enabled.
const char kFullControllerBytes[] = R"(34
"CMOSocketControllerServer\\agent\\c0"2461000
3900000000
1
1
9
"B\\agent\\0"2
9
"D\\agent\\1"9
"D\\agent\\2"1
9
"V\\agent\\1"1
9
"G\\agent\\1"2
0
2
8
0
0
8
64
64
1
2
2
1
0
0
0
0
2
1
2
2
4
5
2
"c0"8
60
0
8
2
8
4
2
7
4294967295
1
0
1
0
1
0
1
67108864
2
0
2048
1
1
3
10
"01/02/2026"10
"01/02/2028"160
1
2
80
1
1
2
205
2
1
206
2
1
1
1
1
0
)";

template <class Record>
std::string Written(const Record& record) {
    // A new writer per call, so the result holds this record alone and can be compared as a whole.
    CMOWireWriter out;
    record.Write(out);
    return out.Data();
}

// Reads a child record's body after its reference, as the controller proxy does.
template <class Record>
bool ReadChild(const std::string& bytes, Record& record) {
    CMOWireReader in(bytes);
    // The writer puts the reference in front, but ReadBody starts behind it, so it must be read
    // first.
    record.reference = in.ReadString();
    RecordReader checked(in);
    // A body may parse and still leave bytes over. Requiring an empty reader turns such a
    // remainder into a failure.
    return record.ReadBody(checked) && in.BytesToRead() == 0;
}

// Changed objects carry no type on the wire. FamilyInRecordLists finds the type by looking up the
// reference in the lists just read, so those lists must come before the objects.
bool ReadController(const std::string& bytes, ControllerRecord& record) {
    CMOWireReader in(bytes);
    record.reference = in.ReadString();
    return record.ReadBody(in, FamilyInRecordLists) && in.BytesToRead() == 0;
}

TEST(ObjectRecords, DeviceInADriveGroupHasItsExactBytesAndReadsBack) {
    const PhyDeviceRecord device = DeviceAt030();
    // Writing is checked against the literal, and reading then starts from the literal as well. A
    // plain round trip would miss an error that writer and reader share.
    ASSERT_EQ(Written(device), kDeviceAt030Bytes);
    PhyDeviceRecord read;
    ASSERT_TRUE(ReadChild(kDeviceAt030Bytes, read));
    EXPECT_EQ(read, device);
}

TEST(ObjectRecords, DeviceWithoutDriveGroupEndsWithTheDummyReference) {
    PhyDeviceRecord device = DeviceAt030();
    device.driveGroup = std::string(kNoDriveGroupReference);
    const std::string bytes = Written(device);
    // The reference holds two backslashes, which makes 18 characters. Escaping turns them into
    // four, and the raw literal shows them as sent.
    const std::string tail = R"(18
"CMODummy\\\\CMODummy")";
    // Without this check a shorter text would make the unsigned subtraction below wrap, and substr
    // would throw instead of reporting a failure.
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    PhyDeviceRecord read;
    ASSERT_TRUE(ReadChild(bytes, read));
    EXPECT_EQ(read.driveGroup, "CMODummy\\\\CMODummy");
    // A fresh record is in no drive group.
    EXPECT_EQ(PhyDeviceRecord{}.driveGroup, kNoDriveGroupReference);
}

TEST(ObjectRecords, VirtualDiskOverSeveralStripesHasItsExactBytesAndReadsBack) {
    const LogDriveRecord disk = StripedDisk();
    ASSERT_EQ(Written(disk), kStripedDiskBytes);
    LogDriveRecord read;
    ASSERT_TRUE(ReadChild(kStripedDiskBytes, read));
    EXPECT_EQ(read, disk);
}

TEST(ObjectRecords, BoardHasItsExactBytesAndReadsBack) {
    const ControllerBoardRecord board = Board();
    ASSERT_EQ(Written(board), kBoardBytes);
    ControllerBoardRecord read;
    ASSERT_TRUE(ReadChild(kBoardBytes, read));
    EXPECT_EQ(read, board);
}

TEST(ObjectRecords, DriveGroupReadsBackItsMembersAndDisksInOrder) {
    DriveGroupRecord group;
    group.reference = kGroup0;
    group.refreshTime = kWhen;
    group.name = "DevGrp_0";
    group.maxDevices = 8;
    group.freeSpace = 4096;
    group.deviceCapacity = 71677952;
    // The members are deliberately out of sorted order, so a reader that sorted them would fail
    // the comparison.
    group.members = {"D\\agent\\2", "D\\agent\\1"};
    group.virtualDisks = {"V\\agent\\1"};
    const std::string bytes = Written(group);
    const std::string start =
        "43\n\"CMOSocketDriveGroupServer\\\\agent\\\\c0\\\\DevGrp_0\"2461000\n";
    EXPECT_EQ(bytes.substr(0, start.size()), start);
    DriveGroupRecord read;
    ASSERT_TRUE(ReadChild(bytes, read));
    EXPECT_EQ(read, group);
}

TEST(ObjectRecords, ControllerRecordWithEveryFieldHasItsExactBytesAndReadsBack) {
    const ControllerRecord controller = FullController();
    ASSERT_EQ(Written(controller), kFullControllerBytes);
    ControllerRecord read;
    ASSERT_TRUE(ReadController(kFullControllerBytes, read));
    EXPECT_EQ(read, controller);
}

TEST(ObjectRecords, UnchangedControllerRecordCarriesOnlyItsChangedObjects) {
    ControllerRecord controller;
    controller.reference = "CMOSocketControllerServer\\agent\\c0";
    controller.recordTime = kWhen;
    // With 0 the lists, limits and flags are left out: after the time come the 0, the number of
    // changed objects and their records.
    controller.recordChanged = 0;
    PhyDeviceRecord device = DeviceAt030();
    controller.changedObjects = {device};
    const std::string bytes = Written(controller);
    EXPECT_EQ(bytes, std::string("34\n\"CMOSocketControllerServer\\\\agent\\\\c0\"2461000\n"
                                 "3900000000\n0\n1\n") +
                         kDeviceAt030Bytes);
    ControllerRecord read;
    CMOWireReader in(bytes);
    read.reference = in.ReadString();
    // The lists are empty in an unchanged record, so the type cannot come from them. The caller
    // supplies it instead, here by recognising the one reference, with kObject for an unknown one.
    ASSERT_TRUE(read.ReadBody(in, [](const ControllerRecord&, const std::string& reference) {
        return reference == DeviceAt030().reference ? MOTypeId::kPhyDevice : MOTypeId::kObject;
    }));
    EXPECT_EQ(read, controller);
}

TEST(ObjectRecords, ChildRecordsOfEveryFamilyFollowTheirController) {
    ControllerRecord controller = FullController();
    // The made-up references are replaced by those of the children, because a child that is
    // missing from the lists has no known type and is refused.
    controller.boards = {Board().reference};
    controller.physicalDevices = {DeviceAt030().reference};
    controller.virtualDisks = {StripedDisk().reference};
    controller.driveGroups = {kGroup0, kGroup1};
    DriveGroupRecord group;
    // Only the reference is set, so this also covers a child record with default values between
    // two filled ones.
    group.reference = kGroup1;
    // One object of each type in a row: a reader that took a byte too many or too few from one
    // would misread the next.
    controller.changedObjects = {Board(), DeviceAt030(), group, StripedDisk()};
    ControllerRecord read;
    ASSERT_TRUE(ReadController(Written(controller), read));
    EXPECT_EQ(read, controller);
}

// Every way a record can be cut short or lie about its counts is refused.
TEST(ObjectRecords, MalformedControllerRecordsAreRefused) {
    ControllerRecord five = FullController();
    // The writer sends the five entries as they are; it is the reader that must refuse more
    // channels than it can hold.
    five.channels.resize(5);
    ControllerRecord unknownChild = FullController();
    unknownChild.changedObjects = {DeviceAt030()};  // not in the record's lists

    std::string countBeyondBody = kFullControllerBytes;
    // The physical device count (the second list) claims far more references than follow.
    const std::string devices = "2\n9\n\"D\\\\agent\\\\1\"";
    const auto at = countBeyondBody.find(devices);
    ASSERT_NE(at, std::string::npos);
    // 4000000000 still fits 32 bits, so parsing the number does not catch it. The reader has to
    // measure the count against the bytes that are left before it relies on it.
    countBeyondBody.replace(at, 1, "4000000000");

    // Two changed objects announced, none following.
    std::string missingChildren = kFullControllerBytes;
    // The text ends in "0" and a line feed, so the second character from the end is the count of
    // changed objects.
    missingChildren.replace(missingChildren.size() - 2, 1, "2");

    const std::string cases[] = {Written(five), Written(unknownChild), countBeyondBody,
                                 missingChildren};
    for (const std::string& bytes : cases) {
        ControllerRecord read;
        CMOWireReader in(bytes);
        read.reference = in.ReadString();
        EXPECT_FALSE(read.ReadBody(in, FamilyInRecordLists)) << bytes;
        // The reader must be marked as failed too, so that code reading on from it notices the
        // refusal.
        EXPECT_TRUE(in.Failed());
    }
}

TEST(ObjectRecords, EveryTruncationOfARecordIsRefused) {
    ControllerRecord controller = FullController();
    // The lists must name both children, or the whole record would be refused and the cuts below
    // would prove nothing.
    controller.physicalDevices = {DeviceAt030().reference};
    controller.virtualDisks = {StripedDisk().reference};
    controller.changedObjects = {DeviceAt030(), StripedDisk()};
    const std::string whole = Written(controller);
    ControllerRecord read;
    // The uncut record has to pass first; otherwise the refusals below could have another cause.
    ASSERT_TRUE(ReadController(whole, read));
    // Cutting a number's line feed still reads a number, so only cuts that lose a unit count.
    for (std::size_t length = 0; length + 1 < whole.size(); ++length) {
        // A new record for each cut, so nothing read from a longer or shorter one remains.
        ControllerRecord partial;
        EXPECT_FALSE(ReadController(whole.substr(0, length), partial)) << length;
    }
}

// --- Configuration utility records ------------------------------------------------------------

ControllerSummary Summary() {
    ControllerSummary s;
    s.controllerName = "c0";
    s.boardModel = "RC-4000";
    s.boardHardwareRevision = "A1";
    s.boardBiosRevision = "1.02.07";
    s.boardFirmwareRevision = "1.02";
    s.cacheSize = 64;
    s.cacheType = 2;
    s.boardSerialNumber = "B123";
    s.alarmEnabled = 1;
    // The summary carries the battery state as text, so state 3 goes over the wire as "Good" and
    // not as a number.
    s.batteryState = std::string(BatteryStateText(3));
    s.initialBatteryCalibrationDate = "01/02/2026";
    s.suggestedBatteryReplacementDate = "01/02/2028";
    s.channels = {{0, 160, 2, 1}};
    s.virtualDisks = {{"VirtualDisk1", 1, 1024, 0, 5, 1, 4, 2, 1, 2}};
    PhysicalDeviceSummary device;
    device.channel = 0;
    device.targetId = 3;
    device.vendorId = "VENDOR1";
    device.productId = "DISK-9000";
    device.firmwareRevision = "0100";
    device.transferRate = 40000000;
    device.busWidth = 2;
    device.state = 4;
    // Devices point to their virtual disks by name, and the name is the same as in the disk list
    // above.
    device.virtualDiskNames = {"VirtualDisk1"};
    s.physicalDevices = {device};
    return s;
}

// Unlike the object records, a summary starts with its first field and has neither reference nor
// time in front.
TEST(ConfigUtilityRecords, ControllerSummaryHasItsWireOrderAndReadsBack) {
    const std::string bytes = Written(Summary());
    // \x00\x037 is channel 0, target 3 and then the length 7 of "VENDOR1". The summary has no LUN
    // byte, so it differs here from the full device record.
    const std::string expected = R"(2
"c0"7
"RC-4000"2
"A1"7
"1.02.07"4
"1.02"64
2
4
"B123"1
4
"Good"10
"01/02/2026"10
"01/02/2028"1
0
160
2
1
1
12
"VirtualDisk1"1
1024
0
5
1
4
2
1
2
1
\x00\x037
"VENDOR1"9
"DISK-9000"4
"0100"40000000
2
4
1
12
"VirtualDisk1")";
    EXPECT_EQ(bytes, expected);
    ControllerSummary read;
    CMOWireReader in(bytes);
    ASSERT_TRUE(read.Read(in));
    EXPECT_EQ(read, Summary());
    EXPECT_EQ(in.BytesToRead(), 0u);

    for (std::size_t length = 0; length + 1 < bytes.size(); ++length) {
        ControllerSummary partial;
        // The view shares the memory of the text, which outlives the reader, so no cut needs a
        // copy.
        CMOWireReader cut(std::string_view(bytes).substr(0, length));
        // A cut passes as refused if reading fails or leaves bytes over; only a complete and exact
        // read would be wrong.
        EXPECT_FALSE(partial.Read(cut) && cut.BytesToRead() == 0) << length;
    }
}

TEST(ConfigUtilityRecords, BatteryStatesHaveTheirTexts) {
    const char* texts[] = {"Unknown",
                           "Not Present",
                           "Bad",
                           "Good",
                           "Charging",
                           "Initial Caliberation",
                           "Maintenance Caliberation",
                           "Expired",
                           "Unknown"};
    // State 8 is one past the last state with a text of its own and must give "Unknown", like 0.
    // The bound matches the nine entries above, so the two have to grow together.
    for (uint32_t state = 0; state <= 8; ++state) {
        EXPECT_EQ(BatteryStateText(state), texts[state]) << state;
    }
}

TEST(ConfigUtilityRecords, ClientListLeavesOutTheUtilityItself) {
    ClientInfoList list;
    list.clients = {{2, "hostA", "alice"}, {1, "here", "utility-marker"}, {1, "hostB", "bob"}};
    CMOWireWriter out;
    list.Write(out);
    // The number stands first in the struct but last on the wire, behind both strings. The first
    // 22 characters cover the count 3 and the first client.
    EXPECT_EQ(out.Data().substr(0, 22), "3\n5\n\"hostA\"5\n\"alice\"2\n");

    ClientInfoList read;
    CMOWireReader in(out.Data());
    // The writer sends all three clients; it is the reader that drops the one whose last string
    // equals the marker.
    ASSERT_TRUE(read.Read(in, "utility-marker"));
    // The count is that of the clients kept, 2, and not the 3 announced on the wire.
    EXPECT_EQ(read.count, 2u);
    const std::list<ClientInfo> expected = {{2, "hostA", "alice"}, {1, "hostB", "bob"}};
    EXPECT_EQ(read.clients, expected);

    // Three billion clients are announced and nothing follows, so reading has to fail rather than
    // return an empty list.
    CMOWireReader lying("3000000000\n");
    ClientInfoList none;
    EXPECT_FALSE(none.Read(lying, "utility-marker"));
}

TEST(ConfigUtilityRecords, SummaryListReadsEverySummaryInOrder) {
    ControllerSummaryList list;
    list.summaries = {Summary(), Summary()};
    // Different names make the order visible; two equal summaries could change places unnoticed.
    list.summaries.back().controllerName = "c1";
    CMOWireWriter out;
    list.Write(out);
    ControllerSummaryList read;
    CMOWireReader in(out.Data());
    ASSERT_TRUE(read.Read(in));
    // The count of the written list is not set here, so the 2 read back comes from the number of
    // summaries.
    EXPECT_EQ(read.count, 2u);
    EXPECT_EQ(read.summaries, list.summaries);
}

}  // namespace
