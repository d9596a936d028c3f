// An agent controller whose board goes away and comes back, in process and on a clock the test
// moves: the loss is logged once and published as the controller not responding, what needs the
// board is refused, the board is tried again after pauses that double up to a longest one, and
// once it answers the controller is read again whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "agent/AgentControllerHooks.h"
#include "agent/AgentServiceSettings.h"
#include "platform/board/BoardControl.h"
#include "tests/agent/AgentControllerFixture.h"
#include "tests/agent/EndToEndClient.h"
#include "tests/agent/ManualClock.h"

namespace agent_controller_test {
namespace {

using namespace std::chrono_literals;

constexpr char kLostLine[] =
    "Subsystem \\\\.\\scsi0: : The controller no longer answers; the agent keeps trying to reach "
    "it again";
constexpr char kBackLine[] =
    "Subsystem \\\\.\\scsi0: : The controller answers again and is managed again";

// A board that can be pulled out from under its handles: every call then fails, as on a
// connection whose board has died, and a wait under way ends.
class CPluggedBoard : public CPassThroughTarget {
  public:
    explicit CPluggedBoard(std::shared_ptr<CBoard> board) : board_(std::move(board)) {}
    bool Control(uint32_t code, uint8_t* buffer, uint32_t length,
                 uint32_t& bytesReturned) override {
        bytesReturned = 0;
        return !pulled_.load() && board_->Control(code, buffer, length, bytesReturned);
    }
    void Pull() {
        pulled_.store(true);
        board_->Stop();
    }

  private:
    const std::shared_ptr<CBoard> board_;
    std::atomic<bool> pulled_{false};
};

// Counts the handles asked for.
class CCountingBackend : public CInProcessPassThrough {
  public:
    std::unique_ptr<CPassThroughHandle> Open(int port) override {
        ++opens;
        return CInProcessPassThrough::Open(port);
    }
    std::atomic<int> opens{0};
};

// The built-in board without its battery, so that no timer of the battery waits on the clock
// beside the controller's pauses.
std::shared_ptr<CBoard> BoardWithoutBattery() {
    BoardModel model = DefaultBoardModel();
    model.pages.backupBattery.present = false;
    return std::make_shared<CBoard>(std::move(model), "");
}

class BoardRecovery : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(logMutex);
            logLines.clear();
        }
        AgentServiceSettings services;
        services.logSink = CollectLine;
        services.clock = &clock_;
        services.passThrough = backend_;
        CMOStatus status;
        // Made before the board is attached, so that its own discovery finds nothing.
        agent_ = std::make_unique<CMOAgentImpl>(AgentLogMode::kSink, 0, nullptr, status, services);
        ASSERT_TRUE(status.IsOk());
        backend_->Attach(0, first_);
        controller_ = std::make_unique<CTestController>(PassThroughDevicePath(0), agent_.get(),
                                                        factory_, status);
        ASSERT_TRUE(status.IsOk()) << Text(status);
        controller_->EnableUpdates();
    }
    void TearDown() override {
        controller_.reset();
        agent_.reset();
    }

    static std::string Text(const CMOStatus& status) {
        return status.GetError() != nullptr ? status.GetError()->GetMessage() : std::string();
    }
    static std::size_t LinesOf(const std::string& line) {
        std::lock_guard<std::mutex> hold(logMutex);
        return static_cast<std::size_t>(std::count(logLines.begin(), logLines.end(), line));
    }
    std::size_t DeviceCount() {
        ControllerLockGuard hold(*controller_);
        return controller_->Devices().size();
    }

    ManualClock clock_;
    std::shared_ptr<CCountingBackend> backend_ = std::make_shared<CCountingBackend>();
    std::shared_ptr<CBoard> board_ = BoardWithoutBattery();
    std::shared_ptr<CPluggedBoard> first_ = std::make_shared<CPluggedBoard>(board_);
    std::unique_ptr<CMOAgentImpl> agent_;
    CAgentObjectFactory factory_;
    std::unique_ptr<CTestController> controller_;
};

TEST_F(BoardRecovery, ALostBoardIsTriedAgainAfterDoublingPausesAndReadWholeOnceItAnswers) {
    // Past the bring-up's time-out, which the reset thread waits out: from here on only the
    // controller's pauses wait on the clock.
    clock_.Advance(std::chrono::seconds(121));
    ASSERT_TRUE(clock_.Settle(0));
    const std::size_t devices = DeviceCount();
    first_->Pull();
    backend_->Detach(0);
    // The controller notices, says so once and pauses before its first try.
    ASSERT_TRUE(WaitUntil([&] { return LinesOf(kLostLine) == 1; }));
    ASSERT_TRUE(clock_.Settle());
    EXPECT_EQ(LinesOf(kLostLine), 1u);
    CMOStatus refused;
    controller_->Refresh(0, refused);
    EXPECT_EQ(Text(refused), kBoardUnreachableText);
    // Clients are told: the board, and so the controller, is not responding.
    {
        ControllerLockGuard hold(*controller_);
        CMOStatus state;
        EXPECT_EQ(controller_->GetState(state), 2u);
        ASSERT_FALSE(controller_->published.empty());
        EXPECT_EQ(controller_->published.back().size(), controller_->Boards().size());
    }

    // Each try is one open that finds no board, the pause before it twice the one before, up to
    // the longest.
    int opens = backend_->opens.load();
    for (const std::chrono::milliseconds pause : {500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms}) {
        SCOPED_TRACE("pause of " + std::to_string(pause.count()) + " ms");
        clock_.Set(clock_.Now() + pause - 1ms);
        ASSERT_TRUE(clock_.Settle());
        EXPECT_EQ(backend_->opens.load(), opens) << "tried before the pause was over";
        clock_.Set(clock_.Now() + 1ms);
        ASSERT_TRUE(clock_.Settle());
        EXPECT_EQ(backend_->opens.load(), ++opens);
    }
    EXPECT_EQ(LinesOf(kLostLine), 1u);

    // It comes back with a disk less: read again, and published whole.
    auto back = BoardWithoutBattery();
    ASSERT_EQ(ExecuteBoardCommand(*back, "pull 2:0:0").substr(0, 2), "ok");
    backend_->Attach(0, back);
    {
        ControllerLockGuard hold(*controller_);
        controller_->published.clear();
    }
    clock_.Set(clock_.Now() + 8000ms);
    ASSERT_TRUE(WaitUntil([&] { return LinesOf(kBackLine) == 1; }));
    EXPECT_EQ(DeviceCount(), devices - 1);
    {
        ControllerLockGuard hold(*controller_);
        ASSERT_FALSE(controller_->published.empty());
        // The whole controller: its board and every device, group and disk.
        EXPECT_EQ(controller_->published.back().size(),
                  controller_->Boards().size() + controller_->Devices().size() +
                      controller_->Groups().size() + controller_->Disks().size());
    }
    {
        ControllerLockGuard hold(*controller_);
        CMOStatus state;
        EXPECT_EQ(controller_->GetState(state), 0u);
    }
    CMOStatus served;
    controller_->Refresh(0, served);
    EXPECT_TRUE(served.IsOk()) << Text(served);
    EXPECT_EQ(LinesOf(kLostLine), 1u);
}

}  // namespace
}  // namespace agent_controller_test
