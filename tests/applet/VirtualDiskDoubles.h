// Doubles of a controller with virtual disks for the applet's tests: answers the tests set, and
// a log of the commands sent ("414 1", "408 0", "206 3", "412 1", ...).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"
#include "tests/support/InertController.h"

// A member device with fixed answers.
class PaneDevice : public CMOPhyDevice {
  public:
    PaneDevice(CMOController* controller, std::string deviceName, uint8_t target)
        : CMOPhyDevice(nullptr, controller), name(std::move(deviceName)), targetId(target) {
        // The unique_ptr in PaneController::devices ends the object, so this count is held for the
        // device's whole life.
        AddRef();  // the test's own count
    }
    std::string GetName(CMOStatus&) override { return name; }
    uint32_t GetState(CMOStatus&) override { return state; }
    uint8_t GetChannel(CMOStatus&) override { return 0; }
    uint8_t GetTargetId(CMOStatus&) override { return targetId; }
    // With the 512-byte blocks below this makes 71679984 * 512 = 36700151808 bytes.
    uint32_t GetCapacityBlocks(CMOStatus&) override { return 71679984; }
    uint32_t GetBlockSize(CMOStatus&) override { return 512; }
    // Echoes the requested state but leaves `state` alone, so GetState still gives the old value
    // until the test changes the field.
    uint32_t SetState(uint32_t newState, CMOStatus&) override { return newState; }
    uint32_t Rebuild(CMOStatus&) override { return 0; }
    uint32_t TerminateRebuild(CMOStatus&) override { return 0; }
    uint32_t Locate(uint32_t, CMOStatus&) override { return 0; }

    std::string name;
    uint8_t targetId;
    uint32_t state = 4;
};

// A virtual disk whose answers the test sets and whose commands it records.
class PaneDisk : public CMOLogDrive {
  public:
    // `log` is borrowed and must outlive the commands sent to the disk. AddDisk passes the
    // controller's own `calls`, so commands to several disks and to the controller end up in one
    // list, in the order they were sent.
    PaneDisk(CMOController* controller, std::vector<std::string>* log, std::string diskName,
             uint32_t diskNumber)
        : CMOLogDrive(nullptr, controller),
          name(std::move(diskName)),
          number(diskNumber),
          calls(log) {
        AddRef();  // the test's own count: the pane's never ends it
    }

    std::string GetName(CMOStatus&) override { return name; }
    uint32_t GetNumber(CMOStatus&) override { return number; }
    uint32_t GetState(CMOStatus&) override { return state; }
    uint32_t GetRaidLevel(CMOStatus&) override { return level; }
    uint32_t GetCapacity(CMOStatus&) override { return capacity; }
    bool IsLocateActive(CMOStatus&) override { return locating; }
    uint32_t GetParityCheckKind(CMOStatus&) override { return parityKind; }
    StateCodeList GetAllowedStates(CMOStatus&) override { return allowed; }
    bool CheckPrivilegeStartParityCheck(CMOStatus&, uint32_t) override { return privileged; }

