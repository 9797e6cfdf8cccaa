#include "StandbyPolicy.h"

namespace tirnelo {

SignalState StandbyPolicy::state(bool producerConnected, std::optional<double> secondsSinceLastFrame) const
{
    // Written as "<=" so that a NaN age or timeout is never live.
    if (producerConnected && secondsSinceLastFrame && *secondsSinceLastFrame <= stallTimeout_)
        return SignalState::live();
    return SignalState::waitingForProducer();
}

} // namespace tirnelo
