/*
 * Builds the toolbar from a table of command ids, then keeps the buttons' state fresh and answers
 * help clicks. The actions come from the command registry, so the constructor sets icon, status
 * tip and tool tip on the shared action objects. A repeating timer runs the update handlers while
 * the bar is visible, and event turns a What's This click into a command id and its help popup.
 */
#include "applet/MainToolBar.h"

#include <QHelpEvent>
#include <QWhatsThis>

#include "applet/BitmapIds.h"
#include "applet/CommandIds.h"
#include "applet/gui/CommandRegistry.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/HelpService.h"
#include "applet/gui/ImageList.h"
#include "applet/gui/Resources.h"
#include "applet/gui/StringTable.h"

CMainToolBar::CMainToolBar(gui::CommandRegistry& commands, QWidget* parent)
    : QToolBar(parent), m_commands(commands) {
    gui::SetControlId(this, AFX_IDW_TOOLBAR);
    setWindowTitle(QStringLiteral("Toolbar"));
    setIconSize(QSize(16, 15));
    gui::ImageList images(QSize(16, 15));
    images.Add(gui::LoadBitmapResource(IDB_TOOLBAR), gui::LoadBitmapMaskResource(IDB_TOOLBAR));
    const struct {
        int id;
        const char* text;
    } buttons[] = {{ID_TOOLBAR_PROPERTIES, "Properties"},
                   {ID_TOOLBAR_ADD_VIRTUAL_DISK, "Add Virtual Disk"},
                   {0, nullptr},
                   {ID_WHATS_THIS, "What's This?"}};
    // Counts buttons only: the separator takes no picture, so the three commands get images 0, 1
    // and 2.
    int image = 0;
    for (const auto& button : buttons) {
        if (button.id == 0) {
            addSeparator();
            continue;
        }
        QAction* action = commands.Action(button.id, QString::fromLatin1(button.text));
        action->setIcon(images.Icon(image++));
        // The string of a command holds its fly-by text, a line break, and its tool tip.
        const QStringList prompt = gui::LoadString(button.id).split(u'\n');
        // value() gives an empty string past the end, so a text with one line, or none, leaves the
        // action's own tips in place.
        if (!prompt.value(0).isEmpty()) {
            action->setStatusTip(prompt.value(0));
        }
        if (!prompt.value(1).isEmpty()) {
            action->setToolTip(prompt.value(1));
        }
        addAction(action);
    }
    connect(&m_idleUpdate, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            UpdateButtons();
        }
    });
    m_idleUpdate.start(kIdleUpdateMilliseconds);
}

void CMainToolBar::UpdateButtons() {
    m_commands.UpdateActions(actions());
}

int CMainToolBar::OnHelpHitTest(const QPoint& point) const {
    return gui::CommandRegistry::CommandId(actionAt(point));
}

bool CMainToolBar::event(QEvent* event) {
    // Qt asks this first; without the acceptance it would show the forbidden cursor over the bar.
    if (event->type() == QEvent::QueryWhatsThis) {
        event->setAccepted(true);
        return true;
    }
    if (event->type() == QEvent::WhatsThis) {
        const int id = OnHelpHitTest(static_cast<QHelpEvent*>(event)->pos());
        if (id != 0) {
            gui::ShowHelpPopup(id, this);
        }
        // One click ends the mode, even a click that hit no button.
        QWhatsThis::leaveWhatsThisMode();
        return true;
    }
    return QToolBar::event(event);
}
