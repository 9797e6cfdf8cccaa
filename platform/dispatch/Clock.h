#pragma once

#include <chrono>

namespace platform {

using Duration = std::chrono::nanoseconds;

// A monotonic time source, so queues and their callers can run on test time.
class Clock {
public:
    virtual ~Clock();
    virtual Duration now() const = 0;
};

// CLOCK_MONOTONIC, the time base of the queues, GLib sources and the camera service's host clock.
class MonotonicClock final : public Clock {
public:
    static const MonotonicClock &shared();
    Duration now() const override;

private:
    MonotonicClock() = default;
};

} // namespace platform
