// The question asked when a configuration command finds the controller's configuration lock
// held: "Controller <name>  ::  <holder>  Override configuration lock?", answered by Override
// (IDOK) or Cancel (IDCANCEL, also Escape and the close box). Help does nothing.
//
// Both names go into the question as plain text in one pass: a holder's identity comes from
// another client and can never act as a format or as markup.
#pragma once

#include <QString>
#include <string>

#include "applet/gui/Dialog.h"

class CConfigLockDlg : public gui::Dialog {
    Q_OBJECT
  public:
    static constexpr int kTemplateId = 194;
    static constexpr int IDC_QUESTION = 1101;
    static constexpr int IDC_OVERRIDE = 1087;
    static constexpr int IDC_CANCEL = 1088;
    static constexpr int IDC_HELP = 1098;

    CConfigLockDlg(QWidget* parent, const std::string& controllerName,
                   const std::string& lockHolder);

    QString Question() const { return m_question; }

    bool UpdateData(bool save) override;
    bool OnCommand(int id) override;

  private:
    QString m_question;
};
