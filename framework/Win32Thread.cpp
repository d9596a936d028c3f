/*
 * Runs a CMORunnable on detached threads and lets callers wait for a run to end. Each successful
 * Start makes a fresh Run record, shared by the thread object and the new thread; ThreadEntry
 * marks it ended and wakes the waiters. The run_ pointers and ended flags are guarded by one
 * process-wide lock, so waits on one or several threads sleep on the same condition and recheck
 * their own runs. Stopping is cooperative: Stop only sets the runnable's flag.
 */
#include "framework/Win32Thread.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "framework/MORunnable.h"

namespace {

// One lock and one condition for the runs of all thread objects, so that a wait on several
// threads needs no per-thread machinery. Never destroyed: detached threads may still end
// after static destruction has begun.
struct RunLock {
    std::mutex mutex;
    std::condition_variable ended;
};

RunLock& TheRunLock() {
    static RunLock* const lock = new RunLock;
    return *lock;
}

}  // namespace

// One start of the body. Guarded by the run lock.
struct CWin32Thread::Run {
    bool ended = false;
};

std::unique_ptr<CMOThread> CMOThread::Create(CMORunnable* runnable) {
    if (runnable == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<CMOThread>(new (std::nothrow) CWin32Thread(runnable));
}

CMOThread* CMOThread::WaitAny(std::span<CMOThread* const> threads) {
    return CWin32Thread::WaitAny(threads);
}

bool CMOThread::WaitAll(std::span<CMOThread* const> threads) {
    return CWin32Thread::WaitAll(threads);
}

CWin32Thread::CWin32Thread(CMORunnable* runnable) : runnable_(runnable) {}

CWin32Thread::~CWin32Thread() = default;

int CWin32Thread::Start() {
    if (runnable_ == nullptr) {
        return kStartFailed;
    }
    std::lock_guard<std::mutex> guard(TheRunLock().mutex);
    if (run_ && !run_->ended) {
        return kStillRunning;
    }
    std::shared_ptr<Run> run;
    try {
        run = std::make_shared<Run>();
        // Cleared before the thread exists, so that a stop asked of an earlier run does not carry
        // over into this one.
        runnable_->SetStopRequested(false);
        std::thread(&CWin32Thread::ThreadEntry, run, runnable_, this).detach();
    } catch (const std::bad_alloc&) {
        return kStartFailed;
    } catch (const std::system_error&) {
        return kStartFailed;
    }
    // Still under the run lock, which ThreadEntry needs to mark the end, so even a body that
    // returns at once is not seen as ended before run_ is set. A failed start leaves the previous
    // run_ in place.
    run_ = std::move(run);
    return kStarted;
}

// The thread holds its own reference to the run, so marking the end does not need the thread
// object.
void CWin32Thread::ThreadEntry(std::shared_ptr<Run> run, CMORunnable* runnable, CMOThread* thread) {
    static_cast<void>(runnable->Run(thread));
    RunLock& lock = TheRunLock();
    {
        std::lock_guard<std::mutex> guard(lock.mutex);
        run->ended = true;
    }
    lock.ended.notify_all();
}

bool CWin32Thread::Stop() {
    {
        std::lock_guard<std::mutex> guard(TheRunLock().mutex);
        if (!run_) {
            return false;
        }
    }
    // No thread is ever suspended, so there is nothing to resume: the flag is the whole stop.
    runnable_->SetStopRequested(true);
    return true;
}

bool CWin32Thread::Suspend() {
    return false;
}

bool CWin32Thread::Resume() {
    return false;
}

bool CWin32Thread::Wait() {
    RunLock& lock = TheRunLock();
    std::unique_lock<std::mutex> guard(lock.mutex);
    if (!run_) {
        return false;
    }
    // The copy ties the wait to the run that is current now: a Start after its end replaces run_,
    // and the wait must not move on to the new run.
    const std::shared_ptr<Run> run = run_;
    lock.ended.wait(guard, [&] { return run->ended; });
    return true;
}

bool CWin32Thread::HasTerminated() const {
    std::lock_guard<std::mutex> guard(TheRunLock().mutex);
    return !run_ || run_->ended;
}

// The caller holds the run lock. A null entry, an object of another class or a thread never
// started fails the whole wait.
bool CWin32Thread::CollectRunsLocked(std::span<CMOThread* const> threads,
                                     std::vector<std::shared_ptr<Run>>& runs) {
    if (threads.empty() || threads.size() > kMaxWaitThreads) {
        return false;
    }
    runs.reserve(threads.size());
    for (CMOThread* thread : threads) {
        auto* own = dynamic_cast<CWin32Thread*>(thread);
        if (own == nullptr || !own->run_) {
            return false;
        }
        runs.push_back(own->run_);
    }
    return true;
}

CMOThread* CWin32Thread::WaitAny(std::span<CMOThread* const> threads) {
    RunLock& lock = TheRunLock();
    std::unique_lock<std::mutex> guard(lock.mutex);
    std::vector<std::shared_ptr<Run>> runs;
    if (!CollectRunsLocked(threads, runs)) {
        return nullptr;
    }
    for (;;) {
        // Flags are tested before sleeping, so a run that ended earlier is found at once; of
        // several, the lowest index wins.
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (runs[i]->ended) {
                return threads[i];
            }
        }
        lock.ended.wait(guard);
    }
}

bool CWin32Thread::WaitAll(std::span<CMOThread* const> threads) {
    RunLock& lock = TheRunLock();
    std::unique_lock<std::mutex> guard(lock.mutex);
    std::vector<std::shared_ptr<Run>> runs;
    if (!CollectRunsLocked(threads, runs)) {
        return false;
    }
    // The condition is signalled for the end of any run, so every wake-up checks the whole list
    // again.
    lock.ended.wait(guard, [&] {
        for (const auto& run : runs) {
            if (!run->ended) {
                return false;
            }
        }
        return true;
    });
    return true;
}
