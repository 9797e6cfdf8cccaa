/*
 * Turns work items into plain tasks, ignoring null ones, and builds a blocking post on top of
 * async().
 */
#include "platform/dispatch/Queue.h"

#include <semaphore>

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

void Queue::asyncAndWait(const Task &task)
{
    // Signals when the posted task is destroyed: after it ran, or when it was dropped unrun.
    class Completion {
    public:
        explicit Completion(std::binary_semaphore &finished)
            : finished_(finished)
        {
        }
        ~Completion() { finished_.release(); }

    private:
        std::binary_semaphore &finished_;
    };

    std::binary_semaphore finished(0);
    auto completion = std::make_shared<Completion>(finished);
    async([&task, completion] { task(); });
    // Gives up the local reference so that only the posted task keeps the completion alive;
    // otherwise acquire() would never return, as the semaphore is released by the last reference
    // going away.
    completion.reset();
    finished.acquire();
}

} // namespace platform
