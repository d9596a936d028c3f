/*
 * Turns the command line into a run of the applet: either an automation run that registers on the
 * session bus and waits, or a stand-alone run that opens one host. InitInstance parses the
 * arguments, sets m_windowClassName and calls CreateWindows, which builds the document and the
 * frame and connects their signals. The class name must be set before FindRunningApplet is called,
 * because the claim is built from it. ExitInstance takes everything down, frame first, and is also
 * run by the destructor.
 */
#include "applet/QUORINApp.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

#include "applet/AboutDlg.h"
#include "applet/AppletInstances.h"
#include "applet/DocAutomation.h"
#include "applet/GetAgentDialog.h"
#include "applet/GuiException.h"
#include "applet/MainFrame.h"
#include "applet/MainWindow.h"
#include "applet/PhysicalViewCtrl.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "applet/StringIds.h"
#include "applet/gui/HelpService.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"

namespace {

// The switches with which the launcher starts an automation server.
bool IsAutomationSwitch(const QString& argument) {
    static const QStringList switches = {
        QStringLiteral("-embedding"),  QStringLiteral("/embedding"),
        QStringLiteral("-automation"), QStringLiteral("/automation"),
        QStringLiteral("--embedding"), QStringLiteral("--automation")};
    return switches.contains(argument.toLower());
}

// An absent host and an empty one differ: without a host argument the host stays nullopt and
// InitInstance asks for it, while an empty argument gives an empty string, which start-up refuses
// with a message.
struct CommandLine {
    bool automation = false;
    std::optional<std::string> host;
    bool valid = true;
};

// Starts at index 1 because the first argument is the program itself. "-- -box" gives the host
// "-box"; "db1 db2" is invalid because the host is already taken; a lone "-" fails the size test
// and is accepted as a host.
CommandLine Parse(const QStringList& arguments) {
    CommandLine line;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsEnded && argument == QStringLiteral("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && IsAutomationSwitch(argument)) {
            line.automation = true;
        } else if (!optionsEnded && argument.startsWith(u'-') && argument.size() > 1) {
            // A host that starts with '-' comes after "--".
            line.valid = false;
        } else if (!line.host) {
            line.host = argument.toStdString();
        } else {
            line.valid = false;
        }
    }
    return line;
}

std::optional<std::string> AskHostWithDialog() {
    GetAgentDialog dialog(nullptr);
    if (!dialog.DoModalOk()) {
        return std::nullopt;
    }
    return dialog.GetAgentName();
}

}  // namespace

CQUORINApp::CQUORINApp(QStringList arguments, Services services)
    : m_arguments(std::move(arguments)), m_services(std::move(services)) {
    if (!m_services.askHost) {
        m_services.askHost = AskHostWithDialog;
    }
}

// ExitInstance may have run already; deleting the frame clears the QPointer and the document
// pointer is reset, so a second call finds nothing to delete.
CQUORINApp::~CQUORINApp() {
    ExitInstance();
}

bool CQUORINApp::InitInstance() {
    m_firstInstance = true;
    m_automationRun = false;
    LocateHelpFile();

    const CommandLine line = Parse(m_arguments);
    if (!line.valid) {
        std::fprintf(stderr, "usage: tarvo [-Automation | -Embedding] [--] [HOST]\n");
        m_exitCode = 2;
        return false;
    }
    if (line.automation) {
        // The launcher reaches the document only over the session bus.
        if (!QDBusConnection::sessionBus().isConnected()) {
            ShowAppletMessage(
                gui::LoadString(IDS_OLE_INIT_FAILED,
                                QStringLiteral("OLE initialization failed.  Make sure that "
                                               "the OLE libraries are the correct version.")),
                gui::MessageIcon::None);
            return false;
        }
        m_automationRun = true;
        m_windowClassName = QString::fromLatin1(kWindowClassBase) + kLauncherSuffix;
        CreateWindows(std::nullopt);
        auto* automation = new CQUORINDocAutomation(m_document.get());
        return automation->Register();
    }

    std::optional<std::string> host = line.host;
    if (!host) {
        host = m_services.askHost();
        if (!host) {
            return false;
        }
    }
    // For the host "db1" the name is "MOLBXQuorinAppletClassStandalonedb1", so the claim below is
    // per host and differs from that of a launcher window.
    m_windowClassName =
        QString::fromLatin1(kWindowClassBase) + kStandaloneSuffix + QString::fromStdString(*host);
    if (!FindRunningApplet(nullptr)) {
        return false;
    }
    if (host->empty()) {
        ShowAppletMessage(
            gui::LoadString(IDS_HOST_REQUIRED, QStringLiteral("A Host IP name or address "
                                                              "must be supplied to run the "
                                                              "Applet.")),
            gui::MessageIcon::Stop);
        return false;
    }
    CreateWindows(host);
    return true;
}

