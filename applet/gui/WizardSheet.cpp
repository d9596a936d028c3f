/*
 * Steps through pages in a stacked widget under Back, Next, Finish, Cancel and Help buttons. A
 * press reaches OnCommand, which asks the active page through its wizard callback; for Back and
 * Next the answer goes to Move, which picks the target, lets the page refuse to leave and hands
 * over to ActivateFrom. Finish and Cancel end the sheet instead. Callbacks may end the sheet or
 * change the page list, so Ended and the target are checked again after them.
 */
#include "applet/gui/WizardSheet.h"

#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "applet/gui/Ids.h"

namespace gui {

WizardSheet::WizardSheet(const QString& caption, QWidget* parent, int firstPage)
    : SheetBase(caption, parent, firstPage) {
    m_stack = new QStackedWidget(this);
    MainLayout()->insertWidget(0, m_stack, 1);
    MakeButton(ID_WIZBACK, QStringLiteral("< &Back"));
    MakeButton(ID_WIZNEXT, QStringLiteral("&Next >"))->setDefault(true);
    MakeButton(ID_WIZFINISH, QStringLiteral("Finish"));
    MakeButton(IDCANCEL, QStringLiteral("Cancel"));
    MakeButton(IDHELP, QStringLiteral("Help"));
    SetWizardButtons(PSWIZB_NEXT);
}

// Finish takes the place of Next: with PSWIZB_BACK and PSWIZB_FINISH, Back is enabled, Next is
// hidden and Finish is the enabled default. PSWIZB_DISABLEDFINISH shows Finish greyed.
void WizardSheet::SetWizardButtons(int flags) {
    m_flags = flags;
    const bool finish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    Button(ID_WIZBACK)->setEnabled((flags & PSWIZB_BACK) != 0);
    Button(ID_WIZNEXT)->setVisible(!finish);
    Button(ID_WIZNEXT)->setEnabled((flags & PSWIZB_NEXT) != 0);
    Button(ID_WIZFINISH)->setVisible(finish);
    Button(ID_WIZFINISH)->setEnabled((flags & PSWIZB_FINISH) != 0);
    (finish ? Button(ID_WIZFINISH) : Button(ID_WIZNEXT))->setDefault(true);
}

void WizardSheet::ReservePageArea(const std::vector<PropertyPage*>& pages) {
    // These windows serve only for measuring and are destroyed on return.
    std::vector<std::unique_ptr<QWidget>> windows;
    int width = 0;
    for (PropertyPage* page : pages) {
        windows.push_back(page->BuildDetachedWindow(m_stack));
        width = std::max(width, windows.back()->sizeHint().width());
    }
    // Wrapped texts ask for less height the wider they are: every page is measured at the width
    // the page area has.
    int height = 0;
    for (const auto& window : windows) {
        // Hints 300 and 400 wide make every page measured at 400. heightForWidth answers -1 for a
        // window whose height does not depend on its width, which max then ignores.
        height = std::max({height, window->sizeHint().height(), window->heightForWidth(width)});
    }
    m_stack->setMinimumSize(width, height);
}

void WizardSheet::ShowHelpButton(bool show) {
    Button(IDHELP)->setVisible(show);
}

bool WizardSheet::OnCommand(int id) {
    switch (id) {
        case ID_WIZBACK:
            PressBack();
            return true;
        case ID_WIZNEXT:
            PressNext();
            return true;
        case ID_WIZFINISH:
            PressFinish();
            return true;
        case IDCANCEL:
            PressCancel();
            return true;
        case IDHELP:
            OnHelp();
            return true;
        default:
            return false;
    }
}

void WizardSheet::PressBack() {
    if (PropertyPage* page = GetActivePage(); page != nullptr && !Ended()) {
        Move(page->OnWizardBack(), page, -1);
    }
}

void WizardSheet::PressNext() {
    if (PropertyPage* page = GetActivePage(); page != nullptr && !Ended()) {
        Move(page->OnWizardNext(), page, +1);
    }
}

void WizardSheet::PressFinish() {
    PropertyPage* page = GetActivePage();
    if (page == nullptr || Ended()) {
        return;
    }
    // The page may end the sheet itself with another result, which must not be overwritten.
    // OnKillActive is not asked here.
    if (page->OnWizardFinish() && !Ended()) {
        EndDialog(ID_WIZFINISH);
    }
}

void WizardSheet::PressCancel() {
    if (Ended()) {
        return;
    }
    // Only the active page can refuse; after that every page with a window gets OnCancel, unless
    // one of them ends the sheet.
    if (PropertyPage* page = GetActivePage(); page != nullptr && !page->OnQueryCancel()) {
        return;
    }
    for (int i = 0; i < GetPageCount() && !Ended(); ++i) {
        if (GetPage(i)->HasWindow()) {
            GetPage(i)->OnCancel();
        }
    }
    if (!Ended()) {
        EndDialog(IDCANCEL);
    }
}

// Answer 0 means the neighbour in the direction, any other the page with that template id. The
// result may lie outside the list: from index 2 of 3 pages, Next gives 3, which Move rejects.
int WizardSheet::Target(PropertyPage* page, int answer, int direction) const {
    if (answer == 0) {
        const int index = GetPageIndex(page);
        return index < 0 ? -1 : index + direction;
    }
    for (int i = 0; i < GetPageCount(); ++i) {
        if (GetPage(i)->TemplateId() == answer) {
            return i;
        }
    }
    return -1;
}

void WizardSheet::Move(int answer, PropertyPage* page, int direction) {
    if (answer == -1 || Ended()) {
        return;
    }
    auto valid = [this](int index) { return index >= 0 && index < GetPageCount(); };
    // Checked before OnKillActive, so a page with nowhere to go is not asked to leave.
    if (!valid(Target(page, answer, direction))) {
        return;
    }
    if (!page->OnKillActive() || Ended()) {
        return;
    }
    // Found again: leaving the page may have changed the list.
    const int target = Target(page, answer, direction);
    if (valid(target)) {
        // Pages that refuse are passed over in the same direction. If none accepts, the page being
        // left is shown again without a new OnSetActive.
        ActivateFrom(target, direction);
    }
}

QWidget* WizardSheet::PageParent(PropertyPage*) {
    return m_stack;
}

void WizardSheet::PageShown(PropertyPage* page) {
    if (QWidget* window = page->Window()) {
        // Windows join the stack when first shown; the test keeps a revisited page from being
        // added twice.
        if (m_stack->indexOf(window) < 0) {
            m_stack->addWidget(window);
        }
        m_stack->setCurrentWidget(window);
    }
    setWindowTitle(page->Caption());
}

}  // namespace gui
