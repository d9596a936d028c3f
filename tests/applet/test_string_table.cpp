/*
 * Checks the id-to-text table from parsing through to lookup. The parser tests feed literal
 * tab-separated text, one entry per line, and read back either entries or the error string. The
 * later tests use the application's own table, directly and as the default source of
 * LoadResourceString, so changing a text checked here means changing the expected string too.
 */
#include <gtest/gtest.h>

#include "applet/LoadResourceString.h"
#include "applet/gui/StringTable.h"

TEST(StringTable, ParsesEntriesWithEscapesAndComments) {
    QString error;
    // The doubled backslashes reach the parser as two-character escapes, while \t and \n are the
    // real separators. The first entry ends in \r\n, and its expected text has no carriage return.
    auto table = gui::StringTable::Parse(
        u"# a comment\n\n10\tLine one\\nLine two\r\n11\tTab\\there \\\\ back\n12\t\n", &error);
    ASSERT_TRUE(table) << error.toStdString();
    EXPECT_EQ(table->Size(), 3);
    EXPECT_EQ(table->Text(10), QStringLiteral("Line one\nLine two"));
    EXPECT_EQ(table->Text(11), QStringLiteral("Tab\there \\ back"));
    // An entry with nothing after its tab is present but empty: a missing id would give an empty
    // optional, which never equals a QString.
    EXPECT_EQ(table->Find(12), QString());
    EXPECT_FALSE(table->Find(13).has_value());
    EXPECT_EQ(table->Text(13, "fallback"), QStringLiteral("fallback"));
}

TEST(StringTable, RefusesMalformedFiles) {
    const struct {
        const char16_t* text;
        const char* why;
    } cases[] = {
        {u"10 no tab\n", "line 1: no tab"},
        {u"1\tA\nx\tB\n", "line 2: the id"},
        {u"0\tA\n", "line 1: the id"},
        {u"1\tA\n1\tB\n", "line 2: id 1 is given twice"},
        {u"1\tbad \\q escape\n", "line 1: unknown escape"},
        {u"1\ttrailing \\\n", "line 1: unknown escape"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(gui::StringTable::Parse(c.text, &error)) << c.why;
        // Each expected text is only the start of the message, so the wording after it may vary
        // but the line number, counted from 1, may not.
        EXPECT_TRUE(error.startsWith(QString::fromLatin1(c.why))) << error.toStdString();
    }
}

TEST(StringTable, ApplicationTableHoldsTheTextsExactly) {
    const gui::StringTable& table = gui::StringTable::Application();
    EXPECT_EQ(table.Text(57344), QStringLiteral("Tarvo"));
    EXPECT_EQ(table.Text(61410),
              QStringLiteral("The Applet will close after pressing the OK button."));
    EXPECT_EQ(table.Text(61321), QStringLiteral("Please enter password."));
    EXPECT_EQ(table.Text(61415),
              QStringLiteral("This will delete the system name or IP address from the list of "
                             "systems this machine knows about. You may add it again at any "
                             "time.   Are you sure you want to delete this item?"));
    // The %1 placeholder comes back unfilled.
    EXPECT_EQ(table.Text(61443),
              QStringLiteral("There has been a failure on a subsystem on %1, and the alarm is "
                             "sounding. Click OK to silence the alarm."));
}

TEST(LoadResourceString, AppendsTheWholeEntryAndAnswersItsLength) {
    const QString longText(600, u'x');
    auto table = gui::StringTable::Parse(QStringLiteral("1\tabc\n2\t") + longText + "\n3\t\n");
    ASSERT_TRUE(table);
    std::string text = "> ";
    EXPECT_EQ(LoadResourceString(1, text, *table), 3);
    EXPECT_EQ(text, "> abc");
    EXPECT_EQ(LoadResourceString(2, text, *table), 600);
    // The result counts only what was appended, while the string keeps its earlier content: 2 + 3
    // + 600 = 605.
    EXPECT_EQ(text.size(), 605u);
    EXPECT_EQ(LoadResourceString(3, text, *table), 0);
    // An empty entry and an absent id both answer 0 and append nothing, so the result can't tell
    // them apart.
    EXPECT_EQ(LoadResourceString(4, text, *table), 0);
    EXPECT_EQ(text.size(), 605u);

    std::string title;
    EXPECT_EQ(LoadResourceString(57344, title), 5);
    EXPECT_EQ(title, "Tarvo");
}
