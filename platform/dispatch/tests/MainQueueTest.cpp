/*
 * Exercises the main queue against a real GLib main loop on the thread that runs the tests. Each
 * test but one posts work, enters runLoop() and stays there until a task or handler calls quit();
 * the results are checked once the loop has returned. State touched only on the loop needs no
 * locking, while values shared with a second thread are atomic or ordered by sync() or join().
 */
#include "platform/dispatch/MainQueue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::MainQueue;

namespace {

// Runs the default main loop on the test thread until quit() or a safety timeout.
class MainQueueTest : public ::testing::Test {
protected:
    MainQueueTest()
        : loop_(g_main_loop_new(nullptr, FALSE))
    {
    }
    ~MainQueueTest() override { g_main_loop_unref(loop_); }

    void runLoop()
    {
        // A one-shot timer on the queue under test. When the loop ends in time, `guard` cancels it
        // on leaving this function, so it cannot fire during a later run.
        auto guard = queue_.scheduleTimer(5s, 0ms, 0ms, [this] {
            ADD_FAILURE() << "main loop timed out";
            quit();
        });
        g_main_loop_run(loop_);
    }
    void quit() { g_main_loop_quit(loop_); }

    MainQueue &queue_ = MainQueue::shared();
    GMainLoop *loop_;
    const std::thread::id mainThread_ = std::this_thread::get_id();
};

TEST_F(MainQueueTest, TasksPostedFromOtherThreadsRunOnTheLoopInOrder)
{
    constexpr int producers = 3;
    constexpr int perProducer = 500;
    std::vector<std::vector<int>> seen(producers);
    std::atomic<int> remaining = producers * perProducer;
    bool offThread = false;

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                queue_.async([&, p, i] {
                    offThread |= std::this_thread::get_id() != mainThread_ || !queue_.isCurrent();
                    seen[p].push_back(i);
                    // All 1500 tasks share one countdown, so the loop ends only after the last has
                    // run, whichever producer posted it.
                    if (--remaining == 0)
                        quit();
                });
            }
        });
    }
    runLoop();
    for (std::thread &t : threads)
        t.join();

    EXPECT_FALSE(offThread);
    // Order is checked within each producer only; how the three interleave is left open.
    for (int p = 0; p < producers; ++p) {
        ASSERT_EQ(seen[p].size(), size_t(perProducer));
        for (int i = 0; i < perProducer; ++i)
            ASSERT_EQ(seen[p][i], i);
    }
}

TEST_F(MainQueueTest, SyncFromAnotherThreadWaitsForTheLoop)
{
    std::vector<std::string> order;
    std::thread worker([&] {
        EXPECT_FALSE(queue_.isCurrent());
        // Posted first, so the sync() below can finish only after this task has run.
        queue_.async([&] { order.push_back("async"); });
        queue_.sync([&] {
            order.push_back("sync");
            queue_.sync([&] { order.push_back("nested"); }); // inline on the main thread
        });
        order.push_back("after sync"); // the main thread is blocked in the loop, waiting for quit
        queue_.async([this] { quit(); });
    });
    runLoop();
    worker.join();

    EXPECT_EQ(order, (std::vector<std::string>{"async", "sync", "nested", "after sync"}));
}

TEST_F(MainQueueTest, SyncOnTheMainThreadBeforeTheLoopRunsInline)
{
    bool ran = false;
    // No loop is running yet, so a sync() that posted and waited would block this thread forever.
    queue_.sync([&] { ran = queue_.isCurrent(); });
    EXPECT_TRUE(ran);
}

