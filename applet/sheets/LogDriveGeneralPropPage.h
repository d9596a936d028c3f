// The General page of a virtual disk's property sheet (dialog 152): the disk's icon, name,
// state with the progress of a running operation, RAID level, capacity, strip size, and the
// host and controller it belongs to. It holds texts only: the sheet's owner computes them,
// writes the fields and the icon, and pushes them with UpdateData(false).
#pragma once

#include <QIcon>
#include <QPoint>
#include <QString>

#include "applet/gui/PropertyPage.h"

class CLogDriveGeneralPropPage : public gui::PropertyPage {
  public:
    static constexpr int IDC_ICON = 1054;

    CLogDriveGeneralPropPage();

    // Page to controls only: the texts are read-only.
    bool UpdateData(bool save) override;
    // Sets the icon of control 1054 at once (and at the window's making).
    void SetIcon(const QIcon& icon);

    QString name;
    QString raidLevel;
    QString state;
    QString hostName;
    QString controllerName;
    QString capacity;
    QString stripSize;

  protected:
    void BuildControls(QWidget* window) override;

  private:
    QIcon m_icon;
};
