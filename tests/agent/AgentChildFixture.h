// Test helper: the agent's child objects over a controller hardware object brought up against the
// in-process simulated board, with a stand-in for the agent controller that records what the
// children ask of it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/AgentChildHost.h"
#include "agent/AgentDriveGroup.h"
#include "agent/AgentLogDrive.h"
#include "agent/AgentPhyDevice.h"
#include "agent/ConfigurationLock.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOObjectHost.h"
#include "framework/MORef.h"
#include "hardware/ArrayPage.h"
#include "tests/hardware/ControllerBoard.h"
#include "tests/support/InertController.h"

// The agent controller as its children see it: its lists are filled by the test, its lock is a
// real configuration lock, and it counts the configuration notices.
class FakeChildHost : public InertController, public CAgentChildHost {
  public:
    FakeChildHost() : InertController("\\\\.\\scsi0:", nullptr) {
        channelCount_ = 4;
        fields_.maxPhysicalDevices = 60;
    }

    CMOController* AsController() override { return this; }
    void CheckConfigLock(CMOStatus& status) override { lock.CheckConfigLock(status); }
    void NotifyConfigurationChange(CMOStatus&) override { ++notices; }
    CMODriveGroup* FindDriveGroupById(uint32_t groupId, CMOStatus& status) override {
        for (CMODriveGroup* group : driveGroups_) {
            if (group->GetNumber(status) == groupId) {
                return group;
            }
        }
        return nullptr;
    }
    uint32_t GetWarningStateCode() override { return warningState; }

    void Add(CMOPhyDevice* device) { physicalDevices_.push_back(device); }
    void Add(CMOLogDrive* disk) { virtualDisks_.push_back(disk); }
    void Add(CMODriveGroup* group) { driveGroups_.push_back(group); }

    CConfigurationLock lock;
    int notices = 0;
    uint32_t warningState = 0;
};

// A registry of the agent's objects for the servers.
class TestRegistry : public CMOObjectHost {
  public:
    std::string GetHostName() const override { return "agenthost"; }
};

inline std::string ErrorText(const CMOStatus& status) {
    return status.GetError() != nullptr ? status.GetError()->GetMessage() : std::string();
}

// ArraysBoardConfig with the free disk 1:2 (1,048,575 blocks, 1,046,528 configurable) made a
// single-device disk (JBOD, tag 0x13) at host address 1:2:0.
inline std::string JbodBoardConfig() {
    return ArraysBoardConfig() +
           "disk tid=0x30 tag=0x601\n"
           "array tid=0x103 tag=0x13 type=0xff channel=1 target=2 lun=0 capacity=1046528 user=1\n"
           "member array=0x103 tid=0x31 tag=0x601 capacity=1046528\n";
}

class AgentChildTest : public ControllerBoardTest {
  protected:
    // Brings the board of `text` up (see ControllerBoard.h for ArraysBoardConfig).
    void Start(const std::string& text = PagesBoardConfig()) {
        Attach(ModelOf(text));
        BringUpGood();
    }

    // Makes the device at the address as the controller does and lists it; null on failure, with
    // the status holding the error.
    CMOAgentPhyDevice* MakeDevice(uint8_t channel, uint8_t target, CMOStatus& status) {
        return Hold(
            new CMOAgentPhyDevice(hardware_.get(), channel, target, 0, nullptr, &host_, status),
            status);
    }
    CMOAgentPhyDevice* MakeDevice(uint8_t channel, uint8_t target) {
        CMOStatus status;
        CMOAgentPhyDevice* device = MakeDevice(channel, target, status);
        EXPECT_TRUE(status.IsOk()) << ErrorText(status);
        return device;
    }

    // Re-reads the board's configuration into the hardware object, as the controller update
    // does after a change.
    void Reread() {
        CMOStatus status;
        hardware_->RefreshDeviceStates(status, 1, 0);
        ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    }

