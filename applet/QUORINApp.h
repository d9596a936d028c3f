// The application: reads the command line, finds out whether it runs for the management
// suite's launcher (automation) or stand-alone, keeps one window per host across processes,
// locates the help, and creates the document, the main frame and its view.
//
// Stand-alone: "tarvo [--] HOST" opens the host's window at once; without a host the host
// dialog asks. A second applet for a host whose window exists brings that window forward and
// ends. With "-Automation" or "-Embedding" (also "--automation") the document waits on the
// session bus for the launcher's SetupCommunications.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "applet/AppletInstances.h"
#include "applet/DisplayManager.h"
#include "applet/HostResolver.h"
#include "applet/MainFrame.h"
#include "applet/QUORINDoc.h"

class CQUORINApp : public QObject {
    Q_OBJECT
  public:
    // What start-up uses that a test replaces; empty members take the defaults.
    struct Services {
        // The window registry; null: the session bus, or local sockets without one.
        std::unique_ptr<CAppletInstances> instances;
        // Asks for the host (the host dialog): nothing when the user left it other than with OK.
        std::function<std::optional<std::string>()> askHost;
        // Resolves the host; null: the system's resolver.
        std::unique_ptr<CHostResolver> resolver;
        // The program file; empty: this process's.
        QString programPath;
        // For every connection of the frame.
        ConnectionSettings connection;
    };

    static constexpr char kWindowClassBase[] = "MOLBXQuorinAppletClass";
    static constexpr char kLauncherSuffix[] = "FromKellmoor";
    static constexpr char kStandaloneSuffix[] = "Standalone";
    static constexpr char kHelpFileName[] = "tarvo.HLP";

    CQUORINApp(QStringList arguments, Services services);
    ~CQUORINApp() override;

    // Start-up; false when the process is to end at once (after any message it showed).
    bool InitInstance();
    // The end of the run: the frame and the document go; answers the exit code (2 after a
    // command line that could not be read, else 0).
    int ExitInstance();

    // Whether this is the first window of its name (the window class name and, when given, the
    // title); when another process has it, that window was brought forward and this answers
    // false.
    bool FindRunningApplet(const QString* title);
    // The program folder, and the help when "help/tarvo.html" is beside it (in its parent).
    void LocateHelpFile();
    static void OnAbout();

    QString GetWindowClassName() const { return m_windowClassName; }
    bool IsAutomationRun() const { return m_automationRun; }
    bool IsFirstInstance() const { return m_firstInstance; }
    QString GetProgramDirectory() const { return m_programDirectory; }
    QString GetHelpFilePath() const { return m_helpFilePath; }
    CQUORINDoc* GetDocument() const { return m_document.get(); }
    CMainFrame* GetMainFrame() const { return m_frame; }

  signals:
    // The main frame was destroyed: the run is over.
    void frameDestroyed();
    // Another applet for this window asked for it, and it was brought forward.
    void windowActivated();

  private:
    // Creates the document, the frame and its view; stand-alone, opens the host and queues the
    // view's initial update.
    void CreateWindows(const std::optional<std::string>& host);

  public:
    // Brings the window forward (restored when minimised).
    void ActivateWindow();

  private:
    QStringList m_arguments;
    Services m_services;
    QString m_windowClassName;
    bool m_automationRun = false;
    bool m_firstInstance = true;
    int m_exitCode = 0;
    QString m_programDirectory;
    QString m_helpFilePath;
    std::unique_ptr<CQUORINDoc> m_document;
    QPointer<CMainFrame> m_frame;
};
