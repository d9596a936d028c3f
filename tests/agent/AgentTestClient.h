// A raw client of the agent for the tests: one TCP connection from a chosen loopback source
// address, its hello, and framed requests whose replies are read back with their status. It
// speaks the wire protocol directly so that tests can send what a well-behaved client never
// would (another revision, no identity, kinds out of turn).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "framework/MOClientPassword.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOFrameReader.h"
#include "framework/MOMessage.h"
#include "framework/MOMessageKind.h"
#include "framework/MOObjectReference.h"
#include "framework/MOPasswordToken.h"
#include "framework/MOStatus.h"
#include "framework/MOWireReader.h"

// The category, code and text of a status, for comparisons.
struct ErrorFields {
    std::uint32_t category = MOCategory::kNoError;
    std::uint32_t code = 0;
    std::string text;
    bool operator==(const ErrorFields&) const = default;
};

inline ErrorFields FieldsOf(const CMOStatus& status) {
    if (status.GetError() == nullptr) {
        return {};
    }
    return {status.GetError()->GetCategory(), status.GetError()->GetCode(),
            status.GetError()->GetMessage()};
}

inline std::ostream& operator<<(std::ostream& out, const ErrorFields& fields) {
    return out << "(" << fields.category << ", " << fields.code << ", \"" << fields.text << "\")";
}

// What the agent answers to a session opening.
struct SessionReply {
    std::string agentReference;
    std::string hostName;
    std::uint32_t controllerCount = 0;
    std::int32_t passwordEnabled = -1;  // -1: the reply carries no password flag and key
    std::uint32_t key = 0;
};

// Receives exactly `length` bytes on a socket: `length`, or 0 when the peer closed or the receive
// failed (either way no frame).
inline std::int64_t ReceiveExactly(int handle, void* buffer, std::size_t length) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::recv(handle, bytes + got, length - got, 0);
        if (n <= 0) {
            return 0;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(length);
}

class AgentTestClient : public CMOByteSource {
  public:
    static constexpr char kAgentClass[] = "CMOSocketAgentServer";

    // Connects from `source` to 127.0.0.1:`port` and, unless `clientId` is null, says hello with
    // it (an empty id sends a hello without one).
    AgentTestClient(std::uint16_t port, const char* clientId = "tester@testhost",
                    const std::string& source = "127.0.0.1") {
        handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        sockaddr_in agent{};
        agent.sin_family = AF_INET;
        agent.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &agent.sin_addr);
        // A generous bound on every reply, so that an agent that never answers fails the test
        // instead of hanging it.
        const timeval patience{120, 0};
        ::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        connected_ = handle_ >= 0 &&
                     ::bind(handle_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                     ::connect(handle_, reinterpret_cast<sockaddr*>(&agent), sizeof agent) == 0;
        if (connected_ && clientId != nullptr) {
            CMOMessage hello(AgentReference(), AgentReference(), MOMessageKind::ManagerHello);
            if (*clientId != '\0') {
                hello.OutStream().WriteString(clientId);
            }
            CMOStatus status;
            connected_ = Exchange(hello, status) != nullptr && status.IsOk();
        }
    }
    ~AgentTestClient() override {
        if (handle_ >= 0) {
            ::close(handle_);
        }
    }

    bool IsConnected() const { return connected_; }

    // The key word of the last reply's status.
    std::uint32_t LastStatusKey() const { return lastStatusKey_; }

    // The reference to address the agent by: the one its session reply gave, else one that
    // names only class and instance (enough for the session openings).
    CMOObjectReference AgentReference() const {
        return agentReference_.empty() ? CMOObjectReference(kAgentClass, "", kAgentClass)
                                       : CMOObjectReference(agentReference_);
    }
    void SetAgentReference(std::string reference) { agentReference_ = std::move(reference); }

    // A request of `kind` to the agent, with its endpoint and subject the agent's reference.
    std::unique_ptr<CMOMessage> NewRequest(std::uint32_t kind) const {
        return std::make_unique<CMOMessage>(AgentReference(), AgentReference(), kind);
    }

