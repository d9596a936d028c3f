// A wizard: one page at a time from an ordered page list, with Back (ID_WIZBACK), Next
// (ID_WIZNEXT), Finish (ID_WIZFINISH), Cancel (IDCANCEL) and Help (IDHELP). The title is the
// active page's caption. Pages may be added and removed while the wizard runs, from their own
// callbacks included; navigation always follows the list as it stands after the callback.
//
// Next: the page's OnWizardNext answers -1 (stay), 0 (the page after it in the list) or a
// template id (that page); then OnKillActive may still keep the page; then the target's
// OnSetActive runs, and a page that refuses is passed over in the direction of travel.
// Back works the same with OnWizardBack and the page before. Finish: OnWizardFinish answers
// true to end the run with ID_WIZFINISH. Cancel (also Escape and the close box): the active
// page's OnQueryCancel, then OnCancel of every page with a window, then IDCANCEL.
// A page may end the run itself with EndDialog (IDOK, say); navigation then stops.
#pragma once

#include <QStackedWidget>
#include <vector>

#include "applet/gui/Ids.h"
#include "applet/gui/SheetBase.h"

namespace gui {

class WizardSheet : public SheetBase {
    Q_OBJECT
  public:
    WizardSheet(const QString& caption, QWidget* parent, int firstPage = 0);

    // PSWIZB_BACK, PSWIZB_NEXT, PSWIZB_FINISH, PSWIZB_DISABLEDFINISH: Back and Next enabled
    // by their flags; either Finish flag puts Finish (enabled or not) in the place of Next.
    void SetWizardButtons(int flags);
    int WizardButtons() const { return m_flags; }
    // Whether the sheet shows Help (it does by default).
    void ShowHelpButton(bool show);

    // Gives the page area the room that each of `pages` needs at the width the widest of them
    // wants, so that the wizard keeps one size whichever page it shows. The pages are stand-ins
    // of the wizard's pages, never shown: each builds its controls into a window of its own
    // that is measured and dropped.
    void ReservePageArea(const std::vector<PropertyPage*>& pages);

    // What the buttons do; a test calls them as the buttons would.
    void PressBack();
    void PressNext();
    void PressFinish();
    void PressCancel();

    bool OnCommand(int id) override;
    // The Help button; nothing by default.
    virtual void OnHelp() {}

  protected:
    QWidget* PageParent(PropertyPage* page) override;
    void PageShown(PropertyPage* page) override;

  private:
    // The index an answer of OnWizardNext/OnWizardBack leads to from the page; -1 for none.
    int Target(PropertyPage* page, int answer, int direction) const;
    void Move(int answer, PropertyPage* page, int direction);

    QStackedWidget* m_stack;
    int m_flags = 0;
};

}  // namespace gui
