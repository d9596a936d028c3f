// The list of hosts the user has connected to, kept per user in an INI file (QSettings) under
// the group "SOFTWARE\Orvane\Helmcraft\Kellmoor\TARVO\AgentList", one key per host with an
// empty value. Names are stored as typed and compared without regard to letter case, so a name
// typed in another case replaces the stored one. The file is readable and writable by its
// owner only, and replaced whole on every change, so a failed write or a malformed file loses
// nothing.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class CAgentList {
  public:
    // The list in the given file; the default is the user's own settings file.
    explicit CAgentList(QString fileName = DefaultFileName());

    static QString DefaultFileName();
    const QString& FileName() const { return m_fileName; }

    // Whether the file can be read (a missing file is an empty list).
    bool Open() const;
    // The hosts, sorted; nothing when the file cannot be parsed.
    std::optional<QStringList> Load() const;
    // Stores the host; an empty name stores nothing and succeeds. False when the file
    // cannot be written.
    bool Store(const QString& host) const;
    // Removes the host (in any letter case); false when the file cannot be written.
    bool Remove(const QString& host) const;

  private:
    QString m_fileName;
};
