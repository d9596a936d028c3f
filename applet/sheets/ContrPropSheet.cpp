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
    gui::WaitCursor wait;
    // The radio buttons show the choice the user applies, whatever a refill did to the flag.
    settings.UpdateData(true);
    if (m_controller == nullptr) {
        return;
    }
    CMOStatus status;
    m_controller->SetAlarmEnabled(settings.alarmEnabled, status);
    if (status.IsError()) {
        throw CGuiException(__LINE__, kSource, status);
    }
}

void CContrPropSheet::OnApplyNow() {
    bool applied = false;
    GuardHandler(__LINE__, kSource, [&] {
        ApplyAlarm();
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
