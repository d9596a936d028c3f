// What property sheets (PropertySheet.h) and wizards (WizardSheet.h) share: an ordered list of
// pages (not owned: the derived sheet owns them), the active page, the buttons with their ids,
// the modal or modeless run and posted messages.
//
// Pages may be added and removed at any time, from the pages' own callbacks included: removing
// a page destroys its window after the running handler has returned.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <vector>

#include "applet/gui/ControlId.h"
#include "applet/gui/Ids.h"
#include "applet/gui/PostedMessage.h"
#include "applet/gui/PropertyPage.h"

class QHBoxLayout;
class QVBoxLayout;

namespace gui {

class SheetBase : public QDialog {
    Q_OBJECT
  public:
    // firstPage: the index of the page shown first.
    SheetBase(const QString& caption, QWidget* parent, int firstPage);
    ~SheetBase() override;

    void AddPage(PropertyPage* page);
    // Removes the page (by object or index) and destroys its window; false when not held.
    bool RemovePage(PropertyPage* page);
    bool RemovePage(int index);
    // The page's index in the list; -1 when the sheet does not hold it.
    int GetPageIndex(const PropertyPage* page) const;
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    PropertyPage* GetPage(int index) const;
    PropertyPage* GetActivePage() const { return m_active; }
    int GetActiveIndex() const { return GetPageIndex(m_active); }

    // The modal run; answers the result given to EndDialog (IDCANCEL when closed otherwise, or
    // when the sheet was deleted while it ran).
    int DoModal();
    // Shows the sheet modeless; false when OnInitDialog refused.
    bool Create();
    // Ends a modal run with the result, or hides a modeless sheet.
    void EndDialog(int result);
    int Result() const { return m_result; }
    bool Ended() const { return m_ended; }

    // Hides a modeless sheet for good and deletes it once the running handler has returned;
    // messages that arrive meanwhile are dropped.
    void Release();

    QPushButton* Button(int id) const { return FindControlAs<QPushButton>(this, id); }
    // Posted messages handled by the sheet.
    MessageMap& Messages() { return m_messages; }

    // Runs once before the sheet first shows: activates the first page.
    virtual bool OnInitDialog();
    // A button press; answers false when the id has no handler.
    virtual bool OnCommand(int id);
    // Help for the control with that id (0: the sheet itself); false when none is given.
    virtual bool OnHelpInfo(int controlId);
    // The close box; Cancel by default.
    virtual void OnClose();
    // A page reported a change (PropertyPage::SetModified).
    virtual void OnPageModified(PropertyPage*, bool) {}

  protected:
    // The area above the buttons where the derived sheet puts its page container.
    QVBoxLayout* MainLayout() const { return m_layout; }
    // Where the derived sheet lays out its buttons (below the pages).
    QHBoxLayout* ButtonRow() const { return m_buttonRow; }
    QPushButton* MakeButton(int id, const QString& text);

    // Makes the page's window (running its OnInitDialog) when it has none; false on failure.
    bool EnsureWindow(PropertyPage* page);
    // Shows the page's window as the current one, without callbacks.
    void ShowPage(PropertyPage* page);
    // Runs OnSetActive of the page at index and of the following ones in the direction
    // (+1 or -1; 0 for that page alone) until one accepts; that one becomes active. After each
    // refusal the page active before is shown again when the sheet still holds it. False when
    // none accepted or the sheet ended meanwhile.
    bool ActivateFrom(int index, int direction);

    // Hooks for the derived sheet's page container.
    virtual QWidget* PageParent(PropertyPage* page) = 0;
    virtual void PageAdded(PropertyPage*) {}
    virtual void PageRemoved(PropertyPage*, int) {}
    virtual void PageShown(PropertyPage*) {}

    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    friend class PropertyPage;
    // Takes a page that is being destroyed out of the list, without callbacks.
    void ForgetPage(PropertyPage* page);
    void reject() override;
    bool InitOnce();
    // ActivateFrom's loop.
    bool ActivateFirstAccepting(int index, int direction);

    std::vector<PropertyPage*> m_pages;
    PropertyPage* m_active = nullptr;
    int m_firstPage;
    int m_result = 0;
    bool m_ended = false;
    bool m_ending = false;
    bool m_released = false;
    bool m_initialized = false;
    bool m_initResult = false;
    int m_activating = 0;  // depth of ActivateFrom calls under way
    MessageMap m_messages;
    QVBoxLayout* m_layout = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
};

}  // namespace gui
