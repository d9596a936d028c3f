/*
 * Ends proxies whose clients have gone, on a thread that may wait for their delivery threads.
 * Take, called through the gone handler, queues a counted proxy in taken_ under lock_ and wakes
 * Run, which takes it off and calls End without that lock. Stop closes the queue, joins the thread
 * and ends what is left itself.
 */
#include "agent/UpdaterReaper.h"

#include <utility>
#include <vector>

#include "framework/MOClassNames.h"
#include "framework/MOObject.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOThread.h"

CUpdaterReaper::CUpdaterReaper(CMOSocketObjectManager& manager) : manager_(manager) {}

CUpdaterReaper::~CUpdaterReaper() {
    // Stop comes first, so that the reaper's thread is gone before EndAll withdraws the remaining
    // proxies.
    Stop();
    EndAll();
}

bool CUpdaterReaper::Start() {
    thread_ = CMOThread::Create(this);
    if (thread_ == nullptr) {
        return false;
    }
    {
        // Opened before the thread starts, so that a proxy handed over in between is queued and
        // not passed over.
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
    }
    if (thread_->Start() == CMOThread::kStartFailed) {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = false;
        return false;
    }
    return true;
}

void CUpdaterReaper::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = false;
    }
    if (thread_ != nullptr && !thread_->HasTerminated()) {
        thread_->Stop();
        {
            // Run tests the stop request under lock_; notifying without it could fall between that
            // test and the wait, and Wait would then hang.
            std::lock_guard<std::mutex> hold(lock_);
            wake_.notify_one();
        }
        thread_->Wait();
    }
    std::deque<CMORef<CMOObject>> left;
    {
        std::lock_guard<std::mutex> hold(lock_);
        left.swap(taken_);
    }
    for (CMORef<CMOObject>& proxy : left) {
        End(manager_, std::move(proxy));
    }
}

CMOSocketUpdaterProxy::GoneHandler CUpdaterReaper::GoneHandler() {
    // Holds a plain pointer to the reaper, which must therefore outlive the delivery threads that
    // call this.
    return [this](CMOSocketUpdaterProxy& proxy) { Take(proxy); };
}

void CUpdaterReaper::Take(CMOSocketUpdaterProxy& proxy) {
    // Counted through the registry, which counts only a live proxy: one already withdrawn is
    // ended by whoever withdrew it, and a count must never be dropped last on the proxy's own
    // delivery thread.
    CMORef<CMOObject> found = CMORef<CMOObject>::Adopt(manager_.FindProxy(proxy.GetReceiver()));
    if (found.Get() != &proxy) {
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    // Once closed nothing is queued: the proxy stays registered for EndAll to find.
    if (open_) {
        taken_.push_back(std::move(found));
        wake_.notify_one();
    }
}

std::uint32_t CUpdaterReaper::Run(CMOThread*) {
    for (;;) {
        CMORef<CMOObject> proxy;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [this] { return !taken_.empty() || IsStopRequested(); });
            // Tested before the queue, so proxies still waiting are left for Stop to end.
            if (IsStopRequested()) {
                return 0;
            }
            proxy = std::move(taken_.front());
            taken_.pop_front();
        }
        // Outside lock_, as End waits for a delivery thread and others may need the lock in Take.
        End(manager_, std::move(proxy));
    }
}

void CUpdaterReaper::End(CMOSocketObjectManager& manager, CMORef<CMOObject> proxy) {
    auto* updater = dynamic_cast<CMOSocketUpdaterProxy*>(proxy.Get());
    if (updater == nullptr) {
        return;
    }
    // Declared outside the block, so that the registry's count is dropped after the manager's lock
    // is released.
    CMORef<CMOObject> registration;
    {
        CMOManagerLock hold(manager);
        registration = manager.WithdrawProxy(*proxy);
    }
    // Both counts go on return; the last one deletes the proxy.
    updater->Stop(true);
}

void CUpdaterReaper::EndAll() {
    std::vector<CMORef<CMOObject>> proxies;
    std::vector<CMORef<CMOObject>> registrations;
    {
        CMOManagerLock hold(manager_);
        for (CMORef<CMOObject>& proxy : AdoptEach(manager_.ListProxies())) {
            if (proxy->GetClassName() == MOClassName::kUpdaterServer &&
                dynamic_cast<CMOSocketUpdaterProxy*>(proxy.Get()) != nullptr) {
                // Withdrawn under one hold of the lock but stopped after it, because Stop(true)
                // waits.
                registrations.push_back(manager_.WithdrawProxy(*proxy));
                proxies.push_back(std::move(proxy));
            }
        }
    }
    for (CMORef<CMOObject>& proxy : proxies) {
        static_cast<CMOSocketUpdaterProxy*>(proxy.Get())->Stop(true);
    }
}
