// The main frame's toolbar (toolbar resource 128: Properties, Add Virtual Disk, a separator,
// What's This?), whose buttons answer the help mode: a click in "What's This?" mode opens the
// context popup of the button's command id in the application's help file.
//
// The buttons share their actions with the menus; while the event loop turns, the toolbar runs
// their update handlers every kIdleUpdateMilliseconds, so a button follows the state its
// command's enabling depends on (the security mode, the selection) as the menu item does when
// its menu opens.
#pragma once

#include <QTimer>
#include <QToolBar>

namespace gui {
class CommandRegistry;
}

class CMainToolBar : public QToolBar {
    Q_OBJECT
  public:
    static constexpr int kIdleUpdateMilliseconds = 200;

    // Loads the buttons from the toolbar bitmap, with the commands' actions of `commands`.
    CMainToolBar(gui::CommandRegistry& commands, QWidget* parent);

    // Runs the update handlers of the buttons' commands now.
    void UpdateButtons();

    // The help hit test at a point of the toolbar: the command id of the button there, else 0.
    int OnHelpHitTest(const QPoint& point) const;

  protected:
    bool event(QEvent* event) override;

  private:
    gui::CommandRegistry& m_commands;
    QTimer m_idleUpdate;
};
