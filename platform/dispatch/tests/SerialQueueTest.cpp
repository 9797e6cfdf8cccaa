/*
 * Exercises SerialQueue, its work items and its timers with real threads and short real delays.
 * Tasks record what they did in locals captured by reference, and the test thread checks those
 * after a semaphore or an empty sync() shows that the tasks are through. The empty sync() works as
 * a barrier because tasks run one at a time in posting order. Semaphores also hold a task midway,
 * so that a cancellation or a teardown lands at a known moment rather than by luck of timing.
 */
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>
#include <semaphore>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::SerialQueue;

namespace {

TEST(SerialQueueTest, KeepsEachProducersOrderUnderConcurrentPosting)
{
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    SerialQueue queue("test.fifo");
    std::vector<std::vector<int>> seen(producers); // touched only on the queue
    std::atomic<bool> overlapped = false;
    std::atomic<int> running = 0;

    // Holds the producers until all four threads exist, so that their posts really compete.
    std::latch start(producers);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            start.arrive_and_wait();
            for (int i = 0; i < perProducer; ++i) {
                queue.async([&, p, i] {
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // another task is between its add and its sub.
                    if (running.fetch_add(1) != 0)
                        overlapped = true;
                    seen[p].push_back(i);
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    // The producers have been joined, so all 8000 tasks are posted ahead of this one; once it
    // returns, the plain vectors can be read here.
    queue.sync([] {});

    EXPECT_FALSE(overlapped);
    for (int p = 0; p < producers; ++p) {
        ASSERT_EQ(seen[p].size(), size_t(perProducer));
        for (int i = 0; i < perProducer; ++i)
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

TEST(SerialQueueTest, SyncWaitsFromOutsideAndRunsInlineFromInside)
{
    SerialQueue queue("com.example.a-long-queue-label");
    EXPECT_EQ(queue.label(), "com.example.a-long-queue-label");

    std::vector<std::string> order;
    queue.async([&] {
        // Keeps the earlier task unfinished for a while, so a sync() that failed to wait would put
        // "sync" first.
        std::this_thread::sleep_for(5ms);
        order.push_back("earlier async");
    });
    std::string threadName;
    bool currentInside = false;
    queue.sync([&] {
        order.push_back("sync");
        currentInside = queue.isCurrent();
        // Linux limits a thread name to 16 bytes with its terminator, so the 30-character label
        // shows up as its first 15.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        queue.sync([&] { order.push_back("nested sync"); }); // must not deadlock
    });

    EXPECT_EQ(order, (std::vector<std::string>{"earlier async", "sync", "nested sync"}));
    EXPECT_TRUE(currentInside);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(threadName, "com.example.a-l");
}

TEST(SerialQueueTest, WorkItemCancelledWhileQueuedNeverRuns)
{
    SerialQueue queue("test.workitem");
    std::binary_semaphore gate(0);
    // Blocks the queue, so the item is still waiting when cancel() is called.
    queue.async([&] { gate.acquire(); });

    std::atomic<int> ran = 0;
    auto item = std::make_shared<platform::WorkItem>([&] { ++ran; });
    queue.async(item);
    // The same item is queued twice, at once and delayed; the one cancel() has to stop both.
    queue.asyncAfter(1ms, item);
    item->cancel();
    gate.release();
    // Outlasts the 1ms delay, so the delayed submission has come due before the count is checked.
    std::this_thread::sleep_for(5ms);
    queue.sync([] {});

    EXPECT_EQ(ran, 0);
}

TEST(SerialQueueTest, AsyncAfterRunsInDeadlineOrder)
{
    SerialQueue queue("test.after");
    std::vector<int> order;
    std::binary_semaphore done(0);
    // Posted first but due last, so posting order alone would give the wrong result.
    queue.asyncAfter(30ms, [&] {
        order.push_back(2);
        done.release();
    });
    queue.asyncAfter(10ms, [&] { order.push_back(1); });
    queue.async([&] { order.push_back(0); });
    // An empty sync() would not do here, as it does not wait for tasks that are not yet due.
    done.acquire();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(SerialQueueTest, RepeatingTimerFiresUntilCancelledAndOneShotFiresOnce)
{
    SerialQueue queue("test.timers");
    std::atomic<int> repeats = 0;
    std::atomic<int> oneShots = 0;
    std::counting_semaphore<> ticked(0);
    auto repeating = queue.scheduleTimer(1ms, 2ms, 0ms, [&] {
        ++repeats;
        ticked.release();
    });
    // A zero interval makes the timer fire once.
    auto oneShot = queue.scheduleTimer(1ms, 0ms, 0ms, [&] { ++oneShots; });

    for (int i = 0; i < 3; ++i)
        ticked.acquire();
    repeating->cancel();
    // Read after cancel() returns: a handler still running then could raise the count past this
    // value.
    const int atCancel = repeats;
    std::this_thread::sleep_for(10ms);
    queue.sync([] {});

    EXPECT_EQ(repeats, atCancel) << "no tick after cancel() returned";
    EXPECT_EQ(oneShots, 1);
}

TEST(SerialQueueTest, CancelWaitsForARunningHandlerButNotFromItself)
{
    SerialQueue queue("test.cancel");
    std::binary_semaphore started(0);
    std::atomic<bool> finished = false;
    auto timer = queue.scheduleTimer(0ms, 1ms, 0ms, [&] {
        started.release();
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    started.acquire();
    timer->cancel();
    EXPECT_TRUE(finished) << "cancel() returned while the handler was still running";

    // Destroying the timer from its own handler must neither deadlock nor fire again.
    std::unique_ptr<platform::Timer> self;
    std::atomic<int> fired = 0;
    // Created on the queue, so the handler cannot run before self has been assigned.
    queue.sync([&] {
        self = queue.scheduleTimer(0ms, 1ms, 0ms, [&] {
            ++fired;
            self.reset();
        });
    });
    std::this_thread::sleep_for(10ms);
    queue.sync([] {});
    EXPECT_EQ(fired, 1);
}

TEST(SerialQueueTest, DestructionFinishesTheRunningTaskAndDropsPendingOnes)
{
    auto queue = std::make_unique<SerialQueue>("test.teardown");
    std::binary_semaphore started(0);
    std::binary_semaphore release(0);
    std::atomic<bool> runningFinished = false;
    std::atomic<int> pendingRan = 0;
    queue->async([&] {
        started.release();
        release.acquire();
        runningFinished = true;
    });
    started.acquire();

    auto taskCapture = std::make_shared<int>(0);
    const std::weak_ptr<int> taskCaptureAlive = taskCapture;
    for (int i = 0; i < 10; ++i)
        queue->async([&pendingRan, taskCapture] { ++pendingRan; });
    // From here only the queued tasks own the int, so the weak pointer expires exactly when the
    // last of them is dropped.
    taskCapture.reset();
    auto timerCapture = std::make_shared<int>(0);
    auto timer = queue->scheduleTimer(0ms, 1ms, 0ms, [&pendingRan, timerCapture] { ++pendingRan; });

    // Lets the running task finish only once the destructor has dropped the pending ones.
    std::thread releaser([&] {
        while (!taskCaptureAlive.expired())
            std::this_thread::sleep_for(1ms);
        release.release();
    });
    // Blocks this thread until the running task ends, which is why another thread has to release
    // it.
    queue.reset();
    releaser.join();

    EXPECT_TRUE(runningFinished) << "the destructor must wait for the task under way";
    EXPECT_EQ(pendingRan, 0);
    timer.reset(); // a timer may outlive its queue
    EXPECT_EQ(timerCapture.use_count(), 1);
}

TEST(SerialQueueTest, ATaskMayDestroyItsOwnQueue)
{
    auto queue = std::make_unique<SerialQueue>("test.self");
    std::binary_semaphore posted(0);
    std::binary_semaphore destroyed(0);
    std::atomic<int> laterRan = 0;
    auto capture = std::make_shared<int>(0);
    queue->async([&] {
        // Waits until the second task is queued, so there is a pending one to drop.
        posted.acquire();
        queue.reset();
        destroyed.release();
    });
    queue->async([&laterRan, capture] { ++laterRan; });
    posted.release();

    destroyed.acquire();
    EXPECT_EQ(laterRan, 0);
    EXPECT_EQ(capture.use_count(), 1) << "the pending task was dropped when the queue went away";
}

} // namespace
