#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <memory>
#include <string>

#include "framework/MOErrorInfo.h"
#include "framework/MOObjectError.h"
#include "framework/MOSocketError.h"
#include "framework/MOStatus.h"

namespace {

struct DefaultTextCase {
    uint32_t category;
    uint32_t code;
    const char* text;
};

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
    EXPECT_EQ(CMOErrorInfo(3).GetMessage(), "Framework error: 0");
}

TEST(ErrorInfo, GivenMessageIsKeptEvenWhenEmpty) {
    CMOErrorInfo empty(3, 7, "");
    EXPECT_EQ(empty.GetMessage(), "");
    // SetCategory fills an empty text, but never replaces one.
    empty.SetCategory(4);
    EXPECT_EQ(empty.GetMessage(), "Managed Object error: 7");
    empty.SetCategory(3);
    EXPECT_EQ(empty.GetMessage(), "Managed Object error: 7");
    EXPECT_EQ(empty.GetCategory(), 3u);
}

TEST(ErrorInfo, AssignAndIsEqualLookAtTheCategoryOnly) {
    CMOErrorInfo a(3, 1, "first");
    const CMOErrorInfo b(7, 2, "second");
    EXPECT_FALSE(a.IsEqual(b));
    a.Assign(b);
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_EQ(a.GetCode(), 1u);
    EXPECT_EQ(a.GetMessage(), "first");
    EXPECT_FALSE(a.HasDetails());
    EXPECT_TRUE(CMOObjectError(4, "x").HasDetails());
    EXPECT_TRUE(CMOSocketError(5, 0).HasDetails());
}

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

struct SocketTextCase {
    uint32_t category;
    uint32_t code;
    const char* extra;
    const char* text;
};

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
    EXPECT_EQ(CMOSocketError(5, 10060).GetMessage(), "WSAETIMEDOUT : Connection timed out.");
}

TEST(SocketError, LocalErrorsMapToWinSockCodes) {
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
    EXPECT_EQ(WinSockCodeFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061u);
    EXPECT_EQ(WinSockCodeFromHostErrno(HOST_NOT_FOUND), 11001u);

    const auto mapped = MakeErrnoSocketError(ECONNREFUSED, "host1");
    EXPECT_EQ(mapped->GetMessage(), "WSAECONNREFUSED : Connection refused.  (host1) ");
    // Without a WinSock number the system's description stands in the text, under code 0.
    const auto unmapped = MakeErrnoSocketError(ENOENT, "host1");
    EXPECT_EQ(unmapped->GetCode(), 0u);
    EXPECT_EQ(unmapped->GetMessage().rfind("host1: ", 0), 0u);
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
    EXPECT_EQ(status.GetCategory(), 1u);
    EXPECT_TRUE(status.IsOk());

    status.SetError(std::make_unique<CMOErrorInfo>(6));
    status.SetError(std::make_unique<CMOSocketError>(5, 10054));
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(status.GetCategory(), 5u);
    EXPECT_EQ(status.GetError()->GetCode(), 10054u);
    status.SetCategory(9);
    EXPECT_EQ(status.GetCategory(), 9u);
    status.SetKey(77);
    status.Clear();
    EXPECT_TRUE(status.IsOk());
    EXPECT_EQ(status.GetKey(), 77u);

    const CMOStatus framework(3);
    EXPECT_EQ(framework.GetError()->GetMessage(), "Framework error: 0");
    EXPECT_EQ(framework.GetError()->GetCode(), 0u);
}

}  // namespace
