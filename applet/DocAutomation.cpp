/*
 * Offers the document to other processes on the D-Bus session bus. Register exports the document
 * at a fixed path and claims a service name built from the process id; calls to
 * SetupCommunications then have their strings converted and go on to the document.
 */
#include "applet/DocAutomation.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include "applet/AppletInstances.h"
#include "applet/QUORINDoc.h"

QString CQUORINDocAutomation::ServiceName(qint64 processId) {
    // Process 1234 gives a name ending in ".Document.p1234"; the letter is needed because no
    // element of a bus name may begin with a digit.
    return QString::fromLatin1(kAppletBusPrefix) + QStringLiteral(".Document.p") +
           QString::number(processId);
}

CQUORINDocAutomation::CQUORINDocAutomation(CQUORINDoc* document)
    : QDBusAbstractAdaptor(document), m_document(document) {}

bool CQUORINDocAutomation::Register() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    // The object is exported before the name is claimed, so a caller that sees the name finds the
    // object there.
    return bus.registerObject(QString::fromLatin1(kPath), m_document) &&
           bus.registerService(ServiceName(QCoreApplication::applicationPid()));
}

bool CQUORINDocAutomation::SetupCommunications(int flags, const QString& host,
                                               const QString& controllerName,
                                               const QString& titleText, const QString& text5,
                                               const QString& text6, int long7, int long8,
                                               int long9, int long10) {
    return m_document->SetupCommunications(flags, host.toStdString(), controllerName.toStdString(),
                                           titleText.toStdString(), text5.toStdString(),
                                           text6.toStdString(), long7, long8, long9, long10);
}

bool CQUORINDocAutomation::SetViewStatus(const QString&) {
    return true;
}
