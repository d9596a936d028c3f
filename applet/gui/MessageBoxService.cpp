/*
 * Shows modal message boxes and answers with the applet's own button ids instead of Qt's result
 * codes. ShowMessageBox packs its arguments into a request and passes it to the installed service,
 * or to the Qt one when none is installed. The Qt service builds its buttons from ButtonIds, which
 * also supplies the default button and the answer for a box closed without one, so a new button
 * set must be added there first.
 */
#include "applet/gui/MessageBoxService.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "applet/gui/Ids.h"

namespace gui {
namespace {

MessageBoxService* g_service = nullptr;

// The ampersand marks the Alt key letter. Every id that ButtonIds hands out has a text here; a new
// one without a case would get a blank button.
QString ButtonText(int id) {
    switch (id) {
        case IDOK:
            return QStringLiteral("OK");
        case IDCANCEL:
            return QStringLiteral("Cancel");
        case IDABORT:
            return QStringLiteral("&Abort");
        case IDRETRY:
            return QStringLiteral("&Retry");
        case IDIGNORE:
            return QStringLiteral("&Ignore");
        case IDYES:
            return QStringLiteral("&Yes");
        case IDNO:
            return QStringLiteral("&No");
        default:
            return QString();
    }
}

// The answer does not depend on the role, but Qt uses it to find the button that Escape presses:
// with Yes and No, that is the single NoRole button.
QMessageBox::ButtonRole ButtonRole(int id) {
    switch (id) {
        case IDOK:
        case IDRETRY:
            return QMessageBox::AcceptRole;
        case IDCANCEL:
        case IDABORT:
            return QMessageBox::RejectRole;
        case IDYES:
            return QMessageBox::YesRole;
        case IDNO:
            return QMessageBox::NoRole;
        default:
            return QMessageBox::ActionRole;
    }
}

QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Exclamation:
            return QMessageBox::Warning;
        case MessageIcon::Stop:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Cancel is looked for before No because YesNoCancel holds both. AbortRetryIgnore has neither of
// them nor OK, so it falls through to its first id, IDABORT.
int EscapeAnswer(MessageButtons buttons) {
    const QList<int> ids = ButtonIds(buttons);
    if (ids.contains(IDCANCEL)) {
        return IDCANCEL;
    }
    if (ids.contains(IDNO)) {
        return IDNO;
    }
    return ids.contains(IDOK) ? IDOK : ids.front();
}

}  // namespace

// A set must not be empty, since callers use front() without a check, and its first id is the
// default button when a request names none. The last return covers a value outside the enum.
QList<int> ButtonIds(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::Ok:
            return {IDOK};
        case MessageButtons::OkCancel:
            return {IDOK, IDCANCEL};
        case MessageButtons::YesNo:
            return {IDYES, IDNO};
        case MessageButtons::YesNoCancel:
            return {IDYES, IDNO, IDCANCEL};
        case MessageButtons::RetryCancel:
            return {IDRETRY, IDCANCEL};
        case MessageButtons::AbortRetryIgnore:
            return {IDABORT, IDRETRY, IDIGNORE};
    }
    return {IDOK};
}

int EffectiveDefaultButton(const MessageBoxRequest& request) {
    const QList<int> ids = ButtonIds(request.buttons);
    // For YesNo, a default of IDNO is kept, while 0 or IDCANCEL is not in the set and gives IDYES.
    return ids.contains(request.defaultButton) ? request.defaultButton : ids.front();
}

MessageBoxService& MessageBoxes() {
    static QtMessageBoxService qtService;
    return g_service != nullptr ? *g_service : qtService;
}

MessageBoxService* SetMessageBoxService(MessageBoxService* service) {
    MessageBoxService* previous = g_service;
    g_service = service;
    return previous;
}

int ShowMessageBox(const QString& text, MessageButtons buttons, MessageIcon icon, int defaultButton,
                   QWidget* parent, const QString& caption) {
    MessageBoxRequest request;
    request.text = text;
    request.caption = caption;
    request.icon = icon;
    request.buttons = buttons;
    request.defaultButton = defaultButton;
    request.parent = parent;
    return MessageBoxes().Show(request);
}

int QtMessageBoxService::Show(const MessageBoxRequest& request) {
    // The request holds the parent in a QPointer, so one destroyed in the meantime reads as null
    // and the box simply has no parent.
    QMessageBox box(request.parent.data());
    // Must be set explicitly: by default Qt guesses the format and would render a text that looks
    // like HTML.
    box.setTextFormat(Qt::PlainText);
    box.setText(request.text);
    box.setWindowTitle(request.caption.isEmpty() ? QApplication::applicationDisplayName()
                                                 : request.caption);
    box.setIcon(BoxIcon(request.icon));
    // Buttons added by text have no standard Qt id, so the value of exec() cannot tell them apart;
    // this map leads from the clicked button back to its id.
    QHash<QAbstractButton*, int> idOf;
    const int defaultId = EffectiveDefaultButton(request);
    for (int id : ButtonIds(request.buttons)) {
        QPushButton* button = box.addButton(ButtonText(id), ButtonRole(id));
        idOf.insert(button, id);
        if (id == defaultId) {
            box.setDefaultButton(button);
        }
    }
    box.exec();
    // clickedButton() is null when no button was recorded, and the lookup then yields the escape
    // answer.
    return idOf.value(box.clickedButton(), EscapeAnswer(request.buttons));
}

}  // namespace gui
