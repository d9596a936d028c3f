// Where a client connection runs the calls that wait on its peer (resolving, connecting, an
// exchange). By default they run in place, on the caller's thread. A program whose calling thread
// must keep turning, the applet's GUI thread, hands its object manager a runner that moves each
// such call to a thread of its own and keeps the caller's event loop going until it has ended.
//
// Only the blocking call moves: whatever the caller does before and after it (password prompts,
// reading the reply) stays on the caller's thread, so no object of the caller's is touched
// elsewhere.

#ifndef TARVO_FRAMEWORK_MOBLOCKINGRUNNER_H_
#define TARVO_FRAMEWORK_MOBLOCKINGRUNNER_H_

#include <functional>

class CMOBlockingRunner {
  public:
    virtual ~CMOBlockingRunner() = default;
    // Runs `wait` and returns once it has ended; an exception that `wait` throws comes out here.
    // The call may run on another thread, and the runner may let the caller's thread do other
    // work meanwhile.
    virtual void Run(const std::function<void()>& wait) = 0;
};

// Runs `wait` through `runner`, or in place when there is none or when this thread is itself
// running a wait that a runner handed off (so that a call nested in a handed-off one never hands
// off again).
void RunBlockingWait(CMOBlockingRunner* runner, const std::function<void()>& wait);
// Whether RunBlockingWait would hand a wait to `runner` from this thread.
bool WouldHandOff(const CMOBlockingRunner* runner);

#endif  // TARVO_FRAMEWORK_MOBLOCKINGRUNNER_H_
