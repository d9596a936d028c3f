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
#include "tests/hardware/ControllerBoard.h"
#include "tests/support/InertController.h"

// The agent controller as its children see it: its lists are filled by the test, its lock is a
// real configuration lock, and it counts the configuration notices.
class FakeChildHost : public InertController, public CAgentChildHost {
  public:
    FakeChildHost() : InertController("\\\\.\\scsi0:", nullptr) {
        channelCount_ = 4;
        maxPhysicalDevices_ = 60;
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

class AgentChildTest : public ControllerBoardTest {
  protected:
    // Brings the board of PagesBoardConfig with `extra` records up.
    void Start(const std::string& extra = "") {
        Attach(ModelOf(BoardText("", extra)));
        BringUpGood();
    }

    // Makes the device at the address as the controller does and lists it; null on failure, with
    // the status holding the error.
    CMOAgentPhyDevice* MakeDevice(uint8_t channel, uint8_t target, CMOStatus& status) {
        auto* device =
            new CMOAgentPhyDevice(hardware_.get(), channel, target, 0, nullptr, &host_, status);
        if (status.IsError()) {
            delete device;
            return nullptr;
        }
        held_.push_back(CMORef<CMOObject>::Share(device));
        host_.Add(device);
        return device;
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

    void TearDown() override {
        // The controller retires its children under its lock before it gives them up.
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
