// Test fixture: an agent controller over the in-process simulated board, with an agent that
// records the events it forwards and the log lines it writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/AgentChildFactory.h"
#include "agent/AgentController.h"
#include "agent/AgentControllerBoard.h"
#include "agent/AgentDriveGroup.h"
#include "agent/AgentLogDrive.h"
#include "agent/AgentPhyDevice.h"
#include "agent/AgentServiceSettings.h"
#include "agent/ControllerEvent.h"
#include "agent/MOAgentImpl.h"
#include "framework/MOStatus.h"
#include "platform/board/Board.h"
#include "platform/board/BoardModel.h"
#include "platform/passthrough/InProcessPassThrough.h"

namespace agent_controller_test {

inline std::mutex logMutex;
inline std::vector<std::string> logLines;

inline void CollectLine(const std::string& line) {
    std::lock_guard<std::mutex> hold(logMutex);
    logLines.push_back(line);
}

// The children as plain agent objects, registered nowhere: each starts with the one count its
// list takes over; a build that fails gives none (its destructor undoes what it did).
class CAgentObjectFactory : public CAgentChildFactory {
  public:
    CMOAgentPhyDevice* MakePhysicalDevice(CMOAgentController& controller,
                                          CControllerHardware* hardware, uint8_t channel,
                                          uint8_t targetId, uint8_t lun,
                                          CMOStatus& status) override {
        return Counted(new CMOAgentPhyDevice(hardware, channel, targetId, lun, &controller,
                                             &controller, status),
                       status);
    }
    CMOAgentLogDrive* MakeVirtualDisk(CMOAgentController& controller, CControllerHardware* hardware,
                                      uint32_t number, const std::string& name,
                                      const std::string& alternateName,
                                      CMOStatus& status) override {
        return Counted(new CMOAgentLogDrive(hardware, number, name, alternateName, &controller,
                                            &controller, status),
                       status);
    }
    CMOAgentDriveGroup* MakeDriveGroup(CMOAgentController& controller,
                                       CControllerHardware* hardware, uint32_t groupId,
                                       const std::string& name, CMOStatus& status) override {
        return Counted(
            new CMOAgentDriveGroup(groupId, name, &controller, &controller, hardware, status),
            status);
    }
    CMOAgentControllerBoard* MakeBoard(CMOAgentController& controller,
                                       CControllerHardware* hardware, uint32_t boardIndex,
                                       CMOStatus& status) override {
        return Counted(
            new CMOAgentControllerBoard(hardware, boardIndex, &controller, &controller, status),
            status);
    }

  private:
    template <class T>
    static T* Counted(T* object, CMOStatus& status) {
        if (status.IsError()) {
            delete object;
            return nullptr;
        }
        object->AddRef();
        return object;
    }
};

// An agent whose forwarded events stay in a list.
// Settings that reach the boards through `boards`.
inline AgentServiceSettings WithBoards(std::shared_ptr<CPassThroughBackend> boards) {
    AgentServiceSettings services;
    services.passThrough = std::move(boards);
    services.logSink = CollectLine;
    return services;
}

class CRecordingAgent : public CMOAgentImpl {
  public:
    CRecordingAgent(std::shared_ptr<CPassThroughBackend> boards, CMOStatus& status)
        : CMOAgentImpl(AgentLogMode::kSink, 0, nullptr, status, WithBoards(std::move(boards))) {}
    void ForwardEvent(const ControllerEvent& event) override {
        std::function<void()> watch;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            events_.push_back(event);
            watch = watch_;
        }
        if (watch) {
            watch();
        }
    }
    // Runs `watch` on the forwarding thread at every event from now on.
    void WatchForwards(std::function<void()> watch) {
        std::lock_guard<std::mutex> hold(mutex_);
        watch_ = std::move(watch);
    }
    std::vector<ControllerEvent> Events() {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }
    void ClearEvents() {
        std::lock_guard<std::mutex> hold(mutex_);
        events_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<ControllerEvent> events_;
    std::function<void()> watch_;
};

// A controller whose published updates are counted, with the children each one named.
class CTestController : public CMOAgentController {
  public:
    using CMOAgentController::CMOAgentController;
    ~CTestController() override {
        ControllerLockGuard hold(*this);
        SetUpdateEnabled(false);
    }
    void EnableUpdates() {
        ControllerLockGuard hold(*this);
        SetUpdateEnabled(true);
    }
    void PublishUpdate() override {
        published.push_back(GetChildrenToPublish());
        recordChangedAtPublish.push_back(IsRecordChanged());
    }
    uint32_t ArmCommandTimer(uint32_t seconds, const std::string& text, uint32_t* outId) override {
        {
            std::lock_guard<std::mutex> hold(timersMutex_);
            armedTexts_.push_back(std::to_string(seconds) + " " + text);
        }
        return CMOAgentController::ArmCommandTimer(seconds, text, outId);
    }
    // Every command timer armed since the last call, each as "<seconds> <text>".
    std::vector<std::string> TakeArmedTexts() {
        std::lock_guard<std::mutex> hold(timersMutex_);
        return std::exchange(armedTexts_, {});
    }
    const MethodPrivilegeList& Privileges() const { return fields_.privileges; }
    PhyDeviceList Devices() const { return physicalDevices_; }
    LogDriveList Disks() const { return virtualDisks_; }
    DriveGroupList Groups() const { return driveGroups_; }
    ControllerBoardList Boards() const { return boards_; }

