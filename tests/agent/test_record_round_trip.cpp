// The controller, board, physical-device and virtual-disk records from one end to the other: what
// the agent's server objects hold, written as their records, read back by the client's proxies,
// must be what the proxies answer. Every field is filled with a value no default has, so that a
// field that either side leaves out shows as a difference.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/AgentChildServers.h"
#include "agent/MOSocketControllerBoardServer.h"
#include "agent/MOSocketControllerServer.h"
#include "agent/MOSocketLogDriveServer.h"
#include "agent/MOSocketPhyDeviceServer.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/MOSocketControllerBoardProxy.h"
#include "model/MOSocketControllerProxy.h"
#include "model/MOSocketLogDriveProxy.h"
#include "model/MOSocketPhyDeviceProxy.h"
#include "model/ObjectRecords.h"
#include "tests/agent/AgentControllerFixture.h"
#include "tests/hardware/ControllerBoard.h"

namespace agent_controller_test {
namespace {

// What a reader of the model sees of an object: named texts, compared side by side.
template <class Object>
using View = std::vector<std::pair<std::string, std::function<std::string(Object&)>>>;

// Prints through a stream, so a bool reads as 1 or 0. A byte-sized integer would print as a
// character, which is why the views below wrap such values in int{} before they call this.
template <class T>
std::string Text(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}
// Declared ahead of the vector overload because that template looks up Text(value) where it is
// defined. Without this line an element of type RaidCapability would fall to the generic template,
// which needs a stream operator for it.
std::string Text(const RaidCapability& c);
// Preferred over the generic template for vectors, being the more specialised of the two. A comma
// follows each element, also the last: {1, 2} reads "1,2," and {12} reads "12,", while an empty
// list gives an empty text.
template <class T>
std::string Text(const std::vector<T>& values) {
    std::string text;
    for (const T& value : values) {
        text += Text(value) + ",";
    }
    return text;
}

// Flattens the eight numbers into one vector and lets the vector overload join them. A difference
// in one number thus changes the text at that number's place. A member added to the struct has to
// be added here too, or the comparison will not see it.
std::string Text(const RaidCapability& c) {
    return Text(std::vector<uint32_t>{c.level, c.minDevices, c.maxDevices, c.redundantDevices,
                                      c.maxRaid0PlusStripes, c.minStripeSizeKb, c.maxStripeSizeKb,
                                      c.defaultStripeSizeKb});
}

// The received object's answer is the actual value and the sent one's the expected value.
// EXPECT_EQ does not stop the loop, so one run reports by name the entries that differ. Object is
// deduced from three arguments that must agree, hence the casts to the base class at the calls.
template <class Object>
void ExpectSameView(const View<Object>& view, Object& sent, Object& received) {
    for (const auto& [name, read] : view) {
        EXPECT_EQ(read(received), read(sent)) << name;
    }
}

// Every privilege question of `ids`, as one text.
template <class Object>
std::string PrivilegesOf(Object& object, std::initializer_list<uint32_t> ids) {
    // Each id adds "id:found/privilege/password,". An id that is not found, and whose lookup
    // leaves the outputs alone, reads for example "206:0/0/0,".
    std::string text;
    for (uint32_t id : ids) {
        // Set to zero anew for each id, so that a failed lookup cannot repeat the values of the id
        // before it.
        uint32_t privilege = 0;
        uint32_t password = 0;
        const bool found = object.FindMethodPrivilege(id, privilege, password);
        text += Text(id) + ":" + Text(found) + "/" + Text(privilege) + "/" + Text(password) + ",";
    }
    return text;
}

// The lambda builds the list on the first call and the static keeps it for later ones. The entries
// hold no object: ExpectSameView passes the server and then the proxy to the same functions, so
// both sides are asked in the same way.
const View<CMOController>& ControllerView() {
    static const View<CMOController> view = [] {
        View<CMOController> v;
        auto add = [&v](std::string name,
                        std::function<std::string(CMOController&, CMOStatus&)> f) {
            // The stored function copies f, since it is called long after add has returned. The
            // reference to v, in contrast, is only used while the list is being built.
            v.emplace_back(name, [f](CMOController& c) {
                // A fresh status for each read keeps one getter's error from marking the next
                // entry. The suffix makes an error count as a difference even when the texts
                // agree: "0 (error)" does not equal "0".
                CMOStatus status;
                const std::string text = f(c, status);
                return status.IsOk() ? text : text + " (error)";
            });
        };
        add("name", [](CMOController& c, CMOStatus& s) { return c.GetName(s); });
        add("raid capabilities",
            [](CMOController& c, CMOStatus& s) { return Text(c.GetRaidCapabilities(s)); });
        add("write policies",
            [](CMOController& c, CMOStatus& s) { return Text(c.GetWritePolicies(s)); });
        add("read policies",
            [](CMOController& c, CMOStatus& s) { return Text(c.GetReadPolicies(s)); });
        add("max virtual disks",
            [](CMOController& c, CMOStatus& s) { return Text(c.GetMaxVirtualDisks(s)); });
        add("max physical devices",
            [](CMOController& c, CMOStatus& s) { return Text(c.GetMaxPhysicalDevices(s)); });
        // The level is captured by value because the loop variable is gone when the view is read.
        // It is also part of the name, so a failure tells which level's width differed.
        for (uint32_t level : {kRaid0, kRaid1, kRaid5}) {
            add("max stripe width " + Text(level), [level](CMOController& c, CMOStatus& s) {
                return Text(c.GetMaxStripeWidth(level, s));
            });
        }
        add("max raid 0 plus stripes",
            [](CMOController& c, CMOStatus& s) { return Text(c.GetMaxRaid0PlusStripes(s)); });
        add("channel count",
            [](CMOController& c, CMOStatus& s) { return Text(c.GetChannelCount(s)); });
        // Goes through all kMaxChannels slots and not just the channels that the count names.
        // ControllerFill sets a count of 3 but fills the slots beyond it too, so the two sides
        // must also agree on a channel past the count.
        for (uint8_t channel = 0; channel < kMaxChannels; ++channel) {
            add("channel " + Text(int{channel}), [channel](CMOController& c, CMOStatus& s) {
                return Text(c.GetChannelMaxTransferRate(channel, s)) + "/" +
                       Text(c.GetChannelBusType(channel, s)) + "/" +
                       Text(c.GetChannelBusWidth(channel, s));
            });
        }
        add("reserved value",
            [](CMOController& c, CMOStatus& s) { return Text(c.GetReservedValue(s)); });
        add("max virtual disk size",
            [](CMOController& c, CMOStatus& s) { return Text(c.GetMaxVirtualDiskSize(s)); });
        add("partitioning",
            [](CMOController& c, CMOStatus& s) { return Text(c.IsPartitioningSupported(s)); });
        add("battery present",
            [](CMOController& c, CMOStatus& s) { return Text(c.IsBatteryPresent(s)); });
        // The filled flags are the different numbers 21 to 25, so two flags exchanged between
        // writer and reader change the text, as one left out does.
        add("feature flags", [](CMOController& c, CMOStatus& s) {
            return Text(std::vector<uint32_t>{c.GetFeatureFlag1(s), c.GetFeatureFlag2(s),
                                              c.GetFeatureFlag3(s), c.GetFeatureFlag4(s),
                                              c.GetFeatureFlag5(s)});
        });
        add("cache size", [](CMOController& c, CMOStatus& s) { return Text(c.GetCacheSize(s)); });
        add("cache type", [](CMOController& c, CMOStatus& s) { return Text(c.GetCacheType(s)); });
        add("alarm sounding",
            [](CMOController& c, CMOStatus& s) { return Text(c.IsAlarmSounding(s)); });
        add("alarm enabled",
            [](CMOController& c, CMOStatus& s) { return Text(c.IsAlarmEnabled(s)); });
        add("battery backup status",
            [](CMOController& c, CMOStatus& s) { return Text(c.GetBatteryBackupStatus(s)); });
        add("battery", [](CMOController& c, CMOStatus& s) {
            BatteryInfo info;
            c.GetBatteryInfo(info, s);
            return Text(info.batteryState) + "/" + info.initialCalibrationDate + "/" +
                   info.suggestedReplacementDate;
        });
        // DistinctFields lists 205, 216 and 226. The other four ids are asked to see that the
        // proxy fails to find the same ones as the server, and does not merely find the listed
        // ones.
        add("privileges", [](CMOController& c, CMOStatus&) {
            return PrivilegesOf(c, {205, 206, 212, 216, 223, 226, 300});
        });
        add("initialized", [](CMOController& c, CMOStatus& s) { return Text(c.IsInitialized(s)); });
        // This question takes no status, so its entry can differ by its answer alone and never
        // gets the error suffix.
        add("configuration changes allowed",
            [](CMOController& c, CMOStatus&) { return Text(c.IsConfigurationChangeAllowed()); });
        return v;
    }();
    return view;
}

// Reaches the controller's fields as a subclass may.
// Every value of the controller, none of them a default.
ControllerFields DistinctFields(uint32_t stripeWidthOverride) {
    ControllerFields f;
    // Two entries with different numbers, so a list that is cut short, reordered or filled twice
    // from one entry reads differently on the proxy.
    f.raidCapabilities = {{kRaid1, 2, 2, 1, 0, 8, 64, 16}, {kRaid5, 3, 14, 1, 0, 16, 128, 32}};
    f.writePolicies = {kWriteBack, kWriteThrough};
    f.readPolicies = {kReadCacheDisabled};
    f.name = "Filled controller";
    f.maxVirtualDisks = 41;
    f.maxPhysicalDevices = 57;
    // The caller passes 0 or 15. As 15 differs from the widths 13, 11 and 9 below, an answer shows
    // whether it came from the override or from a level's own width.
    f.stripeWidthOverride = stripeWidthOverride;
    f.maxStripeWidthRaid0 = 13;
    f.maxStripeWidthRaid1 = 11;
    f.maxStripeWidthRaid5 = 9;
    f.maxRaid0PlusStripes = 7;
    f.reservedValue = 5;
    f.maxVirtualDiskSize = 123456789;
    f.partitioningSupported = 1;
    f.featureFlag1 = 21;
    f.batteryPresent = 1;
    f.featureFlag2 = 22;
    f.featureFlag3 = 23;
    f.featureFlag4 = 24;
    f.featureFlag5 = 25;
    // This is 67108864, which needs 27 bits, so a record field of 16 bits could not carry it
    // unchanged.
    f.cacheSize = 64u << 20;
    f.cacheType = 3;
    f.alarmSounding = 1;
    // ControllerView has no entry for this one. It is covered only by the comparison of the whole
    // ControllerFields in the controller test, which is why that test makes both checks.
    f.allocationUnit = 4096;
    f.alarmEnabled = 1;
    f.batteryBackupStatus = 2;
    f.batteryState = 6;
    f.initialCalibrationDate = "2026-01-02";
    f.suggestedReplacementDate = "2029-03-04";
    f.privileges = {{205, 2, 1}, {216, 1, 0}, {226, 2, 0}};
    f.initialized = 1;
    f.configurationChangesAllowed = 1;
    // Sent as 1, but not expected back in the proxy's fields: the controller test sets it to 0 in
    // the expected value and asks TestAndClearEventFlag for it instead.
    f.eventDetected = 1;
    return f;
}

// Reaches the controller's fields as a subclass may.
struct ControllerFill : CMOController {
    // Naming the member through ControllerFill satisfies the access check for protected members,
    // while the pointer's type still belongs to CMOController. It can therefore be applied to the
    // server and the proxy alike, without a cast and without a ControllerFill object ever being
    // made.
    static void Fill(CMOController& c, const ControllerFields& fields) {
        c.*(&ControllerFill::fields_) = fields;
        c.*(&ControllerFill::channelCount_) = 3;
        // One rate per channel, all different, so values shifted by a channel show. The loop below
        // indexes this array up to kMaxChannels, which therefore must not exceed the four entries
        // here.
        const uint32_t rates[] = {160, 80, 40, 0};
        // Bus types count up from 1 and widths alternate 2, 1, 2, 1. Channel 1, for example, gets
        // rate 80, type 2 and width 1.
        for (uint32_t i = 0; i < kMaxChannels; ++i) {
            (c.*(&ControllerFill::channelMaxTransferRate_))[i] = rates[i];
            (c.*(&ControllerFill::channelBusType_))[i] = i + 1;
            (c.*(&ControllerFill::channelBusWidth_))[i] = 2 - i % 2;
        }
        // The fields above were assigned directly, so no method of the controller had occasion to
        // mark the record as changed. It is marked by hand before the test calls WriteTo.
        c.*(&ControllerFill::recordChanged_) = 1;
    }
    // Returns a reference to the object's own fields and not a copy. The test reads the proxy
    // through it, to compare the stored values apart from what the getters make of them.
    static const ControllerFields& Fields(CMOController& c) {
        return c.*(&ControllerFill::fields_);
    }
    // A reference to the live list. The board test takes it and uses it under the controller's
    // lock.
    static const ControllerBoardList& Boards(CMOController& c) {
        return c.*(&ControllerFill::boards_);
    }
};

LogDriveFields DistinctDiskFields() {
    LogDriveFields f;
    f.number = 17;
    // Channel 1, target 6 and LUN 2 are all different, so the joined "host address" entry shows if
    // two of them were exchanged on the way.
    f.hasHostAddress = true;
    f.hostChannel = 1;
    f.hostTargetId = 6;
    f.hostLun = 2;
    f.name = "Filled disk";
    f.raidLevel = kRaid5;
    f.capacity = 987654;
    f.stripSize = 65536;
    f.redundant = true;
    f.state = kDiskReconstructing;
    f.rebuildActive = true;
    // Neither this flag nor the parity check flag below has an entry in LogDriveView. Only the
    // comparison of the whole LogDriveFields finds them lost.
    f.initializeActive = true;
    f.parityCheckActive = true;
    f.initialized = true;
    f.readCacheEnabled = true;
    f.parityCheckKind = 2;
    f.writeCachePolicy = kWriteThrough;
    f.readCachePolicy = kReadCacheEnabled;
    f.locateActive = true;
    f.rebuildRate = 9;
    f.privileges = {{408, 2, 1}, {414, 1, 0}};
    return f;
}

// Reaches the protected fields by the same pointer-to-member access as ControllerFill. Fill
// replaces the whole struct, so the disk's number and host address from the attached board are
// overwritten as well.
struct LogDriveFill : CMOLogDrive {
    static void Fill(CMOLogDrive& d) { d.*(&LogDriveFill::fields_) = DistinctDiskFields(); }
    static const LogDriveFields& Fields(CMOLogDrive& d) { return d.*(&LogDriveFill::fields_); }
};

const View<CMOLogDrive>& LogDriveView() {
    static const View<CMOLogDrive> view = [] {
        View<CMOLogDrive> v;
        auto add = [&v](std::string name, std::function<std::string(CMOLogDrive&, CMOStatus&)> f) {
            // Unlike in ControllerView, the status only serves as the getters' argument here, and
            // the text alone is compared.
            v.emplace_back(name, [f](CMOLogDrive& d) {
                CMOStatus status;
                return f(d, status);
            });
        };
        add("number", [](CMOLogDrive& d, CMOStatus& s) { return Text(d.GetNumber(s)); });
        // One entry for all four parts, with int{} so that the channel, target and LUN print as
        // numbers.
        add("host address", [](CMOLogDrive& d, CMOStatus& s) {
            return Text(d.HasHostAddress(s)) + "/" + Text(int{d.GetHostChannel(s)}) + "/" +
                   Text(int{d.GetHostTargetId(s)}) + "/" + Text(int{d.GetHostLun(s)});
        });
        add("name", [](CMOLogDrive& d, CMOStatus& s) { return d.GetName(s); });
        add("raid level", [](CMOLogDrive& d, CMOStatus& s) { return Text(d.GetRaidLevel(s)); });
        add("capacity", [](CMOLogDrive& d, CMOStatus& s) { return Text(d.GetCapacity(s)); });
        add("strip size", [](CMOLogDrive& d, CMOStatus& s) { return Text(d.GetStripSize(s)); });
        add("redundant", [](CMOLogDrive& d, CMOStatus& s) { return Text(d.IsRedundant(s)); });
        add("state", [](CMOLogDrive& d, CMOStatus& s) { return Text(d.GetState(s)); });
        add("rebuild active",
            [](CMOLogDrive& d, CMOStatus& s) { return Text(d.IsRebuildActive(s)); });
        add("initialized", [](CMOLogDrive& d, CMOStatus& s) { return Text(d.IsInitialized(s)); });
        add("read cache enabled",
            [](CMOLogDrive& d, CMOStatus& s) { return Text(d.IsReadCacheEnabled(s)); });
        add("parity check kind",
            [](CMOLogDrive& d, CMOStatus& s) { return Text(d.GetParityCheckKind(s)); });
        add("write cache policy",
            [](CMOLogDrive& d, CMOStatus& s) { return Text(d.GetWriteCachePolicy(s)); });
        add("read cache policy",
            [](CMOLogDrive& d, CMOStatus& s) { return Text(d.GetReadCachePolicy(s)); });
        add("locate active",
            [](CMOLogDrive& d, CMOStatus& s) { return Text(d.IsLocateActive(s)); });
        add("rebuild rate", [](CMOLogDrive& d, CMOStatus& s) { return Text(d.GetRebuildRate(s)); });
        // The filled disk lists 408 and 414; 410, 412 and 415 are asked as lookups that its list
        // does not answer.
        add("privileges", [](CMOLogDrive& d, CMOStatus&) {
            return PrivilegesOf(d, {408, 410, 412, 414, 415});
        });
        return v;
    }();
    return view;
}

ControllerBoardFields DistinctBoardFields() {
    ControllerBoardFields f;
    // BoardView does not ask for the board number, so the comparison of the whole
    // ControllerBoardFields is what covers it. The numbers that follow differ from each other, so
    // neighbours read in the wrong order show.
    f.boardNumber = 3;
    f.state = 7;
    f.reservedValue = 8;
    f.hostBusType = 9;
    f.pciBusNumber = 10;
    f.pciDeviceNumber = 11;
    f.vendorId = "Filled vendor";
    f.model = "Filled model";
    f.firmwareRevision = "F1";
    f.biosRevision = "B2";
    f.hardwareRevision = "H3";
    f.serialNumber = "S4";
    f.pciTransferRate = 133;
    return f;
}

struct BoardFill : CMOControllerBoard {
    static void Fill(CMOControllerBoard& b) { b.*(&BoardFill::fields_) = DistinctBoardFields(); }
    static const ControllerBoardFields& Fields(CMOControllerBoard& b) {
        return b.*(&BoardFill::fields_);
    }
};

const View<CMOControllerBoard>& BoardView() {
    using Board = CMOControllerBoard;
    // Same construction as the other views: built on first use, with each entry getting its own
    // status, which is not compared.
    static const View<Board> view = [] {
        View<Board> v;
        auto add = [&v](std::string name, std::function<std::string(Board&, CMOStatus&)> f) {
            v.emplace_back(name, [f](Board& b) {
                CMOStatus status;
                return f(b, status);
            });
        };
        add("state", [](Board& b, CMOStatus& s) { return Text(b.GetState(s)); });
        add("reserved value", [](Board& b, CMOStatus& s) { return Text(b.GetReservedValue(s)); });
        add("host bus type", [](Board& b, CMOStatus& s) { return Text(b.GetHostBusType(s)); });
        add("pci bus", [](Board& b, CMOStatus& s) { return Text(b.GetPciBusNumber(s)); });
        add("pci device", [](Board& b, CMOStatus& s) { return Text(b.GetPciDeviceNumber(s)); });
        add("pci rate", [](Board& b, CMOStatus& s) { return Text(b.GetPciTransferRate(s)); });
        add("vendor", [](Board& b, CMOStatus& s) { return b.GetVendorId(s); });
        add("model", [](Board& b, CMOStatus& s) { return b.GetModel(s); });
        add("firmware", [](Board& b, CMOStatus& s) { return b.GetFirmwareRevision(s); });
        add("bios", [](Board& b, CMOStatus& s) { return b.GetBiosRevision(s); });
        add("hardware", [](Board& b, CMOStatus& s) { return b.GetHardwareRevision(s); });
        add("serial", [](Board& b, CMOStatus& s) { return b.GetSerialNumber(s); });
        return v;
    }();
    return view;
}

PhyDeviceFields DistinctDeviceFields() {
    PhyDeviceFields f;
    f.channel = 2;
    f.targetId = 9;
    f.lun = 3;
    // Close to the configurable capacity of 8386000 but not equal to it, so a record that carries
    // one of the two in both places is noticed.
    f.capacity = 8386544;
    f.state = kDeviceReconstructing;
    f.deviceType = kDeviceTypeTape;
    f.configurableCapacity = 8386000;
    f.blockSize = 2048;
    f.transferRate = 40000000;
    f.vendorId = "FILLVEND";
    f.productId = "Filled product";
    f.serialNumber = "SN-77";
    f.firmwareRevision = "R9";
    f.auxiliaryText = "aux";
    f.relativeAddressing = true;
    f.wide32 = true;
    f.wide16 = true;
    f.synchronous = true;
    f.linkedCommands = true;
    f.commandQueuing = true;
    f.softReset = true;
    f.ansiVersion = 3;
    f.removable = true;
    f.busWidth = 2;
    f.locateActive = true;
    // PhyDeviceView asks 300 to 303, so 301 and 302 are listed ids and 300 and 303 are not.
    f.privileges = {{301, 2, 1}, {302, 1, 0}};
    return f;
}

struct PhyDeviceFill : CMOPhyDevice {
    static void Fill(CMOPhyDevice& d) { d.*(&PhyDeviceFill::fields_) = DistinctDeviceFields(); }
    static const PhyDeviceFields& Fields(CMOPhyDevice& d) { return d.*(&PhyDeviceFill::fields_); }
};

const View<CMOPhyDevice>& PhyDeviceView() {
    using Device = CMOPhyDevice;
    static const View<Device> view = [] {
        View<Device> v;
        auto add = [&v](std::string name, std::function<std::string(Device&, CMOStatus&)> f) {
            v.emplace_back(name, [f](Device& d) {
                CMOStatus status;
                return f(d, status);
            });
        };
        // The address is read once and then split, so the three parts come from a single answer.
        // Filled as above, they are 2, 9 and 3.
        add("address", [](Device& d, CMOStatus& s) {
            const DeviceAddress a = d.GetAddress(s);
            return Text(int{a.channel}) + "/" + Text(int{a.targetId}) + "/" + Text(int{a.lun});
        });
        add("name", [](Device& d, CMOStatus& s) { return d.GetName(s); });
        add("capacity", [](Device& d, CMOStatus& s) { return Text(d.GetCapacityBlocks(s)); });
        add("state", [](Device& d, CMOStatus& s) { return Text(d.GetState(s)); });
        add("configurable capacity",
            [](Device& d, CMOStatus& s) { return Text(d.GetConfigurableCapacity(s)); });
        add("block size", [](Device& d, CMOStatus& s) { return Text(d.GetBlockSize(s)); });
        add("transfer rate", [](Device& d, CMOStatus& s) { return Text(d.GetTransferRate(s)); });
        add("inquiry texts", [](Device& d, CMOStatus& s) {
            return d.GetVendorId(s) + "/" + d.GetProductId(s) + "/" + d.GetSerialNumber(s) + "/" +
                   d.GetFirmwareRevision(s) + "/" + d.GetAuxiliaryText(s);
        });
        // The position within the joined text tells which flag differed. If only wide16 were lost,
        // the third place would read 0, as in "1,1,0,1,1,1,1,1,".
        add("inquiry flags", [](Device& d, CMOStatus& s) {
            return Text(std::vector<bool>{d.SupportsRelativeAddressing(s), d.SupportsWide32(s),
                                          d.SupportsWide16(s), d.SupportsSynchronous(s),
                                          d.SupportsLinkedCommands(s), d.SupportsCommandQueuing(s),
                                          d.SupportsSoftReset(s), d.IsRemovable(s)});
        });
        add("ansi version", [](Device& d, CMOStatus& s) { return Text(d.GetAnsiVersion(s)); });
        add("bus width", [](Device& d, CMOStatus& s) { return Text(d.GetBusWidth(s)); });
        add("locate active", [](Device& d, CMOStatus& s) { return Text(d.IsLocateActive(s)); });
        add("privileges", [](Device& d, CMOStatus&) {
            return PrivilegesOf(d, {300, 301, 302, 303});
        });
        return v;
    }();
    return view;
}

// A child's record, written by its server and read back as the proxy's reader reads it.
template <class Record, class Server>
Record SentAndReceived(const Server& server) {
    // Takes the same steps as a transfer, but in memory: the server builds its record and writes
    // it, and a reader over those bytes fills a second record. The caller holds the controller's
    // lock, so the fields cannot change under another holder of it meanwhile.
    CMOWireWriter out;
    server.MakeRecord().Write(out);
    CMOWireReader in(out.View());
    Record record;
    // The reference comes first on the wire and ReadBody does not read it. It has to be taken
    // here, before the body, or the body would start at the wrong byte.
    record.reference = in.ReadString();
    RecordReader checked(in);
    // EXPECT and not ASSERT, because the fatal form needs a function that returns void. After a
    // failure the record is still returned and the comparisons that follow run on it.
    EXPECT_TRUE(record.ReadBody(checked));
    // Bytes left over mean that the writer sent something the reader does not know, which
    // comparing the fields alone might not reveal.
    EXPECT_EQ(in.BytesToRead(), 0u);
    return record;
}

// Sets up a real controller server over the attached board and a proxy for it. The proxy learns
// only what a test hands it, so each test carries the record across by itself.
class RecordRoundTrip : public AgentControllerTest {
  protected:
    void SetUp() override {
        // The base goes first, because agent_ and AttachBoard, both needed below, come from it.
        AgentControllerTest::SetUp();
        CMOStatus status;
        manager_.Initialize(0, status, "127.0.0.1");
        ASSERT_TRUE(status.IsOk());
        servers_ = std::make_unique<CAgentChildServers>(manager_);
        // Attached before the server is constructed. The tests take a disk, a device and a board
        // from that server and stop with an assertion if there is none.
        AttachBoard(ModelOf(ArraysBoardConfig()));  // with virtual disks
        server_ = new CMOSocketControllerServer(PassThroughDevicePath(0), agent_.get(), manager_,
                                                *servers_, status);
        ASSERT_TRUE(status.IsOk()) << Text(status);
        // Only the test changes the fields.
        server_->DisableEventDetection();
        proxy_ = new CMOSocketControllerProxy(nullptr, *server_->GetReference());
    }
    void TearDown() override {
        // Reverse order of creation: the proxy, then the server, and last the base, whose agent
        // the server was constructed with.
        DisposeManagedObject(proxy_);
        DisposeManagedObject(server_);
        AgentControllerTest::TearDown();
    }

