#pragma once

#include "platform/dispatch/Clock.h"

namespace platform::detail {

// `now + delay`, with negative delays meaning now and saturating instead of overflowing.
inline Duration deadlineAfter(Duration now, Duration delay)
{
    if (delay <= Duration::zero())
        return now;
    if (delay > Duration::max() - now)
        return Duration::max();
    return now + delay;
}

// The next deadline of a repeating timer: on the grid started by `previous`, the first one after
// `now`, so a late tick does not shift later ones and missed ticks are skipped.
inline Duration nextDeadline(Duration previous, Duration interval, Duration now)
{
    Duration next = deadlineAfter(previous, interval);
    if (next <= now)
        next = deadlineAfter(next, ((now - next) / interval + 1) * interval);
    return next;
}

} // namespace platform::detail
