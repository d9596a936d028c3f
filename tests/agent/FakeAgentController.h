// An agent controller as the agent's services see one: every hook answers as a healthy
// controller would and records that it was called; failures can be switched on.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "agent/AgentControllerHooks.h"
#include "framework/MOObjectError.h"
#include "model/ConfigUtilityRecords.h"
#include "tests/model/StorageFixture.h"

// Stands in for a real controller by joining the storage fixture's controller with the agent's
// hook interface. Several hooks do nothing; others bump atomic counters that a test can read while
// other threads call in. Two switches turn the summary and alarm hooks into failures reported
// through the caller's status. No timer ever runs: arming stores a text and a count under one
// mutex.
class HookedController : public FakeController, public CAgentControllerHooks {
  public:
    HookedController(CMOAgent* agent, const std::string& name) : FakeController(name, agent) {}

    void SetSessionSave() override {}
    void PublishAllChildren() override {}
    void ClearSessionSave() override {}
    void DisableEventDetection() override {}

    void GetSummary(ControllerSummary& summary, CMOStatus& status) override {
        // On failure the caller's record is left as it was; only the status tells.
        if (failSummary) {
            SetObjectError(status, "no summary");
            return;
        }
        // Starting from a fresh record keeps values of an earlier use from showing through.
        summary = ControllerSummary{};
        summary.controllerName = fields_.name;
        summary.boardModel = "model of " + fields_.name;
    }
    void SilenceAlarm(CMOStatus& status) override {
        // A refused call is not counted, so silenced counts successes only.
        if (failSilence) {
            SetObjectError(status, "alarm stays");
            return;
        }
        ++silenced;
    }
    void ControllerUpdate(CMOStatus&, bool, bool) override { ++updates; }
    void ClearUpdateEntry() override { ++entriesCleared; }
    void ReleaseConfigLock(const std::string&, const std::string&, CMOStatus&) override {}

    // Timers are recorded: what was armed, and how many are armed still.
    std::uint32_t ArmCommandTimer(std::uint32_t seconds, const std::string& text,
                                  std::uint32_t* outId) override {
        std::lock_guard<std::mutex> hold(timerLock_);
        // Arming 30 seconds with text "x" stores "30 x".
        armedTexts.push_back(std::to_string(seconds) + " " + text);
        ++armed;
        // The id is the list's new length: 1 for the first timer, 2 for the second. Entries are
        // never removed, so ids do not repeat.
        const std::uint32_t id = static_cast<std::uint32_t>(armedTexts.size());
        if (outId != nullptr) {
            *outId = id;
        }
        return id;
    }
    std::uint32_t DisarmCommandTimer(std::uint32_t* id) override {
        std::lock_guard<std::mutex> hold(timerLock_);
        if (id != nullptr) {
            *id = 0;
        }
        // The text stays in the list, so ArmedTexts() still shows timers since disarmed.
        --armed;
        return 1;
    }
    std::vector<std::string> ArmedTexts() {
        std::lock_guard<std::mutex> hold(timerLock_);
        return armedTexts;
    }

    std::atomic<int> updates{0};
    std::atomic<int> entriesCleared{0};
    std::atomic<int> silenced{0};
    std::atomic<int> armed{0};
    std::atomic<bool> failSummary{false};
    std::atomic<bool> failSilence{false};

  private:
    std::mutex timerLock_;
    std::vector<std::string> armedTexts;  // guarded by timerLock_
};
