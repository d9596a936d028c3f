// Configuration changes made over and over through the client library, as a user of the applet
// makes them on the built-in board: a RAID 5 over the three disks of channel 0, a RAID 1 over the
// two of channel 1, the first virtual disk deleted, the rest cleared. Each step's own answer is
// dropped: a step may fail because a process died under it, and the caller's checks afterwards
// are what count.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "framework/MORef.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"
#include "model/StorageTypes.h"

namespace churn {

using Address = std::pair<std::uint8_t, std::uint8_t>;  // channel, target (LUN 0)

inline const std::vector<Address> kRaid5Disks = {{0, 0}, {0, 1}, {0, 2}};
inline const std::vector<Address> kRaid1Disks = {{1, 0}, {1, 1}};

// Creates a virtual disk of `level` over the whole of the disks at `addresses`. The devices are
// held by counts of our own: an update on the receiver's thread may drop them from the model.
inline void CreateOver(CMOController& controller, const std::vector<Address>& addresses,
                       std::uint32_t level, CMOStatus& status) {
    std::vector<CMORef<CMOPhyDevice>> held;
    {
        const ControllerAccess access(&controller);
        for (const auto& [channel, target] : addresses) {
            CMOPhyDevice* device = controller.FindPhysicalDevice(channel, target, 0, status);
            if (device == nullptr) {
                return;
            }
            held.push_back(CMORef<CMOPhyDevice>::Share(device));
        }
    }
    PhyDeviceList devices;
    for (const CMORef<CMOPhyDevice>& device : held) {
        devices.push_back(device.Get());
    }
    const std::uint32_t stripe = controller.GetDefaultStripeSize(level, status);
    controller.CreateVirtualDisk(devices, level, kWriteBack, stripe, status, 0, 0, 0,
                                 kReadCacheEnabled);
}

// Deletes the controller's first virtual disk, when it has one.
inline void DeleteFirst(CMOController& controller, CMOStatus& status) {
    CMORef<CMOLogDrive> first;
    {
        const ControllerAccess access(&controller);
        const LogDriveList disks = controller.GetVirtualDisks(status);
        if (disks.empty()) {
            return;
        }
        first = CMORef<CMOLogDrive>::Share(disks.front());
    }
    controller.DeleteVirtualDisk(first.Get(), status);
}

// One round of changes under the configuration lock.
inline void ChurnOnce(CMOController& controller) {
    // Each step on a status of its own, so that one failure does not skip the rest.
    auto step = [](auto&& operation) {
        CMOStatus status;
        operation(status);
    };
    step([&](CMOStatus& status) { controller.LockConfiguration(status); });
    step([&](CMOStatus& status) { CreateOver(controller, kRaid5Disks, kRaid5, status); });
    step([&](CMOStatus& status) { CreateOver(controller, kRaid1Disks, kRaid1, status); });
    step([&](CMOStatus& status) { DeleteFirst(controller, status); });
    step([&](CMOStatus& status) { controller.ClearConfiguration(status); });
}

}  // namespace churn
