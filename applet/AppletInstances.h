// One applet window per host across processes. A window is named by its window class text
// ("MOLBXQuorinAppletClassStandalone" + host, or the launcher's class and title); the text is
// hashed before it becomes part of a name or path, so any host text makes a valid, bounded name.
//
// Claim takes the name atomically: the first process gets it; a later one asks the owner to
// bring its window forward and learns that it is not the first. On the session bus the name is
// a bus name (so only the same user reaches it); without a session bus it is a local socket in
// the user's own runtime folder.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

class CAppletInstances : public QObject {
    Q_OBJECT
  public:
    // True when this process now owns the window name; false when another process owns it (it
    // has been asked to activate its window).
    virtual bool Claim(const QString& windowText) = 0;

  signals:
    // Another process asked for this process's window.
    void activateRequested();
};

// The name part for a window text: "W" followed by 40 hexadecimal digits of its SHA-256.
QString AppletInstanceName(const QString& windowText);

// Bus names under this prefix; the window object is at kWindowPath.
inline constexpr char kAppletBusPrefix[] = "com.orvane.Tarvo";
inline constexpr char kWindowPath[] = "/Window";
inline constexpr char kWindowInterface[] = "com.orvane.Tarvo.Window";

// On a bus connection (the session bus unless another is given by name).
class CBusAppletInstances : public CAppletInstances {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orvane.Tarvo.Window")
  public:
    explicit CBusAppletInstances(QString connectionName = QString());
    bool Claim(const QString& windowText) override;

  public slots:
    // Called by another process over the bus.
    Q_SCRIPTABLE void Activate();

  private:
    QString m_connectionName;
    bool m_exported = false;
};

// On local sockets in `folder` (the user's runtime folder when empty).
class CSocketAppletInstances : public CAppletInstances {
    Q_OBJECT
  public:
    explicit CSocketAppletInstances(QString folder = QString());
    ~CSocketAppletInstances() override;
    bool Claim(const QString& windowText) override;

  private:
    QString m_folder;
    std::unique_ptr<QLocalServer> m_server;
};

// The bus one when a session bus is reachable, else the socket one.
std::unique_ptr<CAppletInstances> MakeAppletInstances();
