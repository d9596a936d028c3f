/*
 * Runs a dialog over an ordered list of pages it does not own, one of them active. DoModal and
 * Create both pass through InitOnce, whose OnInitDialog activates the first page that accepts.
 * Activation makes the page's window if needed, shows it, then asks its OnSetActive. Button
 * presses, Escape and the close box all end up in OnCommand, and EndDialog records the result and
 * closes. Page callbacks may change the list or end the sheet, so indexes and m_ended are checked
 * again after them.
 */
#include "applet/gui/SheetBase.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "applet/gui/Ids.h"

namespace gui {

SheetBase::SheetBase(const QString& caption, QWidget* parent, int firstPage)
    : QDialog(parent), m_firstPage(firstPage) {
    setWindowTitle(caption);
    m_layout = new QVBoxLayout(this);
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->addStretch(1);
    m_layout->addLayout(m_buttonRow);
}

SheetBase::~SheetBase() {
    // Pages that outlive the sheet must not call back into it; their windows go with the sheet.
    for (PropertyPage* page : m_pages) {
        page->m_sheet = nullptr;
    }
}

// Null and a page already held are ignored, so a page has one index at most. Nothing is activated
// here.
void SheetBase::AddPage(PropertyPage* page) {
    if (page == nullptr || GetPageIndex(page) >= 0) {
        return;
    }
    m_pages.push_back(page);
    page->m_sheet = this;
    PageAdded(page);
}

bool SheetBase::RemovePage(PropertyPage* page) {
    return RemovePage(GetPageIndex(page));
}

bool SheetBase::RemovePage(int index) {
    PropertyPage* page = GetPage(index);
    if (page == nullptr) {
        return false;
    }
    const bool wasActive = page == m_active;
    m_pages.erase(m_pages.begin() + index);
    // The page is already out of the list but m_active may still name it, so GetActiveIndex
    // answers -1 during this hook.
    PageRemoved(page, index);
    page->DestroyWindow();
    page->m_sheet = nullptr;
    if (wasActive) {
        m_active = nullptr;
        // A page that removes itself while it is being activated is passed over by the
        // activation under way; starting another here would activate its successor twice.
        if (!m_pages.empty() && m_initialized && m_activating == 0) {
            // Starts at the place the page left and works toward the front. Removing index 2 of 3
            // pages leaves two, so min(2, 1) starts at 1 and then tries 0.
            ActivateFrom(std::min(index, GetPageCount() - 1), -1);
        }
    }
    return true;
}

void SheetBase::ForgetPage(PropertyPage* page) {
    const int index = GetPageIndex(page);
    if (index < 0) {
        return;
    }
    m_pages.erase(m_pages.begin() + index);
    // Unlike RemovePage, no other page is activated in its place.
    if (page == m_active) {
        m_active = nullptr;
    }
    PageRemoved(page, index);
}

int SheetBase::GetPageIndex(const PropertyPage* page) const {
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

PropertyPage* SheetBase::GetPage(int index) const {
    if (index < 0 || index >= GetPageCount()) {
        return nullptr;
    }
    return m_pages[static_cast<size_t>(index)];
}

int SheetBase::DoModal() {
    if (!InitOnce()) {
        return IDCANCEL;
    }
    // OnInitDialog may have ended the sheet already. m_ended is not reset, so a later call also
    // answers the stored result without opening the dialog.
    if (m_ended) {
        return m_result;
    }
    m_result = IDCANCEL;
    // The sheet may go while it runs (with the window that owns it, say).
    const QPointer<SheetBase> alive(this);
    exec();
    return alive ? m_result : IDCANCEL;
}

bool SheetBase::Create() {
    if (!InitOnce()) {
        return false;
    }
    if (!m_ended) {
        show();
    }
    return true;
}

bool SheetBase::InitOnce() {
    if (!m_initialized) {
        // Set before the call, so a nested call from OnInitDialog cannot run it twice; until it
        // returns, such a call answers false.
        m_initialized = true;
        m_initResult = OnInitDialog();
    }
    return m_initResult;
}

void SheetBase::EndDialog(int result) {
    m_result = result;
    // Both flags are set before done(), so handlers it triggers see an ended sheet and closeEvent
    // lets a close through instead of turning it into Cancel.
    m_ended = true;
    m_ending = true;
    done(result);
    m_ending = false;
}

void SheetBase::Release() {
    m_released = true;
    hide();
    deleteLater();
}

bool SheetBase::OnInitDialog() {
    if (m_pages.empty()) {
        return true;
    }
    // The empty list is handled above because clamp needs a lower bound no greater than the upper.
    // With three pages, a first page of 5 becomes 2.
    const int first = std::clamp(m_firstPage, 0, GetPageCount() - 1);
    ActivateFrom(first, +1);
    return true;
}

bool SheetBase::OnCommand(int) {
    return false;
}

bool SheetBase::OnHelpInfo(int) {
    return false;
}

void SheetBase::OnClose() {
    OnCommand(IDCANCEL);
}

QPushButton* SheetBase::MakeButton(int id, const QString& text) {
    auto* button = MakeControl<QPushButton>(this, id, text);
    // Otherwise a focused button in a QDialog would become the one Enter presses, instead of the
    // one made default.
    button->setAutoDefault(false);
    connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    m_buttonRow->addWidget(button);
    return button;
}

bool SheetBase::EnsureWindow(PropertyPage* page) {
    if (page->HasWindow()) {
        return true;
    }
    return page->CreateWindow(PageParent(page));
}

void SheetBase::ShowPage(PropertyPage* page) {
    m_active = page;
    PageShown(page);
}

bool SheetBase::ActivateFrom(int index, int direction) {
    ++m_activating;
    const bool activated = ActivateFirstAccepting(index, direction);
    --m_activating;
    return activated;
}

bool SheetBase::ActivateFirstAccepting(int index, int direction) {
    // Direction 0 makes one pass, for the page at index alone.
    for (bool first = true; index >= 0 && index < GetPageCount() && (first || direction != 0);
         first = false, index += direction) {
        PropertyPage* page = GetPage(index);
        if (!EnsureWindow(page)) {
            continue;
        }
        PropertyPage* previous = m_active;
        // Shown before it is asked, so GetActivePage already names this page inside its
        // OnSetActive.
        ShowPage(page);
        // The page may add or remove pages, or end the sheet, from its activation.
        const bool accepted = page->OnSetActive();
        if (m_ended) {
            return false;
        }
        if (accepted && GetPageIndex(page) >= 0) {
            return true;
        }
        if (previous != nullptr && GetPageIndex(previous) >= 0) {
            ShowPage(previous);
        }
        // The callback may have shifted the list, so a page still held is looked up again before
        // the loop steps on from it.
        index = GetPageIndex(page) >= 0 ? GetPageIndex(page) : index - direction;
    }
    return false;
}

bool SheetBase::event(QEvent* event) {
    // Comes before Dispatch so that no message handler runs between Release and the deferred
    // deletion.
    if (event->type() == PostedMessage::EventType() && m_released) {
        return true;
    }
    if (m_messages.Dispatch(event)) {
        return true;
    }
    if (DispatchHelpEvent(this, event, [this](int id) { OnHelpInfo(id); })) {
        return true;
    }
    return QDialog::event(event);
}

void SheetBase::closeEvent(QCloseEvent* event) {
    // The close box is Cancel; the sheet closes only when the handler ends it.
    if (!m_ending && !m_released && isVisible()) {
        event->ignore();
        OnClose();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape.
void SheetBase::reject() {
    OnCommand(IDCANCEL);
}

}  // namespace gui
