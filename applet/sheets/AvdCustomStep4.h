// The Capacities page: divides the chosen devices' capacity among several virtual disks. The
// wizard creates only one virtual disk, so the sheet makes this page but never adds it.
#pragma once

#include "applet/sheets/AvdPage.h"

class CAvdCustomStep4 : public CAvdPage {
  public:
    static constexpr int kTemplate = 175;
    static constexpr int IDC_CAPACITY = 1136;

    CAvdCustomStep4();

    bool OnSetActive() override;

  protected:
    void BuildControls(QWidget* window) override;
};
