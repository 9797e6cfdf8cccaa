#pragma once

#include "platform/dispatch/Queue.h"

#include <memory>
#include <string>
#include <thread>

namespace platform {

namespace detail {
class Schedule;
}

// A background queue: one thread, named by the label (cut to the 15 characters a thread name holds),
// running tasks in submission order and timers on the monotonic clock. Destroying the queue waits for
// the task under way and drops the rest.
class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;

    const std::string &label() const;

    using Queue::async;
    using Queue::asyncAfter;
    void async(Task task) override;
    void asyncAfter(Duration delay, Task task) override;
    void sync(Task task) override;
    std::unique_ptr<Timer> scheduleTimer(Duration firstDelay, Duration interval, Duration leeway,
                                         Task handler) override;
    const Clock &clock() const override;
    bool isCurrent() const override;

private:
    const std::string label_;
    std::shared_ptr<detail::Schedule> schedule_;
    std::thread thread_;
};

} // namespace platform
