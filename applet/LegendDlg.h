// The legend: a modeless window naming the icons of the virtual disk, device and controller
// states, each beside its text, from the view's three legend image lists. Made on first use by
// the view's Legend command and kept (hidden or shown) until the view goes.
#pragma once

#include "applet/gui/Dialog.h"
#include "applet/gui/ImageList.h"

class CLegendDlg : public gui::Dialog {
    Q_OBJECT
  public:
    static constexpr int kTemplateId = 190;
    // Group boxes of the three kinds.
    static constexpr int IDC_VIRTUAL_DISKS = 1192;
    static constexpr int IDC_CONTROLLERS = 1193;
    static constexpr int IDC_DEVICES = 1222;

    // The lists are the view's (not owned; they outlive the legend).
    CLegendDlg(QWidget* parent, const gui::ImageList& virtualDisks, const gui::ImageList& devices,
               const gui::ImageList& controllers);

    // Sets each row's icon (none past the end of its list) and text.
    void FillLegend();

  private:
    const gui::ImageList& m_virtualDisks;
    const gui::ImageList& m_devices;
    const gui::ImageList& m_controllers;
};
