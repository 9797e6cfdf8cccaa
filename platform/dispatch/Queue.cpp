#include "platform/dispatch/Queue.h"

namespace platform {

Timer::~Timer() = default;

Queue::~Queue() = default;

void Queue::async(std::shared_ptr<WorkItem> item)
{
    if (item)
        async([item = std::move(item)] { item->perform(); });
}

void Queue::asyncAfter(Duration delay, std::shared_ptr<WorkItem> item)
{
    if (item)
        asyncAfter(delay, [item = std::move(item)] { item->perform(); });
}

} // namespace platform
