/*
 * Wraps a task with an atomic cancel flag that perform() reads once, just before the task starts.
 */
#include "platform/dispatch/WorkItem.h"

namespace platform {

WorkItem::WorkItem(Task task)
    : task_(std::move(task))
{
}

void WorkItem::cancel()
{
    cancelled_.store(true);
}

bool WorkItem::isCancelled() const
{
    return cancelled_.load();
}

void WorkItem::perform()
{
    if (!cancelled_.load() && task_)
        task_();
}

} // namespace platform
