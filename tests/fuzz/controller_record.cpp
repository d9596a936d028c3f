// The controller record with its changed objects, as the client's controller proxy reads it. A
// full record names its children's families in its own lists; a short one (no fields) leans on
// what the proxy already knows, which here is decided by the reference's first character.
#include "framework/MOObject.h"
#include "tests/fuzz/RecordRoundTrip.h"

namespace {

uint32_t FamilyOf(const ControllerRecord& record, const std::string& reference) {
    if (record.HasFields()) {
        return FamilyInRecordLists(record, reference);
    }
    static constexpr uint32_t kFamilies[] = {MOTypeId::kControllerBoard, MOTypeId::kPhyDevice,
                                             MOTypeId::kLogDrive, MOTypeId::kDriveGroup,
                                             MOTypeId::kObject};
    return reference.empty() ? MOTypeId::kObject
                             : kFamilies[static_cast<unsigned char>(reference[0]) % 5];
}

bool Read(CMOWireReader& in, ControllerRecord& record) {
    record.reference = in.ReadString();
    if (!in.IsGood() || !record.ReadBody(in, FamilyOf)) {
        return false;
    }
    FUZZ_CHECK(record.channels.size() <= kMaxRecordChannels);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckRoundTrip<ControllerRecord>(FuzzText(data, size), Read);
    return 0;
}
