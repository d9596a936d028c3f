#include <gtest/gtest.h>

#include <vector>

#include "agent/AgentPhyDevice.h"

namespace {

struct StateCase {
    const char* what;
    DeviceStateFacts facts;
    uint32_t state;
};

// Facts of a present device with the given flags and device status.
DeviceStateFacts Present(uint32_t deviceStatus, bool available = false, bool hotSpare = false) {
    DeviceStateFacts facts;
    facts.present = true;
    facts.available = available;
    facts.hotSpare = hotSpare;
    facts.deviceStatus = deviceStatus;
    return facts;
}

TEST(AgentPhyDeviceState, FollowsTheHardwareFactsInOrder) {
    DeviceStateFacts missingMember;
    missingMember.missing = true;
    missingMember.driveGroupMember = true;
    DeviceStateFacts missingSpare;
    missingSpare.hotSpare = true;  // not present at all, but still a configured spare
    DeviceStateFacts missingFree;
    missingFree.missing = true;
    DeviceStateFacts presentButMissing = Present(0);
    presentButMissing.missing = true;

    const std::vector<StateCase> cases = {
        {"missing drive group member", missingMember, kDeviceRemoved},
        {"absent hot spare", missingSpare, kDeviceRemoved},
        {"missing free device", missingFree, kDeviceNoDevice},
        {"missing wins over present", presentButMissing, kDeviceNoDevice},
        {"available and failed", Present(3, true), kDeviceFailed},
        {"available", Present(0, true), kDeviceAvailable},
        {"available, any other status", Present(4, true), kDeviceAvailable},
        {"hot spare before status", Present(3, false, true), kDeviceSpare},
        {"good", Present(0), kDeviceGood},
        {"failed", Present(3), kDeviceFailed},
        {"rebuilding", Present(4), kDeviceReconstructing},
        {"warning", Present(5), kDeviceWarning},
        {"formatting", Present(8), kDeviceFormatting},
        {"status 0x14 kept whole is good", Present(0x14), kDeviceGood},
        {"status 2", Present(2), kDeviceUnknown},
        {"not a disk", Present(0xFF), kDeviceUnknown},
    };
    for (const StateCase& c : cases) {
        EXPECT_EQ(DeviceStateFromFacts(c.facts), c.state) << c.what;
    }
}

TEST(AgentPhyDeviceState, MapsPeripheralTypesAndBusWidths) {
    const std::vector<std::pair<uint32_t, uint32_t>> types = {{0, kDeviceTypeDisk},
                                                              {1, kDeviceTypeTape},
                                                              {5, kDeviceTypeCdRom},
                                                              {3, kDeviceTypeOther},
                                                              {0x1F, kDeviceTypeOther}};
    for (auto [peripheral, code] : types) {
        EXPECT_EQ(DeviceTypeFromPeripheralType(peripheral), code) << peripheral;
    }
    const std::vector<std::pair<uint32_t, uint32_t>> widths = {{8, 1}, {16, 2}, {32, 3},
                                                               {0, 0}, {1, 0},  {64, 0}};
    for (auto [bits, code] : widths) {
        EXPECT_EQ(BusWidthCodeFromBits(bits), code) << bits;
    }
}

}  // namespace
