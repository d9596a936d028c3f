/*
 * Builds the application's main window and carries it from sign-on to deletion. The constructor
 * registers the commands, then makes the bars and menus, then the view with its panes, and last
 * works out the opening size from all of these. Connect and update requests arrive as posted
 * messages through event() and run on the GUI thread, the first creating the connection that the
 * second refreshes from. A wait on the agent may turn the event loop, so handlers can be entered
 * in the middle of a command. For that reason both the refresh and the deletion of the window
 * check the wait runner and try again later while it is busy.
 */
#include "applet/MainFrame.h"

#include "applet/PhysicalViewCtrl.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QWhatsThis>

#include "applet/AboutDlg.h"
#include "applet/BitmapIds.h"
#include "applet/CommandIds.h"
#include "applet/ControllerWnd.h"
#include "applet/GuiException.h"
#include "applet/LogDriveList.h"
#include "applet/MainToolBar.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "applet/StringIds.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/HelpService.h"
#include "applet/gui/Resources.h"
#include "applet/gui/StringTable.h"
#include "applet/sheets/AvdSheet.h"
#include "applet/sheets/ContrPropDlgUpdate.h"
#include "applet/sheets/LogDrivePropDlgUpdate.h"
#include "model/MOSocketAgentProxy.h"

namespace {

using gui::MenuItem;

// These entries stay in the menu table but are stripped by OnInitMenu when their top menu is about
// to open. Of the Virtual Disk popup that leaves Locate, Parity Check With Repair and Delete.
constexpr int kRemovedItems[] = {ID_VIRTUAL_DISK_INITIALIZE, ID_ADD_CAPACITY,
                                 ID_CONVERT_RAID_LEVEL};
// Upper limit on how many characters GlossaryPath takes off the end of the help file's path.
constexpr int kMaxGlossaryCut = 19;
// The help context of the main window (the help base of resources plus the frame's resource).
constexpr int kMainFrameHelpContext = 0x20000 + 128;
// How often a close, or a change notice, waits for the running handlers, modal runs and waits
// on the agent to return.
constexpr int kDestroyRetryMilliseconds = 20;

// Every top entry has to be a popup, because BuildMenus turns its items into one menu of the menu
// bar. Deeper popups may nest freely: Security and Help sit under Options, which itself sits under
// Storage.
std::vector<MenuItem> MainMenu() {
    return {
        MenuItem::Popup("&File", {{ID_FILE_PROPERTIES, "&Properties", {}},
                                  MenuItem::Separator(),
                                  {ID_FILE_EXIT, "E&xit", {}}}),
        MenuItem::Popup("&View", {{ID_VIEW_REFRESH, "&Refresh", {}},
                                  {ID_VIEW_TOOLBAR_TOGGLE, "&Toolbar", {}},
                                  {ID_VIEW_LEGEND, "&Legend", {}}}),
        MenuItem::Popup(
            "&Storage",
            {{ID_ADD_VIRTUAL_DISK, "&Add Virtual Disk ...", {}},
             MenuItem::Popup("&Controller", {{ID_PRINT_CONFIGURATION, "&Print Configuration", {}},
                                             {ID_CLEAR_CONFIGURATION, "&Clear", {}},
                                             {ID_SILENCE_ALARM, "&Silence Alarm", {}}}),
             MenuItem::Popup("&Virtual Disk",
                             {{ID_VIRTUAL_DISK_LOCATE, "&Locate", {}},
                              {ID_PARITY_CHECK_WITH_REPAIR, "Parity Check With &Repair", {}},
                              {ID_VIRTUAL_DISK_DELETE, "&Delete", {}},
                              {ID_VIRTUAL_DISK_INITIALIZE, "&Initialize", {}},
                              {ID_ADD_CAPACITY, "Add &Capacity...", {}},
                              {ID_CONVERT_RAID_LEVEL, "Convert RAID &Level...", {}}}),
             MenuItem::Popup("&Device", {{ID_DEVICE_MAKE_AVAILABLE, "Make &Available", {}},
                                         {ID_DEVICE_MAKE_GOOD, "Make &Good", {}},
                                         {ID_DEVICE_MAKE_SPARE, "Make &Spare", {}},
                                         {ID_DEVICE_START_RECONSTRUCT, "Start Re&constructing", {}},
                                         {ID_DEVICE_MAKE_FAILED, "Make &Failed", {}},
                                         MenuItem::Separator(),
                                         {ID_DEVICE_LOCATE, "&Locate", {}}}),
             MenuItem::Popup(
                 "&Options",
                 {MenuItem::Popup("&Security",
                                  {{ID_SECURITY_VIEW_ONLY, "&View Only", {}},
                                   {ID_SECURITY_MAKE_CHANGES, "&Make changes ...", {}}}),
                  MenuItem::Popup("&Help", {{ID_HELP_TOPICS, "&Help Topics", {}},
                                            {ID_WHATS_THIS, "&What's This?", {}},
                                            {ID_GLOSSARY, "&Glossary", {}},
                                            MenuItem::Separator(),
                                            {ID_APP_ABOUT_TARVO, "&About Tarvo...", {}}})})}),
    };
}

}  // namespace

