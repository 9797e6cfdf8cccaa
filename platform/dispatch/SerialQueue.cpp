#include "platform/dispatch/SerialQueue.h"

#include "platform/dispatch/QueueScope.h"
#include "platform/dispatch/Schedule.h"

#include <pthread.h>


namespace platform {

namespace {

constexpr size_t maxThreadNameLength = 15;

// The worker owns its share of the schedule, so it can finish the task under way even when that task
// destroyed the queue.
void drain(std::shared_ptr<detail::Schedule> schedule, const Queue *queue, std::string threadName)
{
    pthread_setname_np(pthread_self(), threadName.c_str());
    while (std::optional<detail::Schedule::Due> due = schedule->waitForDue()) {
        detail::QueueScope scope(queue);
        schedule->run(*due);
    }
}

} // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label))
    , schedule_(std::make_shared<detail::Schedule>(MonotonicClock::shared()))
    , thread_(drain, schedule_, this, label_.substr(0, maxThreadNameLength))
{
}

SerialQueue::~SerialQueue()
{
    schedule_->close();
    // A task may drop the last reference to the queue's owner; its thread cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

const std::string &SerialQueue::label() const
{
    return label_;
}

void SerialQueue::async(Task task)
{
    schedule_->post(Duration::zero(), std::move(task));
}

void SerialQueue::asyncAfter(Duration delay, Task task)
{
    schedule_->post(delay, std::move(task));
}

void SerialQueue::sync(Task task)
{
    if (isCurrent()) {
        task();
        return;
    }

    asyncAndWait(task);
}

std::unique_ptr<Timer> SerialQueue::scheduleTimer(Duration firstDelay, Duration interval, Duration /*leeway*/,
                                                  Task handler)
{
    return schedule_->addTimer(firstDelay, interval, std::move(handler));
}

const Clock &SerialQueue::clock() const
{
    return MonotonicClock::shared();
}

bool SerialQueue::isCurrent() const
{
    return detail::QueueScope::contains(this);
}

} // namespace platform
