/*
 * Builds the password form in the constructor and carries its texts between controls and members
 * through UpdateData. OnOK reads the edit, refuses an empty entry and otherwise ends the run;
 * OnCancel ends it with the same code but sets a flag first. A caller therefore has to look at the
 * flag before it uses the password.
 */
#include "applet/PasswordDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "applet/GuiException.h"
#include "applet/StringIds.h"
#include "applet/gui/DataExchange.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"

CPasswordDlg::CPasswordDlg(QWidget* parent, const std::string& systemName)
    : gui::Dialog(kTemplateId, parent), m_systemName(QString::fromStdString(systemName)) {
    setWindowTitle(QStringLiteral("Security Check"));
    auto* explanation = gui::MakeControl<QLabel>(
        this, IDC_EXPLANATION,
        QStringLiteral("Please enter an authorization password below.  If verified, Helmcraft "
                       "will cache the password for this system for one hour.   Any "
                       "configuration operation will reset the cache timer and keep the "
                       "password active."));
    explanation->setWordWrap(true);
    auto* systemLabel =
        gui::MakeControl<QLabel>(this, IDC_SYSTEM_LABEL, QStringLiteral("System name:"));
    // Placeholder until an UpdateData(false) writes m_systemName into the label.
    auto* system = gui::MakeControl<QLabel>(this, IDC_SYSTEM_NAME, QStringLiteral("Unknown"));
    // Plain text keeps a system name that contains markup characters from being rendered as rich
    // text.
    system->setTextFormat(Qt::PlainText);
    auto* passwordLabel =
        gui::MakeControl<QLabel>(this, IDC_PASSWORD_LABEL, QStringLiteral("&Enter password"));
    auto* password = gui::MakeControl<QLineEdit>(this, IDC_PASSWORD);
    password->setEchoMode(QLineEdit::Password);
    password->setMaxLength(kMaxPasswordLength);
    // The buddy makes the label's mnemonic, Alt+E, move the focus to the edit.
    passwordLabel->setBuddy(password);

    auto* layout = new QGridLayout(this);
    layout->addWidget(explanation, 0, 0, 1, 2);
    layout->addWidget(systemLabel, 1, 0);
    layout->addWidget(system, 1, 1);
    layout->addWidget(passwordLabel, 2, 0);
    layout->addWidget(password, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* ok = MakeButton(gui::IDOK, QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(MakeButton(gui::IDCANCEL, QStringLiteral("Cancel")));
    layout->addLayout(buttons, 3, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    setMinimumWidth(400);
    password->setFocus();
}

// Control ids here must match those given to MakeControl in the constructor. With save true the
// texts go into the members, with save false the members go into the controls; the result is false
// when an exchange or the length check failed.
bool CPasswordDlg::UpdateData(bool save) {
    gui::DataExchange dx(this, save);
    dx.Text(IDC_PASSWORD, m_password);
    dx.MaxChars(IDC_PASSWORD, m_password, kMaxPasswordLength);
    dx.Text(IDC_SYSTEM_NAME, m_systemName);
    return dx.Ok();
}

void CPasswordDlg::OnOK() {
    GuardHandler(__LINE__, __FILE_NAME__, [&] {
        if (!UpdateData(true)) {
            return;
        }
        // m_password is current only after the UpdateData(true) above. Returning without EndDialog
        // keeps the dialog open, with the focus back in the edit for another try.
        if (m_password.isEmpty()) {
            gui::ShowMessageBox(gui::LoadString(IDS_PLEASE_ENTER_PASSWORD), gui::MessageButtons::Ok,
                                gui::MessageIcon::None, 0, this);
            Control(IDC_PASSWORD)->setFocus();
            return;
        }
        EndDialog(gui::IDOK);
    });
}

// Skips UpdateData, so what was typed is not copied into m_password.
void CPasswordDlg::OnCancel() {
    m_cancelled = true;
    EndDialog(gui::IDOK);
}