CMainFrame::CMainFrame(CQUORINDoc* document, ConnectionSettings settings, QWidget* parent)
    : QMainWindow(parent), m_document(document), m_settings(std::move(settings)) {
    setWindowFlags(Qt::Window);
    setWindowIcon(gui::LoadIconResource(IDI_APPLET));
    setWindowTitle(gui::LoadString(IDS_APP_TITLE, QStringLiteral("Tarvo")));

    // The handlers reach the toolbar and the view through this when they run, not when they are
    // registered, so they can be set up before either exists.
    m_commands.On(ID_HELP_TOPICS, [] {
        gui::Help().Show({gui::HelpCommand::Contents, gui::DefaultHelpFile(), 0}, nullptr);
    });
    m_commands.On(ID_WHATS_THIS, [] { QWhatsThis::enterWhatsThisMode(); });
    m_commands.On(ID_GLOSSARY, [this] { OnGlossary(); });
    m_commands.On(ID_APP_ABOUT_TARVO, [this] { ShowAboutBox(this); });
    m_commands.On(ID_VIEW_TOOLBAR, [this] { m_toolBar->setVisible(!m_toolBar->isVisible()); });
    m_commands.On(ID_APP_EXIT, [this] { close(); });
    // F1 outside a menu: the help of the window.
    QAction* help = m_commands.Action(gui::ID_HELP, QStringLiteral("Help"));
    help->setShortcut(QKeySequence::HelpContents);
    help->setShortcutContext(Qt::WindowShortcut);
    // A shortcut works only while its action belongs to a widget, and this action is in no menu of
    // the table, so the frame itself has to carry it.
    addAction(help);
    // The view answers help without a context with Help Topics; without one, the frame's topic.
    m_commands.On(gui::ID_HELP, [this] {
        // The null test covers the stretch of construction in which the shortcut exists but the
        // view does not.
        if (m_view == nullptr || !m_view->OnCommandHelp()) {
            gui::ShowHelpContext(kMainFrameHelpContext, this);
        }
    });

    m_toolBar = new CMainToolBar(m_commands, this);
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    BuildStatusBar();
    BuildMenus();

    m_view = new CQUORINView(m_document, this);
    setCentralWidget(m_view);
    auto* virtualDisks = new CLogDriveList(m_view);
    virtualDisks->SetView(m_view);
    // The view pointer is captured by value. The pane is created as the view's child, so Qt's
    // ownership ends the pane together with the view the lambda points to.
    virtualDisks->SetMemberHighlighter(
        [view = m_view](uint32_t number) { view->HighlightMembersOfVirtualDisk(number); });
    virtualDisks->SetSheetFactory([](CMOLogDrive* disk, CLogDriveList* pane) {
        return CLogDrivePropDlgUpdate::Open(disk, pane);
    });
    m_view->InstallVirtualDiskPane(virtualDisks);
    m_view->ControllerPane()->SetSheetFactory([](CMOController* controller, CControllerWnd* pane) {
        return CContrPropDlgUpdate::Open(controller, pane);
    });
    // The Add Virtual Disk command's wizard asks the controller pane about the lock.
    m_view->SetWizardRunner([](CQUORINView* view) {
        // The pane is looked up when the wizard starts. The predicate asks it afresh at each call
        // instead of keeping an answer from the start, so a lock broken while the wizard is open
        // is still noticed.
        CControllerWnd* pane = view->ControllerPane();
        RunAddVirtualDiskWizard(pane->GetController(), view,
                                [pane] { return pane->IsConfigurationLockBroken(); });
    });

    m_messages.On(gui::WM_USER_CONNECT, [this](std::uintptr_t, std::intptr_t) { OnConnect(); });
    m_messages.On(gui::WM_USER_ASYNC_UPDATE,
                  [this](std::uintptr_t, std::intptr_t) { OnAsyncUpdate(); });
    // Has to come last, since the size hint counts the bars and the central widget installed
    // above.
    resize(OpeningSize());
}

