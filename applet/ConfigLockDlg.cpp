/*
 * Asks whether to override a configuration lock and reports the answer as a standard dialog
 * result. The constructor composes the question first, then creates the controls and finally
 * copies the question into its label. OnCommand translates the dialog's own button ids into IDOK
 * and IDCANCEL, so callers need not know them.
 */
#include "applet/ConfigLockDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "applet/StringIds.h"
#include "applet/gui/StringTable.h"

CConfigLockDlg::CConfigLockDlg(QWidget* parent, const std::string& controllerName,
                               const std::string& lockHolder)
    : gui::Dialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Configuration Lock Dialog"));
    m_question = gui::FormatText(
        gui::LoadString(IDS_OVERRIDE_LOCK,
                        QStringLiteral("Controller %s  ::  %s  Override configuration lock?")),
        {QString::fromStdString(controllerName), QString::fromStdString(lockHolder)});

    auto* question = gui::MakeControl<QLabel>(this, IDC_QUESTION);
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // The button has to be made before the next line can look it up by its id.
    MakeButton(IDC_OVERRIDE, QStringLiteral("&Override"))->setDefault(true);
    buttons->addWidget(Control(IDC_OVERRIDE));
    buttons->addWidget(MakeButton(IDC_CANCEL, QStringLiteral("Cancel")));
    buttons->addWidget(MakeButton(IDC_HELP, QStringLiteral("&Help")));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(question);
    layout->addLayout(buttons);
    setMinimumWidth(360);
    // The label was created without text, so this call comes after all controls exist.
    UpdateData(false);
}

// Works one way only: the question is never edited, so saving has nothing to read back and
// succeeds.
bool CConfigLockDlg::UpdateData(bool save) {
    if (!save) {
        ControlAs<QLabel>(IDC_QUESTION)->setText(m_question);
    }
    return true;
}

bool CConfigLockDlg::OnCommand(int id) {
    switch (id) {
        case IDC_OVERRIDE:
            EndDialog(gui::IDOK);
            return true;
        case IDC_CANCEL:
            EndDialog(gui::IDCANCEL);
            return true;
        // Counts as handled, so the dialog stays open and the base class does not see the id.
        case IDC_HELP:
            return true;
        default:
            return gui::Dialog::OnCommand(id);
    }
}
