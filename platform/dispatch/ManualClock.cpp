/*
 * Keeps a settable time as one atomic tick count, so a thread can read it while another moves it.
 */
#include "platform/dispatch/ManualClock.h"

namespace platform {

ManualClock::ManualClock(Duration start)
    : now_(start.count())
{
}

Duration ManualClock::now() const
{
    return Duration(now_.load());
}

void ManualClock::advance(Duration delta)
{
    now_.fetch_add(delta.count());
}

void ManualClock::set(Duration time)
{
    now_.store(time.count());
}

} // namespace platform
