// The applet's way of waiting on the agent: a wait that the GUI thread would make (signing on,
// a request and its reply) runs on a thread of its own while the GUI thread turns its event loop,
// so that every window keeps painting, the connection dialog's lights keep stepping and timers
// keep running. User input stays queued until the wait has ended, so no second command starts
// on a connection that is still busy with the first; the cursor shows that the applet is busy.
//
// Waits made on any other thread (the update listener's, say) run in place. A wait that starts
// while another is under way (from a timer, say) turns the loop again until its own has ended;
// the connection's lock keeps the two exchanges apart on the wire.
#pragma once

#include <atomic>
#include <functional>

#include "framework/MOBlockingRunner.h"

class CGuiWaitRunner : public CMOBlockingRunner {
  public:
    void Run(const std::function<void()>& wait) override;

    // Whether a wait of this runner has not yet ended; a window must not go while one has.
    bool IsWaiting() const { return m_waiting.load() > 0; }

    // From now on every wait blocks its caller in place: for a window being destroyed (its
    // sign-off), under whose destructor no other event may run.
    void WaitInPlace() { m_inPlace.store(true); }

  private:
    std::atomic<int> m_waiting{0};
    std::atomic<bool> m_inPlace{false};
};
