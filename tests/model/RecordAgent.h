/*
 * Builds controller records and answers commands from a small amount of in-memory state. The
 * record builders name objects through one set of reference functions, so the links between
 * controller, devices, group and disk agree. A command passes through fixed steps: its fields are
 * read in wire order into the log, its token is checked, and then the reply is written, which is
 * also where the configuration lock changes hands. Queries take a separate path chosen by an
 * operation number. Updates and lock requests change state that later replies show, and nothing
 * here guards it, so calls must not overlap.
 */
#pragma once

// The full records and object commands of the fake agent (started with --records), from fixed
// data the proxy tests know as well: controller "scsi0" with one board, four disks at
// (0,0,0) to (0,3,0), the first two forming drive group "DevGrp_0" under a RAID 1 virtual disk,
// the other two available.
//
// Every object command is logged as "cmd ID OBJECT FIELDS... token SUBTYPE", OBJECT being the
// instance name of the object it was sent to and references among the fields given by their
// instance names too.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/MODateTime.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOObjectReference.h"
#include "framework/MOPasswordToken.h"
#include "framework/MOServerSocket.h"
#include "framework/MOStatus.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/ConfigUtilityRecords.h"
#include "model/ObjectRecords.h"

// A device is known by its number, which is its target id, its place in deviceStates_ and its
// entry in devices_. Dropping a device removes only the entry in devices_, so the states of the
// others keep their places.
class RecordAgent {
  public:
    static constexpr int kDevices = 4;
    // Devices numbered below this belong to the drive group and start in state 4; the rest start
    // in state 3. DeviceRecord and GroupRecord both go by it, so the link reads the same from
    // either side.
    static constexpr int kGroupMembers = 2;
    // Fixed replies of the commands that answer a number.
    static constexpr uint32_t kReconstructReply = 0x163;  // low 8 bits: 99
    // The percentage is again the low 8 bits, 0x32 = 50. The bits above are set too, so a client
    // that does not mask them gets 562.
    static constexpr uint32_t kParityCheckReply = 0x232;  // 50
    static constexpr uint32_t kInitializeReply = 25;
    static constexpr int32_t kParityErrors = 7;
    // Number and state in the single result pair that answers a create request (205), however many
    // disks were asked for.
    static constexpr uint32_t kCreatedDisk = 1;
    static constexpr uint32_t kCreatedState = 7;

    explicit RecordAgent(std::string manager) : manager_(std::move(manager)) {
        for (int i = 0; i < kDevices; ++i) {
            devices_.push_back(i);
            deviceStates_.push_back(i < kGroupMembers ? 4u : 3u);
        }
    }

    // A fifth, available device and a RAID 5 record (3..8 devices, 8-64 KB strips), so that
    // the automatic path can build RAID 5 on the three available devices.
    void EnableRaid5() {
        // Makes Fields add the RAID 5 capability. Call this once at most: the new device is number
        // 4, and its state must land at index 4 of deviceStates_, which holds just after
        // construction.
        raid5_ = true;
        devices_.push_back(kDevices);
        deviceStates_.push_back(3u);
    }

    // --- References --------------------------------------------------------------------------
    std::string Controller() const { return Reference("CMOSocketControllerServer", "scsi0"); }
    std::string Board() const { return Reference("CMOSocketControllerBoardServer", "scsi0\\0"); }
    std::string Device(int i) const {
        return Reference("CMOSocketPhyDeviceServer", "scsi0\\chn0tgt" + std::to_string(i) + "lun0");
    }
    // The disk has the same instance name as the board, scsi0\0; the class name alone keeps the
    // two references apart.
    std::string Disk() const { return Reference("CMOSocketLogDriveServer", "scsi0\\0"); }
    std::string Group() const { return Reference("CMOSocketDriveGroupServer", "scsi0\\DevGrp_0"); }

    // --- Records -----------------------------------------------------------------------------
    // The whole controller with every child's record, as a controller-list reply carries it.
    ControllerRecord Full() const {
        // Fields lists the children by reference only; the records appended here supply their
        // contents.
        ControllerRecord c = Fields();
        c.changedObjects.push_back(BoardRecord());
        for (int i : devices_) {
            c.changedObjects.push_back(DeviceRecord(i));
        }
        c.changedObjects.push_back(GroupRecord());
        c.changedObjects.push_back(DiskRecord());
        return c;
    }

