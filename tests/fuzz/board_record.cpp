// A controller board's record, as a client's proxy reads it from an update or a reply.
#include "tests/fuzz/RecordRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckObjectRecord<ControllerBoardRecord>(data, size);
    return 0;
}
