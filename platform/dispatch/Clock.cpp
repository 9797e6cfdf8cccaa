#include "platform/dispatch/Clock.h"

#include <time.h>

namespace platform {

Clock::~Clock() = default;

const MonotonicClock &MonotonicClock::shared()
{
    // Never destroyed: queue threads that outlive main() still read it while
    // the process's static objects are torn down.
    static const MonotonicClock *const clock = new MonotonicClock;
    return *clock;
}

Duration MonotonicClock::now() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace platform
