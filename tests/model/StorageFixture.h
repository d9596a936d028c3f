// Small concrete storage objects for the model's tests: the abstract classes with their commands
// stubbed and their fields open, and a fixture that builds a controller from them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/ControllerBoard.h"
#include "model/DriveGroup.h"
#include "model/LogDrive.h"
#include "model/PendingDriveGroup.h"
#include "model/PhyDevice.h"
#include "tests/model/StatusText.h"
#include "tests/support/InertController.h"

// Whether another thread can take the controller's lock at this moment (it gives it back).
inline bool OtherThreadCanLock(CMOController& controller) {
    bool taken = false;
    // The attempt needs a thread of its own: tried from the calling thread, it would say nothing
    // about other threads when the caller itself holds the lock. Joining at once keeps the
    // captured references valid and makes the write to the result visible before it is returned.
    std::thread([&] {
        taken = controller.TryLock();
        // Only a successful attempt is undone, and on the same thread that made it, so the probe
        // leaves the lock as it found it.
        if (taken) {
            controller.Unlock();
        }
    }).join();
    return taken;
}

// A status that already holds an error.
inline void Spoil(CMOStatus& status) {
    // The message lets a test tell this error from a later one: ErrorText still gives "earlier" as
    // long as nobody has replaced it.
    status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kFramework, 0, "earlier"));
}

// The using declarations in the public section inherit the constructors and make the base's
// fields_ reachable from tests; the class adds no state of its own.
class FakeBoard : public CMOControllerBoard {
  public:
    using CMOControllerBoard::CMOControllerBoard;
    using CMOControllerBoard::fields_;
};

class FakeDevice : public CMOPhyDevice {
  public:
    using CMOPhyDevice::CMOPhyDevice;
    using CMOPhyDevice::fields_;

    // Echoes the requested state without storing it, so fields_.state stays as the test set it.
    // The status is left untouched here and in the other stubs.
    uint32_t SetState(uint32_t newState, CMOStatus&) override { return newState; }
    uint32_t Rebuild(CMOStatus&) override { return 0; }
    uint32_t TerminateRebuild(CMOStatus&) override { return 0; }
    uint32_t Locate(uint32_t, CMOStatus&) override { return 0; }
};

class FakeDisk : public CMOLogDrive {
  public:
    using CMOLogDrive::CMOLogDrive;
    using CMOLogDrive::driveGroups_;
    using CMOLogDrive::fields_;

    // Returns the policy it was given and records nothing; a test that needs a particular disk
    // state writes it to fields_.
    uint32_t SetWriteCachePolicy(uint32_t policy, CMOStatus&) override { return policy; }
    void SetRebuildRate(uint32_t, CMOStatus&) override {}
    uint32_t Locate(uint32_t, CMOStatus&) override { return 0; }
    uint8_t GetInitializePercent(CMOStatus&) override { return 0; }
    uint8_t GetReconstructPercent(CMOStatus&) override { return 0; }
    uint8_t GetParityCheckPercent(CMOStatus&) override { return 0; }
    uint32_t GetParityCheckErrors(CMOStatus&) override { return 0; }
    // Starts nothing: the percentage and error count above stay 0 before and after this call.
    uint32_t StartParityCheck(CMOStatus&, uint32_t) override { return 0; }
    uint32_t StopParityCheck(CMOStatus&) override { return 0; }
};

class FakeGroup : public CMODriveGroup {
  public:
    using CMODriveGroup::CMODriveGroup;
    using CMODriveGroup::deviceCapacity_;
    using CMODriveGroup::freeSpace_;
    using CMODriveGroup::memberDevices_;
    using CMODriveGroup::name_;
    using CMODriveGroup::virtualDisks_;
};

class FakePendingGroup : public PendingDriveGroup {
  public:
    // The fields assigned here belong to the base class, so they can't go in the initializer list
    // and are set once the base constructor has run. The device list is taken by value, which lets
    // the body move it instead of copying it again.
    FakePendingGroup(uint32_t id, CMOController* controller, PhyDeviceList devices,
                     uint32_t freeSpace)
        : PendingDriveGroup(id, controller) {
        devices_ = std::move(devices);
        freeSpace_ = freeSpace;
        valid_ = 1;
    }
};

class FakeController : public InertController {
  public:
    using CMOController::boards_;
    using CMOController::channelBusType_;
    using CMOController::channelCount_;
    using CMOController::channelMaxTransferRate_;
    using CMOController::driveGroups_;
    using CMOController::fields_;
    using CMOController::pendingEventCount_;
    using CMOController::physicalDevices_;
    using CMOController::virtualDisks_;
    using InertController::InertController;

    // What the client layer or the agent would answer.
    uint32_t accessLevel = kAccessFull;
    bool passwordEnabled = true;
    // Plain pointers, not owned: each group must outlive its entry here. The order matters when
    // two groups hold the same device, since the lookup returns the first match.
    std::vector<PendingDriveGroup*> pendingGroups;

    // The field is read on every call, so a test can change the answer between two calls.
    uint32_t GetAccessLevel() override { return accessLevel; }
    bool IsPasswordEnabled() override { return passwordEnabled; }
    // Asks each listed group in turn whether it contains the device; null means that none does,
    // which is also the answer while the list is empty.
    PendingDriveGroup* FindPendingDriveGroup(CMOPhyDevice* device) override {
        for (PendingDriveGroup* group : pendingGroups) {
            if (group->ContainsDevice(device)) {
                return group;
            }
        }
        return nullptr;
    }
};

