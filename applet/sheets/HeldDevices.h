// A list of physical devices that keeps a counted reference on each, for GUI objects that hold
// devices across nested event loops: an agent update that drops a device then only marks it
// invalid, and the holder sees that through IsValid() instead of reading freed memory.
#pragma once

#include <algorithm>
#include <utility>

#include "model/PhyDevice.h"
#include "model/StorageTypes.h"

class HeldDevices {
  public:
    HeldDevices() = default;
    explicit HeldDevices(const PhyDeviceList& devices) { Append(devices); }
    HeldDevices(const HeldDevices& other) { Append(other.m_devices); }
    HeldDevices& operator=(const HeldDevices& other) {
        if (this != &other) {
            HeldDevices copy(other);
            std::swap(m_devices, copy.m_devices);
        }
        return *this;
    }
    ~HeldDevices() { Clear(); }

    void Add(CMOPhyDevice* device) {
        device->AddRef();
        m_devices.push_back(device);
    }
    void Append(const PhyDeviceList& devices) {
        for (CMOPhyDevice* device : devices) {
            Add(device);
        }
    }
    void Clear() {
        PhyDeviceList devices;
        std::swap(devices, m_devices);
        for (CMOPhyDevice* device : devices) {
            device->Release();
        }
    }
    // Whether every device is still valid.
    bool AllValid() const {
        return std::all_of(m_devices.begin(), m_devices.end(),
                           [](const CMOPhyDevice* device) { return device->IsValid(); });
    }
    // A plain copy for the model's calls; the references stay with this list.
    const PhyDeviceList& List() const { return m_devices; }
    std::size_t Size() const { return m_devices.size(); }
    bool Empty() const { return m_devices.empty(); }

  private:
    PhyDeviceList m_devices;
};