    // Makes the controller's objects of every device, drive group and virtual disk of the
    // hardware, in the controller's order (devices, groups, disks, then the links).
    void MakeAllChildren() {
        for (const hw::DeviceMapEntry& entry : hardware_->GetDeviceMap()) {
            const uint32_t type =
                hardware_->GetDeviceType({entry.channel, entry.target, entry.lun});
            if (type == 0 || type == 1 || type == 5) {
                ASSERT_NE(MakeDevice(entry.channel, entry.target), nullptr);
            }
        }
        for (uint32_t id : hardware_->GetDriveGroupIds()) {
            ASSERT_NE(MakeGroup(id), nullptr);
        }
        for (uint32_t tag : hardware_->GetUsedLogicalIds()) {
            ASSERT_NE(MakeDisk(tag), nullptr);
        }
        CMOStatus status;
        for (auto& object : held_) {
            if (auto* group = dynamic_cast<CMOAgentDriveGroup*>(object.Get())) {
                group->BuildVirtualDiskList(status);
            } else if (auto* disk = dynamic_cast<CMOAgentLogDrive*>(object.Get())) {
                disk->LinkDriveGroups(status);
            }
        }
        ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    }

    CMOAgentDriveGroup* MakeGroup(uint32_t id, CMOStatus& status) {
        return Hold(new CMOAgentDriveGroup(id, "DevGrp_" + std::to_string(id), nullptr, &host_,
                                           hardware_.get(), status),
                    status);
    }
    CMOAgentDriveGroup* MakeGroup(uint32_t id) {
        CMOStatus status;
        CMOAgentDriveGroup* group = MakeGroup(id, status);
        EXPECT_TRUE(status.IsOk()) << ErrorText(status);
        return group;
    }
    CMOAgentLogDrive* MakeDisk(uint32_t tag, CMOStatus& status) {
        return Hold(new CMOAgentLogDrive(hardware_.get(), tag, "Unknown" + std::to_string(tag),
                                         "Unknown", nullptr, &host_, status),
                    status);
    }
    CMOAgentLogDrive* MakeDisk(uint32_t tag) {
        CMOStatus status;
        CMOAgentLogDrive* disk = MakeDisk(tag, status);
        EXPECT_TRUE(status.IsOk()) << ErrorText(status);
        return disk;
    }

    // Lists a new object as the controller does (one count held), or deletes it when its
    // construction failed.
    template <class T>
    T* Hold(T* object, CMOStatus& status) {
        if (status.IsError()) {
            delete object;
            return nullptr;
        }
        held_.push_back(CMORef<CMOObject>::Share(object));
        host_.Add(object);
        return object;
    }

    // Deletes the array on the board behind the hardware object's back, then re-reads.
    void DeleteOnBoard(uint32_t tag) {
        hw::ArrayRecord record;
        ASSERT_TRUE(hardware_->FindArrayOrJbod(tag, record));
        DeviceMap map = hardware_->GetDeviceMap();
        Lct lct = hardware_->GetLct();
        const TagSource tags = MakeSystemTagSource();
        ASSERT_EQ(DeleteArray({handle_.get(), i2o_, lct, map, tags}, record), ArrayResult::kOk);
        Reread();
    }

    void TearDown() override {
        // The controller retires its children under its lock before it gives them up: groups
        // and disks first, whose retirement touches their devices.
        for (auto& object : held_) {
            if (auto* group = dynamic_cast<CMOAgentDriveGroup*>(object.Get())) {
                group->Retire();
            } else if (auto* disk = dynamic_cast<CMOAgentLogDrive*>(object.Get())) {
                disk->Retire();
            }
        }
        for (auto& object : held_) {
            if (auto* device = dynamic_cast<CMOAgentPhyDevice*>(object.Get())) {
                device->Retire();
            }
        }
        held_.clear();
    }

    FakeChildHost host_;
    std::vector<CMORef<CMOObject>> held_;
};
