// The About box ("About Tarvo"): the applet's name and version, "Strandex Tarvo Applet
// V2_2-016", with the product's notice and OK.
#pragma once

#include "applet/gui/Dialog.h"

class CAboutDlg : public gui::Dialog {
    Q_OBJECT
  public:
    static constexpr int kTemplateId = 113;
    static constexpr int IDC_VERSION = 1373;
    static constexpr int IDC_NOTICE = 1374;

    explicit CAboutDlg(QWidget* parent);

    bool OnInitDialog() override;
    bool UpdateData(bool save) override;
    QString VersionText() const { return m_version; }

  private:
    QString m_version;
};

// Shows the About box modally.
void ShowAboutBox(QWidget* parent);
