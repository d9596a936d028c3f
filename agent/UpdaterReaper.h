// Ends the agent's proxies of clients' update receivers: on request (a client unregisters or
// registers anew), for every proxy at once when the agent goes, and, on a thread of its own, each
// proxy whose client has gone. A proxy's delivery thread is what finds its client gone, and it
// cannot wait for itself; it hands the proxy over here.
//
// Ending a proxy: under the manager's lock it is withdrawn when still registered, so that no
// fan-out or notice finds it any more; away from that lock it is stopped, which waits for its
// delivery thread; the last count then deletes it, freeing its thread and its connection.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "framework/MORef.h"
#include "framework/MORunnable.h"
#include "framework/MOSocketUpdaterProxy.h"

class CMOObject;
class CMOSocketObjectManager;
class CMOThread;

class CUpdaterReaper : public CMORunnable {
  public:
    // Proxies of `manager`, which outlives the reaper.
    explicit CUpdaterReaper(CMOSocketObjectManager& manager);
    // Stop, then EndAll.
    ~CUpdaterReaper() override;

    // Starts the thread; false when none could be made (gone clients are then ended only by the
    // manager's next update fan-out).
    bool Start();
    // Ends what was handed over and stops the thread, waiting for it. Handed-over proxies are
    // ended on the calling thread from then on.
    void Stop();

    // The gone handler for a proxy: hands it over. Safe on the proxy's delivery thread.
    CMOSocketUpdaterProxy::GoneHandler GoneHandler();

    // Ends `proxy` as above, on the calling thread, which must not be the proxy's delivery
    // thread nor hold the manager's lock.
    static void End(CMOSocketObjectManager& manager, CMORef<CMOObject> proxy);
    // Ends every registered update receiver proxy of the manager.
    void EndAll();

    std::uint32_t Run(CMOThread* thread) override;

  private:
    void Take(CMOSocketUpdaterProxy& proxy);

    CMOSocketObjectManager& manager_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<CMORef<CMOObject>> taken_;  // guarded by lock_
    bool open_ = false;                    // guarded by lock_
    std::unique_ptr<CMOThread> thread_;
};
