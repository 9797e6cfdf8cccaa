/*
 * Puts posted tasks and timers into a schedule and runs them on whichever thread calls
 * runPending() or advance(). Both loop over takeDue(), so an entry added by a running task is
 * picked up in the same call if it falls due in time. Each run happens inside a QueueScope, which
 * is what isCurrent() looks up.
 */
#include "platform/dispatch/ManualQueue.h"

#include "platform/dispatch/QueueScope.h"
#include "platform/dispatch/Schedule.h"

namespace platform {

ManualQueue::ManualQueue(ManualClock &clock)
    : clock_(clock)
    , schedule_(std::make_shared<detail::Schedule>(clock))
{
}

ManualQueue::~ManualQueue()
{
    schedule_->close();
}

void ManualQueue::runPending()
{
    while (std::optional<detail::Schedule::Due> due = schedule_->takeDue(clock_.now())) {
        detail::QueueScope scope(this);
        schedule_->run(*due);
    }
}

void ManualQueue::advance(Duration delta)
{
    const Duration target = clock_.now() + delta;
    while (std::optional<detail::Schedule::Due> due = schedule_->takeDue(target)) {
        // An overdue entry must not turn the clock back: one due at 10 ms but taken at 13 ms runs
        // at 13 ms.
        if (due->deadline > clock_.now())
            clock_.set(due->deadline);
        detail::QueueScope scope(this);
        schedule_->run(*due);
    }
    // A handler may itself have moved the clock past the target.
    if (clock_.now() < target)
        clock_.set(target);
}

size_t ManualQueue::pendingCount() const
{
    return schedule_->size();
}

void ManualQueue::async(Task task)
{
    schedule_->post(Duration::zero(), std::move(task));
}

void ManualQueue::asyncAfter(Duration delay, Task task)
{
    schedule_->post(delay, std::move(task));
}

void ManualQueue::sync(Task task)
{
    detail::QueueScope scope(this);
    task();
}

std::unique_ptr<Timer> ManualQueue::scheduleTimer(Duration firstDelay, Duration interval, Duration /*leeway*/,
                                                  Task handler)
{
    return schedule_->addTimer(firstDelay, interval, std::move(handler));
}

const Clock &ManualQueue::clock() const
{
    return clock_;
}

bool ManualQueue::isCurrent() const
{
    return detail::QueueScope::contains(this);
}

} // namespace platform
