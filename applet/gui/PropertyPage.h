// A page of a property sheet or wizard (SheetBase.h).
//
// As in the framework, the page object and its window have separate lives: the object keeps
// the page's data for the life of its sheet, while its window (a QWidget with the template's
// controls) is made when the page is first shown and destroyed when the page is removed from
// the sheet. A page that is added again gets a new window and runs OnInitDialog again.
//
// Callbacks, with the answers the sheets act on:
// - OnSetActive: the page is about to show; false skips it (in the direction of travel).
// - OnKillActive: the page is about to be left; false keeps it (default: UpdateData(true)).
// - OnWizardNext / OnWizardBack: 0 goes to the next / previous page of the list, -1 stays,
//   another value goes to the page with that template id.
// - OnWizardFinish: true ends the wizard.
// - OnApply (Apply and OK of a property sheet), OnOK, OnCancel, OnQueryCancel.
//
// Help: a click in "What's This?" mode on the page runs OnHelpHitTest with the point; F1 on a
// control of the page is the sheet's (OnHelpInfo asks the sheet).
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <initializer_list>
#include <memory>

#include "applet/gui/ControlId.h"
#include "applet/gui/PostedMessage.h"

namespace gui {

class SheetBase;

class PropertyPage {
  public:
    PropertyPage(int templateId, QString caption);
    virtual ~PropertyPage();
    PropertyPage(const PropertyPage&) = delete;
    PropertyPage& operator=(const PropertyPage&) = delete;

    int TemplateId() const { return m_templateId; }
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption) { m_caption = caption; }

    // The sheet that holds the page; null while it is in none.
    SheetBase* Sheet() const { return m_sheet; }

    // The window; null until the page is first shown or after it was removed.
    QWidget* Window() const { return m_window.data(); }
    bool HasWindow() const { return !m_window.isNull(); }
    QWidget* Control(int id) const { return FindControl(m_window.data(), id); }
    template <class T>
    T* ControlAs(int id) const {
        return FindControlAs<T>(m_window.data(), id);
    }

    // The page's controls built into a hidden window of their own under `parent`, for measuring
    // what the page needs; neither the page's window nor its data are touched. For a stand-in
    // of a page that is never shown, as building may bind the page's members to the controls.
    std::unique_ptr<QWidget> BuildDetachedWindow(QWidget* parent);

    // Reports a change to the sheet, which enables its Apply button.
    void SetModified(bool modified = true);

    virtual bool OnInitDialog();
    virtual bool UpdateData(bool save);
    virtual bool OnSetActive();
    virtual bool OnKillActive();
    virtual bool OnApply();
    virtual void OnOK() {}
    virtual void OnCancel() {}
    virtual bool OnQueryCancel() { return true; }
    virtual int OnWizardBack() { return 0; }
    virtual int OnWizardNext() { return 0; }
    virtual bool OnWizardFinish() { return true; }
    // A button of the page was pressed; false when the id has no handler.
    virtual bool OnCommand(int) { return false; }
    // Help for the control with that id (0: the page itself), as the sheet gives it; false when
    // none is given.
    virtual bool OnHelpInfo(int controlId);
    // Help for a click at `point` (page coordinates) in "What's This?" mode: the pop-up topic of
    // the control under the point; nothing for the page itself. Always answers -1.
    virtual int OnHelpHitTest(QPoint point) { return HelpHitTest(point, {}); }

    MessageMap& Messages() { return m_messages; }

  protected:
    // OnHelpHitTest that also gives no help for the controls `noHelp`.
    int HelpHitTest(QPoint point, std::initializer_list<int> noHelp);
    // Builds the template's controls into the new window (the page's layout included).
    virtual void BuildControls(QWidget* window) = 0;

    // A push button of the page window whose click runs OnCommand(id).
    QPushButton* MakeButton(QWidget* parent, int id, const QString& text);
    // Runs OnCommand(id) when the button is clicked.
    void RouteButton(QAbstractButton* button, int id);

  private:
    friend class SheetBase;
    // Makes the window under parent and initialises it; false when OnInitDialog refused.
    bool CreateWindow(QWidget* parent);
    // Takes the window away and deletes it once the running handler has returned.
    void DestroyWindow();

    int m_templateId;
    QString m_caption;
    SheetBase* m_sheet = nullptr;
    QPointer<QWidget> m_window;
    bool m_firstSetActive = true;
    MessageMap m_messages;
};

}  // namespace gui