    // Fills the served child under the controller's lock, hands its record to a new proxy (its
    // links left unresolved) and expects the proxy to hold and answer what the server holds.
    template <class Fill, class Server, class Proxy, class Record, class Object, class Fields>
    void ExpectLinkedChildRoundTrip(Object& served, const View<Object>& view,
                                    const Fields& expected) {
        // The controller's lists hold base-class pointers, while MakeRecord belongs to the server
        // class. A null result means the controller holds some other kind of child, and the
        // assertion then leaves this helper.
        auto* server = dynamic_cast<Server*>(&served);
        ASSERT_NE(server, nullptr);
        // Declared outside the block so that it outlives the lock, which is held for filling and
        // writing only and not while the proxy is built.
        Record record;
        {
            ControllerLockGuard hold(*server_);
            Fill::Fill(served);
            record = SentAndReceived<Record>(*server);
        }
        auto* proxy = new Proxy(nullptr, proxy_, record.reference);
        proxy->Apply(record, [](const std::string&) -> CMOObject* { return nullptr; });
        // Comparing the fields finds values that no getter in the view shows. The view then finds
        // getters that answer differently from the same fields. Neither check replaces the other.
        EXPECT_EQ(Fill::Fields(*proxy), expected);
        // The cast makes both arguments the type the view was built for; with the proxy's own type
        // the template argument could not be deduced.
        ExpectSameView(view, served, static_cast<Object&>(*proxy));
        DisposeManagedObject(proxy);
    }

