// ProxyCommand: one object command that a client proxy sends to the agent, the one skeleton
// behind every controller, device and virtual-disk command.
//
// A command is addressed to the agent (the proxy's owner, the endpoint) and to the agent-side
// object the proxy stands for (the subject). Its life, for the caller:
//
//   ProxyCommand command(agent, *this, row.id, privileges, status); // request, password step
//   if (!command.Ready()) return failure;
//   command.Out().WriteU32(newState);                              // request fields
//   if (!command.Exchange(status)) return failure;                 // token, send, next key
//   const uint32_t state = command.In().ReadU32();                 // reply fields
//   if (!command.Finish(status)) return failure;                   // reply fully parsed?
//
// The request and the reply are owned by the command, so that every return path, and an
// exception thrown by the password callback, frees them.
#pragma once

#include <cstdint>
#include <memory>

#include "model/CommandCatalogue.h"
#include "model/MethodPrivilege.h"

class CMOMessage;
class CMOObject;
class CMOSocketAgentProxy;
class CMOStatus;
class CMOWireReader;
class CMOWireWriter;

class ProxyCommand {
  public:
    // Builds the request of `commandId` about `subject` (whose owner is `agent`), unless the
    // status already holds an error; the subject's reference is read inside its controller's
    // access bracket, since an update that drops a child proxy frees it. When `privilege` lists the
    // command with its password required, the agent proxy's password check runs first (it may ask
    // the user); when that leaves the status in error, nothing is built and nothing will be sent. A
    // request that cannot be allocated reports "Memory allocation error." (category 4).
    ProxyCommand(CMOSocketAgentProxy* agent, const CMOObject& subject, uint32_t commandId,
                 const PrivilegeLookup& privilege, CMOStatus& status);
    ~ProxyCommand();

    ProxyCommand(const ProxyCommand&) = delete;
    ProxyCommand& operator=(const ProxyCommand&) = delete;

    // Whether the request exists and may be sent.
    bool Ready() const;
    // The request's field writer; only while Ready() and before Exchange.
    CMOWireWriter& Out();
    // Sends the request with the password token and waits for the reply, which also brings the
    // next key. True when the agent answered without error; the agent's and the transport's
    // errors arrive in the status unchanged.
    bool Exchange(CMOStatus& status);
    // The reply's field reader, positioned after the next key; only after a true Exchange.
    CMOWireReader& In();
    // True when every reply field read so far was well formed; otherwise reports the reply as a
    // malformed message (category 5). The reply is released either way.
    bool Finish(CMOStatus& status);

  private:
    CMOSocketAgentProxy* agent_;
    std::unique_ptr<CMOMessage> message_;
    bool replied_ = false;
};

// What `object`'s own privilege list says about `methodId`, for a command about it.
template <class Object>
PrivilegeLookup LookUpPrivilege(Object& object, uint32_t methodId) {
    PrivilegeLookup lookup;
    lookup.found = object.FindMethodPrivilege(methodId, lookup.privilege, lookup.passwordRequired);
    return lookup;
}

// One whole command of `row` about `subject` (a controller, device or virtual disk proxy, whose
// own privilege list decides the password step): `write` (CMOWireWriter&) writes the request
// fields, `read` (CMOWireReader&) reads the reply fields into the result. Any failure answers
// `failure`, with the reason in the status.
template <class T, class Object, class Write, class Read>
T RunProxyCommand(CMOSocketAgentProxy* agent, Object& subject, const CommandRow& row,
                  CMOStatus& status, T failure, Write&& write, Read&& read) {
    ProxyCommand command(agent, subject, row.id, LookUpPrivilege(subject, row.id), status);
    if (!command.Ready()) {
        return failure;
    }
    write(command.Out());
    if (!command.Exchange(status)) {
        return failure;
    }
    T result = read(command.In());
    if (!command.Finish(status)) {
        return failure;
    }
    return result;
}

// A command whose field and result are of the row's scalar kinds (none, u32 or i32): sends
// `field` and answers the result, or `failure`.
template <class Object>
uint32_t RunScalarCommand(CMOSocketAgentProxy* agent, Object& subject, const CommandRow& row,
                          CMOStatus& status, uint32_t failure = 0, uint32_t field = 0) {
    return RunProxyCommand<uint32_t>(
        agent, subject, row, status, failure,
        [&row, field](CMOWireWriter& out) { WriteCommandField(out, row, field); },
        [&row](CMOWireReader& in) { return ReadCommandResult(in, row); });
}