    // Sends the request and reads its reply, whose status goes into `status`; the reply's reader
    // stands after the status. Null when the connection failed.
    std::unique_ptr<CMOMessage> Exchange(CMOMessage& request, CMOStatus& status) {
        if (!request.FinishLength()) {
            return nullptr;
        }
        const char* data = request.OutputBuffer();
        std::size_t left = request.OutputLength();
        while (left > 0) {
            const ssize_t sent = ::send(handle_, data, left, MSG_NOSIGNAL);
            if (sent <= 0) {
                return nullptr;
            }
            data += sent;
            left -= static_cast<std::size_t>(sent);
        }
        std::string body;
        if (ReceiveFrame(*this, body, status) != MOFrameResult::kReceived) {
            return nullptr;
        }
        auto reply = std::make_unique<CMOMessage>(std::move(body));
        ReadReplyStatus(reply->InStream(), status);
        lastStatusKey_ = status.GetKey();
        return reply;
    }

    // AgentValidatePassword with the token of `stage1` for `key`; `next` gets the next key.
    ErrorFields ValidatePassword(const std::string& stage1, std::uint32_t key,
                                 std::uint32_t& next) {
        std::unique_ptr<CMOMessage> request = NewRequest(MOMessageKind::AgentValidatePassword);
        // A holder offers a digest only while it holds a password; which one does not matter.
        CMOClientPassword holder;
        holder.Set("Holder1");
        CMOPasswordToken token;
        holder.BuildToken(token, stage1, key);
        token.WriteTo(request->OutStream());
        CMOStatus status;
        std::unique_ptr<CMOMessage> reply = Exchange(*request, status);
        if (reply == nullptr) {
            return {0, 0, "no reply"};
        }
        next = status.IsOk() ? reply->InStream().ReadU32() : status.GetKey();
        return FieldsOf(status);
    }

    // A request with no fields; answers its status.
    ErrorFields Simple(std::uint32_t kind, std::unique_ptr<CMOMessage>* replyOut = nullptr) {
        std::unique_ptr<CMOMessage> request = NewRequest(kind);
        CMOStatus status;
        std::unique_ptr<CMOMessage> reply = Exchange(*request, status);
        if (reply == nullptr) {
            return {0, 0, "no reply"};
        }
        if (replyOut != nullptr) {
            *replyOut = std::move(reply);
        }
        return FieldsOf(status);
    }

    // Opens the session of `kind` (AgentOpenSession or AgentOpenConfigSession) with a revision;
    // on success keeps the agent's reference and fills `session`.
    ErrorFields OpenSession(std::uint32_t major, std::uint32_t minor,
                            SessionReply* session = nullptr,
                            std::uint32_t kind = MOMessageKind::AgentOpenSession) {
        std::unique_ptr<CMOMessage> request = NewRequest(kind);
        request->OutStream().WriteU32(major);
        request->OutStream().WriteU32(minor);
        CMOStatus status;
        std::unique_ptr<CMOMessage> reply = Exchange(*request, status);
        if (reply == nullptr) {
            return {0, 0, "no reply"};
        }
        if (status.IsOk()) {
            CMOWireReader& in = reply->InStream();
            SessionReply fields;
            fields.agentReference = in.ReadString();
            fields.hostName = in.ReadString();
            fields.controllerCount = in.ReadU32();
            if (kind == MOMessageKind::AgentOpenSession) {
                fields.passwordEnabled = in.ReadI32();
                fields.key = in.ReadU32();
            }
            if (in.Failed()) {
                return {0, 0, "malformed session reply"};
            }
            agentReference_ = fields.agentReference;
            if (session != nullptr) {
                *session = fields;
            }
        }
        return FieldsOf(status);
    }

    // The controller list: the count the agent answered, or the error.
    ErrorFields GetControllers(std::uint32_t& count) {
        std::unique_ptr<CMOMessage> request = NewRequest(MOMessageKind::AgentGetControllers);
        request->OutStream().WriteU32(0);
        CMOStatus status;
        std::unique_ptr<CMOMessage> reply = Exchange(*request, status);
        if (reply == nullptr) {
            return {0, 0, "no reply"};
        }
        count = status.IsOk() ? reply->InStream().ReadU32() : 0;
        return FieldsOf(status);
    }

    // The access level the agent answered, or the error.
    ErrorFields GetAccessLevel(std::uint32_t& level) {
        std::unique_ptr<CMOMessage> reply;
        ErrorFields fields = Simple(MOMessageKind::AgentGetAccessLevel, &reply);
        level = fields.category == MOCategory::kNoError ? reply->InStream().ReadU32() : 0;
        return fields;
    }

    std::int64_t RecvAll(void* buffer, std::size_t length, CMOStatus&) override {
        return ReceiveExactly(handle_, buffer, length);
    }

  private:
    int handle_ = -1;
    bool connected_ = false;
    std::string agentReference_;
    std::uint32_t lastStatusKey_ = 0;
};
