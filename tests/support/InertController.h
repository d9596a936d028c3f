// A controller whose commands do nothing, for tests and benchmarks that exercise the model's own
// rules: subclasses fill the protected fields and override only what they observe.
#pragma once

#include <string>
#include <vector>

#include "framework/MOStatus.h"
#include "model/Controller.h"

class InertController : public CMOController {
  public:
    using CMOController::CMOController;

    void StartBatteryCalibration(CMOStatus&) override {}
    void SilenceAlarm(CMOStatus&) override {}
    void SetAlarmEnabled(bool, CMOStatus&) override {}
    void Refresh(int, CMOStatus&) override {}
    uint32_t GetLockOwner(std::string&, std::string&, CMOStatus&) override { return 0; }
    std::vector<std::string> GetWarningList(CMOStatus&) override { return {}; }
    std::string GetNextVirtualDiskName(CMOStatus&) override { return {}; }
    void DeleteVirtualDisks(const LogDriveList&, CMOStatus&) override {}
    void ClearConfiguration(CMOStatus&) override {}
    void AsyncUpdates(CMOStatus&) override {}
    void AbortAsyncUpdates(CMOStatus&, uint32_t) override {}
    ResultPairList CreateConfiguration(const std::vector<VirtualDiskRequest>&,
                                       CMOStatus&) override {
        return {};
    }
};