// Takes the largest of three sizes in each direction: the window's own hint, the width the status
// bar needs and 640 by 480. With a hint of 600 by 400 and a status width of 900, the result is 900
// by 480. The message pane is borrowed for measuring and gets its text back before the return.
QSize CMainFrame::OpeningSize() {
    // The status bar as it would be with the longest hover text of a bay in its message pane.
    const QString shown = m_messagePane->text();
    m_messagePane->setText(CPhysicalViewCtrl::WidestStatusText());
    // The bar lays itself out only when shown: its width is its widgets' and their spacing.
    int statusWidth = 0;
    // Only direct children are summed, because a nested widget's width is already part of its
    // parent's hint. Each one adds the style's horizontal spacing plus 8 pixels.
    for (QWidget* widget : statusBar()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        statusWidth += widget->sizeHint().width() +
                       statusBar()->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing) + 8;
    }
    m_messagePane->setText(shown);
    return sizeHint().expandedTo(QSize(statusWidth, 0)).expandedTo(QSize(640, 480));
}

// The order matters: the listener stops, the wait runner is switched to waiting in place, and only
// then is the connection dropped. Child widgets are deleted later, by the base class destructor,
// so releasing the connection here keeps it from outliving the view.
CMainFrame::~CMainFrame() {
    // The view's listener waits inside the connection's controller: it ends first.
    if (m_view != nullptr) {
        m_view->StopAsyncUpdateThread();
    }
    // Signs off while the view and the bars still exist, and without turning the event loop
    // under this destructor.
    m_waitRunner->WaitInPlace();
    m_connection.reset();
}

void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    gui::SetControlId(bar, AFX_IDW_STATUS_BAR);
    m_messagePane = new QLabel(bar);
    // Plain text keeps a name containing markup characters from being drawn as rich text.
    m_messagePane->setTextFormat(Qt::PlainText);
    // The stretch factor of 1 gives this pane the spare width, while the indicators added as
    // permanent widgets keep to the right end.
    bar->addWidget(m_messagePane, 1);
    // The keyboard lock states cannot be read portably, so the indicators show their names only.
    const struct {
        int id;
        int stringId;
        const char* text;
    } indicators[] = {{ID_INDICATOR_CAPS, IDS_INDICATOR_CAPS, "CAP"},
                      {ID_INDICATOR_NUM, IDS_INDICATOR_NUM, "NUM"},
                      {ID_INDICATOR_SCRL, IDS_INDICATOR_SCRL, "SCRL"}};
    for (const auto& indicator : indicators) {
        auto* pane = gui::MakeControl<QLabel>(
            bar, indicator.id,
            gui::LoadString(indicator.stringId, QString::fromLatin1(indicator.text)));
        pane->setEnabled(false);
        bar->addPermanentWidget(pane);
    }
    SetMessageText(gui::LoadString(IDS_IDLE_MESSAGE, QStringLiteral("For Help, press F1")));
}

