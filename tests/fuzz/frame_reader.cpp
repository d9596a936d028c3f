// Frames as a connection delivers them: length prefixes, request headers and the fields of each
// body, read until the stream ends or breaks. A frame reader must never read past what arrived,
// and a message whose header is malformed must come back refused.
#include <memory>

#include "framework/MOFrameReader.h"
#include "framework/MOMessage.h"
#include "framework/MOStatus.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Reads every field of a body in turn, as record readers do, until it fails or ends.
void DrainBody(CMOWireReader& in) {
    for (unsigned step = 0; in.IsGood() && in.BytesToRead() > 0; ++step) {
        const std::size_t before = in.Position();
        switch (step % 5) {
            case 0:
                in.ReadU32();
                break;
            case 1:
                in.ReadString();
                break;
            case 2:
                in.ReadChar();
                break;
            case 3:
                in.ReadI32();
                break;
            default:
                in.ReadDouble();
                break;
        }
        // A read that succeeds takes at least one byte; one that fails stays failed.
        FUZZ_CHECK(!in.IsGood() || in.Position() > before);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the frame limit: the one before a hello, or the general one.
    if (size == 0) {
        return 0;
    }
    const uint32_t limit = (data[0] & 1) != 0 ? 64u * 1024 : kMOMaxFrameLength;
    FuzzByteSource source(FuzzText(data + 1, size - 1));
    for (;;) {
        CMOStatus status;
        std::unique_ptr<CMOMessage> message = ReceiveRequest(source, nullptr, status, limit);
        if (message == nullptr) {
            FUZZ_CHECK(status.IsError());
            break;
        }
        FUZZ_CHECK(!status.IsError());
        FUZZ_CHECK(message->InStream().IsGood());
        // The header written again reads back the same.
        CMOWireWriter out;
        message->Header().WriteTo(out);
        CMOWireReader again(out.Data());
        CMOMessageHeader copy;
        copy.ReadFrom(again);
        FUZZ_CHECK(again.IsGood() && again.BytesToRead() == 0);
        FUZZ_CHECK(
            copy.kind == message->Header().kind && copy.direction == message->Header().direction &&
            copy.endpointReference.GetFullName() == message->GetEndpointReference().GetFullName() &&
            copy.subjectReference.GetFullName() == message->GetSubjectReference().GetFullName());
        DrainBody(message->InStream());
        // A reply built over the request keeps reading the request.
        message->MakeReply();
        message->OutStream().WriteU32(0);
        FUZZ_CHECK(message->FinishLength());
    }
    return 0;
}
