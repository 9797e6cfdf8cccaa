#pragma once

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Task.h"
#include "platform/dispatch/WorkItem.h"

#include <memory>

namespace platform {

// A scheduled handler. Destroying the timer cancels it. Once cancel() returns the handler never starts
// again; if the handler is running on another thread, cancel() waits for it to finish (so it must not
// be called while holding something that handler waits for), unless called from the handler itself.
class Timer {
public:
    Timer() = default;
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;
    virtual ~Timer();

    virtual void cancel() = 0;
};

// A serial execution context: tasks run one at a time, in the order they were submitted.
class Queue {
public:
    Queue() = default;
    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;
    virtual ~Queue();

    virtual void async(Task task) = 0;
    virtual void asyncAfter(Duration delay, Task task) = 0;
    // Runs the task and waits for it; called from the queue itself it runs the task inline.
    virtual void sync(Task task) = 0;

    void async(std::shared_ptr<WorkItem> item);
    void asyncAfter(Duration delay, std::shared_ptr<WorkItem> item);

    // One-shot when interval is zero, else repeating every interval after firstDelay. Deadlines are
    // laid on a fixed grid (previous deadline + interval) and ticks missed while the queue was busy are
    // skipped, not run in a burst. Leeway allows coalescing wake-ups; implementations may ignore it.
    [[nodiscard]] virtual std::unique_ptr<Timer> scheduleTimer(Duration firstDelay, Duration interval,
                                                               Duration leeway, Task handler) = 0;

    virtual const Clock &clock() const = 0;
    // True when called from a task or timer handler running on this queue.
    virtual bool isCurrent() const = 0;

protected:
    // Posts the task and blocks until it has run, or until the queue dropped it while closing.
    void asyncAndWait(const Task &task);
};

} // namespace platform
