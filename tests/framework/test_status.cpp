/*
 * Checks what the error classes report and how a CMOStatus travels as text inside a message body.
 * The early tests cover default texts, categories and the mapping of system error numbers to
 * WinSock codes. The later ones turn a status into bytes with Record and read those bytes back in
 * two ways: ReadReplyStatus, the client's side, rebuilds the error with its own class, while
 * ReadFrom, the server's side, keeps the plain part. The last tests feed hand-written records,
 * some complete and some broken, and expect the broken ones to come out as communication errors.
 */
#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOObjectError.h"
#include "framework/MOSocketError.h"
#include "framework/MOStatus.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

namespace {

struct DefaultTextCase {
    uint32_t category;
    uint32_t code;
    const char* text;
};

// The category chooses the wording and the code is appended where the wording has room for it: 3
// and 0 give "Framework error: 0", but category 2 ignores its code 9, and categories 5 and 6 have
// no default text. Numbers such as 8 or 99 fall back to the unknown-category text. The code
// 4294967295 must print as unsigned, not as -1.
TEST(ErrorInfo, DefaultTextsFollowTheCategory) {
    const DefaultTextCase cases[] = {
        {1, 4, "Unknown error category: 4"},
        {2, 9, "Object is invalid."},
        {3, 0, "Framework error: 0"},
        {4, 17, "Managed Object error: 17"},
        {5, 0, ""},
        {6, 3, ""},
        {7, 2, "Authorization error: 2"},
        {8, 2, "Unknown error category: 2"},
        {9, 1, "Unknown error category: 1"},
        {12, 0, "Unknown error category: 0"},
        {99, 4294967295u, "Unknown error category: 4294967295"},
    };
    for (const DefaultTextCase& c : cases) {
        SCOPED_TRACE(c.category);
        EXPECT_EQ(CMOErrorInfo(c.category, c.code).GetMessage(), c.text);
    }
    // With the code left out the text still ends in 0, so a missing code counts as 0.
    EXPECT_EQ(CMOErrorInfo(3).GetMessage(), "Framework error: 0");
}

TEST(ErrorInfo, GivenMessageIsKeptEvenWhenEmpty) {
    // Passing an empty text is not the same as passing none: without the third argument category 3
    // and code 7 would produce a default text.
    CMOErrorInfo empty(3, 7, "");
    EXPECT_EQ(empty.GetMessage(), "");
    // SetCategory fills an empty text, but never replaces one.
    empty.SetCategory(4);
    // The filled-in text joins the new category with the code stored at construction, here 4 and
    // 7.
    EXPECT_EQ(empty.GetMessage(), "Managed Object error: 7");
    empty.SetCategory(3);
    // The text is no longer empty, so going back to category 3 changes the number and leaves the
    // wording of category 4 in place. Category and text may therefore disagree after such a
    // sequence.
    EXPECT_EQ(empty.GetMessage(), "Managed Object error: 7");
    EXPECT_EQ(empty.GetCategory(), 3u);
}

// Codes 1 and 2 and the two texts still differ after Assign, yet IsEqual answers true. Code that
// needs to compare whole errors has to compare code and message itself.
TEST(ErrorInfo, AssignAndIsEqualLookAtTheCategoryOnly) {
    CMOErrorInfo a(3, 1, "first");
    const CMOErrorInfo b(7, 2, "second");
    EXPECT_FALSE(a.IsEqual(b));
    a.Assign(b);
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_EQ(a.GetCode(), 1u);
    EXPECT_EQ(a.GetMessage(), "first");
    EXPECT_FALSE(a.HasDetails());
    // The subclasses report details by their class, not by their content: this object error was
    // given a message and nothing more, and still answers true.
    EXPECT_TRUE(CMOObjectError(4, "x").HasDetails());
    EXPECT_TRUE(CMOSocketError(5, 0).HasDetails());
}

// This constructor takes no code, so an object error reports 0 until something else sets one. The
// numeric details start at 0 and the two texts start empty.
TEST(ObjectError, StartsWithCodeZeroAndEmptyDetails) {
    const CMOObjectError error(4, "Physical Device Object is no longer valid");
    EXPECT_EQ(error.GetCategory(), 4u);
    EXPECT_EQ(error.GetCode(), 0u);
    EXPECT_EQ(error.GetMessage(), "Physical Device Object is no longer valid");
    EXPECT_EQ(error.GetShortDetail(), 0u);
    EXPECT_EQ(error.GetLongDetail(), 0u);
    EXPECT_EQ(error.GetDetailA(), "");
    EXPECT_EQ(error.GetDetailB(), "");
}

// The text is compared whole, trailing spaces included, because they differ from one code to the
// next.
struct SocketTextCase {
    uint32_t category;
    uint32_t code;
    const char* extra;
    const char* text;
};

// The message is the category's default text, then the entry for the code, then the extra text.
// Code 10061 with "host1" gives "Connection refused. " followed by " (host1) ", hence the two
// spaces in the middle. With code 0 the extra text stands alone without brackets. An unknown code
// such as 12345 adds no entry, but still brackets the extra text.
TEST(SocketError, TextFromCodeAndExtra) {
    const SocketTextCase cases[] = {
        {5, 10061, "", "WSAECONNREFUSED : Connection refused. "},
        {5, 10061, "host1", "WSAECONNREFUSED : Connection refused.  (host1) "},
        {5, 0, "Data for request was not received", "Data for request was not received"},
        {5, 0, "", ""},
        {5, 12345, "10.0.0.1", " (10.0.0.1) "},
        {5, 12345, "", ""},
        {5, 10009, "", "WSAEBADF : "},
        {5, 10038, "", "WSAENOTSOCK : Socket operation on non-socket."},
        {5, 11004, "", "WSANO_DATA : Valid name, no data record of requested type."},
        // Another category starts from its own default text.
        {3, 10054, "", "Framework error: 10054WSAECONNRESET : Connection reset by peer. "},
    };
    for (const SocketTextCase& c : cases) {
        SCOPED_TRACE(c.code);
        const CMOSocketError error(c.category, c.code, c.extra);
        EXPECT_EQ(error.GetMessage(), c.text);
        EXPECT_EQ(error.GetCategory(), c.category);
        EXPECT_EQ(error.GetCode(), c.code);
    }
    // Leaving out the extra text has the same effect as passing an empty one.
    EXPECT_EQ(CMOSocketError(5, 10060).GetMessage(), "WSAETIMEDOUT : Connection timed out.");
}

TEST(SocketError, LocalErrorsMapToWinSockCodes) {
    // Several local errors may share one code: EPIPE and ECONNRESET both become 10054. ENOENT has
    // no WinSock counterpart here and yields 0, which callers have to treat as "no number".
    const struct {
        int err;
        uint32_t code;
    } errnoCases[] = {
        {ECONNREFUSED, 10061}, {ECONNRESET, 10054},   {EPIPE, 10054},         {EADDRINUSE, 10048},
        {ETIMEDOUT, 10060},    {EHOSTUNREACH, 10065}, {ENOTSOCK, 10038},      {EWOULDBLOCK, 10035},
        {EINTR, 10004},        {EMFILE, 10024},       {EADDRNOTAVAIL, 10049}, {ENOENT, 0},
    };
    for (const auto& c : errnoCases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(WinSockCodeFromErrno(c.err), c.code);
    }
    EXPECT_EQ(WinSockCodeFromResolver(EAI_NONAME, 0), 11001u);
    EXPECT_EQ(WinSockCodeFromResolver(EAI_AGAIN, 0), 11002u);
    EXPECT_EQ(WinSockCodeFromResolver(EAI_FAIL, 0), 11003u);
    // EAI_SYSTEM says that the real cause is in errno, so here the second argument decides the
    // result: ECONNREFUSED becomes 10061. The other resolver codes are mapped directly.
    EXPECT_EQ(WinSockCodeFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061u);
    EXPECT_EQ(WinSockCodeFromHostErrno(HOST_NOT_FOUND), 11001u);

    const auto mapped = MakeErrnoSocketError(ECONNREFUSED, "host1");
    EXPECT_EQ(mapped->GetMessage(), "WSAECONNREFUSED : Connection refused.  (host1) ");
    // Without a WinSock number the system's description stands in the text, under code 0.
    const auto unmapped = MakeErrnoSocketError(ENOENT, "host1");
    EXPECT_EQ(unmapped->GetCode(), 0u);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a test for the prefix "host1: ".
    EXPECT_EQ(unmapped->GetMessage().rfind("host1: ", 0), 0u);
    // The prefix "host1: " is 7 characters long, so a longer message proves that a description
    // follows. Its wording is not compared, since it belongs to the system.
    EXPECT_GT(unmapped->GetMessage().size(), 7u);
    EXPECT_EQ(MakeResolverSocketError(EAI_NONAME, 0, "nohost")->GetCode(), 11001u);
}

TEST(Status, HoldsOneErrorAndAnswersCategoryOne) {
    CMOStatus status;
    EXPECT_TRUE(status.IsOk());
    EXPECT_FALSE(status.IsError());
    EXPECT_EQ(status.GetError(), nullptr);
    EXPECT_EQ(status.GetKey(), 0u);
    // Without an error, SetCategory does nothing.
    status.SetCategory(3);
    // Category 1 is the answer of a status without an error. It does not come from a stored error
    // object, which is why the call with 3 just before left no trace.
    EXPECT_EQ(status.GetCategory(), 1u);
    EXPECT_TRUE(status.IsOk());

    status.SetError(std::make_unique<CMOErrorInfo>(6));
    // A second SetError replaces the first: category 6 is gone and the socket error's 5 and 10054
    // are what the status reports. The status takes ownership of the object passed in.
    status.SetError(std::make_unique<CMOSocketError>(5, 10054));
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(status.GetCategory(), 5u);
    EXPECT_EQ(status.GetError()->GetCode(), 10054u);
    // With an error held, the same call that did nothing before now takes effect.
    status.SetCategory(9);
    EXPECT_EQ(status.GetCategory(), 9u);
    status.SetKey(77);
    // The key is stored beside the error, not in it. Clear drops the error and leaves 77, so a
    // status used again carries its old key until SetKey is called.
    status.Clear();
    EXPECT_TRUE(status.IsOk());
    EXPECT_EQ(status.GetKey(), 77u);

    // Constructing a status from a category creates a plain error with code 0 and the default text
    // at once, so such a status starts as failed.
    const CMOStatus framework(3);
    EXPECT_EQ(framework.GetError()->GetMessage(), "Framework error: 0");
    EXPECT_EQ(framework.GetError()->GetCode(), 0u);
}

// --- status records ----------------------------------------------------------------------------

std::string Record(const CMOStatus& status) {
    // A fresh writer for each call means the result holds this one record and nothing before it,
    // so tests can compare or cut it as a whole.
    CMOWireWriter writer;
    status.WriteTo(writer);
    return writer.Data();
}

TEST(StatusRecord, NoErrorIsOneFlagUnit) {
    const CMOStatus ok;
    // The doubled backslash makes this four characters, \x00 spelled out, and not one zero byte.
    // Flags travel in this escaped form.
    EXPECT_EQ(Record(ok), "\\x00");

    // The client leaves its status as it was; the server's reader ends without error.
    const std::string record = Record(ok);
    // Starting both sides with an error of category 3 makes the difference visible:
    // ReadReplyStatus returns false and keeps the old error, while ReadFrom removes it.
    CMOStatus client(3);
    CMOWireReader reader(record);
    EXPECT_FALSE(ReadReplyStatus(reader, client));
    EXPECT_EQ(client.GetCategory(), 3u);
    CMOStatus server(3);
    CMOWireReader serverReader(record);
    server.ReadFrom(serverReader);
    EXPECT_TRUE(server.IsOk());
}

TEST(StatusRecord, EachErrorClassTravels) {
    // The error is made by a function because a unique_ptr cannot be copied out of the constant
    // table. The clientType field names the class that the client must rebuild, and type_info
    // cannot be copied either, so the field is a reference.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CMOErrorInfo>()> make;
        uint32_t key;
        const std::type_info& clientType;
    };
    const Case cases[] = {
        {"framework", [] { return std::make_unique<CMOErrorInfo>(3, 7); }, 5, typeid(CMOErrorInfo)},
        {"object", [] { return std::make_unique<CMOObjectError>(4, "Drive is \"busy\"\n"); }, 0,
         typeid(CMOObjectError)},
        {"socket", [] { return std::make_unique<CMOSocketError>(5, 10061, "host1"); }, 123,
         typeid(CMOSocketError)},
        {"socket without code", [] { return std::make_unique<CMOSocketError>(5, 0, "gone"); }, 0,
         typeid(CMOSocketError)},
        {"authorization",
         [] {
             return std::make_unique<CMOErrorInfo>(
                 7, 7, "Password received was not valid.  Please supply the password");
         },
         31999, typeid(CMOErrorInfo)},
        {"shutdown", [] { return std::make_unique<CMOErrorInfo>(9, 1); }, 0, typeid(CMOErrorInfo)},
        {"unknown category", [] { return std::make_unique<CMOErrorInfo>(77, 1); }, 0,
         typeid(CMOErrorInfo)},
        // Plain errors of the categories that have subclasses stay plain.
        {"plain category 4", [] { return std::make_unique<CMOErrorInfo>(4, 2); }, 9,
         typeid(CMOErrorInfo)},
        {"plain category 5", [] { return std::make_unique<CMOErrorInfo>(5, 0, "no buffer"); }, 0,
         typeid(CMOErrorInfo)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMOStatus sent;
        sent.SetError(c.make());
        sent.SetKey(c.key);
        const std::string record = Record(sent);
        // An error record opens with the flag \x01. The fields checked below mean nothing if this
        // is wrong, so the test stops here.
        ASSERT_EQ(record.substr(0, 4), "\\x01");
        const CMOErrorInfo& original = *sent.GetError();

        CMOStatus client;
        CMOWireReader clientReader(record);
        // True tells the caller that an error arrived. The reader must also have used up the
        // record exactly, or detail fields of a subclass would be left behind for the next read.
        EXPECT_TRUE(ReadReplyStatus(clientReader, client));
        EXPECT_TRUE(clientReader.IsGood());
        EXPECT_EQ(clientReader.BytesToRead(), 0u);
        ASSERT_TRUE(client.IsError());
        const CMOErrorInfo& clientError = *client.GetError();
        // Applied to a reference to a class with virtual functions, typeid gives the class of the
        // object itself. A plain error of category 4 must not come back as a CMOObjectError merely
        // because of its category.
        EXPECT_EQ(typeid(clientError), c.clientType);
        EXPECT_EQ(client.GetCategory(), original.GetCategory());
        EXPECT_EQ(client.GetError()->GetCode(), original.GetCode());
        EXPECT_EQ(client.GetError()->GetMessage(), original.GetMessage());
        EXPECT_EQ(client.GetKey(), c.key);
        // What the client rebuilt writes the same record again.
        EXPECT_EQ(Record(client), record);

        // The server side keeps only the plain part.
        CMOStatus server;
        CMOWireReader serverReader(record);
        // For object and socket errors the detail fields lie behind the part read here, so the
        // number of bytes left is not checked as it was for the client.
        server.ReadFrom(serverReader);
        ASSERT_TRUE(server.IsError());
        const CMOErrorInfo& serverError = *server.GetError();
        EXPECT_EQ(typeid(serverError), typeid(CMOErrorInfo));
        EXPECT_EQ(server.GetCategory(), original.GetCategory());
        EXPECT_EQ(server.GetError()->GetMessage(), original.GetMessage());
        EXPECT_EQ(server.GetKey(), c.key);
    }
}

TEST(StatusRecord, ObjectErrorDetailsArriveInPlace) {
    // The agent's record of an object error with all its details.
    CMOWireWriter agent;
    // The order is flag, category, key, category again, code and text, and then the details: the
    // short one, the long one, B and last A. The category appears twice because the status writes
    // it once and the error writes it again.
    agent.WriteChar('\x01');
    agent.WriteU32(4);
    agent.WriteU32(88);
    agent.WriteU32(4);
    agent.WriteU32(0);
    agent.WriteString("Virtual disk is rebuilding");
    agent.WriteU16(65535);
    agent.WriteU32(4000000000u);
    agent.WriteString("detail B");
    agent.WriteString("detail A");

    // An error of category 6 is already present, and the record has to replace it.
    CMOStatus client(6);
    CMOWireReader reader(agent.Data());
    ASSERT_TRUE(ReadReplyStatus(reader, client));
    const auto* error = dynamic_cast<const CMOObjectError*>(client.GetError());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetMessage(), "Virtual disk is rebuilding");
    // The largest 16-bit value and a 32-bit value above the signed range show that the details are
    // read as unsigned and at full width.
    EXPECT_EQ(error->GetShortDetail(), 65535u);
    EXPECT_EQ(error->GetLongDetail(), 4000000000u);
    EXPECT_EQ(error->GetDetailA(), "detail A");
    EXPECT_EQ(error->GetDetailB(), "detail B");
    EXPECT_EQ(client.GetKey(), 88u);
    EXPECT_EQ(Record(client), agent.Data());
}

