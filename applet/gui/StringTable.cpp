/*
 * Turns the tab-separated text resource into a hash from id to text, and fills patterns with
 * arguments. Application parses the resource on first use and keeps the table for the rest of the
 * run; LoadString reads from it. Parsing is all or nothing, so a bad line never leaves a
 * half-filled table, and a failed load gives an empty one whose lookups answer the caller's
 * fallback.
 */
#include "applet/gui/StringTable.h"

#include <QFile>
#include <cstdio>

namespace gui {
namespace {

const char kResourcePath[] = ":/strings/strings.tsv";

// Undoes the escapes of one text; false on an unknown escape or a trailing backslash.
bool Unescape(QStringView raw, QString& text) {
    text.clear();
    text.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c != u'\\') {
            text.append(c);
            continue;
        }
        // Steps onto the escaped character so that it is not read again: two backslashes followed
        // by n give one backslash and an n, not a line break.
        if (++i == raw.size()) {
            return false;
        }
        switch (raw[i].unicode()) {
            case u'n':
                text.append(u'\n');
                break;
            case u't':
                text.append(u'\t');
                break;
            case u'\\':
                text.append(u'\\');
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

std::optional<StringTable> StringTable::Parse(QStringView fileText, QString* error) {
    StringTable table;
    int lineNumber = 0;
    auto fail = [&](const QString& why) -> std::optional<StringTable> {
        if (error != nullptr) {
            *error = QStringLiteral("line %1: %2").arg(lineNumber).arg(why);
        }
        return std::nullopt;
    };
    for (QStringView line : fileText.split(u'\n')) {
        ++lineNumber;
        // Files with CRLF line ends would otherwise keep the carriage return in each text, and
        // their blank lines would not count as empty.
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        // Only the first tab separates; later ones stay in the text, which may also be empty.
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0) {
            return fail(QStringLiteral("no tab between id and text"));
        }
        bool ok = false;
        const int id = line.left(tab).toInt(&ok);
        if (!ok || id <= 0) {
            return fail(QStringLiteral("the id is not a positive number"));
        }
        if (table.m_texts.contains(id)) {
            return fail(QStringLiteral("id %1 is given twice").arg(id));
        }
        QString text;
        if (!Unescape(line.mid(tab + 1), text)) {
            return fail(QStringLiteral("unknown escape"));
        }
        table.m_texts.insert(id, text);
    }
    return table;
}

const StringTable& StringTable::Application() {
    // A function-local static is initialized once, even with several threads, so a load error is
    // printed once.
    static const StringTable table = [] {
        QFile file(QString::fromLatin1(kResourcePath));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "tarvo: the string table resource is missing\n");
            return StringTable();
        }
        QString error;
        std::optional<StringTable> parsed = Parse(QString::fromUtf8(file.readAll()), &error);
        if (!parsed) {
            std::fprintf(stderr, "tarvo: the string table is malformed: %s\n",
                         error.toLocal8Bit().constData());
            return StringTable();
        }
        return *std::move(parsed);
    }();
    return table;
}

// Tells a missing entry from an empty text, which Text cannot do with its default fallback.
std::optional<QString> StringTable::Find(int id) const {
    auto it = m_texts.constFind(id);
    if (it == m_texts.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

QString StringTable::Text(int id, const QString& fallback) const {
    return m_texts.value(id, fallback);
}

QString LoadString(int id, const QString& fallback) {
    return StringTable::Application().Text(id, fallback);
}

// With the arguments a and b, "%s of %2: 100%%" gives "a of b: 100%". Numbered markers do not
// advance the "%s" position, so "%1 %s" gives "a a".
QString FormatText(const QString& pattern, const QStringList& arguments) {
    QString text;
    text.reserve(pattern.size());
    qsizetype next = 0;  // the argument the next "%s" takes
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c != u'%' || i + 1 == pattern.size()) {
            text += c;
            continue;
        }
        const QChar marker = pattern[i + 1];
        if (marker == u'%') {
            text += u'%';
            ++i;
        } else if (marker == u's' && next < arguments.size()) {
            text += arguments[next++];
            ++i;
        } else if (marker >= u'1' && marker <= u'9' && marker.digitValue() <= arguments.size()) {
            // One digit is read, so "%12" is argument 1 followed by a 2.
            text += arguments[marker.digitValue() - 1];
            ++i;
        } else {
            // Copies just the percent sign; the next turn handles the character after it as
            // ordinary text.
            text += c;
        }
    }
    return text;
}

}  // namespace gui
