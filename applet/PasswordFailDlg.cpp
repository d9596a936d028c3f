/*
 * Builds the notice's text and OK button in the constructor and sets the icon in OnInitDialog,
 * when the controls already exist, before handing on to the base class.
 */
#include "applet/PasswordFailDlg.h"

#include "applet/BitmapIds.h"
#include "applet/DialogIcon.h"

CPasswordFailDlg::CPasswordFailDlg(QWidget* parent) : gui::Dialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Incorrect Password"));
    BuildNoticeLayout(
        this, IDC_ICON, IDC_TEXT,
        QStringLiteral("The security check failed.  The password entered is not valid.  "),
        MakeButton(gui::IDOK, QStringLiteral("OK")));
    setMinimumWidth(320);
}

bool CPasswordFailDlg::OnInitDialog() {
    SetDialogIcon(this, IDC_ICON, IDB_PASSWORD_FAIL, IDB_PASSWORD_FAIL_MASK);
    return gui::Dialog::OnInitDialog();
}
