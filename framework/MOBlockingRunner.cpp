#include "framework/MOBlockingRunner.h"

namespace {

// Set on a thread while it runs a wait that a runner was given.
thread_local bool t_inHandedOffWait = false;

}  // namespace

bool WouldHandOff(const CMOBlockingRunner* runner) {
    return runner != nullptr && !t_inHandedOffWait;
}

void RunBlockingWait(CMOBlockingRunner* runner, const std::function<void()>& wait) {
    if (!WouldHandOff(runner)) {
        wait();
        return;
    }
    runner->Run([&wait] {
        const bool outer = t_inHandedOffWait;
        t_inHandedOffWait = true;
        struct Restore {
            bool value;
            ~Restore() { t_inHandedOffWait = value; }
        } restore{outer};
        wait();
    });
}
