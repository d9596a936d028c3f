// The Settings page of the controller property sheet (dialog 157): the audible alarm, which the
// user can enable or disable, and the cache size and type.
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
    int OnHelpHitTest(QPoint point);

    bool alarmEnabled = false;
    QString cacheSize;
    QString cacheType;

  protected:
    void BuildControls(QWidget* window) override;
};
