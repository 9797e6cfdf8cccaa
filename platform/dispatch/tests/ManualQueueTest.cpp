/*
 * Checks the manual queue by posting work, moving the clock and comparing what ran with times
 * worked out by hand. Everything runs on the test's own thread inside runPending(), advance() or
 * sync(), so plain locals captured by reference are enough and no test has to sleep. The queue's
 * advance() runs work on the way, while moving `clock_` directly runs nothing until the queue is
 * next told to.
 */
#include "platform/dispatch/ManualQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::Duration;
using platform::ManualClock;
using platform::ManualQueue;

namespace {

class ManualQueueTest : public ::testing::Test {
protected:
    // Starting at 1 s rather than zero makes a delay differ from its deadline.
    ManualClock clock_{1s};
    ManualQueue queue_{clock_};
};

TEST_F(ManualQueueTest, RunsByDeadlineThenSubmissionAtEachDeadline)
{
    struct Post {
        Duration delay;
        std::string name;
    };
    const std::vector<Post> posts = {{30ms, "c"}, {10ms, "a"}, {0ms, "now"}, {10ms, "b"}, {-5ms, "negative"}};

    std::vector<std::pair<std::string, Duration>> ran;
    for (const Post &post : posts) {
        queue_.asyncAfter(post.delay, [this, &ran, name = post.name] { ran.emplace_back(name, clock_.now()); });
    }
    EXPECT_TRUE(ran.empty()) << "nothing runs before the test says so";

    queue_.advance(50ms);
    // The negative delay counts as zero: "negative" shares the 1 s deadline with "now" and follows
    // it because it was posted later. In the same way "a" precedes "b" at 10 ms, although "c" was
    // posted before both.
    const std::vector<std::pair<std::string, Duration>> expected = {
        {"now", 1s}, {"negative", 1s}, {"a", 1s + 10ms}, {"b", 1s + 10ms}, {"c", 1s + 30ms}};
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(clock_.now(), 1s + 50ms);
    EXPECT_EQ(queue_.pendingCount(), 0u);
}

TEST_F(ManualQueueTest, RunsWhatTasksScheduleWithinTheSpan)
{
    std::vector<std::string> ran;
    queue_.asyncAfter(10ms, [&] {
        ran.push_back("outer");
        queue_.async([&] { ran.push_back("now"); });
        queue_.asyncAfter(5ms, [&] { ran.push_back("inner"); });
        queue_.asyncAfter(15ms, [&] { ran.push_back("later"); });
    });

    // "outer" runs at 10 ms and schedules "now" for 10 ms, "inner" for 15 ms and "later" for 25
    // ms, which lies beyond this span and stays pending.
    queue_.advance(20ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "now", "inner"}));
    EXPECT_EQ(queue_.pendingCount(), 1u);

    queue_.advance(5ms);
    EXPECT_EQ(ran.back(), "later");
}

TEST_F(ManualQueueTest, RunPendingRunsOnlyWhatIsDue)
{
    int ran = 0;
    queue_.async([&] {
        ++ran;
        queue_.async([&] { ++ran; });
    });
    queue_.asyncAfter(1ms, [&] { ran += 100; });

    // The inner task is due at the same unmoved time, so this one call runs both and leaves the 1
    // ms task waiting.
    queue_.runPending();
    EXPECT_EQ(ran, 2);
    clock_.advance(1ms);
    queue_.runPending();
    EXPECT_EQ(ran, 102);
}

TEST_F(ManualQueueTest, RepeatingTimerKeepsItsGridAndSkipsMissedTicks)
{
    const Duration start = clock_.now();
    std::vector<Duration> ticks;
    auto timer = queue_.scheduleTimer(10ms, 10ms, 1ms, [&] {
        ticks.push_back(clock_.now() - start);
        clock_.advance(3ms); // a slow handler must not push later ticks back
    });

    // Each handler ends 3 ms late, at 13, 23 and 33 ms, yet the next tick stays on the grid. The
    // one armed for 40 ms is beyond the span.
    queue_.advance(35ms);
    EXPECT_EQ(ticks, (std::vector<Duration>{10ms, 20ms, 30ms}));

    // The clock jumps past several deadlines at once: one late tick, then back on the grid.
    clock_.set(start + 85ms);
    // The tick due at 40 ms runs at 85 ms and its handler moves the clock to 88 ms, so the next
    // grid point is 90 ms. The advance then ends at 98 ms, short of the tick at 100 ms.
    queue_.runPending();
    queue_.advance(10ms);
    EXPECT_EQ(ticks, (std::vector<Duration>{10ms, 20ms, 30ms, 85ms, 90ms}));
}