    // Declared before servers_, which was constructed with it. Members are destroyed in reverse
    // order, so servers_ goes first.
    CMOSocketObjectManager manager_;
    std::unique_ptr<CAgentChildServers> servers_;
    CMOSocketControllerServer* server_ = nullptr;
    CMOSocketControllerProxy* proxy_ = nullptr;
};

TEST_F(RecordRoundTrip, TheControllerProxyAnswersWhatTheServerHolds) {
    // A set stripe-width override hides the widths of the levels: once without it, once with.
    for (uint32_t stripeWidthOverride : {0u, 15u}) {
        SCOPED_TRACE(stripeWidthOverride);
        CMOWireWriter out;
        {
            // Filling and writing happen under one hold of the lock, so the bytes describe exactly
            // the values just filled in.
            ControllerLockGuard hold(*server_);
            ControllerFill::Fill(*server_, DistinctFields(stripeWidthOverride));
            server_->WriteTo(out);
        }
        CMOWireReader in(out.View());
        // ReadFrom expects the reader to stand behind the reference, so the test takes it off
        // first and checks that it names this server.
        ASSERT_EQ(in.ReadString(), server_->GetReferenceString());
        // Both passes use the same proxy, so the second one also shows that a new record replaces
        // the old values, here an override of 0 by 15.
        proxy_->ReadFrom(in);
        ASSERT_TRUE(in.IsGood());
        EXPECT_EQ(in.BytesToRead(), 0u);
        ExpectSameView(ControllerView(), static_cast<CMOController&>(*server_),
                       static_cast<CMOController&>(*proxy_));
        // The proxy takes the event flag as a count of its own.
        ControllerFields expected = DistinctFields(stripeWidthOverride);
        expected.eventDetected = 0;
        EXPECT_EQ(ControllerFill::Fields(*proxy_), expected);
        CMOStatus status;
        // Asked in each pass: the event that the record carried as 1 must be answered here,
        // although the proxy's fields hold 0.
        EXPECT_TRUE(proxy_->TestAndClearEventFlag(status));
    }
}

TEST_F(RecordRoundTrip, TheVirtualDiskProxyAnswersWhatTheServerHolds) {
    CMOStatus status;
    const LogDriveList disks = server_->GetVirtualDisks(status);
    // Guards the call of front() below, which is undefined on an empty list.
    ASSERT_FALSE(disks.empty());
    ExpectLinkedChildRoundTrip<LogDriveFill, CMOSocketLogDriveServer, CMOSocketLogDriveProxy,
                               LogDriveRecord>(*disks.front(), LogDriveView(),
                                               DistinctDiskFields());
}

TEST_F(RecordRoundTrip, ThePhysicalDeviceProxyAnswersWhatTheServerHolds) {
    CMOStatus status;
    const PhyDeviceList devices = server_->GetPhysicalDevices(status);
    ASSERT_FALSE(devices.empty());
    ExpectLinkedChildRoundTrip<PhyDeviceFill, CMOSocketPhyDeviceServer, CMOSocketPhyDeviceProxy,
                               PhyDeviceRecord>(*devices.front(), PhyDeviceView(),
                                                DistinctDeviceFields());
}

TEST_F(RecordRoundTrip, TheBoardProxyAnswersWhatTheServerHolds) {
    // The record and the pointer are declared outside the block because the proxy is built and
    // compared after the lock is given back. This test does the steps itself, as the board proxy's
    // Apply takes the record alone and no function that resolves links.
    ControllerBoardRecord record;
    CMOControllerBoard* served = nullptr;
    {
        ControllerLockGuard hold(*server_);
        const ControllerBoardList& boards = ControllerFill::Boards(*server_);
        ASSERT_FALSE(boards.empty());
        served = boards.front();
        BoardFill::Fill(*served);
        // The reference form of dynamic_cast throws if the board is not a server object, and the
        // test framework reports that as a failure.
        record = SentAndReceived<ControllerBoardRecord>(
            dynamic_cast<CMOSocketControllerBoardServer&>(*served));
    }
    auto* proxy = new CMOSocketControllerBoardProxy(nullptr, proxy_, record.reference);
    proxy->Apply(record);
    EXPECT_EQ(BoardFill::Fields(*proxy), DistinctBoardFields());
    ExpectSameView(BoardView(), *served, static_cast<CMOControllerBoard&>(*proxy));
    DisposeManagedObject(proxy);
}

}  // namespace
}  // namespace agent_controller_test
