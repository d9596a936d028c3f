#include "applet/gui/Dialog.h"

#include <QCloseEvent>
#include <QPointer>

#include "applet/gui/Ids.h"

namespace gui {

Dialog::Dialog(int templateId, QWidget* parent) : QDialog(parent), m_templateId(templateId) {
    SetControlId(this, templateId);
}

int Dialog::DoModal() {
    m_ended = false;
    if (!InitOnce()) {
        return IDCANCEL;
    }
    // Ended by OnInitDialog: a modal loop started now would never end.
    if (m_ended) {
        return m_result;
    }
    m_result = IDCANCEL;
    // The dialog may go while it runs (with the window that owns it, say).
    const QPointer<Dialog> alive(this);
    exec();
    return alive ? m_result : IDCANCEL;
}

bool Dialog::Create() {
    m_ended = false;
    if (!InitOnce()) {
        return false;
    }
    if (!m_ended) {
        show();
    }
    return true;
}

bool Dialog::InitOnce() {
    if (!m_initialized) {
        m_initialized = true;
        m_initResult = OnInitDialog();
    }
    return m_initResult;
}

void Dialog::EndDialog(int result) {
    m_result = result;
    m_ended = true;
    m_ending = true;
    done(result);
    m_ending = false;
}

bool Dialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

bool Dialog::UpdateData(bool) {
    return true;
}

void Dialog::OnOK() {
    if (UpdateData(true)) {
        EndDialog(IDOK);
    }
}

void Dialog::OnCancel() {
    EndDialog(IDCANCEL);
}

bool Dialog::OnCommand(int id) {
    switch (id) {
        case IDOK:
            OnOK();
            return true;
        case IDCANCEL:
            OnCancel();
            return true;
        default:
            return false;
    }
}

bool Dialog::OnHelpInfo(int) {
    return false;
}

QPushButton* Dialog::MakeButton(int id, const QString& text, QWidget* parent) {
    auto* button = MakeControl<QPushButton>(parent != nullptr ? parent : this, id, text);
    // Only the button a dialog marks as default answers Enter.
    button->setAutoDefault(false);
    RouteButton(button, id);
    return button;
}

void Dialog::RouteButton(QAbstractButton* button, int id) {
    connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
}

bool Dialog::event(QEvent* event) {
    if (m_messages.Dispatch(event)) {
        return true;
    }
    if (DispatchHelpEvent(this, event, [this](int id) { OnHelpInfo(id); })) {
        return true;
    }
    return QDialog::event(event);
}

void Dialog::closeEvent(QCloseEvent* event) {
    // The close box is Cancel; the dialog closes only when OnCancel ends it.
    if (!m_ending && isVisible()) {
        event->ignore();
        OnCancel();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape.
void Dialog::reject() {
    OnCancel();
}

}  // namespace gui
