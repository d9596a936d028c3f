/*
 * Checks access brackets that nest on one thread and hold a controller's lock until the outermost
 * one ends. The depth is counted per thread, so a Begin and its End belong on the same thread. The
 * first tests cover nesting, a foreign thread and a lock already held; the last runs two readers
 * against a writer that rebuilds the shared device list under the same lock.
 */
#include <atomic>
#include <string>
#include <thread>

#include "model/AccessBracket.h"
#include "tests/model/StorageFixture.h"

namespace {

// A controller whose bracket is its lock, as in the client layer.
class BracketedController : public FakeController {
  public:
    BracketedController() : FakeController(nullptr) {}
    void BeginAccess() override { bracket.Begin(); }
    void EndAccess() override { bracket.End(); }

    AccessBracket bracket{*this};
};

TEST(AccessBracketTest, NestedBracketsTakeTheLockOnce) {
    BracketedController controller;
    controller.BeginAccess();
    controller.BeginAccess();
    controller.BeginAccess();
    EXPECT_EQ(controller.bracket.Depth(), 3u);
    controller.EndAccess();
    controller.EndAccess();
    // Three begins and two ends leave a depth of 1, so the lock is still taken.
    EXPECT_FALSE(OtherThreadCanLock(controller));
    controller.EndAccess();
    EXPECT_TRUE(OtherThreadCanLock(controller));
    controller.EndAccess();  // no bracket open: nothing happens
    EXPECT_EQ(controller.bracket.Depth(), 0u);
    EXPECT_TRUE(OtherThreadCanLock(controller));
}

TEST(AccessBracketTest, AnotherThreadCannotEndThisThreadsBracket) {
    BracketedController controller;
    controller.BeginAccess();
    // The new thread has its own depth of 0, so its EndAccess must change nothing; the failing
    // TryLock shows that the first thread still holds the lock.
    std::thread([&] {
        EXPECT_EQ(controller.bracket.Depth(), 0u);
        controller.EndAccess();
        EXPECT_FALSE(controller.TryLock());
    }).join();
    EXPECT_EQ(controller.bracket.Depth(), 1u);
    controller.EndAccess();
}

TEST(AccessBracketTest, AWriterHoldingTheLockMayOpenBrackets) {
    BracketedController controller;
    // The guard locks without a bracket, so the depth stays 0. GetName must then get by on the
    // same thread without waiting for the lock.
    ControllerLockGuard writer(controller);
    CMOStatus status;
    EXPECT_EQ(controller.GetName(status), "");
    EXPECT_EQ(controller.bracket.Depth(), 0u);
}

// Two readers walk the device list (with the nested brackets of the device questions) while a
// writer, holding the controller lock, rebuilds the list one device at a time. A reader must only
// ever see a whole list: every device of one generation, as many as the writer puts in.
TEST(AccessBracketTest, ReadersNeverSeeAHalfMadeList) {
    constexpr int kDevices = 8;
    constexpr int kGenerations = 300;
    BracketedController controller;
    controller.channelCount_ = 2;
    controller.fields_.maxPhysicalDevices = 30;

    // The pool owns both generations until the threads are joined, so pointers a reader has copied
    // stay valid while the list is rebuilt.
    std::vector<std::unique_ptr<FakeDevice>> pool;
    for (int generation = 0; generation < 2; ++generation) {
        for (int i = 0; i < kDevices; ++i) {
            auto device = std::make_unique<FakeDevice>(nullptr, &controller);
            device->fields_.channel = static_cast<uint8_t>(i % 2);
            device->fields_.targetId = static_cast<uint8_t>(i);
            device->fields_.lun = static_cast<uint8_t>(generation);  // marks the generation
            device->fields_.state = kDeviceAvailable;
            pool.push_back(std::move(device));
        }
    }
    // Generation 1, device 3 is pool entry 1 * 8 + 3 = 11.
    auto generationDevice = [&](int generation, int i) {
        return pool[static_cast<size_t>(generation * kDevices + i)].get();
    };
    for (int i = 0; i < kDevices; ++i) {
        controller.physicalDevices_.push_back(generationDevice(0, i));
    }

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    auto reader = [&] {
        while (!done.load()) {
            CMOStatus status;
            // This outer bracket spans both list calls and the LUN comparison, so the writer
            // cannot step in between them.
            controller.BeginAccess();
            const PhyDeviceList all = controller.GetPhysicalDevices(status);
            const PhyDeviceList available = controller.GetAvailablePhysicalDevices(status);
            bool whole = all.size() == kDevices && available.size() == kDevices;
            for (CMOPhyDevice* device : all) {
                whole = whole && device->GetLun(status) == all.front()->GetLun(status);
            }
            controller.EndAccess();
            if (!whole || status.IsError()) {
                ++torn;
            }
            ++reads;
        }
    };
    auto writer = [&] {
        // Without this wait the writer could finish before a reader starts, and reads would stay
        // 0.
        while (reads.load() == 0) {
            std::this_thread::yield();
        }
        // Odd rounds install generation 1 and even rounds generation 0, so leftovers of the
        // previous round would show as a second LUN.
        for (int round = 1; round <= kGenerations; ++round) {
            ControllerLockGuard guard(controller);
            controller.physicalDevices_.clear();
            for (int i = 0; i < kDevices; ++i) {
                controller.physicalDevices_.push_back(generationDevice(round % 2, i));
                // Yielding with the lock held and, say, 3 of 8 devices in place invites the
                // readers to look at the unfinished list.
                std::this_thread::yield();
            }
        }
        done = true;
    };

    std::thread first(reader);
    std::thread second(reader);
    std::thread third(writer);
    third.join();
    first.join();
    second.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