    uint32_t Locate(uint32_t on, CMOStatus&) override {
        calls->push_back("414 " + std::to_string(on));
        return 0;
    }
    uint32_t StartParityCheck(CMOStatus&, uint32_t repair) override {
        calls->push_back("408 " + std::to_string(repair));
        return 0;
    }
    uint32_t StopParityCheck(CMOStatus&) override {
        calls->push_back("410");
        return 0;
    }
    // The three progress requests share one answer, so a test that needs to tell them apart has to
    // do so by the disk's state or `parityKind`, not by the number.
    uint8_t GetReconstructPercent(CMOStatus& status) override { return Percent(status); }
    uint8_t GetParityCheckPercent(CMOStatus& status) override { return Percent(status); }
    uint8_t GetInitializePercent(CMOStatus& status) override { return Percent(status); }
    // The command is logged before the failure is set, so a refused command still appears in
    // `calls`. `writePolicy` keeps its value either way, and the return value is the requested
    // policy even on failure; only the status tells the two cases apart.
    uint32_t SetWriteCachePolicy(uint32_t policy, CMOStatus& status) override {
        calls->push_back("412 " + std::to_string(policy));
        Fail(status, "412");
        return policy;
    }
    void SetRebuildRate(uint32_t rate, CMOStatus& status) override {
        calls->push_back("415 " + std::to_string(rate));
        Fail(status, "415");
    }
    uint32_t GetStripSize(CMOStatus&) override { return stripSize; }
    uint32_t GetWriteCachePolicy(CMOStatus&) override { return writePolicy; }
    uint32_t GetReadCachePolicy(CMOStatus&) override { return readPolicy; }
    // Derived from the policy field, so a test switches the read cache off by setting `readPolicy`
    // to anything but 4.
    bool IsReadCacheEnabled(CMOStatus&) override { return readPolicy == 4; }
    uint32_t GetRebuildRate(CMOStatus&) override { return rebuildRate; }
    bool CheckPrivilegeSetWriteCachePolicy(CMOStatus&, uint32_t) override { return true; }
    bool CheckPrivilegeSetRebuildRate(CMOStatus&, uint32_t) override { return true; }
    bool IsMultiStripe(CMOStatus&) override { return stripes.size() > 1; }
    // A single stripe counts as no striping: one entry in `stripes` gives 0 and IsMultiStripe
    // false, two entries give 2 and true.
    uint32_t GetStripeCount(CMOStatus&) override {
        return stripes.size() > 1 ? static_cast<uint32_t>(stripes.size()) : 0;
    }
    // Joins the stripes in order: {a, b} and {c, d} give a, b, c, d. A device listed in two
    // stripes would appear twice.
    PhyDeviceList GetMemberDevices(CMOStatus&) override {
        PhyDeviceList all;
        for (const PhyDeviceList& stripe : stripes) {
            all.insert(all.end(), stripe.begin(), stripe.end());
        }
        return all;
    }
    PhyDeviceList GetStripeMembers(uint32_t stripe, CMOStatus&) override {
        // Stripes are numbered from 1, so stripe 1 is `stripes[0]`. Number 0 wraps to the largest
        // uint32_t, and at() throws for it as for any number past the end.
        return stripes.at(stripe - 1);
    }
    uint32_t GetParityCheckErrors(CMOStatus&) override { return 0; }

    std::string name;
    uint32_t number;
    uint32_t state = 2;
    uint32_t level = 1;
    uint32_t capacity = 35838976;
    uint8_t percent = 99;
    std::string percentError;  // a category 4 error of the percentage requests
    bool locating = false;
    uint32_t parityKind = 0;
    StateCodeList allowed{4};
    bool privileged = true;
    uint32_t stripSize = 0;
    uint32_t writePolicy = 2;
    uint32_t readPolicy = 4;
    uint32_t rebuildRate = 5;
    std::vector<PhyDeviceList> stripes;
    // Compared with the bare command number, without its argument: "412" fails the cache policy
    // command and "415" the rebuild rate. Other commands do not look at it.
    std::string failing;  // the command that fails

  private:
    // Leaves the status untouched when the command is not the failing one, so an error already in
    // it stays.
    void Fail(CMOStatus& status, const char* command) {
        if (failing == command) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0,
                                                           "The command failed."));
        }
    }
    // An error text takes precedence over `percent`: the caller then gets 0 together with the
    // error, and must check the status to tell this from a real 0.
    uint8_t Percent(CMOStatus& status) {
        if (!percentError.empty()) {
            status.SetError(
                std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0, percentError));
            return 0;
        }
        return percent;
    }
    std::vector<std::string>* calls;
};

// A controller with a list of disks, a configuration lock another client may take, and a log.
class PaneController : public InertController {
  public:
    using CMOController::virtualDisks_;
    PaneController() : InertController("scsi0", nullptr) { AddRef(); }

