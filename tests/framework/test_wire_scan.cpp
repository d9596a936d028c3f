// The codec's fast paths against the plain forms they replace: block scans against byte-at-a-time
// scans at every length and offset, numbers read from one word against every digit count, and
// the writer's own buffer against what its string shows.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/MOByteScan.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

namespace {

// Every length up to a few blocks, with one byte of each kind that ends a run at every offset,
// in a buffer of exactly that length so that the sanitizer sees any read past it.
TEST(WireScan, BlockScansAgreeWithByteScansEverywhere) {
    const std::vector<char> markers = {'"',  '\\', '{',  '}',  ' ',  '\x7f', '\x80', '\xff',
                                       '\0', '\n', '\f', '\r', '\t', '\x0b', '\x0e', 'x'};
    // Past three blocks of the wide scans too, where the processor has them.
    for (std::size_t length = 0; length <= 6 * kMOScanBlock + 3; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const char marker : markers) {
                std::vector<char> source(length);
                for (std::size_t i = 0; i < length; ++i) {
                    source[i] = static_cast<char>('A' + i % 26);
                }
                if (at < length) {
                    source[at] = marker;
                }
                SCOPED_TRACE(testing::Message() << "length " << length << " at " << at << " byte "
                                                << static_cast<int>(marker));
                std::vector<char> out(length, '\x01');
                std::vector<char> expected(length, '\x01');
                const std::size_t copied = CopyPlainRun(source.data(), length, out.data());
                ASSERT_EQ(copied,
                          mo_scan::CopyPlainRunByBytes(source.data(), length, expected.data()));
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + copied, source.begin()));
                std::vector<char> text(length, '\x01');
                const std::size_t taken = CopyTextRun(source.data(), length, text.data());
                ASSERT_EQ(taken,
                          mo_scan::CopyTextRunByBytes(source.data(), length, expected.data()));
                ASSERT_TRUE(std::equal(text.begin(), text.begin() + taken, source.begin()));
            }
        }
    }
}

TEST(WireScan, NumbersOfEveryWidthReadBackWhereverTheyStand) {
    std::vector<uint32_t> values = {0, 1, 9, 4294967295u};
    for (uint64_t power = 10; power <= 4294967295u; power *= 10) {
        values.push_back(static_cast<uint32_t>(power - 1));
        values.push_back(static_cast<uint32_t>(power));
        values.push_back(static_cast<uint32_t>(power + 7));
    }
    for (const uint32_t value : values) {
        SCOPED_TRACE(value);
        // Alone (fewer than eight bytes left after some) and followed by more fields.
        for (const bool followed : {false, true}) {
            CMOWireWriter writer;
            writer.WriteU32(value);
            if (followed) {
                writer.WriteString("after");
            }
            EXPECT_EQ(writer.Data().substr(0, std::to_string(value).size() + 1),
                      std::to_string(value) + "\n");
            CMOWireReader reader(writer.Data());
            EXPECT_EQ(reader.ReadU32(), value);
            if (followed) {
                EXPECT_EQ(reader.ReadString(), "after");
            }
            EXPECT_TRUE(reader.IsGood());
            EXPECT_EQ(reader.BytesToRead(), 0u);
        }
    }

    struct Case {
        const char* name;
        std::string body;
        std::function<int64_t(CMOWireReader&)> read;
        std::optional<int64_t> value;  // what is read; none: the reader fails
    };
    const auto u16 = [](CMOWireReader& r) { return r.ReadU16(); };
    const auto i16 = [](CMOWireReader& r) { return r.ReadI16(); };
    const auto u32 = [](CMOWireReader& r) { return r.ReadU32(); };
    const auto i32 = [](CMOWireReader& r) { return r.ReadI32(); };
    const std::string more = "0\n0\n0\n0\n";
    const Case cases[] = {
        {"u16 over its range with more to read", "100000\n" + more, u16, std::nullopt},
        {"u16 just over its range", "65536\n" + more, u16, std::nullopt},
        {"u16 at its limit", "65535\n" + more, u16, 65535},
        {"i16 over its range", "32768\n" + more, i16, std::nullopt},
        {"negative i32", "-2147483648\n" + more, i32, -2147483648LL},
        {"i32 over its range", "2147483648\n" + more, i32, std::nullopt},
        {"leading zeros", "0000000000000000042\n" + more, u32, 42},
        {"seven digits and no line feed", "1234567\"" + more, u32, 1234567},
        {"eight digits", "12345678\n" + more, u32, 12345678},
        {"digits up to the end", "12345678", u32, 12345678},
        {"a number ends at a letter", "12a\n" + more, u32, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMOWireReader reader(c.body);
        const int64_t got = c.read(reader);
        if (!c.value) {
            EXPECT_TRUE(reader.Failed());
        } else {
            EXPECT_TRUE(reader.IsGood());
            EXPECT_EQ(got, c.value);
        }
    }
}

// A peer's string may hold control bytes as they are; only line feed, form feed and return are
// folding. Long enough that the block scan meets them.
TEST(WireScan, RawControlBytesInAStringStandForThemselves) {
    const std::string text = "start \x01\x0b\t\x0e middle\x7f\x80 and on to the end of it";
    const std::string body =
        std::to_string(text.size()) + "\n\"" + text.substr(0, 20) + "\r\n" + text.substr(20) + "\"";
    CMOWireReader reader(body);
    EXPECT_EQ(reader.ReadString(), text);
    EXPECT_TRUE(reader.IsGood());
    EXPECT_EQ(reader.BytesToRead(), 0u);
}

TEST(WireScan, WriterBufferShowsWhatWasWrittenAcrossResets) {
    CMOWireWriter writer(std::string(4, '\0'));
    writer.WriteU32(12);
    EXPECT_EQ(writer.Data(), std::string(4, '\0') + "12\n");
    // Writing after a look at the data goes on where it stopped.
    writer.WriteString(std::string(200, 'q'));
    EXPECT_EQ(writer.Size(), writer.Data().size());
    EXPECT_EQ(writer.View(), writer.Data());
    EXPECT_EQ(writer.Data().substr(4, 9), "12\n200\n\"q");
    writer.Overwrite(0, "ABCD");
    EXPECT_EQ(writer.Data().substr(0, 6), "ABCD12");

    // A reset keeps the memory but starts the text and the column afresh.
    writer.Reset("xy");
    EXPECT_EQ(writer.Data(), "xy");
    EXPECT_EQ(writer.Column(), 0u);
    writer.WriteChar('a');
    EXPECT_EQ(writer.Data(), "xya");
    EXPECT_EQ(writer.Column(), 1u);
}

}  // namespace
