// The host document's automation interface on the session bus, through which the management
// suite's launcher tells a launcher-run applet which host and controller to show. Only the same
// user reaches a session bus.
//
//   SetupCommunications(i flags, s host, s controller, s title, s, s, i, i, i, i) -> b
//   SetViewStatus(s) -> b   (always true; it changes nothing)
#pragma once

#include <QDBusAbstractAdaptor>

class CQUORINDoc;

class CQUORINDocAutomation : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orvane.Tarvo.Document")
  public:
    // The object path of the document and the bus name of this process's document.
    static constexpr char kPath[] = "/Document";
    static QString ServiceName(qint64 processId);

    // Adapts `document`, whose child it becomes.
    explicit CQUORINDocAutomation(CQUORINDoc* document);

    // Registers the document at kPath and ServiceName(this process) on the session bus; false
    // when there is no session bus or either is taken.
    bool Register();

  public slots:
    bool SetupCommunications(int flags, const QString& host, const QString& controllerName,
                             const QString& titleText, const QString& text5, const QString& text6,
                             int long7, int long8, int long9, int long10);
    bool SetViewStatus(const QString& status);

  private:
    CQUORINDoc* m_document;
};