TEST(StatusRecord, ErrorReplyCarriesNothingAfterTheStatus) {
    // An object command (kind 0x1001): its successful reply would start with the next key.
    CMOMessage request("CMOSocketAgentServer\\m\\a", "CMOSocketLogDriveServer\\m\\0", 0x1001);
    request.OutStream().WriteU32(1);
    ASSERT_TRUE(request.FinishLength());
    // The first 4 bytes of the output are the length prefix. The receiving side gets the body
    // without them.
    CMOMessage received(std::string(request.OutputBuffer() + 4, request.OutputLength() - 4));
    received.MakeReply();
    CMOStatus failure;
    failure.SetError(std::make_unique<CMOObjectError>(4, "Virtual disk not found"));
    failure.SetKey(4242);
    // The status goes directly behind the reply's header, and nothing is written after it.
    failure.WriteTo(received.OutStream());
    ASSERT_TRUE(received.FinishLength());

    CMOMessage reply(std::string(received.OutputBuffer() + 4, received.OutputLength() - 4));
    CMOStatus status;
    EXPECT_TRUE(ReadReplyStatus(reply.InStream(), status));
    EXPECT_EQ(status.GetCategory(), 4u);
    EXPECT_EQ(status.GetKey(), 4242u);
    EXPECT_EQ(status.GetError()->GetMessage(), "Virtual disk not found");
    // Nothing is left once the status is read, so a caller that sees true must not go on to read a
    // result.
    EXPECT_EQ(reply.BytesToRead(), 0u);
}

