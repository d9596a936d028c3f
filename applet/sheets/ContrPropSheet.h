// The controller's modeless property sheet: pages General, Settings, Channels, Battery and
// Support. Apply and OK write the audible alarm setting; the Battery page starts an initial
// calibration. OK, Cancel and the close box hand the sheet back to its owner, which goes with
// it. The owner's posted refresh message refills the pages.
#pragma once

#include "applet/gui/PropertySheet.h"
#include "applet/sheets/ContBatPropPg.h"
#include "applet/sheets/ContChanPropPg.h"
#include "applet/sheets/ContGenPropPg.h"
#include "applet/sheets/ContSetPropPg.h"
#include "applet/sheets/ContSupPropPg.h"

class CContrPropDlgUpdate;
class CMOController;

class CContrPropSheet : public gui::PropertySheet {
    Q_OBJECT
  public:
    // The message the owner posts to have the pages refilled.
    static constexpr int WM_REFRESH = 0x405;

    CContrPropSheet(CMOController* controller, CContrPropDlgUpdate* owner, QWidget* parent);

    bool OnInitDialog() override;
    // Apply: the alarm setting the Settings page shows; a failure is reported and keeps Apply
    // enabled.
    void OnApplyNow() override;
    // Apply, then hands the sheet back; a failed Apply keeps the sheet open.
    void OnOK() override;
    void OnCancel() override;
    int HelpContext(int id) const override { return id == gui::IDOK ? 9452 : 9454; }

    // Throws CGuiException.
    void StartBatteryCalibration();

    CContGenPropPg general;
    CContSetPropPg settings;
    CContChanPropPg channels;
    CContBatPropPg battery;
    CContSupPropPg support;

  protected:
    bool event(QEvent* event) override;

  private:
    // Writes the alarm setting; throws CGuiException.
    void ApplyAlarm();

    CMOController* m_controller;
    CContrPropDlgUpdate* m_owner;
};
