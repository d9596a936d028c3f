// Commands of a window: command id -> handler, with update handlers that set a command's
// enabled, checked and text state before a menu shows and while the toolbar idles.
//
// Each command has one QAction, shared by every menu and toolbar that shows the command, so one
// update reaches them all. Menus and popups are built from tables of ids.
#pragma once

#include <QAction>
#include <QHash>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace gui {

// What an update handler sets; fields it leaves alone keep the action's state.
class CommandUI {
  public:
    explicit CommandUI(int id) : m_id(id) {}
    int Id() const { return m_id; }
    void Enable(bool enable = true) { enabled = enable; }
    void SetCheck(bool check = true) { checked = check; }
    void SetText(const QString& value) { text = value; }

    std::optional<bool> enabled;
    std::optional<bool> checked;
    std::optional<QString> text;

  private:
    int m_id;
};

// One entry of a menu table: a command (id and text), a separator (id 0 and no items) or a
// popup (its text and items).
struct MenuItem {
    int id = 0;
    QString text;
    std::vector<MenuItem> items;

    static MenuItem Separator() { return {}; }
    static MenuItem Popup(QString text, std::vector<MenuItem> items) {
        return {0, std::move(text), std::move(items)};
    }
};

class CommandRegistry : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<void()>;
    using UpdateHandler = std::function<void(CommandUI&)>;

    explicit CommandRegistry(QObject* parent = nullptr);

    // Maps the id to its handler (replacing an earlier one); the id's action, when there is
    // one already, is updated at once.
    void On(int id, Handler handler);
    // Maps the id to its update handler (replacing an earlier one), and updates its action.
    void OnUpdate(int id, UpdateHandler handler);

    bool HasHandler(int id) const { return m_handlers.count(id) != 0; }
    // Runs the command's handler; false when the id has none or its update disabled it.
    bool Execute(int id);

    // Runs the update handler of the id and answers what it set (nothing set without one).
    CommandUI Query(int id) const;

    // The action of a command, created on first use with that text; its trigger runs Execute.
    // A command without a handler is shown disabled, as the framework does.
    QAction* Action(int id, const QString& text = QString());
    // The ids that have an action, in id order.
    QList<int> ActionIds() const;

    // Runs the update handlers of every action (or of the given ones) and applies the state.
    void UpdateActions();
    void UpdateActions(const QList<QAction*>& actions);

    // Builds a menu (or a popup for a context menu) from a table; its actions are updated each
    // time it is about to show. The menu belongs to parent.
    QMenu* BuildMenu(const std::vector<MenuItem>& items, QWidget* parent,
                     const QString& title = QString());
    // Updates the menu's own actions whenever it is about to show.
    void TrackMenu(QMenu* menu);

    // Runs UpdateActions every interval while the event loop turns (the toolbar's idle
    // update); 0 stops it.
    void SetIdleUpdateInterval(int milliseconds);

    // The command id of an action made here; 0 for another action.
    static int CommandId(const QAction* action);

  private:
    void Apply(QAction* action, const CommandUI& ui) const;
    void Reapply(int id);

    std::map<int, Handler> m_handlers;
    std::map<int, UpdateHandler> m_updates;
    std::map<int, QAction*> m_actions;
    QTimer m_idleTimer;
};

}  // namespace gui
