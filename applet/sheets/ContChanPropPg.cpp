/*
 * Lets the user step through per-channel texts kept in three arrays with one index. The owner
 * fills the arrays, the count and the current channel; OnSetActive then hides surplus buttons and
 * UpdateData shows the current entry. A button press changes only currentChannel and shows the
 * texts again.
 */
#include "applet/sheets/ContChanPropPg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>

#include "applet/gui/DataExchange.h"
#include "applet/sheets/PageControls.h"

CContChanPropPg::CContChanPropPg() : gui::PropertyPage(158, QStringLiteral("Channels")) {}

void CContChanPropPg::BuildControls(QWidget* window) {
    auto* grid = new QGridLayout(window);
    auto* buttons = new QHBoxLayout;
    for (int channel = 0; channel < kMaxChannels; ++channel) {
        // Button ids run on from IDC_CHANNEL_0, which lets OnCommand turn an id back into a
        // channel by subtraction.
        auto* button = gui::MakeControl<QRadioButton>(window, IDC_CHANNEL_0 + channel,
                                                      QString::number(channel));
        RouteButton(button, IDC_CHANNEL_0 + channel);
        buttons->addWidget(button);
    }
    grid->addLayout(buttons, 0, 0, 1, 2);
    AddTextRow(grid, window, 1116, QStringLiteral("Bus type:"), 1113);
    AddTextRow(grid, window, 1117, QStringLiteral("Bus width:"), 1114);
    AddTextRow(grid, window, 1118, QStringLiteral("Maximum speed:"), 1115);
}

bool CContChanPropPg::OnSetActive() {
    // Count 1 to 3 hides the buttons from the count on; any other count hides none.
    const uint32_t shown = channelCount >= 1 && channelCount <= 3 ? channelCount : kMaxChannels;
    for (int channel = 0; channel < kMaxChannels; ++channel) {
        if (QWidget* button = Control(IDC_CHANNEL_0 + channel)) {
            // With a count of 2, buttons 0 and 1 stay and 2 and 3 are hidden; with 0 or 5, all
            // four stay.
            button->setVisible(static_cast<uint32_t>(channel) < shown);
        }
    }
    return UpdateData(false);
}

bool CContChanPropPg::UpdateData(bool save) {
    // OnCommand has already recorded the channel, so a save has nothing to read.
    if (!HasWindow() || save) {
        return true;
    }
    gui::DataExchange dx(Window(), false);
    int current = static_cast<int>(currentChannel);
    dx.Radio({IDC_CHANNEL_0, IDC_CHANNEL_0 + 1, IDC_CHANNEL_0 + 2, IDC_CHANNEL_0 + 3}, current);
    // Guards the arrays: a currentChannel of 7 shows the texts of channel 0, while the field
    // itself keeps 7.
    const size_t index = currentChannel < kMaxChannels ? currentChannel : 0;
    dx.Text(1113, busTypes[index]);
    dx.Text(1114, busWidths[index]);
    dx.Text(1115, maxSpeeds[index]);
    return dx.Ok();
}

bool CContChanPropPg::OnCommand(int id) {
    if (id < IDC_CHANNEL_0 || id >= IDC_CHANNEL_0 + kMaxChannels) {
        return false;
    }
    // The range test above keeps the difference between 0 and 3; id 1111 gives channel 2.
    currentChannel = static_cast<uint32_t>(id - IDC_CHANNEL_0);
    UpdateData(false);
    return true;
}
