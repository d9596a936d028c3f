#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/MOBlockingRunner.h"
#include "framework/MOClientSocket.h"
#include "framework/MOFrameReader.h"
#include "framework/MOMessage.h"
#include "framework/MOPasswordToken.h"
#include "framework/MOServerSocket.h"
#include "framework/MOStatus.h"

namespace {

constexpr std::array<std::uint8_t, 4> kLoopback{127, 0, 0, 1};
constexpr std::uint32_t kCommand = 300;         // an object command: carries a token
constexpr std::uint32_t kFailingCommand = 301;  // answered with an error that has no key
constexpr std::uint32_t kEchoKind = 0x6c;       // a framework kind: no token
constexpr char kAgent[] = "CMOSocketAgentServer\\h:127.0.0.1:1\\CMOSocketAgentServer";

// A listener on loopback, a client connected to it and the connection the listener accepted.
struct Loopback {
    Loopback() {
        listener = std::make_unique<CMOServerSocket>(0, status, "127.0.0.1");
        client = std::make_unique<CMOClientSocket>(kLoopback, listener->GetPort(), status);
        client->Connect(status);
        server = listener->Accept(status);
    }
    CMOStatus status;
    std::unique_ptr<CMOServerSocket> listener;
    std::unique_ptr<CMOClientSocket> client;
    std::unique_ptr<CMOServerSocket> server;
};

using Handler = std::function<void(CMOServerSocket&, CMOMessage&, CMOStatus&)>;

// Answers requests on `connection` as the agent's dispatcher does (status record first, the
// status alone on error) until the peer closes.
void Serve(CMOServerSocket& connection, const Handler& handle) {
    for (;;) {
        CMOStatus status;
        std::unique_ptr<CMOMessage> request = ReceiveRequest(connection, &connection, status);
        if (!request) {
            return;
        }
        request->MakeReply();
        CMOStatus result;
        result.WriteTo(request->OutStream());
        handle(connection, *request, result);
        if (result.IsError()) {
            request->MakeReply();
            result.WriteTo(request->OutStream());
        }
        if (!request->FinishLength() ||
            connection.Send(request->OutputBuffer(), request->OutputLength(), status) < 0) {
            return;
        }
    }
}

// A command handler: reads a u32, checks the token with the password required, answers the
// value + 1; kFailingCommand fails without putting a key into the status.
void HandleCommand(CMOServerSocket& connection, CMOMessage& request, CMOStatus& status) {
    const std::uint32_t value = request.InStream().ReadU32();
    if (request.GetKind() == kFailingCommand) {
        status.SetError(std::make_unique<CMOErrorInfo>(4, 0, "refused"));
        return;
    }
    connection.CheckRequestToken(request, true, status);
    if (status.IsError()) {
        connection.PutKeyInStatus(status);
        return;
    }
    request.OutStream().WriteU32(value + 1);
}

std::unique_ptr<CMOMessage> Request(std::uint32_t kind) {
    return std::make_unique<CMOMessage>(kAgent, kAgent, kind);
}

// `message`'s output side as a received message, as the agent would see it.
std::unique_ptr<CMOMessage> AsReceived(const CMOMessage& message) {
    return std::make_unique<CMOMessage>(
        std::string(message.OutputBuffer() + 4, message.OutputLength() - 4));
}

void Record(const std::uintptr_t* arguments, std::size_t count) {
    ASSERT_EQ(count, 2u);
    reinterpret_cast<std::vector<int>*>(arguments[0])->push_back(static_cast<int>(arguments[1]));
}

}  // namespace

