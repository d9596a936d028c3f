#include "applet/PasswordFailDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include "applet/BitmapIds.h"
#include "applet/DialogIcon.h"

CPasswordFailDlg::CPasswordFailDlg(QWidget* parent) : gui::Dialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Incorrect Password"));
    auto* icon = gui::MakeControl<QLabel>(this, IDC_ICON);
    icon->setFixedSize(32, 32);
    auto* text = gui::MakeControl<QLabel>(
        this, IDC_TEXT,
        QStringLiteral("The security check failed.  The password entered is not valid.  "));
    text->setWordWrap(true);
    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, Qt::AlignTop);
    layout->addWidget(text, 0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* ok = MakeButton(gui::IDOK, QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    layout->addLayout(buttons, 1, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    setMinimumWidth(320);
}

bool CPasswordFailDlg::OnInitDialog() {
    SetDialogIcon(this, IDC_ICON, IDB_PASSWORD_FAIL, IDB_PASSWORD_FAIL_MASK);
    return gui::Dialog::OnInitDialog();
}
