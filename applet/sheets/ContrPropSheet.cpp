#include "applet/sheets/ContrPropSheet.h"

#include "applet/GuiException.h"
#include "applet/gui/StringTable.h"
#include "applet/gui/WaitCursor.h"
#include "applet/sheets/ContrPropDlgUpdate.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"

namespace {
constexpr const char* kSource = "ContrPropSheet";
constexpr int IDS_PROPERTIES = 61213;
}  // namespace

CContrPropSheet::CContrPropSheet(CMOController* controller, CContrPropDlgUpdate* owner,
                                 QWidget* parent)
    : gui::PropertySheet(gui::LoadString(IDS_PROPERTIES, QStringLiteral("Properties")), parent),
      battery([this] { StartBatteryCalibration(); }),
      m_controller(controller),
      m_owner(owner) {
    AddPage(&general);
    AddPage(&settings);
    AddPage(&channels);
    AddPage(&battery);
    AddPage(&support);
    Messages().On(WM_REFRESH, [this](std::uintptr_t, std::intptr_t) {
        GuardHandler(__LINE__, kSource, [&] { m_owner->Refresh(); });
    });
}

bool CContrPropSheet::event(QEvent* event) {
    if (Messages().Dispatch(event)) {
        return true;
    }
    return gui::PropertySheet::event(event);
}

bool CContrPropSheet::OnInitDialog() {
    SetButtonLayout(4);
    gui::PropertySheet::OnInitDialog();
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
    EnableApply(false);
}

void CContrPropSheet::OnApplyNow() {
    GuardHandler(__LINE__, kSource, [&] { ApplyAlarm(); });
}

void CContrPropSheet::OnOK() {
    bool applied = false;
    GuardHandler(__LINE__, kSource, [&] {
        ApplyAlarm();
        applied = true;
    });
    if (applied) {
        m_owner->Close();
    }
}

void CContrPropSheet::OnCancel() {
    m_owner->Close();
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
