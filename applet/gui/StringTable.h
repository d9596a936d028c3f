// The applet's string table: every user-visible text keyed by its string id.
//
// The table is one text file of lines "id<TAB>text" compiled into the applet as a resource.
// In the text, "\n", "\t" and "\\" stand for a line break, a tab and a backslash; blank lines
// and lines starting with '#' are ignored. Texts have no length limit.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace gui {

class StringTable {
  public:
    StringTable() = default;

    // Parses the file text. A malformed line (no tab, an id that is not a positive number,
    // an id given twice, an unknown escape) makes the whole parse fail: the answer is empty
    // and *error (when given) says which line and why.
    static std::optional<StringTable> Parse(QStringView fileText, QString* error = nullptr);

    // The applet's own table, read from the compiled-in resource on first use. A resource
    // that does not parse leaves the table empty and says so once on stderr.
    static const StringTable& Application();

    // The text of an id, or nothing when the table has no such entry.
    std::optional<QString> Find(int id) const;
    // The text of an id, or the fallback when the table has no such entry.
    QString Text(int id, const QString& fallback = QString()) const;
    bool Contains(int id) const { return m_texts.contains(id); }
    int Size() const { return static_cast<int>(m_texts.size()); }

  private:
    QHash<int, QString> m_texts;
};

// Shorthand for StringTable::Application().Text(id, fallback).
QString LoadString(int id, const QString& fallback = QString());

// Fills a string-table pattern in one pass: each "%s" takes the next argument in order, "%1" to
// "%9" the argument of that number, "%%" is one percent sign; anything else (a "%" before another
// character, a marker without its argument) stays as written. Arguments are never scanned for
// markers themselves, so a text from the agent or the user cannot change the result's shape.
QString FormatText(const QString& pattern, const QStringList& arguments);

}  // namespace gui