TEST(ServerSocket, ReportsTheChosenPortAndRefusesAPortInUse) {
    CMOStatus status;
    CMOServerSocket listener(0, status);
    ASSERT_TRUE(status.IsOk());
    EXPECT_TRUE(listener.IsListening());
    ASSERT_NE(listener.GetPort(), 0);
    EXPECT_FALSE(listener.GetLocalHostName().empty());

    CMOServerSocket second(listener.GetPort(), status);
    ASSERT_TRUE(status.IsError());
    EXPECT_EQ(status.GetCategory(), 5u);
    EXPECT_EQ(status.GetError()->GetCode(), 0u);
    EXPECT_EQ(status.GetError()->GetMessage(),
              "TCP/IP port number " + std::to_string(listener.GetPort()) +
                  " is currently in use.  This could be due to another process using the port or "
                  "the TarvoAgent is already running.");
    EXPECT_FALSE(second.IsListening());

    CMOStatus badAddress;
    CMOServerSocket nowhere(0, badAddress, "not-an-address");
    EXPECT_EQ(badAddress.GetCategory(), 5u);
    EXPECT_FALSE(nowhere.IsListening());
}

TEST(Socket, LocalAddressIsNotALoopbackOneUnlessThereIsNoOther) {
    const std::string address = CMOSocket::LocalIPv4Address();
    in_addr parsed{};
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    if (address != "127.0.0.1") {
        EXPECT_NE(ntohl(parsed.s_addr) >> 24, 127u) << address;
    }
}

