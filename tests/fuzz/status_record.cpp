// The status record that starts every reply, read by the server's reader and by the client's
// (which rebuilds object and socket errors by category). A record read whole writes back and
// reads again to the same error.
#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

bool SameError(const CMOStatus& a, const CMOStatus& b) {
    if (a.IsError() != b.IsError()) {
        return false;
    }
    if (!a.IsError()) {
        return true;
    }
    const CMOErrorInfo& x = *a.GetError();
    const CMOErrorInfo& y = *b.GetError();
    return a.GetKey() == b.GetKey() && x.GetCategory() == y.GetCategory() &&
           x.GetCode() == y.GetCode() && x.GetMessage() == y.GetMessage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body = FuzzText(data, size);

    CMOWireReader serverIn(body);
    CMOStatus server;
    server.ReadFrom(serverIn);
    if (serverIn.IsGood()) {
        CMOWireWriter out;
        server.WriteTo(out);
        CMOWireReader again(out.Data());
        CMOStatus copy;
        copy.ReadFrom(again);
        FUZZ_CHECK(again.IsGood() && again.BytesToRead() == 0);
        FUZZ_CHECK(SameError(server, copy));
    } else {
        FUZZ_CHECK(server.IsError() && server.GetCategory() == MOCategory::kCommunication);
    }

    CMOWireReader clientIn(body);
    CMOStatus client;
    const bool failed = ReadReplyStatus(clientIn, client);
    FUZZ_CHECK(failed == client.IsError());
    if (failed && clientIn.IsGood()) {
        CMOWireWriter out;
        client.WriteTo(out);
        CMOWireReader again(out.Data());
        CMOStatus copy;
        FUZZ_CHECK(ReadReplyStatus(again, copy));
        FUZZ_CHECK(again.IsGood() && again.BytesToRead() == 0);
        FUZZ_CHECK(SameError(client, copy));
    }
    return 0;
}
