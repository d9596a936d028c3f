// Fields read where more of the body follows them, as in every record, and where the body ends
// right after them: the reader takes the first case a word or a block at a time and must give the
// same values, position and failures as in the second.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

namespace {

// Fields after the string, more than a block of the body.
const std::string kTail = "7\n" + std::string(40, ' ') + "8\n";

struct Unit {
    const char* name;
    std::string text;     // as a peer may send it
    std::string decoded;  // what it stands for; empty for folding
};

const std::vector<Unit>& Units() {
    static const std::vector<Unit> units = {
        {"backslash", "\\\\", "\\"},
        {"quote", "\\\"", "\""},
        {"named escape", "\\[", "{"},
        {"hex escape", "\\x41", "A"},
        {"hex escape of one digit before a line feed", "\\x4\n", "\x04"},
        {"unknown escape", "\\q", "q"},
        {"fold", "\r\n", ""},
        {"raw control byte", "\x01", "\x01"},
        {"raw tab", "\t", "\t"},
    };
    return units;
}

// Reads the string `body` opens, with and without the tail after it, and answers what the reader
// gave without the tail; both must agree.
std::string ReadBoth(const std::string& body) {
    CMOWireReader alone(body);
    const std::string text = alone.ReadString();
    const std::string followed = body + kTail;
    CMOWireReader reader(followed);
    EXPECT_EQ(reader.ReadString(), text);
    EXPECT_EQ(reader.Failed(), alone.Failed());
    if (alone.IsGood()) {
        EXPECT_EQ(reader.Position(), body.size());
        EXPECT_EQ(reader.ReadU32(), 7u);
        EXPECT_EQ(reader.ReadU32(), 8u);
        EXPECT_TRUE(reader.IsGood());
        EXPECT_EQ(reader.BytesToRead(), 0u);
    }
    return text;
}

std::string Quoted(std::size_t length, const std::string& units) {
    return std::to_string(length) + "\n\"" + units + "\"";
}

// Every kind of unit at every offset of strings shorter and longer than a few blocks, twice in a
// row so that two of them meet in one block and across its end.
TEST(WireStrings, UnitsAnywhereInAStringReadTheSameWhateverFollows) {
    for (const Unit& unit : Units()) {
        for (const std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{40}}) {
            for (std::size_t at = 0; at <= length; ++at) {
                SCOPED_TRACE(testing::Message()
                             << unit.name << ", " << length << " letters, at " << at);
                std::string plain;
                for (std::size_t i = 0; i < length; ++i) {
                    plain.push_back(static_cast<char>('a' + i % 26));
                }
                const std::string units =
                    plain.substr(0, at) + unit.text + unit.text + plain.substr(at);
                const std::string expected =
                    plain.substr(0, at) + unit.decoded + unit.decoded + plain.substr(at);
                ASSERT_EQ(ReadBoth(Quoted(expected.size(), units)), expected);
            }
        }
    }
}

// Past the length decoded on the stack, and a plain text of any length taken as it stands.
TEST(WireStrings, LongStringsReadTheSameWhateverFollows) {
    for (const std::size_t length : {255u, 256u, 257u, 300u, 4096u}) {
        SCOPED_TRACE(length);
        const std::string plain(length, 'p');
        EXPECT_EQ(ReadBoth(Quoted(length, plain)), plain);
        std::string escaped = plain;
        escaped[length / 2] = '{';
        escaped[length - 1] = ' ';
        CMOWireWriter writer;
        writer.WriteString(escaped);
        EXPECT_EQ(ReadBoth(writer.Data()), escaped);
    }
}

// A wrong count or a broken escape fails the reader whatever follows, and a surplus is skipped up
// to the closing quote, as it is at the end of a body.
TEST(WireStrings, MalformedStringsFailWhateverFollows) {
    struct Case {
        const char* name;
        std::string body;
    };
    const std::string letters(30, 'z');
    // Escapes all along, far more of them than announced: what is decoded must stay within the
    // string, however much the text runs on.
    std::string escapes;
    for (int i = 0; i < 60; ++i) {
        escapes += "zzzzz\\\\";
    }
    const Case cases[] = {
        {"more characters than announced", "2\n\"abc\""},
        {"more characters than announced, past a block", Quoted(20, letters)},
        {"more characters than announced after an escape", Quoted(29, letters + "\\\\")},
        {"fewer characters than announced", "4\n\"abc\""},
        {"fewer characters than announced, past a block", Quoted(40, letters)},
        {"fewer characters than announced after an escape", Quoted(40, letters + "\\x20")},
        {"hex escape without digits", Quoted(31, letters + "\\xg")},
        {"far more characters than announced, between escapes", Quoted(250, escapes)},
        {"far more characters than announced, long", Quoted(256, escapes)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string followed = c.body + kTail;
        CMOWireReader reader(followed);
        EXPECT_EQ(reader.ReadString(), "");
        EXPECT_TRUE(reader.Failed());
    }
    const std::string surplus = Quoted(20, letters);
    const std::string followed = surplus + kTail;
    CMOWireReader reader(followed);
    EXPECT_EQ(reader.ReadString(), "");
    EXPECT_EQ(reader.Position(), surplus.size());
    EXPECT_EQ(reader.ReadU32(), 0u);
    EXPECT_EQ(reader.Position(), surplus.size());
}

// A number ends at its first byte that is no digit, whatever bits that byte shares with digits.
TEST(WireNumbers, NumbersEndWhereTheirDigitsEnd) {
    for (const char after : {':', '?', 'P', '_', 'p', '~', 'a', '"'}) {
        SCOPED_TRACE(after);
        const std::string body = std::string("12") + after + "\n" + kTail;
        CMOWireReader reader(body);
        EXPECT_EQ(reader.ReadU32(), 12u);
        EXPECT_EQ(reader.Position(), 2u);
        EXPECT_EQ(reader.ReadChar(), after);
        EXPECT_EQ(reader.ReadU32(), 7u);
        EXPECT_TRUE(reader.IsGood());
    }
}

}  // namespace
