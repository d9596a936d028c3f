// The host document: one managed host. It resolves the host's name and address, keeps them with
// the controller to show and a label for the user, and starts the connection through its views.
//
// Stand-alone, the application opens the host text as the document (OnOpenDocument); in a
// launcher run the launcher calls SetupCommunications through the automation interface once the
// (hidden) main frame exists, and the document then runs the connection dialog itself. The
// document stores nothing in files.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "applet/HostResolver.h"
#include "applet/QUORINSrvrItem.h"

class CMainFrame;

// What a document tells its views (UpdateAllViews).
class CDocumentView {
  public:
    virtual ~CDocumentView() = default;
    virtual void OnUpdate(int hint) = 0;
};

class CQUORINDoc : public QObject, public CQUORINSrvrItem::Document {
    Q_OBJECT
  public:
    // Hints: run the connection; rebind to the current controller after a switch.
    static constexpr int kHintConnect = 1;
    static constexpr int kHintControllerChanged = 2;

    // Asks whether another applet window with this title exists (activating it when it does);
    // true when this one is the first.
    using FindRunningApplet = std::function<bool(const QString& title)>;

    // resolver: null for the system's. findRunningApplet: empty when no other window can exist.
    explicit CQUORINDoc(std::unique_ptr<CHostResolver> resolver = nullptr,
                        FindRunningApplet findRunningApplet = {});
    ~CQUORINDoc() override;

    // Resolves the host, keeps its name, address, the controller name and the system label (from
    // the title text) and, when the application has a main window (a launcher run), claims the
    // window for the title, fills the frame and runs the connection dialog once this call has
    // returned. Of the ten parameters only host, controller name and title text are used. False
    // after a resolution failure (message shown, the main window closed); true otherwise,
    // including when another window already shows this host and controller (this one closes).
    // A second call while the first is pending or done changes nothing and answers false.
    bool SetupCommunications(int flags, const std::string& host, const std::string& controllerName,
                             const std::string& titleText, const std::string& text5,
                             const std::string& text6, int long7, int long8, int long9, int long10);
    // The host is the text after the last backslash of `path` (all of it without one); the text
    // is never used as a path. Answers true whatever the outcome.
    bool OnOpenDocument(const std::string& path);

    std::string GetHostName() const { return m_hostName; }
    std::string GetHostAddress() const { return m_hostAddress; }
    std::string GetControllerName() const { return m_controllerName; }
    std::string GetSystemLabel() const { return m_systemLabel; }
    bool IsLauncherRun() const { return m_launcherRun; }
    QString GetTitle() const { return m_title; }

    // Stores the name here and in the main frame, then tells the views (hint 2).
    void SetControllerName(const std::string& name);

    // Views: not owned; a view removes itself when it goes.
    void AddView(CDocumentView* view);
    void RemoveView(CDocumentView* view);
    void UpdateAllViews(int hint);

    // What the connection runs between its steps while the connection dialog shows.
    void SetConnectionProgress(std::function<void()> progress) { m_progress = std::move(progress); }
    const std::function<void()>& ConnectionProgress() const { return m_progress; }

    std::unique_ptr<CQUORINSrvrItem> OnGetEmbeddedItem();
    // Nothing is stored.
    void Serialize(QDataStream&) override {}

  private:
    // Resolves the host into the members; false after showing the failure.
    bool Resolve(const std::string& host);
    void Fail(const QString& message);
    // The launcher's connection, run from the event loop: the dialog, then the window shows.
    void RunLauncherConnection();

    std::unique_ptr<CHostResolver> m_resolver;
    FindRunningApplet m_findRunningApplet;
    bool m_launcherRun = false;
    std::string m_hostName;
    std::string m_hostAddress;
    std::string m_controllerName;
    std::string m_systemLabel;
    QString m_title;
    bool m_setupStarted = false;
    std::vector<CDocumentView*> m_views;
    std::function<void()> m_progress;
};

// The system label from a title text ("Storage for a, b, c" gives " b"); the host name when the
// text holds no "for ".
std::string SystemLabelFromTitle(const std::string& titleText, const std::string& hostName);

// The text of a WinSock error code ("Unknown error 0x274D was detected." for one not listed).
void WinsockErrorText(int error, std::string& text);
