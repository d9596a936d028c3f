// The records the configuration utility reads from its agent: controller summaries (with their
// channels, virtual disks and devices) and the list of connected clients. The first byte picks
// the record; one read whole writes back and reads again to an equal record.
#include "model/ConfigUtilityRecords.h"
#include "tests/fuzz/RecordRoundTrip.h"

namespace {

constexpr std::string_view kOwnIdentity = "utility";

template <class Record>
void CheckPlain(std::string_view body) {
    CheckRoundTrip<Record>(body, [](CMOWireReader& in, Record& r) { return r.Read(in); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view body = FuzzText(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            CheckRoundTrip<ControllerSummaryList>(
                body, [](CMOWireReader& in, ControllerSummaryList& r) { return r.Read(in); },
                [](const ControllerSummaryList& a, const ControllerSummaryList& b) {
                    return a.count == b.count && a.summaries == b.summaries;
                });
            break;
        case 1:
            CheckPlain<ControllerSummary>(body);
            break;
        case 2:
            CheckPlain<VirtualDiskSummary>(body);
            break;
        case 3:
            CheckPlain<PhysicalDeviceSummary>(body);
            break;
        default:
            CheckRoundTrip<ClientInfoList>(
                body, [](CMOWireReader& in, ClientInfoList& r) { return r.Read(in, kOwnIdentity); },
                [](const ClientInfoList& a, const ClientInfoList& b) {
                    return a.count == b.count && a.clients == b.clients;
                });
            break;
    }
    return 0;
}
