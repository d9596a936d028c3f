/*
 * Keeps handlers, update handlers and actions in three maps keyed by command id, so they can be
 * registered in any order. A triggered action goes through Execute, which queries the state before
 * it runs the handler. Menus about to show and the idle timer go through UpdateActions, which
 * passes what Query returns to Apply.
 */
#include "applet/gui/CommandRegistry.h"

namespace gui {
namespace {
const char kCommandIdProperty[] = "tarvoCommandId";
}

CommandRegistry::CommandRegistry(QObject* parent) : QObject(parent) {
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { UpdateActions(); });
}

void CommandRegistry::On(int id, Handler handler) {
    m_handlers[id] = std::move(handler);
    Reapply(id);
}

void CommandRegistry::OnUpdate(int id, UpdateHandler handler) {
    m_updates[id] = std::move(handler);
    Reapply(id);
}

void CommandRegistry::Reapply(int id) {
    // An action made before its command was registered (a toolbar built ahead of the view that
    // handles its buttons) takes the state the new handlers give it.
    auto it = m_actions.find(id);
    if (it != m_actions.end()) {
        Apply(it->second, Query(id));
    }
}

bool CommandRegistry::Execute(int id) {
    auto it = m_handlers.find(id);
    if (it == m_handlers.end()) {
        return false;
    }
    // Asked afresh because the action may still show the state of an earlier update. Only an
    // explicit disable stops the command; an unset enabled lets it run.
    const CommandUI ui = Query(id);
    if (ui.enabled.has_value() && !*ui.enabled) {
        return false;
    }
    // A copy: the handler may replace its own entry or destroy the window that owns us last.
    const Handler handler = it->second;
    handler();
    return true;
}

CommandUI CommandRegistry::Query(int id) const {
    CommandUI ui(id);
    auto it = m_updates.find(id);
    if (it != m_updates.end()) {
        it->second(ui);
    }
    return ui;
}

QAction* CommandRegistry::Action(int id, const QString& text) {
    auto it = m_actions.find(id);
    // The first text stays: a later call with another text gets the same action unchanged.
    if (it != m_actions.end()) {
        return it->second;
    }
    auto* action = new QAction(text, this);
    action->setProperty(kCommandIdProperty, id);
    connect(action, &QAction::triggered, this, [this, id] { Execute(id); });
    m_actions.emplace(id, action);
    Apply(action, Query(id));
    return action;
}

QList<int> CommandRegistry::ActionIds() const {
    QList<int> ids;
    for (const auto& entry : m_actions) {
        ids.append(entry.first);
    }
    return ids;
}

void CommandRegistry::UpdateActions() {
    for (const auto& entry : m_actions) {
        Apply(entry.second, Query(entry.first));
    }
}

void CommandRegistry::UpdateActions(const QList<QAction*>& actions) {
    for (QAction* action : actions) {
        const int id = CommandId(action);
        // Separators and submenu entries carry no command id and are passed over; a submenu made
        // by BuildMenu is updated by its own tracking.
        if (id != 0) {
            Apply(action, Query(id));
        }
    }
}

void CommandRegistry::Apply(QAction* action, const CommandUI& ui) const {
    const int id = ui.Id();
    // The update handler's word wins; without it, having a handler decides. An update that only
    // sets the check of a command without a handler therefore leaves it disabled.
    action->setEnabled(ui.enabled.value_or(m_handlers.count(id) != 0));
    if (ui.checked.has_value()) {
        // Comes before setChecked because an action that is not checkable shows no check. The
        // action stays checkable afterwards.
        action->setCheckable(true);
        action->setChecked(*ui.checked);
    }
    if (ui.text.has_value()) {
        action->setText(*ui.text);
    }
}

QMenu* CommandRegistry::BuildMenu(const std::vector<MenuItem>& items, QWidget* parent,
                                  const QString& title) {
    auto* menu = new QMenu(title, parent);
    for (const MenuItem& item : items) {
        // Tested before the id because a popup has id 0 too and would otherwise turn into a
        // separator.
        if (!item.items.empty()) {
            menu->addMenu(BuildMenu(item.items, menu, item.text));
        } else if (item.id == 0) {
            menu->addSeparator();
        } else {
            menu->addAction(Action(item.id, item.text));
        }
    }
    TrackMenu(menu);
    return menu;
}

void CommandRegistry::TrackMenu(QMenu* menu) {
    // The actions are read at each showing, so ones added to the menu later are updated as well.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateActions(menu->actions()); });
}

void CommandRegistry::SetIdleUpdateInterval(int milliseconds) {
    if (milliseconds <= 0) {
        m_idleTimer.stop();
        return;
    }
    m_idleTimer.start(milliseconds);
}

int CommandRegistry::CommandId(const QAction* action) {
    return action == nullptr ? 0 : action->property(kCommandIdProperty).toInt();
}

}  // namespace gui
