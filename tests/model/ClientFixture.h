#pragma once

// What the client tests share: a controller proxy of the tests' own that reads the fake agent's
// fixed controller record, a listener thread that follows the listener contract, and a wait
// with a generous deadline.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "framework/MOObjectReference.h"
#include "framework/MOStatus.h"
#include "framework/MOWireReader.h"
#include "model/MOAgentConnector.h"
#include "model/MOClientController.h"
#include "model/MOSocketAgentProxy.h"

// Stands in for the controller proxy: registers under the agent-side reference and reads the
// record's time stamp, changed flag and changed-object count, counting the records it read.
class TestControllerProxy : public CMOClientController {
  public:
    TestControllerProxy(CMOSocketAgentProxy* agent, const CMOObjectReference& reference)
        : CMOClientController(agent) {
        if (agent != nullptr) {
            SetReference(agent->RegisterProxy(reference.GetClassName(), reference.GetManagerName(),
                                              reference.GetInstanceName(), this));
        }
    }
    ~TestControllerProxy() override {
        if (const CMOObjectReference* reference = GetReference(); reference != nullptr) {
            static_cast<CMOSocketAgentProxy*>(GetOwner())->UnregisterProxy(*reference);
        }
    }

    void ReadFrom(CMOWireReader& reader) override {
        reader.ReadU32();
        reader.ReadU32();
        const int32_t changed = reader.ReadI32();
        const uint32_t objects = reader.ReadU32();
        if (changed != 0 || objects != 0) {
            reader.SetFailed();  // the fake agent sends neither
        }
        ++recordsRead;
    }

    void SilenceAlarm(CMOStatus& status) override { ReportNotSupported(status); }
    void SetAlarmEnabled(bool, CMOStatus& status) override { ReportNotSupported(status); }
    uint32_t GetLockOwner(std::string&, std::string&, CMOStatus& status) override {
        ReportNotSupported(status);
        return 0;
    }

    using CMOClientController::SetLockHeld;
    void AllowConfigurationChanges(bool allowed) { fields_.configurationChangesAllowed = allowed; }

    std::atomic<int> recordsRead{0};

    // Makes the agent proxies that `connector` connects build this class for every controller
    // they read.
    static void Install(CMOAgentConnector& connector) {
        connector.SetControllerFactory([](CMOSocketAgentProxy& agent,
                                          const CMOObjectReference& reference,
                                          CMOStatus&) -> CMOClientController* {
            return new TestControllerProxy(&agent, reference);
        });
    }
};

// The GUI's update listener: clears the abort, then counts every AsyncUpdates that returns
// without error until one fails.
class TestListener {
  public:
    explicit TestListener(CMOController& controller) : controller_(controller) {
        thread_ = std::thread([this] {
            CMOStatus status;
            controller_.AbortAsyncUpdates(status, 1);
            started = true;
            for (;;) {
                controller_.AsyncUpdates(status);
                if (status.IsError()) {
                    lastError = status.GetError()->GetMessage();
                    return;
                }
                ++wakes;
            }
        });
    }
    ~TestListener() { Stop(); }

    // Aborts the wait and waits for the thread.
    void Stop() {
        if (!thread_.joinable()) {
            return;
        }
        while (!started) {
            std::this_thread::yield();
        }
        CMOStatus status;
        controller_.AbortAsyncUpdates(status, 0);
        thread_.join();
    }

    std::atomic<bool> started{false};
    std::atomic<int> wakes{0};
    std::string lastError;  // read after Stop

  private:
    CMOController& controller_;
    std::thread thread_;
};

// Polls `done` until it holds or a deadline far beyond any normal run has passed.
inline bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
