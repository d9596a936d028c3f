// A property sheet: pages as tabs (tab control ID_TAB_CONTROL) above the buttons OK (IDOK),
// Apply (ID_APPLY_NOW), Cancel (IDCANCEL) and Help (IDHELP). It runs modal (DoModal) or
// modeless (Create, then Release to get rid of it from a handler).
//
// Switching tabs asks the page being left (OnKillActive) and the page being shown
// (OnSetActive); either can refuse. A page's window is made when its tab is first shown.
//
// Default handlers, which a derived sheet overrides as it needs:
// - OnOK: the active page's OnKillActive, then OnApply of every page with a window, then
//   EndDialog(IDOK);
// - OnApplyNow: the same without ending, then Apply is disabled;
// - OnCancel (Cancel, Escape, the close box): OnCancel of every page with a window, then
//   EndDialog(IDCANCEL);
// - OnHelp: help popup of HelpContext(ID_HELP) when that is not 0.
#pragma once

#include <QTabWidget>

#include "applet/gui/SheetBase.h"

namespace gui {

class PropertySheet : public SheetBase {
    Q_OBJECT
  public:
    PropertySheet(const QString& caption, QWidget* parent, int firstPage = 0);

    // Shows OK, Cancel, Apply and Help (4), or OK in Cancel's place and Help (2).
    void SetButtonLayout(int buttonCount);
    // Enables or disables Apply when the sheet shows it.
    void EnableApply(bool enable);
    // Makes the page with that index the active one (through its callbacks).
    bool SetActivePage(int index);

    bool OnCommand(int id) override;
    void OnPageModified(PropertyPage* page, bool modified) override;

    virtual void OnOK();
    virtual void OnApplyNow();
    virtual void OnCancel();
    virtual void OnHelp();
    // The help context of a button (ID_HELP for the Help button); 0 for none.
    virtual int HelpContext(int) const { return 0; }

    QTabWidget* Tabs() const { return m_tabs; }

  protected:
    // Asks the active page to give up activation and applies every page with a window.
    bool ApplyPages();

    QWidget* PageParent(PropertyPage* page) override;
    void PageAdded(PropertyPage* page) override;
    void PageRemoved(PropertyPage* page, int index) override;
    void PageShown(PropertyPage* page) override;

  private:
    void OnTabChanged(int index);

    QTabWidget* m_tabs;
    bool m_switching = false;
};

}  // namespace gui
