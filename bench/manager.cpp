// Request/reply round trips through the object manager on loopback, against a plain TCP
// ping-pong that moves frames of the same sizes in the same run. The difference is what the
// manager adds to every request: framing and parsing of the header, routing to the local object,
// the status record, and the reply built in place.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "framework/MOClientSocket.h"
#include "framework/MOMessage.h"
#include "framework/MOObject.h"
#include "framework/MOObjectReference.h"
#include "framework/MORequestHandler.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"

namespace {

constexpr std::uint32_t kEcho = 0x1001;

// Echoes the request's string.
class EchoAgent : public CMOObject, public CMORequestHandler {
  public:
    void HandleRequest(CMOMessage& message, CMOStatus&) override {
        message.OutStream().WriteString(message.InStream().ReadString());
    }
};

// One manager with the echo agent, and one client connection that said hello.
struct ManagerSide {
    ManagerSide() {
        CMOStatus status;
        manager.Initialize(0, status, "127.0.0.1");
        agent.SetReference(manager.RegisterObject("CMOSocketAgentServer", manager.GetName(),
                                                  "CMOSocketAgentServer", &agent));
        manager.StartAccepting(status);
        agentReference = agent.GetReferenceString();
        client = std::make_unique<CMOClientSocket>("127.0.0.1", manager.GetPort(), status);
        client->Connect(status);
        auto hello = std::make_unique<CMOMessage>(agentReference, agentReference,
                                                  MOMessageKind::ManagerHello);
        hello->OutStream().WriteString("bench");
        client->SendReceive(hello, status);
        ok = status.IsOk();
    }
    ~ManagerSide() {
        client.reset();
        CMOStatus status;
        manager.StopServer(status);
        manager.UnregisterObject(*agent.GetReference());
    }

    std::unique_ptr<CMOMessage> Request(const std::string& payload) const {
        auto request = std::make_unique<CMOMessage>(agentReference, agentReference, kEcho);
        request->OutStream().WriteString(payload);
        return request;
    }

    CMOSocketObjectManager manager;
    EchoAgent agent;
    std::string agentReference;
    std::unique_ptr<CMOClientSocket> client;
    bool ok = false;
};

ManagerSide& Manager() {
    static ManagerSide side;
    return side;
}

std::string Payload(std::int64_t length) {
    std::string payload;
    for (std::int64_t i = 0; i < length; ++i) {
        payload += static_cast<char>('a' + i % 26);
    }
    return payload;
}

void BM_ManagerRoundTrip(benchmark::State& state) {
    ManagerSide& side = Manager();
    if (!side.ok) {
        state.SkipWithError("the manager did not start");
        return;
    }
    const std::string payload = Payload(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<CMOMessage> message = side.Request(payload);
        CMOStatus status;
        side.client->SendReceive(message, status);
        if (status.IsError()) {
            state.SkipWithError("the exchange failed");
            return;
        }
        benchmark::DoNotOptimize(message->InStream().ReadString());
    }
}
BENCHMARK(BM_ManagerRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

bool SendAll(int handle, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(handle, data, length, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool RecvAll(int handle, char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t got = ::recv(handle, data, length, 0);
        if (got <= 0) {
            return false;
        }
        data += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads a length-prefixed frame into `body`; false when the peer is gone.
bool RecvFrame(int handle, std::string& body) {
    std::uint32_t length = 0;
    if (!RecvAll(handle, reinterpret_cast<char*>(&length), sizeof length)) {
        return false;
    }
    body.resize(length);
    return RecvAll(handle, body.data(), length);
}

// The same exchange with nothing but length-prefixed frames: the server answers every request
// frame with a fixed reply frame of the manager's reply size.
void BM_PlainTcpPingPong(benchmark::State& state) {
    ManagerSide& side = Manager();
    const std::string payload = Payload(state.range(0));
    // Frames the size of the manager's request and reply for this payload.
    std::unique_ptr<CMOMessage> probe = side.Request(payload);
    static_cast<void>(probe->FinishLength());
    const std::string requestFrame(probe->OutputBuffer(), probe->OutputLength());
    CMOStatus status;
    const std::int64_t replyLength = side.client->SendReceive(probe, status);
    if (status.IsError() || replyLength < 0) {
        state.SkipWithError("the manager did not answer");
        return;
    }
    const auto replyBody = static_cast<std::uint32_t>(replyLength);
    std::string replyFrame(sizeof replyBody + replyBody, 'x');
    std::memcpy(replyFrame.data(), &replyBody, sizeof replyBody);
    state.counters["request_bytes"] = static_cast<double>(requestFrame.size());
    state.counters["reply_bytes"] = static_cast<double>(replyFrame.size());

    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread server([listener, &replyFrame] {
        const int connection = ::accept(listener, nullptr, nullptr);
        std::string body;
        while (RecvFrame(connection, body)) {
            if (!SendAll(connection, replyFrame.data(), replyFrame.size())) {
                break;
            }
        }
        ::close(connection);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    std::string body;
    for (auto _ : state) {
        if (!SendAll(client, requestFrame.data(), requestFrame.size()) ||
            !RecvFrame(client, body)) {
            state.SkipWithError("the exchange failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    server.join();
    ::close(listener);
}
BENCHMARK(BM_PlainTcpPingPong)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace
