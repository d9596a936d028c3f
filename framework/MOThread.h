#pragma once

#include <cstddef>
#include <memory>
#include <span>

class CMORunnable;

// A thread object around a runnable it does not own. Start runs the runnable's body on a new
// system thread; a thread object whose body has returned can be started again. Deleting the
// object neither stops nor waits for the thread: owners stop it (stop request plus whatever
// wakes the body) and wait for it first.
class CMOThread {
  public:
    // Results of Start.
    static constexpr int kStillRunning = 0;  // the thread still runs; nothing was done
    static constexpr int kStartFailed = 1;   // no system thread could be made
    static constexpr int kStarted = 2;       // a new system thread runs the body

    // The most threads WaitAny and WaitAll take at once.
    static constexpr std::size_t kMaxWaitThreads = 64;

    // A new thread object for the runnable, not started; null when the runnable is null or
    // memory is exhausted.
    static std::unique_ptr<CMOThread> Create(CMORunnable* runnable);

    CMOThread() = default;
    CMOThread(const CMOThread&) = delete;
    CMOThread& operator=(const CMOThread&) = delete;
    virtual ~CMOThread() = default;

    // Clears the runnable's stop request and starts the body; see the k* results above.
    virtual int Start() = 0;
    // Sets the runnable's stop request and returns at once; false when never started.
    virtual bool Stop() = 0;
    // Nothing in the system suspends a thread; both answer false and change nothing.
    virtual bool Suspend() = 0;
    virtual bool Resume() = 0;
    // Waits without time-out until the body has returned; false when never started.
    virtual bool Wait() = 0;
    // True when no body is running on this object (never started, or the body returned).
    virtual bool HasTerminated() const = 0;

    // Waits without time-out until one of the threads has ended and returns the first ended
    // one in list order. Null at once when the list is empty, longer than kMaxWaitThreads, or
    // holds a null entry or a thread that was never started.
    static CMOThread* WaitAny(std::span<CMOThread* const> threads);
    // Waits without time-out until every thread has ended; false at once for the same lists
    // WaitAny refuses.
    static bool WaitAll(std::span<CMOThread* const> threads);
};
