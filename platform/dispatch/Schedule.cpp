/*
 * Keeps tasks and timers in one map sorted by deadline and sequence number, and hands out the
 * first entry once it is due. The queue takes an entry with takeDue() or waitForDue() and passes
 * it to run(), which calls it without holding the mutex, so the work may post to the queue or
 * cancel timers. A timer's state is shared by its handle and its entry: the key tells whether it
 * is armed, and the gate settles races between cancel() and a run.
 */
#include "platform/dispatch/Schedule.h"

#include "platform/dispatch/Deadlines.h"
#include "platform/dispatch/TimerGate.h"

namespace platform::detail {

struct Schedule::TimerState {
    TimerGate gate;
    Task handler;
    Duration interval;
    std::optional<Key> key; // guarded by the schedule's mutex; set while armed
};

class Schedule::ScheduledTimer final : public Timer {
public:
    ScheduledTimer(std::shared_ptr<Schedule> schedule, std::shared_ptr<TimerState> state)
        : schedule_(std::move(schedule))
        , state_(std::move(state))
    {
    }

    ~ScheduledTimer() override { cancel(); }

    void cancel() override
    {
        // The gate goes first: run() checks it under the schedule's mutex before arming again, so
        // once the next line has removed the entry no new one can appear.
        state_->gate.cancel();
        schedule_->removeTimer(*state_);
    }

private:
    std::shared_ptr<Schedule> schedule_;
    std::shared_ptr<TimerState> state_;
};

Schedule::Schedule(const Clock &clock)
    : clock_(clock)
{
}

Schedule::~Schedule() = default;

void Schedule::post(Duration delay, Task task)
{
    std::unique_lock lock(mutex_);
    if (closed_) {
        lock.unlock();
        return; // the task is destroyed here, outside the lock
    }
    // Read the clock under the lock so that deadlines and sequence numbers agree.
    insertLocked(deadlineAfter(clock_.now(), delay), Entry{std::move(task), nullptr});
    lock.unlock();
    changed_.notify_one();
}

std::unique_ptr<Timer> Schedule::addTimer(Duration firstDelay, Duration interval, Task handler)
{
    auto state = std::make_shared<TimerState>();
    state->handler = std::move(handler);
    state->interval = interval;
    {
        std::lock_guard lock(mutex_);
        // On a closed schedule the caller still gets a timer, but one that is never armed.
        if (!closed_)
            insertLocked(deadlineAfter(clock_.now(), firstDelay), Entry{{}, state});
    }
    changed_.notify_one();
    return std::make_unique<ScheduledTimer>(shared_from_this(), std::move(state));
}

size_t Schedule::size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::optional<Schedule::Due> Schedule::takeDue(Duration limit)
{
    std::lock_guard lock(mutex_);
    if (entries_.empty() || entries_.begin()->first.first > limit)
        return std::nullopt;
    return takeLocked(entries_.begin());
}

std::optional<Schedule::Due> Schedule::waitForDue()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_)
            return std::nullopt;
        if (entries_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const Duration deadline = entries_.begin()->first.first;
        if (deadline <= clock_.now())
            return takeLocked(entries_.begin());
        // libstdc++'s steady_clock is CLOCK_MONOTONIC with the same epoch as MonotonicClock.
        changed_.wait_until(lock, std::chrono::steady_clock::time_point(
                                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
    }
}

void Schedule::run(Due &due)
{
    if (!due.timer) {
        if (due.task)
            due.task();
        return;
    }

    TimerState &timer = *due.timer;
    if (!timer.gate.enter())
        return;
    timer.handler();
    timer.gate.leave();

    if (timer.interval <= Duration::zero())
        return;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || timer.gate.isCancelled())
            return;
        // Counting from the old deadline keeps a slow handler from shifting the grid: due at 30 ms
        // with a 10 ms interval and finished at 33 ms, it is armed for 40 ms.
        insertLocked(nextDeadline(due.deadline, timer.interval, clock_.now()), Entry{{}, due.timer});
    }
    changed_.notify_one();
}

void Schedule::close()
{
    std::map<Key, Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(entries_);
        // Clears the keys so that a later cancel() does not try to erase an entry that is gone.
        for (auto &[key, entry] : dropped) {
            if (entry.timer)
                entry.timer->key.reset();
        }
    }
    changed_.notify_all();
    // `dropped` dies here, outside the lock: a task's captures may call back into the queue.
}

void Schedule::insertLocked(Duration deadline, Entry entry)
{
    // The sequence number keeps keys unique and puts entries with equal deadlines in submission
    // order.
    const Key key{deadline, sequence_++};
    if (entry.timer)
        entry.timer->key = key;
    entries_.emplace(key, std::move(entry));
}

Schedule::Due Schedule::takeLocked(std::map<Key, Entry>::iterator it)
{
    Due due{it->first.first, std::move(it->second.task), std::move(it->second.timer)};
    if (due.timer)
        due.timer->key.reset();
    entries_.erase(it);
    return due;
}

void Schedule::removeTimer(TimerState &timer)
{
    std::lock_guard lock(mutex_);
    // Without a key there is no entry to erase, as while the handler is running.
    if (timer.key) {
        // The entry only holds another reference to `timer`, which the caller keeps alive.
        entries_.erase(*timer.key);
        timer.key.reset();
    }
}

} // namespace platform::detail
