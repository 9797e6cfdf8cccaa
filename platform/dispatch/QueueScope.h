#pragma once

namespace platform {

class Queue;

namespace detail {

// Marks, for the calling thread, the queues whose tasks are running on it (a task may sync onto
// another queue that runs inline, so several can be current at once).
class QueueScope {
public:
    explicit QueueScope(const Queue *queue);
    ~QueueScope();
    QueueScope(const QueueScope &) = delete;
    QueueScope &operator=(const QueueScope &) = delete;

    static bool contains(const Queue *queue);

private:
    const Queue *queue_;
    QueueScope *outer_;
};

} // namespace detail
} // namespace platform
