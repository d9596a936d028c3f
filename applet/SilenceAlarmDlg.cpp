#include "applet/SilenceAlarmDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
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
    auto* icon = gui::MakeControl<QLabel>(this, IDC_ICON);
    icon->setFixedSize(32, 32);
    auto* text = gui::MakeControl<QLabel>(
        this, IDC_TEXT,
        QStringLiteral("There has been a failure on the storage subsystem, and the alarm is "
                       "sounding.  Click OK to silence the alarm."));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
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
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    hide();
    deleteLater();
}

bool CSilenceAlarmDlg::OnInitDialog() {
    GuardHandler(__LINE__, "SilenceAlarm",
                 [&] { SetDialogIcon(this, IDC_ICON, IDB_WARNING, IDB_WARNING_MASK); });
    return true;
}

void CSilenceAlarmDlg::OnOK() {
    GuardHandler(__LINE__, "SilenceAlarm", [&] { m_owner->SilenceAlarm(); });
}

void CSilenceAlarmDlg::OnCancel() {
    hide();
}
