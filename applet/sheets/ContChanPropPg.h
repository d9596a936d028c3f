// The Channels page of the controller property sheet (dialog 158): one button per channel (at
// most four; those beyond the controller's count are hidden) and the bus type, width and
// maximum speed of the channel shown.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "applet/gui/PropertyPage.h"

class CContChanPropPg : public gui::PropertyPage {
  public:
    static constexpr int IDC_CHANNEL_0 = 1109;
    static constexpr int kMaxChannels = 4;

    CContChanPropPg();

    bool OnSetActive() override;
    bool UpdateData(bool save) override;
    // A channel button: its channel becomes current and shows its texts.
    bool OnCommand(int id) override;

    uint32_t channelCount = 0;
    uint32_t currentChannel = 0;
    std::array<QString, kMaxChannels> busTypes;
    std::array<QString, kMaxChannels> busWidths;
    std::array<QString, kMaxChannels> maxSpeeds;

  protected:
    void BuildControls(QWidget* window) override;
};