    // An update in which only device `i` changed, to `state`.
    ControllerRecord DeviceStateUpdate(int i, uint32_t state) {
        // The new state is kept, so later full records report it as well. at() throws for a number
        // that has no state.
        deviceStates_.at(static_cast<std::size_t>(i)) = state;
        ControllerRecord c;
        c.reference = Controller();
        c.recordTime = CMODateTime::Now();
        // 0 says that the controller's own fields did not change, so the empty reference lists of
        // this record do not mean that its children are gone. DropDevice sends 1, and there the
        // lists count.
        c.recordChanged = 0;
        c.changedObjects.push_back(DeviceRecord(i));
        return c;
    }

    // An update whose lists no longer name device `i`; no child record says so, so the client
    // must unlink the device from its drive group itself.
    ControllerRecord DropDevice(int i) {
        // Erasing a number that is not listed changes nothing, and the update then names the same
        // devices as before.
        std::erase(devices_, i);
        return Fields();
    }

    // Update bodies that do not parse: "channels" (five channels), "count" (a device count far
    // beyond the body) or "truncated" (the whole record cut in half).
    std::string Malformed(const std::string& kind) const {
        CMOWireWriter out;
        if (kind == "channels") {
            ControllerRecord c = Full();
            // Full gives two channels and the three added ones are default values, so the channel
            // count is what a reader has to refuse.
            c.channels.resize(5);
            c.Write(out);
        } else if (kind == "count") {
            // Writes the start of a controller record by hand, in the order a reader expects:
            // reference, time, changed flag, boards, then the device count. One device reference
            // follows the count of 4000000000, so a reader that reserves memory or loops by the
            // count alone is caught out. The order must follow ControllerRecord::Write.
            out.WriteString(Controller());
            WriteDateTime(out, CMODateTime::Now());
            out.WriteI32(1);
            WriteReferences(out, {Board()});
            out.WriteU32(4000000000u);
            out.WriteString(Device(0));
        } else {
            // Any kind other than the two above ends up here.
            Full().Write(out);
            return out.Data().substr(0, out.Data().size() / 2);
        }
        return out.Data();
    }

    // --- Object commands -----------------------------------------------------------------------
    static bool IsObjectCommand(uint32_t kind) {
        // An id in these ranges without a case of its own in HandleCommand is taken to have no
        // fields. It still goes through the token check and gets an empty reply body.
        return (kind >= 205 && kind <= 226) || (kind >= 300 && kind <= 303) ||
               (kind >= 400 && kind <= 417);
    }

