// The General page of the controller property sheet (dialog 156): name, type, host, address,
// bus, channels, state with its icon, and the warnings of a controller in the warning state.
// The sheet's owner writes the fields and pushes them with UpdateData(false).
#pragma once

#include <QIcon>
#include <QString>

#include "applet/gui/PropertyPage.h"

class CContGenPropPg : public gui::PropertyPage {
  public:
    static constexpr int IDC_WARNINGS = 1397;
    static constexpr int IDC_STATE_ICON = 1089;

    CContGenPropPg();

    bool OnInitDialog() override;
    bool UpdateData(bool save) override;

    // Shows the warnings box (kept shown once made visible).
    void ShowWarnings();
    void SetStateIcon(const QIcon& icon);

    QString stateText;
    QString controllerName;
    QString hostName;
    QString address;
    QString pciRate;
    QString controllerType;
    QString channelCount;
    QString hostBusType;
    QString warnings;
    bool warningsShown = false;

  protected:
    void BuildControls(QWidget* window) override;

  private:
    QIcon m_stateIcon;
};
