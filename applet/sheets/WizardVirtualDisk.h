// The Add Virtual Disk wizard's description of one virtual disk to create. The pages fill it;
// the sheet hands it to the controller model, and the summary lists it.
#pragma once

#include <cstdint>
#include <string>

#include "applet/sheets/HeldDevices.h"
#include "model/StorageTypes.h"

struct WizardVirtualDisk {
    // "Unknown " on the automatic path, "Unknown" on the custom path; not sent to the model.
    std::string name;
    // Capacity in 512-byte blocks.
    uint32_t size = 0;
    // 0 none, 1 no read ahead, 2 read ahead, 3 adaptive read ahead, 4 enabled, 5 disabled.
    uint32_t readCache = 4;
    // 1 write back, 2 write through.
    uint32_t writePolicy = 2;
    // Bytes written to one member before the next; 0 where the level has no strip size.
    uint32_t stripSize = 8192;
    // Member devices, stripe by stripe.
    HeldDevices members;
    // RAID level code (0, 1, 5, 0x101, 0x105, 0xF000).
    uint32_t raidLevel = 0;
    // Stripes of a RAID 0+1 / 0+5 disk; 0 for the other levels.
    uint32_t stripeCount = 0;
    // 1 (low) to 10 (high).
    uint32_t rebuildPriority = 1;
    // The model's answer to the last AddPendingVirtualDisk: its id names the record's pending
    // virtual disk (0: none), and its write policy and stripe size are what the model last got.
    VirtualDiskRequest answer;
};
