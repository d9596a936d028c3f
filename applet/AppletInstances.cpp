/*
 * Decides which process owns the window for a given text, over either D-Bus or local sockets. Both
 * ways derive the name from the same hash, and both answer a Claim that finds another owner by
 * sending that owner an activation request and returning false. On the owner's side the request
 * ends in the activateRequested signal. When ownership can't be settled because the bus call or
 * the listen fails, Claim returns true and the applet runs without that protection.
 */
#include "applet/AppletInstances.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

constexpr int kNameDigits = 40;
constexpr int kSocketWaitMilliseconds = 2000;
constexpr char kActivateLine[] = "activate\n";

// An empty name means the session bus; otherwise the name refers to a connection opened earlier
// under it.
QDBusConnection Bus(const QString& name) {
    return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

}  // namespace

// The leading letter matters on the bus, where no part of a well-known name may begin with a
// digit, as a hexadecimal digest often does. The result is 41 characters for any text, the empty
// one included.
QString AppletInstanceName(const QString& windowText) {
    const QByteArray digest =
        QCryptographicHash::hash(windowText.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("W") + QString::fromLatin1(digest.left(kNameDigits));
}

CBusAppletInstances::CBusAppletInstances(QString connectionName)
    : m_connectionName(std::move(connectionName)) {}

bool CBusAppletInstances::Claim(const QString& windowText) {
    QDBusConnection bus = Bus(m_connectionName);
    // The object is exported before the name is requested, so a process that finds the name taken
    // can already reach Activate. The flag stops a later Claim from registering the path again,
    // and a failed registration is tried again.
    if (!m_exported) {
        m_exported = bus.registerObject(QString::fromLatin1(kWindowPath), this,
                                        QDBusConnection::ExportScriptableSlots);
    }
    const QString name =
        QString::fromLatin1(kAppletBusPrefix) + u'.' + AppletInstanceName(windowText);
    // Without queueing, a taken name is reported at once and this process does not inherit it
    // later, when the owner leaves.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        return true;
    }
    if (!reply.isValid()) {
        // A bus that answers nothing cannot tell of another window: run alone.
        return true;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(name, QString::fromLatin1(kWindowPath),
                                                             QString::fromLatin1(kWindowInterface),
                                                             QStringLiteral("Activate"));
    // Events keep flowing meanwhile, so an owner in this very process answers too.
    bus.call(call, QDBus::BlockWithGui, kSocketWaitMilliseconds);
    // The result of the call is not looked at: the name has an owner even if that owner did not
    // answer in time.
    return false;
}

// Exported because it is a scriptable slot; the interface name in the class info must equal
// kWindowInterface, which callers use.
void CBusAppletInstances::Activate() {
    emit activateRequested();
}

CSocketAppletInstances::CSocketAppletInstances(QString folder) : m_folder(std::move(folder)) {
    if (m_folder.isEmpty()) {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
}

// Defined here, where QLocalServer is a complete type, as the unique_ptr member needs for
// deletion.
CSocketAppletInstances::~CSocketAppletInstances() = default;

bool CSocketAppletInstances::Claim(const QString& windowText) {
    const QString path =
        QDir(m_folder).filePath(QStringLiteral("tarvo-") + AppletInstanceName(windowText));
    {
        QLocalSocket other;
        other.connectToServer(path);
        if (other.waitForConnected(kSocketWaitMilliseconds)) {
            other.write(kActivateLine);
            other.waitForBytesWritten(kSocketWaitMilliseconds);
            other.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: a socket left behind by a process that ended is taken over.
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    // Must be set before listen, which creates the socket with these access rights.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        return true;
    }
    // The handler reads m_server, which is assigned only below; that works because connections are
    // announced from the event loop, after Claim has returned.
    connect(server.get(), &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all are taken.
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // Only the newline is looked for, so a request that arrives in two pieces still
                // counts once its end is there.
                if (peer->readAll().contains('\n')) {
                    emit activateRequested();
                }
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    m_server = std::move(server);
    return true;
}

std::unique_ptr<CAppletInstances> MakeAppletInstances() {
    if (QDBusConnection::sessionBus().isConnected()) {
        return std::make_unique<CBusAppletInstances>();
    }
    return std::make_unique<CSocketAppletInstances>();
}
