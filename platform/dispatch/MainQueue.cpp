#include "platform/dispatch/MainQueue.h"

#include "platform/dispatch/Deadlines.h"
#include "platform/dispatch/QueueScope.h"
#include "platform/dispatch/TimerGate.h"

#include <glib.h>
#include <unistd.h>

#include <exception>

namespace platform {

namespace {

// Tasks and timers take turns with the browser engine, which hands page messages and web process
// replies to the main thread at G_PRIORITY_HIGH_IDLE. At the default priority a timer whose handler
// outlasts its interval, or a task that keeps posting another, would always be ready first and the
// engine's messages would wait for as long as that lasts. Input events and sockets still come first.
constexpr gint kSourcePriority = G_PRIORITY_HIGH_IDLE;

// An exception must not unwind through GLib's C frames, which ends the process: the failed call
// ends there, is logged, and the loop goes on with the next one.
template<typename Call>
void runGuarded(const char *what, Call &&call)
{
    try {
        call();
    } catch (const std::exception &error) {
        g_warning("Main queue %s failed: %s", what, error.what());
    } catch (...) {
        g_warning("Main queue %s failed", what);
    }
}

// GLib ready times are CLOCK_MONOTONIC microseconds; round up so nothing fires early.
gint64 readyTime(Duration deadline)
{
    return deadline.count() / 1000 + (deadline.count() % 1000 != 0);
}

struct MainTimerState {
    detail::TimerGate gate;
    Task handler;
    Duration interval;
    Duration deadline;
};

// A GSource woken at absolute deadlines. g_timeout sources re-arm from the time they were dispatched,
// which drifts; a ready time keeps repeating timers on their grid.
struct TimerSource {
    GSource source;
    std::shared_ptr<MainTimerState> *state;
};

gboolean dispatchTimer(GSource *source, GSourceFunc, gpointer)
{
    // A local reference: the timer may be cancelled and released by its own handler.
    const std::shared_ptr<MainTimerState> state = *reinterpret_cast<TimerSource *>(source)->state;
    if (!state->gate.enter())
        return G_SOURCE_REMOVE;
    {
        detail::QueueScope scope(&MainQueue::shared());
        runGuarded("timer", state->handler);
    }
    state->gate.leave();

    if (state->interval <= Duration::zero() || state->gate.isCancelled())
        return G_SOURCE_REMOVE;
    state->deadline = detail::nextDeadline(state->deadline, state->interval, MonotonicClock::shared().now());
    g_source_set_ready_time(source, readyTime(state->deadline));
    return G_SOURCE_CONTINUE;
}

void finalizeTimer(GSource *source)
{
    delete reinterpret_cast<TimerSource *>(source)->state;
}

GSourceFuncs timerSourceFuncs = {nullptr, nullptr, dispatchTimer, finalizeTimer, nullptr, nullptr};

// Creates and attaches a timer source; the caller owns one reference to it.
GSource *attachTimer(GMainContext *context, std::shared_ptr<MainTimerState> state)
{
    GSource *source = g_source_new(&timerSourceFuncs, sizeof(TimerSource));
    reinterpret_cast<TimerSource *>(source)->state = new std::shared_ptr<MainTimerState>(state);
    g_source_set_name(source, "platform main queue timer");
    g_source_set_priority(source, kSourcePriority);
    g_source_set_ready_time(source, readyTime(state->deadline));
    g_source_attach(source, context);
    return source;
}

std::shared_ptr<MainTimerState> makeTimerState(Duration firstDelay, Duration interval, Task handler)
{
    auto state = std::make_shared<MainTimerState>();
    state->handler = std::move(handler);
    state->interval = interval;
    state->deadline = detail::deadlineAfter(MonotonicClock::shared().now(), firstDelay);
    return state;
}

class MainTimer final : public Timer {
public:
    MainTimer(GSource *source, std::shared_ptr<MainTimerState> state)
        : source_(source)
        , state_(std::move(state))
    {
    }

    ~MainTimer() override
    {
        cancel();
        g_source_unref(source_);
    }

    void cancel() override
    {
        state_->gate.cancel();
        g_source_destroy(source_);
    }

private:
    GSource *const source_;
    const std::shared_ptr<MainTimerState> state_;
};

} // namespace

struct MainQueue::TaskSource {
    GSource source;
    MainQueue *queue;

    static gboolean dispatch(GSource *source, GSourceFunc, gpointer)
    {
        reinterpret_cast<TaskSource *>(source)->queue->runPostedTasks();
        return G_SOURCE_CONTINUE;
    }

    static GSourceFuncs funcs;
};

GSourceFuncs MainQueue::TaskSource::funcs = {nullptr, nullptr, &MainQueue::TaskSource::dispatch, nullptr, nullptr, nullptr};

MainQueue &MainQueue::shared()
{
    // Never destroyed: other threads and static destructors may still post while the process exits.
    static MainQueue *const queue = new MainQueue;
    return *queue;
}

MainQueue::MainQueue()
    : context_(g_main_context_default())
    , taskSource_(g_source_new(&TaskSource::funcs, sizeof(TaskSource)))
{
    reinterpret_cast<TaskSource *>(taskSource_)->queue = this;
    g_source_set_name(taskSource_, "platform main queue");
    g_source_set_priority(taskSource_, kSourcePriority);
    // Tasks keep running while a task spins a nested loop (a modal dialog).
    g_source_set_can_recurse(taskSource_, TRUE);
    g_source_attach(taskSource_, context_);
}

MainQueue::~MainQueue()
{
    g_source_destroy(taskSource_);
    g_source_unref(taskSource_);
}

void MainQueue::runPostedTasks()
{
    // Only what was posted before this dispatch, so other sources get their turn; one task at a time,
    // so a nested loop started by a task continues with the next one in order.
    size_t budget;
    {
        std::lock_guard lock(mutex_);
        budget = tasks_.size();
    }
    for (; budget > 0; --budget) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty())
                break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            if (tasks_.empty())
                g_source_set_ready_time(taskSource_, -1);
        }
        detail::QueueScope scope(this);
        runGuarded("task", task);
    }
}

void MainQueue::async(Task task)
{
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (tasks_.size() == 1)
        g_source_set_ready_time(taskSource_, 0); // also wakes a loop blocked in poll on another thread
}

void MainQueue::asyncAfter(Duration delay, Task task)
{
    if (delay <= Duration::zero()) {
        async(std::move(task));
        return;
    }
    g_source_unref(attachTimer(context_, makeTimerState(delay, Duration::zero(), std::move(task))));
}

void MainQueue::sync(Task task)
{
    if (isCurrent()) {
        task();
        return;
    }

    asyncAndWait(task);
}

std::unique_ptr<Timer> MainQueue::scheduleTimer(Duration firstDelay, Duration interval, Duration /*leeway*/,
                                                Task handler)
{
    std::shared_ptr<MainTimerState> state = makeTimerState(firstDelay, interval, std::move(handler));
    GSource *source = attachTimer(context_, state);
    return std::make_unique<MainTimer>(source, std::move(state));
}

const Clock &MainQueue::clock() const
{
    return MonotonicClock::shared();
}

bool MainQueue::isCurrent() const
{
    if (detail::QueueScope::contains(this) || g_main_context_is_owner(context_))
        return true;
    if (gettid() != getpid() || !g_main_context_acquire(context_))
        return false;
    g_main_context_release(context_);
    return true;
}

} // namespace platform
