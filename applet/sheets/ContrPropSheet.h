// The controller's modeless property sheet: pages General, Settings, Channels, Battery and
// Support. Apply and OK write the audible alarm setting; the Battery page starts an initial
// calibration. OK, Cancel and the close box close it through its owner (CModelessPropSheet).
#pragma once

#include "applet/sheets/ContBatPropPg.h"
#include "applet/sheets/ContChanPropPg.h"
#include "applet/sheets/ContGenPropPg.h"
#include "applet/sheets/ContSetPropPg.h"
#include "applet/sheets/ContSupPropPg.h"
#include "applet/sheets/ModelessPropSheet.h"

class CMOController;

class CContrPropSheet : public CModelessPropSheet {
    Q_OBJECT
  public:
    CContrPropSheet(CMOController* controller, CPropDlgUpdate* owner, QWidget* parent);

    bool OnInitDialog() override;
    // Apply: the alarm setting the Settings page shows; a failure is reported and keeps Apply
    // enabled.
    void OnApplyNow() override;
    // Apply, then hands the sheet back; a failed Apply keeps the sheet open.
    void OnOK() override;
    int GetHelpContext(int id) const override { return id == gui::IDOK ? 9452 : 9454; }

    // Throws CGuiException.
    void StartBatteryCalibration();

    CContGenPropPg general;
    CContSetPropPg settings;
    CContChanPropPg channels;
    CContBatPropPg battery;
    CContSupPropPg support;

  private:
    // Writes the alarm setting; throws CGuiException.
    void ApplyAlarm();

    CMOController* m_controller;
};
