// Request/reply round trips through the object manager on loopback, against a plain TCP
// ping-pong that moves frames of the same sizes in the same run. The difference is what the
// manager adds to every request: framing and parsing of the header, routing to the local object,
// the status record, and the reply built in place.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "bench/AnchorReport.h"
#include "bench/PlainTcp.h"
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
BENCHMARK(BM_ManagerRoundTrip)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();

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
    plain_tcp::RunPingPong(state, requestFrame,
                           plain_tcp::ReplyFrame(static_cast<std::uint32_t>(replyLength)));
}
BENCHMARK(BM_PlainTcpPingPong)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return anchor_report::Main(
        argc, argv,
        {{"BM_ManagerRoundTrip", "BM_PlainTcpPingPong", anchor_report::Comparison::Kind::kTime}});
}
