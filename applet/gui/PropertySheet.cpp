/*
 * Shows pages as tabs over a row of OK, Cancel, Apply and Help, and decides when pages are left,
 * applied or cancelled. A tab click reaches OnTabChanged, which asks SetActivePage to make the
 * switch and puts the old tab back if a page refuses. Tab i holds the frame of page i, so tabs
 * must be added and removed in step with the page list. While the code itself changes tabs it sets
 * m_switching, which keeps OnTabChanged from taking that for a click.
 */
#include "applet/gui/PropertySheet.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "applet/gui/HelpService.h"
#include "applet/gui/Ids.h"

namespace gui {

PropertySheet::PropertySheet(const QString& caption, QWidget* parent, int firstPage)
    : SheetBase(caption, parent, firstPage) {
    m_tabs = MakeControl<QTabWidget>(this, ID_TAB_CONTROL);
    // Every tab's caption shows whole: the sheet is as wide as its tabs, never scrolled.
    m_tabs->setUsesScrollButtons(false);
    m_tabs->setElideMode(Qt::ElideNone);
    MainLayout()->insertWidget(0, m_tabs, 1);
    MakeButton(IDOK, QStringLiteral("OK"))->setDefault(true);
    MakeButton(IDCANCEL, QStringLiteral("Cancel"));
    // Stays disabled until a page reports a change through SetModified.
    MakeButton(ID_APPLY_NOW, QStringLiteral("&Apply"))->setEnabled(false);
    MakeButton(IDHELP, QStringLiteral("Help"));
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { OnTabChanged(index); });
}

void PropertySheet::SetButtonLayout(int buttonCount) {
    const bool four = buttonCount != 2;
    QPushButton* ok = Button(IDOK);
    QPushButton* cancel = Button(IDCANCEL);
    QPushButton* apply = Button(ID_APPLY_NOW);
    // The row is OK, Cancel, Apply, Help; with two buttons OK takes Cancel's place and the
    // hidden buttons keep theirs, so Help stays where it was.
    ButtonRow()->removeWidget(ok);
    // The index is looked up after OK is out of the row. With Cancel, Apply, Help left, Cancel is
    // at 0: four buttons put OK at 0, before Cancel; two put it at 1, after the hidden Cancel.
    ButtonRow()->insertWidget(ButtonRow()->indexOf(cancel) + (four ? 0 : 1), ok);
    for (QPushButton* button : {cancel, apply}) {
        QSizePolicy policy = button->sizePolicy();
        // A hidden widget normally gives up its space in the layout; retaining it holds the gaps
        // open.
        policy.setRetainSizeWhenHidden(!four);
        button->setSizePolicy(policy);
        button->setVisible(four);
    }
    ok->setVisible(true);
    ok->setEnabled(true);
    Button(IDHELP)->setVisible(true);
    Button(IDHELP)->setEnabled(true);
    // Apply is left out: it keeps its enabled state, which depends on pending changes.
    if (four) {
        cancel->setEnabled(true);
    }
}

void PropertySheet::EnableApply(bool enable) {
    if (QPushButton* apply = Button(ID_APPLY_NOW)) {
        apply->setEnabled(enable);
    }
}

bool PropertySheet::SetActivePage(int index) {
    PropertyPage* page = GetPage(index);
    if (page == nullptr) {
        return false;
    }
    // The page being left is asked first, as its OnKillActive saves the controls and may refuse.
    // Choosing the page that is already active skips this.
    if (PropertyPage* active = GetActivePage(); active != nullptr && active != page) {
        if (!active->OnKillActive()) {
            return false;
        }
    }
    // A tab that refuses is not passed over: the sheet stays on the page it showed.
    return ActivateFrom(index, 0) && GetActivePage() == page;
}

bool PropertySheet::OnCommand(int id) {
    switch (id) {
        case IDOK:
            OnOK();
            return true;
        case ID_APPLY_NOW:
            OnApplyNow();
            return true;
        case IDCANCEL:
            OnCancel();
            return true;
        case IDHELP:
            OnHelp();
            return true;
        default:
            return false;
    }
}

void PropertySheet::OnPageModified(PropertyPage*, bool modified) {
    // A page reporting no changes does not speak for the others, so false is ignored and Apply
    // stays enabled until OnApplyNow succeeds.
    if (modified) {
        EnableApply(true);
    }
}

bool PropertySheet::ApplyPages() {
    // Saves the controls of the visible page before any page applies; the default OnKillActive
    // does this through UpdateData(true).
    if (PropertyPage* active = GetActivePage(); active != nullptr && !active->OnKillActive()) {
        return false;
    }
    for (int i = 0; i < GetPageCount(); ++i) {
        PropertyPage* page = GetPage(i);
        // Pages without a window have no edits to apply. The first refusal stops the loop without
        // undoing earlier pages: if page 1 of 0 to 2 refuses, page 0 has applied and page 2 is not
        // asked.
        if (page->HasWindow() && !page->OnApply()) {
            return false;
        }
    }
    return true;
}

void PropertySheet::OnOK() {
    // A refusal leaves the sheet open, so the user can correct the page.
    if (ApplyPages()) {
        EndDialog(IDOK);
    }
}

void PropertySheet::OnApplyNow() {
    if (ApplyPages()) {
        EnableApply(false);
    }
}

void PropertySheet::OnCancel() {
    for (int i = 0; i < GetPageCount(); ++i) {
        if (GetPage(i)->HasWindow()) {
            GetPage(i)->OnCancel();
        }
    }
    EndDialog(IDCANCEL);
}

void PropertySheet::OnHelp() {
    // A context of 0 stands for no topic, and the button then does nothing.
    if (const int context = HelpContext(ID_HELP); context != 0) {
        ShowHelpPopup(context, this);
    }
}

QWidget* PropertySheet::PageParent(PropertyPage* page) {
    return m_tabs->widget(GetPageIndex(page));
}

void PropertySheet::PageAdded(PropertyPage* page) {
    // Each tab holds a frame into which the page's window goes when it is first shown.
    auto* frame = new QWidget;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the first tab makes it current and emits currentChanged at once, which would activate
    // the page too early.
    m_switching = true;
    m_tabs->addTab(frame, page->Caption());
    m_switching = false;
}

void PropertySheet::PageRemoved(PropertyPage*, int index) {
    // Fetched before removeTab, which takes the tab away but does not delete its widget.
    QWidget* frame = m_tabs->widget(index);
    m_switching = true;
    m_tabs->removeTab(index);
    m_switching = false;
    frame->deleteLater();
}

void PropertySheet::PageShown(PropertyPage* page) {
    m_switching = true;
    m_tabs->setCurrentIndex(GetPageIndex(page));
    m_switching = false;
}

void PropertySheet::OnTabChanged(int index) {
    if (m_switching) {
        return;
    }
    // Read before the switch: the tab widget already shows the new tab, while the sheet still
    // counts the old page as active.
    PropertyPage* active = GetActivePage();
    // The index test covers a page that left the sheet during the switch and so has no tab to
    // return to.
    if (!SetActivePage(index) && active != nullptr && GetPageIndex(active) >= 0) {
        // Refused: the tab goes back to the page that stays active.
        PageShown(active);
    }
}

}  // namespace gui
