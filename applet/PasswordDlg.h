// The security check: asks for the agent's password for one system. The edit is masked and
// takes at most 16 characters. OK with an empty password says "Please enter password." and
// stays open; Cancel (also Escape and the close box) sets the cancelled flag and ends the run
// as OK does, so the caller tells the two apart by IsCancelled alone.
#pragma once

#include <string>

#include "applet/gui/Dialog.h"

class CPasswordDlg : public gui::Dialog {
    Q_OBJECT
  public:
    static constexpr int kTemplateId = 185;
    static constexpr int IDC_EXPLANATION = 1181;
    static constexpr int IDC_PASSWORD = 1182;
    static constexpr int IDC_SYSTEM_LABEL = 1184;
    static constexpr int IDC_PASSWORD_LABEL = 1185;
    static constexpr int IDC_SYSTEM_NAME = 1186;
    static constexpr int kMaxPasswordLength = 16;

    // parent may be null.
    CPasswordDlg(QWidget* parent, const std::string& systemName);

    // Runs the dialog; true when it ended with IDOK, which both OK and Cancel give.
    bool ShowModal() { return DoModal() == gui::IDOK; }
    std::string GetPassword() const { return m_password.toStdString(); }
    bool IsCancelled() const { return m_cancelled; }

    bool UpdateData(bool save) override;
    void OnOK() override;
    void OnCancel() override;

  private:
    QString m_password;
    QString m_systemName;
    bool m_cancelled = false;
};
