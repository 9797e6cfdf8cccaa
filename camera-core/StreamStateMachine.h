#pragma once

#include "TirneloCoreExport.h"

namespace tirnelo {

// Whether one stream runs; a repeated start or stop is refused.
class TIRNELO_CORE_EXPORT StreamStateMachine {
public:
    enum class State { stopped, running };

    State state() const { return state_; }

    // True when the state changed; false, and no change, when already running.
    bool start();
    // True when the state changed; false, and no change, when already stopped.
    bool stop();

    friend bool operator==(const StreamStateMachine &, const StreamStateMachine &) = default;

private:
    State state_ = State::stopped;
};

} // namespace tirnelo