TEST(StatusRecord, BrokenRecordsAreCommunicationErrorsNeverSuccess) {
    // A complete socket record to cut short. Removing its last two characters takes away the
    // closing quote and the single x of the extra text.
    const std::string socketRecord = Record([] {
        CMOStatus s;
        s.SetError(std::make_unique<CMOSocketError>(5, 10054, "x"));
        return s;
    }());
    const struct {
        const char* name;
        std::string body;
        // Rows that leave this value out get true. The two rows that say false have a plain part
        // that reads well, so they are checked on the client alone.
        bool plainPartBroken = true;  // what the server's reader, which reads no details, sees
    } cases[] = {
        {"empty body", ""},
        {"flag that is not a unit", "\\x"},
        {"flag only", "\\x01"},
        {"key missing", "\\x013\n"},
        {"message missing from a plain record", "\\x013\n0\n3\n1\n"},
        {"message without its quote", "\\x013\n0\n3\n1\n2\nab\""},
        {"message longer than announced", "\\x013\n0\n3\n1\n1\n\"ab\""},
        {"number that does not parse", "\\x01three\n"},
        {"socket record cut inside its extra text",
         socketRecord.substr(0, socketRecord.size() - 2)},
        // Fields after the plain part that are not the subclass's: not a plain record either.
        {"object record with broken details", "\\x014\n0\n4\n0\n1\n\"m\"junk", false},
        // An object error's record that names another category than the status does.
        {"record of another category", "\\x014\n0\n3\n0\n1\n\"m\"0\n0\n0\n\"\"0\n\"\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMOStatus client;
        CMOWireReader clientReader(c.body);
        // Even an empty body returns true, so a caller that tests just this result never takes an
        // unreadable reply for success.
        EXPECT_TRUE(ReadReplyStatus(clientReader, client));
        ASSERT_TRUE(client.IsError());
        EXPECT_EQ(client.GetCategory(), MOCategory::kCommunication);
        EXPECT_EQ(client.GetError()->GetMessage(), "Received message could not be decoded");

        if (c.plainPartBroken) {
            CMOStatus server;
            CMOWireReader serverReader(c.body);
            server.ReadFrom(serverReader);
            EXPECT_EQ(server.GetCategory(), MOCategory::kCommunication);
        }
    }

    // A reader that failed before the status is read cannot report success either.
    CMOWireReader failed("\\x00");
    // The body alone would mean "no error". The failed state has to win over the flag that is
    // still waiting to be read.
    failed.SetFailed();
    CMOStatus status;
    EXPECT_TRUE(ReadReplyStatus(failed, status));
    EXPECT_EQ(status.GetCategory(), MOCategory::kCommunication);
}

}  // namespace
