/*
 * Brackets each handler run with enter() and leave(), and lets cancel() block later runs and wait
 * for the current one.
 */
#include "platform/dispatch/TimerGate.h"

namespace platform::detail {

bool TimerGate::enter()
{
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return false;
    runner_ = std::this_thread::get_id();
    return true;
}

void TimerGate::leave()
{
    {
        std::lock_guard lock(mutex_);
        runner_.reset();
    }
    left_.notify_all();
}

void TimerGate::cancel()
{
    std::unique_lock lock(mutex_);
    cancelled_ = true;
    const std::thread::id self = std::this_thread::get_id();
    // The handler's own thread passes straight through, since waiting there for leave() would
    // deadlock.
    left_.wait(lock, [&] { return !runner_ || *runner_ == self; });
}

bool TimerGate::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

} // namespace platform::detail