TEST_F(MainQueueTest, TimersRepeatOneShotsFireOnceAndCancelledOnesNever)
{
    int repeats = 0;
    int oneShots = 0;
    int cancelledFired = 0;
    bool delayedRan = false;
    std::unique_ptr<platform::Timer> repeating;
    repeating = queue_.scheduleTimer(1ms, 2ms, 0ms, [&] {
        if (++repeats == 3)
            repeating.reset(); // destroyed from its own handler
    });
    auto oneShot = queue_.scheduleTimer(1ms, 0ms, 0ms, [&] { ++oneShots; });
    // The longest possible delay must not overflow into a deadline that has already passed.
    auto never = queue_.scheduleTimer(platform::Duration::max(), 1ms, 0ms, [&] { ++cancelledFired; });
    auto cancelled = queue_.scheduleTimer(1ms, 1ms, 0ms, [&] { ++cancelledFired; });
    cancelled->cancel();
    auto item = std::make_shared<platform::WorkItem>([&] { ++cancelledFired; });
    // Cancelled only after it was posted: the entry stays queued, and perform() does nothing when
    // its time comes.
    queue_.asyncAfter(1ms, item);
    item->cancel();
    queue_.asyncAfter(30ms, [&] {
        delayedRan = true;
        quit();
    });

    runLoop();
    EXPECT_EQ(repeats, 3);
    EXPECT_EQ(oneShots, 1);
    EXPECT_EQ(cancelledFired, 0);
    EXPECT_TRUE(delayedRan);
}

TEST_F(MainQueueTest, CancelFromAnotherThreadWaitsForTheRunningHandler)
{
    std::atomic<bool> finished = false;
    std::atomic<bool> started = false;
    // The first tick comes at once, and its 20 ms sleep gives the other thread time to call
    // cancel() in the middle of the handler.
    auto timer = queue_.scheduleTimer(0ms, 1ms, 0ms, [&] {
        started = true;
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    bool finishedAtCancel = false;
    std::thread canceller([&] {
        while (!started)
            std::this_thread::sleep_for(1ms);
        // Must block until the handler's sleep is over; an early return would leave
        // finishedAtCancel false.
        timer->cancel();
        finishedAtCancel = finished;
        queue_.async([this] { quit(); });
    });
    runLoop();
    canceller.join();
    EXPECT_TRUE(finishedAtCancel);
}

// The browser engine hands page messages to the main thread from a source at G_PRIORITY_HIGH_IDLE.
// A timer whose handler outlasts its interval, and a task that keeps posting itself, are always
// ready; neither may keep such a source from its turn.
TEST_F(MainQueueTest, BusyTimersAndTasksLeaveTheBrowserEngineItsTurn)
{
    int ticks = 0;
    auto timer = queue_.scheduleTimer(0ms, 1ms, 0ms, [&] {
        ++ticks;
        std::this_thread::sleep_for(3ms);
    });
    bool stopChain = false;
    std::function<void()> chain = [&] {
        if (!stopChain)
            queue_.async(chain);
    };
    queue_.async(chain);

    int ticksWhenAnswered = -1;
    auto answer = [&] {
        ticksWhenAnswered = ticks;
        stopChain = true;
        quit();
    };
    // The source is attached from a delayed task, when the timer and the chain are already keeping
    // the loop busy.
    queue_.asyncAfter(20ms, [&] {
        GSource *engine = g_idle_source_new();
        g_source_set_priority(engine, G_PRIORITY_HIGH_IDLE);
        g_source_set_callback(
            engine, +[](gpointer data) {
                (*static_cast<decltype(answer) *>(data))();
                return G_SOURCE_REMOVE;
            },
            &answer, nullptr);
        g_source_attach(engine, nullptr);
        // The context holds its own reference since the attach.
        g_source_unref(engine);
    });
    runLoop();
    // With the timer gone and stopChain set, nothing posts new work, so the drain below comes to
    // an end.
    timer.reset();
    // The chain's last task is still queued; it must not outlive this test's locals.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_GE(ticksWhenAnswered, 0);
    // Each tick sleeps at least 3 ms, so 200 of them would mean the source had waited about 600 ms
    // for its turn.
    EXPECT_LT(ticksWhenAnswered, 200);
}

TEST_F(MainQueueTest, AnExceptionFromATaskOrTimerEndsOnlyThatCall)
{
    int later = 0;
    queue_.async([] { throw std::bad_alloc(); });
    queue_.async([&] { ++later; });
    auto timer = queue_.scheduleTimer(0ms, 2ms, 0ms, [&] {
        // The second task brings `later` to 1 and three ticks bring it to 4. Reaching 4 therefore
        // shows both that the queue goes on after a throwing task and that a timer is armed again
        // after its handler throws.
        if (++later == 4)
            quit();
        throw std::runtime_error("no frame");
    });
    runLoop();
    EXPECT_EQ(later, 4);
}

} // namespace
