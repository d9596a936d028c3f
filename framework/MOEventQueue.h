#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "framework/MOClock.h"
#include "framework/MORef.h"
#include "framework/MORunnable.h"

class CMOSocketUpdaterProxy;
class CMOStampedRecord;
class CMOThread;

// One client's queue of update records, delivered in order on the queue's own thread through its
// proxy, so that one slow client never delays another.
//
// The queue takes records from Open (called before its thread starts) until it stops, fails or
// overflows, so that an update published between the proxy's start and its thread's first turn is
// kept for delivery rather than dropped. The
// first failed delivery ends it for good: it drops what it holds and takes nothing more; the
// client gets updates again only by registering anew. A queue that looks stalled (more than
// kMaxItems waiting, or no progress for kMaxStallSeconds) takes that record and then closes to
// new ones, while what it holds is still delivered.
//
// While it has nothing to deliver, the thread also watches the connection to its client: the
// client closing it, breaking it or sending what it was not asked for ends the queue as a failed
// delivery does, and the proxy is abandoned, so that a client that has gone is let go at once
// rather than at the next update.
//
// Each queued item holds one use of its record; the queue gives it back once the record was
// delivered or dropped.
class CMOEventQueue : public CMORunnable {
  public:
    static constexpr std::size_t kMaxItems = 30;
    static constexpr std::int64_t kMaxStallSeconds = 3600;

    // `target` delivers the records; not owned, and it outlives the queue's thread. Stalls are
    // measured on `clock`, which outlives the queue.
    explicit CMOEventQueue(CMOSocketUpdaterProxy* target, CMOClock& clock = CMOClock::System());
    // Releases every record still queued and the wake-up descriptor. The thread must have ended.
    ~CMOEventQueue() override;

    // Takes records from now on; the thread that runs the loop is about to start. False, taking
    // nothing, when the queue has no wake-up descriptor (the process ran out of them).
    bool Open();
    // Takes no more records; for a queue whose thread could not be started.
    void Close();
    // The descriptor of the connection to the client, watched while the queue is idle; -1 for
    // none. Set before the thread starts.
    void Watch(int handle) { watched_ = handle; }

    // The delivery loop; returns 0 once a stop was requested (and Wake called).
    std::uint32_t Run(CMOThread* thread) override;

    // Appends the record when the queue is running and not overflowed, wakes the thread and
    // answers true; false, with nothing changed, otherwise. The caller adds the record's use.
    bool Enqueue(CMOStampedRecord* record);
    // Enqueue on a queue that may be absent; false for none.
    static bool EnqueueIfPresent(CMOEventQueue* queue, CMOStampedRecord* record);
    // Takes every queued record out and releases it.
    void DiscardAll();

    // Wakes the thread; a wake-up given while it is busy is kept for its next wait. Whoever asks
    // the thread to stop calls this after the stop request.
    void Wake();

    bool IsRunning() const { return running_.load(); }
    bool HasFailed() const { return failed_.load(); }
    bool HasOverflowed() const { return overflowed_.load(); }
    std::size_t Size() const;
    CMOThread* GetThread() const { return thread_.load(); }

  private:
    // Waits for a wake-up; answers false when the watched connection showed the client gone.
    bool WaitForWake();
    // The connection's state after the wait saw it stir: true while the client is still there.
    bool ClientStillThere() const;
    // Ends the queue for good: takes nothing more and drops what it holds.
    void Fail();
    // Wake under the queue's lock.
    void WakeLocked();

    CMOClock& clock_;
    std::atomic<CMOThread*> thread_{nullptr};
    mutable std::mutex lock_;
    // Wake-ups reach the thread through an event descriptor, so that it can wait on the
    // connection too; it is written only while the thread waits.
    const int wakeHandle_;
    int watched_ = -1;
    bool wakePending_ = false;  // guarded by lock_
    bool waiting_ = false;      // guarded by lock_
    // Each holds the count its publisher counted for this queue.
    std::deque<CMORef<CMOStampedRecord>> items_;  // guarded by lock_, oldest first
    CMOClock::TimePoint progress_;                // guarded by lock_
    CMOSocketUpdaterProxy* const target_;
    std::atomic<bool> running_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> overflowed_{false};
};
