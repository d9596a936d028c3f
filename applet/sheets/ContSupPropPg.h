// The Support page of the controller property sheet (dialog 160): the first board's vendor,
// revisions and serial number.
#pragma once

#include <QString>

#include "applet/gui/PropertyPage.h"

class CContSupPropPg : public gui::PropertyPage {
  public:
    CContSupPropPg();

    bool UpdateData(bool save) override;

    QString serialNumber;
    QString vendorId;
    QString firmwareRevision;
    QString hardwareRevision;
    QString biosRevision;

  protected:
    void BuildControls(QWidget* window) override;
};
