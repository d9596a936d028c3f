/*
 * Runs the life of a sheet page: it creates the page's window, routes events, clicks and help
 * requests to the page's virtual methods, and takes the window away again while the page object
 * lives on. CreateWindow builds the controls and then runs OnInitDialog; later activations load
 * through UpdateData(false), and leaving the page saves through UpdateData(true). Window and page
 * point at each other, so each removal must break both links.
 */
#include "applet/gui/PropertyPage.h"

#include <QHelpEvent>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <algorithm>

#include "applet/gui/HelpService.h"
#include "applet/gui/SheetBase.h"

namespace gui {
namespace {

// The window of a page: hands posted messages and help requests to the page.
class PageWindow : public QWidget {
  public:
    PageWindow(PropertyPage* page, QWidget* parent) : QWidget(parent), m_page(page) {}

    // The page lets go of its window, which may outlive it until its deferred deletion.
    void Detach() { m_page = nullptr; }

  protected:
    bool event(QEvent* event) override {
        // After Detach the page may already be gone, so events that arrive before the deferred
        // deletion get plain QWidget handling.
        if (m_page == nullptr) {
            return QWidget::event(event);
        }
        if (m_page->Messages().Dispatch(event)) {
            return true;
        }
        if (event->type() == QEvent::WhatsThis) {
            m_page->OnHelpHitTest(static_cast<QHelpEvent*>(event)->pos());
            // One click ends the mode, whether or not a topic was shown.
            QWhatsThis::leaveWhatsThisMode();
            return true;
        }
        if (DispatchHelpEvent(this, event, [this](int id) { m_page->OnHelpInfo(id); })) {
            return true;
        }
        return QWidget::event(event);
    }

  private:
    PropertyPage* m_page;
};

}  // namespace

PropertyPage::PropertyPage(int templateId, QString caption)
    : m_templateId(templateId), m_caption(std::move(caption)) {}

PropertyPage::~PropertyPage() {
    if (m_sheet != nullptr) {
        m_sheet->ForgetPage(this);
    }
    // Deleted at once, unlike in DestroyWindow. The QPointer is null if the window is already
    // gone, and deleting null does nothing.
    delete m_window.data();
}

std::unique_ptr<QWidget> PropertyPage::BuildDetachedWindow(QWidget* parent) {
    auto window = std::make_unique<QWidget>(parent);
    window->hide();
    BuildControls(window.get());
    // Applies the style's fonts and metrics now; a window that is never shown would otherwise be
    // measured without them.
    window->ensurePolished();
    return window;
}

void PropertyPage::SetModified(bool modified) {
    if (m_sheet != nullptr) {
        m_sheet->OnPageModified(this, modified);
    }
}

bool PropertyPage::OnHelpInfo(int controlId) {
    return m_sheet != nullptr && m_sheet->OnHelpInfo(controlId);
}

int PropertyPage::HelpHitTest(QPoint point, std::initializer_list<int> noHelp) {
    QWidget* window = Window();
    if (window == nullptr) {
        return -1;
    }
    // childAt answers the innermost widget, which can be a part of a control with no id of its
    // own, so the loop climbs to the nearest ancestor that has one. Reaching the window means the
    // click hit the page itself.
    QWidget* child = window->childAt(point);
    while (child != nullptr && child != window && ControlId(child) == 0) {
        child = child->parentWidget();
    }
    if (child == nullptr || child == window) {
        return -1;
    }
    const int id = ControlId(child);
    if (id != m_templateId && std::find(noHelp.begin(), noHelp.end(), id) == noHelp.end()) {
        ShowHelpPopup(id, window);
    }
    return -1;
}

bool PropertyPage::OnInitDialog() {
    return UpdateData(false);
}

bool PropertyPage::UpdateData(bool) {
    return true;
}

bool PropertyPage::OnSetActive() {
    // The first activation follows OnInitDialog, which loaded the controls already.
    if (m_firstSetActive) {
        // CreateWindow sets the flag again, so a page that is removed and added back also skips
        // one load.
        m_firstSetActive = false;
        return true;
    }
    return UpdateData(false);
}

bool PropertyPage::OnKillActive() {
    return UpdateData(true);
}

bool PropertyPage::OnApply() {
    OnOK();
    return true;
}

QPushButton* PropertyPage::MakeButton(QWidget* parent, int id, const QString& text) {
    auto* button = MakeControl<QPushButton>(parent, id, text);
    // In a dialog, an auto-default button with the focus would take Enter away from the default
    // button.
    button->setAutoDefault(false);
    RouteButton(button, id);
    return button;
}

void PropertyPage::RouteButton(QAbstractButton* button, int id) {
    QObject::connect(button, &QAbstractButton::clicked, button, [this, id] { OnCommand(id); });
}

bool PropertyPage::CreateWindow(QWidget* parent) {
    DestroyWindow();
    auto* window = new PageWindow(this, parent);
    SetControlId(window, m_templateId);
    // Set before BuildControls and OnInitDialog, so that Control(id) already finds the new
    // controls while they run.
    m_window = window;
    m_firstSetActive = true;
    BuildControls(window);
    if (parent != nullptr && parent->layout() != nullptr) {
        parent->layout()->addWidget(window);
    }
    return OnInitDialog();
}

void PropertyPage::DestroyWindow() {
    QWidget* window = m_window.data();
    if (window == nullptr) {
        return;
    }
    // Cleared first, so HasWindow() is false from here on although the widget still exists until
    // the event loop deletes it.
    m_window.clear();
    static_cast<PageWindow*>(window)->Detach();
    window->hide();
    // Out of the sheet now, so its controls are no longer found there; deleted after the
    // handler that removed the page has returned.
    window->setParent(nullptr);
    window->deleteLater();
}

}  // namespace gui
