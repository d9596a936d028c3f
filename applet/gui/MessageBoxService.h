// Message boxes. Every box of the applet goes through one process-wide service, so that tests
// install a recording double (RecordingMessageBoxService) and answer boxes without a modal loop.
//
// Texts are always shown as plain text: a text from the agent or the user can never turn into
// markup, and nothing here treats a text as a format.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace gui {

enum class MessageIcon { None, Information, Exclamation, Stop, Question };

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };

// One box as code asks for it.
struct MessageBoxRequest {
    QString text;
    // Empty: the application's display name, which the applet sets to its title.
    QString caption;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    // IDOK, IDYES, IDNO, ...; 0 means the first button of the set.
    int defaultButton = 0;
    QPointer<QWidget> parent;
};

// The ids of the buttons of a set, in the order the box shows them.
QList<int> ButtonIds(MessageButtons buttons);
// The default button of a request: its own when it belongs to the set, else the set's first.
int EffectiveDefaultButton(const MessageBoxRequest& request);

class MessageBoxService {
  public:
    virtual ~MessageBoxService() = default;
    // Shows the box and answers the id of the button pressed (IDOK, IDYES, ...). Closing the
    // box without a button answers IDCANCEL where the set has Cancel, else IDNO for Yes/No,
    // else IDOK.
    virtual int Show(const MessageBoxRequest& request) = 0;
};

// The service in use; a QMessageBox one unless a test installed another.
MessageBoxService& MessageBoxes();
// Installs a service (not owned) and answers the previous one; null restores the default.
MessageBoxService* SetMessageBoxService(MessageBoxService* service);

// Shorthand for MessageBoxes().Show(...).
int ShowMessageBox(const QString& text, MessageButtons buttons = MessageButtons::Ok,
                   MessageIcon icon = MessageIcon::None, int defaultButton = 0,
                   QWidget* parent = nullptr, const QString& caption = QString());

// The service that shows real boxes (QMessageBox, plain text, application modal).
class QtMessageBoxService : public MessageBoxService {
  public:
    int Show(const MessageBoxRequest& request) override;
};

}  // namespace gui
