// The SCSI address of a physical device or of a logical unit the host sees.
#pragma once

#include <cstdint>
#include <vector>

// The hardware object's records live in this namespace: the storage model has records of the
// same names, and the agent uses both.
namespace hw {

struct DeviceAddress {
    uint8_t channel = 0xFF;
    uint8_t target = 0xFF;
    uint8_t lun = 0xFF;

    // 0xFF, 0xFF, 0xFF stands for "no address".
    bool IsNone() const { return channel == 0xFF && target == 0xFF && lun == 0xFF; }

    friend bool operator==(const DeviceAddress&, const DeviceAddress&) = default;
};

using DeviceAddressList = std::vector<DeviceAddress>;

}  // namespace hw
