/*
 * Maps port numbers to targets under a mutex and hands out handles that share ownership, so a
 * detached target lives at least until its last handle closes.
 */
#include "platform/passthrough/InProcessPassThrough.h"

namespace {

class CInProcessHandle : public CPassThroughHandle {
  public:
    explicit CInProcessHandle(std::shared_ptr<CPassThroughTarget> target)
        : target_(std::move(target)) {}

    bool Control(uint32_t code, uint8_t* buffer, uint32_t length,
                 uint32_t& bytesReturned) override {
        bytesReturned = 0;
        return target_->Control(code, buffer, length, bytesReturned);
    }

  private:
    std::shared_ptr<CPassThroughTarget> target_;
};

}  // namespace

void CInProcessPassThrough::Attach(int port, std::shared_ptr<CPassThroughTarget> target) {
    std::lock_guard lock(mutex_);
    // Replacing the last reference destroys the old target under the lock, so its destructor must
    // not call back into this object.
    targets_[port] = std::move(target);
}

void CInProcessPassThrough::Detach(int port) {
    std::lock_guard lock(mutex_);
    targets_.erase(port);
}

std::unique_ptr<CPassThroughHandle> CInProcessPassThrough::Open(int port) {
    std::shared_ptr<CPassThroughTarget> target;
    {
        std::lock_guard lock(mutex_);
        auto it = targets_.find(port);
        // A null target given to Attach counts as no board on that port.
        if (it == targets_.end() || !it->second) {
            return nullptr;
        }
        target = it->second;
    }
    return std::make_unique<CInProcessHandle>(std::move(target));
}