    // Reads the command's fields and token, checks the token (with the password when the agent
    // has one and the object's privilege list asks for it) and writes the reply.
    void HandleCommand(CMOMessage& message, CMOServerSocket& connection, bool passwordEnabled,
                       CMOStatus& status, std::string& log) {
        CMOWireReader& in = message.InStream();
        const uint32_t id = message.GetKind();
        log = "cmd " + std::to_string(id) + " " + message.GetSubjectReference().GetInstanceName();
        // Holds the one numeric argument of a command. It is logged for each command that has one,
        // but only 301 and 412 send it back in the reply.
        uint32_t number = 0;
        switch (id) {
            case 205: {
                const uint32_t count = in.ReadU32();
                log += " " + std::to_string(count);
                // The IsGood test ends the loop once the body runs out, so a huge count in a short
                // message does not keep it running.
                for (uint32_t r = 0; r < count && in.IsGood(); ++r) {
                    for (int field = 0; field < 8; ++field) {
                        log += " " + std::to_string(in.ReadU32());
                    }
                    ReadReferenceList(in, log);
                }
                break;
            }
            case 206:
                ReadReferenceList(in, log);
                break;
            case 216:
            case 219:
            case 303:
            case 408:
            case 414:
                // Read as signed but logged as unsigned, so an argument of -1 appears in the log
                // as 4294967295.
                number = static_cast<uint32_t>(in.ReadI32());
                log += " " + std::to_string(number);
                break;
            case 301:
            case 412:
            case 415:
                number = in.ReadU32();
                log += " " + std::to_string(number);
                break;
            default:
                break;
        }
        // The token is read through a copy of the reader, only to log its subtype. The message's
        // own reader stays in front of the token for CheckRequestToken.
        CMOWireReader peek = in;
        CMOPasswordToken token;
        token.ReadFrom(peek);
        log += " token " + std::to_string(token.GetSubtype());
        // Covers the command's fields, since the token was read through the copy. The log is
        // complete by now, so a malformed command is recorded too.
        if (!in.IsGood()) {
            status.SetError(
                std::make_unique<CMOErrorInfo>(MOCategory::kCommunication, 0, "Malformed command"));
            return;
        }
        connection.CheckRequestToken(message, passwordEnabled && NeedsPassword(message, id),
                                     status);
        // Refused only after the token has passed, so a bad password is reported as such and not
        // as an unsupported operation.
        if (status.IsOk() && id == 214) {
            status.SetError(std::make_unique<CMOErrorInfo>(
                MOCategory::kManagedObject, 0, "Operation not supported for this controller"));
        }
        if (status.IsOk() && id == 215 && clearFails_) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0,
                                                           "The test agent cannot clear"));
        }
        // Must return before WriteReply, which moves the configuration lock for 212 and 213; a
        // refused command has to leave the holder as it was.
        if (status.IsError()) {
            connection.PutKeyInStatus(status);
            return;
        }
        WriteReply(message.OutStream(), id, number);
    }

    // --- Configuration lock ------------------------------------------------------------------
    // The lock is held by "alice@hostX" on "hostX" and stays so until one of these is used;
    // from then on a lock request (212) makes the requester set here its holder, or is
    // refused (answer 0) while refusing, and an unlock (213) frees it.
    void SetLockHolder(std::string system, std::string identity) {
        // Tracking stays on from here, as nothing sets it back. An empty identity means that the
        // lock is free; WriteReply uses that for an unlock.
        lockTracked_ = true;
        lockSystem_ = std::move(system);
        lockHolder_ = std::move(identity);
    }
    void SetLockRequester(std::string system, std::string identity, bool refuse) {
        lockTracked_ = true;
        requesterSystem_ = std::move(system);
        requester_ = std::move(identity);
        refuseLock_ = refuse;
    }
    void SetClearFails(bool fails) { clearFails_ = fails; }

    // --- Configuration-utility requests ------------------------------------------------------
    static constexpr char kVersion[] = "tarvo agent 1.0";

    // Fixed values that do not follow DeviceStateUpdate. They match the full records where both
    // describe the same thing: the disk's name and capacity, and battery state 3 given as text.
    static ControllerSummary Summary() {
        ControllerSummary s;
        s.controllerName = "scsi0";
        s.boardModel = "RC-4000";
        s.cacheSize = 64;
        s.batteryState = std::string(BatteryStateText(3));
        s.channels = {{0, 160, 2, 1}, {1, 160, 2, 1}};
        s.virtualDisks = {{"VirtualDisk0", 1, 35838976, 0, 5, 1, 4, 2, 1, 2}};
        PhysicalDeviceSummary device;
        device.targetId = 1;
        device.vendorId = "VENDOR1";
        device.state = 4;
        device.virtualDiskNames = {"VirtualDisk0"};
        s.physicalDevices = {device};
        return s;
    }

    // One AgentConfigureAndQuery request, logged as "query OP FIELDS...".
    void HandleQuery(CMOMessage& message, CMOStatus& status, std::string& log) {
        CMOWireReader& in = message.InStream();
        CMOWireWriter& out = message.OutStream();
        const uint32_t operation = in.ReadU32();
        log = "query " + std::to_string(operation);
        switch (operation) {
            case kQueryControllerSummary: {
                const CMOObjectReference controller(in.ReadString());
                log += " " + controller.GetInstanceName();
                // The whole reference has to match, not just the instance name that was logged.
                // The log line is written first, so a request for an unknown controller shows up
                // there too.
                if (!(controller == CMOObjectReference(Controller()))) {
                    SetError(status, "Specified controller not found");
                    return;
                }
                Summary().Write(out);
                return;
            }
            case kQueryAllControllerSummary: {
                ControllerSummaryList list;
                list.summaries = {Summary()};
                list.Write(out);
                return;
            }
            case kShutdownAgent:
                // The argument is only logged; stopping is not done here.
                log += " " + std::to_string(in.ReadU32());
                return;
            case kSetBinaryLogging:
                binaryLogging_ = in.ReadI32();
                log += " " + std::to_string(binaryLogging_);
                return;
            case kGetBinaryLogging:
                // The value was read as signed and goes back as unsigned with the same bits, so a
                // stored -1 is answered as 4294967295. Before any set request the answer is 0.
                out.WriteU32(static_cast<uint32_t>(binaryLogging_));
                return;
            case kBroadcastClientMessage:
                log += " " + in.ReadString();
                return;
            case kGetAgentVersion:
                out.WriteString(kVersion);
                return;
            case kReloadClientList:
            case kSilenceAllAlarms:
                return;
            default:
                SetError(status, "Unknown or unsupported configuration operation specified");
                return;
        }
    }

  private:
    static void SetError(CMOStatus& status, const char* text) {
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0, text));
    }

    // Joins class, manager and instance with backslashes. With manager M, Device(2) gives
    // CMOSocketPhyDeviceServer\M\scsi0\chn0tgt2lun0, so the instance part has a backslash of its
    // own.
    std::string Reference(const char* className, const std::string& instance) const {
        return std::string(className) + "\\" + manager_ + "\\" + instance;
    }

    // Gives each listed id the same two values. An id left out is not found by NeedsPassword, so
    // its command asks for no password: 226 on the controller, for example, or 400 on the disk.
    static MethodPrivilegeList Privileges(std::initializer_list<uint32_t> ids) {
        MethodPrivilegeList list;
        for (uint32_t id : ids) {
            list.push_back({id, 2, 1});
        }
        return list;
    }

    // Looks the id up in the same record that the client receives, so the check and the published
    // privileges cannot drift apart. Device 0 speaks for all devices because they share one list;
    // boards and drive groups get an empty list and need no password.
    bool NeedsPassword(const CMOMessage& message, uint32_t id) const {
        const std::string& className = message.GetSubjectReference().GetClassName();
        MethodPrivilegeList list;
        if (className == "CMOSocketControllerServer") {
            list = Fields().privileges;
        } else if (className == "CMOSocketPhyDeviceServer") {
            list = DeviceRecord(0).privileges;
        } else if (className == "CMOSocketLogDriveServer") {
            list = DiskRecord().privileges;
        }
        const PrivilegeLookup lookup = LookUpMethodPrivilege(list, id);
        return lookup.found && lookup.passwordRequired != 0;
    }

    static void ReadReferenceList(CMOWireReader& in, std::string& log) {
        const uint32_t count = in.ReadU32();
        log += " " + std::to_string(count);
        for (uint32_t i = 0; i < count && in.IsGood(); ++i) {
            log += " " + CMOObjectReference(in.ReadString()).GetInstanceName();
        }
    }

    // Runs only for accepted commands. The first switch deals with the lock and returns; other ids
    // go on to the second, where an id without a case leaves the body empty.
    void WriteReply(CMOWireWriter& out, uint32_t id, uint32_t number) {
        switch (id) {
            case 212:
                if (lockTracked_ && !refuseLock_) {
                    // The arguments are copied, so the requester stays set for the next lock
                    // request. Without tracking, 212 answers 1 and the holder stays the same.
                    SetLockHolder(requesterSystem_, requester_);
                }
                out.WriteI32(refuseLock_ ? 0 : 1);
                return;
            case 213:
                if (lockTracked_) {
                    // Two empty strings free the lock; a 217 after this answers 0 followed by two
                    // empty strings.
                    SetLockHolder({}, {});
                }
                return;
            case 217:
                out.WriteI32(lockHolder_.empty() ? 0 : 1);
                out.WriteString(lockSystem_);
                out.WriteString(lockHolder_);
                return;
            default:
                break;
        }
        switch (id) {
            case 205:
                out.WriteU32(1);
                out.WriteU32(kCreatedDisk);
                out.WriteU32(kCreatedState);
                break;
            case 219:
            case 300:
            case 302:
            case 303:
            case 408:
            case 410:
                out.WriteI32(1);
                break;
            case 414:
                out.WriteI32(0);  // this agent cannot blink a virtual disk
                break;
            case 226:
                // The count has to match the number of strings written after it.
                out.WriteU32(2);
                out.WriteString("Battery low");
                out.WriteString("Fan failed");
                break;
            case 301:
            case 412:
                out.WriteU32(number);
                break;
            case 400:
                out.WriteU32(kReconstructReply);
                break;
            case 401:
                out.WriteU32(kParityCheckReply);
                break;
            case 402:
                out.WriteU32(kInitializeReply);
                break;
            case 417:
                out.WriteI32(kParityErrors);
                break;
            default:
                break;
        }
    }

    ControllerRecord Fields() const {
        ControllerRecord c;
        c.reference = Controller();
        c.recordTime = CMODateTime::Now();
        c.recordChanged = 1;
        c.boards = {Board()};
        for (int i : devices_) {
            c.physicalDevices.push_back(Device(i));
        }
        c.virtualDisks = {Disk()};
        c.driveGroups = {Group()};
        // Each entry starts with the RAID level and its least and greatest number of devices. RAID
        // 5 is left out until EnableRaid5 has added the third free device that it needs.
        c.raidCapabilities = {{0, 2, 8, 0, 0, 8, 64, 64}, {1, 2, 2, 1, 0, 0, 0, 0}};
        if (raid5_) {
            c.raidCapabilities.push_back({5, 3, 8, 1, 0, 8, 64, 64});
        }
        c.writePolicies = {1, 2};
        c.readPolicies = {4, 5};
        c.name = "scsi0";
        c.maxVirtualDisks = 8;
        c.maxPhysicalDevices = 60;
        c.maxStripeWidthRaid0 = 8;
        c.maxStripeWidthRaid1 = 2;
        c.maxStripeWidthRaid5 = 8;
        c.maxRaid0PlusStripes = 4;
        c.maxVirtualDiskSize = 0xFFFFFFFFu;
        c.batteryPresent = 1;
        // 64 * 1048576 bytes, the same cache that Summary gives as 64.
        c.cacheSize = 67108864;
        c.cacheType = 2;
        c.allocationUnit = 2048;
        c.alarmEnabled = 1;
        c.batteryBackupStatus = 1;
        c.batteryState = 3;
        c.channels = {{160, 1, 2}, {160, 1, 2}};
        c.privileges = Privileges({205, 206, 212, 213, 214, 215, 222, 223, 224, 225});
        c.initialized = 1;
        c.configurationChangesAllowed = 1;
        return c;
    }

    ControllerBoardRecord BoardRecord() const {
        ControllerBoardRecord b;
        b.reference = Board();
        b.vendorId = "TARVO";
        b.model = "RC-4000";
        b.pciTransferRate = 133000;
        return b;
    }

    PhyDeviceRecord DeviceRecord(int i) const {
        PhyDeviceRecord d;
        d.reference = Device(i);
        d.targetId = static_cast<uint8_t>(i);
        d.capacity = 71679984;
        // The capacity rounded down to whole allocation units of 2048: 71679984 / 2048 is just
        // under 35000, and 34999 * 2048 = 71677952.
        d.configurableCapacity = 71677952;
        d.state = deviceStates_.at(static_cast<std::size_t>(i));
        d.deviceType = 1;
        d.blockSize = 512;
        d.vendorId = "VENDOR1";
        d.privileges = Privileges({300, 301, 302});
        if (i < kGroupMembers) {
            d.driveGroup = Group();
        }
        return d;
    }

    DriveGroupRecord GroupRecord() const {
        DriveGroupRecord g;
        g.reference = Group();
        g.name = "DevGrp_0";
        g.maxDevices = 2;
        g.deviceCapacity = 71677952;
        for (int i = 0; i < kGroupMembers; ++i) {
            g.members.push_back(Device(i));
        }
        g.virtualDisks = {Disk()};
        return g;
    }

    LogDriveRecord DiskRecord() const {
        LogDriveRecord v;
        v.reference = Disk();
        v.name = "VirtualDisk0";
        v.raidLevel = 1;
        // Half of the group's device capacity of 71677952. Summary repeats this number, so change
        // the two together.
        v.capacity = 35838976;
        v.redundant = true;
        v.state = 2;
        v.writeCachePolicy = 1;
        v.readCachePolicy = 4;
        v.rebuildRate = 5;
        v.privileges = Privileges({408, 410, 412, 415});
        v.driveGroups = {Group()};
        return v;
    }

    std::string manager_;
    std::vector<int> devices_;
    bool raid5_ = false;
    std::vector<uint32_t> deviceStates_;
    int32_t binaryLogging_ = 0;
    // The holder and the requester start out the same, so the client finds the lock already held
    // in its name until a test sets others.
    std::string lockSystem_ = "hostX";
    std::string lockHolder_ = "alice@hostX";
    std::string requesterSystem_ = "hostX";
    std::string requester_ = "alice@hostX";
    bool refuseLock_ = false;
    bool lockTracked_ = false;
    bool clearFails_ = false;
};
