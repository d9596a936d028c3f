// The Settings page of the controller property sheet (dialog 157): the audible alarm, which the
// user can enable or disable, and the cache size and type.
//
// The radio buttons always show the flag: a fill shows the controller's setting unless the user
// has chosen one that is not applied yet, which stays until Apply sends it.
#pragma once

#include <QString>

#include "applet/gui/PropertyPage.h"

class CContSetPropPg : public gui::PropertyPage {
  public:
    static constexpr int IDC_ALARM_ENABLED = 1099;
    static constexpr int IDC_ALARM_DISABLED = 1100;

    CContSetPropPg();

    bool OnSetActive() override;
    bool UpdateData(bool save) override;
    // The radio buttons: set or clear the flag and enable Apply.
    bool OnCommand(int id) override;

    // The controller's setting, read by a fill: kept and shown unless a choice is pending.
    void ShowControllerSetting(bool enabled);
    // The user's unapplied choice, as the buttons show it; false when there is none.
    bool PendingChoice(bool& enabled);
    // The controller took the choice: fills show its setting again.
    void ChoiceApplied() { m_choicePending = false; }

    bool alarmEnabled = false;
    QString cacheSize;
    QString cacheType;

  private:
    bool m_choicePending = false;

  protected:
    void BuildControls(QWidget* window) override;
};
