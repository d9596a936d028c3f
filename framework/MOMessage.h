#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/MOMessageHeader.h"
#include "framework/MOObjectReference.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

class CMOObject;
class CMOSocket;

// One message in memory, with an input side over a received body and an output side that builds
// the body to send.
//
// The output buffer of a message built for sending starts with 4 placeholder bytes for the
// frame's length, then the header; the caller writes its fields through OutStream() and calls
// FinishLength() just before sending, so the whole output buffer is the frame.
//
// A received message owns its body; its reader is positioned after the header. MakeReply() turns
// it into its own reply in place: the input side still reads the request while the output side
// writes the reply.
//
// A message is used by one thread at a time. It is neither copied nor moved (its reader points
// into its own body); hand it on as a std::unique_ptr.
class CMOMessage {
  public:
    // A request to send: endpoint = the object that will handle it in the receiving process,
    // subject = the object it is about.
    CMOMessage(CMOObjectReference endpointReference, CMOObjectReference subjectReference,
               uint32_t kind);
    // The same from the two reference texts.
    CMOMessage(std::string endpointReference, std::string subjectReference, uint32_t kind);
    // A request about a managed object, addressed to its owner (an empty endpoint without one).
    CMOMessage(const CMOObject& object, uint32_t kind);

    // A received message over its body (without the frame's length prefix). The header is read at
    // once; when it is malformed InStream() is failed, and the message must be refused.
    // `origin` is the connection it arrived on, not owned; nullptr for a message built locally.
    explicit CMOMessage(std::string body, CMOSocket* origin = nullptr);

    // Forwarding: a new request to `receiver` of kind `kind`, about the queued message's subject,
    // whose fields are the queued message's whole output buffer, byte for byte. The agent
    // forwards captured object records this way as UpdaterObjectUpdate.
    CMOMessage(const CMOMessage& queued, CMOObjectReference receiver, uint32_t kind);
    CMOMessage(const CMOMessage& queued, const CMOObject& receiver, uint32_t kind);

    // A body-only message: it captures an object's state record for later forwarding. The
    // subject is the object's reference; there is no endpoint, no placeholder and no header.
    static std::unique_ptr<CMOMessage> BodyOnly(CMOObjectReference subject);
    static std::unique_ptr<CMOMessage> BodyOnly(const CMOObject& object);

    CMOMessage(const CMOMessage&) = delete;
    CMOMessage& operator=(const CMOMessage&) = delete;
    virtual ~CMOMessage();

    virtual uint32_t GetKind() const;
    virtual uint32_t GetDirection() const;
    // Body bytes of the input side not read yet.
    virtual std::size_t BytesToRead() const;
    // Bytes in the output buffer, the 4 placeholder bytes included.
    virtual std::size_t OutputLength() const;
    virtual const char* OutputBuffer() const;
    virtual const CMOObjectReference& GetEndpointReference() const;
    virtual const CMOObjectReference& GetSubjectReference() const;
    virtual CMOWireReader& InStream();
    virtual CMOWireWriter& OutStream();
    // The connection the message arrived on; nullptr for one built locally.
    virtual CMOSocket* GetOrigin() const;

    // Starts the output side afresh as a request of this kind: reserved 0, the 16-bit words 0 and
    // 1, direction 1, a new buffer of 4 zero bytes, a new writer, and the header written.
    void InitOutgoing(uint32_t kind);

    // Turns the message into its reply: direction 2, a new output buffer and writer, and the header
    // written again with the same kind, reserved word, 16-bit words and references.
    void MakeReply();

    // Stores the body length (output length - 4) little-endian in the first 4 bytes. Called once,
    // just before the frame is sent. False, and nothing is stored, when the body is longer than a
    // peer accepts (kMOMaxFrameLength): such a frame must not be sent.
    [[nodiscard]] bool FinishLength();

    const CMOMessageHeader& Header() const { return header_; }

  private:
    CMOMessage() = default;
    void StartOutput();

    CMOMessageHeader header_;
    std::string body_;
    CMOWireReader reader_;
    CMOWireWriter writer_;
    CMOSocket* origin_ = nullptr;
};
