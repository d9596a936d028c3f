// The Battery page of the controller property sheet (dialog 159): the cache battery's state,
// its initial calibration and suggested replacement dates, the replacement warning when that
// date has passed, and the button that starts an initial calibration after asking.
#pragma once

#include <QString>
#include <functional>

#include "applet/gui/PropertyPage.h"

class CContBatPropPg : public gui::PropertyPage {
  public:
    static constexpr int IDC_CALIBRATE = 1363;
    static constexpr int IDC_WARNING_ICON = 1395;
    static constexpr int IDC_WARNING_TEXT = 1396;

    // `calibrate` starts the calibration (the sheet's); it may throw CGuiException.
    explicit CContBatPropPg(std::function<void()> calibrate);

    bool OnSetActive() override;
    bool UpdateData(bool save) override;
    bool OnCommand(int id) override;
    // Enables or disables the calibration button at once when the page has a window.
    void SetCalibrationAllowed(bool allowed);

    QString batteryState;
    QString calibrationDate;
    QString replacementDate;
    bool replacementDue = false;
    bool calibrationAllowed = false;

  protected:
    void BuildControls(QWidget* window) override;

  private:
    void UpdateEnabling();

    std::function<void()> m_calibrate;
};
