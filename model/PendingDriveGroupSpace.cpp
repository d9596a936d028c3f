// How a pending drive group is built on its devices and how pending virtual disks take and give
// back its space.
#include <algorithm>

#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/PendingDriveGroup.h"
#include "model/PhyDevice.h"

namespace {

constexpr std::string_view kNoDevicesText =
    "Unable to create temporary drive group for pending virtual disk";
constexpr std::string_view kTooWideText =
    "Number of drives specified is greater than maximum stripe width";
constexpr std::string_view kPeerCountText =
    "Number of devices passed are not in the same drive group";
constexpr std::string_view kNotPeersText = "Not all devices specified are in the same drive group";
constexpr std::string_view kNotAvailableText = "Device is not available";
constexpr std::string_view kRemoveUnevenText =
    "Space to remove cannot be disturbed evenly among the drives";
constexpr std::string_view kRemoveTooMuchText =
    "Space to remove is greater than what is left in the group";
constexpr std::string_view kAddUnevenText =
    "Capacity increase cannot be distributed evenly amoung the drives";
constexpr std::string_view kAddTooMuchText =
    "Capacity increase is greater than what this group can provided";

}  // namespace

// Delegates to the empty-group constructor, then checks status, width and devices in turn. Each
// early return leaves valid_ at 0, so IsValid tells a half-built group from a finished one even
// when devices_ is already filled.
PendingDriveGroup::PendingDriveGroup(const PhyDeviceList& devices, uint32_t id,
                                     CMOController* controller, uint32_t level, CMOStatus& status)
    : PendingDriveGroup(id, controller) {
    if (status.IsError()) {
        return;
    }
    const uint32_t width = controller->GetMaxStripeWidth(level, status);
    if (status.IsError()) {
        return;
    }
    if (devices.size() > width) {
        SetObjectError(status, kTooWideText);
        return;
    }
    // Must come before the front() call below, which has no defined result on an empty list.
    if (devices.empty()) {
        SetObjectError(status, kNoDevicesText);
        return;
    }
    devices_ = devices;
    CMOPhyDevice* first = devices_.front();
    const bool inDriveGroup = first->IsInDriveGroup(status);
    if (status.IsError()) {
        return;
    }
    if (inDriveGroup) {
        onExistingDriveGroup_ = 1;
        const PhyDeviceList peers = first->GetDriveGroupPeers(status);
        if (status.IsError()) {
            return;
        }
        // The peers leave out the first device, hence the + 1: a drive group of four answers three
        // peers and matches a list of four. A list of only some members is refused.
        if (peers.size() + 1 != devices_.size()) {
            SetObjectError(status, kPeerCountText);
            return;
        }
        // The first device is skipped because it is not among its own peers. The search compares
        // pointers, not addresses.
        for (auto device = devices_.begin() + 1; device != devices_.end(); ++device) {
            if (std::find(peers.begin(), peers.end(), *device) == peers.end()) {
                SetObjectError(status, kNotPeersText);
                return;
            }
        }
        freeSpace_ = first->GetDriveGroupFreeSpace(status);
        startingFreeSpace_ = freeSpace_;
        existingUsers_ = SaturateToU32(first->GetVirtualDisks(status).size());
        for (CMOPhyDevice* device : devices_) {
            // Tested before each device, so the first pass catches an error from the free-space or
            // virtual-disk question above; the test after the loop covers the last device.
            if (status.IsError()) {
                return;
            }
            smallestCapacity_ =
                std::min(smallestCapacity_, device->GetConfigurableCapacity(status));
        }
        if (status.IsError()) {
            return;
        }
    } else {
        for (CMOPhyDevice* device : devices_) {
            const bool available = device->IsAvailable(status);
            if (status.IsError()) {
                return;
            }
            if (!available) {
                SetObjectError(status, kNotAvailableText);
                return;
            }
            const uint32_t capacity = device->GetConfigurableCapacity(status);
            if (status.IsError()) {
                return;
            }
            smallestCapacity_ = std::min(smallestCapacity_, capacity);
        }
        // The smallest device sets the share of each: capacities of 1000, 1200 and 900 blocks give
        // 3 * 900 = 2700. The product is formed in 64 bits before it is capped to 32.
        freeSpace_ = SaturateToU32(uint64_t{smallestCapacity_} * devices_.size());
    }
    valid_ = 1;
}

// The empty test comes first because the remainder would otherwise divide by zero. With three
// devices, 900 blocks pass, while 1000 leave a remainder of 1 and are refused.
void PendingDriveGroup::RemoveSpace(uint64_t blocks, CMOStatus& status) {
    if (devices_.empty() || blocks % devices_.size() != 0) {
        SetObjectError(status, kRemoveUnevenText);
        return;
    }
    if (blocks > freeSpace_) {
        SetObjectError(status, kRemoveTooMuchText);
        return;
    }
    // The check above keeps blocks within 32 bits and the result from wrapping below 0.
    freeSpace_ -= static_cast<uint32_t>(blocks);
}

void PendingDriveGroup::AddSpace(uint64_t blocks, CMOStatus& status) {
    if (devices_.empty() || blocks % devices_.size() != 0) {
        SetObjectError(status, kAddUnevenText);
        return;
    }
    // The ceiling is the capacity of the members, not the free space the group started with. With
    // three devices of 900 blocks and 1800 free, 900 more reach the 2700 allowed, while 1200 are
    // refused.
    const uint64_t total = SaturateToU32(uint64_t{smallestCapacity_} * devices_.size());
    if (freeSpace_ + blocks > total) {
        SetObjectError(status, kAddTooMuchText);
        return;
    }
    freeSpace_ += static_cast<uint32_t>(blocks);
}
