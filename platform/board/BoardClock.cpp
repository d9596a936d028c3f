/*
 * Supplies the host's wall clock in milliseconds through one shared object.
 */
#include "platform/board/BoardClock.h"

#include <chrono>

namespace {

class CSystemBoardClock : public CBoardClock {
  public:
    int64_t NowMilliseconds() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

std::shared_ptr<CBoardClock> SystemBoardClock() {
    // Built on the first call; later callers share the same instance.
    static const std::shared_ptr<CBoardClock> clock = std::make_shared<CSystemBoardClock>();
    return clock;
}
