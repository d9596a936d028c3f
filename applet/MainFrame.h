// The applet's top-level window for one host: menus, toolbar, status bar and the view, and the
// owner of the connection object.
//
// - OnConnect (the view calls it when the document's connect hint arrives) creates the
//   connection object, starts this process's object manager and connects; a failed connection,
//   an exception included, leaves no connection object (the view then closes the window).
// - OnAsyncUpdate (the listener's change notice, WM_USER+2) refreshes the view, once any wait on
//   the agent under way has ended.
// - Opening a menu removes the items Initialize, Add Capacity... and Convert RAID Level....
// - Closing hides the window at once and destroys it only once every handler, modal run and wait
//   on the agent of the applet has returned, so that no caller is left on a deleted window.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <string>

#include "applet/DisplayManager.h"
#include "applet/GuiWaitRunner.h"
#include "applet/gui/CommandRegistry.h"
#include "applet/gui/PostedMessage.h"

class CMainToolBar;
class CQUORINDoc;
class CQUORINView;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    // The frame of `document` (not owned); `settings` go to every connection it makes.
    explicit CMainFrame(CQUORINDoc* document, ConnectionSettings settings = {},
                        QWidget* parent = nullptr);
    // Deletes the connection object first (signing off), then the bars.
    ~CMainFrame() override;

    // The four texts the connection reads, filled before it runs.
    void SetHostInfo(const std::string& hostName, const std::string& hostAddress,
                     const std::string& controllerName, const std::string& systemLabel);
    void SetControllerName(const std::string& name) { m_controllerName = name; }
    std::string GetHostName() const { return m_hostName; }
    std::string GetHostAddress() const { return m_hostAddress; }
    std::string GetControllerName() const { return m_controllerName; }
    std::string GetSystemLabel() const { return m_systemLabel; }

    // Makes the connection object and connects; 1 when connected, 0 when the connection failed
    // (no connection object is kept then).
    int OnConnect();
    // Refreshes the view of the connection; nothing without one. The status bar then says
    // whether updates from the agent have stopped (ShowUpdatesState).
    int OnAsyncUpdate();
    // While the agent proxy's updates are stopped the message pane says so and offers the
    // Refresh command; once they flow again it goes back to the idle text.
    void ShowUpdatesState();
    // Removes the items 32784, 32793 and 32794 from the menu and its sub-menus.
    void OnInitMenu(QMenu* menu);
    void OnGlossary();
    // F1 on a highlighted menu item: the pop-up help of the tracked command and true; a request
    // that carries a help context (not 0) answers false.
    bool OnCommandHelp(std::intptr_t helpContext);

    CDisplayManager* GetConnection() const { return m_connection.get(); }
    CQUORINDoc* GetDocument() const { return m_document; }
    CQUORINView* GetView() const { return m_view; }
    CMainToolBar* ToolBar() const { return m_toolBar; }
    gui::CommandRegistry& Commands() { return m_commands; }
    gui::MessageMap& Messages() { return m_messages; }
    // The first pane of the status bar.
    void SetMessageText(const QString& text);
    QString MessageText() const;
    // True from the first close on: the window is hidden and goes soon.
    bool IsClosing() const { return m_closing; }
    // The command under the cursor in an open menu (0 for none).
    int TrackedCommand() const { return m_trackedCommand; }

    // The glossary file opened for a help file path: its file name (at most 19 characters after
    // the last '/') replaced by "HCGLOSS.HLP".
    static QString GlossaryPath(const QString& helpFilePath);

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildMenus();
    void BuildStatusBar();
    // What the window opens at: the whole form with the device view, and the status bar with
    // the whole hover text of a bay; never below 640 x 480.
    QSize OpeningSize();
    void DestroyWhenUnwound();

    std::string m_hostName;
    std::string m_hostAddress;
    std::string m_controllerName;
    std::string m_systemLabel;
    CMainToolBar* m_toolBar = nullptr;
    QLabel* m_messagePane = nullptr;
    std::unique_ptr<CDisplayManager> m_connection;
    CQUORINDoc* m_document;
    CQUORINView* m_view = nullptr;
    ConnectionSettings m_settings;
    // The connection's waits on the agent turn this window's event loop.
    std::shared_ptr<CGuiWaitRunner> m_waitRunner = std::make_shared<CGuiWaitRunner>();
    gui::CommandRegistry m_commands;
    gui::MessageMap m_messages;
    int m_trackedCommand = 0;
    bool m_closing = false;
    // A change notice came while a wait on the agent was under way; its refresh is due.
    bool m_refreshDeferred = false;
};