TEST_F(ManualQueueTest, HugeDelaysAndIntervalsSaturate)
{
    int ran = 0;
    queue_.asyncAfter(Duration::max(), [&] { ++ran; });
    auto timer = queue_.scheduleTimer(1ms, Duration::max(), 0ms, [&] { ++ran; });
    queue_.advance(24h);
    EXPECT_EQ(ran, 1) << "only the timer's first tick";
    // The delayed task and the timer's second tick are both still waiting; an overflowed deadline
    // would have made them due at once.
    EXPECT_EQ(queue_.pendingCount(), 2u);
}

TEST_F(ManualQueueTest, TimerStopsWhenCancelledOrDestroyedOrOneShot)
{
    enum class Stop { OneShot, CancelBeforeFirst, CancelFromHandler, DestroyFromHandler, DestroyHandle };
    for (Stop stop : {Stop::OneShot, Stop::CancelBeforeFirst, Stop::CancelFromHandler, Stop::DestroyFromHandler,
                      Stop::DestroyHandle}) {
        SCOPED_TRACE(static_cast<int>(stop));
        int fired = 0;
        std::unique_ptr<platform::Timer> timer;
        const Duration interval = stop == Stop::OneShot ? 0ms : 10ms;
        // The handler reaches its own timer through the captured variable, so it can cancel or
        // destroy it while running.
        timer = queue_.scheduleTimer(10ms, interval, 0ms, [&] {
            ++fired;
            if (stop == Stop::CancelFromHandler)
                timer->cancel();
            if (stop == Stop::DestroyFromHandler)
                timer.reset();
        });
        if (stop == Stop::CancelBeforeFirst)
            timer->cancel();
        if (stop == Stop::DestroyHandle)
            timer.reset();

        queue_.advance(100ms);
        // Stopping before the first tick gives no runs. Stopping from the handler gives one, as
        // does a zero interval, although 100 ms would have room for ten ticks.
        const int expected = (stop == Stop::CancelBeforeFirst || stop == Stop::DestroyHandle) ? 0 : 1;
        EXPECT_EQ(fired, expected);
        EXPECT_EQ(queue_.pendingCount(), 0u) << "a stopped timer holds no entry";
    }
}

TEST_F(ManualQueueTest, CancelledWorkItemDoesNothing)
{
    int ran = 0;
    auto kept = std::make_shared<platform::WorkItem>([&] { ran += 1; });
    auto cancelled = std::make_shared<platform::WorkItem>([&] { ran += 10; });
    queue_.async(kept);
    queue_.asyncAfter(5ms, cancelled);
    // The item is already queued; its entry still comes due at 5 ms but adds nothing to `ran`.
    cancelled->cancel();

    queue_.advance(10ms);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_FALSE(kept->isCancelled());
}

TEST_F(ManualQueueTest, WeakTaskRunsOnlyWhileTheOwnerLives)
{
    struct Owner {
        int calls = 0;
    };
    auto owner = std::make_shared<Owner>();
    int callsAfterRelease = 0;
    queue_.async(platform::weakTask(owner, [](Owner &o) { ++o.calls; }));
    queue_.runPending();
    EXPECT_EQ(owner->calls, 1);
    EXPECT_EQ(owner.use_count(), 1) << "the task must not keep its owner alive";

    queue_.async(platform::weakTask(owner, [&](Owner &) { ++callsAfterRelease; }));
    // The task is already queued when the last strong reference goes, so its lock() fails and the
    // lambda is skipped.
    owner.reset();
    queue_.runPending();
    EXPECT_EQ(callsAfterRelease, 0);
}

TEST_F(ManualQueueTest, IsCurrentOnlyInsideItsTasksAndSyncRunsInline)
{
    ManualQueue other(clock_);
    EXPECT_FALSE(queue_.isCurrent());

    std::vector<bool> seen;
    queue_.async([&] {
        seen.push_back(queue_.isCurrent());
        // Opens a second scope on the same thread, inside that of the running task, so both queues
        // are current until it returns.
        other.sync([&] {
            seen.push_back(other.isCurrent());
            seen.push_back(queue_.isCurrent()); // still inside queue_'s task
        });
        // Called from within the queue's own task, this must run inline, as waiting for the queue
        // to become free would never end.
        queue_.sync([&] { seen.push_back(queue_.isCurrent()); });
    });
    queue_.runPending();
    EXPECT_EQ(seen, (std::vector<bool>{true, true, true, true}));
    EXPECT_FALSE(queue_.isCurrent());
}

} // namespace
