// The Capacity page of the automatic path: steps through the planner's layouts of the chosen
// level, largest capacity first, and builds the wizard's record from the one shown.
#pragma once

#include <cstdint>
#include <vector>

#include "applet/sheets/AvdPage.h"
#include "applet/sheets/HeldDevices.h"
#include "model/ConfigurationPlanner.h"

class CAvdAutoStep3 : public CAvdPage {
  public:
    static constexpr int kTemplate = 173;
    static constexpr int IDC_CAPACITY = 1136;
    static constexpr int IDC_SCROLL = 1137;
    static constexpr int IDC_MB = 1138;
    static constexpr int IDC_GB = 1139;

    CAvdAutoStep3();

    bool OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;
    bool OnCommand(int id) override;

    // Fetches the layouts, largest first (of equal capacities the later one first), and
    // answers the current one's capacity in MB; 0 without any layout. Throws CGuiException.
    uint32_t LoadConfigurationOptions();
    void ShowCapacity(uint32_t mb);
    // The scroll bar's arrows: towards larger or smaller layouts.
    void LineUp();
    void LineDown();

    const std::vector<AutoConfigOption>& Options() const { return m_options; }
    int CurrentIndex() const { return m_index; }
    uint32_t ShownCapacity() const { return m_shownMb; }

  protected:
    void BuildControls(QWidget* window) override;

  private:
    void OnCapacityChange();
    void ShowCurrent();

    uint32_t m_shownMb = 0;
    std::vector<AutoConfigOption> m_options;
    // References on the options' devices while the page holds them.
    HeldDevices m_optionDevices;
    int m_index = -1;
    uint32_t m_loadedLevel = 0xFFFF;
    bool m_mbUnits = true;
};
