/*
 * Keeps the alarm choice apart from the controller's reported setting until it is applied. A click
 * goes to OnCommand, which stores the choice and marks it pending; PendingChoice hands it out, and
 * ChoiceApplied ends the wait.
 */
#include "applet/sheets/ContSetPropPg.h"

#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>

#include "applet/gui/DataExchange.h"
#include "applet/sheets/PageControls.h"

CContSetPropPg::CContSetPropPg() : gui::PropertyPage(157, QStringLiteral("Settings")) {}

void CContSetPropPg::BuildControls(QWidget* window) {
    auto* grid = new QGridLayout(window);
    auto* enabled = gui::MakeControl<QRadioButton>(window, IDC_ALARM_ENABLED, "Enabled");
    auto* disabled = gui::MakeControl<QRadioButton>(window, IDC_ALARM_DISABLED, "Disabled");
    RouteButton(enabled, IDC_ALARM_ENABLED);
    RouteButton(disabled, IDC_ALARM_DISABLED);
    grid->addWidget(gui::MakeControl<QLabel>(window, 1101, QStringLiteral("Audible alarm:")), 0, 0);
    grid->addWidget(enabled, 0, 1);
    grid->addWidget(disabled, 1, 1);
    AddTextRow(grid, window, 1102, QStringLiteral("Cache size:"), 1108);
    AddTextRow(grid, window, 1103, QStringLiteral("Cache type:"), 1107);
}

bool CContSetPropPg::OnSetActive() {
    return UpdateData(false);
}

bool CContSetPropPg::UpdateData(bool save) {
    if (!HasWindow()) {
        return true;
    }
    gui::DataExchange dx(Window(), save);
    // The index follows the order of the ids in the next call: 0 is enabled, 1 is disabled.
    int choice = alarmEnabled ? 0 : 1;
    dx.Radio({IDC_ALARM_ENABLED, IDC_ALARM_DISABLED}, choice);
    if (save) {
        alarmEnabled = choice == 0;
    } else {
        // The cache texts are display only, so a save does not read them.
        dx.Text(1108, cacheSize);
        dx.Text(1107, cacheType);
    }
    return dx.Ok();
}

bool CContSetPropPg::OnCommand(int id) {
    if (id != IDC_ALARM_ENABLED && id != IDC_ALARM_DISABLED) {
        return false;
    }
    alarmEnabled = id == IDC_ALARM_ENABLED;
    m_choicePending = true;
    SetModified(true);
    return true;
}

void CContSetPropPg::ShowControllerSetting(bool enabled) {
    // Without this test, a refresh arriving between the click and Apply would undo the user's
    // choice.
    if (m_choicePending) {
        return;
    }
    alarmEnabled = enabled;
    UpdateData(false);
}

bool CContSetPropPg::PendingChoice(bool& enabled) {
    if (!m_choicePending) {
        // The caller's variable is left untouched here, so it may be used only after a true
        // result.
        return false;
    }
    // Reads the buttons once more; with no window, the value stored by OnCommand stands.
    UpdateData(true);
    enabled = alarmEnabled;
    return true;
}