TEST(ServerSocket, AcceptLooksUpThePeerAndCloseListenerWakesAWaitingAccept) {
    Loopback pair;
    ASSERT_TRUE(pair.status.IsOk());
    ASSERT_NE(pair.server, nullptr);
    EXPECT_TRUE(pair.server->IsConnected());
    EXPECT_FALSE(pair.server->GetPeerHostName().empty());
    EXPECT_EQ(pair.server->GetPort(), pair.listener->GetPort());
    EXPECT_EQ(pair.server->GetAccessLevel(), 0u);
    EXPECT_EQ(pair.client->GetPeerAddress(), "127.0.0.1");
    EXPECT_FALSE(pair.client->GetPeerHostName().empty());

    CMOStatus acceptStatus;
    std::unique_ptr<CMOServerSocket> accepted;
    std::thread waiter([&] { accepted = pair.listener->Accept(acceptStatus); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.listener->CloseListener();
    waiter.join();
    EXPECT_EQ(accepted, nullptr);
    EXPECT_EQ(acceptStatus.GetCategory(), 5u);
    EXPECT_FALSE(pair.listener->IsListening());
}

TEST(ClientSocket, ConnectsByNameAndRefusesAnAddressWithoutAHostName) {
    CMOStatus status;
    CMOServerSocket listener(0, status, "127.0.0.1");
    CMOClientSocket client(std::array<std::uint8_t, 4>{127, 0, 0, 2}, listener.GetPort(), status);
    ASSERT_TRUE(status.IsOk());
    client.Connect(status);
    ASSERT_TRUE(status.IsError());
    EXPECT_EQ(status.GetCategory(), 5u);
    EXPECT_NE(status.GetError()->GetMessage().find(" (127.0.0.2) "), std::string::npos)
        << status.GetError()->GetMessage();

    CMOStatus named;
    CMOClientSocket localhost("localhost", listener.GetPort(), named);
    localhost.Connect(named);
    EXPECT_TRUE(named.IsOk());
    EXPECT_EQ(localhost.GetPeerAddress(), "127.0.0.1");
    EXPECT_TRUE(localhost.IsConnected());
}

TEST(Socket, CloseRunsOnlyFlaggedListenersAndDestructionTheRest) {
    std::vector<int> calls;
    const auto word = reinterpret_cast<std::uintptr_t>(&calls);
    const std::uintptr_t flagged[] = {word, 1};
    const std::uintptr_t plain[] = {word, 2};
    const std::uintptr_t six[] = {word, 3, 0, 0, 0, 0};
    {
        Loopback pair;
        ASSERT_TRUE(pair.status.IsOk());
        EXPECT_FALSE(pair.server->AddCloseListener("six", Record, six, 6, true));
        EXPECT_TRUE(pair.server->AddCloseListener("flagged", Record, flagged, 2, true));
        EXPECT_TRUE(pair.server->AddCloseListener("plain", Record, plain, 2, false));
        pair.server->Close();
        EXPECT_EQ(calls, std::vector<int>{1});
        EXPECT_FALSE(pair.server->IsConnected());
        EXPECT_TRUE(pair.server->GetPeerHostName().empty());
    }
    EXPECT_EQ(calls, std::vector<int>{1});

    calls.clear();
    {
        Loopback pair;
        ASSERT_TRUE(pair.status.IsOk());
        pair.server->AddCloseListener("flagged", Record, flagged, 2, true);
        pair.server->AddCloseListener("plain", Record, plain, 2, false);
    }
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

// An action listener runs once like a word listener; one that never runs releases what it holds.
TEST(Socket, ActionListenersRunOnceAndReleaseWhatTheyHold) {
    auto runs = std::make_shared<int>(0);
    {
        Loopback pair;
        ASSERT_TRUE(pair.status.IsOk());
        pair.server->AddCloseListener(
            "flagged", [runs] { ++*runs; }, true);
        pair.server->AddCloseListener(
            "plain", [runs] { *runs += 10; }, false);
        pair.server->Close();
        pair.server->Close();
        EXPECT_EQ(*runs, 1);
        // Added once closed: it never runs.
        pair.server->AddCloseListener(
            "late", [runs] { *runs += 100; }, true);
    }
    EXPECT_EQ(*runs, 1);
    EXPECT_EQ(runs.use_count(), 1);
}

TEST(Socket, RecvAllAnswersZeroWhenThePeerHasClosed) {
    Loopback pair;
    ASSERT_TRUE(pair.status.IsOk());
    const char bytes[] = "ab";
    ASSERT_EQ(pair.client->Send(bytes, 2, pair.status), 2);
    pair.client->Close();

    char buffer[4];
    CMOStatus status;
    EXPECT_EQ(pair.server->RecvAll(buffer, 4, status), 0);
    EXPECT_TRUE(status.IsOk());
}

// Without MSG_NOSIGNAL the second or third send to a closed peer would raise SIGPIPE and end the
// test program.
TEST(Socket, SendingToAClosedPeerFailsWithoutKillingTheProcess) {
    Loopback pair;
    ASSERT_TRUE(pair.status.IsOk());
    pair.server.reset();
    const std::string block(65536, 'x');
    CMOStatus status;
    std::int64_t sent = 0;
    for (int i = 0; i < 100 && sent >= 0; ++i) {
        sent = pair.client->Send(block.data(), block.size(), status);
    }
    EXPECT_EQ(sent, -1);
    EXPECT_EQ(status.GetCategory(), 5u);
    EXPECT_NE(status.GetError()->GetCode(), 0u);
}

// The agent's side of the token on requests built here: what is written as next key, and what
// goes into a failed request's status.
TEST(ServerSocket, CheckRequestTokenAndPutKeyInStatus) {
    Loopback pair;
    ASSERT_TRUE(pair.status.IsOk());
    CMOServerSocket& connection = *pair.server;
    CMOServerPassword& password = connection.GetServerPassword();

    struct Case {
        const char* name;
        std::vector<std::uint32_t> token;
        bool required;
        std::uint32_t key;
        std::uint32_t code;  // 0: accepted
        bool newKey;         // the next key is newly drawn (else it is the key, or 0 without one)
    };
    const std::vector<Case> cases = {
        {"agent without password accepts any token", {2, 9, 1, 2, 3, 4, 5}, true, 77, 0, false},
        {"not required, with a key", {1, 1, 0, 0, 0, 0, 0}, false, 77, 0, true},
        {"not required, no key yet", {1, 1, 0, 0, 0, 0, 0}, false, 0, 0, false},
        {"kind 2 with a password", {2, 2, 1, 2, 3, 4, 5}, true, 77, 1, false},
        {"no password offered", {1, 1, 0, 0, 0, 0, 0}, true, 77, 2, false},
        {"wrong digest", {1, 2, 1, 2, 3, 4, 5}, true, 77, 7, false},
        {"token cut short", {1, 2, 0}, false, 77, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        password.Clear();
        if (c.code == 1 || c.code == 2 || c.code == 7) {
            password.Set("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
        }
        password.SetKey(c.key);

        CMOMessage sent(kAgent, kAgent, kCommand);
        for (std::uint32_t word : c.token) {
            sent.OutStream().WriteU32(word);
        }
        std::unique_ptr<CMOMessage> request = AsReceived(sent);
        request->MakeReply();
        CMOStatus status;
        connection.CheckRequestToken(*request, c.required, status);

        std::unique_ptr<CMOMessage> reply = AsReceived(*request);
        if (c.code != 0) {
            ASSERT_TRUE(status.IsError());
            EXPECT_EQ(status.GetCategory(), 7u);
            EXPECT_EQ(status.GetError()->GetCode(), c.code);
            EXPECT_EQ(reply->BytesToRead(), 0u);  // nothing written after the header
            EXPECT_EQ(password.GetKey(), c.key);
            continue;
        }
        ASSERT_TRUE(status.IsOk());
        const std::uint32_t next = reply->InStream().ReadU32();
        ASSERT_TRUE(reply->InStream().IsGood());
        EXPECT_EQ(next, password.GetKey());
        if (c.newKey) {
            EXPECT_NE(next, c.key);
            EXPECT_NE(next, 0u);
        } else {
            EXPECT_EQ(next, c.key);
        }
    }

    struct KeyCase {
        std::uint32_t key;
        std::uint32_t category;
        bool drawn;
    };
    for (const KeyCase& k : {KeyCase{0, 4, false}, KeyCase{0, 7, true}, KeyCase{55, 4, true}}) {
        password.SetKey(k.key);
        CMOStatus status(k.category);
        connection.PutKeyInStatus(status);
        if (k.drawn) {
            EXPECT_NE(status.GetKey(), 0u);
            EXPECT_NE(status.GetKey(), k.key);
            EXPECT_EQ(status.GetKey(), password.GetKey());
        } else {
            EXPECT_EQ(status.GetKey(), 0u);
        }
    }
}

TEST(ClientExchange, ServerRequestCarriesTheTokenAndTakesTheNextKey) {
    Loopback pair;
    ASSERT_TRUE(pair.status.IsOk());
    CMOClientPassword& client = pair.client->GetClientPassword();
    CMOServerPassword& agent = pair.server->GetServerPassword();
    client.Set("Secret12");
    std::string stage1;
    ASSERT_TRUE(client.GetText(stage1));
    agent.Set(stage1);
    const std::uint32_t first = agent.NewKey();
    client.SetKey(first);

    std::thread server([&] { Serve(*pair.server, HandleCommand); });

    auto exchange = [&](std::uint32_t kind, CMOStatus& status) {
        std::unique_ptr<CMOMessage> message = Request(kind);
        message->OutStream().WriteU32(41);
        const std::int64_t length = pair.client->ServerRequest(message, status);
        EXPECT_GT(length, 0);
        EXPECT_EQ(message->GetDirection(), 2u);
        return message;
    };

    // The right token: the reply's first field is the next key, then the result.
    {
        CMOStatus status;
        std::unique_ptr<CMOMessage> reply = exchange(kCommand, status);
        ASSERT_TRUE(status.IsOk());
        EXPECT_EQ(reply->InStream().ReadU32(), 42u);
        EXPECT_NE(client.GetKey(), first);
        EXPECT_EQ(client.GetKey(), agent.GetKey());
    }
    // A token made with a stale key is refused, and the error brings the key to retry with.
    {
        client.SetKey(first);
        CMOStatus status;
        exchange(kCommand, status);
        ASSERT_TRUE(status.IsError());
        EXPECT_EQ(status.GetCategory(), 7u);
        EXPECT_EQ(status.GetError()->GetCode(), 7u);
        EXPECT_EQ(status.GetKey(), 0u);
        EXPECT_EQ(client.GetKey(), agent.GetKey());
    }
    {
        CMOStatus status;
        std::unique_ptr<CMOMessage> reply = exchange(kCommand, status);
        ASSERT_TRUE(status.IsOk());
        EXPECT_EQ(reply->InStream().ReadU32(), 42u);
    }
    // An error without a key leaves the current key in place.
    {
        const std::uint32_t before = client.GetKey();
        CMOStatus status;
        exchange(kFailingCommand, status);
        ASSERT_TRUE(status.IsError());
        EXPECT_EQ(status.GetCategory(), 4u);
        EXPECT_EQ(client.GetKey(), before);
    }
    // An error already held sends nothing.
    {
        std::unique_ptr<CMOMessage> message = Request(kCommand);
        CMOMessage* request = message.get();
        CMOStatus status(3);
        EXPECT_EQ(pair.client->ServerRequest(message, status), -1);
        EXPECT_EQ(message.get(), request);
    }

    pair.client->Close();
    server.join();
}

TEST(ClientExchange, APeerClosingBeforeTheWholeReplyFailsTheExchange) {
    struct Case {
        const char* name;
        std::string sent;  // what the peer sends of its reply before closing
    };
    const Case cases[] = {
        {"nothing", ""},
        {"part of the length", std::string("\x64\x00", 2)},
        {"part of the body", std::string("\x64\x00\x00\x00"
                                         "0\n",
                                         6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loopback pair;
        ASSERT_TRUE(pair.status.IsOk());
        std::thread peer([&] {
            CMOStatus status;
            std::unique_ptr<CMOMessage> request = ReceiveRequest(*pair.server, nullptr, status);
            ASSERT_NE(request, nullptr);
            if (!c.sent.empty()) {
                pair.server->Send(c.sent.data(), c.sent.size(), status);
            }
            pair.server->Close();
        });
        std::unique_ptr<CMOMessage> message = Request(kEchoKind);
        CMOStatus status;
        EXPECT_EQ(pair.client->SendReceive(message, status), -1);
        peer.join();
        ASSERT_TRUE(status.IsError());
        EXPECT_EQ(status.GetCategory(), 5u);
        EXPECT_EQ(status.GetError()->GetCode(), 0u);
        EXPECT_EQ(status.GetError()->GetMessage(),
                  "No data received, this could be due to socket being closed or some other error");
        EXPECT_EQ(message->GetDirection(), 1u);  // still the request
    }
}

// A reply announcing more than a peer may send fails at once, and the connection is ended rather
// than read out of step: here a well-formed reply follows the bad length, and a later exchange
// must not take it for its own.
TEST(ClientExchange, AnOversizedReplyFailsAndEndsTheConnection) {
    Loopback pair;
    ASSERT_TRUE(pair.status.IsOk());
    std::thread peer([&] {
        CMOStatus status;
        std::unique_ptr<CMOMessage> request = ReceiveRequest(*pair.server, nullptr, status);
        ASSERT_NE(request, nullptr);
        request->MakeReply();
        CMOStatus().WriteTo(request->OutStream());
        ASSERT_TRUE(request->FinishLength());
        const std::string frame = std::string("\xff\xff\xff\xff", 4) +
                                  std::string(request->OutputBuffer(), request->OutputLength());
        pair.server->Send(frame.data(), frame.size(), status);
    });
    std::unique_ptr<CMOMessage> message = Request(kEchoKind);
    CMOStatus status;
    EXPECT_EQ(pair.client->SendReceive(message, status), -1);
    peer.join();
    EXPECT_EQ(status.GetCategory(), 5u);

    CMOStatus again;
    EXPECT_EQ(pair.client->SendReceive(message, again), -1);
    EXPECT_EQ(again.GetCategory(), 5u);
}

// Two threads share one connection, one with SendReceive and one with ServerRequest; bodies are
// large enough to need several sends each. The agent side parses every frame and echoes it, so a
// frame broken by another thread's bytes would fail the exchange or come back to the wrong thread.
TEST(ClientExchange, ThreadsSharingAConnectionNeverInterleaveFrames) {
    Loopback pair;
    ASSERT_TRUE(pair.status.IsOk());
    pair.server->GetServerPassword().SetKey(5);
    pair.client->GetClientPassword().SetKey(5);

    std::thread server([&] {
        Serve(*pair.server,
              [](CMOServerSocket& connection, CMOMessage& request, CMOStatus& status) {
                  const std::string payload = request.InStream().ReadString();
                  if (request.GetKind() == kCommand) {
                      connection.CheckRequestToken(request, false, status);
                  }
                  if (!request.InStream().IsGood() || request.InStream().BytesToRead() != 0) {
                      status.SetError(std::make_unique<CMOErrorInfo>(5, 0, "broken frame"));
                      return;
                  }
                  request.OutStream().WriteString(payload);
              });
    });

    constexpr int kRounds = 60;
    auto client = [&](char fill, std::uint32_t kind, int& failures) {
        const std::string payload(40000 + fill, fill);
        for (int i = 0; i < kRounds; ++i) {
            std::unique_ptr<CMOMessage> message = Request(kind);
            message->OutStream().WriteString(payload);
            CMOStatus status;
            const std::int64_t length = kind == kCommand
                                            ? pair.client->ServerRequest(message, status)
                                            : pair.client->SendReceive(message, status);
            if (length < 0 || status.IsError() || message->InStream().ReadString() != payload) {
                ++failures;
            }
        }
    };
    int failuresA = 0;
    int failuresB = 0;
    std::thread a(client, 'a', kEchoKind, std::ref(failuresA));
    std::thread b(client, 'b', kCommand, std::ref(failuresB));
    a.join();
    b.join();
    EXPECT_EQ(failuresA, 0);
    EXPECT_EQ(failuresB, 0);
    EXPECT_NE(pair.client->GetClientPassword().GetKey(), 5u);  // every token reply moved the key

    pair.client->Close();
    server.join();
}

namespace {

// Runs each wait on a thread of its own, as the applet's runner does, and counts the waits.
class ThreadRunner : public CMOBlockingRunner {
  public:
    void Run(const std::function<void()>& wait) override {
        ++runs;
        std::thread worker([&] {
            waitThread = std::this_thread::get_id();
            wait();
        });
        worker.join();
    }
    int runs = 0;
    std::thread::id waitThread;
};

}  // namespace

// Connecting and both exchanges hand their waits to the socket's runner once each: the call the
// runner's thread makes again runs in place there rather than being handed off once more.
TEST(ClientExchange, WaitsGoThroughTheSocketsRunnerOnceEach) {
    CMOStatus status;
    CMOServerSocket listener(0, status, "127.0.0.1");
    auto runner = std::make_shared<ThreadRunner>();
    CMOClientSocket client(kLoopback, listener.GetPort(), status);
    client.SetBlockingRunner(runner);
    client.Connect(status);
    std::unique_ptr<CMOServerSocket> server = listener.Accept(status);
    ASSERT_TRUE(status.IsOk());
    EXPECT_EQ(runner->runs, 1);
    EXPECT_NE(runner->waitThread, std::this_thread::get_id());

    client.GetClientPassword().Set("Secret12");
    std::string stage1;
    ASSERT_TRUE(client.GetClientPassword().GetText(stage1));
    server->GetServerPassword().Set(stage1);
    client.GetClientPassword().SetKey(server->GetServerPassword().NewKey());
    std::thread peer([&] {
        Serve(*server, [](CMOServerSocket& connection, CMOMessage& request, CMOStatus& result) {
            if (request.GetKind() == kEchoKind) {
                request.OutStream().WriteU32(request.InStream().ReadU32());
            } else {
                HandleCommand(connection, request, result);
            }
        });
    });

    // The plain exchange echoes the value, the one with a token adds one to it.
    auto exchange = [&](std::uint32_t kind, std::uint32_t value) {
        std::unique_ptr<CMOMessage> message = Request(kind);
        message->OutStream().WriteU32(value);
        const std::int64_t length = kind == kEchoKind ? client.SendReceive(message, status)
                                                      : client.ServerRequest(message, status);
        EXPECT_GT(length, 0);
        EXPECT_TRUE(status.IsOk());
        return message->InStream().ReadU32();
    };
    EXPECT_EQ(exchange(kEchoKind, 7), 7u);
    EXPECT_EQ(runner->runs, 2);
    EXPECT_EQ(exchange(kCommand, 41), 42u);
    EXPECT_EQ(runner->runs, 3);

    client.Close();
    peer.join();
}
