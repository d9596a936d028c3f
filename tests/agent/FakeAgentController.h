// An agent controller as the agent's services see one: every hook answers as a healthy
// controller would and records that it was called.
#pragma once

#include <atomic>
#include <string>

#include "agent/AgentControllerHooks.h"
#include "model/ConfigUtilityRecords.h"
#include "tests/model/StorageFixture.h"

class HookedController : public FakeController, public CAgentControllerHooks {
  public:
    HookedController(CMOAgent* agent, const std::string& name) : FakeController(name, agent) {}

    void SetSessionSave() override {}
    void PublishAllChildren() override {}
    void ClearSessionSave() override {}
    void DisableEventDetection() override {}

    void GetSummary(ControllerSummary& summary, CMOStatus&) override {
        summary = ControllerSummary{};
        summary.controllerName = GetInstanceName();
    }
    void ControllerUpdate(CMOStatus&, bool, bool) override { ++updates; }
    void ClearUpdateEntry() override { ++entriesCleared; }
    void ReleaseConfigLock(const std::string&, const std::string&, CMOStatus&) override {}

    std::uint32_t ArmCommandTimer(std::uint32_t, const std::string&, std::uint32_t*) override {
        return 0;
    }
    std::uint32_t DisarmCommandTimer(std::uint32_t*) override { return 0; }

    std::atomic<int> updates{0};
    std::atomic<int> entriesCleared{0};
};
