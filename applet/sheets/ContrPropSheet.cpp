/*
 * Holds the five pages, sends the user's alarm choice to the controller and starts battery
 * calibration. Apply and OK both go through ApplyAlarm and reach the base class only when it did
 * not throw. The Battery page starts calibration through the callback it gets in the constructor.
 */
#include "applet/sheets/ContrPropSheet.h"

#include "applet/GuiException.h"
#include "applet/gui/WaitCursor.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"

namespace {
constexpr const char* kSource = "ContrPropSheet";
}  // namespace

CContrPropSheet::CContrPropSheet(CMOController* controller, CPropDlgUpdate* owner, QWidget* parent)
    : CModelessPropSheet(IDS_PROPERTIES, owner, parent),
      battery([this] { StartBatteryCalibration(); }),
      m_controller(controller) {
    // The order of these calls sets the page indices; OnInitDialog counts on General being page 0.
    AddPage(&general);
    AddPage(&settings);
    AddPage(&channels);
    AddPage(&battery);
    AddPage(&support);
}

bool CContrPropSheet::OnInitDialog() {
    CModelessPropSheet::OnInitDialog();
    // Every page window exists before the first fill; General ends in front.
    for (int page = 1; page < GetPageCount(); ++page) {
        SetActivePage(page);
    }
    SetActivePage(0);
    channels.currentChannel = 0;
    EnableApply(false);
    return true;
}

void CContrPropSheet::ApplyAlarm() {
    // Only a choice the user made is sent: an untouched sheet changes nothing on the controller.
    bool enabled = false;
    if (m_controller == nullptr || !settings.PendingChoice(enabled)) {
        return;
    }
    gui::WaitCursor wait;
    CMOStatus status;
    m_controller->SetAlarmEnabled(enabled, status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
    // Reached only after a successful write, so a failed one leaves the choice pending and the
    // next Apply sends it again.
    settings.ChoiceApplied();
}

void CContrPropSheet::OnApplyNow() {
    bool applied = false;
    GuardHandler(__LINE__, kSource, [&] {
        ApplyAlarm();
        // Set only after ApplyAlarm returns, so an exception leaves the flag false and the base
        // class's Apply is skipped.
        applied = true;
    });
    if (applied) {
        CModelessPropSheet::OnApplyNow();
    }
}

void CContrPropSheet::OnOK() {
    bool applied = false;
    GuardHandler(__LINE__, kSource, [&] {
        ApplyAlarm();
        applied = true;
    });
    if (applied) {
        CModelessPropSheet::OnOK();
    }
}

void CContrPropSheet::StartBatteryCalibration() {
    if (m_controller == nullptr) {
        return;
    }
    CMOStatus status;
    m_controller->StartBatteryCalibration(status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
}
