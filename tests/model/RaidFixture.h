// A controller for the RAID rules, planners and pending configuration: the storage fixture's
// fakes with the capability fields open, a real access bracket (the controller lock, as in the
// client layer), and a pending configuration the device questions consult.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/AccessBracket.h"
#include "model/PendingConfiguration.h"
#include "tests/model/StorageFixture.h"

// The capability records of a typical board, in the agent's order: RAID 0 (2..8, 8-64 KB
// strips), RAID 1, RAID 5 (3..8, 8-64 KB), RAID 0+1 and RAID 0+5 (up to 4 stripes).
inline std::vector<RaidCapability> TypicalCapabilities() {
    return {
        {kRaid0, 2, 8, 0, 0, 8, 64, 64},  {kRaid1, 2, 2, 1, 0, 0, 0, 0},
        {kRaid5, 3, 8, 1, 0, 8, 64, 64},  {kRaid01, 2, 2, 1, 4, 0, 0, 0},
        {kRaid05, 3, 8, 1, 4, 8, 64, 64},
    };
}

class RaidController : public FakeController {
  public:
    using CMOController::fields_;

    using FakeController::FakeController;

    void BeginAccess() override { bracket_.Begin(); }
    void EndAccess() override { bracket_.End(); }

    PendingDriveGroup* FindPendingDriveGroup(CMOPhyDevice* device) override {
        PendingDriveGroup* group = pending.FindPendingDriveGroup(device);
        if (afterFindPendingGroup) {
            afterFindPendingGroup();
        }
        return group;
    }
    // Runs after every lookup of a device's pending group, before the device reads it.
    std::function<void()> afterFindPendingGroup;
    VirtualDiskRequest AddPendingVirtualDisk(const PhyDeviceList& devices, uint32_t level,
                                             uint32_t writePolicy, uint32_t stripeSizeBytes,
                                             CMOStatus& status, uint32_t stripes,
                                             uint32_t sizeBlocks, uint32_t rebuildRate,
                                             uint32_t readPolicy) override {
        return pending.AddPendingVirtualDisk(devices, level, writePolicy, stripeSizeBytes, status,
                                             stripes, sizeBlocks, rebuildRate, readPolicy);
    }
    std::vector<VirtualDiskRequest> GetPendingVirtualDisks(CMOStatus& status,
                                                           uint32_t id) override {
        return pending.GetPendingVirtualDisks(status, id);
    }
    bool DeletePendingVirtualDisk(uint32_t id, CMOStatus& status) override {
        return pending.DeletePendingVirtualDisk(id, status);
    }
    void ClearPendingConfiguration(CMOStatus& status) override {
        pending.ClearPendingConfiguration(status);
    }
    ResultPairList CommitPendingConfiguration(CMOStatus& status) override {
        return pending.CommitPendingConfiguration(status);
    }
    bool IsPendingConfigurationValid(CMOStatus& status) override {
        return pending.IsPendingConfigurationValid(status);
    }
    uint32_t GetFreeLogicalArrayCount(CMOStatus& status) override {
        return pending.GetFreeLogicalArrayCount(status);
    }

    // What the controller proxy runs after applying an agent update.
    void ApplyUpdate() {
        ControllerLockGuard lock(*this);
        pending.RevalidatePendingConfiguration(driveGroups_);
    }

    // Records what a commit sends and answers one pair per request.
    ResultPairList CreateConfiguration(const std::vector<VirtualDiskRequest>& requests,
                                       CMOStatus&) override {
        ++createCalls;
        sent = requests;
        if (createAnswer) {
            return *createAnswer;
        }
        ResultPairList pairs;
        for (size_t i = 0; i < requests.size(); ++i) {
            pairs.push_back({static_cast<uint32_t>(i), kDiskGood});
        }
        return pairs;
    }

    PendingConfiguration pending{*this};
    // When set, what every commit answers in place of one pair per request.
    std::optional<ResultPairList> createAnswer;
    int createCalls = 0;
    std::vector<VirtualDiskRequest> sent;

  private:
    AccessBracket bracket_{*this};
};

// A four-channel controller with the typical capabilities, allocation unit 2048, no limit on
// the virtual disk size and no partitioning; builders for its children. It owns what it makes.
class RaidFixture : public ::testing::Test {
  protected:
    RaidFixture() {
        controller.fields_.name = "ctl0";
        controller.channelCount_ = 4;
        controller.fields_.maxPhysicalDevices = 60;
        controller.fields_.maxStripeWidthRaid0 = 8;
        controller.fields_.maxStripeWidthRaid1 = 2;
        controller.fields_.maxStripeWidthRaid5 = 8;
        controller.fields_.maxRaid0PlusStripes = 7;
        controller.fields_.maxVirtualDisks = 8;
        controller.fields_.maxVirtualDiskSize = 0xFFFFFFFFu;
        controller.fields_.allocationUnit = kAllocationUnitBlocks;
        controller.fields_.raidCapabilities = TypicalCapabilities();
        controller.fields_.writePolicies = {kWriteBack, kWriteThrough};
        controller.fields_.readPolicies = {kReadCacheEnabled, kReadCacheDisabled};
    }

    FakeDevice* AddDevice(uint8_t channel, uint8_t targetId, uint32_t configurableCapacity,
                          uint32_t state = kDeviceAvailable) {
        return AddFakeDevice(controller, devices_, channel, targetId, state, configurableCapacity);
    }

    // `count` available devices of one capacity, on channel 0 from target `firstTarget`.
    PhyDeviceList AddDevices(size_t count, uint32_t configurableCapacity, uint8_t channel = 0,
                             uint8_t firstTarget = 0) {
        PhyDeviceList added;
        for (size_t i = 0; i < count; ++i) {
            added.push_back(
                AddDevice(channel, static_cast<uint8_t>(firstTarget + i), configurableCapacity));
        }
        return added;
    }

    // A drive group of `members` (linked to it) with that free space in all.
    FakeGroup* AddGroup(const PhyDeviceList& members, uint32_t freeSpace, uint32_t deviceCapacity) {
        auto group = std::make_unique<FakeGroup>(nullptr, &controller);
        for (CMOPhyDevice* member : members) {
            group->memberDevices_.push_back(member);
            static_cast<FakeDevice*>(member)->fields_.state = kDeviceGood;
            member->SetDriveGroup(group.get());
        }
        group->freeSpace_ = freeSpace;
        group->deviceCapacity_ = deviceCapacity;
        group->name_ = "DevGrp_" + std::to_string(groups_.size());
        controller.driveGroups_.push_back(group.get());
        groups_.push_back(std::move(group));
        return groups_.back().get();
    }

    // A virtual disk on `groups` (one per stripe).
    FakeDisk* AddDisk(const std::vector<FakeGroup*>& groups, uint32_t level) {
        auto disk = std::make_unique<FakeDisk>(nullptr, &controller);
        for (FakeGroup* group : groups) {
            disk->driveGroups_.push_back(group);
            group->virtualDisks_.push_back(disk.get());
        }
        disk->fields_.number = static_cast<uint32_t>(disks_.size());
        disk->fields_.state = kDiskGood;
        disk->fields_.raidLevel = level;
        controller.virtualDisks_.push_back(disk.get());
        disks_.push_back(std::move(disk));
        return disks_.back().get();
    }

    RaidController controller{nullptr};

  private:
    std::vector<std::unique_ptr<FakeDevice>> devices_;
    std::vector<std::unique_ptr<FakeGroup>> groups_;
    std::vector<std::unique_ptr<FakeDisk>> disks_;
};