// A device of `controller` at (channel, target, lun), kept in `owned` and listed by the controller.
inline FakeDevice* AddFakeDevice(FakeController& controller,
                                 std::vector<std::unique_ptr<FakeDevice>>& owned, uint8_t channel,
                                 uint8_t targetId, uint32_t state, uint32_t configurableCapacity,
                                 uint8_t lun = 0, uint32_t deviceType = kDeviceTypeDisk) {
    auto device = std::make_unique<FakeDevice>(nullptr, &controller);
    device->fields_.channel = channel;
    device->fields_.targetId = targetId;
    device->fields_.lun = lun;
    device->fields_.state = state;
    device->fields_.deviceType = deviceType;
    device->fields_.configurableCapacity = configurableCapacity;
    // The controller gets the raw pointer while the local one still owns the device. Moving the
    // unique_ptr afterwards doesn't move the device, so the listed address stays valid.
    controller.physicalDevices_.push_back(device.get());
    owned.push_back(std::move(device));
    // The local pointer is null after the move, so the result has to come from the vector.
    return owned.back().get();
}

// A two-channel controller with 15 targets per channel, and builders for its children. The
// fixture owns every object it makes.
class StorageFixture : public ::testing::Test {
  protected:
    StorageFixture() {
        controller.fields_.name = "ctl0";
        controller.channelCount_ = 2;
        // The total for the whole controller: 2 channels times 15 targets gives 30. Keep it in
        // step with the channel count above.
        controller.fields_.maxPhysicalDevices = 30;
    }

    FakeDevice* AddDevice(uint8_t channel, uint8_t targetId, uint32_t state,
                          uint32_t configurableCapacity = 8386560, uint8_t lun = 0,
                          uint32_t deviceType = kDeviceTypeDisk) {
        return AddFakeDevice(controller, devices_, channel, targetId, state, configurableCapacity,
                             lun, deviceType);
    }

    // A drive group of `members`, each of which it links to itself.
    FakeGroup* AddGroup(const std::vector<FakeDevice*>& members, uint32_t freeSpace = 0,
                        uint32_t deviceCapacity = 8386560) {
        auto group = std::make_unique<FakeGroup>(nullptr, &controller);
        for (FakeDevice* member : members) {
            group->memberDevices_.push_back(member);
            // The link is made on both sides, since the group lists the member and the member
            // points back to the group. A device passed to a second group would be listed by both
            // but point to the later one.
            member->SetDriveGroup(group.get());
        }
        group->freeSpace_ = freeSpace;
        group->deviceCapacity_ = deviceCapacity;
        // Named before the group is stored, so the count is that of the earlier groups: the first
        // is "DevGrp_0", the second "DevGrp_1".
        group->name_ = "DevGrp_" + std::to_string(groups_.size());
        controller.driveGroups_.push_back(group.get());
        groups_.push_back(std::move(group));
        return groups_.back().get();
    }

    // A virtual disk on `groups` (one per stripe), which list it among their disks.
    FakeDisk* AddDisk(const std::vector<FakeGroup*>& groups, uint32_t state,
                      uint32_t level = kRaid5) {
        auto disk = std::make_unique<FakeDisk>(nullptr, &controller);
        for (FakeGroup* group : groups) {
            disk->driveGroups_.push_back(group);
            group->virtualDisks_.push_back(disk.get());
        }
        // Numbered from 0 in order of creation, because the disk isn't in the vector yet.
        disk->fields_.number = static_cast<uint32_t>(disks_.size());
        disk->fields_.state = state;
        disk->fields_.raidLevel = level;
        // Derived from the level: the default kRaid5 gives a redundant disk, kRaid0 and
        // kRaidSingle do not, and any other value counts as redundant.
        disk->fields_.redundant = level != kRaid0 && level != kRaidSingle;
        controller.virtualDisks_.push_back(disk.get());
        disks_.push_back(std::move(disk));
        return disks_.back().get();
    }

    // Ids start at 1, as the size is read before the new group is added. Unlike AddGroup, this
    // sets no link on the devices; the controller finds the group by searching its pendingGroups.
    FakePendingGroup* AddPendingGroup(const std::vector<FakeDevice*>& members, uint32_t freeSpace) {
        PhyDeviceList devices(members.begin(), members.end());
        pending_.push_back(std::make_unique<FakePendingGroup>(
            static_cast<uint32_t>(pending_.size() + 1), &controller, devices, freeSpace));
        controller.pendingGroups.push_back(pending_.back().get());
        return pending_.back().get();
    }

    FakeBoard* AddBoard() {
        boards_.push_back(std::make_unique<FakeBoard>(nullptr, &controller));
        controller.boards_.push_back(boards_.back().get());
        return boards_.back().get();
    }

    // Declared before the owning vectors and so destroyed after them, which keeps the controller
    // pointer held by each child valid while that child is destroyed.
    FakeController controller{nullptr};

  private:
    // Members are destroyed in reverse order, so disks go before the groups they use, and groups
    // before their devices. Holding unique_ptrs keeps the pointers handed to tests valid when a
    // vector grows.
    std::vector<std::unique_ptr<FakeDevice>> devices_;
    std::vector<std::unique_ptr<FakeGroup>> groups_;
    std::vector<std::unique_ptr<FakeDisk>> disks_;
    std::vector<std::unique_ptr<FakePendingGroup>> pending_;
    std::vector<std::unique_ptr<FakeBoard>> boards_;
};
