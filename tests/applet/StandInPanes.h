/*
 * One template answers the part that both pane interfaces share, and a subclass for each pane adds
 * that pane's own commands. A command appends a word to `calls`, so a test can read back which
 * commands ran and in what order, while the selection and locate queries read public fields and
 * leave no trace. Reselect and Bind change nothing, so a selection exists only once the test has
 * set `selected`.
 */
#pragma once

// Stand-ins for the virtual-disk pane and the device view host as the main view sees them: they
// answer from fields the test sets and record the commands they get.

#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "applet/ViewPane.h"

// What both stand-ins answer as panes of the view; `calls` records their commands.
template <class Pane>
class StandIn : public Pane {
  public:
    QWidget* Window() override { return window; }
    void Bind(CMOController*, bool) override {}
    bool Reselect() override { return false; }
    void ForgetSelection() override {}
    void NotifyAllSheets() override {}
    bool HasOpenSheets() const override { return false; }
    QWidget* window = new QWidget;  // the view's child once installed
    std::vector<std::string> calls;
};

class StandInDisks : public StandIn<CVirtualDiskViewPane> {
  public:
    CMOLogDrive* GetSelectedDisk() override { return selected; }
    bool IsSelectedLocateActive() override { return locating; }
    void ToggleLocate() override { this->calls.push_back("locate"); }
    void ToggleParityCheck(bool repair) override { calls.push_back(repair ? "repair" : "check"); }
    void DeleteSelected() override { calls.push_back("delete"); }
    void OpenProperties() override { calls.push_back("properties"); }
    // Keeps each argument in call order, repeats and null included, so the last entry is the
    // present highlight.
    void SetDropHighlight(CMOLogDrive* disk) override { highlighted.push_back(disk); }
    CMOLogDrive* selected = nullptr;
    bool locating = false;
    std::vector<CMOLogDrive*> highlighted;
};

class StandInDevices : public StandIn<CDeviceViewPane> {
  public:
    CMOPhyDevice* GetSelectedDevice() override { return selected; }
    bool HasSelectedItem() override { return selected != nullptr; }
    bool HasKeyboardFocus() override { return focused; }
    bool IsSelectedLocateActive() override { return false; }
    void ToggleLocate() override { this->calls.push_back("locate"); }
    void MakeAvailable() override { calls.push_back("available"); }
    void MakeGood() override { calls.push_back("good"); }
    void MakeSpare() override { calls.push_back("spare"); }
    void MakeFailed() override { calls.push_back("failed"); }
    void StartReconstruct() override { calls.push_back("start"); }
    void StopReconstruct() override { calls.push_back("stop"); }
    void ShowProperties() override { calls.push_back("properties"); }
    void ShowSelectedProperties() override { calls.push_back("selected properties"); }
    // An item not set before reads as 0, and asking for it adds it to the map, so the size of
    // `itemStates` also counts items that were only queried.
    uint32_t GetItemState(int32_t item) override { return itemStates[item]; }
    void SetItemState(int32_t item, uint32_t state) override { itemStates[item] = state; }
    CMOPhyDevice* selected = nullptr;
    bool focused = true;
    std::map<int32_t, uint32_t> itemStates;
};