// Without a host nothing is opened and no initial update is queued; the launcher's later call does
// both jobs through the document. OnOpenDocument runs before SetMainWindow, which keeps the
// document from taking the stand-alone start for a launcher run.
void CQUORINApp::CreateWindows(const std::optional<std::string>& host) {
    m_document = std::make_unique<CQUORINDoc>(
        std::move(m_services.resolver),
        [this](const QString& title) { return FindRunningApplet(&title); });
    if (host) {
        // Opened before the frame becomes the main window, as a document is.
        m_document->OnOpenDocument(*host);
    }
    auto* frame = new CMainFrame(m_document.get(), m_services.connection);
    InstallDeviceView(frame->GetView());
    m_frame = frame;
    connect(frame, &QObject::destroyed, this, [this] {
        SetMainWindow(nullptr);
        emit frameDestroyed();
    });
    SetMainWindow(frame);
    // A stand-alone start already made the registry when it claimed its name; an automation run
    // has made no claim yet and needs it here for the connection below.
    if (m_services.instances == nullptr) {
        m_services.instances = MakeAppletInstances();
    }
    connect(m_services.instances.get(), &CAppletInstances::activateRequested, this,
            &CQUORINApp::ActivateWindow);
    if (host) {
        // From the event loop, so that the connection dialog is a modal run inside it.
        QTimer::singleShot(0, frame, [frame] {
            frame->GetView()->OnInitialUpdate();
            if (!frame->IsClosing()) {
                frame->show();
            }
        });
    }
}

// Joins the class name and the title with a line break when a title is given, for example
// "MOLBXQuorinAppletClassFromKellmoor", a line break and "Storage Window for db1 c0". The result
// is stored as well as returned, so IsFirstInstance reports the latest claim.
bool CQUORINApp::FindRunningApplet(const QString* title) {
    if (m_services.instances == nullptr) {
        m_services.instances = MakeAppletInstances();
    }
    QString text = m_windowClassName;
    if (title != nullptr) {
        text += u'\n' + *title;
    }
    m_firstInstance = m_services.instances->Claim(text);
    return m_firstInstance;
}

void CQUORINApp::ActivateWindow() {
    if (m_frame == nullptr || m_frame->IsClosing()) {
        return;
    }
    if (m_frame->isMinimized()) {
        m_frame->showNormal();
    }
    m_frame->raise();
    m_frame->activateWindow();
    emit windowActivated();
}

// For "/opt/app/bin/tarvo" the program directory is "/opt/app/bin" and the page looked for is
// "/opt/app/help/tarvo.html". A missing page only shows a message: start-up goes on with an empty
// help path.
void CQUORINApp::LocateHelpFile() {
    const QString program = m_services.programPath.isEmpty()
                                ? QCoreApplication::applicationFilePath()
                                : m_services.programPath;
    m_programDirectory = QFileInfo(program).absolutePath();
    // The help sits in the program folder's parent (the program's at the root: the root).
    const QString parent = QFileInfo(m_programDirectory).absolutePath();
    const QString folder = QDir(parent).filePath(QStringLiteral("help"));
    const QString page = QDir(folder).filePath(QStringLiteral("tarvo.html"));
    if (QFileInfo::exists(page)) {
        m_helpFilePath = page;
        gui::SetHelpFolder(folder);
        gui::SetDefaultHelpFile(page);
        return;
    }
    ShowAppletMessage(QStringLiteral("Unable to locate the Help file, ") + kHelpFileName +
                          QStringLiteral(", within the search path ") + m_programDirectory,
                      gui::MessageIcon::None);
}

void CQUORINApp::OnAbout() {
    ShowAboutBox(nullptr);
}

// The frame goes before the document because the view inside it calls RemoveView on the document
// when it is destroyed.
int CQUORINApp::ExitInstance() {
    if (m_frame != nullptr) {
        delete m_frame.data();
    }
    m_document.reset();
    return m_exitCode;
}
