// SimpleQueue: a bounded first-in first-out queue with a fixed capacity.
// enqueue() fails at once when the queue is full; nothing ever waits.
// Safe to use from several threads.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace media {

template <typename T>
class SimpleQueue {
public:
    explicit SimpleQueue(size_t capacity) : capacity_(capacity) {}

    size_t capacity() const { return capacity_; }
    size_t count() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    bool enqueue(T item)
    {
        std::lock_guard lock(mutex_);
        if (items_.size() >= capacity_)
            return false;
        items_.push_back(std::move(item));
        return true;
    }

    std::optional<T> dequeue()
    {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    std::optional<T> head() const
    {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return std::nullopt;
        return items_.front();
    }

    void reset()
    {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

private:
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> items_;
};

} // namespace media
