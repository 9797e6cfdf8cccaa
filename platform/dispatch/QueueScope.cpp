/*
 * Links the scopes open on a thread into a stack through a thread-local pointer, so they must be
 * destroyed in reverse order of construction, as local variables are.
 */
#include "platform/dispatch/QueueScope.h"

namespace platform::detail {

namespace {
thread_local QueueScope *innermost = nullptr;
}

QueueScope::QueueScope(const Queue *queue)
    : queue_(queue)
    , outer_(innermost)
{
    innermost = this;
}

QueueScope::~QueueScope()
{
    innermost = outer_;
}

bool QueueScope::contains(const Queue *queue)
{
    for (const QueueScope *scope = innermost; scope; scope = scope->outer_) {
        if (scope->queue_ == queue)
            return true;
    }
    return false;
}

} // namespace platform::detail
