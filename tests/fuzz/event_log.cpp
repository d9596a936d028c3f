// The controller's event-log entries as the hardware layer walks them and the agent scans them
// into events and configuration activities. Neither may read past an entry or the buffer, which
// here is exactly the input's size.
#include <vector>

#include "agent/ControllerEvent.h"
#include "hardware/ControllerHardware.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte is the battery state the scan sees; the rest are the entries.
    if (size == 0) {
        return 0;
    }
    const uint32_t battery = data[0] % 9;
    const std::vector<uint8_t> log(data + 1, data + size);
    const uint32_t count = static_cast<uint32_t>(log.size());

    uint32_t walked = 0;
    const uint32_t bytes =
        hw::ForEachLogEntry(log.data(), count, [&](uint16_t code, const uint8_t*, uint32_t length) {
            FUZZ_CHECK(code != 0 && length >= 4);
            walked += length;
            return true;
        });
    FUZZ_CHECK(bytes == walked && bytes <= count);
    uint32_t first = 0;
    uint32_t second = 0;
    hw::CountConfigurationEntries(log.data(), count, first, second);

    EventScanContext context;
    context.subsystemName = "Controller 0";
    context.warningFlag = [] { return 0u; };
    context.batteryState = [battery] { return battery; };
    std::vector<ControllerEvent> events;
    ScanEventLog(log.data(), log.size(), context, events);
    uint32_t counter = data[0];
    TrackConfigurationActivity(log.data(), log.size(), counter);
    return 0;
}
