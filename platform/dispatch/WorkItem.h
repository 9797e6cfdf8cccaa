#pragma once

#include "platform/dispatch/Task.h"

#include <atomic>

namespace platform {

// A task that can be cancelled from any thread until it starts.
class WorkItem {
public:
    explicit WorkItem(Task task);

    WorkItem(const WorkItem &) = delete;
    WorkItem &operator=(const WorkItem &) = delete;

    // Does not interrupt a run already under way.
    void cancel();
    bool isCancelled() const;
    // Runs the task unless cancelled.
    void perform();

private:
    const Task task_;
    std::atomic<bool> cancelled_{false};
};

} // namespace platform
