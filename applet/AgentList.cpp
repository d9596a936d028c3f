#include "applet/AgentList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const char kGroup[] = "SOFTWARE/Orvane/Helmcraft/Kellmoor/TARVO/AgentList";

// QSettings reads both slashes in a key as group separators; a host text keeps them as
// characters through these escapes.
QString EncodeKey(const QString& host) {
    QString key = host;
    key.replace(u'%', QStringLiteral("%25"));
    key.replace(u'/', QStringLiteral("%2F"));
    key.replace(u'\\', QStringLiteral("%5C"));
    return key;
}

QString DecodeKey(QString key) {
    key.replace(QStringLiteral("%2F"), QStringLiteral("/"), Qt::CaseInsensitive);
    key.replace(QStringLiteral("%5C"), QStringLiteral("\\"), Qt::CaseInsensitive);
    key.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return key;
}

bool Finish(QSettings& settings) {
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        return false;
    }
    // The list is the user's own: nobody else may change it.
    QFile::setPermissions(settings.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

}  // namespace

CAgentList::CAgentList(QString fileName) : m_fileName(std::move(fileName)) {}

QString CAgentList::DefaultFileName() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("tarvo/tarvo.ini"));
}

bool CAgentList::Open() const {
    QFileInfo info(m_fileName);
    return !info.exists() || (info.isFile() && info.isReadable());
}

std::optional<QStringList> CAgentList::Load() const {
    QSettings settings(m_fileName, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        return std::nullopt;
    }
    settings.beginGroup(QString::fromLatin1(kGroup));
    QStringList hosts;
    for (const QString& key : settings.childKeys()) {
        hosts.append(DecodeKey(key));
    }
    return hosts;
}

bool CAgentList::Store(const QString& host) const {
    if (host.isEmpty()) {
        return true;
    }
    QSettings settings(m_fileName, QSettings::IniFormat);
    settings.beginGroup(QString::fromLatin1(kGroup));
    for (const QString& key : settings.childKeys()) {
        if (DecodeKey(key).compare(host, Qt::CaseInsensitive) == 0) {
            settings.remove(key);
        }
    }
    settings.setValue(EncodeKey(host), QString());
    return Finish(settings);
}

bool CAgentList::Remove(const QString& host) const {
    QSettings settings(m_fileName, QSettings::IniFormat);
    settings.beginGroup(QString::fromLatin1(kGroup));
    for (const QString& key : settings.childKeys()) {
        if (DecodeKey(key).compare(host, Qt::CaseInsensitive) == 0) {
            settings.remove(key);
        }
    }
    return Finish(settings);
}
