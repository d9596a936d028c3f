/*
 * Checks the text format of the wire, the messages and frames built on it, and the date type that
 * travels in it. Encoding tests compare the writer's bytes with exact expectations and read them
 * back. Message tests follow a request through its header, its reply and its forwarding. Frame
 * tests feed a scripted byte source to ReceiveRequest and ReceiveFrame and check each way a
 * delivery can end. The helpers Body and Frame remove and add the 4-byte length prefix that
 * separates a message body from a frame.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/MODateTime.h"
#include "framework/MOFrameReader.h"
#include "framework/MOMessage.h"
#include "framework/MOMessageKind.h"
#include "framework/MOObject.h"
#include "framework/MOObjectReference.h"
#include "framework/MOSocketError.h"
#include "framework/MOStatus.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

namespace {

using namespace std::string_literals;

// One field of a test body: how to write it and how to check it reads back.
struct Field {
    // Both functions have to use the same type, since the bytes do not say which type they hold.
    // Fields must also be checked in the order they were written.
    std::function<void(CMOWireWriter&)> write;
    std::function<void(CMOWireReader&)> check;
};

// The value is captured by copy because the functions run long after this call has returned.
Field U16(uint16_t v) {
    return {[v](CMOWireWriter& w) { w.WriteU16(v); },
            [v](CMOWireReader& r) { EXPECT_EQ(r.ReadU16(), v); }};
}
Field U32(uint32_t v) {
    return {[v](CMOWireWriter& w) { w.WriteU32(v); },
            [v](CMOWireReader& r) { EXPECT_EQ(r.ReadU32(), v); }};
}
Field I16(int16_t v) {
    return {[v](CMOWireWriter& w) { w.WriteI16(v); },
            [v](CMOWireReader& r) { EXPECT_EQ(r.ReadI16(), v); }};
}
Field I32(int32_t v) {
    return {[v](CMOWireWriter& w) { w.WriteI32(v); },
            [v](CMOWireReader& r) { EXPECT_EQ(r.ReadI32(), v); }};
}
Field Double(double v) {
    return {[v](CMOWireWriter& w) { w.WriteDouble(v); },
            [v](CMOWireReader& r) { EXPECT_EQ(r.ReadDouble(), v); }};
}
Field Char(char v) {
    return {[v](CMOWireWriter& w) { w.WriteChar(v); },
            [v](CMOWireReader& r) { EXPECT_EQ(r.ReadChar(), v); }};
}
Field String(std::string v) {
    return {[v](CMOWireWriter& w) { w.WriteString(v); },
            [v](CMOWireReader& r) { EXPECT_EQ(r.ReadString(), v); }};
}

struct EncodingCase {
    const char* name;
    std::vector<Field> fields;
    std::string bytes;
};

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// The letters run from A to Z and start again at the 27th character, so a character lost, doubled
// or moved at a fold shows up in a comparison. None of them needs an escape, so each takes one
// column.
std::string Printable(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(static_cast<char>('A' + i % 26));
    }
    return s;
}

// A number ends with a line feed. A string is its length, a line feed and the quoted text, with
// nothing after the closing quote, and a single character has no end mark at all. The length
// counts the bytes before encoding: "a b" is announced as 3 although its space takes four columns.
TEST(WireEncoding, WritesTheProtocolBytesAndReadsThemBack) {
    const std::string hundred = Printable(100);
    const EncodingCase cases[] = {
        {"u32 one", {U32(1)}, "1\n"},
        {"header word pair", {U16(0), U16(1)}, "0\n1\n"},
        {"string with a space", {String("a b")}, "3\n\"a\\x20b\""},
        {"empty string", {String("")}, "0\n\"\""},
        // The quote takes column 2, so the 79th character would be at column 81.
        {"folded before the 79th character",
         {String(hundred)},
         "100\n\"" + hundred.substr(0, 78) + "\n" + hundred.substr(78) + "\""},
        // 77 characters reach column 79; the 4-column unit moves whole to the next line.
        {"escape unit moved whole",
         {String(Repeat('a', 77) + " ")},
         "78\n\"" + Repeat('a', 77) + "\n\\x20\""},
        // A 2-column unit ending exactly at column 80 stays on its line; the closing quote does
        // not.
        {"unit ending at column 80",
         {String(Repeat('a', 76) + "\"")},
         "77\n\"" + Repeat('a', 76) + "\\\"\n\""},
        {"flags", {Char('\x00'), Char('\x01')}, "\\x00\\x01"},
        {"signed and extremes",
         {I32(-5), I16(-32768), U32(4294967295u), I32(-2147483647 - 1), U16(65535)},
         "-5\n-32768\n4294967295\n-2147483648\n65535\n"},
        {"double",
         {Double(1.5), Double(-0.25)},
         "1.5000000000000000e+00\n-2.5000000000000000e-01\n"},
        {"escapes",
         {String("\b\t\n\f\r\"\\{}~!\x7f\xff")},
         "13\n\"\\b\\t\\n\\f\\r\\\"\\\\\\[\\]~!\\x7f\\xff\""},
        {"fields run together",
         {String("x"), U32(7), String("yz"), Char('q')},
         "1\n\"x\"7\n2\n\"yz\"q"},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One writer takes all fields of a case, so the expected bytes also show that nothing is
        // put between them.
        CMOWireWriter writer;
        for (const Field& f : c.fields) {
            f.write(writer);
        }
        EXPECT_EQ(writer.Data(), c.bytes);
        CMOWireReader reader(writer.Data());
        for (const Field& f : c.fields) {
            f.check(reader);
        }
        EXPECT_TRUE(reader.IsGood());
        // A good state with no bytes left shows that the fields were read to their exact ends. A
        // reader that stopped short would leave something over.
        EXPECT_EQ(reader.BytesToRead(), 0u);
    }
}

// The encoding of a string spelled out one unit at a time, as the protocol states it.
std::string ReferenceString(const std::string& s) {
    // The announced length is the raw byte count and takes no notice of escapes or folds.
    std::string out = std::to_string(s.size()) + "\n";
    // Counting starts at 1, so the opening quote brings the column to 2 and 78 plain characters
    // bring it to 80.
    uint32_t column = 1;
    const auto put = [&](const std::string& unit) {
        column += static_cast<uint32_t>(unit.size());
        // A unit that ends exactly at column 80 stays; one that would pass it moves whole to the
        // next line. After a fold the column is the size of the unit alone, so later lines hold 80
        // characters where the first holds 79.
        if (column > 80) {
            out += "\n";
            column = static_cast<uint32_t>(unit.size());
        }
        out += unit;
    };
    put("\"");
    for (const char c : s) {
        // Where char is signed, bytes from 128 up are negative. The hex digits below are looked up
        // by b >> 4, which has to lie between 0 and 15.
        const auto b = static_cast<unsigned char>(c);
        // Braces change shape as well as getting a backslash: { is written as \[ and } as \].
        // Neither brace therefore appears in the encoded text. An empty result means that the byte
        // has no short form.
        const std::string named = b == 8      ? "b"
                                  : b == 9    ? "t"
                                  : b == 10   ? "n"
                                  : b == 12   ? "f"
                                  : b == 13   ? "r"
                                  : b == '"'  ? "\""
                                  : b == '\\' ? "\\"
                                  : b == '{'  ? "["
                                  : b == '}'  ? "]"
                                              : "";
        if (!named.empty()) {
            put("\\" + named);
        } else if (b >= 0x21 && b <= 0x7E) {
            put(std::string(1, c));
        } else {
            static const char hex[] = "0123456789abcdef";
            // A space is 0x20 and falls just outside the plain range, so it becomes \x20, and byte
            // 255 becomes \xff. White space inside the quotes can then come from folding alone,
            // which is what lets a reader skip it.
            put(std::string{'\\', 'x', hex[b >> 4], hex[b & 15]});
        }
    }
    put("\"");
    return out;
}

TEST(WireEncoding, EveryByteRoundTripsAsCharacterAndInStrings) {
    std::string all;
    CMOWireWriter writer;
    // The loop variable is an int because an 8-bit counter would wrap around before reaching 256
    // and never end the loop.
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
        writer.WriteChar(static_cast<char>(b));
    }
    writer.WriteString(all);
    // Random byte strings of many lengths, between numbers, so that folding lands everywhere. The
    // bytes must match what one unit at a time would give.
    std::mt19937 random(20261218);
    // The generator has a fixed seed, so each run makes the same strings and a failure can be
    // repeated.
    std::vector<std::string> strings;
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 399, which covers the empty string and strings that fold several
        // times.
        std::string s(random() % 400, '\0');
        // Every other string is mostly letters, so that long runs of plain bytes meet the fold.
        for (char& c : s) {
            // For even i each byte is random over the full range. For odd i about one byte in 16
            // is, and the others are lower-case letters.
            c = static_cast<char>(i % 2 == 0 || random() % 16 == 0 ? random() & 0xFF
                                                                   : 'a' + random() % 26);
        }
        strings.push_back(s);
        writer.WriteString(s);
        // A second writer holds this string alone, so its output can be compared with the
        // reference as a whole.
        CMOWireWriter alone;
        alone.WriteString(s);
        ASSERT_EQ(alone.Data(), ReferenceString(s));
        // A number behind each string shows that the reader found the string's end: one byte too
        // few or too many would spoil the number.
        writer.WriteU32(static_cast<uint32_t>(i));
    }
    CMOWireReader reader(writer.Data());
    for (int b = 0; b < 256; ++b) {
        ASSERT_EQ(static_cast<unsigned char>(reader.ReadChar()), b);
    }
    // Reading follows the order of writing: first the 256 single characters, then the string of
    // all bytes, then the pairs of string and number.
    EXPECT_EQ(reader.ReadString(), all);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(reader.ReadString(), strings[i]);
        ASSERT_EQ(reader.ReadU32(), static_cast<uint32_t>(i));
    }
    EXPECT_TRUE(reader.IsGood());
    EXPECT_EQ(reader.BytesToRead(), 0u);
}

TEST(WireEncoding, FloatingPointValuesRoundTripExactly) {
    // The list includes the largest finite double, 1.7976931348623157e308, and the smallest
    // positive one, 5e-324. The comparison is exact, so losing a single digit in the text could
    // fail it.
    const double values[] = {0.1, -123456.789, 1e-300, 1.7976931348623157e308, 5e-324, 0.0, 3.0};
    CMOWireWriter writer;
    for (const double v : values) {
        writer.WriteDouble(v);
    }
    writer.WriteFloat(0.1f);
    CMOWireReader reader(writer.Data());
    for (const double v : values) {
        EXPECT_EQ(reader.ReadDouble(), v);
    }
    EXPECT_EQ(reader.ReadFloat(), 0.1f);
    EXPECT_TRUE(reader.IsGood());
    EXPECT_EQ(reader.BytesToRead(), 0u);
    // 0.1 has no exact binary form, and at 17 significant digits the difference shows as the final
    // 1. The number takes 22 characters and the line feed is the 23rd.
    EXPECT_EQ(writer.Data().substr(0, 23), "1.0000000000000001e-01\n");
}

TEST(WireEncoding, ReaderAcceptsWhatPeersMayWrite) {
    // Each body differs from what CMOWireWriter produces but has to be read without failure. The
    // check at the end is for a good state and not for an empty rest.
    struct Case {
        const char* name;
        std::string body;
        std::function<void(CMOWireReader&)> check;
    };
    const Case cases[] = {
        {"white space before numbers", " \t\r\v\f\n42\n+7",
         [](CMOWireReader& r) {
             // White space before a number is skipped, a plus sign is allowed, and the last number
             // may end with the body instead of a line feed.
             EXPECT_EQ(r.ReadU32(), 42u);
             EXPECT_EQ(r.ReadI32(), 7);
         }},
        {"white space before a character", "\n\n  \\x41",
         [](CMOWireReader& r) { EXPECT_EQ(r.ReadChar(), 'A'); }},
        {"folding anywhere between units", "3\n  \"a\r\n\fb\n\\x20\"",
         [](CMOWireReader& r) { EXPECT_EQ(r.ReadString(), "ab "); }},
        {"unknown escape stands for itself", "3\n\"\\q\\X\\'\"",
         [](CMOWireReader& r) { EXPECT_EQ(r.ReadString(), "qX'"); }},
        {"upper-case hex", "\\x4A", [](CMOWireReader& r) { EXPECT_EQ(r.ReadChar(), 'J'); }},
        {"hex unit ended early by a line feed", "2\n\"\\x4\n!\"",
         [](CMOWireReader& r) { EXPECT_EQ(r.ReadString(), "\x04!"); }},
        {"any exponent width", "1.5e+000\n-2E3\n",
         [](CMOWireReader& r) {
             // The writer's exponents have a sign and at least two digits. Here a three-digit
             // exponent and a capital E with a single digit must give the same kind of result.
             EXPECT_EQ(r.ReadDouble(), 1.5);
             EXPECT_EQ(r.ReadFloat(), -2000.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMOWireReader reader(c.body);
        c.check(reader);
        EXPECT_TRUE(reader.IsGood());
    }
}

TEST(WireEncoding, MalformedBodiesFailTheReader) {
    struct Case {
        const char* name;
        std::string body;
        std::function<void(CMOWireReader&)> read;
    };
    // The returned number is ignored, because for these rows what matters is the failed state
    // afterwards.
    const auto u32 = [](CMOWireReader& r) { r.ReadU32(); };
    // A string that fails must come back empty. The characters read before the fault are not
    // handed out.
    const auto str = [](CMOWireReader& r) { EXPECT_EQ(r.ReadString(), ""); };
    // Range errors sit one step outside the type: 4294967296 for 32 bits unsigned, 65536 for 16
    // bits, -32769 and 2147483648 for the signed ones. A string must fail whether it holds more or
    // fewer characters than announced.
    const Case cases[] = {
        {"number that does not parse", "abc\n", u32},
        {"sign without digits", "-\n", u32},
        {"empty body", "", u32},
        {"u32 out of range", "4294967296\n", u32},
        {"huge number", "99999999999999999999999\n", u32},
        {"negative unsigned", "-1\n", u32},
        {"u16 out of range", "65536\n", [](CMOWireReader& r) { r.ReadU16(); }},
        {"i16 out of range", "-32769\n", [](CMOWireReader& r) { r.ReadI16(); }},
        {"i32 out of range", "2147483648\n", [](CMOWireReader& r) { r.ReadI32(); }},
        {"double that does not parse", "x1.0\n", [](CMOWireReader& r) { r.ReadDouble(); }},
        {"float out of range", "1e300\n", [](CMOWireReader& r) { r.ReadFloat(); }},
        {"string without opening quote", "3\nabc\"", str},
        {"string with more characters than announced", "2\n\"abc\"", str},
        {"string with fewer characters than announced", "4\n\"abc\"", str},
        {"string longer than the body", "4000000000\n\"ab\"", str},
        {"string without closing quote", "3\n\"abc", str},
        {"string ending inside an escape", "1\n\"\\", str},
        {"hex escape without digits", "1\n\"\\xg\"", str},
        {"character at the end", "  \n", [](CMOWireReader& r) { r.ReadChar(); }},
        {"truncated hex character", "\\x", [](CMOWireReader& r) { r.ReadChar(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own reader, since a failed one stays failed.
        CMOWireReader reader(c.body);
        c.read(reader);
        EXPECT_TRUE(reader.Failed());
    }
}

TEST(WireEncoding, FailedStateIsStickyAndLongStringsAreSkipped) {
    // Two characters are announced and three follow. The length, its line feed, the opening quote,
    // abc and the closing quote make 7 characters, so position 7 is just before the number 7.
    const std::string body = "2\n\"abc\"7\n";
    CMOWireReader reader(body);
    EXPECT_EQ(reader.ReadString(), "");
    EXPECT_TRUE(reader.Failed());
    // The surplus was skipped up to the closing quote, but nothing after the failure is read.
    EXPECT_EQ(reader.Position(), 7u);
    // A failed reader answers 0 or an empty string and does not move. Callers can read a whole
    // group of fields and check the state once at the end.
    EXPECT_EQ(reader.ReadU32(), 0u);
    EXPECT_EQ(reader.ReadString(), "");
    EXPECT_EQ(reader.Position(), 7u);
}

// --- messages and frames ---------------------------------------------------------------------

std::string Body(const CMOMessage& message) {
    // Leaves out the 4-byte length prefix. The message must have at least those 4 bytes of output:
    // one made by BodyOnly reports a length of 0, and subtracting 4 from that would wrap around.
    return std::string(message.OutputBuffer() + 4, message.OutputLength() - 4);
}

TEST(Message, RequestHeaderAndFrameLength) {
    // 12 bytes of numbers, 21 of endpoint and 4 of empty subject: a 37-byte body.
    CMOMessage request("ABCDEFGHIJKLMNOP", "", MOMessageKind::ManagerHello);
    // Call this after the last write, since it settles the prefix for the body as it stands.
    ASSERT_TRUE(request.FinishLength());
    ASSERT_EQ(request.OutputLength(), 41u);
    // Hex 25 is 37, the body length, with the lowest byte first. The s suffix keeps the three zero
    // bytes, where a plain literal would end at the first of them.
    EXPECT_EQ(std::string(request.OutputBuffer(), 4), "\x25\x00\x00\x00"s);
    // In order these are the reserved word, the kind (0x6f is 111), the first and second word, the
    // direction, the endpoint and the subject. A new request writes 0, 0 and 1 for the three words
    // that are carried along.
    EXPECT_EQ(Body(request), "0\n111\n0\n1\n1\n16\n\"ABCDEFGHIJKLMNOP\"0\n\"\"");
    EXPECT_EQ(request.GetKind(), 0x6fu);
    EXPECT_EQ(request.GetDirection(), MODirection::kRequest);
    EXPECT_EQ(request.GetOrigin(), nullptr);

    // Long bodies: the prefix is little-endian.
    CMOMessage big("e", "s", 0x1234);
    // WriteRaw adds the bytes without length, quotes or folding. A body of more than 65535 bytes
    // makes the third byte of the prefix matter too.
    big.OutStream().WriteRaw(std::string(70000, 'x'));
    ASSERT_TRUE(big.FinishLength());
    const uint32_t n = static_cast<uint32_t>(big.OutputLength() - 4);
    unsigned char prefix[4];
    std::memcpy(prefix, big.OutputBuffer(), 4);
    // The four bytes are put together by hand with the lowest first, so the check gives the same
    // answer whatever the byte order of the machine running it.
    EXPECT_EQ(prefix[0] | prefix[1] << 8 | prefix[2] << 16 | prefix[3] << 24, static_cast<int>(n));
}

TEST(Message, ReplyRepeatsTheRequestHeaderWhileTheRequestStaysReadable) {
    // A request from a peer that sets the words the system carries along unread.
    CMOWireWriter peer;
    // These writes follow the header's order on the wire. The values 7, 3 and 4 differ from what a
    // new request would hold, so their return in the reply shows that they were copied and not set
    // afresh.
    peer.WriteU32(7);
    peer.WriteU32(0x1001);
    peer.WriteU16(3);
    peer.WriteU16(4);
    peer.WriteU32(MODirection::kRequest);
    peer.WriteString("CMOSocketAgentServer\\h:1.2.3.4:5\\CMOSocketAgentServer");
    peer.WriteString("CMOSocketControllerServer\\h:1.2.3.4:5\\0");
    peer.WriteU32(42);
    peer.WriteString("argument");

    int connection = 0;  // stands in for the connection; only its address matters
    CMOMessage message(peer.Data(), reinterpret_cast<CMOSocket*>(&connection));
    ASSERT_TRUE(message.InStream().IsGood());
    EXPECT_EQ(message.GetKind(), 0x1001u);
    EXPECT_EQ(message.GetEndpointReference().GetFullName(),
              "CMOSocketAgentServer\\h:1.2.3.4:5\\CMOSocketAgentServer");
    EXPECT_EQ(message.GetSubjectReference().GetFullName(),
              "CMOSocketControllerServer\\h:1.2.3.4:5\\0");
    EXPECT_EQ(message.GetOrigin(), reinterpret_cast<CMOSocket*>(&connection));

    // The reply is made before the arguments are read. The request's body must therefore survive
    // the call, with its reading position still just behind the header.
    message.MakeReply();
    EXPECT_EQ(message.GetDirection(), MODirection::kReply);
    EXPECT_EQ(message.InStream().ReadU32(), 42u);
    CMOStatus ok;
    ok.WriteTo(message.OutStream());
    // Writing the result between two reads shows that the input and output streams of one message
    // do not disturb each other.
    message.OutStream().WriteU32(99);
    EXPECT_EQ(message.InStream().ReadString(), "argument");
    EXPECT_EQ(message.BytesToRead(), 0u);

    ASSERT_TRUE(message.FinishLength());
    CMOMessage reply(Body(message));
    ASSERT_TRUE(reply.InStream().IsGood());
    // The three carried words come back unchanged. In the header just the direction differs from
    // the request.
    EXPECT_EQ(reply.Header().reserved, 7u);
    EXPECT_EQ(reply.Header().firstWord, 3u);
    EXPECT_EQ(reply.Header().secondWord, 4u);
    EXPECT_EQ(reply.GetDirection(), MODirection::kReply);
    EXPECT_EQ(reply.GetKind(), 0x1001u);
    EXPECT_EQ(reply.GetSubjectReference().GetFullName(),
              message.GetSubjectReference().GetFullName());
    CMOStatus status;
    // False means that no error was reported, and the reader now stands at the result, 99, which
    // the caller reads next.
    EXPECT_FALSE(ReadReplyStatus(reply.InStream(), status));
    EXPECT_EQ(reply.InStream().ReadU32(), 99u);
    EXPECT_TRUE(reply.InStream().IsGood());
}

TEST(Message, ForwardingCarriesACapturedRecordByteForByte) {
    auto captured = CMOMessage::BodyOnly(CMOObjectReference("CMOSocketPhyDeviceServer\\m\\c0\\d1"));
    // A captured body has no header and no prefix, so the output length is 0 although the stream
    // itself fills up below.
    EXPECT_EQ(captured->OutputLength(), 0u);
    captured->OutStream().WriteString(captured->GetSubjectReference().GetFullName());
    captured->OutStream().WriteU32(5);
    const std::string record = captured->OutStream().Data();

    // The subject is taken over from the captured message, while the endpoint and the kind are
    // given anew. This is how one captured record can be sent to different receivers.
    CMOMessage forwarded(*captured, CMOObjectReference("CMOSocketUpdaterServer\\client\\1"),
                         MOMessageKind::UpdaterObjectUpdate);
    ASSERT_TRUE(forwarded.FinishLength());
    CMOMessage received(Body(forwarded));
    ASSERT_TRUE(received.InStream().IsGood());
    EXPECT_EQ(received.GetKind(), MOMessageKind::UpdaterObjectUpdate);
    EXPECT_EQ(received.GetDirection(), MODirection::kRequest);
    EXPECT_EQ(received.GetEndpointReference().GetFullName(), "CMOSocketUpdaterServer\\client\\1");
    EXPECT_EQ(received.GetSubjectReference().GetFullName(), "CMOSocketPhyDeviceServer\\m\\c0\\d1");
    // The end of the forwarded body is compared with the record byte for byte. Reading and writing
    // it again might fold it differently, so this shows that it was copied.
    EXPECT_EQ(Body(forwarded).substr(Body(forwarded).size() - record.size()), record);
    EXPECT_EQ(received.InStream().ReadString(), "CMOSocketPhyDeviceServer\\m\\c0\\d1");
    EXPECT_EQ(received.InStream().ReadU32(), 5u);
    EXPECT_EQ(received.BytesToRead(), 0u);
}

TEST(Message, ObjectsAddressTheirOwner) {
    // Declared before the objects that point at them, so these references are destroyed after the
    // objects are.
    CMOObjectReference agentReference("CMOSocketAgentServer", "h:10.0.0.1:4991", "agent");
    CMOObjectReference diskReference("CMOSocketLogDriveServer", "h:10.0.0.1:4991", "c0\\3");
    CMOObjectReference updaterReference("CMOSocketUpdaterServer", "client:10.0.0.2:5000", "u");
    CMOObject agent;
    CMOObject disk;
    CMOObject updater;
    agent.SetReference(&agentReference);
    disk.SetReference(&diskReference);
    disk.SetOwner(&agent);
    updater.SetReference(&updaterReference);

    // An object's command goes to its owner and speaks about the object: the endpoint is the
    // agent's reference and the subject the disk's.
    CMOMessage command(disk, 0x1001);
    EXPECT_EQ(command.GetEndpointReference(), agentReference);
    EXPECT_EQ(command.GetSubjectReference(), diskReference);
    // Without an owner the endpoint is empty.
    CMOMessage ownerless(agent, MOMessageKind::AgentGetAccessLevel);
    EXPECT_EQ(ownerless.GetEndpointReference().GetFullName(), "");

    auto captured = CMOMessage::BodyOnly(disk);
    EXPECT_EQ(captured->GetSubjectReference(), diskReference);
    disk.WriteTo(captured->OutStream());
    // Given an object as the target, the forwarded message takes that object's own reference as
    // endpoint, not its owner's as a command does.
    CMOMessage forwarded(*captured, updater, MOMessageKind::UpdaterObjectUpdate);
    EXPECT_EQ(forwarded.GetEndpointReference(), updaterReference);
    EXPECT_EQ(forwarded.GetSubjectReference(), diskReference);
    ASSERT_TRUE(forwarded.FinishLength());
    CMOMessage received(Body(forwarded));
    EXPECT_EQ(received.GetSubjectReference().GetInstanceName(), "c0\\3");
    // The record an object writes begins with its full name, and for a bare CMOObject nothing
    // follows it.
    EXPECT_EQ(received.InStream().ReadString(), diskReference.GetFullName());
    EXPECT_EQ(received.BytesToRead(), 0u);

    // The references are locals of this test, so the objects let go of them before any of them is
    // destroyed.
    for (CMOObject* o : {&agent, &disk, &updater}) {
        o->SetReference(nullptr);
    }
}

// Bytes handed out in the pieces a connection would deliver, up to where the peer closes.
class ScriptedSource : public CMOByteSource {
  public:
    // With the default of -1 the read counter, which starts at 0 and counts up, never matches and
    // no read fails. A value of 1 lets the first read through and fails the second.
    explicit ScriptedSource(std::string bytes, int failAfterReads = -1)
        : bytes_(std::move(bytes)), failAfterReads_(failAfterReads) {}

    // Three results are possible: the full length, 0 when the peer closed before all of it came,
    // and -1 with the reason stored in the status. A partial count is never returned.
    int64_t RecvAll(void* buffer, std::size_t length, CMOStatus& status) override {
        if (reads_++ == failAfterReads_) {
            status.SetError(std::make_unique<CMOSocketError>(5, 10054));
            return -1;
        }
        // Noted before the supply is checked, so a request far larger than the script is recorded
        // too. The tests use it to judge how much the reader asks for at once.
        largestAsk_ = std::max(largestAsk_, length);
        // The rest is computed by subtraction, which cannot wrap because pos_ never passes the
        // end. On a short rest the remaining bytes are used up, and each later read of at least
        // one byte reports a close again.
        if (bytes_.size() - pos_ < length) {
            pos_ = bytes_.size();
            return 0;
        }
        std::memcpy(buffer, bytes_.data() + pos_, length);
        pos_ += length;
        return static_cast<int64_t>(length);
    }

    std::size_t largestAsk_ = 0;

  private:
    std::string bytes_;
    std::size_t pos_ = 0;
    int reads_ = 0;
    int failAfterReads_;
};

std::string Frame(const std::string& body) {
    const auto n = static_cast<uint32_t>(body.size());
    // The length goes lowest byte first: 101 becomes the byte 101 and three zeros. Building the
    // string from a list of characters keeps those zeros, and Body does the reverse for a finished
    // message.
    std::string frame{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF),
                      static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 24)};
    return frame + body;
}

TEST(FrameReader, ReceivesRequestsAndReportsEveryFailure) {
    CMOMessage request("endpoint", "subject", MOMessageKind::AgentGetAccessLevel);
    ASSERT_TRUE(request.FinishLength());
    // One intact frame serves several cases: as it is, cut by its last byte, and with the
    // connection failing on the second read.
    const std::string good(request.OutputBuffer(), request.OutputLength());

    struct Case {
        // A row fails the receive when it has a text. The code is 0 unless the connection itself
        // reported an error, in which case it is the code of that error.
        const char* name;
        std::string bytes;
        int failAfterReads;
        uint32_t code;
        const char* text;  // nullptr: the message arrives
    };
    // The bytes 01 00 00 01 mean 1 + 16777216 = 16777217, one more than the limit. The malformed
    // header and the empty body arrive as complete frames, so they fail later, when the message is
    // built from them.
    const Case cases[] = {
        {"whole frame", good, -1, 0, nullptr},
        {"closed before the length", "", -1, 0,
         "No data received, this could be due to socket being closed or some other error"},
        {"closed inside the length", "\x05\x00"s, -1, 0,
         "No data received, this could be due to socket being closed or some other error"},
        {"closed inside the body", good.substr(0, good.size() - 1), -1, 0,
         "Data for request was not received"},
        {"length over the limit", "\x01\x00\x00\x01"s + "x", -1, 0,
         "Message length of 16777217 bytes exceeds the limit of 16777216 bytes"},
        {"largest length", "\xff\xff\xff\xff"s, -1, 0,
         "Message length of 4294967295 bytes exceeds the limit of 16777216 bytes"},
        {"malformed header", Frame("0\n111\n0\n1\n1\n5\nnoquote"), -1, 0,
         "Unable to create message object to contain request"},
        {"empty body", Frame(""), -1, 0, "Unable to create message object to contain request"},
        {"receive failure", good, 1, 10054, "WSAECONNRESET : Connection reset by peer. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.bytes, c.failAfterReads);
        CMOStatus status;
        int connection = 0;
        auto* origin = reinterpret_cast<CMOSocket*>(&connection);
        // The result and the status have to agree: a message with an untouched status, or null
        // with an error in it.
        std::unique_ptr<CMOMessage> message = ReceiveRequest(source, origin, status);
        // Nothing is ever allocated beyond the limit, whatever the peer announces.
        EXPECT_LE(source.largestAsk_, kMOMaxFrameLength);
        if (c.text == nullptr) {
            ASSERT_NE(message, nullptr);
            EXPECT_TRUE(status.IsOk());
            EXPECT_EQ(message->GetKind(), MOMessageKind::AgentGetAccessLevel);
            EXPECT_EQ(message->GetEndpointReference().GetFullName(), "endpoint");
            EXPECT_EQ(message->GetOrigin(), origin);
            // This request has no arguments, so nothing is left once the header has been read.
            EXPECT_EQ(message->BytesToRead(), 0u);
            continue;
        }
        EXPECT_EQ(message, nullptr);
        ASSERT_TRUE(status.IsError());
        // Failures of the content, such as a length over the limit, are reported as socket errors
        // too, so callers handle one class for all of them.
        EXPECT_NE(dynamic_cast<CMOSocketError*>(status.GetError()), nullptr);
        EXPECT_EQ(status.GetCategory(), MOCategory::kCommunication);
        EXPECT_EQ(status.GetError()->GetCode(), c.code);
        EXPECT_EQ(status.GetError()->GetMessage(), c.text);
    }
}

TEST(FrameReader, FramesFollowOneAnotherOnAConnection) {
    CMOMessage first("a", "b", 0x66);
    CMOMessage second("c", "d", 0x68);
    ASSERT_TRUE(first.FinishLength());
    ASSERT_TRUE(second.FinishLength());
    ScriptedSource source(std::string(first.OutputBuffer(), first.OutputLength()) +
                          std::string(second.OutputBuffer(), second.OutputLength()));
    CMOStatus status;
    // Each call must take exactly one frame. A byte too many would come out of the next frame's
    // prefix and spoil the second kind.
    EXPECT_EQ(ReceiveRequest(source, nullptr, status)->GetKind(), 0x66u);
    EXPECT_EQ(ReceiveRequest(source, nullptr, status)->GetKind(), 0x68u);
    EXPECT_TRUE(status.IsOk());
    // The source is empty now, which counts as a close before the length: no message, and an error
    // in the status.
    EXPECT_EQ(ReceiveRequest(source, nullptr, status), nullptr);
    EXPECT_TRUE(status.IsError());
}

TEST(FrameReader, MemoryFollowsTheBytesReceivedNotTheLengthAnnounced) {
    // 16 MiB announced, ten bytes sent, then the peer closes.
    ScriptedSource stalled("\x00\x00\x00\x01"s + std::string(10, 'x'));
    // The announced length of 16777216 equals the limit and is therefore accepted, so it is the
    // missing bytes that end this receive and not the length check.
    std::string body;
    CMOStatus status;
    EXPECT_EQ(ReceiveFrame(stalled, body, status), MOFrameResult::kClosedInBody);
    EXPECT_LE(stalled.largestAsk_, kMOFrameReadStep);
    // The buffer has to grow with the data. One sized from the announced length at once would hold
    // 16 MiB for a peer that sent ten bytes.
    EXPECT_LE(body.capacity(), 2 * kMOFrameReadStep);

    // A body of several steps still arrives whole and in order.
    std::string big(3 * kMOFrameReadStep + 17, '\0');
    // The values repeat every 251 bytes, a prime number, so steps that were swapped or lost are
    // likely to break the pattern.
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7 % 251);
    }
    ScriptedSource whole(Frame(big));
    EXPECT_EQ(ReceiveFrame(whole, body, status), MOFrameResult::kReceived);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long bodies.
    EXPECT_TRUE(body == big);

    // A smaller limit is refused as the default one is.
    ScriptedSource over(Frame(std::string(101, 'y')));
    // The limit is an optional argument, and the error text names the one that was used. A body of
    // 101 bytes is the smallest that a limit of 100 refuses.
    EXPECT_EQ(ReceiveFrame(over, body, status, 100), MOFrameResult::kFailed);
    ASSERT_TRUE(status.IsError());
    EXPECT_EQ(status.GetError()->GetMessage(),
              "Message length of 101 bytes exceeds the limit of 100 bytes");
}

// --- date and time ---------------------------------------------------------------------------

TEST(DateTime, JulianDaysAndSecondsSince1901) {
    // 2000 and 1600 are leap years because they divide by 400. From 1 January to 29 February 2000
    // there are 59 days, and 2451545 + 59 = 2451604.
    const struct {
        int64_t year;
        int month;
        int day;
        int64_t julianDay;
    } dates[] = {
        {1901, 1, 1, 2415386},  {1970, 1, 1, 2440588},   {2000, 1, 1, 2451545},
        {2000, 2, 29, 2451604}, {2026, 12, 18, 2461393}, {1600, 3, 1, 2305508},
    };
    for (const auto& d : dates) {
        SCOPED_TRACE(d.julianDay);
        EXPECT_EQ(CMODateTime::JulianDayFromCivil(d.year, d.month, d.day), d.julianDay);
        int64_t year = 0;
        int month = 0;
        int day = 0;
        // The way back has to give the same date. The three results start at 0, which is no valid
        // month or day, so a value left unset would be noticed.
        CMODateTime::CivilFromJulianDay(d.julianDay, year, month, day);
        EXPECT_EQ(year, d.year);
        EXPECT_EQ(month, d.month);
        EXPECT_EQ(day, d.day);
    }

    // Wire seconds count from 1901: 2440588 - 2415386 = 25202 days, times 86400, gives the
    // 2177452800 that belongs to Unix second 0. The sum is kept between 0 and 4294967295. Second
    // -1 belongs to the day before, 2440587, so the division into days has to round down and not
    // towards zero.
    const struct {
        int64_t unixSeconds;
        int64_t julianDay;
        uint32_t wireSeconds;
    } moments[] = {
        {0, 2440588, 2177452800u},
        {-2177452800, 2415386, 0u},
        {-2177452801, 2415385, 0u},                          // before 1901: saturated at 0
        {86399, 2440588, 2177539199u},                       // last second of the day
        {-1, 2440587, 2177452799u},                          // the day before the Unix epoch
        {2117514495, 2465096, 4294967295u},                  // the last second the field holds
        {2117514496 + 86400LL * 365, 2465461, 4294967295u},  // later: saturated
    };
    for (const auto& m : moments) {
        SCOPED_TRACE(m.unixSeconds);
        const CMODateTime t = CMODateTime::FromUnixSeconds(m.unixSeconds);
        EXPECT_EQ(t.JulianDay(), m.julianDay);
        EXPECT_EQ(t.WireSeconds(), m.wireSeconds);
        // Saturation touches the wire value alone. The moment itself comes back exactly, even
        // where the 32-bit field could not hold it.
        EXPECT_EQ(t.UnixSeconds(), m.unixSeconds);
    }
}

TEST(DateTime, TravelsAsTwoNumbers) {
    const CMODateTime now = CMODateTime::Now();
    EXPECT_GT(now.WireSeconds(), 3'900'000'000u);  // after 2024
    // The second reading of the clock is taken later, so it may be equal or larger, provided the
    // clock is not set back in between.
    EXPECT_LE(now.WireSeconds(), CMODateTime::NowWireSeconds());
    EXPECT_LE(
        std::abs(now.JulianDay() - CMODateTime::FromUnixSeconds(now.UnixSeconds()).JulianDay()), 1);

    CMOWireWriter writer;
    now.WriteTo(writer);
    CMOWireReader reader(writer.Data());
    CMODateTime back;
    back.ReadFrom(reader);
    EXPECT_EQ(back, now);
    // The day comes first and the seconds within the value second, each as a decimal number with
    // its own line feed.
    EXPECT_EQ(writer.Data(),
              std::to_string(now.JulianDay()) + "\n" + std::to_string(now.Seconds()) + "\n");

    // A record that breaks off leaves the value as it was.
    CMOWireReader broken("2440588\n");
    CMODateTime kept(1, 2);
    // The body holds a day and no seconds. The day by itself can be read, but it must not be
    // stored, or the value would mix a new day with old seconds.
    kept.ReadFrom(broken);
    EXPECT_TRUE(broken.Failed());
    EXPECT_EQ(kept, CMODateTime(1, 2));
}

}  // namespace