// Only the top menus report aboutToShow to OnInitMenu, which walks down into their submenus
// itself. Help tracking cannot work that way: an event filter and the hover signals belong to a
// single menu object, so the inner loop visits every submenu with a stack and connects each one.
void CMainFrame::BuildMenus() {
    for (const MenuItem& item : MainMenu()) {
        QMenu* menu = m_commands.BuildMenu(item.items, this, item.text);
        menuBar()->addMenu(menu);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { OnInitMenu(menu); });
        std::vector<QMenu*> menus = {menu};
        while (!menus.empty()) {
            QMenu* current = menus.back();
            menus.pop_back();
            current->installEventFilter(this);
            connect(current, &QMenu::hovered, this, [this](QAction* action) {
                m_trackedCommand = gui::CommandRegistry::CommandId(action);
            });
            // Once a menu hides, no command is under the pointer. Without the reset, a later F1 in
            // another menu could explain an entry that is no longer shown.
            connect(current, &QMenu::aboutToHide, this, [this] { m_trackedCommand = 0; });
            for (QAction* action : current->actions()) {
                if (action->menu() != nullptr) {
                    menus.push_back(action->menu());
                }
            }
        }
    }
}

// Must run before the connect message is handled, because OnConnect takes the host name, the
// address and the controller name from these fields.
void CMainFrame::SetHostInfo(const std::string& hostName, const std::string& hostAddress,
                             const std::string& controllerName, const std::string& systemLabel) {
    m_hostName = hostName;
    m_hostAddress = hostAddress;
    m_controllerName = controllerName;
    m_systemLabel = systemLabel;
}

void CMainFrame::SetMessageText(const QString& text) {
    m_messagePane->setText(text);
}

QString CMainFrame::MessageText() const {
    return m_messagePane->text();
}

// Returns 1 when a connection stands afterwards, whether new or already there, and 0 when the
// attempt failed. It works on a copy of the settings, so defaults filled in here do not stick and
// a later attempt derives them again.
int CMainFrame::OnConnect() {
    // One connection per frame: a second request would lose the first one's sign-on.
    if (m_connection != nullptr) {
        return 1;
    }
    ConnectionSettings settings = m_settings;
    if (settings.listenAddress.empty()) {
        // Derived from the host's address only when the settings name no listen address of their
        // own.
        settings.listenAddress = ListenAddressFor(m_hostAddress);
    }
    if (settings.blockingRunner == nullptr) {
        settings.blockingRunner = m_waitRunner;
    }
    if (!settings.progress && m_document != nullptr) {
        // The callback is fetched from the document at each step and tested before it is called,
        // so it may be set, replaced or cleared while connecting.
        const CQUORINDoc* document = m_document;
        settings.progress = [document] {
            if (document->ConnectionProgress()) {
                document->ConnectionProgress()();
            }
        };
    }
    m_connection = std::make_unique<CDisplayManager>(std::move(settings));
    bool connected = false;
    // The flag is assigned only after Connect returns, so an exception that the guard absorbs
    // leaves it false.
    GuardHandler(__LINE__, "MainFrm", [&] {
        // Without a working object manager the agent's updates cannot arrive, but the
        // connection itself may still succeed, so it is attempted all the same.
        m_connection->Initialize();
        connected = m_connection->Connect(m_hostName, std::string(m_controllerName));
    });
    // An exception on the way is a failed connection too: nothing half-made stays behind.
    if (!connected) {
        // Clearing the pointer also allows another try, since a connection object left here would
        // make the next request return 1 at once.
        m_connection.reset();
        return 0;
    }
    return 1;
}

// Drops the notice when there is no connection, no view to refresh yet or the window is closing.
int CMainFrame::OnAsyncUpdate() {
    if (m_connection == nullptr || m_connection->GetView() == nullptr || m_closing) {
        return 0;
    }
    // Taken while a command waits on the agent, the refresh would rebuild the panes under that
    // command's feet: it runs once the wait has ended.
    if (m_waitRunner->IsWaiting()) {
        // One timer stands for all notices that arrive during the wait: five of them lead to a
        // single deferred refresh. The flag is cleared before the retry, so that a wait still
        // running can arm the timer again.
        if (!m_refreshDeferred) {
            m_refreshDeferred = true;
            QTimer::singleShot(kDestroyRetryMilliseconds, this, [this] {
                m_refreshDeferred = false;
                OnAsyncUpdate();
            });
        }
        return 0;
    }
    GuardHandler(__LINE__, "MainFrm", [&] { m_connection->GetView()->RefreshAll(); });
    ShowUpdatesState();
    return 0;
}

