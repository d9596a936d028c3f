// Base of the applet's dialogs: a QDialog built in code from its template's controls, each with
// the template's control id, and the framework's dialog protocol on top.
//
// - OnInitDialog runs once, before the dialog first shows (DoModal or Create); a derived dialog
//   builds its controls in its constructor (or in OnInitDialog) and loads them there.
// - UpdateData(save) moves data between the controls and the members (see DataExchange.h).
// - A button with a control id runs OnCommand(id): IDOK runs OnOK, IDCANCEL runs OnCancel;
//   Escape and the close box run OnCancel too. OnOK's default saves the data and ends with IDOK.
// - EndDialog(result) ends a modal run with that result, or hides a modeless dialog; called from
//   OnInitDialog it ends the run before the dialog shows.
// - F1 or a click in "What's This?" mode runs OnHelpInfo with the control id under it.
// - Messages posted with PostMessageTo reach the handlers of Messages().
#pragma once

#include <QDialog>
#include <QPushButton>

#include "applet/gui/ControlId.h"
#include "applet/gui/Ids.h"
#include "applet/gui/PostedMessage.h"

namespace gui {

class Dialog : public QDialog {
    Q_OBJECT
  public:
    Dialog(int templateId, QWidget* parent);

    int TemplateId() const { return m_templateId; }

    // The modal run: answers the result given to EndDialog (IDCANCEL when closed otherwise, or
    // when the dialog was deleted while it ran).
    virtual int DoModal();
    // Shows the dialog modeless; false when OnInitDialog refused.
    bool Create();
    // Runs OnInitDialog unless it ran already; answers its result (true the second time).
    bool InitOnce();

    void EndDialog(int result);
    // The result of the last EndDialog; 0 before it.
    int Result() const { return m_result; }

    QWidget* Control(int id) const { return FindControl(this, id); }
    template <class T>
    T* ControlAs(int id) const {
        return FindControlAs<T>(this, id);
    }

    // Handlers of the dialog protocol.
    virtual bool OnInitDialog();
    virtual bool UpdateData(bool save);
    virtual void OnOK();
    virtual void OnCancel();
    // A button press; answers false when the id has no handler.
    virtual bool OnCommand(int id);
    // Help for the control with that id (0: the dialog itself); false when none is given.
    virtual bool OnHelpInfo(int controlId);

    MessageMap& Messages() { return m_messages; }

  protected:
    // A push button with its id whose click runs OnCommand(id).
    QPushButton* MakeButton(int id, const QString& text, QWidget* parent = nullptr);
    // Runs OnCommand(id) when the button is clicked.
    void RouteButton(QAbstractButton* button, int id);

    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void reject() override;

    int m_templateId;
    int m_result = 0;
    bool m_ended = false;  // EndDialog ran since the last DoModal or Create began
    bool m_ending = false;
    bool m_initialized = false;
    bool m_initResult = false;
    MessageMap m_messages;
};

}  // namespace gui
