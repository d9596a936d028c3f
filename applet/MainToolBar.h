// The main frame's toolbar (toolbar resource 128: Properties, Add Virtual Disk, a separator,
// What's This?), whose buttons answer the help mode: a click in "What's This?" mode opens the
// context popup of the button's command id in the application's help file.
#pragma once

#include <QToolBar>

namespace gui {
class CommandRegistry;
}

class CMainToolBar : public QToolBar {
    Q_OBJECT
  public:
    // Loads the buttons from the toolbar bitmap, with the commands' actions of `commands`.
    CMainToolBar(gui::CommandRegistry& commands, QWidget* parent);

    // The help hit test at a point of the toolbar: the command id of the button there, else 0.
    int OnHelpHitTest(const QPoint& point) const;

  protected:
    bool event(QEvent* event) override;
};
