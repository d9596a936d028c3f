/*
 * Builds outgoing frames and wraps received bodies, with separate input and output sides that
 * share one header. The sending constructors fill in the references first and then call
 * InitOutgoing, which sets the other header fields and writes placeholder and header through
 * StartOutput. A received body is parsed by the reader, and MakeReply later restarts only the
 * output side. FinishLength comes last, when the caller has written its fields and the size is
 * final.
 */
#include "framework/MOMessage.h"

#include <string_view>

#include "framework/MOFrameReader.h"
#include "framework/MOObject.h"

namespace {

// The frame's length prefix, before it is known.
constexpr std::string_view kPlaceholder("\0\0\0\0", 4);

// An object's address as it travels; empty for no object or one not registered.
CMOObjectReference ReferenceOf(const CMOObject* object) {
    return CMOObjectReference(object != nullptr ? object->GetReferenceString() : std::string());
}

}  // namespace

CMOMessage::CMOMessage(CMOObjectReference endpointReference, CMOObjectReference subjectReference,
                       uint32_t kind) {
    header_.endpointReference = std::move(endpointReference);
    header_.subjectReference = std::move(subjectReference);
    InitOutgoing(kind);
}

CMOMessage::CMOMessage(std::string endpointReference, std::string subjectReference, uint32_t kind)
    : CMOMessage(CMOObjectReference(std::move(endpointReference)),
                 CMOObjectReference(std::move(subjectReference)), kind) {}

CMOMessage::CMOMessage(const CMOObject& object, uint32_t kind)
    : CMOMessage(ReferenceOf(object.GetOwner()), ReferenceOf(&object), kind) {}

// The reader is built over the member `body_`, not the moved-from parameter. This relies on
// `body_` being declared before `reader_`, since members are initialised in declaration order.
CMOMessage::CMOMessage(std::string body, CMOSocket* origin)
    : body_(std::move(body)), reader_(body_), origin_(origin) {
    header_.ReadFrom(reader_);
}

// The copied header supplies the subject; the endpoint is replaced before InitOutgoing, which
// writes the header to the output. The queued output is appended raw after it, so a message made
// by BodyOnly contributes just its record, without a second prefix or header.
CMOMessage::CMOMessage(const CMOMessage& queued, CMOObjectReference receiver, uint32_t kind)
    : header_(queued.header_) {
    header_.endpointReference = std::move(receiver);
    InitOutgoing(kind);
    writer_.WriteRaw(queued.writer_.View());
}

CMOMessage::CMOMessage(const CMOMessage& queued, const CMOObject& receiver, uint32_t kind)
    : CMOMessage(queued, ReferenceOf(&receiver), kind) {}

// The default constructor does not call StartOutput, so the caller's first field lands at the very
// start of the output.
std::unique_ptr<CMOMessage> CMOMessage::BodyOnly(CMOObjectReference subject) {
    std::unique_ptr<CMOMessage> message(new CMOMessage());
    message->header_.subjectReference = std::move(subject);
    return message;
}

std::unique_ptr<CMOMessage> CMOMessage::BodyOnly(const CMOObject& object) {
    return BodyOnly(ReferenceOf(&object));
}

CMOMessage::~CMOMessage() = default;

uint32_t CMOMessage::GetKind() const {
    return header_.kind;
}

uint32_t CMOMessage::GetDirection() const {
    return header_.direction;
}

std::size_t CMOMessage::BytesToRead() const {
    return reader_.BytesToRead();
}

std::size_t CMOMessage::OutputLength() const {
    return writer_.Size();
}

const char* CMOMessage::OutputBuffer() const {
    return writer_.View().data();
}

const CMOObjectReference& CMOMessage::GetEndpointReference() const {
    return header_.endpointReference;
}

const CMOObjectReference& CMOMessage::GetSubjectReference() const {
    return header_.subjectReference;
}

CMOWireReader& CMOMessage::InStream() {
    return reader_;
}

CMOWireWriter& CMOMessage::OutStream() {
    return writer_;
}

CMOSocket* CMOMessage::GetOrigin() const {
    return origin_;
}

// The references must be set before this call, because the header is written out here and later
// changes to `header_` would not reach the buffer.
void CMOMessage::InitOutgoing(uint32_t kind) {
    header_.kind = kind;
    header_.reserved = 0;
    header_.firstWord = 0;
    header_.secondWord = 1;
    header_.direction = MODirection::kRequest;
    StartOutput();
}

// Anything already written to the output is dropped, so call this before writing the reply's
// fields. `body_` and `reader_` are left alone, and request fields can still be read from where
// the reader stands.
void CMOMessage::MakeReply() {
    header_.direction = MODirection::kReply;
    StartOutput();
}

void CMOMessage::StartOutput() {
    writer_.Reset(kPlaceholder);
    header_.WriteTo(writer_);
}

bool CMOMessage::FinishLength() {
    const std::size_t size = writer_.Size();
    // The first test also keeps the subtraction from wrapping when the output is shorter than a
    // prefix, as in a body-only message with nothing written.
    if (size < kPlaceholder.size() || size - kPlaceholder.size() > kMOMaxFrameLength) {
        return false;
    }
    const auto length = static_cast<uint32_t>(size - kPlaceholder.size());
    char prefix[4];
    for (std::size_t i = 0; i < 4; ++i) {
        // Lowest byte first, matching how ReceiveFrame reassembles it: 276 output bytes make a
        // length of 272, stored as 10 01 00 00 (hex).
        prefix[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    writer_.Overwrite(0, std::string_view(prefix, sizeof prefix));
    return true;
}
