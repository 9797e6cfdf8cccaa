/*
 * Switches a stream between stopped and running, and tells the caller whether the call changed
 * anything.
 */
#include "StreamStateMachine.h"

namespace tirnelo {

bool StreamStateMachine::start()
{
    if (state_ == State::running)
        return false;
    state_ = State::running;
    return true;
}

bool StreamStateMachine::stop()
{
    if (state_ == State::stopped)
        return false;
    state_ = State::stopped;
    return true;
}

} // namespace tirnelo
