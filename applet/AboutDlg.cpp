/*
 * Builds the About dialog and fills in its version line. The constructor only creates and arranges
 * the controls, leaving the version label without text. OnInitDialog then composes the version
 * string, and UpdateData moves it between m_version and the label. ShowAboutBox runs one such
 * dialog from start to finish.
 */
#include "applet/AboutDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include "applet/BitmapIds.h"
#include "applet/StringIds.h"
#include "applet/gui/DataExchange.h"
#include "applet/gui/Resources.h"
#include "applet/gui/StringTable.h"
#include "framework/AppletVersion.h"

CAboutDlg::CAboutDlg(QWidget* parent) : gui::Dialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("About Tarvo"));
    auto* icon = new QLabel(this);
    icon->setPixmap(gui::LoadIconResource(IDI_APPLET).pixmap(32, 32));
    auto* version = gui::MakeControl<QLabel>(this, IDC_VERSION);
    version->setTextFormat(Qt::PlainText);
    auto* notice = gui::MakeControl<QLabel>(
        this, IDC_NOTICE,
        QStringLiteral("Manages I2O RAID controllers through the agent on each host.\n"
                       "This program is provided as is, without warranty of any kind."));
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    auto* layout = new QGridLayout(this);
    // The icon spans rows 0 and 1, beside both the version and the notice; the button row below
    // spans both columns.
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(version, 0, 1);
    layout->addWidget(notice, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* ok = MakeButton(gui::IDOK, QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addWidget(ok);
    layout->addLayout(buttons, 2, 0, 1, 2);
    setMinimumWidth(360);
}

// m_version has to be composed before the base class takes over, because UpdateData copies
// whatever it holds at that moment.
bool CAboutDlg::OnInitDialog() {
    m_version =
        gui::FormatText(gui::LoadString(IDS_ABOUT_TEXT, QStringLiteral("Strandex Tarvo Applet %s")),
                        {QString::fromLatin1(GetAppletVersion())});
    return gui::Dialog::OnInitDialog();
}

bool CAboutDlg::UpdateData(bool save) {
    gui::DataExchange dx(this, save);
    dx.Text(IDC_VERSION, m_version);
    return dx.Ok();
}

// The dialog is a temporary that lives until DoModal returns, so nothing is left to free.
void ShowAboutBox(QWidget* parent) {
    CAboutDlg(parent).DoModal();
}
