#include "applet/AgentList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <filesystem>
#include <memory>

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
    key.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    key.replace(QStringLiteral("%5C"), QStringLiteral("\\"));
    key.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return key;
}

// One use of the list file. QSettings keeps every file it has read in a process-wide cache
// and does not parse an unchanged file again, so a malformed list would read as empty the
// second time and a write would replace it. Each use therefore works on a private copy beside
// the file: parsed afresh, changed, and moved over the file only when all went well.
class ListCopy {
  public:
    explicit ListCopy(const QString& fileName) : m_fileName(fileName) {
        const QFileInfo info(fileName);
        if (!QDir().mkpath(info.absolutePath())) {
            return;
        }
        QTemporaryFile copy(info.absoluteFilePath() + QStringLiteral(".XXXXXX"));
        copy.setAutoRemove(false);
        if (!copy.open()) {
            return;
        }
        m_copyName = copy.fileName();
        if (info.exists()) {
            QFile original(fileName);
            if (!original.open(QIODevice::ReadOnly) || copy.write(original.readAll()) < 0) {
                return;
            }
        }
        copy.close();
        m_settings = std::make_unique<QSettings>(m_copyName, QSettings::IniFormat);
        m_settings->beginGroup(QString::fromLatin1(kGroup));
    }

    ~ListCopy() {
        m_settings.reset();
        if (!m_copyName.isEmpty()) {
            QFile::remove(m_copyName);
        }
    }

    ListCopy(const ListCopy&) = delete;
    ListCopy& operator=(const ListCopy&) = delete;

    // The parsed list; null when the file could not be copied or parsed.
    QSettings* Settings() const {
        return m_settings && m_settings->status() == QSettings::NoError ? m_settings.get()
                                                                        : nullptr;
    }

    // Writes the changes and puts the copy in place of the file (atomically, owner only).
    bool Commit() {
        QSettings* settings = Settings();
        if (settings == nullptr) {
            return false;
        }
        settings->sync();
        if (settings->status() != QSettings::NoError) {
            return false;
        }
        m_settings.reset();
        // The list is the user's own: nobody else may change it.
        QFile::setPermissions(m_copyName, QFile::ReadOwner | QFile::WriteOwner);
        std::error_code error;
        std::filesystem::rename(m_copyName.toStdString(), m_fileName.toStdString(), error);
        if (error) {
            return false;
        }
        m_copyName.clear();
        return true;
    }

  private:
    QString m_fileName;
    QString m_copyName;
    std::unique_ptr<QSettings> m_settings;
};

// Removes every key that names the host in any letter case.
void RemoveHost(QSettings& settings, const QString& host) {
    for (const QString& key : settings.childKeys()) {
        if (DecodeKey(key).compare(host, Qt::CaseInsensitive) == 0) {
            settings.remove(key);
        }
    }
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
    ListCopy list(m_fileName);
    QSettings* settings = list.Settings();
    if (settings == nullptr) {
        return std::nullopt;
    }
    QStringList hosts;
    for (const QString& key : settings->childKeys()) {
        hosts.append(DecodeKey(key));
    }
    return hosts;
}

bool CAgentList::Store(const QString& host) const {
    if (host.isEmpty()) {
        return true;
    }
    ListCopy list(m_fileName);
    QSettings* settings = list.Settings();
    if (settings == nullptr) {
        return false;
    }
    RemoveHost(*settings, host);
    settings->setValue(EncodeKey(host), QString());
    return list.Commit();
}

bool CAgentList::Remove(const QString& host) const {
    ListCopy list(m_fileName);
    QSettings* settings = list.Settings();
    if (settings == nullptr) {
        return false;
    }
    RemoveHost(*settings, host);
    return list.Commit();
}
