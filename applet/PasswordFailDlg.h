// The notice that the agent refused the password ("Incorrect Password"), with its icon and OK.
#pragma once

#include "applet/gui/Dialog.h"

class CPasswordFailDlg : public gui::Dialog {
    Q_OBJECT
  public:
    static constexpr int kTemplateId = 186;
    static constexpr int IDC_TEXT = 1187;
    static constexpr int IDC_ICON = 1188;

    // parent may be null.
    explicit CPasswordFailDlg(QWidget* parent);

    // Shows the notice until OK.
    void ShowModal() { DoModal(); }

    bool OnInitDialog() override;
};