// Shows the stopped notice while the agent reports it. The idle text returns only if the notice is
// still what the pane shows, so a message written in the meantime, such as a disk's description,
// is left alone.
void CMainFrame::ShowUpdatesState() {
    const QString stopped = gui::LoadString(IDS_UPDATES_STOPPED);
    const CMOSocketAgentProxy* agent = m_connection != nullptr ? m_connection->GetAgent() : nullptr;
    if (agent != nullptr && agent->UpdatesStopped()) {
        SetMessageText(stopped);
    } else if (MessageText() == stopped) {
        SetMessageText(gui::LoadString(IDS_IDLE_MESSAGE, QStringLiteral("For Help, press F1")));
    }
}

void CMainFrame::OnInitMenu(QMenu* menu) {
    if (menu == nullptr) {
        return;
    }
    std::vector<QMenu*> menus = {menu};
    while (!menus.empty()) {
        QMenu* current = menus.back();
        menus.pop_back();
        // actions() returns a copy of the list, so removing an entry from the menu does not
        // disturb this loop. After the first opening there is nothing left to remove and the walk
        // changes nothing.
        for (QAction* action : current->actions()) {
            if (action->menu() != nullptr) {
                menus.push_back(action->menu());
            }
            const int id = gui::CommandRegistry::CommandId(action);
            if (std::find(std::begin(kRemovedItems), std::end(kRemovedItems), id) !=
                    std::end(kRemovedItems) &&
                id != 0) {
                current->removeAction(action);
            }
        }
    }
}

// Swaps the file name for the glossary's and keeps the folder. For "/help/abc.hlp" the slash is at
// 5, the name has 7 characters and the cut is 7, giving "/help/HCGLOSS.HLP". Without a slash
// lastIndexOf returns -1, so the whole string counts as the name. The cut never reaches past the
// last slash.
QString CMainFrame::GlossaryPath(const QString& helpFilePath) {
    const qsizetype slash = helpFilePath.lastIndexOf(u'/');
    const qsizetype nameLength = helpFilePath.size() - (slash + 1);
    const qsizetype cut = std::min<qsizetype>(nameLength, kMaxGlossaryCut);
    return helpFilePath.left(helpFilePath.size() - cut) + QStringLiteral("HCGLOSS.HLP");
}

void CMainFrame::OnGlossary() {
    gui::Help().Show(
        {gui::HelpCommand::Contents, GlossaryPath(gui::DefaultHelpFile()), ID_GLOSSARY}, nullptr);
}

// Handles only a request without a context, by explaining the menu entry last hovered. For any
// other context it returns false and shows nothing.
bool CMainFrame::OnCommandHelp(std::intptr_t helpContext) {
    if (helpContext != 0) {
        return false;
    }
    gui::ShowHelpPopup(m_trackedCommand, this);
    return true;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // An open popup menu takes the keyboard, so F1 is caught here on the menu itself. With no
    // entry tracked the key goes on to normal handling; otherwise returning true keeps it from the
    // menu.
    if (event->type() == QEvent::KeyPress && qobject_cast<QMenu*>(watched) != nullptr &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 && m_trackedCommand != 0) {
        OnCommandHelp(0);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Posted messages with a registered handler end here; everything else takes Qt's normal route.
bool CMainFrame::event(QEvent* event) {
    if (m_messages.Dispatch(event)) {
        return true;
    }
    return QMainWindow::event(event);
}

// Accepting the event does not delete the window. It is hidden at once and the flag stops further
// refreshes, while the object lives on until its callers have returned. A second close finds the
// flag set and starts no second chain of retries.
void CMainFrame::closeEvent(QCloseEvent* event) {
    event->accept();
    if (m_closing) {
        return;
    }
    m_closing = true;
    hide();
    DestroyWhenUnwound();
}

void CMainFrame::DestroyWhenUnwound() {
    // A close reported from inside a modal run (a box, a dialog) or a wait on the agent must not
    // delete the window under the code that runs it: wait until only the main loop is left.
    if (QThread::currentThread()->loopLevel() > 1 || m_waitRunner->IsWaiting()) {
        QTimer::singleShot(kDestroyRetryMilliseconds, this, [this] { DestroyWhenUnwound(); });
        return;
    }
    // Deletion is left to the event loop, so the function that called this one can still finish on
    // a live object.
    deleteLater();
}
