#pragma once

#include "platform/dispatch/Queue.h"

#include <deque>
#include <mutex>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace platform {

// The main thread's queue: tasks and timers run from the GLib default main context, so they
// interleave with GTK and libsoup callbacks. Posting works from any thread; sync() from another
// thread blocks until the main loop has run the task.
class MainQueue final : public Queue {
public:
    static MainQueue &shared();

    using Queue::async;
    using Queue::asyncAfter;
    void async(Task task) override;
    void asyncAfter(Duration delay, Task task) override;
    void sync(Task task) override;
    std::unique_ptr<Timer> scheduleTimer(Duration firstDelay, Duration interval, Duration leeway,
                                         Task handler) override;
    const Clock &clock() const override;
    // True in this queue's tasks and timers and wherever the default main context is being run;
    // before any loop runs, true on the process's main thread.
    bool isCurrent() const override;

private:
    struct TaskSource;

    MainQueue();
    ~MainQueue() override;
    void runPostedTasks();

    GMainContext *const context_;
    GSource *const taskSource_;
    std::mutex mutex_;
    std::deque<Task> tasks_; // guarded by mutex_; non-empty exactly when taskSource_ is ready
};

} // namespace platform
