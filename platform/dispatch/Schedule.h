#pragma once

#include "platform/dispatch/Queue.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::detail {

// The pending tasks and armed timers of a queue, ordered by deadline and then by submission, so that
// tasks posted now run after everything that fell due earlier. Thread-safe; the queue that owns it
// decides which thread runs the entries.
class Schedule : public std::enable_shared_from_this<Schedule> {
public:
    struct TimerState;

    // An entry taken out of the schedule to be run.
    struct Due {
        Duration deadline;
        Task task;
        std::shared_ptr<TimerState> timer;
    };

    explicit Schedule(const Clock &clock);
    ~Schedule();

    void post(Duration delay, Task task);
    std::unique_ptr<Timer> addTimer(Duration firstDelay, Duration interval, Task handler);
    size_t size() const;

    // Takes out the earliest entry whose deadline is at or before `limit`.
    std::optional<Due> takeDue(Duration limit);
    // Blocks until an entry is due or the schedule is closed (then returns nothing). Only for a
    // schedule on the monotonic clock, which is the clock condition variables wait on.
    std::optional<Due> waitForDue();
    // Runs a task, or a timer's handler after which a repeating timer is armed again.
    void run(Due &due);
    // Drops every entry, and every entry submitted later.
    void close();

private:
    using Key = std::pair<Duration, uint64_t>;
    struct Entry {
        Task task;
        std::shared_ptr<TimerState> timer;
    };
    class ScheduledTimer;

    void insertLocked(Duration deadline, Entry entry);
    Due takeLocked(std::map<Key, Entry>::iterator it);
    void removeTimer(TimerState &timer);

    const Clock &clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Key, Entry> entries_;
    uint64_t sequence_ = 0;
    bool closed_ = false;
};

} // namespace platform::detail
