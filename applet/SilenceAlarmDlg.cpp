/*
 * Builds a notice with an icon, one text and an OK button, and passes OK on to its owner. The
 * constructor lays out the controls, fills in the host name and then calls Create; the owner ends
 * the notice through DestroyWindow.
 */
#include "applet/SilenceAlarmDlg.h"

#include <QLabel>

#include "applet/BitmapIds.h"
#include "applet/DialogIcon.h"
#include "applet/GuiException.h"
#include "applet/StringIds.h"
#include "applet/gui/StringTable.h"

CSilenceAlarmDlg::CSilenceAlarmDlg(Owner* owner)
    : gui::Dialog(kTemplateId, owner->Window()), m_owner(owner) {
    setWindowTitle(QStringLiteral("Strandex Helmcraft"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    BuildNoticeLayout(this, IDC_ICON, IDC_TEXT,
                      QStringLiteral("There has been a failure on the storage subsystem, and the "
                                     "alarm is sounding.  Click OK to silence the alarm."),
                      MakeButton(gui::IDOK, QStringLiteral("OK")));
    setMinimumWidth(360);

    // %1 is replaced as plain text: a host name never acts as a format.
    SetText(
        gui::LoadString(IDS_ALARM_SOUNDING).arg(QString::fromStdString(m_owner->GetHostName())));
    Create();
}

void CSilenceAlarmDlg::SetText(const QString& text) {
    ControlAs<QLabel>(IDC_TEXT)->setText(text);
}

QString CSilenceAlarmDlg::Text() const {
    return ControlAs<QLabel>(IDC_TEXT)->text();
}

void CSilenceAlarmDlg::DestroyWindow() {
    // The flag makes a second call harmless, for instance when the owner destroys a notice whose
    // deletion is still pending.
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    hide();
    deleteLater();
}

bool CSilenceAlarmDlg::OnInitDialog() {
    // The icon is set under its own guard, and the dialog counts as initialised whatever the
    // outcome.
    GuardHandler(__LINE__, "SilenceAlarm",
                 [&] { SetDialogIcon(this, IDC_ICON, IDB_WARNING, IDB_WARNING_MASK); });
    return true;
}

void CSilenceAlarmDlg::OnOK() {
    // Nothing here closes the notice; the owner destroys it after a successful request, so a
    // failed one leaves it open for another try.
    GuardHandler(__LINE__, "SilenceAlarm", [&] { m_owner->SilenceAlarm(); });
}

void CSilenceAlarmDlg::OnCancel() {
    hide();
}
