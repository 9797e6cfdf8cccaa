#pragma once

#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"

#include <memory>

namespace platform {

namespace detail {
class Schedule;
}

// A queue for unit tests: nothing runs until the test says so, on the test's own thread, on the
// test's clock. Tasks may be posted from any thread.
class ManualQueue final : public Queue {
public:
    explicit ManualQueue(ManualClock &clock);
    ~ManualQueue() override;

    // Runs every task and timer due now, including ones that become due while doing so.
    void runPending();
    // Moves the clock forward by `delta`, stopping at each deadline on the way to run what is due
    // there, in deadline order (also what those tasks schedule within the span).
    void advance(Duration delta);
    // Tasks waiting and timers armed.
    size_t pendingCount() const;

    using Queue::async;
    using Queue::asyncAfter;
    void async(Task task) override;
    void asyncAfter(Duration delay, Task task) override;
    // Runs the task at once on the caller's thread; tasks already pending stay pending.
    void sync(Task task) override;
    std::unique_ptr<Timer> scheduleTimer(Duration firstDelay, Duration interval, Duration leeway,
                                         Task handler) override;
    const Clock &clock() const override;
    bool isCurrent() const override;

private:
    ManualClock &clock_;
    std::shared_ptr<detail::Schedule> schedule_;
};

} // namespace platform