    // The disk's number is the count of disks before it is added, so the first is 0 and the second
    // 1. `disks` owns the object, while `virtualDisks_` holds the plain pointer that the code
    // under test sees.
    PaneDisk* AddDisk(const std::string& name) {
        disks.push_back(
            std::make_unique<PaneDisk>(this, &calls, name, static_cast<uint32_t>(disks.size())));
        virtualDisks_.push_back(disks.back().get());
        return disks.back().get();
    }
    // Takes the disk off the visible list but leaves it in `disks`, so pointers still held
    // elsewhere stay valid and can find the disk marked invalid. Its number is not reused either:
    // after adding 0 and 1 and dropping 0, the next disk is 2.
    void DropDisk(PaneDisk* disk) {
        std::erase(virtualDisks_, disk);
        disk->SetValid(false);
    }

    std::string GetName(CMOStatus&) override { return "scsi0"; }
    uint32_t GetBatteryBackupStatus(CMOStatus&) override { return batteryBackup; }
    // Levels 0 and 1 are supported. `record` may be null when only the answer matters; otherwise
    // just its level is filled in and the other members stay as the caller left them.
    bool FindRaidCapability(uint32_t level, RaidCapability* record, CMOStatus&) override {
        if (level != 0 && level != 1) {
            return false;
        }
        if (record != nullptr) {
            record->level = level;
        }
        return true;
    }
    // False has two meanings: level 0 is known but not redundant and sets no error, while a level
    // such as 5 also sets one.
    bool IsRedundantRaidLevel(uint32_t level, CMOStatus& status) override {
        if (level != 0 && level != 1) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0,
                                                           "Raid Level not suppported"));
            return false;
        }
        return level == 1;
    }
    // A device of the controller (owned by it).
    PaneDevice* AddDevice(const std::string& name) {
        // The target id is the device's position in the list, so devices added one after another
        // get 0, 1, 2.
        devices.push_back(
            std::make_unique<PaneDevice>(this, name, static_cast<uint8_t>(devices.size())));
        return devices.back().get();
    }
    uint32_t GetState(CMOStatus&) override { return 0; }
    uint32_t GetControllerType(CMOStatus&) override { return 2; }
    std::string GetFirmwareRevision(CMOStatus&) override { return "3.01"; }
    bool TestAndClearEventFlag(CMOStatus&) override { return false; }
    bool IsAlarmSounding(CMOStatus&) override { return false; }
    bool IsAgentShuttingDown(CMOStatus&) override { return false; }
    bool CheckPrivilegeDeleteVirtualDisks(CMOStatus&, uint32_t) override { return true; }
    // Only logs the request, such as "206 0" for the first disk. The disk stays in the list until
    // the test calls DropDisk, which lets a test choose when the deletion becomes visible.
    void DeleteVirtualDisk(CMOLogDrive* disk, CMOStatus& status) override {
        calls.push_back("206 " + std::to_string(disk->GetNumber(status)));
    }
    // With no holder it returns 0 and leaves both strings as they were, so the caller may read
    // them only after a 1.
    uint32_t GetLockOwner(std::string& system, std::string& identity, CMOStatus&) override {
        if (holder.empty()) {
            return 0;
        }
        system = "here";
        identity = holder;
        return 1;
    }
    // Takes the lock without looking at `holder`, so a lock held by another client shows only
    // through GetLockOwner.
    uint32_t LockConfiguration(CMOStatus&) override {
        calls.push_back("212");
        holder = "me@here";
        return 1;
    }
    void UnlockConfiguration(CMOStatus&) override {
        calls.push_back("213");
        holder.clear();
    }

    std::vector<std::unique_ptr<PaneDevice>> devices;
    std::vector<std::unique_ptr<PaneDisk>> disks;
    uint32_t batteryBackup = 1;
    std::vector<std::string> calls;
    // Empty means unlocked. A test sets another identity here to play a second client that holds
    // the lock.
    std::string holder;
};