    std::vector<std::vector<CMOObject*>> published;  // under the controller's lock
    std::vector<bool> recordChangedAtPublish;

  private:
    std::mutex timersMutex_;
    std::vector<std::string> armedTexts_;  // guarded by timersMutex_
};

// A controller factory for the agent that makes bare agent controllers with plain children.
inline ControllerFactory PlainControllerFactory(std::shared_ptr<CAgentChildFactory> children) {
    return [children = std::move(children)](const std::string& devicePath, CMOAgent& agent,
                                            CMOStatus& status) -> CMOController* {
        auto controller = std::make_unique<CMOAgentController>(
            devicePath, dynamic_cast<CMOAgentImpl*>(&agent), *children, status);
        return status.IsOk() ? controller.release() : nullptr;
    };
}

inline BoardModel ModelOf(const std::string& text) {
    BoardModel model;
    std::string error;
    EXPECT_TRUE(ParseBoardModel(text, model, error)) << error;
    return model;
}

// Makes plain agent objects, except that the device builds it is told to fail answer an error
// after making (and giving up) their object, as a fault on the board would.
class CFailingFactory : public CAgentObjectFactory {
  public:
    CMOAgentPhyDevice* MakePhysicalDevice(CMOAgentController& controller,
                                          CControllerHardware* hardware, uint8_t channel,
                                          uint8_t targetId, uint8_t lun,
                                          CMOStatus& status) override {
        CMOAgentPhyDevice* made = CAgentObjectFactory::MakePhysicalDevice(
            controller, hardware, channel, targetId, lun, status);
        if (made != nullptr && failDevices > 0 && --failDevices == 0) {
            made->Release();
            SetObjectError(status, "Injected device failure");
            return nullptr;
        }
        return made;
    }
    // The device build that fails: 1 the next, 2 the one after, 0 none.
    int failDevices = 0;
};

class AgentControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(logMutex);
            logLines.clear();
        }
        backend_ = std::make_shared<CInProcessPassThrough>();
        CMOStatus status;
        // Made before the board is attached, so that its own discovery finds nothing.
        agent_ = std::make_unique<CRecordingAgent>(backend_, status);
        ASSERT_TRUE(status.IsOk());
    }
    void TearDown() override {
        held_.reset();
        controller_.reset();
        agent_.reset();
    }

    void AttachBoard(BoardModel model) {
        board_ = std::make_shared<CBoard>(std::move(model), "");
        backend_->Attach(0, board_);
    }

    // Brings a controller up on the attached board (the default board when none is).
    CTestController* Bring(CMOStatus& status) {
        if (board_ == nullptr) {
            AttachBoard(DefaultBoardModel());
        }
        held_.reset();
        controller_ = std::make_unique<CTestController>(PassThroughDevicePath(0), agent_.get(),
                                                        factory_, status);
        return controller_.get();
    }
    // A controller brought up, whose lock the test thread then holds, as a request handler does
    // around its command: the event poller's updates wait meanwhile.
    CTestController* BringGood() {
        CMOStatus status;
        CTestController* controller = Bring(status);
        EXPECT_TRUE(status.IsOk()) << Text(status);
        held_.emplace(*controller);
        return controller;
    }
    // Lets other threads take the controller's lock again.
    void ReleaseLock() { held_.reset(); }

    // A creation request of the level over the devices at (channel, target), LUN 0.
    VirtualDiskRequest Request(uint32_t level, std::vector<std::pair<uint8_t, uint8_t>> at,
                               uint32_t writePolicy = 1) {
        VirtualDiskRequest request;
        request.level = level;
        request.writePolicy = writePolicy;
        request.readPolicy = 4;
        request.stripeSizeBytes = level == 1 ? 0 : 65536;
        for (auto [channel, target] : at) {
            CMOStatus status;
            request.devices.push_back(controller_->FindPhysicalDevice(channel, target, 0, status));
        }
        request.devicesPerStripe = static_cast<uint32_t>(request.devices.size());
        return request;
    }

    static std::string Text(const CMOStatus& status) {
        return status.GetError() != nullptr ? status.GetError()->GetMessage() : std::string();
    }
    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(logMutex);
        return logLines;
    }
    static bool Logged(const std::string& line) {
        const std::vector<std::string> lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::shared_ptr<CInProcessPassThrough> backend_;
    std::unique_ptr<CRecordingAgent> agent_;
    std::shared_ptr<CBoard> board_;
    CFailingFactory factory_;
    std::unique_ptr<CTestController> controller_;
    std::optional<ControllerLockGuard> held_;
};

}  // namespace agent_controller_test
