/*
 * Runs CMOThread, CMOMutex and CMOSemaphore against real threads and checks what each call
 * returns. The thread tests start a GatedRunnable, wait until its body has reported that it runs,
 * check the state, then open the gate and wait for the end, so no test depends on sleeping for a
 * guessed time. The mutex and semaphore tests use short helper threads and join them before
 * looking at the results, which makes the plain variables they share readable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/MOMutex.h"
#include "framework/MORunnable.h"
#include "framework/MOSemaphore.h"
#include "framework/MOThread.h"
#include "framework/Win32Mutex.h"

namespace {

// A body that blocks until the test lets it go (or is asked to stop), so tests control exactly
// when a thread ends.
class GatedRunnable : public CMORunnable {
  public:
    explicit GatedRunnable(std::uint32_t exitCode = 7) : exitCode_(exitCode) {}

    // The wait gives up the mutex while it blocks, which lets the test's thread call Open or read
    // the counters in the meantime.
    std::uint32_t Run(CMOThread*) override {
        std::unique_lock<std::mutex> guard(mutex_);
        ++runs_;
        sawStopAtStart_ = IsStopRequested();
        changed_.notify_all();
        // The condition is checked before blocking, so an Open that comes before the body gets
        // here is not lost.
        changed_.wait(guard, [this] { return open_ || IsStopRequested(); });
        // Closing the gate again makes one Open good for one run. Otherwise a restarted body would
        // run straight through.
        open_ = false;
        ++ends_;
        changed_.notify_all();
        return exitCode_;
    }

    // Runs are counted over the object's whole life, so after a restart the caller passes 2, not
    // 1.
    void WaitUntilRunning(int runs) {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [&] { return runs_ >= runs; });
    }
    // Works without a CMOThread, so a test can still see the body finish after the thread object
    // is gone.
    void WaitUntilEnded(int ends) {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [&] { return ends_ >= ends; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // The stop flag is polled; a body that waits must also be woken.
    void Wake() {
        // Taking the mutex matters: the body is then either already waiting and gets the
        // notification, or has not yet checked its condition and will see the stop flag.
        std::lock_guard<std::mutex> guard(mutex_);
        changed_.notify_all();
    }
    int Runs() {
        std::lock_guard<std::mutex> guard(mutex_);
        return runs_;
    }
    bool SawStopAtStart() {
        std::lock_guard<std::mutex> guard(mutex_);
        return sawStopAtStart_;
    }

  private:
    const std::uint32_t exitCode_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int runs_ = 0;
    int ends_ = 0;
    // Starts as true, so an answer of false must come from a run that really looked at the flag.
    bool sawStopAtStart_ = true;
};

TEST(Thread, StartResultsAndRestartAfterEnd) {
    GatedRunnable body;
    std::unique_ptr<CMOThread> thread = CMOThread::Create(&body);
    ASSERT_TRUE(thread);
    EXPECT_EQ(CMOThread::kStarted, thread->Start());
    body.WaitUntilRunning(1);
    // The gate is still closed, so the thread is certainly running. The second Start is refused,
    // and the run count below stays at 1.
    EXPECT_EQ(CMOThread::kStillRunning, thread->Start());
    EXPECT_FALSE(thread->HasTerminated());
    body.Open();
    EXPECT_TRUE(thread->Wait());
    EXPECT_TRUE(thread->HasTerminated());
    EXPECT_EQ(1, body.Runs());

    // Stop leaves the flag set; the next start clears it before the body runs again.
    EXPECT_TRUE(thread->Stop());
    EXPECT_TRUE(body.IsStopRequested());
    EXPECT_EQ(CMOThread::kStarted, thread->Start());
    body.WaitUntilRunning(2);
    // The flag was set just before this start, so false here proves that Start cleared it before
    // the body looked.
    EXPECT_FALSE(body.SawStopAtStart());
    body.Open();
    EXPECT_TRUE(thread->Wait());
}

// A thread that never ran counts as terminated, yet cannot be waited for: HasTerminated answers
// true while Wait, WaitAny and WaitAll report failure. The refused Stop must also leave the
// runnable's flag alone.
TEST(Thread, NeverStartedThreadRefusesStopAndWaits) {
    GatedRunnable body;
    std::unique_ptr<CMOThread> thread = CMOThread::Create(&body);
    ASSERT_TRUE(thread);
    EXPECT_FALSE(thread->Stop());
    EXPECT_FALSE(body.IsStopRequested());
    EXPECT_FALSE(thread->Wait());
    EXPECT_TRUE(thread->HasTerminated());
    CMOThread* list[] = {thread.get()};
    EXPECT_EQ(nullptr, CMOThread::WaitAny(list));
    EXPECT_FALSE(CMOThread::WaitAll(list));
    EXPECT_EQ(nullptr, CMOThread::Create(nullptr));
}

TEST(Thread, StopSetsTheFlagWithoutWaitingAndSuspendIsRefused) {
    GatedRunnable body;
    std::unique_ptr<CMOThread> thread = CMOThread::Create(&body);
    ASSERT_EQ(CMOThread::kStarted, thread->Start());
    body.WaitUntilRunning(1);
    EXPECT_FALSE(thread->Suspend());
    EXPECT_FALSE(thread->Resume());
    EXPECT_TRUE(thread->Stop());
    EXPECT_TRUE(body.IsStopRequested());
    // Setting the flag does not notify the condition, so without this call the body could stay
    // blocked and the Wait below would hang.
    body.Wake();
    EXPECT_TRUE(thread->Wait());
}

TEST(Thread, WaitAnyAndWaitAll) {
    GatedRunnable first;
    GatedRunnable second;
    std::unique_ptr<CMOThread> a = CMOThread::Create(&first);
    std::unique_ptr<CMOThread> b = CMOThread::Create(&second);
    ASSERT_EQ(CMOThread::kStarted, a->Start());
    ASSERT_EQ(CMOThread::kStarted, b->Start());
    first.WaitUntilRunning(1);
    second.WaitUntilRunning(1);
    CMOThread* both[] = {a.get(), b.get()};

    // With one gate open, b is the one thread that can end, which makes the answer of WaitAny
    // definite.
    second.Open();
    EXPECT_EQ(b.get(), CMOThread::WaitAny(both));
    first.Open();
    EXPECT_TRUE(CMOThread::WaitAll(both));
    EXPECT_TRUE(a->HasTerminated());
}

TEST(Thread, WaitsRefuseEmptyAndOverlongListsAtOnce) {
    GatedRunnable body;
    std::unique_ptr<CMOThread> thread = CMOThread::Create(&body);
    ASSERT_EQ(CMOThread::kStarted, thread->Start());
    body.WaitUntilRunning(1);
    // The running thread would block both waits if they looked at the list.
    std::vector<CMOThread*> many(CMOThread::kMaxWaitThreads + 1, thread.get());
    // The list is one entry longer than the limit, and the refusal must come without waiting.
    EXPECT_EQ(nullptr, CMOThread::WaitAny(many));
    EXPECT_FALSE(CMOThread::WaitAll(many));
    EXPECT_EQ(nullptr, CMOThread::WaitAny({}));
    EXPECT_FALSE(CMOThread::WaitAll({}));
    std::vector<CMOThread*> withNull = {thread.get(), nullptr};
    EXPECT_EQ(nullptr, CMOThread::WaitAny(withNull));
    body.Open();
    // A list of exactly the maximum length is accepted, even though it names the same thread again
    // and again.
    std::vector<CMOThread*> most(CMOThread::kMaxWaitThreads, thread.get());
    EXPECT_EQ(thread.get(), CMOThread::WaitAny(most));
    EXPECT_TRUE(CMOThread::WaitAll(most));
}

TEST(Thread, ObjectMayBeDeletedWhileTheBodyRuns) {
    GatedRunnable body;
    std::unique_ptr<CMOThread> thread = CMOThread::Create(&body);
    ASSERT_EQ(CMOThread::kStarted, thread->Start());
    body.WaitUntilRunning(1);
    // Deleting the object must not wait for the body, because the gate opens afterwards and the
    // test would hang here.
    thread.reset();
    body.Open();
    body.WaitUntilEnded(1);
}

TEST(Mutex, RecursiveAndOwnedByOneThread) {
    std::unique_ptr<CMOMutex> mutex = CMOMutex::Create(false);
    ASSERT_TRUE(mutex);
    EXPECT_TRUE(mutex->Lock());
    EXPECT_TRUE(mutex->Lock());
    EXPECT_TRUE(mutex->TryLock());

    // Both start as true, so false shows that the other thread was turned away.
    bool otherTook = true;
    bool otherUnlocked = true;
    std::thread other([&] {
        otherTook = mutex->TryLock();
        // A refused Unlock must not lower the count: the owner still needs three of its own, one
        // for each lock it took, and the fourth fails.
        otherUnlocked = mutex->Unlock();
    });
    other.join();
    EXPECT_FALSE(otherTook);
    EXPECT_FALSE(otherUnlocked);

    EXPECT_TRUE(mutex->Unlock());
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_FALSE(mutex->Unlock());

    std::thread taker([&] {
        otherTook = mutex->TryLock();
        if (otherTook) {
            mutex->Unlock();
        }
    });
    taker.join();
    EXPECT_TRUE(otherTook);
}

TEST(Mutex, InitiallyOwnedBelongsToTheCreator) {
    std::unique_ptr<CMOMutex> mutex = CMOMutex::Create(true);
    ASSERT_TRUE(mutex);
    bool otherTook = true;
    std::thread([&] { otherTook = mutex->TryLock(); }).join();
    EXPECT_FALSE(otherTook);
    // Initial ownership counts as one lock, so one Unlock frees the mutex and the next is refused.
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_FALSE(mutex->Unlock());
}

TEST(Mutex, NamedMutexesOfOneNameShareTheLock) {
    std::unique_ptr<CMOMutex> a = CMOMutex::CreateNamed("tarvo-test-lock");
    std::unique_ptr<CMOMutex> b = CMOMutex::CreateNamed("tarvo-test-lock");
    std::unique_ptr<CMOMutex> c = CMOMutex::CreateNamed("tarvo-other-lock");
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(a->Lock());
    bool tookSame = true;
    bool tookOther = false;
    // The tries run on another thread because a mutex lets its owner lock again, so success on
    // this thread would prove nothing.
    std::thread([&] {
        tookSame = b->TryLock();
        tookOther = c->TryLock();
        if (tookOther) {
            c->Unlock();
        }
    }).join();
    EXPECT_FALSE(tookSame);
    EXPECT_TRUE(tookOther);
    EXPECT_TRUE(a->Unlock());
}

TEST(Mutex, ScopedLockReleasesOnLeaving) {
    CWin32Mutex mutex(false);
    {
        CMOMutexLock hold(&mutex);
        bool otherTook = true;
        std::thread([&] { otherTook = mutex.TryLock(); }).join();
        EXPECT_FALSE(otherTook);
    }
    // The scope has already released the lock, so there is nothing left to unlock.
    EXPECT_FALSE(mutex.Unlock());
}

TEST(Semaphore, MaximumIsTheInitialCount) {
    std::unique_ptr<CMOSemaphore> semaphore = CMOSemaphore::Create(3);
    ASSERT_TRUE(semaphore && semaphore->IsValid());
    EXPECT_FALSE(semaphore->Release());  // all three counts are already available
    // Three waits use up the count without blocking, and three releases fill it to its limit
    // again. One more is refused.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(semaphore->Wait());
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(semaphore->Release());
    }
    EXPECT_FALSE(semaphore->Release());
}

TEST(Semaphore, ZeroStartsEmptyWithTheLargestMaximumAndNegativeIsInvalid) {
    std::unique_ptr<CMOSemaphore> semaphore = CMOSemaphore::Create(0);
    ASSERT_TRUE(semaphore && semaphore->IsValid());
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = semaphore->Wait(); });
    // It does not matter whether the waiter is already blocked, because the count keeps the
    // release until it is taken.
    EXPECT_TRUE(semaphore->Release());
    waiter.join();
    EXPECT_TRUE(woke);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(semaphore->Release());
    }

    std::unique_ptr<CMOSemaphore> invalid = CMOSemaphore::Create(-1);
    // Create returns an object even for -1, so callers must ask IsValid and not test for null. Its
    // Wait fails at once instead of blocking.
    ASSERT_TRUE(invalid);
    EXPECT_FALSE(invalid->IsValid());
    EXPECT_FALSE(invalid->Wait());
    EXPECT_FALSE(invalid->Release());
}

}  // namespace
